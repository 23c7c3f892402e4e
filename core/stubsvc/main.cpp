// vantora-stubsvc: the loopback services a worker offers (notebook, tracking, workflow) and a cluster console.
// A small HTTP/1.1 responder over QTcpServer, bound to 127.0.0.1, or in a worker container to every address (the
// engine publishes it on the host's 127.0.0.1 only). Qt's HTTP server module (6.4) was weighed: it has no idle
// time-out, no cap on connections or on requests per connection and no way to hold back reading from a client, so
// the bounds below would have to be built around it anyway.
//
//   vantora-stubsvc --kind notebook|tracking|workflow --home DIR --port-file F --config F [--log F]
//                   [--dark] [--watch-pid PID] [--listen any] [--port N]
//   vantora-stubsvc --kind console --home DIR --port-file F --users F --state F [--workers-dir DIR]
//                   [--worker-exe PATH] [--log F]
//
// The console's users come from a 0600 JSON file ({"users":[{"username","password"}]}); reset codes are written
// to the state file (0600), never to the log. Workers are the local agents under --workers-dir; with
// --worker-exe (vantora-worker) the console also launches, starts, stops and terminates them.
// The port (asked as 0) is written to the port file once listening. The config file (0600, written by the agent)
// holds the token every request of a worker's service must carry (header X-Vantora-Token, "Authorization: token
// <t>", the query's token=, or the cookie a request with token= set) and the tracking start options. Requests
// are logged as method, path (no query: it may hold a token) and whether Authorization came, never a header value.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QHash>
#include <QProcess>
#include <QDirIterator>
#include <QDateTime>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <list>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace {

// Bounds of one service process whatever its clients send; core/stubsvc/README.md says why each value was chosen.
constexpr qsizetype HEADER_CAP = 16 * 1024;         // a request's line and headers
constexpr qint64 BODY_CAP = 1 << 20;                // the console's JSON bodies; the worker's services take none
constexpr qint64 CHUNK_BYTES = 64 * 1024;           // a file is read this much at a time
constexpr qint64 WRITE_BOUND = 256 * 1024;          // no more is read from a file while the socket holds this much
constexpr int MAX_WAITING = 2048;                   // connections still waiting for a whole request; the oldest goes
constexpr int MAX_CONNECTIONS = MAX_WAITING + 64;   // open connections; more are answered 503 and closed
constexpr int LISTEN_BACKLOG = 1024;                // connections the kernel holds made before they are taken
constexpr int MAX_REQUESTS_PER_CONNECTION = 100;    // then the answer says Connection: close
constexpr int IDLE_MS = 15000;                      // a connection with nothing read or written for this long ends
constexpr int REQUEST_MS = 10000;                   // from a request's first byte to its last
constexpr int LISTING_CAP = 10000;                  // entries of one folder page
constexpr qint64 SERVICE_LOG_BYTES = 1 << 20;       // the request log, then it moves to <log>.1

struct Settings {
    QString kind, home, port_file, log_file;
    bool dark = false;
    QByteArray token;
    QJsonObject tracking_options;
    qint64 watch_pid = 0;
};

Settings g;

bool same_token(const QByteArray& a, const QByteArray& b) {
    // Constant time over the expected token's length: the answer does not tell how much matched.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (qsizetype i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>(b.at(i) ^ (i < a.size() ? a.at(i) : 0));
    return diff == 0;
}

QString html_escape(const QString& s) { return s.toHtmlEscaped(); }

// The request being answered: its window's theme, and the query its page's own links carry (the service answers
// one request at a time).
bool g_page_dark = false;
QString g_link_query;

QByteArray page(const QString& title, const QString& body_html) {
    const QString bg = g_page_dark ? QStringLiteral("#1e1f22") : QStringLiteral("#ffffff");
    const QString fg = g_page_dark ? QStringLiteral("#dcdcdc") : QStringLiteral("#1a1a1a");
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                          "<style>body{background:%2;color:%3;font-family:sans-serif}</style></head>"
                          "<body><h1>%1</h1>%4</body></html>")
        .arg(html_escape(title), bg, fg, body_html)
        .toUtf8();
}

struct Reply {
    int status = 200;
    QByteArray content_type = "text/html; charset=utf-8";
    QByteArray body;
    std::shared_ptr<QFile> file;  // streamed after the head, file_size bytes
    qint64 file_size = 0;
    QByteArray extra_headers;     // whole lines, each ending in \r\n
};

Reply not_found() { return {404, "text/html; charset=utf-8", page(QStringLiteral("Not found"), {})}; }

Reply json_reply(int status, const QJsonObject& o) {
    return {status, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

// One path segment decoded once; empty when it is no plain name.
QString decoded_segment(const QByteArray& raw) {
    if (raw.isEmpty() || raw.contains('/')) return {};
    const QString s = QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") || s.contains(QLatin1Char('/')) ||
        s.contains(QLatin1Char('\\')) || s.contains(QChar(0)))
        return {};
    return s;
}

// ---- paths ----------------------------------------------------------------------------------------------

// The home-relative parts of a tree path, percent-decoded once; "." and empty parts dropped. Nothing when a part
// climbs ("..") or cannot name a file here.
std::optional<QStringList> tree_parts(const QByteArray& raw) {
    const QString rel = QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
    if (rel.contains(QChar(0)) || rel.contains(QLatin1Char('\\'))) return std::nullopt;
    QStringList out;
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) return std::nullopt;
        out << part;
    }
    return out;
}

// ---- files, resolved by path and by inode ---------------------------------------------------------------

// The worker's own files in its home: the core folder (service logs, temp files, the tracking store), the agent's
// logs and the sessions' logs. A core folder is refused at any depth.
bool is_private(const QStringList& parts) {
    for (const QString& p : parts)
        if (p == QLatin1String(".vantora")) return true;
    if (parts.isEmpty()) return false;
    const QString& top = parts.first();
    return top == QLatin1String("sessions") || top.startsWith(QLatin1String("agent.log")) ||
           top.startsWith(QLatin1String("audit.log"));
}

Reply forbidden() { return {403, "text/html; charset=utf-8", page(QStringLiteral("Forbidden"), {})}; }

struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// A regular file of the home, opened for reading by walking its parts from the home without following a link at
// any step, so a part swapped for a link meanwhile is refused rather than followed. Refused as well: a file with
// more than one name (a hard link made in the home to a private file shows nothing of it), anything that is not
// a regular file (a pipe, socket or device is never opened: O_NONBLOCK keeps even a pipe from waiting), and a
// folder that is the home's core folder under another name (a bind mount).
std::shared_ptr<QFile> open_in_home(const QString& home, const QStringList& parts, qint64* size) {
    if (parts.isEmpty()) return {};
    FdGuard dir{::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return {};
    struct stat core {};
    const bool has_core = ::fstatat(dir.fd, ".vantora", &core, AT_SYMLINK_NOFOLLOW) == 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir.fd, QFile::encodeName(parts[i]).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return {};
        ::close(dir.fd);
        dir.fd = next;
        struct stat st {};
        if (::fstat(dir.fd, &st) != 0 || (has_core && st.st_dev == core.st_dev && st.st_ino == core.st_ino)) return {};
    }
    const int fd = ::openat(dir.fd, QFile::encodeName(parts.last()).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return {};
    }
    auto f = std::make_shared<QFile>();
    if (!f->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    *size = st.st_size;
    return f;
}

// A small text file of the home, read whole; nothing when it is not there, is refused as above or is larger.
std::optional<QByteArray> small_home_file(const QString& home, const QStringList& parts, qint64 cap) {
    qint64 size = 0;
    const std::shared_ptr<QFile> f = open_in_home(home, parts, &size);
    if (!f || size > cap) return std::nullopt;
    return f->read(cap + 1).left(cap);
}

// ---- notebook ------------------------------------------------------------------------------------------

// Served where no notebook server is installed on the worker: the home's files, read-only, at the addresses the
// application opens ("/lab/tree/...", "/doc/tree/...") and at a notebook server's own ("/tree/...",
// "/notebooks/...", "/edit/...", "/files/..."), so each link opens the same file whichever answers.
const QString kNoServer = QStringLiteral("<p>No notebook server is installed on this Ruzid Ivedur: its files are shown "
                                         "read-only.</p>");

Reply notebook(const QByteArray& path) {
    if (path == "/" || path == "/lab" || path == "/lab/" || path == "/doc" || path == "/doc/")
        return {200, "text/html; charset=utf-8",
                page(QStringLiteral("Notebook"), kNoServer + QStringLiteral("<p><a href=\"/doc/tree/%1\">Files</a></p>").arg(html_escape(g_link_query)))};
    static const QList<QByteArray> trees{"/doc/tree", "/lab/tree", "/tree", "/notebooks", "/edit", "/files"};
    QByteArray rest;
    bool matched = false;
    for (const QByteArray& tree : trees)
        if (path == tree || path.startsWith(tree + '/')) {
            rest = path.mid(tree.size());
            matched = true;
            break;
        }
    if (!matched) return not_found();
    const std::optional<QStringList> parts = tree_parts(rest);
    if (!parts || is_private(*parts)) return not_found();
    const QString rel = parts->join(QLatin1Char('/'));
    const QString home = QFileInfo(g.home).canonicalFilePath();
    const QString canonical = QFileInfo(home + QLatin1Char('/') + rel).canonicalFilePath();
    if (canonical.isEmpty() || (canonical != home && !canonical.startsWith(home + QLatin1Char('/')))) return not_found();
    // Where the name leads counts too: a link inside the home may point at the private files.
    const QStringList real_parts =
        canonical == home ? QStringList() : canonical.mid(home.size() + 1).split(QLatin1Char('/'));
    if (is_private(real_parts)) return not_found();
    const QFileInfo target(canonical);
    if (target.isDir()) {
        QList<QFileInfo> entries;
        QDirIterator it(canonical, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        bool cut = false;
        while (it.hasNext()) {
            it.next();
            if (canonical == home && is_private({it.fileName()})) continue;
            if (it.fileName() == QLatin1String(".vantora")) continue;
            if (entries.size() >= LISTING_CAP) {
                cut = true;
                break;
            }
            entries << it.fileInfo();  // stat only: nothing listed is opened
        }
        std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
            if (a.isDir() != b.isDir()) return a.isDir();
            return a.fileName() < b.fileName();
        });
        QString items;
        const QString base = rel.isEmpty() ? QString() : rel + QLatin1Char('/');
        for (const QFileInfo& e : entries) {
            const QString href = QStringLiteral("/doc/tree/") +
                                 QString::fromUtf8(QUrl::toPercentEncoding(base + e.fileName(), "/")) + g_link_query;
            items += QStringLiteral("<li><a href=\"%1\">%2%3</a></li>")
                         .arg(html_escape(href), html_escape(e.fileName()), e.isDir() ? QStringLiteral("/") : QString());
        }
        const QString more = cut ? QStringLiteral("<p>Only the first %1 entries are listed.</p>").arg(LISTING_CAP) : QString();
        return {200, "text/html; charset=utf-8",
                page(QStringLiteral("Files in /%1").arg(rel), kNoServer + QStringLiteral("<ul>%1</ul>%2").arg(items, more))};
    }
    Reply r{200, "text/plain; charset=utf-8", {}};
    r.file = open_in_home(home, real_parts, &r.file_size);
    if (!r.file) return not_found();
    return r;
}

// ---- tracking ------------------------------------------------------------------------------------------

constexpr qint64 STORE_JSON_CAP = 1 << 20;   // one record file of the store
constexpr int STORE_ENTRIES_CAP = 2000;      // models, versions and runs read for one page

std::optional<QJsonObject> store_json(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    QFile f;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > STORE_JSON_CAP ||
        !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(STORE_JSON_CAP));
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

QList<QFileInfo> subfolders(const QString& dir) {
    QDir d(dir);
    QList<QFileInfo> out = d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    if (out.size() > STORE_ENTRIES_CAP) out = out.mid(0, STORE_ENTRIES_CAP);
    return out;
}

// The store the models are registered in, as the agent resolves it: the start option, else the home's registry.
std::optional<QString> tracking_store(QString* why) {
    const QString uri = g.tracking_options.value(QStringLiteral("backend_store_uri")).toString().trimmed();
    if (uri.isEmpty()) return g.home + QStringLiteral("/.vantora/registry");
    const QUrl url(uri);
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        // Named by its scheme alone: the address may hold a database password.
        static const QRegularExpression scheme_form(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]{0,31}$"));
        const QString shown = scheme_form.match(url.scheme()).hasMatch() ? url.scheme() : QStringLiteral("(no scheme)");
        *why = QStringLiteral("Tracking server %1 is not supported by this Ruzid Ivedur").arg(shown);
        return std::nullopt;
    }
    const QString path = uri.startsWith(QLatin1String("file://")) ? url.toLocalFile() : uri.mid(5);
    if (!path.startsWith(QLatin1Char('/')) || path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        *why = QStringLiteral("The tracking store's folder is not an absolute path.");
        return std::nullopt;
    }
    return QDir::cleanPath(path);
}

QString number_text(const QJsonValue& v) {
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 6);
    return v.isString() ? v.toString() : QString();
}

QString time_text(const QJsonValue& ms) {
    if (!ms.isDouble()) return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms.toDouble()), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// One run: its experiment, its parameters (what the build was asked) and its metrics (what it scored).
struct Run {
    QString experiment_id, experiment, run_id, model, created;
    QStringList params, metrics;
};

