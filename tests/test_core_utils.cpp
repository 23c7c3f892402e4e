/*
 * Checks the core helpers through Qt Test: opening files and links, deleting and creating paths,
 * recognising file kinds, rounding numbers, looking up connection and engine names, and starting
 * the core. A slot whose name ends in _data fills a table, and the slot of the same name without
 * the suffix then runs once for each row. Expected failures go through kind_of, which turns a
 * thrown CoreError into a value to compare. Files the tests create lie under one temporary folder,
 * and URLs that would reach the desktop are collected in a list, so a test clears that list before
 * the call it examines.
 */
#include "test_common.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace vantoracore;

namespace {

// Only CoreError is caught; any other exception passes through and fails the running test. No case
// here expects Internal, so getting that value back means the call returned normally instead of
// refusing.
ErrorKind kind_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CoreError& e) {
        return e.kind();
    }
    return ErrorKind::Internal;  // nothing thrown
}

// Creates missing parent folders first, since QFile::open does not make them. An existing file is
// truncated, so a test that runs once per row starts from the same content each time. The QFile
// closes as it leaves scope, which puts the bytes on disk before the caller goes on.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

// The same object serves all slots and rows, so the folder and the list of opened URLs carry over
// from one to the next. Tests keep apart by using their own subfolders, such as /exec, /docs and
// /del. record_open is a public slot because QDesktopServices calls it by name, while Qt Test runs
// only private slots as tests.
class TestCoreUtils : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Tests read this right after the call with no event loop in between, so the handler has to
    // run within the call itself.
    QList<QUrl> m_opened;

public Q_SLOTS:
    // Stands in for the desktop: records what would have been opened.
    void record_open(const QUrl& url) { m_opened << url; }

private Q_SLOTS:
    // Handlers are chosen by scheme: file serves the open_file tests, http and https the open_url
    // tests. Without them a successful call would start real programs on the machine running the
    // suite.
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "record_open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record_open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record_open");
    }
    // The handlers name this object as their receiver, so they are removed while it still exists.
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // The named rows leave the executable bit unset, so the refusal has to come from the suffix
    // alone.
    void open_file_refuses_programs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exec_bit");
        // Linux, Windows and macOS kinds, in any letter case.
        for (const char* n : {"run.sh", "app.desktop", "setup.EXE", "go.bat", "tool.jar", "script.py", "install.run",
                              "App.AppImage", "go.cmd", "old.COM", "saver.scr", "dos.pif", "panel.cpl", "snap.msc",
                              "setup.msi", "patch.msp", "deploy.ps1", "module.psm1", "macro.vbs", "enc.vbe", "page.js",
                              "enc.jse", "job.wsf", "host.wsh", "app.hta", "link.lnk", "keys.reg", "click.appref-ms",
                              "Start.command", "Viewer.app", "Setup.PKG", "x.tool", "shell.terminal", "flow.workflow"})
            QTest::newRow(n) << QString::fromLatin1(n) << false;
        // The reverse case: a harmless suffix with the executable bit set, so here the permission
        // alone has to cause the refusal.
        QTest::newRow("exec bit") << QStringLiteral("notes.txt") << true;
    }
    void open_file_refuses_programs() {
        QFETCH(QString, name);
        QFETCH(bool, exec_bit);
        const QString path = m_tmp.path() + QStringLiteral("/exec/") + name;
        // The file must exist, because a missing one is reported as FileNotFoundError and the
        // program check would not be seen.
        touch(path);
        // The bit is added to the present permissions; setting ExeOwner alone would take away read
        // and write access.
        if (exec_bit) QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        m_opened.clear();
        QCOMPARE(kind_of([&] { OSHelper::open_file(path); }), ErrorKind::PermissionError);
        // The error is not enough: nothing may have been handed to the desktop before it was
        // thrown.
        QVERIFY(m_opened.isEmpty());
    }

    void open_file_opens_documents() {
        const QString path = m_tmp.path() + QStringLiteral("/docs/data.csv");
        touch(path);
        // Names that only resemble a program kind are documents.
        const QString json = m_tmp.path() + QStringLiteral("/docs/page.json");
        const QString apps = m_tmp.path() + QStringLiteral("/docs/notes.apps");
        // Only the last suffix decides, and it must match in full: .json begins with .js, .apps
        // begins with .app, and setup.exe.txt ends in .txt.
        const QString inside = m_tmp.path() + QStringLiteral("/docs/setup.exe.txt");
        for (const QString& p : {json, apps, inside}) touch(p);
        m_opened.clear();
        OSHelper::open_file(path);
        OSHelper::open_file(m_tmp.path() + QStringLiteral("/docs"));  // a folder opens in the file manager
        for (const QString& p : {json, apps, inside}) OSHelper::open_file(p);
        // Five openings: data.csv, the docs folder and the three lookalikes. A refusal would throw
        // out of the test before this line.
        QCOMPARE(m_opened.size(), 5);
        QCOMPARE(m_opened.first(), QUrl::fromLocalFile(path));
        QCOMPARE(kind_of([&] { OSHelper::open_file(m_tmp.path() + QStringLiteral("/docs/missing.csv")); }),
                 ErrorKind::FileNotFoundError);
    }

