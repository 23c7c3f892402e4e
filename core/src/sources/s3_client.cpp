// S3 requests through boto3 in a python child: one child per call, `<python> -I vnt_s3.py <dir>` with the request
// in a private 0700 folder and the credentials in the child's environment only.
#include "sources/s3_client.h"

#include "py/py_exchange.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/python_runner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <optional>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vantoracore::s3 {

namespace {

// Bytes of the child's own output that run() keeps, 1 MiB. What comes after that is read and
// dropped.
constexpr qint64 kOutputCap = 1 << 20;
// Most that read_json() reads of a record, 64 MiB. A longer file is cut there, so it no longer
// parses and counts as no record at all.
constexpr qint64 kResultCap = 64ll << 20;
// Listing, heads, deletes and folders: boto3 gives up on a dead endpoint after 3 tries of 10 s, so a minute
// is a hung child, not a slow store.
constexpr int kMetaTimeoutSec = 60;
// Whole objects, up and down: the worker's longest request time-out.
constexpr int kTransferTimeoutSec = 30 * 60;
// How long boto3 waits for the next bytes of an answer before the read counts as stalled.
constexpr int kReadTimeoutSec = 60;

// Loaded on the first call and kept for the life of the process. An empty result is kept too, and
// run() turns it into an error on each call.
QByteArray script() {
    static const QByteArray s = core_py_script(QStringLiteral("vnt_s3.py"));
    return s;
}

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not prepare the S3 request"), f.errorString());
}

// Nothing for a file that is missing, cut short, not JSON, or JSON whose top level is not an
// object. run() relies on this to tell "the child wrote no record" from "the child wrote one".
std::optional<QJsonObject> read_json(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(kResultCap));
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

// Texts from the provider or boto3 with the connection's secrets masked, then the usual redaction.
QString clean(QString text, const S3ConnConf& conn) {
    // Replaces the secrets by value, whatever their length, while run() registers just those of 4
    // characters or more with the log. The empty check matters: replacing an empty string would
    // put *** between all the characters of the text.
    for (const QString& s : {conn.aws_secret_access_key, conn.aws_session_token})
        if (!s.isEmpty()) text.replace(s, QStringLiteral("***"));
    return log_manager_glbl().redact(text);
}

QString endpoint_text(const S3ConnConf& conn) {
    return conn.endpoint_url.isEmpty() ? QStringLiteral("Amazon S3") : conn.endpoint_url;
}

// Logs the failure and throws it with the same masked details. Only `details` is masked here,
// `message` goes out as given, so a caller that puts provider text into the message passes it
// through clean() first. Being noreturn, it lets run() end in a call to it without returning a
// value.
[[noreturn]] void fail(const S3ConnConf& conn, const QString& op, ErrorKind kind, const QString& message,
                       const QString& details = {}) {
    const QString d = clean(details, conn);
    log_manager_glbl().get_logger().warning(
        QStringLiteral("S3 %1 on bucket %2 failed: %3%4").arg(op, conn.s3_bucket, message, d.isEmpty() ? QString() : QStringLiteral(" (") + d + u')'));
    throw CoreError(kind, message, d);
}