std::optional<Run> run_of(const QString& folder) {
    const auto run = store_json(folder + QStringLiteral("/experiments/run.json"));
    if (!run) return std::nullopt;
    Run r;
    r.experiment_id = run->value(QStringLiteral("experiment_id")).toString();
    r.experiment = run->value(QStringLiteral("experiment_name")).toString();
    r.run_id = run->value(QStringLiteral("full_final_run_id")).toString();
    r.created = time_text(run->value(QStringLiteral("created_ms")));
    if (r.run_id.isEmpty()) return std::nullopt;
    const QJsonObject config =
        store_json(folder + QStringLiteral("/model.json")).value_or(QJsonObject()).value(QStringLiteral("model_config")).toObject();
    r.model = config.value(QStringLiteral("model_name")).toString();
    for (const char* key : {"problem_type", "target", "limit_to_models", "build_full_fledged", "build_for_excel", "explain"}) {
        const QJsonValue v = config.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull() || (v.isString() && v.toString().isEmpty())) continue;
        r.params << QStringLiteral("%1 = %2").arg(QLatin1String(key), v.isBool() ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false")) : number_text(v));
    }
    if (const QString s = number_text(run->value(QStringLiteral("score"))); !s.isEmpty()) r.metrics << QStringLiteral("score = %1").arg(s);
    if (const auto scores = store_json(folder + QStringLiteral("/experiments/scores.json"))) {
        const QString metric = scores->value(QStringLiteral("metric")).toString();
        const QJsonObject each = scores->value(QStringLiteral("scores")).toObject();
        for (auto it = each.begin(); it != each.end(); ++it)
            r.metrics << QStringLiteral("%1 %2 = %3").arg(it.key(), metric, number_text(it.value()));
        if (scores->contains(QStringLiteral("best"))) r.metrics << QStringLiteral("best = %1").arg(scores->value(QStringLiteral("best")).toString());
    }
    return r;
}

QString list_cell(const QStringList& items) {
    QString out;
    for (const QString& i : items) out += html_escape(i) + QStringLiteral("<br>");
    return out;
}

// What the tracking store holds, read again on every request: registered models with their versions and stages,
// and the experiments with their runs (the registered versions' and the models built in the home's models folder).
Reply tracking(const QByteArray& path) {
    if (path != "/" && path != "/models" && path != "/experiments" && path != "/index.html") return not_found();
    QString why;
    const std::optional<QString> store = tracking_store(&why);
    if (!store) return {200, "text/html; charset=utf-8", page(QStringLiteral("Models"), QStringLiteral("<p>%1</p>").arg(html_escape(why)))};
    QString models;
    int model_count = 0, read = 0;
    std::vector<Run> runs;
    QSet<QString> seen_runs;
    const auto add_run = [&](const QString& folder) {
        if (auto r = run_of(folder); r && !seen_runs.contains(r->run_id)) {
            seen_runs.insert(r->run_id);
            runs.push_back(*r);
        }
    };
    for (const QFileInfo& model : subfolders(*store)) {
        QString rows, name;
        for (const QFileInfo& version : subfolders(model.filePath())) {
            if (++read > STORE_ENTRIES_CAP) break;
            bool number = false;
            const qint64 n = version.fileName().toLongLong(&number);
            if (!number || n <= 0) continue;
            const auto meta = store_json(version.filePath() + QStringLiteral("/meta.json"));
            if (!meta) continue;
            const QString model_name = store_json(version.filePath() + QStringLiteral("/model.json"))
                                           .value_or(QJsonObject())
                                           .value(QStringLiteral("model_config"))
                                           .toObject()
                                           .value(QStringLiteral("model_name"))
                                           .toString();
            if (!model_name.isEmpty()) name = model_name;
            rows += QStringLiteral("<tr class=\"version\"><td>Version %1</td><td class=\"stage\">%2</td><td>%3</td><td>%4</td></tr>")
                        .arg(QString::number(n), html_escape(meta->value(QStringLiteral("stage")).toString()),
                             html_escape(time_text(meta->value(QStringLiteral("created_ms")))),
                             html_escape(meta->value(QStringLiteral("run_id")).toString()));
            add_run(version.filePath());
        }
        if (rows.isEmpty()) continue;
        ++model_count;
        models += QStringLiteral("<h3 class=\"model\">%1</h3><table><tr><th>Version</th><th>Stage</th><th>Created</th>"
                                 "<th>Run</th></tr>%2</table>")
                      .arg(html_escape(name.isEmpty() ? model.fileName() : name), rows);
    }
    // Models built but not registered: their runs are experiments too.
    for (const QFileInfo& model : subfolders(g.home + QStringLiteral("/models")))
        for (const QFileInfo& version : subfolders(model.filePath())) {
            if (++read > STORE_ENTRIES_CAP) break;
            add_run(version.filePath());
        }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.experiment < b.experiment; });
    QString experiments, current;
    for (const Run& r : runs) {
        if (r.experiment != current || experiments.isEmpty()) {
            if (!experiments.isEmpty()) experiments += QStringLiteral("</table>");
            current = r.experiment;
            experiments += QStringLiteral("<h3 class=\"experiment\">%1</h3><table><tr><th>Run</th><th>Model</th><th>Created</th>"
                                          "<th>Parameters</th><th>Metrics</th></tr>")
                               .arg(html_escape(r.experiment.isEmpty() ? r.experiment_id : r.experiment));
        }
        experiments += QStringLiteral("<tr class=\"run\" id=\"run-%1\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>")
                           .arg(html_escape(r.run_id), html_escape(r.model), html_escape(r.created), list_cell(r.params),
                                list_cell(r.metrics));
    }
    if (!experiments.isEmpty()) experiments += QStringLiteral("</table>");
    const QString body = QStringLiteral("<h2 id=\"models\">Registered models</h2>%1<h2 id=\"experiments\">Experiments</h2>%2")
                             .arg(model_count ? models : QStringLiteral("<p>No models yet</p>"),
                                  runs.empty() ? QStringLiteral("<p>No experiments yet</p>") : experiments);
    return {200, "text/html; charset=utf-8", page(QStringLiteral("Models"), body)};
}

// ---- workflow ------------------------------------------------------------------------------------------

constexpr qint64 DAG_CAP = 1 << 20;

QStringList dag_ids() {
    QStringList ids;
    for (const QFileInfo& f : QDir(g.home + QStringLiteral("/dags")).entryInfoList({QStringLiteral("*.py")}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(f.filePath()).constData(), &st) != 0 || st.st_nlink != 1) continue;  // as its page would
        ids << f.completeBaseName();
        if (ids.size() >= LISTING_CAP) break;
    }
    return ids;
}

// The tasks of a DAG file in the order they are declared, and what runs the pipeline it names, in order.
QStringList dag_tasks(const QString& code) {
    QStringList tasks;
    static const QRegularExpression task(QStringLiteral("task_id\\s*=\\s*['\"]([^'\"\\n]{1,250})['\"]"));
    for (auto it = task.globalMatch(code); it.hasNext();) tasks << it.next().captured(1);
    return tasks;
}