#ifdef Q_OS_WIN
    // A leading dot does not hide a file on Windows, so the attribute is read back through the
    // system call. A missing file gives OSError here, unlike open_file, which gives
    // FileNotFoundError.
    void hidden_attribute_is_set() {
        const QString path = m_tmp.path() + QStringLiteral("/hide/.book.user.vnt");
        touch(path);
        OSHelper::make_windows_file_hidden(path);
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        QVERIFY(::GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_HIDDEN);
        QCOMPARE(kind_of([&] { OSHelper::make_windows_file_hidden(m_tmp.path() + QStringLiteral("/hide/missing")); }),
                 ErrorKind::OSError);
    }
#endif

    void open_url_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << QStringLiteral("https://docs.vantora.invalid/tutorial") << true;
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8080/x?y=1") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://host.invalid/x") << false;
        QTest::newRow("no scheme") << QStringLiteral("www.example.invalid") << false;
        QTest::newRow("empty") << QString() << false;
        // The scheme is an allowed one, but the part between the second and third slash is empty,
        // so there is no host to go to.
        QTest::newRow("no host") << QStringLiteral("https:///path") << false;
    }
    void open_url() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        m_opened.clear();
        if (allowed) {
            OSHelper::open_url(url);
            // Comparing the whole list also catches a link opened twice, or one whose port or
            // query was lost on the way.
            QCOMPARE(m_opened, QList<QUrl>({QUrl(url)}));
        } else {
            // No handler is registered for javascript or ftp, so in those rows the ValueError is
            // what shows the refusal; the list check below speaks for file, http and https.
            QCOMPARE(kind_of([&] { OSHelper::open_url(url); }), ErrorKind::ValueError);
            QVERIFY(m_opened.isEmpty());
        }
    }

    void platform_and_user() {
        QVERIFY(OSHelper::is_linux());
        QVERIFY(!OSHelper::is_windows());
        QVERIFY(!OSHelper::is_mac());
        QVERIFY(!OSHelper::get_current_user_name().isEmpty());
    }

    // The expected ErrorKind travels as an int, which Qt Test can store and print without knowing
    // the enum.
    void delete_keys_refusals_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("kind");
        const QString home = QDir::homePath();
        QTest::newRow("root") << QStringLiteral("/") << int(ErrorKind::PermissionError);
        // The dots must be resolved before the comparison: /tmp/.. is the root although its text
        // differs from "/". The home rows with a trailing slash and with /.config/.. test the same
        // rule.
        QTest::newRow("root dotted") << QStringLiteral("/tmp/..") << int(ErrorKind::PermissionError);
        QTest::newRow("home") << home << int(ErrorKind::PermissionError);
        QTest::newRow("home slash") << home + QStringLiteral("/") << int(ErrorKind::PermissionError);
        QTest::newRow("home via dots") << home + QStringLiteral("/.config/..") << int(ErrorKind::PermissionError);
        // For a home of /home/u this is /home. Deleting it would take the home folder along, so
        // folders above the home are refused as well.
        QTest::newRow("parent of home") << QFileInfo(home).absolutePath() << int(ErrorKind::PermissionError);
        QTest::newRow("empty") << QString() << int(ErrorKind::ValueError);
        QTest::newRow("missing") << m_tmp.path() + QStringLiteral("/no/such/file") << int(ErrorKind::FileNotFoundError);
    }
    void delete_keys_refusals() {
        QFETCH(QString, key);
        QFETCH(int, kind);
        // A good key listed first is kept too: refusals come before any deletion.
        const QString victim = m_tmp.path() + QStringLiteral("/victim.txt");
        // Written again for each row, so a row that lost the file does not spoil the next one.
        touch(victim);
        // With true as the second argument, folders are deleted with their contents. The root and
        // home rows name real folders of the machine, so the refusal itself is what keeps them.
        QCOMPARE(int(kind_of([&] { LocalFile::delete_keys({victim, key}, true); })), kind);
        QVERIFY(QFile::exists(victim));
        QVERIFY(QDir::home().exists());
    }

    void delete_keys_deletes() {
        const QString base = m_tmp.path() + QStringLiteral("/del");
        touch(base + QStringLiteral("/file.csv"));
        // Made with mkpath because touch would leave a file inside, and the folder has to be empty
        // for the first deletion.
        QDir().mkpath(base + QStringLiteral("/empty"));
        touch(base + QStringLiteral("/full/a/b.txt"));
        touch(base + QStringLiteral("/outside/keep.txt"));
        QVERIFY(QFile::link(base + QStringLiteral("/outside"), base + QStringLiteral("/link")));

        // Without the recursive flag, files and empty folders are still deleted, and one call
        // takes several keys of both sorts.
        LocalFile::delete_keys({base + QStringLiteral("/file.csv"), base + QStringLiteral("/empty")}, false);
        QVERIFY(!QFile::exists(base + QStringLiteral("/file.csv")));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/empty")));

        // A folder with content needs the flag. The refusal must also leave the tree whole, so the
        // deepest file is checked before the same folder is deleted with true.
        QCOMPARE(kind_of([&] { LocalFile::delete_keys({base + QStringLiteral("/full")}, false); }), ErrorKind::OSError);
        QVERIFY(QFile::exists(base + QStringLiteral("/full/a/b.txt")));
        LocalFile::delete_keys({base + QStringLiteral("/full")}, true);
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/full")));

        // A link is removed itself; what it points to stays.
        LocalFile::delete_keys({base + QStringLiteral("/link")}, true);
        // isSymLink looks at the link itself, while exists follows it. Had the target been deleted
        // and the link left dangling, exists would say false and hide the mistake.
        QVERIFY(!QFileInfo(base + QStringLiteral("/link")).isSymLink());
        QVERIFY(QFile::exists(base + QStringLiteral("/outside/keep.txt")));
    }

    void create_folder() {
        // Neither made nor deep exists yet, so the missing parents have to be created too.
        const QString dir = m_tmp.path() + QStringLiteral("/made/deep/er");
        LocalFile::create_folder(dir);
        QVERIFY(QFileInfo(dir).isDir());
        LocalFile::create_folder(dir);  // existing is fine
        // Something already at the path is accepted only if it is a folder; a plain file there
        // gives OSError.
        touch(m_tmp.path() + QStringLiteral("/made/plain"));
        QCOMPARE(kind_of([&] { LocalFile::create_folder(m_tmp.path() + QStringLiteral("/made/plain")); }), ErrorKind::OSError);
    }

    // None of these files is created, so the answer comes from the path's text alone.
    void can_app_open_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        for (const char* p : {"a.csv", "a.TSV", "a.txt", "a.json", "a.jsonl", "a.NDJSON", "a.parquet", "a.xlsx", "dir.x/sheet.vnt"})
            QTest::newRow(p) << QString::fromLatin1(p) << true;
        // Letter case is ignored for the data formats but not for .vnt: a.TSV is accepted above
        // and a.VNT is refused here. A bare "csv" has no suffix, and in a.csv.gz only .gz counts.
        for (const char* p : {"a.xls", "a.VNT", "a.pdf", "csv", "a.csv.gz", "a.vnt.bak"})
            QTest::newRow(p) << QString::fromLatin1(p) << false;
    }
    void can_app_open() {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(LocalFile::can_app_open(path), expected);
    }

    void is_zip_file() {
        const QString dir = m_tmp.path() + QStringLiteral("/zips");
        // The smallest ZIP archive is just its end record: a 4-byte signature and 18 more bytes,
        // 22 in all. Zeros there mean no entries and no comment.
        const QByteArray empty_zip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
        QByteArray commented = QByteArray("PK\x05\x06", 4) + QByteArray(16, '\0');
        // The record's last two bytes give the comment's length, low byte first: 5, matching
        // "hello". The explicit size of 2 is needed because the literal holds a zero byte, where a
        // plain conversion would stop.
        commented += QByteArray("\x05\x00", 2) + "hello";
        touch(dir + QStringLiteral("/empty.vnt"), empty_zip);
        // With 1000 bytes ahead of the record, looking at the start of the file is not enough; the
        // record has to be found near the end.
        touch(dir + QStringLiteral("/commented.zip"), QByteArray(1000, 'x') + commented);
        touch(dir + QStringLiteral("/config.vnt"), "[general]\ndebug_mode = True\n");
        // An entry's signature at the start does not make an archive while the end record is
        // absent.
        touch(dir + QStringLiteral("/header_only.zip"), QByteArray("PK\x03\x04", 4) + QByteArray(100, 'y'));
        // The length says 9 but only the 3 bytes of "abc" follow, so the record would end 6 bytes
        // beyond the file.
        touch(dir + QStringLiteral("/cut.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(16, '\0') + QByteArray("\x09\x00", 2) + "abc");
        QVERIFY(LocalFile::is_zip_file(dir + QStringLiteral("/empty.vnt")));
        QVERIFY(LocalFile::is_zip_file(dir + QStringLiteral("/commented.zip")));
        QVERIFY(!LocalFile::is_zip_file(dir + QStringLiteral("/config.vnt")));
        QVERIFY(!LocalFile::is_zip_file(dir + QStringLiteral("/header_only.zip")));
        QVERIFY(!LocalFile::is_zip_file(dir + QStringLiteral("/cut.zip")));  // its comment runs past the end
        // A file that cannot be read is answered with false, not with an exception.
        QVERIFY(!LocalFile::is_zip_file(dir + QStringLiteral("/missing.zip")));
    }

    void has_extension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("csv") << QStringLiteral("/data/a.csv") << true;
        QTest::newRow("two dots") << QStringLiteral("a.tar.gz") << true;
        QTest::newRow("none") << QStringLiteral("/data/README") << false;
        QTest::newRow("dot file") << QStringLiteral("/home/u/.bashrc") << false;
        // A dot that begins the name does not start an extension, so .bashrc has none, while the
        // second dot in .env.local does.
        QTest::newRow("dot file with ext") << QStringLiteral(".env.local") << true;
        QTest::newRow("dot in folder") << QStringLiteral("/data.d/file") << false;
        // An extension needs at least one character after the dot.
        QTest::newRow("trailing dot") << QStringLiteral("name.") << false;
        QTest::newRow("folder slash") << QStringLiteral("/data/") << false;
    }
    void has_extension() {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FilePathUtil::has_extension(path), expected);
    }

    // Values keep two significant digits: 1234 becomes 1200 and 987 becomes 990. Halves go up, so
    // 1250 gives 1300, where rounding to even would give 1200, and 995 carries over to 1000.
    // Rounding happens once: 1349999 is 13.49999 units of 100000 and gives 1300000, whereas
    // rounding digit by digit would reach 1400000. Below 100 only the fraction goes, as in 12.6 to
    // 13.
    void readable_numbers_data() {
        QTest::addColumn<double>("in");
        QTest::addColumn<qint64>("out");
        const std::pair<double, qint64> rows[] = {{0, 0},         {7, 7},           {99, 99},          {987, 990},
                                                  {1234, 1200},   {1250, 1300},     {995, 1000},       {1234567, 1200000},
                                                  {1e6, 1000000}, {1349999, 1300000}, {-1234, -1200}, {12.6, 13}};
        // Ten digits keep the row names exact; the default of six would show 1349999 as 1.35e+06.
        for (const auto& [in, out] : rows) QTest::newRow(QByteArray::number(in, 'g', 10).constData()) << in << out;
    }
    void readable_numbers() {
        QFETCH(double, in);
        QFETCH(qint64, out);
        QCOMPARE(NumberUtil::round_number_to_readable_number(in), out);
    }
    // An absent value counts as zero and is not an error.
    void readable_number_of_none() { QCOMPARE(NumberUtil::round_number_to_readable_number(std::nullopt), qint64(0)); }

    void emails_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("simple") << QStringLiteral("ana@example.com") << true;
        QTest::newRow("plus and dots") << QStringLiteral("ana.b+tag@mail.example.co.uk") << true;
        QTest::newRow("no at") << QStringLiteral("ana.example.com") << false;
        QTest::newRow("no tld") << QStringLiteral("ana@localhost") << false;
        QTest::newRow("space") << QStringLiteral("ana b@example.com") << false;
        QTest::newRow("double dot") << QStringLiteral("ana..b@example.com") << false;
        QTest::newRow("leading dot") << QStringLiteral(".ana@example.com") << false;
        QTest::newRow("two ats") << QStringLiteral("a@b@example.com") << false;
        // The address is well formed apart from the domain label, which may not begin with a
        // hyphen.
        QTest::newRow("hyphen label") << QStringLiteral("a@-bad.com") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void emails() {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(EmailValidator::is_valid(email), valid);
    }

    void conn_kinds_names_and_icons() {
        // A new connection kind has to be counted here; the loop below then covers it without
        // further changes.
        QCOMPARE(all_vnt_conns().size(), std::size_t(23));
        for (VNTConn c : all_vnt_conns()) {
            // Name and kind must map back to each other, which also rules out two kinds sharing
            // one name.
            QCOMPARE(vnt_conn_from_name(vnt_conn_name(c)), c);
            QVERIFY(!VNTConnNames::get_name(c).isEmpty());
            const QString icon = VNTConnIcons::get_icon_path(c);
            QVERIFY2(icon.startsWith(QStringLiteral(":/rc/img/explorer_types/")) && icon.endsWith(QStringLiteral(".png")),
                     qPrintable(icon));
        }
        QCOMPARE(VNTConnIcons::get_icon_path(VNTConn::S3), QStringLiteral(":/rc/img/explorer_types/s3.png"));
        QCOMPARE(VNTConnIcons::get_icon_path(VNTConn::POSTGRESQL), QStringLiteral(":/rc/img/explorer_types/postgresql.png"));
        // The icon's file name does not always follow the kind's name: S3 gives s3.png, but
        // LOCAL_FILE gives laptop.png.
        QCOMPARE(VNTConnIcons::get_icon_path(VNTConn::LOCAL_FILE), QStringLiteral(":/rc/img/explorer_types/laptop.png"));
        // A value outside the known kinds must end in KeyError in each lookup, not in an empty
        // name or path.
        const auto bogus = static_cast<VNTConn>(99);
        QCOMPARE(kind_of([&] { VNTConnIcons::get_icon_path(bogus); }), ErrorKind::KeyError);
        QCOMPARE(kind_of([&] { VNTConnNames::get_name(bogus); }), ErrorKind::KeyError);
        QCOMPARE(kind_of([&] { VNTConnInfo::of(bogus); }), ErrorKind::KeyError);
        QCOMPARE(kind_of([&] { vnt_conn_from_name(QStringLiteral("FTP")); }), ErrorKind::KeyError);

        QCOMPARE(VNTConnNames::get_name(VNTConn::POSTGRESQL), QStringLiteral("PostgreSQL"));
        QCOMPARE(VNTConnNames::get_name_with_str(QStringLiteral("mssql")), QStringLiteral("Microsoft SQL Server"));
        QCOMPARE(VNTConnNames::get_name_with_str(QStringLiteral("S3")), QStringLiteral("Amazon S3"));
        // Lookup by text accepts lower and upper case, as the two lines above show, but spark is
        // an engine name in this code and not a connection.
        QCOMPARE(kind_of([&] { VNTConnNames::get_name_with_str(QStringLiteral("spark")); }), ErrorKind::KeyError);

        // The four kinds below cover each combination of the two flags: MSSQL has both, PostgreSQL
        // is only relational, Elasticsearch only an extension, and the local file neither. The
        // extension name stays empty when is_extension is false.
        const VNTConnInfo mssql = VNTConnInfo::of(VNTConn::MSSQL);
        QVERIFY(mssql.is_relational && mssql.is_extension);
        QCOMPARE(mssql.extension_name, QStringLiteral("mssql"));
        const VNTConnInfo pg = VNTConnInfo::of(VNTConn::POSTGRESQL);
        QVERIFY(pg.is_relational && !pg.is_extension && pg.extension_name.isEmpty());
        const VNTConnInfo es = VNTConnInfo::of(VNTConn::ELASTICSEARCH);
        QVERIFY(!es.is_relational && es.is_extension);
        const VNTConnInfo local = VNTConnInfo::of(VNTConn::LOCAL_FILE);
        QVERIFY(!local.is_relational && !local.is_extension);
        QCOMPARE(local.name, QStringLiteral("LOCAL_FILE"));
    }

    void conn_icons_exist_in_the_resources() {
        // One known icon tells whether the resources are linked in at all. Without them the test
        // is skipped, since each path would look missing; the test above checks only the text of
        // the paths.
        if (!QFile::exists(QStringLiteral(":/rc/img/explorer_types/laptop.png")))
            QSKIP("the application's resources are not linked into this test");
        for (VNTConn c : all_vnt_conns())
            QVERIFY2(QFile::exists(VNTConnIcons::get_icon_path(c)), qPrintable(VNTConnIcons::get_icon_path(c)));
    }

    void engines() {
        // Checked first because the loop uses the same index for the list of six names.
        QCOMPARE(all_vnt_engs().size(), std::size_t(6));
        const QStringList names = {QStringLiteral("AUTO"),   QStringLiteral("PANDAS"),      QStringLiteral("DASK"),
                                   QStringLiteral("RAPIDS"), QStringLiteral("RAPIDS_DASK"), QStringLiteral("SPARK")};
        for (std::size_t i = 0; i < all_vnt_engs().size(); ++i) {
            // Pairing by index fixes the order of the engines as well as their names.
            QCOMPARE(vnt_eng_name(all_vnt_engs()[i]), names.at(int(i)));
            // The lower-case form is looked up to show that letter case does not matter, while
            // vnt_eng_name gives upper case.
            QCOMPARE(vnt_eng_from_name(names.at(int(i)).toLower()), all_vnt_engs()[i]);
        }
        QCOMPARE(kind_of([&] { vnt_eng_from_name(QStringLiteral("gpu")); }), ErrorKind::KeyError);
        QCOMPARE(kind_of([&] { vnt_eng_name(static_cast<VNTEng>(42)); }), ErrorKind::KeyError);
    }

    void core_def_paths_follow_the_home() {
        QCOMPARE(CoreDef::WORKING_DIR(), QDir::homePath() + QStringLiteral("/vantora"));
        // Cleared first, so a value set in the environment of the test run cannot change the
        // default being checked.
        qunsetenv("VNT_HOME");
        QCOMPARE(CoreDef::home_dir(), QDir::homePath() + QStringLiteral("/.vantora"));
        // home_dir has just answered with the default and must now follow the variable, so its
        // result may not be cached from the first call. TEMP_FOLDER is derived from it and moves
        // along.
        qputenv("VNT_HOME", QFile::encodeName(m_tmp.path() + QStringLiteral("/h")));
        QCOMPARE(CoreDef::home_dir(), m_tmp.path() + QStringLiteral("/h"));
        QCOMPARE(CoreDef::TEMP_FOLDER(), m_tmp.path() + QStringLiteral("/h/tmp"));
        // The variable belongs to the whole process, so it is cleared again for the slots that run
        // later.
        qunsetenv("VNT_HOME");
    }

    void init_sets_home_logger_and_checks_duckdb() {
        // Nothing has created this folder yet. The log is opened for reading only, so it has to
        // have been made during init, along with its parent folders.
        const QString home = m_tmp.path() + QStringLiteral("/init-home");
        vantoracore::init({.home = home, .app_version = QStringLiteral("23.3.3")});
        QCOMPARE(CoreDef::home_dir(), home);
        QCOMPARE(app_version(), QStringLiteral("23.3.3"));
        QCOMPARE(log_manager_glbl().log_path(), home + QStringLiteral("/logs/vantora.log"));
        // The log is read back through a separate file handle, which sees only what has left the
        // logger's buffer.
        log_manager_glbl().flush();
        QFile log(home + QStringLiteral("/logs/vantora.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Core started, version 23.3.3"));
        qunsetenv("VNT_HOME");
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so moc's output has
// to be included at the end, after the class is complete.
VNT_TEST_MAIN(TestCoreUtils)
#include "test_core_utils.moc"