// The child's error record in the application's words.
[[noreturn]] void fail_from(const S3ConnConf& conn, const QString& op, const QString& key, const QJsonObject& e) {
    const QString kind = e.value(QStringLiteral("kind")).toString();
    const QString code = e.value(QStringLiteral("code")).toString();
    const QString message = clean(e.value(QStringLiteral("message")).toString(), conn);
    const int status = e.value(QStringLiteral("status")).toInt();
    const QString bucket = conn.s3_bucket;
    // For example, code SlowDown with status 503 gives "SlowDown (HTTP 503)". Without a status it
    // is the bare code, and without a code it is empty, even if there is a status.
    const QString details =
        code.isEmpty() ? QString() : status > 0 ? QStringLiteral("%1 (HTTP %2)").arg(code, QString::number(status)) : code;
    if (kind == QLatin1String("no_boto3"))
        fail(conn, op, ErrorKind::ModuleNotFoundError,
             QStringLiteral("Reading buckets needs Python's boto3 (package python3-boto3), which is not installed"));
    // An upload's source changed while it was read (the user's to settle, not a failure of ours); the record names
    // the file as the request did.
    if (kind == QLatin1String("changed"))
        fail(conn, op, ErrorKind::ValueError,
             QStringLiteral("%1 changed while it was sent to bucket %2; nothing of it was kept there").arg(message, bucket));
    // Has to come before the "client" branch: a NoSuchKey that arrives as a client error would
    // otherwise end there as a general failed request instead of a missing object.
    if (kind == QLatin1String("no_key") || code == QLatin1String("NoSuchKey"))
        fail(conn, op, ErrorKind::FileNotFoundError, QStringLiteral("Object %1 not found in bucket %2").arg(key, bucket));
    // Each path through this branch throws, so nothing of kind "client" reaches the checks below.
    // The order is missing bucket, then refused access, then anything else the service answered.
    if (kind == QLatin1String("client")) {
        // A 404 without a code comes from heads, which ask for the bucket first when the object is missing.
        if (code == QLatin1String("NoSuchBucket") || code == QLatin1String("404") || (status == 404 && op == QLatin1String("list")))
            fail(conn, op, ErrorKind::FileNotFoundError, QStringLiteral("Bucket %1 not found").arg(bucket), details);
        // Codes that mean refused access whatever the HTTP status. ExpiredToken with status 400,
        // say, is a PermissionError through this list, though the status test alone would let it
        // pass on to OSError.
        static const QStringList refused = {QStringLiteral("AccessDenied"), QStringLiteral("InvalidAccessKeyId"),
                                            QStringLiteral("SignatureDoesNotMatch"), QStringLiteral("ExpiredToken"),
                                            QStringLiteral("InvalidToken"), QStringLiteral("TokenRefreshRequired"),
                                            QStringLiteral("AllAccessDisabled"), QStringLiteral("AccountProblem"),
                                            QStringLiteral("NoCredentials")};
        if (status == 401 || status == 403 || refused.contains(code))
            fail(conn, op, ErrorKind::PermissionError,
                 QStringLiteral("Bucket %1 refused the request: %2").arg(bucket, message.isEmpty() ? code : message), details);
        fail(conn, op, ErrorKind::OSError,
             QStringLiteral("The request to bucket %1 failed: %2").arg(bucket, message.isEmpty() ? code : message), details);
    }
    // The object's body stopped half-way: a silent server, or a connection that broke.
    const QString received = QString::number(static_cast<qint64>(e.value(QStringLiteral("received")).toDouble()));
    if (kind == QLatin1String("stalled"))
        fail(conn, op, ErrorKind::TimeoutError,
             QStringLiteral("Object %1 of bucket %2 stopped arriving after %3 bytes: %4 sent nothing for %5 s")
                 .arg(key, bucket, received, endpoint_text(conn), QString::number(kReadTimeoutSec)),
             code + QStringLiteral(": ") + message);
    if (kind == QLatin1String("cut"))
        fail(conn, op, ErrorKind::OSError,
             QStringLiteral("The connection to %1 broke while object %2 of bucket %3 was arriving (after %4 bytes)")
                 .arg(endpoint_text(conn), key, bucket, received),
             code + QStringLiteral(": ") + message);
    if (kind == QLatin1String("connect"))
        fail(conn, op, ErrorKind::OSError, QStringLiteral("Could not reach %1 for bucket %2").arg(endpoint_text(conn), bucket),
             message);
    // The operation picks the noun: a bad answer to "list" is called a listing, and one to any
    // other operation an answer.
    if (kind == QLatin1String("malformed"))
        fail(conn, op, ErrorKind::OSError,
             QStringLiteral("%1 sent an answer for bucket %2 that is not a valid S3 %3")
                 .arg(endpoint_text(conn), bucket, op == QLatin1String("list") ? QStringLiteral("listing") : QStringLiteral("answer")),
             code + (message.isEmpty() ? QString() : QStringLiteral(": ") + message));
    if (kind == QLatin1String("params"))
        fail(conn, op, ErrorKind::ValueError, QStringLiteral("The request to bucket %1 is not valid").arg(bucket), message);
    if (kind == QLatin1String("local"))
        fail(conn, op, ErrorKind::OSError, QStringLiteral("A local file of the request to bucket %1 could not be used").arg(bucket),
             message.isEmpty() ? code : message);
    // Reached by a record whose kind matches none of the above, or that has no kind. Its code and
    // message are kept in the details, as they are the only clue to what happened.
    fail(conn, op, ErrorKind::Internal, QStringLiteral("The request to bucket %1 failed").arg(bucket),
         code + (message.isEmpty() ? QString() : QStringLiteral(": ") + message));
}