QStringList pipeline_steps(const QString& code) {
    static const QRegularExpression dir(QStringLiteral("PIPELINE_DIR\\s*=\\s*os\\.path\\.join\\(os\\.path\\.expanduser\\('~'\\),\\s*'([^'\\n]{1,500})'\\)"));
    const QRegularExpressionMatch m = dir.match(code);
    if (!m.hasMatch()) return {};
    const std::optional<QStringList> parts = tree_parts(m.captured(1).toUtf8());
    if (!parts || parts->isEmpty() || is_private(*parts)) return {};
    const auto pipeline = small_home_file(g.home, *parts + QStringList{QStringLiteral("pipeline.py")}, DAG_CAP);
    if (!pipeline) return {};
    static const QRegularExpression flow(QStringLiteral("FLOW_NAMES\\s*=\\s*\\[([^\\]\\n]*)\\]"));
    const QRegularExpressionMatch f = flow.match(QString::fromUtf8(*pipeline));
    QStringList steps;
    static const QRegularExpression name(QStringLiteral("'([^'\\n]{1,250})'"));
    for (auto it = name.globalMatch(f.captured(1)); f.hasMatch() && it.hasNext();) steps << it.next().captured(1);
    return steps;
}

Reply dag_page(const QString& id, const QString& code) {
    QString tasks;
    for (const QString& t : dag_tasks(code)) tasks += QStringLiteral("<li class=\"task\">%1</li>").arg(html_escape(t));
    QString steps;
    for (const QString& s : pipeline_steps(code)) steps += QStringLiteral("<li class=\"step\">%1</li>").arg(html_escape(s));
    QString body = QStringLiteral("<h2>Tasks</h2>%1").arg(tasks.isEmpty() ? QStringLiteral("<p>No tasks</p>") : QStringLiteral("<ol>%1</ol>").arg(tasks));
    if (!steps.isEmpty()) body += QStringLiteral("<h2>Worksheets the pipeline runs</h2><ol>%1</ol>").arg(steps);
    body += QStringLiteral("<h2>Code</h2><pre>%1</pre>").arg(html_escape(code));
    return {200, "text/html; charset=utf-8", page(QStringLiteral("DAG: %1").arg(id), body)};
}

Reply workflow(const QByteArray& path) {
    if (path == "/" || path == "/home" || path == "/dags" || path == "/dags/") {
        QString items;
        for (const QString& id : dag_ids())
            items += QStringLiteral("<li><a href=\"/dags/%1/graph%3\">%2</a></li>")
                         .arg(html_escape(QString::fromUtf8(QUrl::toPercentEncoding(id))), html_escape(id), html_escape(g_link_query));
        return {200, "text/html; charset=utf-8",
                page(QStringLiteral("DAGs"), items.isEmpty() ? QStringLiteral("<p>No DAGs yet</p>") : QStringLiteral("<ul>%1</ul>").arg(items))};
    }
    const QList<QByteArray> parts = path.mid(1).split('/');
    QString id;
    bool api = false;
    static const QList<QByteArray> views{"graph", "grid", "code", "tasks"};
    if (parts.size() == 4 && parts[0] == "api" && parts[1] == "v1" && parts[2] == "dags") {
        id = decoded_segment(parts[3]);
        api = true;
    } else if (parts.size() == 3 && parts[0] == "dags" && views.contains(parts[2])) {
        id = decoded_segment(parts[1]);
    } else if (parts.size() == 2 && parts[0] == "dags") {
        id = decoded_segment(parts[1]);
    } else {
        return not_found();
    }
    const std::optional<QByteArray> code =
        id.isEmpty() ? std::nullopt : small_home_file(QFileInfo(g.home).canonicalFilePath(), {QStringLiteral("dags"), id + QStringLiteral(".py")}, DAG_CAP);
    if (api) {
        if (!code) return json_reply(404, {{QStringLiteral("detail"), QStringLiteral("The workflow was not found")}});
        return json_reply(200, {{QStringLiteral("dag_id"), id}, {QStringLiteral("is_active"), true},
                                {QStringLiteral("tasks"), QJsonArray::fromStringList(dag_tasks(QString::fromUtf8(*code)))}});
    }
    if (!code) return not_found();
    return dag_page(id, QString::fromUtf8(*code));
}


// ---- console -------------------------------------------------------------------------------------------

struct ConsoleState {
    QString users_file, state_file, workers_dir, worker_exe;
    QHash<QString, QString> passwords;           // user -> password
    QHash<QString, QString> access, refresh;     // token -> user
    QHash<QString, QString> reset_codes;         // user -> code
};
ConsoleState console_state;

QString random_hex(int bytes) {
    QByteArray b(bytes, Qt::Uninitialized);
    QFile urandom(QStringLiteral("/dev/urandom"));
    if (!urandom.open(QIODevice::ReadOnly) || urandom.read(b.data(), bytes) != bytes) std::abort();
    return QString::fromLatin1(b.toHex());
}

bool read_users() {
    QFile f(console_state.users_file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    if (f.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)) {
        std::fprintf(stderr, "vantora-stubsvc: the users file must be readable by its owner only (0600)\n");
        return false;
    }
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("users")).toArray()) {
        const QString user = v.toObject().value(QStringLiteral("username")).toString();
        if (!user.isEmpty()) console_state.passwords.insert(user, v.toObject().value(QStringLiteral("password")).toString());
    }
    return !console_state.passwords.isEmpty();
}

void write_state() {
    QJsonObject codes;
    for (auto it = console_state.reset_codes.cbegin(); it != console_state.reset_codes.cend(); ++it) codes.insert(it.key(), it.value());
    QSaveFile f(console_state.state_file);
    if (f.open(QIODevice::WriteOnly) && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        f.write(QJsonDocument(QJsonObject{{QStringLiteral("reset_codes"), codes}}).toJson());
        f.commit();
    }
}

Reply unauthorized() { return json_reply(401, {{QStringLiteral("detail"), QStringLiteral("Not signed in")}}); }

QString bearer_user(const QByteArray& authorization) {
    if (!authorization.startsWith("Bearer ")) return {};
    const QByteArray given = authorization.mid(7).trimmed();
    for (auto it = console_state.access.cbegin(); it != console_state.access.cend(); ++it)
        if (same_token(given, it.key().toLatin1())) return it.value();
    return {};
}

QJsonObject issue_tokens(const QString& user) {
    const QString access = random_hex(32), refresh = random_hex(32);
    console_state.access.insert(access, user);
    console_state.refresh.insert(refresh, user);
    return {{QStringLiteral("access_token"), access}, {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("token_type"), QStringLiteral("bearer")}, {QStringLiteral("expires_in"), 3600}};
}

// Deterministic code for a query: the same words give the same code.
// Answers as the code-generation service does: SQL over the placeholder table "my_table", Python as the body of
// a function whose frame is `df`.
QString generated_code(const QString& query, bool sql) {
    QString line = query.simplified();
    line.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9 _.,:-]")), QStringLiteral("_"));
    const QString q = line.toLower();
    if (sql) {
        QString body = QStringLiteral("SELECT *\nFROM my_table");
        if (q.contains(QStringLiteral("count"))) body = QStringLiteral("SELECT COUNT(*) AS row_count\nFROM my_table");
        if (q.contains(QStringLiteral("first")) || q.contains(QStringLiteral("top"))) body += QStringLiteral("\nLIMIT 10");
        return QStringLiteral("-- %1\n%2\n").arg(line, body);
    }
    QString body = QStringLiteral("df = df.copy()");
    if (q.contains(QStringLiteral("count"))) body = QStringLiteral("df = df.count().to_frame(name='count').reset_index()");
    if (q.contains(QStringLiteral("first")) || q.contains(QStringLiteral("top"))) body = QStringLiteral("df = df.head(10)");
    return QStringLiteral("# %1\n%2\n").arg(line, body);
}

