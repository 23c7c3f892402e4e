// Worksheet files built to hurt: bombs, lying sizes, endless lists, damaged settings, and saves killed mid-way.
// Every case is generated here from a file the application saved; nothing large is committed.
#include "frame_dump.h"
#include "test_common.h"
#include "sampling_fixture.h"
#include "special_files.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <atomic>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cstdio>

using namespace vantoracore;

namespace {

constexpr auto kChildHome = "VNT_HOSTILE_SAVE_CHILD_HOME";  // set: this binary runs as the saving child
constexpr auto kChildArgs = "VNT_HOSTILE_SAVE_CHILD_ARGS";  // "<source csv>\n<target .vnt>"

ConnConfPtr file_conf(const QString& path) { return std::make_shared<LocalFileConnConf>(path); }

using vnt_test::all_rows;

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Builds a zip from `src` (a file the application saved) per the JSON spec read by Debian's python:
//   members: [{name, text | zeros (bytes of NUL, deflated) | pad (text then that many blanks), declare, declare_packed}]
//   ws_set: keys merged into worksheet.json; repeat_step: [index, times]; repeat_view: [index, times]
// declare / declare_packed overwrite the sizes the headers claim. Prints {member: [declared, packed]}.
const char* kZipMaker = R"PY(
import sys, json, zipfile, struct
spec = json.load(sys.stdin)
src, out = spec.get('src'), spec['out']
members = spec.get('members', [])
names = {m['name'] for m in members}
ws = None
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    if src:
        with zipfile.ZipFile(src) as zin:
            for it in zin.infolist():
                data = zin.read(it.filename)
                if it.filename == 'worksheet.json' and ('ws_set' in spec or 'repeat_step' in spec or 'repeat_view' in spec):
                    ws = json.loads(data)
                    ws.update(spec.get('ws_set', {}))
                    if 'repeat_step' in spec:
                        i, n = spec['repeat_step']
                        ws['steps'] += [ws['steps'][i]] * n
                    if 'repeat_view' in spec:
                        i, n = spec['repeat_view']
                        ws['col_view_stat_list'] += [ws['col_view_stat_list'][i]] * n
                    data = json.dumps(ws).encode()
                if it.filename not in names:
                    z.writestr(it.filename, data)
    for m in members:
        zi = zipfile.ZipInfo(m['name'])
        zi.compress_type = zipfile.ZIP_DEFLATED
        with z.open(zi, 'w') as w:
            if 'zeros' in m:
                left, chunk = m['zeros'], bytes(1 << 20)
                while left > 0:
                    w.write(chunk[:min(left, len(chunk))])
                    left -= len(chunk)
            else:
                w.write(m.get('text', '').encode())
                left, chunk = m.get('pad', 0), b' ' * (1 << 20)
                while left > 0:
                    w.write(chunk[:min(left, len(chunk))])
                    left -= len(chunk)
data = bytearray(open(out, 'rb').read())
with zipfile.ZipFile(out) as z:
    infos = {i.filename: i for i in z.infolist()}
for m in members:
    if 'declare' not in m and 'declare_packed' not in m:
        continue
    i = infos[m['name']]
    fields = [(18, m.get('declare_packed')), (22, m.get('declare'))]
    for off, v in fields:
        if v is not None:
            struct.pack_into('<I', data, i.header_offset + off, v)
    pos = data.find(b'PK\x01\x02')
    while pos >= 0:
        n, = struct.unpack_from('<H', data, pos + 28)
        if data[pos + 46:pos + 46 + n].decode() == m['name']:
            for off, v in fields:
                if v is not None:
                    struct.pack_into('<I', data, pos + off + 2, v)
        pos = data.find(b'PK\x01\x02', pos + 4)
open(out, 'wb').write(data)
with zipfile.ZipFile(out) as z:
    print(json.dumps({i.filename: [i.file_size, i.compress_size] for i in z.infolist()}))
)PY";

// Sizes as the built archive's headers state them, by member.
QJsonObject make_zip(const QJsonObject& spec) {
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kZipMaker)},
                                                  vnt_test::ms(120000), {.input = QJsonDocument(spec).toJson(QJsonDocument::Compact)});
    if (!p.ok()) {
        qWarning("%s", qPrintable(p.failure()));
        return {};
    }
    return QJsonDocument::fromJson(p.out).object();
}