// Runs in the child between fork and exec, so it keeps to plain system calls: no Qt, no
// allocation, no logging. Its setsid() makes the child's pid the id of its group as well, which
// kill_child() depends on.
void setup_child() {
    ::setsid();  // its own group, so a time-out kills everything it started
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the calling thread waits for it
    // A core file would hold the child's environment, and with it the credentials.
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

// The negative pid addresses the whole group made by setup_child(). The test for a positive pid is
// needed because kill() with 0 would signal the caller's own group. After that the direct child is
// killed through QProcess and waited for, up to 5 s, so that it is reaped.
void kill_child(QProcess& proc, qint64 pid) {
    if (pid > 0) ::kill(static_cast<pid_t>(-pid), SIGKILL);
    proc.kill();
    proc.waitForFinished(5000);
}

// Runs one operation; its result record, or a thrown CoreError in our words.
// `held`: a file the child reads or writes by descriptor (a file of a worker's home).
QJsonObject run(const S3ConnConf& conn, QJsonObject request, int timeout_sec, const QString& key,
                const std::function<bool()>& interrupted = {}, int held = -1) {
    const QString op = request.value(QStringLiteral("op")).toString();
    // An empty first member means the settings are valid; otherwise the second is the text shown
    // to the user.
    if (const auto problem = conn.validate(false); !problem.first.isEmpty())
        throw CoreError(ErrorKind::ValueError, problem.second);
    const QString python = core_conf_glbl().python__interpreter();
    const QFileInfo py(python);
    // An absolute path is required, so the interpreter is never looked up through PATH.
    if (!py.isAbsolute() || !py.isFile() || !py.isExecutable())
        throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Reading buckets needs Python 3; the interpreter %1 was not found").arg(python));
    const QByteArray code = script();
    if (code.isEmpty()) throw CoreError(ErrorKind::Internal, QStringLiteral("The S3 script is missing from the build"));

    // An optional, so that construction can fail inside the try block while the folder still lives
    // to the end of the function, where the records are read from it.
    std::optional<StagingDir> tmp;
    try {
        tmp.emplace(QStringLiteral("s3"));
    } catch (const CoreError& e) {
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create a folder for the S3 request"), e.message());
    }
    const QString dir = tmp->path();
    QDir(dir).mkpath(QStringLiteral("home"));
    QDir(dir).mkpath(QStringLiteral("tmp"));
    write_file(dir + QStringLiteral("/vnt_s3.py"), code);
    // insert() replaces a field of the same name, so the connection's values win over any that the
    // caller put in the request.
    request.insert(QStringLiteral("bucket"), conn.s3_bucket);
    request.insert(QStringLiteral("region"), conn.aws_region);
    request.insert(QStringLiteral("endpoint_url"), conn.endpoint_url);
    request.insert(QStringLiteral("path_style"), conn.path_style);
    request.insert(QStringLiteral("read_timeout"), kReadTimeoutSec);
    write_file(dir + QStringLiteral("/request.json"), QJsonDocument(request).toJson(QJsonDocument::Compact));

    // Done before the child starts, so the log already knows the secrets when the first output or
    // error of this request can reach it.
    for (const QString& s : {conn.aws_secret_access_key, conn.aws_session_token})
        if (s.size() >= 4) log_manager_glbl().add_secret(s);
    QProcessEnvironment env = py_exchange::minimal_env(dir);
    // No instance metadata, no shared files: the connection's own credentials or none.
    env.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));
    // Nothing here creates these two files. Naming them keeps boto3 from falling back to the usual
    // ones in a home folder.
    env.insert(QStringLiteral("AWS_CONFIG_FILE"), dir + QStringLiteral("/home/no-config"));
    env.insert(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"), dir + QStringLiteral("/home/no-credentials"));
    env.insert(QStringLiteral("VNT_S3_KEY_ID"), conn.aws_access_key_id);
    env.insert(QStringLiteral("VNT_S3_SECRET"), conn.aws_secret_access_key);
    env.insert(QStringLiteral("VNT_S3_TOKEN"), conn.aws_session_token);

    QProcess proc;
    proc.setProgram(python);
    proc.setArguments({QStringLiteral("-I"), dir + QStringLiteral("/vnt_s3.py"), dir});
    proc.setWorkingDirectory(dir);
    proc.setProcessEnvironment(env);
    // Standard error joins standard output, so drain() has a single stream to read and a Python
    // traceback ends up in the details of the final failure.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    ChildDescriptors kept;
    kept.keep = held;
    // `kept` is captured by value, so the modifier carries its own copy into the child. If the
    // descriptors cannot be set up, the child leaves by _exit(), which skips the exit handlers and
    // buffers inherited from the parent.
    proc.setChildProcessModifier([kept] {
        setup_child();
        if (!kept.apply()) ::_exit(127);
    });
    proc.start();
    if (!proc.waitForStarted(30000)) {
        const QString err = proc.errorString();
        // processId() is 0 when no process came up, and kill_child() then leaves the group signal
        // out.
        kill_child(proc, proc.processId());
        throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Could not start %1").arg(python), err);
    }
    // Noted while the child runs, since QProcess reports 0 once it has ended and the group could
    // then no longer be addressed.
    const qint64 pid = proc.processId();
    // The child sees end of file on its standard input, so it can never hang waiting for input.
    proc.closeWriteChannel();
    QByteArray output;
    // Takes everything that is waiting but keeps just what fits under the cap: with 1,048,000
    // bytes held, a chunk of 4,096 adds 576. Reading on past the cap keeps a talkative child from
    // piling up output in the buffers of QProcess.
    auto drain = [&] {
        const QByteArray chunk = proc.readAll();
        if (output.size() < kOutputCap) output += chunk.left(kOutputCap - output.size());
    };
    // Counts from here, after the start, so the time allowed for starting the interpreter is not
    // taken from the request's.
    QDeadlineTimer deadline{std::chrono::seconds(timeout_sec)};
    // Wakes about every 100 ms to empty the output, then looks for an interruption, then at the
    // deadline. When both have come, the interruption wins and no failure is logged.
    while (!proc.waitForFinished(100)) {
        drain();
        // waitForFinished() also returns false for a process that is no longer running; without
        // this check the loop could go on until the deadline.
        if (proc.state() == QProcess::NotRunning) break;
        if (interrupted && interrupted()) {
            kill_child(proc, pid);
            throw InterruptedError();
        }
        if (deadline.hasExpired()) {
            kill_child(proc, pid);
            fail(conn, op, ErrorKind::TimeoutError,
                 QStringLiteral("The request to bucket %1 did not finish in %2 s").arg(conn.s3_bucket, QString::number(timeout_sec)));
        }
    }
    // Picks up what arrived between the last round of the loop and the exit.
    drain();
    // The records decide the outcome, not the exit code. The error record is read first, so it
    // wins if both files exist.
    if (const auto e = read_json(dir + QStringLiteral("/error.json"))) fail_from(conn, op, key, *e);
    if (const auto r = read_json(dir + QStringLiteral("/result.json"))) return *r;
    // Neither record is there: the child died before it could write one, or wrote one that
    // read_json() could not take. How it ended and the tail of its output are all that is left to
    // report.
    const QString how = proc.exitStatus() == QProcess::CrashExit ? QStringLiteral("was killed")
                                                                 : QStringLiteral("exited with code %1").arg(proc.exitCode());
    fail(conn, op, ErrorKind::OSError, QStringLiteral("The request to bucket %1 stopped: the Python process %2").arg(conn.s3_bucket, how),
         QString::fromUtf8(output).right(4000));
}