// Workers: one folder per worker under --workers-dir (token, pid, port, node.json, home/). Agents this console
// started are its children and end with it (PR_SET_PDEATHSIG: the main thread starts them and lives until exit).
QHash<QString, QProcess*> agents;  // uuid -> agent started here

QByteArray small_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096).trimmed() : QByteArray();
}

bool pid_alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

bool agent_running(const QString& uuid, qint64 pid) {
    if (QProcess* p = agents.value(uuid)) return p->state() != QProcess::NotRunning;
    return pid_alive(pid);
}

QJsonObject worker_record(const QFileInfo& d) {
    const QString folder = d.absoluteFilePath();
    const qint64 pid = small_file(folder + QStringLiteral("/pid")).toLongLong();
    const int port = small_file(folder + QStringLiteral("/port")).toInt();
    const bool running = agent_running(d.fileName(), pid);
    const QString name = QJsonDocument::fromJson(small_file(folder + QStringLiteral("/node.json")))
                             .object().value(QStringLiteral("name")).toString();
    QJsonObject w{{QStringLiteral("uuid"), d.fileName()},
                  {QStringLiteral("name"), name.isEmpty() ? d.fileName() : name},
                  {QStringLiteral("state"), !running ? QStringLiteral("stopped") : port > 0 ? QStringLiteral("running") : QStringLiteral("pending")}};
    if (running && port > 0) {
        w.insert(QStringLiteral("address"), QStringLiteral("127.0.0.1"));
        w.insert(QStringLiteral("port"), port);
        w.insert(QStringLiteral("token"), QString::fromLatin1(small_file(folder + QStringLiteral("/token"))));
    }
    return w;
}