// What the core's tmp folder holds (names only, the engine's own spill folder aside).
QStringList tmp_entries() {
    QStringList out = QDir(CoreDef::TEMP_FOLDER()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    out.removeAll(QStringLiteral("duckdb"));
    const QStringList journal = QDir(CoreDef::TEMP_FOLDER() + QStringLiteral("/staged")).entryList(QDir::Files | QDir::Hidden);
    if (journal.isEmpty()) out.removeAll(QStringLiteral("staged"));
    return out;
}

QString views_text(const std::vector<ColViewStat>& views) {
    QStringList out;
    for (const ColViewStat& v : views)
        out << QStringLiteral("%1@%2%3 w%4").arg(v.col_name).arg(v.view_index).arg(v.is_hidden ? QStringLiteral(" hidden") : QString()).arg(v.width);
    return out.join(QStringLiteral(", "));
}

// The saving child (this binary started with kChildHome set): loads the CSV, then saves the worksheet with its
// data to the target again and again, printing "saved" or "failed: <why>" after each save, until it is killed.
void saving_child() {
    const QByteArray home = qgetenv(kChildHome);
    if (home.isEmpty()) return;
    const QStringList args = QString::fromUtf8(qgetenv(kChildArgs)).split(QLatin1Char('\n'));
    // The suite removes this process's private test home once it has killed it.
    std::printf("home %s\n", vnt_test::temp_home().c_str());
    vantoracore::init(InitOptions{.home = QString::fromUtf8(home), .app_version = QStringLiteral("test")});
    WorksheetManager m(CloudNodePtr(), all_rows());
    const OPResult loaded = m.load({file_conf(args.value(0)), std::nullopt});
    if (!loaded.success) {
        std::printf("failed: %s\n", qPrintable(loaded.msg.value_or(QString())));
        std::fflush(stdout);
        std::_Exit(1);
    }
    for (;;) {
        const OPResult r = m.save_ws(file_conf(args.value(1)), true);
        std::printf("%s\n", r.success ? "saved" : qPrintable(QStringLiteral("failed: ") + r.msg.value_or(QString())));
        std::fflush(stdout);
    }
}
Q_COREAPP_STARTUP_FUNCTION(saving_child)

}  // namespace

class TestCoreHostileWsFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home, m_source, m_with_data, m_plain;
    QString tmp(const QString& name) const { return m_tmp.filePath(name); }

    // A worksheet file of the application's own making, saved with or without its data, on a sorted 3-row CSV.
    bool save_base(const QString& file, bool with_data) {
        WorksheetManager m(CloudNodePtr(), all_rows());
        if (!m.load({file_conf(m_source), std::nullopt}).success) return false;
        const Step sort(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"v"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}});
        const auto r = m.run_step_list(RunArgs{{sort}});
        if (r.size() != 1 || !r[0].success) return false;
        return m.save_ws(file_conf(file), with_data).success;
    }

    // Starts this binary as the saving child; it writes into the same core home as the suite.
    void start_child(QProcess& p, const QString& source, const QString& target) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildHome), m_home);
        env.insert(QString::fromLatin1(kChildArgs), source + QLatin1Char('\n') + target);
        p.setProcessEnvironment(env);
        p.setProgram(QCoreApplication::applicationFilePath());
        p.setArguments({QStringLiteral("-silent")});
        p.start();
    }

    // The child's next line on stdout, waiting at most 60 s.
    static QString next_line(QProcess& p) {
        if (const QString words = vnt_test::wait_output(p, vnt_test::ms(60000), true); !words.isEmpty()) vnt_test::warn_bound(words);
        return QString::fromUtf8(p.readLine()).trimmed();
    }

    // Staged leftovers: `.<name>.<id>.part` files beside the target and staging folders of saves.
    QStringList parts_beside(const QString& target) const {
        return QDir(QFileInfo(target).absolutePath())
            .entryList({QStringLiteral(".") + QFileInfo(target).fileName() + QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    }
    static QStringList save_staging() {
        return QDir(CoreDef::TEMP_FOLDER()).entryList({QStringLiteral("staging-ws-save-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        m_home = QDir::homePath() + QStringLiteral("/.vantora");
        vantoracore::testing::reset(m_home);
        m_source = tmp("source.csv");
        QVERIFY(write_file(m_source, "k,v\n1,a\n2,c\n3,b\n"));
        m_with_data = tmp("base_data.vnt");
        m_plain = tmp("base_plain.vnt");
        QVERIFY(save_base(m_with_data, true));
        QVERIFY(save_base(m_plain, false));
    }

    // A save replaces what is at its path by a rename: a device, a pipe or a socket there is never replaced (run as
    // root, a save onto /dev/null left a regular file that every later write on the machine went into), nor what a
    // link there names. The check every write for the user makes, and each road of the atomic writes, refuses it in
    // words and leaves it as it was, with nothing staged beside it.
    void saves_never_replace_a_device_or_a_pipe_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("road");  // "check" (alone), "whole", "staged" (there before) or "meanwhile" (made while staged)
        for (const char* road : {"check", "whole", "staged", "meanwhile"})
            for (const QString& kind : vnt_test::special_file_kinds())
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind, QLatin1String(road)))) << kind << road;
    }
    void saves_never_replace_a_device_or_a_pipe() {
        QFETCH(QString, kind);
        QFETCH(QString, road);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("null"));
        const auto make = [&] {
            const QString why = vnt_test::make_special_file(kind, path);
            if (!why.isEmpty()) QSKIP(qPrintable(why));
        };
        if (road != QLatin1String("meanwhile")) make();
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QString error;
        try {
            if (road == QLatin1String("check")) {
                AtomicFile::check_target(path);
            } else if (road == QLatin1String("whole")) {
                AtomicFile::write(path, "data", 0644);
            } else {
                AtomicFile::Staged out(path, 0644);
                QFile part(out.temp_path());
                QVERIFY(part.open(QIODevice::WriteOnly) && part.write("data") == 4);
                part.close();
                if (road == QLatin1String("meanwhile")) make();
                out.commit();
            }
        } catch (const vantoracore::CoreError& e) {
            error = e.message();
        }
        QCOMPARE(error, vnt_test::refusal_of_special(kind, path));
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
        const QStringList after = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (road == QLatin1String("meanwhile"))
            QVERIFY2(after.size() <= 2 && after.contains(QStringLiteral("null")), qPrintable(after.join(u' ')));
        else
            QCOMPARE(after, before);
    }

    // Nothing there or a regular file passes the check, and the write goes on.
    void the_check_lets_a_regular_file_or_nothing_pass_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("nothing there") << false;
        QTest::newRow("a regular file") << true;
    }
    void the_check_lets_a_regular_file_or_nothing_pass() {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("saved.log"));
        if (existing) QVERIFY(write_file(path, "older and longer"));
        AtomicFile::check_target(path);
        AtomicFile::write(path, "new", AtomicFile::KEEP_MODE);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
    }

    // A save replacing a file leaves it its owner (run as root, the user who had it) and, saved as an editor saves
    // (KEEP_MODE), its permissions; a new file gets 0666 less the umask.
    void saves_keep_the_owner_and_mode_of_what_they_replace_data() {
        QTest::addColumn<QString>("road");  // "whole" or "staged"
        QTest::addColumn<int>("mode");      // the mode asked for
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("expected_mode");
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QTest::newRow("whole, a mode asked") << "whole" << 0644 << true << 0644;
        QTest::newRow("whole, the mode kept") << "whole" << AtomicFile::KEEP_MODE << true << 0640;
        QTest::newRow("whole, a new file") << "whole" << AtomicFile::KEEP_MODE << false << int(0666 & ~mask);
        QTest::newRow("staged") << "staged" << 0644 << true << 0644;
    }
    void saves_keep_the_owner_and_mode_of_what_they_replace() {
        QFETCH(QString, road);
        QFETCH(int, mode);
        QFETCH(bool, existing);
        QFETCH(int, expected_mode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("theirs.txt"));
        const QByteArray p = QFile::encodeName(path);
        const bool root = ::geteuid() == 0;
        // Another user's file: only root can give it away; otherwise it stays ours.
        const uid_t owner = existing && root ? 4242 : ::geteuid();
        const gid_t group = existing && root ? 4343 : ::getegid();
        if (existing) {
            QVERIFY(write_file(path, "theirs"));
            QCOMPARE(::chmod(p.constData(), 0640), 0);
            if (root) QCOMPARE(::chown(p.constData(), owner, group), 0);
        }
        if (road == QLatin1String("whole")) {
            AtomicFile::write(path, "ours", mode);
        } else {
            AtomicFile::Staged out(path, mode);
            QFile part(out.temp_path());
            QVERIFY(part.open(QIODevice::WriteOnly) && part.write("ours") == 4);
            part.close();
            out.commit();
        }
        struct stat st {};
        QCOMPARE(::lstat(p.constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(int(st.st_mode & 07777), expected_mode);
        QCOMPARE(st.st_uid, owner);
        QCOMPARE(st.st_gid, group);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("ours"));
    }

    void entries_carry_read_permissions() {
        // Read back the way unzip tools see them: made on Unix, rw-r--r-- regular files.
        const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                                "print(i.filename, i.create_system, oct(i.external_attr >> 16))"),
                 m_with_data}, vnt_test::ms(30000));
        QVERIFY2(p.ok(), qPrintable(p.failure()));
        QCOMPARE(QString::fromUtf8(p.out).trimmed().split(QLatin1Char('\n')),
                 (QStringList{"manifest.json 3 0o100644", "worksheet.json 3 0o100644", "data/df.parquet 3 0o100644",
                              "data/original.parquet 3 0o100644"}));
    }

    void hostile_files_data() {
        QTest::addColumn<bool>("with_data");
        QTest::addColumn<QByteArray>("spec");  // JSON for kZipMaker, without src/out
        // Either "ok" (then `frame` and `views` hold what loads) or the exact reason after "Could not read <file>: ";
        // %packed% stands for the packed size the headers give for `member`.
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("views");

        const QString sorted = QStringLiteral("k:int64 | v:object\n2 | c\n3 | b\n1 | a");
        const QString max_steps = QString::number(WorksheetManager::WS_FILE_MAX_STEPS);
        const QString max_views = QString::number(WorksheetManager::WS_FILE_MAX_VIEWS);

        QTest::newRow("data member inflating 1000x")
            << true << QByteArray(R"({"members":[{"name":"data/df.parquet","zeros":134217728}]})")
            << "its part data/df.parquet would unpack to 128 MB from %packed% bytes, more than 50 times its size: the file "
               "is damaged or was not written by Vantora AI"
            << "data/df.parquet" << QString() << QString();
        QTest::newRow("worksheet part inflating 1000x")
            << false << QByteArray(R"({"members":[{"name":"worksheet.json","text":"{}","pad":67108862}]})")
            << "its part worksheet.json would unpack to 64 MB from %packed% bytes, more than 50 times its size: the file "
               "is damaged or was not written by Vantora AI"
            << "worksheet.json" << QString() << QString();
        QTest::newRow("worksheet part over its size cap")
            << false << QByteArray(R"({"members":[{"name":"worksheet.json","text":"{}","pad":68157440}]})")
            << "the worksheet file holds a part that is too large (worksheet.json)" << QString() << QString() << QString();
        // The header claims 1 MiB (any ratio passes that small) while the stream holds 64 MiB.
        QTest::newRow("data member longer than it says")
            << true << QByteArray(R"({"members":[{"name":"data/df.parquet","zeros":67108864,"declare":1048576}]})")
            << "the worksheet file is damaged" << QString() << QString() << QString();
        // Claimed sizes that would pass the ratio: the packed size is more than the whole archive.
        QTest::newRow("packed size beyond the archive")
            << true
            << QByteArray(R"({"members":[{"name":"data/df.parquet","zeros":8388608,"declare":2000000000,"declare_packed":100000000}]})")
            << "the worksheet file is damaged" << QString() << QString() << QString();
        QTest::newRow("steps over the cap")
            << false << QByteArray(R"({"repeat_step":[1, )" + max_steps.toUtf8() + "]}")
            << QStringLiteral("it holds %1 steps, more than the %2 a worksheet file may hold").arg(WorksheetManager::WS_FILE_MAX_STEPS + 2).arg(max_steps)
            << QString() << QString() << QString();
        QTest::newRow("view entries over the cap")
            << true << QByteArray(R"({"repeat_view":[0, )" + max_views.toUtf8() + "]}")
            << QStringLiteral("it holds %1 column view entries, more than the %2 a worksheet file may hold")
                   .arg(WorksheetManager::WS_FILE_MAX_VIEWS + 2)
                   .arg(max_views)
            << QString() << QString() << QString();
        QTest::newRow("steps not a list") << false << QByteArray(R"({"ws_set":{"steps":"SORT"}})")
                                          << "its steps are damaged (not a list)" << QString() << QString() << QString();
        QTest::newRow("unknown sampling technique")
            << false << QByteArray(R"({"ws_set":{"sampling_settings":{"sampling_technique":"Bogus"}}})")
            << "its sampling settings are damaged" << QString() << QString() << QString();
        QTest::newRow("sampling settings not a record") << true << QByteArray(R"({"ws_set":{"sampling_settings":[1,2]}})")
                                                        << "its sampling settings are damaged" << QString() << QString()
                                                        << QString();
        // Unknown names go, the first entry of a repeated name counts, indices follow the frame.
        QTest::newRow("views naming other columns")
            << true
            << QByteArray(R"({"ws_set":{"col_view_stat_list":[{"col_name":"gone","view_index":7},)"
                          R"({"col_name":"v","view_index":-3,"width":50},{"col_name":"v","width":99},)"
                          R"({"col_name":"k","view_index":1000,"is_hidden":true}]}})")
            << "ok" << QString() << sorted << "k@0 hidden w0, v@1 w50";
        QTest::newRow("views naming other columns, replayed")
            << false << QByteArray(R"({"ws_set":{"col_view_stat_list":[{"col_name":"v","view_index":5,"width":70}]}})")
            << "ok" << QString() << sorted << "k@0 w0, v@1 w70";
        QTest::newRow("steps at the cap, replayed")
            << false << QByteArray(R"({"repeat_step":[1, )" + QByteArray::number(WorksheetManager::WS_FILE_MAX_STEPS - 2) + "]}")
            << "ok" << QString() << sorted << "k@0 w0, v@1 w0";
    }

    void hostile_files() {
        QFETCH(bool, with_data);
        QFETCH(QByteArray, spec);
        QFETCH(QString, expected);
        QFETCH(QString, member);
        QFETCH(QString, frame);
        QFETCH(QString, views);

        const QString file = tmp(QStringLiteral("hostile %1.vnt").arg(QString::fromUtf8(QTest::currentDataTag())));
        QJsonObject s = QJsonDocument::fromJson(spec).object();
        s.insert(QStringLiteral("src"), with_data ? m_with_data : m_plain);
        s.insert(QStringLiteral("out"), file);
        const QJsonObject sizes = make_zip(s);
        QVERIFY(!sizes.isEmpty());
        if (!member.isEmpty()) expected.replace(QStringLiteral("%packed%"), QString::number(sizes.value(member).toArray().at(1).toInteger()));

        const QByteArray file_before = digest(file), source_before = digest(m_source);
        const QStringList tmp_before = tmp_entries();
        QElapsedTimer timer;
        timer.start();
        WorksheetManager back;
        const OPResult o = back.load({file_conf(file), std::nullopt});
        // Refused or loaded well inside the suite's time-out, whatever the file claims.
        QVERIFY2(timer.elapsed() < vnt_test::ms(60000), qPrintable(QString::number(timer.elapsed())));
        if (expected == QLatin1String("ok")) {
            QVERIFY2(o.success, qPrintable(o.msg.value_or("") + " | " + o.details.value_or("")));
            QCOMPARE(vnt_test::dump(back.ws()->df()), frame);
            QCOMPARE(views_text(back.ws()->col_view_stat_list()), views);
        } else {
            QVERIFY(!o.success);
            QCOMPARE(o.msg.value_or(""), QStringLiteral("Could not read %1: %2").arg(file, expected));
            QVERIFY(!back.ws()->df().is_valid());
        }
        // Nothing left in the tmp folder, nothing written to the user's files.
        QCOMPARE(tmp_entries(), tmp_before);
        QCOMPARE(digest(file), file_before);
        QCOMPARE(digest(m_source), source_before);
    }

    // A full disk is named in the message; the system's words stay in the details and the old file stays.
    void full_disk_is_named_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("worksheet with its data") << "worksheet";
        QTest::newRow("worksheet that fits, then its data that does not") << "worksheet over a small one";
        QTest::newRow("save step to csv") << "out.csv";
        QTest::newRow("save step to parquet") << "out.parquet";
        QTest::newRow("save step to json") << "out.json";
        QTest::newRow("export to csv") << "export.csv";
        QTest::newRow("export to json") << "export.json";
        QTest::newRow("export to a workbook") << "export.xlsx";
    }
    void full_disk_is_named() {
        QFETCH(QString, what);
        QTemporaryDir mount_point;
        QVERIFY(mount_point.isValid());
        const QByteArray where = QFile::encodeName(mount_point.path());
        if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=96k") != 0) QSKIP("mounting a small tmpfs needs root");
        const auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
        // Rows that do not compress: far over the 96 KiB the file system holds.
        QString csv = QStringLiteral("id,v\n");
        for (int i = 0; i < 20000; ++i)
            csv += QStringLiteral("%1,%2\n").arg(i).arg(QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex()));
        const QString source = m_tmp.filePath(QStringLiteral("full_disk_source.csv"));
        QVERIFY(write_file(source, csv.toUtf8()));
        WorksheetManager m(CloudNodePtr(), all_rows());
        QVERIFY(m.load({file_conf(source), std::nullopt}).success);
        OPResult r;
        QString target;
        if (what.startsWith(QLatin1String("worksheet"))) {
            target = mount_point.filePath(QStringLiteral("w.vnt"));
            QByteArray before;
            if (what.contains(QLatin1String("over"))) {
                QVERIFY(m.save_ws(file_conf(target), false).success);
                QFile f(target);
                QVERIFY(f.open(QIODevice::ReadOnly));
                before = f.readAll();
            }
            r = m.save_ws(file_conf(target), true);
            QFile f(target);
            if (before.isEmpty()) QVERIFY(!f.exists());
            else {
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), before);
            }
        } else if (what.startsWith(QLatin1String("export"))) {
            target = mount_point.filePath(what);
            r = what.endsWith(QLatin1String(".csv"))    ? m.export_to_csv(target)
                : what.endsWith(QLatin1String(".json")) ? m.export_to_json(target)
                                                        : m.export_to_xl(target);
            QVERIFY(!QFile::exists(target));
        } else {
            target = mount_point.filePath(what);
            const Step save(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(file_conf(target))}});
            RunArgs run{{save}};
            run.user_issued = true;
            const auto results = m.run_step_list(run);
            QVERIFY(!results.empty());
            r = results.back();
            QVERIFY(!QFile::exists(target));
        }
        QVERIFY(!r.success);
        QVERIFY2(r.msg.value_or(QString()).contains(QStringLiteral("the disk is full")), qPrintable(r.msg.value_or(QString())));
        QVERIFY2(r.msg.value_or(QString()).contains(target), qPrintable(r.msg.value_or(QString())));
        // The system's words where the writer passes them on (the workbook writer gives only its own).
        if (!what.endsWith(QLatin1String(".xlsx")))
            QVERIFY2(r.details.value_or(QString()).contains(QStringLiteral("No space left on device")), qPrintable(r.details.value_or(QString())));
        // Nothing of the failed write is left on the file system.
        QStringList left = QDir(mount_point.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("w.vnt"));
        QCOMPARE(left, QStringList());
    }

    void save_refuses_what_a_file_may_not_hold() {
        // A worksheet with more steps than a file holds is not written, so no file of ours is refused at reopen.
        WorksheetManager m(CloudNodePtr(), all_rows());
        QVERIFY(m.load({file_conf(m_source), std::nullopt}).success);
        std::vector<Step> steps = m.ws()->step_list();
        const Step sort(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"v"}}, {StepParam::ASCENDING_LIST, QVariantList{true}}});
        steps.insert(steps.end(), WorksheetManager::WS_FILE_MAX_STEPS, sort);
        m.update_steps(steps);
        const QString file = tmp("too many steps.vnt");
        const OPResult r = m.save_ws(file_conf(file), false);
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(""), QStringLiteral("Could not write %1: the worksheet has %2 steps, more than the %3 a worksheet file may hold")
                                         .arg(file)
                                         .arg(WorksheetManager::WS_FILE_MAX_STEPS + 1)
                                         .arg(WorksheetManager::WS_FILE_MAX_STEPS));
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(parts_beside(file), QStringList());
        // One step fewer is written and opens again.
        steps.pop_back();
        m.update_steps(steps);
        QVERIFY(m.save_ws(file_conf(file), true).success);
        WorksheetManager back;
        QVERIFY(back.load({file_conf(file), std::nullopt}).success);
        QCOMPARE(back.ws()->step_list().size(), size_t(WorksheetManager::WS_FILE_MAX_STEPS));

        // Nor a worksheet part larger than a reopen reads.
        WorksheetManager big(CloudNodePtr(), all_rows());
        QVERIFY(big.load({file_conf(m_source), std::nullopt}).success);
        big.add_comment(QString(65 << 20, QLatin1Char('x')));
        const QString big_file = tmp("huge log.vnt");
        const OPResult refused = big.save_ws(file_conf(big_file), false);
        QVERIFY(!refused.success);
        QVERIFY2(refused.msg.value_or("").contains(QStringLiteral("more than the 64 MB a worksheet file may hold")),
                 qPrintable(refused.msg.value_or("")));
        QVERIFY(!QFileInfo::exists(big_file));
        QCOMPARE(parts_beside(big_file), QStringList());
    }

    void load_cancelled() {
        const QStringList tmp_before = tmp_entries();
        WorksheetManager back;
        const OPResult o = back.load({.conn_conf = file_conf(m_with_data), .interrupted = [] { return true; }});
        QVERIFY(!o.success);
        QCOMPARE(o.msg.value_or(""), QStringLiteral("Could not read %1: the load was cancelled").arg(m_with_data));
        QVERIFY(!back.ws()->df().is_valid());
        QCOMPARE(tmp_entries(), tmp_before);
        // A cancel arriving once the file's parts were read stops the reading of its source.
        int calls = 0;
        const OPResult late = back.load({.conn_conf = file_conf(m_plain), .interrupted = [&calls] { return ++calls > 1; }});
        QVERIFY(!late.success);
        QCOMPARE(late.msg.value_or(""), QStringLiteral("Could not read %1: the load was cancelled").arg(m_plain));
        QVERIFY(!back.ws()->df().is_valid());
    }

    void load_cancelled_while_replaying_steps() {
        // A file without data whose steps take most of the reopen: a cancel half way through stops the replay.
        WorksheetManager m(CloudNodePtr(), all_rows());
        QVERIFY(m.load({file_conf(m_source), std::nullopt}).success);
        std::vector<Step> steps = m.ws()->step_list();
        const Step sort(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"v"}}, {StepParam::ASCENDING_LIST, QVariantList{true}}});
        steps.insert(steps.end(), 200, sort);
        m.update_steps(steps);
        const QString file = tmp("many steps.vnt");
        QVERIFY(m.save_ws(file_conf(file), false).success);

        // Asked from the load's thread and from each query's watch thread: counted atomically.
        std::atomic<int> full_calls{0};
        WorksheetManager whole;
        QVERIFY(whole.load({.conn_conf = file_conf(file), .interrupted = [&full_calls] { ++full_calls; return false; }}).success);
        QCOMPARE(whole.ws()->step_list().size(), steps.size());
        QVERIFY(full_calls > 400);  // asked at least between and after each replayed step

        std::atomic<int> calls{0};
        const int half = full_calls / 2;
        WorksheetManager back;
        const OPResult o = back.load({.conn_conf = file_conf(file), .interrupted = [&calls, half] { return ++calls > half; }});
        QVERIFY(!o.success);
        QCOMPARE(o.msg.value_or(""), QStringLiteral("Could not read %1: the load was cancelled").arg(file));
        // Stopped where it was asked: the other half of the replay never ran. (A few answers past the cancel
        // come from the query's own watch thread, and the poll count of a step varies with the machine's load.)
        QVERIFY2(calls < half + half / 5, qPrintable(QStringLiteral("%1 of %2").arg(calls.load()).arg(full_calls.load())));
        QVERIFY(!back.ws()->df().is_valid());
    }

    void save_killed_midway_then_swept() {
        // Large enough that one save takes a while: the kill lands inside one.
        const QString source = tmp("big.csv");
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,x,label\n");
            QByteArray chunk;
            for (int i = 0; i < 600000; ++i) chunk += QByteArray::number(i) + ',' + QByteArray::number(i * 7 % 1000) + ",row" + QByteArray::number(i) + '\n';
            f.write(chunk);
        }
        const QString target = tmp("killed.vnt");
        const QStringList tmp_before = tmp_entries();
        QProcess child;
        start_child(child, source, target);
        VNT_VERIFY_WAIT(vnt_test::wait_started(child, vnt_test::ms(30000)));
        const QString child_home = next_line(child).mid(5);
        QVERIFY(child_home.startsWith(QStringLiteral("/tmp/vnt-test-")));
        QCOMPARE(next_line(child), QStringLiteral("saved"));
        const QByteArray whole = digest(target);

        // Mid-save: the staged file and the staging folder both exist. A sweep now must leave them to their save.
        QElapsedTimer t;
        t.start();
        while ((parts_beside(target).isEmpty() || save_staging().isEmpty()) && t.elapsed() < vnt_test::ms(30000)) QTest::qWait(2);
        QVERIFY(!parts_beside(target).isEmpty());
        AtomicFile::sweep_stale(target);
        QCOMPARE(next_line(child), QStringLiteral("saved"));

        // Stopped first, so the kill surely lands inside a save whose leftovers were seen.
        const auto pid = static_cast<pid_t>(child.processId());
        QStringList parts;
        t.restart();
        while (parts.isEmpty() && t.elapsed() < vnt_test::ms(60000)) {
            while ((parts_beside(target).isEmpty() || save_staging().isEmpty()) && t.elapsed() < vnt_test::ms(60000)) QTest::qWait(2);
            QVERIFY(::kill(pid, SIGSTOP) == 0);
            QTest::qWait(20);
            if (!parts_beside(target).isEmpty() && !save_staging().isEmpty()) parts = parts_beside(target);
            else QVERIFY(::kill(pid, SIGCONT) == 0);
        }
        QVERIFY(!parts.isEmpty());
        QVERIFY(::kill(pid, SIGKILL) == 0);
        VNT_VERIFY_WAIT(vnt_test::wait_finished(child, vnt_test::ms(30000)));
        QDir(child_home).removeRecursively();
        QVERIFY(QFileInfo::exists(QFileInfo(target).absolutePath() + QLatin1Char('/') + parts.first()));
        QVERIFY(!save_staging().isEmpty());

        // The target is whole (the last finished save); the start-up sweep removes what the kill left.
        WorksheetManager back;
        QVERIFY(back.load({file_conf(target), std::nullopt}).success);
        QCOMPARE(back.ws()->df().row_count(), qint64(600000));
        vantoracore::init(InitOptions{.home = m_home, .app_version = QStringLiteral("test")});
        QCOMPARE(parts_beside(target), QStringList());
        QCOMPARE(save_staging(), QStringList());
        QCOMPARE(tmp_entries(), tmp_before);
        QVERIFY(!whole.isEmpty());
    }

    void sweep_leaves_other_files() {
        // Names this application never stages, beside a target and in the tmp folder, stay whatever their age.
        const QString target = tmp("other.vnt");
        const QStringList keep{".other.vnt.part", ".other.vnt.12345678901z.part", "other.vnt.0123456789ab.part",
                               ".other.vnt.0123456789ab.partial"};
        for (const QString& n : keep) QVERIFY(write_file(tmp(n), "x"));
        QVERIFY(QDir().mkpath(CoreDef::TEMP_FOLDER() + QStringLiteral("/staging-notes")));
        // One that is ours and abandoned goes, but only with its own target: a wildcard in another name matches nothing.
        QVERIFY(write_file(tmp(".other.vnt.0123456789ab.part"), "x"));
        AtomicFile::sweep_stale(tmp("othe?.vnt"));
        QVERIFY(QFileInfo::exists(tmp(".other.vnt.0123456789ab.part")));
        AtomicFile::sweep_stale(target);
        for (const QString& n : keep) QVERIFY2(QFileInfo::exists(tmp(n)), qPrintable(n));
        QVERIFY(QFileInfo::exists(CoreDef::TEMP_FOLDER() + QStringLiteral("/staging-notes")));
        QVERIFY(!QFileInfo::exists(tmp(".other.vnt.0123456789ab.part")));
        QVERIFY(QDir(CoreDef::TEMP_FOLDER() + QStringLiteral("/staging-notes")).removeRecursively());
    }
};

VNT_TEST_MAIN(TestCoreHostileWsFile)
#include "test_core_hostile_wsfile.moc"