// A value that is absent, not a string or not a date gives no time rather than an error, so one
// odd date does not spoil a whole listing.
std::optional<QDateTime> time_of(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(v.toString(), Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    // 2024-05-01T12:00:00+02:00 becomes 10:00 UTC. Qt takes a text without an offset as local
    // time, so the sender has to include one.
    return t.toUTC();
}

// Missing fields fall back to an empty key, size 0, no time and "not a prefix". The size is read
// as a double because toInt() gives 0 for numbers beyond 32 bits, such as an object of
// 5,368,709,120 bytes; a double is exact up to 2^53.
ObjectInfo info_of(const QJsonObject& o) {
    ObjectInfo i;
    i.key = o.value(QStringLiteral("key")).toString();
    i.size = static_cast<qint64>(o.value(QStringLiteral("size")).toDouble());
    i.last_modified = time_of(o.value(QStringLiteral("last_modified")));
    i.is_prefix = o.value(QStringLiteral("is_prefix")).toBool();
    return i;
}

// True for "C:" and "c:notes", false for "ab:" because the colon must be the second character.
// Letters outside ASCII do not count as drives.
bool is_drive(const QString& c) {
    return c.size() >= 2 && c.at(1) == u':' && c.at(0).unicode() < 128 && c.at(0).isLetter();
}

}  // namespace