QJsonArray local_workers() {
    QJsonArray out;
    if (console_state.workers_dir.isEmpty()) return out;
    for (const QFileInfo& d : QDir(console_state.workers_dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (QFileInfo::exists(d.absoluteFilePath() + QStringLiteral("/token"))) out.append(worker_record(d));
    return out;
}

QString worker_folder(const QString& uuid) {
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    if (console_state.workers_dir.isEmpty() || !id.match(uuid).hasMatch()) return {};
    const QString folder = console_state.workers_dir + QLatin1Char('/') + uuid;
    return QFileInfo::exists(folder + QStringLiteral("/token")) ? folder : QString();
}

bool start_worker_agent(const QString& uuid, const QString& folder) {
    QFile::remove(folder + QStringLiteral("/port"));
    auto* p = new QProcess(QCoreApplication::instance());
    p->setProgram(console_state.worker_exe);
    p->setArguments({QStringLiteral("agent"), QStringLiteral("--home"), folder + QStringLiteral("/home"),
                     QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port-file"), folder + QStringLiteral("/port"),
                     QStringLiteral("--token-file"), folder + QStringLiteral("/token"), QStringLiteral("--idle-seconds"),
                     QStringLiteral("600")});
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    env.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // The machine's OpenBLAS kernel choice, as the application's own workers keep it.
    for (const char* name : {"OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"})
        if (qEnvironmentVariableIsSet(name)) env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(folder + QStringLiteral("/agent.err"));
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p->start();
    if (!p->waitForStarted(30000)) {  // a loaded machine's exec is slow, not failed
        delete p;
        return false;
    }
    if (QProcess* old = agents.value(uuid)) old->deleteLater();
    agents.insert(uuid, p);
    QSaveFile pid(folder + QStringLiteral("/pid"));
    if (pid.open(QIODevice::WriteOnly)) {
        pid.write(QByteArray::number(p->processId()));
        pid.commit();
    }
    return true;
}

void stop_worker_agent(const QString& uuid, const QString& folder) {
    if (QProcess* p = agents.take(uuid)) {
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
        delete p;
    } else {
        const qint64 pid = small_file(folder + QStringLiteral("/pid")).toLongLong();
        if (pid_alive(pid)) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    QFile::remove(folder + QStringLiteral("/pid"));
    QFile::remove(folder + QStringLiteral("/port"));
}

QString random_uuid() {
    const QString h = random_hex(16);
    return QStringLiteral("%1-%2-4%3-a%4-%5").arg(h.mid(0, 8), h.mid(8, 4), h.mid(13, 3), h.mid(17, 3), h.mid(20, 12));
}

Reply workers_call(const QByteArray& method, const QByteArray& path, const QJsonObject& in) {
    const auto bad = [](int status, const QString& text) { return json_reply(status, {{QStringLiteral("detail"), text}}); };
    if (path == "/api/v1/workers") {
        if (method == "GET") return json_reply(200, {{QStringLiteral("workers"), local_workers()}});
        if (method != "POST") return bad(405, QStringLiteral("Method not allowed"));
        if (console_state.workers_dir.isEmpty() || console_state.worker_exe.isEmpty())
            return bad(501, QStringLiteral("This console cannot start workers"));
        static const QRegularExpression dns(QStringLiteral("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$"));
        const QString uuid = random_uuid();
        QString name = in.value(QStringLiteral("name")).toString();
        if (name.isEmpty()) name = QStringLiteral("worker-") + uuid.left(8);
        if (!dns.match(name).hasMatch()) return bad(400, QStringLiteral("The worker name must be a DNS label"));
        const QString folder = console_state.workers_dir + QLatin1Char('/') + uuid;
        if (!QDir().mkpath(folder + QStringLiteral("/home"))) return bad(500, QStringLiteral("The worker folder could not be made"));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const auto& [file, text] : {std::pair{QStringLiteral("/token"), random_hex(32).toLatin1()},
                                         std::pair{QStringLiteral("/node.json"), QJsonDocument(QJsonObject{{QStringLiteral("name"), name}}).toJson(QJsonDocument::Compact)}}) {
            QSaveFile f(folder + file);
            if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
                f.write(text) < 0 || !f.commit()) {
                QDir(folder).removeRecursively();
                return bad(500, QStringLiteral("The worker folder could not be written"));
            }
        }
        if (!start_worker_agent(uuid, folder)) {
            QDir(folder).removeRecursively();
            return bad(500, QStringLiteral("The worker could not be started"));
        }
        return json_reply(201, worker_record(QFileInfo(folder)));
    }
    const QByteArray rest = path.mid(16);  // after "/api/v1/workers/"
    const qsizetype slash = rest.indexOf('/');
    const QString uuid = decoded_segment(slash < 0 ? rest : rest.left(slash));
    const QByteArray action = slash < 0 ? QByteArray() : rest.mid(slash + 1);
    const QString folder = worker_folder(uuid);
    if (folder.isEmpty()) return bad(404, QStringLiteral("The worker was not found"));
    if (action.isEmpty() && method == "GET") return json_reply(200, worker_record(QFileInfo(folder)));
    if (action.isEmpty() && method == "DELETE") {
        stop_worker_agent(uuid, folder);
        QDir(folder).removeRecursively();
        return json_reply(200, {{QStringLiteral("uuid"), uuid}, {QStringLiteral("state"), QStringLiteral("terminated")}});
    }
    if (action == "start" && method == "POST") {
        const qint64 pid = small_file(folder + QStringLiteral("/pid")).toLongLong();
        if (!agent_running(uuid, pid)) {
            if (console_state.worker_exe.isEmpty()) return bad(501, QStringLiteral("This console cannot start workers"));
            if (!start_worker_agent(uuid, folder)) return bad(500, QStringLiteral("The worker could not be started"));
        }
        return json_reply(200, worker_record(QFileInfo(folder)));
    }
    if (action == "stop" && method == "POST") {
        stop_worker_agent(uuid, folder);
        return json_reply(200, worker_record(QFileInfo(folder)));
    }
    return not_found();
}

Reply console(const QByteArray& method, const QByteArray& path, const QByteArray& authorization, const QByteArray& body) {
    const QJsonObject in = QJsonDocument::fromJson(body).object();
    const auto field = [&in](const char* name) { return in.value(QLatin1String(name)).toString(); };
    const auto bad = [](const QString& text) { return json_reply(400, {{QStringLiteral("detail"), text}}); };
    if (method == "POST" && path == "/api/v1/auth/login") {
        const QString user = field("username");
        if (!console_state.passwords.contains(user) || !same_token(field("password").toUtf8(), console_state.passwords.value(user).toUtf8()))
            return json_reply(401, {{QStringLiteral("detail"), QStringLiteral("Wrong user name or password")}});
        return json_reply(200, issue_tokens(user));
    }
    if (method == "POST" && path == "/api/v1/auth/refresh") {
        const QString user = console_state.refresh.value(field("refresh_token"));
        if (user.isEmpty()) return unauthorized();
        const QString access = random_hex(32);
        console_state.access.insert(access, user);
        return json_reply(200, {{QStringLiteral("access_token"), access}, {QStringLiteral("expires_in"), 3600}});
    }
    if (method == "POST" && path == "/api/v1/auth/reset/request") {
        // The same answer whether the user exists: the page must not tell who has an account.
        const QString user = field("username");
        if (console_state.passwords.contains(user)) {
            console_state.reset_codes.insert(user, QString::number(100000 + random_hex(4).toUInt(nullptr, 16) % 900000));
            write_state();
        }
        return json_reply(200, {{QStringLiteral("detail"), QStringLiteral("A reset code was sent")}});
    }
    if (method == "POST" && path == "/api/v1/auth/reset/confirm") {
        const QString user = field("username");
        const QString code = console_state.reset_codes.value(user);
        if (code.isEmpty() || !same_token(field("code").toUtf8(), code.toUtf8())) return bad(QStringLiteral("The reset code is wrong"));
        if (field("new_password").isEmpty()) return bad(QStringLiteral("The new password is empty"));
        console_state.passwords.insert(user, field("new_password"));
        console_state.reset_codes.remove(user);
        write_state();
        return json_reply(200, {{QStringLiteral("detail"), QStringLiteral("The password was changed")}});
    }
    const QString user = bearer_user(authorization);
    if (user.isEmpty()) return unauthorized();
    if (method == "POST" && path == "/api/v1/auth/password") {
        if (!same_token(field("old_password").toUtf8(), console_state.passwords.value(user).toUtf8()))
            return bad(QStringLiteral("The current password is wrong"));
        if (field("new_password").isEmpty()) return bad(QStringLiteral("The new password is empty"));
        console_state.passwords.insert(user, field("new_password"));
        return json_reply(200, {{QStringLiteral("detail"), QStringLiteral("The password was changed")}});
    }
    if (method == "GET" && path == "/api/v1/cluster")
        return json_reply(200, {{QStringLiteral("name"), QStringLiteral("local")}, {QStringLiteral("region_name"), QStringLiteral("loopback")},
                                {QStringLiteral("user"), user}, {QStringLiteral("address"), QStringLiteral("127.0.0.1")}});
    if (method == "POST" && path == "/api/v1/gpt/code") {
        const QString language = field("language").isEmpty() ? QStringLiteral("python") : field("language");
        if (language != QLatin1String("python") && language != QLatin1String("sql"))
            return bad(QStringLiteral("The language must be python or sql"));
        if (field("query").trimmed().isEmpty()) return bad(QStringLiteral("The question is empty"));
        return json_reply(200, {{QStringLiteral("language"), language},
                                {QStringLiteral("code"), generated_code(field("query"), language == QLatin1String("sql"))}});
    }
    if (path == "/api/v1/workers" || path.startsWith("/api/v1/workers/")) return workers_call(method, path, in);
    // What a launch may ask for: the one worker program and one machine size.
    if (method == "GET" && path == "/api/v1/templates")
        return json_reply(200, {{QStringLiteral("templates"),
                                 QJsonArray{QJsonObject{{QStringLiteral("instance_template_id"), QStringLiteral("vantora-worker")},
                                                        {QStringLiteral("friendly_name"), QStringLiteral("Ruzid Ivedur")}}}}});
    if (method == "GET" && path == "/api/v1/instance_types")
        return json_reply(200, {{QStringLiteral("instance_types"),
                                 QJsonArray{QJsonObject{{QStringLiteral("instance_type"), QStringLiteral("loopback.small")},
                                                        {QStringLiteral("cpu_cores"), 2}, {QStringLiteral("memory_gb"), 4},
                                                        {QStringLiteral("default"), true}}}}});
    return not_found();
}

// ---- HTTP ----------------------------------------------------------------------------------------------

void log_line(const QByteArray& method, const QByteArray& path, bool has_auth) {
    if (g.log_file.isEmpty()) return;
    if (QFileInfo(g.log_file).size() > SERVICE_LOG_BYTES) {
        QFile::remove(g.log_file + QStringLiteral(".1"));
        QFile::rename(g.log_file, g.log_file + QStringLiteral(".1"));
    }
    QFile f(g.log_file);
    if (!f.open(QIODevice::Append)) return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(method + ' ' + path.left(1024) + " authorization=" + (has_auth ? "yes" : "no") + '\n');
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// A Host naming this machine's loopback by address or name: a page whose own name was rebound to 127.0.0.1
// sends its name and is refused. Any port: a tunnel's local port is not the service's.
bool loopback_host(const QByteArray& host) {
    QByteArray name = host;
    std::optional<QByteArray> port;
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0) return false;
        name = host.left(close + 1);
        const QByteArray rest = host.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':')) return false;
            port = rest.mid(1);
        }
    } else if (const qsizetype colon = host.indexOf(':'); colon >= 0) {
        name = host.left(colon);
        port = host.mid(colon + 1);
    }
    if (port) {
        if (port->isEmpty() || port->size() > 5) return false;
        for (const char c : *port)
            if (c < '0' || c > '9') return false;
    }
    name = name.toLower();
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

struct Request {
    QByteArray method, path, host, authorization, token_header, theme;
    QUrlQuery query;
    QByteArray body;
};

// The worker's services answer only who holds the token. No cookie keeps it: a browser sends the cookies of
// 127.0.0.1 to every port of that host, so any program listening on another one would receive it. A page opened
// with the token in its address (a system browser, which cannot be given a header) carries it in its own links.
std::optional<Reply> refused(const Request& q, bool* in_address) {
    QByteArray given = q.token_header;
    if (given.isEmpty() && (q.authorization.startsWith("token ") || q.authorization.startsWith("Bearer ")))
        given = q.authorization.mid(q.authorization.indexOf(' ') + 1).trimmed();
    if (!given.isEmpty() && same_token(given, g.token)) return std::nullopt;
    const QByteArray in_query = q.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    if (!in_query.isEmpty() && same_token(in_query, g.token)) {
        *in_address = true;
        return std::nullopt;
    }
    return forbidden();
}

Reply answer(const Request& q) {
    if (g.kind == QLatin1String("console")) return console(q.method, q.path, q.authorization, q.body);
    if (q.method != "GET" && q.method != "HEAD") return {405, "text/plain", "Method not allowed\n"};
    bool in_address = false;
    if (auto no = refused(q, &in_address)) return *no;
    // The window's theme comes with each of its requests; the service's own is for those without it.
    g_page_dark = q.theme == "dark" ? true : q.theme == "light" ? false : g.dark;
    g_link_query = in_address ? QStringLiteral("?token=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(g.token)))
                              : QString();
    Reply r = g.kind == QLatin1String("notebook") ? notebook(q.path) : g.kind == QLatin1String("tracking") ? tracking(q.path)
                                                                                                        : workflow(q.path);
    // The address's token must not leave in a Referer.
    if (in_address) r.extra_headers += "Referrer-Policy: no-referrer\r\n";
    return r;
}

int g_connections = 0;
class Connection;
// Connections waiting for a whole request, oldest first. Past MAX_WAITING the oldest is answered 503 and closed,
// so clients trickling their requests never hold the slots kept for requests that have arrived whole.
std::list<Connection*> g_waiting;

// One client. Requests are read and answered one at a time: while an answer is on its way nothing more is read,
// so what a client sends ahead waits in the kernel, and a file goes out a chunk at a time as the client takes it.
class Connection : public QObject {
public:
    explicit Connection(QTcpSocket* s) : m_s(s) {
        ++g_connections;
        s->setParent(this);
        s->setReadBufferSize(HEADER_CAP);
        connect(s, &QTcpSocket::readyRead, this, [this] { process(); });
        connect(s, &QTcpSocket::bytesWritten, this, [this] {
            m_idle.start();
            pump();
        });
        connect(s, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_idle.setSingleShot(true);
        m_idle.setInterval(IDLE_MS);
        connect(&m_idle, &QTimer::timeout, this, [this] { end(); });
        m_idle.start();
        m_request.setSingleShot(true);
        m_request.setInterval(REQUEST_MS);
        connect(&m_request, &QTimer::timeout, this, [this] {
            if (!m_file) reply_and_close({408, "text/plain", "Request timeout\n"});
        });
        wait_again();
    }
    ~Connection() override {
        if (m_counted) --g_connections;
        not_waiting();
    }

    // Reads what has come for it meanwhile, so a whole request that is waiting in the kernel is answered rather
    // than turned away; true while it still waits for one.
    bool still_waiting() {
        m_s->waitForReadyRead(0);
        return m_is_waiting;
    }

    // Makes room for a newer connection: this one has waited longest for its request. Its slot and descriptor
    // are free at once; what it sent is read off first, so the close sends the answer on and no reset.
    void turn_away() {
        not_waiting();
        const int fd = static_cast<int>(m_s->socketDescriptor());
        if (fd >= 0) {
            char sink[4096];
            while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
                                       "Cache-Control: no-store\r\nConnection: close\r\n\r\nService busy\n";
            ::send(fd, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        --g_connections;
        m_counted = false;
        end();
    }

private:
    void wait_again() {
        not_waiting();
        if (m_close) return;
        m_waiting = g_waiting.insert(g_waiting.end(), this);
        m_is_waiting = true;
    }
    void not_waiting() {
        if (m_is_waiting) g_waiting.erase(m_waiting);
        m_is_waiting = false;
    }

    void end() {
        not_waiting();
        m_idle.stop();
        m_request.stop();
        m_file.reset();
        m_s->abort();
        deleteLater();
    }

    void reply_and_close(const Reply& r) {
        not_waiting();
        m_close = true;
        send(r, false);
    }

    void send(const Reply& r, bool head_only) {
        const qint64 length = r.file ? r.file_size : r.body.size();
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) +
                                "\r\nContent-Type: " + r.content_type + "\r\nContent-Length: " + QByteArray::number(length) +
                                "\r\nCache-Control: no-store\r\n" + r.extra_headers +
                                (m_close ? "Connection: close\r\n" : "Connection: keep-alive\r\n") + "\r\n";
        m_s->write(head);
        if (!head_only && r.file && r.file_size > 0) {
            m_file = r.file;
            m_left = r.file_size;
            pump();
            return;
        }
        if (!head_only) m_s->write(r.body);
        answered();
    }

    // Moves the next chunks of the file on while the socket's own buffer is small.
    void pump() {
        while (m_file && m_s->bytesToWrite() < WRITE_BOUND) {
            const QByteArray chunk = m_file->read(std::min(CHUNK_BYTES, m_left));
            if (chunk.isEmpty()) return end();  // the file shrank: the promised length cannot be kept
            m_s->write(chunk);
            m_left -= chunk.size();
            if (m_left == 0) {
                m_file.reset();
                answered();
                return;
            }
        }
    }

    void answered() {
        if (m_close) {
            m_s->disconnectFromHost();
            return;
        }
        wait_again();
        // The next request, if one came meanwhile; called again by readyRead otherwise.
        QTimer::singleShot(0, this, [this] { process(); });
    }

    void process() {
        if (m_file || m_close || m_s->state() != QAbstractSocket::ConnectedState) return;
        const qint64 cap = HEADER_CAP + 4 + (g.kind == QLatin1String("console") ? BODY_CAP : 0);
        if (m_buf.size() < cap && m_s->bytesAvailable() > 0) {
            m_buf += m_s->read(cap - m_buf.size());
            m_idle.start();
        }
        if (m_buf.isEmpty()) return;
        if (!m_request.isActive()) m_request.start();
        const qsizetype end = m_buf.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buf.size() >= HEADER_CAP) reply_and_close({431, "text/plain", "Request header too large\n"});
            return;
        }
        if (end > HEADER_CAP) return reply_and_close({431, "text/plain", "Request header too large\n"});
        const QList<QByteArray> lines = m_buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return reply_and_close({400, "text/plain", "Bad request\n"});
        Request q;
        qint64 length = 0;
        bool has_auth = false, has_host = false, chunked = false;
        m_close = first[2] == "HTTP/1.0";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok) length = -1;
            }
            if (name == "transfer-encoding") chunked = true;
            if (name == "authorization") has_auth = true, q.authorization = value;
            if (name == "x-vantora-token") q.token_header = value;
            if (name == "x-vantora-theme") q.theme = value.toLower();
            if (name == "host") {
                if (has_host) return reply_and_close({400, "text/plain", "Bad request\n"});
                has_host = true;
                q.host = value;
            }
            if (name == "connection") m_close = m_close || value.toLower() == "close";
        }
        if (chunked) return reply_and_close({501, "text/plain", "Chunked bodies are not accepted\n"});
        const qint64 body_cap = g.kind == QLatin1String("console") ? BODY_CAP : 0;
        if (length < 0 || length > body_cap) return reply_and_close({413, "text/plain", "Too large\n"});
        if (m_buf.size() < end + 4 + length) return;
        q.body = m_buf.mid(end + 4, length);
        m_buf.remove(0, end + 4 + length);
        m_request.stop();
        not_waiting();
        if (++m_served >= MAX_REQUESTS_PER_CONNECTION) m_close = true;
        q.method = first[0];
        const QByteArray target = first[1];
        const qsizetype mark = target.indexOf('?');
        q.path = mark < 0 ? target : target.left(mark);
        q.query = QUrlQuery(mark < 0 ? QString() : QString::fromUtf8(target.mid(mark + 1)));
        log_line(q.method, q.path, has_auth);
        if (!has_host || !loopback_host(q.host)) {
            m_close = true;
            return send({403, "text/plain", "This address is not served here\n"}, q.method == "HEAD");
        }
        send(answer(q), q.method == "HEAD");
    }

    QTcpSocket* m_s;
    QByteArray m_buf;
    std::shared_ptr<QFile> m_file;
    qint64 m_left = 0;
    int m_served = 0;
    bool m_close = false;
    bool m_is_waiting = false, m_counted = true;
    std::list<Connection*>::iterator m_waiting;
    QTimer m_idle, m_request;
};