// Called by each public function before its request is sent. S3 itself accepts keys such as "a//b"
// or "a/../b"; they are refused here, not normalised, so objects with such names cannot be reached
// through these functions. `allow_folder` lets through the empty key and a single trailing slash.
void check_key(const QString& key, bool allow_folder) {
    auto refuse = [&](const QString& why) {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Refused key %1: %2").arg(key, why));
    };
    if (key.isEmpty()) {
        // An empty key stands for the whole bucket. That suits a listing, but the functions that
        // delete or create must rule it out themselves.
        if (allow_folder) return;
        refuse(QStringLiteral("no key given"));
    }
    if (key.contains(QChar(0))) refuse(QStringLiteral("NUL character"));
    if (key.startsWith(u'/')) refuse(QStringLiteral("leading /"));
    // Works on a copy so that the error text shows the key as given. "a/b/" is split as "a" and
    // "b" and passes; "a//" loses one slash, splits into "a" and an empty part, and is refused.
    QString body = key;
    if (body.endsWith(u'/')) {
        if (!allow_folder) refuse(QStringLiteral("a folder, not an object"));
        body.chop(1);
    }
    for (const QString& c : body.split(u'/')) {
        if (c.isEmpty()) refuse(QStringLiteral("empty component"));
        if (c == QLatin1String(".") || c == QLatin1String("..")) refuse(QStringLiteral("relative component"));
        if (c.contains(u'\\')) refuse(QStringLiteral("backslash"));
        if (is_drive(c)) refuse(QStringLiteral("drive name"));
    }
}

// Fetches one page. The caller passes the returned next_token back in for the following page and
// stops when there is none. The limit is clamped, so 0 asks for 1 key and 5000 for 1000, the most
// S3 returns at once.
Page list_objects(const S3ConnConf& conn, const QString& prefix, int max_keys, const std::optional<QString>& token,
                  bool delimited) {
    check_key(prefix, true);
    QJsonObject req{{QStringLiteral("op"), QStringLiteral("list")},
                    {QStringLiteral("prefix"), prefix},
                    {QStringLiteral("max_keys"), std::clamp(max_keys, 1, 1000)},
                    {QStringLiteral("delimited"), delimited}};
    // An empty token is treated like none and starts from the beginning.
    if (token && !token->isEmpty()) req.insert(QStringLiteral("token"), *token);
    const QJsonObject r = run(conn, req, kMetaTimeoutSec, prefix);
    Page page;
    for (const QJsonValue& v : r.value(QStringLiteral("objects")).toArray()) page.objects.push_back(info_of(v.toObject()));
    // An empty token from the child also means the last page; handing it on would make the caller
    // list from the start again.
    const QJsonValue next = r.value(QStringLiteral("next_token"));
    if (next.isString() && !next.toString().isEmpty()) page.next_token = next.toString();
    return page;
}