// "-": the settings come on standard input, so the tokens and the tracking options are never in a file.
bool read_config(const QString& path) {
    if (path.isEmpty()) return true;
    QFile f;
    if (path == QLatin1String("-") ? !f.open(STDIN_FILENO, QIODevice::ReadOnly) : (f.setFileName(path), !f.open(QIODevice::ReadOnly)))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(f.read(BODY_CAP)).object();
    g.token = o.value(QStringLiteral("token")).toString().toUtf8();
    g.tracking_options = o.value(QStringLiteral("tracking_options")).toObject();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const QStringList a = app.arguments();
    QString config;
    bool any_address = false;
    int port = 0;
    for (qsizetype i = 1; i < a.size(); ++i) {
        const QString& k = a[i];
        const QString v = a.value(i + 1);
        if (k == QLatin1String("--dark")) { g.dark = true; continue; }
        if (k == QLatin1String("--kind")) g.kind = v;
        else if (k == QLatin1String("--home")) g.home = v;
        else if (k == QLatin1String("--port-file")) g.port_file = v;
        else if (k == QLatin1String("--config")) config = v;
        else if (k == QLatin1String("--log")) g.log_file = v;
        else if (k == QLatin1String("--watch-pid")) g.watch_pid = v.toLongLong();
        else if (k == QLatin1String("--listen") && v == QLatin1String("any")) any_address = true;
        else if (k == QLatin1String("--port") && v.toInt() > 0 && v.toInt() <= 65535) port = v.toInt();
        else if (k == QLatin1String("--users")) console_state.users_file = v;
        else if (k == QLatin1String("--state")) console_state.state_file = v;
        else if (k == QLatin1String("--workers-dir")) console_state.workers_dir = v;
        else if (k == QLatin1String("--worker-exe")) console_state.worker_exe = v;
        else {
            std::fprintf(stderr, "vantora-stubsvc: unknown option %s\n", qPrintable(k));
            return 2;
        }
        ++i;
    }
    static const QStringList kinds{QStringLiteral("notebook"), QStringLiteral("tracking"), QStringLiteral("workflow"),
                                   QStringLiteral("console")};
    if (!kinds.contains(g.kind) || g.home.isEmpty() || g.port_file.isEmpty()) {
        std::fprintf(stderr, "vantora-stubsvc: --kind notebook|tracking|workflow|console, --home and --port-file are needed\n");
        return 2;
    }
    if (g.kind == QLatin1String("console") && (console_state.state_file.isEmpty() || !read_users())) {
        std::fprintf(stderr, "vantora-stubsvc: the console needs --state and a readable 0600 --users file\n");
        return 2;
    }
    g.home = QFileInfo(g.home).canonicalFilePath();
    if (g.home.isEmpty()) {
        std::fprintf(stderr, "vantora-stubsvc: the home folder is not there\n");
        return 2;
    }
    if (!read_config(config)) {
        std::fprintf(stderr, "vantora-stubsvc: the settings file could not be read\n");
        return 2;
    }
    if (g.kind != QLatin1String("console") && g.token.isEmpty()) {
        std::fprintf(stderr, "vantora-stubsvc: a worker's service needs the token of its settings file\n");
        return 2;
    }
    // Enough descriptors for every slot, and a backlog that takes a burst of reconnections whole.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < MAX_CONNECTIONS + 64) {
        files.rlim_cur = files.rlim_max == RLIM_INFINITY ? rlim_t(MAX_CONNECTIONS + 64) : std::min<rlim_t>(files.rlim_max, MAX_CONNECTIONS + 64);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    QTcpServer server;
    server.setListenBacklogSize(LISTEN_BACKLOG);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            if (g_connections < MAX_CONNECTIONS) {
                // The longest waiting goes, unless its request has come whole meanwhile (then it is answered and
                // waits again last); a bounded number of looks.
                int looks = 0;
                while (static_cast<int>(g_waiting.size()) >= MAX_WAITING) {
                    Connection* oldest = g_waiting.front();
                    if (looks++ < 64 && !oldest->still_waiting()) continue;  // answered: no longer first
                    oldest->turn_away();
                }
                new Connection(s);
                continue;
            }
            s->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            if (s->state() == QAbstractSocket::UnconnectedState) s->deleteLater();
        }
    });
    if (!server.listen(any_address ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost),
                       static_cast<quint16>(port))) {
        std::fprintf(stderr, "vantora-stubsvc: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QSaveFile port_file(g.port_file);
    if (!port_file.open(QIODevice::WriteOnly) || !port_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        port_file.write(QByteArray::number(server.serverPort())) < 0 ||
        !port_file.commit()) {
        std::fprintf(stderr, "vantora-stubsvc: cannot write the port file\n");
        return 1;
    }
    // The agent that started this service owns it: when the agent is gone, so is the service.
    QTimer watch;
    if (g.watch_pid > 0) {
        QObject::connect(&watch, &QTimer::timeout, &app, [] {
            if (::kill(static_cast<pid_t>(g.watch_pid), 0) != 0) QCoreApplication::quit();
        });
        watch.start(500);
    }
    return app.exec();
}