ObjectInfo head_object(const S3ConnConf& conn, const QString& key) {
    check_key(key, false);
    return info_of(run(conn, {{QStringLiteral("op"), QStringLiteral("head")}, {QStringLiteral("key"), key}}, kMetaTimeoutSec, key));
}

// Only an object key is accepted, not a folder. The data goes straight from the child to the
// staged file and does not pass through this process.
void download_object(const S3ConnConf& conn, const QString& key, const QString& local_path,
                     const std::function<bool()>& interrupted, qint64 max_bytes) {
    check_key(key, false);
    if (local_path.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("No local path for object %1").arg(key));
    // Staged beside the target: a link, a device, a pipe or a socket there is refused, never replaced, and the
    // staged file goes on every way out but the commit.
    // In a worker's home the child writes the staged file by its descriptor (Staged holds it from the home down).
    AtomicFile::Staged staged(local_path, 0644);
    run(conn,
        {{QStringLiteral("op"), QStringLiteral("download")},
         {QStringLiteral("key"), key},
         {QStringLiteral("path"), staged.temp_path()},
         {QStringLiteral("max_bytes"), static_cast<double>(max_bytes)}},
        kTransferTimeoutSec, key, interrupted, staged.fd());
    // Reached only when run() has returned a result. An error, a time-out or an interruption
    // throws before this, and the target stays as it was.
    staged.commit();
}

// There is no interruption callback here, so an upload runs until it finishes, fails or reaches
// the 30 minutes of kTransferTimeoutSec.
void upload_object(const S3ConnConf& conn, const QString& local_path, const QString& key, const QString& shown) {
    check_key(key, false);
    const QString name = shown.isEmpty() ? NodeHome::in_worker_words(local_path) : shown;
    const QFileInfo fi(local_path);
    // Opened here as every file of a worker's home is (from the home down), and read by the child through this
    // descriptor: what is sent is the file checked, whatever a process on the worker swaps in on the way.
    const int fd = HomeEntry::open_file(fi.absoluteFilePath(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    // The descriptor has to stay open through run(), because the child reads the file by it; the
    // guard then closes it on return and on a throw alike.
    const auto closing = qScopeGuard([fd] {
        if (fd >= 0) ::close(fd);
    });
    // Tests the opened descriptor, not the path. With O_NONBLOCK, opening a pipe that has no
    // writer returns at once instead of waiting, and the pipe is then turned away here as not a
    // regular file.
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("File not found: %1").arg(name));
    // Size and time travel as decimal text: nanoseconds since 1970 are around 1.7 × 10^18, far
    // above 2^53, where a double stops holding each integer exactly.
    run(conn,
        {{QStringLiteral("op"), QStringLiteral("upload")},
         {QStringLiteral("key"), key},
         {QStringLiteral("path"), descriptor_path(fd)},
         {QStringLiteral("named"), fi.absoluteFilePath()},
         // As checked here: a change before the child's own look is a change too.
         {QStringLiteral("size"), QString::number(static_cast<qint64>(st.st_size))},
         {QStringLiteral("mtime_ns"), QString::number(static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)},
         {QStringLiteral("shown"), name}},
        kTransferTimeoutSec, key, {}, fd);
}

namespace {

// Keys the service would not delete come back in the result record, not as an error record, so
// run() returns normally and each delete has to call this. Keys that were deleted in the same
// request stay deleted.
void throw_refused_delete(const S3ConnConf& conn, const QJsonObject& r) {
    if (const int failed = r.value(QStringLiteral("failed")).toInt(); failed > 0)
        fail(conn, QStringLiteral("delete"), ErrorKind::PermissionError,
             QStringLiteral("Bucket %1 refused to delete %2 key(s), e.g. %3: %4")
                 .arg(conn.s3_bucket, QString::number(failed), r.value(QStringLiteral("key")).toString(),
                      clean(r.value(QStringLiteral("message")).toString(), conn)),
             r.value(QStringLiteral("code")).toString());
}

}  // namespace

// One request's worth of a folder, at most 1000 keys, so that each batch gets its own 60 s and the
// caller can report progress between them. `more` tells the caller to call again with the same
// folder.
DeleteBatch delete_folder_batch(const S3ConnConf& conn, const QString& folder, int max_keys,
                                const std::function<bool()>& interrupted) {
    check_key(folder, true);
    // check_key() lets an empty folder through, and an empty prefix would match the whole bucket.
    // The trailing slash is required because the prefix "logs" would also match "logs-old/x".
    if (folder.isEmpty() || !folder.endsWith(u'/') || folder == QLatin1String("/"))
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("Refusing to delete the whole bucket %1").arg(conn.s3_bucket));
    const QJsonObject r = run(conn,
                              {{QStringLiteral("op"), QStringLiteral("delete_batch")},
                               {QStringLiteral("prefix"), folder},
                               {QStringLiteral("max_keys"), std::clamp(max_keys, 1, 1000)}},
                              kMetaTimeoutSec, folder, interrupted);
    throw_refused_delete(conn, r);
    DeleteBatch b;
    b.deleted = static_cast<qint64>(r.value(QStringLiteral("deleted")).toDouble());
    b.more = r.value(QStringLiteral("more")).toBool();
    return b;
}

// All keys are checked before the first request, so one bad key means that nothing is deleted.
// Later failures are different: batches already done are not undone when an interruption or an
// error throws.
void delete_objects(const S3ConnConf& conn, const QStringList& keys, bool delete_sub_keys,
                    const std::function<bool()>& interrupted, const std::function<void(qint64)>& progress) {
    QJsonArray list;
    for (const QString& k : keys) {
        if (k.isEmpty() || k == QLatin1String("/"))
            throw CoreError(ErrorKind::PermissionError, QStringLiteral("Refusing to delete the whole bucket %1").arg(conn.s3_bucket));
        check_key(k, true);
        list.append(k);
    }
    if (list.isEmpty()) return;
    qint64 done = 0;
    if (delete_sub_keys) {
        for (const QString& k : keys) {
            // "logs" and "logs/" both become "logs/", the form delete_folder_batch() insists on.
            const QString folder = k.endsWith(u'/') ? k : k + u'/';
            // Starts with `more` set so that at least one batch is run, even for a folder that
            // turns out to be empty.
            for (DeleteBatch b{0, true}; b.more;) {
                if (interrupted && interrupted()) throw InterruptedError();
                b = delete_folder_batch(conn, folder, 1000, interrupted);
                done += b.deleted;
                // The count runs on across all the keys: after batches of 1000 and 250 the caller
                // sees 1000, then 1250. The final request for the keys themselves is not counted.
                if (progress) progress(done);
            }
        }
    }
    // The keys themselves and their folder markers, once what was under them is gone.
    const QJsonObject r = run(conn,
                              {{QStringLiteral("op"), QStringLiteral("delete")},
                               {QStringLiteral("keys"), list},
                               {QStringLiteral("delete_sub_keys"), false}},
                              kMetaTimeoutSec, keys.value(0), interrupted);
    throw_refused_delete(conn, r);
}

// S3 has no real folders; an object whose key ends in a slash stands for one. "a/b" and "a/b/"
// both create "a/b/".
void create_folder(const S3ConnConf& conn, const QString& key) {
    check_key(key, true);
    QString folder = key;
    if (folder.endsWith(u'/')) folder.chop(1);
    // Stops the empty key, which check_key() accepts when folders are allowed.
    if (folder.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("No folder name given"));
    run(conn, {{QStringLiteral("op"), QStringLiteral("put_folder")}, {QStringLiteral("key"), folder + u'/'}}, kMetaTimeoutSec,
        folder);
}

}  // namespace vantoracore::s3
