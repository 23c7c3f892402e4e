/*
 * Runs the settings classes against real files under one temporary folder and checks both what
 * they return and the exact bytes they leave on disk. The early tests drive the parser and writer
 * through a small ConfBase subclass: prepare a folder, write raw text or save values, call init(),
 * then read back typed values or the whole file. The later ones use the process-wide CoreConf and
 * UserNodeConf objects, which keep their state between tests, so each test points VNT_HOME at its
 * own folder and then calls init() to load from there. Expected errors are compared by kind, not
 * by message.
 */
#include "test_common.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vantoracore;

namespace {

// A settings file in a folder of the test's choosing, built in two phases like every ConfBase.
class FileConf : public ConfBase {
public:
    // The base class is constructed before m_dir and m_name exist, so the two overrides give
    // usable answers only once this constructor has finished. That is why loading waits for a
    // separate init() call.
    explicit FileConf(QString dir, QString name = QStringLiteral("test.conf")) : m_dir(std::move(dir)), m_name(std::move(name)) {}
    QString get_default_config_dir() const override { return m_dir; }
    QString get_conf_file_name() const override { return m_name; }

private:
    QString m_dir, m_name;
};

// Gives an empty array both for a file that cannot be opened and for one with no content, so tests
// that care about the difference also ask QFile::exists.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Creates the parent folders first and replaces any earlier content. The QFile closes as it leaves
// scope, so the bytes are in the file before a test goes on to init().
void write_all(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Turns a thrown CoreError into a value that QCOMPARE can check. Internal doubles as the answer
// for "nothing thrown", so a test should expect some other kind. Exceptions of other types pass
// straight through.
ErrorKind kind_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CoreError& e) {
        return e.kind();
    }
    return ErrorKind::Internal;  // nothing thrown
}

}  // namespace

// Qt Test runs the private slots in the order they are declared and feeds each slot the rows of
// the slot with the same name plus _data. The temporary folder lives as long as this object and is
// deleted with it.
class TestCoreConf : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Set once in initTestCase; log_text reads the file at this path.
    QString m_log;

    // Deletes and recreates the folder, so a name can be used again. The data-driven tests rely on
    // this: each row of round_trips asks for "rt" and must not see the file of the row before.
    QString fresh_dir(const QString& name) {
        const QString d = m_tmp.path() + QLatin1Char('/') + name;
        QDir(d).removeRecursively();
        QDir().mkpath(d);
        return d;
    }

    // Flushes first so that lines still held by the logger are in the file. The result is the
    // whole log since the start of the run, so a caller interested in its own lines must note the
    // size beforehand.
    QByteArray log_text() {
        log_manager_glbl().flush();
        return read_all(m_log);
    }

private Q_SLOTS:
    // The log has to be directed into the temporary folder before a test causes a message, because
    // the malformed-lines test searches that file.
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        m_log = m_tmp.path() + QStringLiteral("/logs/test.log");
        log_manager_glbl().configure(m_log, false);
    }

    void missing_file_reads_as_no_sections() {
        const QString dir = fresh_dir(QStringLiteral("missing"));
        FileConf c(dir);
        c.init();
        QVERIFY(c.config().sections().isEmpty());
        QVERIFY(!c.has_section(QStringLiteral("gpt")));
        // An absent section is reported as KeyError, the same kind as an absent key inside a
        // section that exists.
        QCOMPARE(kind_of([&] { c._get<bool>(QStringLiteral("gpt"), QStringLiteral("advanced_on")); }), ErrorKind::KeyError);
        QVERIFY(!QFile::exists(dir + QStringLiteral("/test.conf")));  // reading never writes

        // Writing through config then _save creates the file with that one section and key.
        c.add_section(QStringLiteral("gpt"));
        c.config().set(QStringLiteral("gpt"), QStringLiteral("advanced_on"), QStringLiteral("True"));
        c._save();
        QCOMPARE(read_all(dir + QStringLiteral("/test.conf")), QByteArray("[gpt]\nadvanced_on = True\n"));
        QFileInfo fi(dir + QStringLiteral("/test.conf"));
        // The mask keeps just the group and other read and write bits, and none may be set. Mode
        // 0600 leaves 0 and passes; 0644 would leave ReadGroup and ReadOther and fail.
        QCOMPARE(int(fi.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)), 0);
    }

    // Most rows hold text that means something to the file format: percent signs start a
    // reference, ; and # start comments, = and : separate key from value, and a line break would
    // normally end the value. Each must come back unchanged.
    void round_trips_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("hello");
        QTest::newRow("comma") << QStringLiteral("a, b");
        QTest::newRow("percent") << QStringLiteral("%h and 100% and %(x)s");
        QTest::newRow("unicode") << QStringLiteral("Zürich \u202f日本 😀");
        QTest::newRow("comment chars") << QStringLiteral("x ; y # z");
        QTest::newRow("delimiters") << QStringLiteral("k=v: w");
        QTest::newRow("empty") << QString();
        QTest::newRow("two lines") << QStringLiteral("first\nsecond");
    }
    void round_trips() {
        QFETCH(QString, text);
        // The first object is gone before the second is created, so the later read can be answered
        // only from the file.
        const QString dir = fresh_dir(QStringLiteral("rt"));
        {
            FileConf c(dir);
            c.init();
            c._save_value(QStringLiteral("Section One"), QStringLiteral("Some_Key"), text);
            // Keys ignore case: saved as Some_Key, the value is found here as some_key and, after
            // reloading, as SOME_KEY. The section name is spelled the same each time, since
            // sections do not ignore case.
            QCOMPARE(c._get<QString>(QStringLiteral("Section One"), QStringLiteral("some_key")), text);
        }
        FileConf again(dir);
        again.init();
        QCOMPARE(again._get<QString>(QStringLiteral("Section One"), QStringLiteral("SOME_KEY")), text);
    }

    void typed_round_trips() {
        const QString dir = fresh_dir(QStringLiteral("typed"));
        FileConf c(dir);
        c.init();
        const QString s = QStringLiteral("s");
        c._save_value(s, QStringLiteral("b"), QStringLiteral("True"));
        c._save_value(s, QStringLiteral("i"), QStringLiteral("-42"));
        // This is 2^53 + 1, the first whole number a double cannot hold. A conversion that went
        // through double would return 9007199254740992 and fail the check below.
        c._save_value(s, QStringLiteral("big"), QStringLiteral("9007199254740993"));
        c._save_value(s, QStringLiteral("d"), QStringLiteral("1700000000.0"));
        c._save_value(s, QStringLiteral("f"), QStringLiteral("1700000000.123456"));
        FileConf r(dir);
        r.init();
        QCOMPARE(r._get<bool>(s, QStringLiteral("b")), true);
        QCOMPARE(r._get<int>(s, QStringLiteral("i")), -42);
        QCOMPARE(r._get<qint64>(s, QStringLiteral("big")), Q_INT64_C(9007199254740993));
        QCOMPARE(r._get<double>(s, QStringLiteral("d")), 1700000000.0);
        QCOMPARE(r._get<double>(s, QStringLiteral("f")), 1700000000.123456);
        // Whole-number text is accepted as a double. The reverse is refused:
        // missing_key_and_bad_conversion expects a ValueError for "1.0" read as an int.
        QCOMPARE(r._get<double>(s, QStringLiteral("i")), -42.0);
    }

    void percent_reads_as_percent() {
        const QString dir = fresh_dir(QStringLiteral("pct"));
        // The file is written by hand because _save_value would have to protect the percent signs.
        // On reading, %% becomes one % and %(base)s becomes the value of base in the same section,
        // so full reads as /data followed by /x.
        write_all(dir + QStringLiteral("/test.conf"),
                  "[paths]\nfmt = %%h:%%m\nbase = /data\nfull = %(base)s/x\nbad = 100%\nloop = %(loop)s\n");
        FileConf c(dir);
        c.init();
        QCOMPARE(c._get<QString>(QStringLiteral("paths"), QStringLiteral("fmt")), QStringLiteral("%h:%m"));
        QCOMPARE(c._get<QString>(QStringLiteral("paths"), QStringLiteral("full")), QStringLiteral("/data/x"));
        // A lone percent sign and a key that refers to itself are both errors of the single read,
        // not of init(), so the other keys of the file stay usable. The self-reference must end in
        // an error rather than in endless expansion.
        QCOMPARE(kind_of([&] { c._get<QString>(QStringLiteral("paths"), QStringLiteral("bad")); }), ErrorKind::ValueError);
        QCOMPARE(kind_of([&] { c._get<QString>(QStringLiteral("paths"), QStringLiteral("loop")); }), ErrorKind::ValueError);
        // The stored text itself is what the file holds.
        QCOMPARE(*c.config().get(QStringLiteral("paths"), QStringLiteral("fmt")), QStringLiteral("%%h:%%m"));
    }

    void general_section_upper_case_keys_and_lists() {
        const QString dir = fresh_dir(QStringLiteral("general"));
        write_all(dir + QStringLiteral("/test.conf"),
                  "[general]\nDisplay_Welcome_Dialog = False\nLIST: a, b\n\n[General]\nx = 1\n[DEFAULT]\nshared = yes\n");
        FileConf c(dir);
        c.init();
        // Section names keep their case, so general and General are two sections, listed in file
        // order. DEFAULT is not listed and has_section denies it, although its keys act as
        // fallbacks.
        QCOMPARE(c.config().sections(), QStringList({QStringLiteral("general"), QStringLiteral("General")}));
        QVERIFY(c.has_section(QStringLiteral("general")));
        QVERIFY(!c.has_section(QStringLiteral("DEFAULT")));
        QCOMPARE(c._get<bool>(QStringLiteral("general"), QStringLiteral("display_welcome_dialog")), false);
        // The line is written with a colon, which separates key and value just as = does. The
        // comma has no meaning here: the value comes back as one string.
        QCOMPARE(c._get<QString>(QStringLiteral("general"), QStringLiteral("list")), QStringLiteral("a, b"));
        // Keys are reported in lower case whatever the file says. The shared key from DEFAULT is
        // left out of this list, even though _get finds such a key through any ordinary section,
        // as the last check shows for General.
        QCOMPARE(c.config().options(QStringLiteral("general")),
                 QStringList({QStringLiteral("display_welcome_dialog"), QStringLiteral("list")}));
        QCOMPARE(c._get<int>(QStringLiteral("General"), QStringLiteral("x")), 1);
        QCOMPARE(c._get<bool>(QStringLiteral("General"), QStringLiteral("shared")), true);  // from DEFAULT
    }

    void continuation_lines() {
        const QString dir = fresh_dir(QStringLiteral("cont"));
        // Indented lines continue the value above, even one that contains an = sign. The comment
        // line vanishes, the blank line stays as an empty line, and indentation is stripped, which
        // gives "select *", "from t", "" and "where x = 1". The unindented next line ends the
        // value.
        write_all(dir + QStringLiteral("/test.conf"),
                  "[s]\nquery = select *\n  from t\n# a comment inside\n\n  where x = 1\nnext = 2\n");
        FileConf c(dir);
        c.init();
        QCOMPARE(c._get<QString>(QStringLiteral("s"), QStringLiteral("query")), QStringLiteral("select *\nfrom t\n\nwhere x = 1"));
        QCOMPARE(c._get<int>(QStringLiteral("s"), QStringLiteral("next")), 2);
    }

    void comments_and_order_survive_a_rewrite() {
        const QString dir = fresh_dir(QStringLiteral("comments"));
        const QByteArray original =
            "# Vantora settings\n"
            "; edited by hand\n"
            "\n"
            "[cloud]\n"
            "# the region last used\n"
            "last_region_key = aws:eu-west-1\n"
            "Latest_Node_Number=7\n"
            "query = a\n"
            "    b\n"
            "\n"
            "; next section\n"
            "[gpt]\n"
            "max_words : 250\n";
        write_all(dir + QStringLiteral("/test.conf"), original);
        FileConf c(dir);
        c.init();
        // An existing key is changed on its own line, so the comment above it and the keys around
        // it stay where they were.
        c._save_value(QStringLiteral("cloud"), QStringLiteral("last_region_key"), QStringLiteral("aws:us-east-1"));
        // A new key goes after the last key of its section, here after the continuation line of
        // query, and before the blank line and comment that introduce [gpt].
        c._save_value(QStringLiteral("cloud"), QStringLiteral("new_key"), QStringLiteral("n"));
        // An unknown section is created on the fly and added at the end of the file, after one
        // blank line.
        c._save_value(QStringLiteral("confirmation_settings"), QStringLiteral("warn_for_unsaved_while_closing"),
                      QStringLiteral("False"));
        // Lines that were not touched keep their own spelling, so "Latest_Node_Number=7" gains no
        // spaces and no lower case, and "max_words : 250" keeps its colon. Only saved values use
        // the "key = value" form.
        const QByteArray expected =
            "# Vantora settings\n"
            "; edited by hand\n"
            "\n"
            "[cloud]\n"
            "# the region last used\n"
            "last_region_key = aws:us-east-1\n"
            "Latest_Node_Number=7\n"
            "query = a\n"
            "    b\n"
            "new_key = n\n"
            "\n"
            "; next section\n"
            "[gpt]\n"
            "max_words : 250\n"
            "\n"
            "[confirmation_settings]\n"
            "warn_for_unsaved_while_closing = False\n";
        QCOMPARE(read_all(dir + QStringLiteral("/test.conf")), expected);
        QVERIFY(!QFile::exists(dir + QStringLiteral("/test.conf.bak")));  // nothing was unreadable
    }

    void missing_key_and_bad_conversion() {
        const QString dir = fresh_dir(QStringLiteral("conv"));
        write_all(dir + QStringLiteral("/test.conf"),
                  "[s]\nword = abc\nfloat = 1.0\nint = 42\nhuge = 99999999999\nempty =\n");
        FileConf c(dir);
        c.init();
        const QString s = QStringLiteral("s");
        QCOMPARE(kind_of([&] { c._get<QString>(QStringLiteral("nope"), QStringLiteral("word")); }), ErrorKind::KeyError);
        QCOMPARE(kind_of([&] { c._get<QString>(s, QStringLiteral("nope")); }), ErrorKind::KeyError);
        QCOMPARE(kind_of([&] { c._get<int>(s, QStringLiteral("word")); }), ErrorKind::ValueError);
        QCOMPARE(kind_of([&] { c._get<int>(s, QStringLiteral("float")); }), ErrorKind::ValueError);
        // 99999999999 is above the int limit of 2147483647, so the read must fail rather than wrap
        // to another number. The same text is fine as qint64, as checked further down.
        QCOMPARE(kind_of([&] { c._get<int>(s, QStringLiteral("huge")); }), ErrorKind::ValueError);
        QCOMPARE(kind_of([&] { c._get<bool>(s, QStringLiteral("word")); }), ErrorKind::ValueError);
        QCOMPARE(kind_of([&] { c._get<double>(s, QStringLiteral("word")); }), ErrorKind::ValueError);
        // A key with nothing after the = sign exists, so it is no KeyError. It can be read as a
        // string but not converted to a number.
        QCOMPARE(kind_of([&] { c._get<double>(s, QStringLiteral("empty")); }), ErrorKind::ValueError);
        QCOMPARE(c._get<qint64>(s, QStringLiteral("huge")), Q_INT64_C(99999999999));
        QCOMPARE(c._get<QString>(s, QStringLiteral("empty")), QString());
        QCOMPARE(c._get<double>(s, QStringLiteral("float")), 1.0);
    }

    void booleans_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // 1 true, 0 false, -1 ValueError
        for (const char* t : {"1", "yes", "true", "on", "True", "YES", "On"}) QTest::newRow(t) << QString::fromLatin1(t) << 1;
        for (const char* t : {"0", "no", "false", "off", "False", "NO", "Off"}) QTest::newRow(t) << QString::fromLatin1(t) << 0;
        // Other numbers, abbreviations and words that merely begin like an accepted one are
        // refused instead of counting as true or false.
        for (const char* t : {"2", "y", "truthy", "-1"}) QTest::newRow(t) << QString::fromLatin1(t) << -1;
    }
    void booleans() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const QString dir = fresh_dir(QStringLiteral("bools"));
        write_all(dir + QStringLiteral("/test.conf"), "[s]\nv = " + text.toUtf8() + "\n");
        FileConf c(dir);
        c.init();
        if (expected < 0)
            QCOMPARE(kind_of([&] { c._get<bool>(QStringLiteral("s"), QStringLiteral("v")); }), ErrorKind::ValueError);
        else
            QCOMPARE(c._get<bool>(QStringLiteral("s"), QStringLiteral("v")), expected == 1);
    }

    // Each faulty line carries a SECRET marker, so one search shows that neither the log nor the
    // rewritten file repeats its content.
    void malformed_lines_are_skipped_unquoted_and_backed_up() {
        const QString dir = fresh_dir(QStringLiteral("malformed"));
        const QString path = dir + QStringLiteral("/test.conf");
        QByteArray original;
        original += "orphan = SECRET_ORPHAN\n";                 // 1: before any section
        original += "[good]\n";                                 // 2
        original += "kept = 1\n";                               // 3
        original += "this line has SECRET_NO_DELIMITER\n";      // 4: no delimiter
        original += "= SECRET_EMPTY_KEY\n";                     // 5: empty key
        // The bytes 0xff and 0xfe never occur in UTF-8. The space after them also ends the second
        // escape, which would otherwise take in any hex digits that followed.
        original += "bytes = \xff\xfe SECRET_BYTES\n";          // 6: not UTF-8
        original += "kept = SECRET_REPEATED\n";                 // 7: repeated key
        original += "other = 2\n";                              // 8
        write_all(path, original);
        // Earlier tests share this log, so only the part written after this point is examined.
        const qint64 before = log_text().size();

        FileConf c(dir);
        c.init();
        QCOMPARE(c._get<int>(QStringLiteral("good"), QStringLiteral("kept")), 1);
        QCOMPARE(c._get<int>(QStringLiteral("good"), QStringLiteral("other")), 2);
        // The first kept wins over the repeated one, and the line with invalid bytes leaves no key
        // behind at all.
        QCOMPARE(c.config().options(QStringLiteral("good")), QStringList({QStringLiteral("kept"), QStringLiteral("other")}));

        const QByteArray log = log_text().mid(before);
        // Line numbers start at 1 and count every line of the file, good ones included, so that
        // the message leads the user to the right place.
        for (int line : {1, 4, 5, 6, 7})
            QVERIFY2(log.contains(QStringLiteral("Skipped line %1 of the settings file %2").arg(line).arg(path).toUtf8()),
                     log.constData());
        QVERIFY(log.contains("not UTF-8"));
        QVERIFY(log.contains("repeated key"));
        QVERIFY(!log.contains("SECRET"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".bak")));  // reading alone keeps the file as it is
        QCOMPARE(read_all(path), original);

        // The first save writes back only what was understood, which drops the five faulty lines.
        // The original bytes must therefore be in the .bak file by the time the save is done.
        c._save_value(QStringLiteral("good"), QStringLiteral("new"), QStringLiteral("3"));
        QCOMPARE(read_all(path + QStringLiteral(".bak")), original);
        const QByteArray rewritten = read_all(path);
        QVERIFY(!rewritten.contains("SECRET"));
        QCOMPARE(rewritten, QByteArray("[good]\nkept = 1\nother = 2\nnew = 3\n"));

        // Later rewrites leave the copy alone.
        c._save_value(QStringLiteral("good"), QStringLiteral("new"), QStringLiteral("4"));
        // By now test.conf no longer holds the dropped lines, so copying it over the .bak file a
        // second time would lose them for good.
        QCOMPARE(read_all(path + QStringLiteral(".bak")), original);
    }

    void failed_write_keeps_old_file() {
        const QString dir = fresh_dir(QStringLiteral("failwrite"));
        const QString path = dir + QStringLiteral("/test.conf");
        FileConf c(dir);
        c.init();
        c._save_value(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("old"));
        const QByteArray before = read_all(path);

        // Make every write beyond a few bytes fail, as a full disk would (root ignores folder permissions).
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the file size limit raises SIGXFSZ, whose default action ends the process.
        // With the signal ignored, the write returns an error instead, which is what the code
        // under test has to handle.
        auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards. Even the old content, "[s]" and "k = old" with their line
        // breaks, takes 12 bytes, so the longer new text cannot fit in 8.
        tiny.rlim_cur = 8;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        // The kind is kept and compared later, because a failing QCOMPARE returns at once and
        // would leave the limit and the signal handler changed for the rest of the run.
        ErrorKind k = kind_of([&] { c._save_value(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a much longer new value")); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);

        QCOMPARE(k, ErrorKind::OSError);
        QCOMPARE(read_all(path), before);
        QCOMPARE(c._get<QString>(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("old"));  // memory agrees with the file
        // Hidden files are listed too, so a partly written temporary file left behind by the
        // failed save would show up here.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("test.conf")}));
    }

    void unwritable_folder_makes_setters_throw() {
        // A folder whose parent has become a regular file cannot be written, not even by root.
        const QString holder = fresh_dir(QStringLiteral("readonly"));
        const QString dir = holder + QStringLiteral("/conf");
        FileConf c(dir);
        c.init();
        c._save_value(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("old"));
        // The holder folder is moved aside and a regular file takes its name, so the path to the
        // conf folder now leads through a file. The new name lies outside what fresh_dir clears,
        // hence the removal first: a leftover folder could make the rename fail.
        const QString moved = holder + QStringLiteral(".moved");
        QDir(moved).removeRecursively();
        QVERIFY(QDir().rename(holder, moved));
        QFile blocker(holder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The folders are put back before the result is compared, since the last check reads the
        // settings file at its usual path.
        const ErrorKind k = kind_of([&] { c._save_value(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("new")); });
        QVERIFY(QFile::remove(holder));
        QVERIFY(QDir().rename(moved, holder));
        QCOMPARE(k, ErrorKind::OSError);
        QCOMPARE(c._get<QString>(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("old"));
        QVERIFY(read_all(dir + QStringLiteral("/test.conf")).contains("old"));
    }

    void unreadable_file_is_never_overwritten() {
        // Something we cannot read at the file's place (here a folder): settings read as empty, writes refuse.
        const QString dir = fresh_dir(QStringLiteral("unreadable"));
        // The nested folder is there so that the check at the end can tell whether the refused
        // save removed or replaced what it found.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/test.conf/inner")));
        FileConf c(dir);
        c.init();
        QVERIFY(c.config().sections().isEmpty());
        QCOMPARE(kind_of([&] { c._save_value(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v")); }),
                 ErrorKind::OSError);
        QVERIFY(QFileInfo(dir + QStringLiteral("/test.conf/inner")).isDir());
        QVERIFY(!c.has_section(QStringLiteral("s")));  // the refused value is not kept either
    }

    void core_conf_defaults_and_setters() {
        const QString home = fresh_dir(QStringLiteral("home1"));
        // The home folder is taken from the environment, so it must be set before init(); the path
        // check below confirms that the file location follows it.
        qputenv("VNT_HOME", QFile::encodeName(home));
        CoreConf& cc = core_conf_glbl();
        cc.init();
        QCOMPARE(cc.conf_file_path(), home + QStringLiteral("/core.conf"));
        QCOMPARE(cc.cloud__local_container_enabled(), false);
        QCOMPARE(cc.cloud__latest_node_number(), 0);
        QCOMPARE(cc.cloud__default_cpu_node_disk_size(), 100);
        QCOMPARE(cc.cloud__default_gpu_node_disk_size(), 200);
        QCOMPARE(cc.cloud__last_region_key(), std::nullopt);
        {
            // With no engine program found the default is docker (the machine's own is default_engine_is_the_installed_one's).
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", QFile::encodeName(fresh_dir(QStringLiteral("no-engines"))));
            const QString engine = cc.container__engine();
            // PATH is restored before the comparison, because a failing QCOMPARE leaves the test
            // early and later tests would inherit the altered value.
            qputenv("PATH", path);
            QCOMPARE(engine, QStringLiteral("docker"));
        }
        QCOMPARE(cc.debug_mode(), false);
        QCOMPARE(cc.log_path(), home + QStringLiteral("/logs/vantora.log"));
        QVERIFY(!cc.current_username().isEmpty());
        QCOMPARE(cc.python__code_timeout_sec(), 120);
        QCOMPARE(cc.python__udf_timeout_sec(), 10);
        QCOMPARE(cc.worker__request_timeout_sec(), 300);
        QCOMPARE(cc.security__allow_file_secret_store(), false);
        // Asking for defaults does not write them: the file appears only once something has been
        // set.
        QVERIFY(!QFile::exists(home + QStringLiteral("/core.conf")));

        cc.set_cloud__local_container_enabled(true);
        cc.set_cloud__default_cpu_node_disk_size(150);
        cc.set_cloud__last_region_key(QString());
        // The port is stored as plain text, so a value that is no number is accepted and comes
        // back unchanged.
        cc.set_network__proxy_port(QStringLiteral("not a number"));
        // Engine names are folded to lower case before they are stored. The refused lxc that
        // follows must leave podman in place, which the file text confirms.
        cc.set_container__engine(QStringLiteral("Podman"));
        QCOMPARE(kind_of([&] { cc.set_container__engine(QStringLiteral("lxc")); }), ErrorKind::ValueError);
        // The setter also switches the process-wide debug flag at once, with no further init().
        cc.set_debug_mode(true);
        QVERIFY(CoreDef::DEBUG());
        cc.set_debug_mode(false);
        QVERIFY(!CoreDef::DEBUG());

        const QByteArray text = read_all(home + QStringLiteral("/core.conf"));
        // The match covers consecutive lines, so it also shows that new keys keep the order in
        // which they were set and that settings left at their default are not written.
        QVERIFY(text.contains("[cloud]\nlocal_container_enabled = True\ndefault_cpu_node_disk_size = 150\nlast_region_key = \n"));
        QVERIFY(text.contains("[network]\nproxy_port = not a number\n"));
        QVERIFY(text.contains("[container]\nengine = podman\n"));
        QVERIFY(text.contains("[general]\ndebug_mode = False\n"));

        cc.init();  // read back from the file
        QCOMPARE(cc.cloud__local_container_enabled(), true);
        QCOMPARE(cc.cloud__default_cpu_node_disk_size(), 150);
        QCOMPARE(cc.cloud__last_region_key(), std::optional<QString>(QString()));  // empty differs from unset
        QCOMPARE(cc.network__proxy_port(), std::optional<QString>(QStringLiteral("not a number")));
        QCOMPARE(cc.container__engine(), QStringLiteral("podman"));
        // Passing nullopt removes the key from the file, whereas the empty string stored earlier
        // kept a line of its own.
        cc.set_cloud__last_region_key(std::nullopt);
        QCOMPARE(cc.cloud__last_region_key(), std::nullopt);
        QVERIFY(!read_all(home + QStringLiteral("/core.conf")).contains("last_region_key"));

        // A damaged value falls back to the default; the getter does not throw.
        write_all(home + QStringLiteral("/core.conf"), "[cloud]\ndefault_gpu_node_disk_size = big\n[container]\nengine = lxc\n");
        cc.init();
        QCOMPARE(cc.cloud__default_gpu_node_disk_size(), 200);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(fresh_dir(QStringLiteral("no-engines"))));
        const QString engine = cc.container__engine();
        qputenv("PATH", path);
        QCOMPARE(engine, QStringLiteral("docker"));
    }

    // Until the user chooses, the engine is the one this machine can run: docker where its daemon's socket is,
    // else podman when installed, else docker. A damaged value reads the same way.
    void default_engine_is_the_installed_one_data() {
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<bool>("docker_socket");
        // An empty entry means that no settings file is written, so the engine has to be detected.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("engine");
        QTest::newRow("podman only") << QStringList{"podman"} << false << QString() << QStringLiteral("podman");
        // Having the docker program is not enough: without a socket, podman is preferred.
        QTest::newRow("docker client, no daemon") << QStringList{"docker", "podman"} << false << QString() << QStringLiteral("podman");
        QTest::newRow("docker with its daemon") << QStringList{"docker", "podman"} << true << QString() << QStringLiteral("docker");
        QTest::newRow("docker only") << QStringList{"docker"} << true << QString() << QStringLiteral("docker");
        QTest::newRow("neither") << QStringList{} << false << QString() << QStringLiteral("docker");
        QTest::newRow("damaged value") << QStringList{"podman"} << false << QStringLiteral("lxc") << QStringLiteral("podman");
        // A valid stored choice wins over detection, even when that engine's program is not
        // installed.
        QTest::newRow("chosen docker") << QStringList{"podman"} << false << QStringLiteral("docker") << QStringLiteral("docker");
    }
    void default_engine_is_the_installed_one() {
        QFETCH(QStringList, programs);
        QFETCH(bool, docker_socket);
        QFETCH(QString, stored);
        QFETCH(QString, engine);
        const QString home = fresh_dir(QStringLiteral("engine-home"));
        const QString bin = fresh_dir(QStringLiteral("engine-bin"));
        // Each fake program is a tiny script with the owner's execute bit set, since a search of
        // PATH for programs passes over files that cannot be executed.
        for (const QString& p : programs) {
            QFile f(bin + QLatin1Char('/') + p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nexit 0\n");
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QString socket = fresh_dir(QStringLiteral("engine-run")) + QStringLiteral("/docker.sock");
        // An ordinary file is enough here, as the expected answer depends on the socket's path
        // existing and not on a connection to it.
        if (docker_socket) QVERIFY(QFile(socket).open(QIODevice::WriteOnly));
        const QByteArray path = qgetenv("PATH"), host = qgetenv("DOCKER_HOST"), runtime = qgetenv("XDG_RUNTIME_DIR");
        const bool system_socket = QFileInfo::exists(QStringLiteral("/var/run/docker.sock")) || QFileInfo::exists(QStringLiteral("/run/docker.sock"));
        // A real daemon socket would turn the rows without one into docker answers. The skip comes
        // before the environment is changed, so nothing needs restoring.
        if (system_socket && !docker_socket) QSKIP("this machine runs a docker daemon");
        qputenv("PATH", QFile::encodeName(bin));
        // A value inherited from the user's shell could point to another daemon and sway the
        // result, so the variable is removed while the runtime folder is aimed at the test's own.
        qunsetenv("DOCKER_HOST");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QFileInfo(socket).path()));
        qputenv("VNT_HOME", QFile::encodeName(home));
        CoreConf& cc = core_conf_glbl();
        // Loading from the empty home clears what earlier rows left in the shared object. Rows
        // with a stored value write the file afterwards and load once more.
        cc.init();
        if (!stored.isEmpty()) {
            QVERIFY(QDir().mkpath(home));
            QFile conf(home + QStringLiteral("/core.conf"));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[container]\nengine = " + stored.toUtf8() + "\n");
            conf.close();
            cc.init();
        }
        const QString got = cc.container__engine();
        qputenv("PATH", path);
        // qgetenv returns a null array for a variable that was not set. Writing that back would
        // define it as empty, so such a variable is removed instead.
        if (host.isNull()) qunsetenv("DOCKER_HOST"); else qputenv("DOCKER_HOST", host);
        if (runtime.isNull()) qunsetenv("XDG_RUNTIME_DIR"); else qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(got, engine);
    }

    void eight_threads_increment() {
        const QString home = fresh_dir(QStringLiteral("home2"));
        qputenv("VNT_HOME", QFile::encodeName(home));
        CoreConf& cc = core_conf_glbl();
        cc.init();
        cc.set_cloud__latest_node_number(5);
        std::vector<std::unique_ptr<QThread>> threads;
        std::atomic<int> failures{0};
        QList<int> seen;
        QMutex seen_lock;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back(QThread::create([&] {
                // An exception that escapes a thread's function ends the whole program, so it is
                // counted here and checked on the main thread.
                try {
                    const int n = core_conf_glbl().increment_cloud_latest_node_number();
                    // QList does not allow writes from several threads at once, hence the lock.
                    // The increment itself runs outside it, so this mutex cannot hide a race
                    // there.
                    QMutexLocker l(&seen_lock);
                    seen << n;
                } catch (...) {
                    ++failures;
                }
            }));
        for (auto& t : threads) t->start();
        for (auto& t : threads) QVERIFY(t->wait(20000));
        QCOMPARE(failures.load(), 0);
        // Starting from 5, eight increments must end at 13. If two threads could both read 5
        // before either saved, both would get 6 and the total would fall short.
        QCOMPARE(cc.cloud__latest_node_number(), 13);
        // Threads finish in no fixed order, so the numbers are sorted before they are compared.
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen, QList<int>({6, 7, 8, 9, 10, 11, 12, 13}));  // each thread got its own number
        // Loading again shows that the last number reached the file and was not only in memory.
        cc.init();
        QCOMPARE(cc.cloud__latest_node_number(), 13);
    }

    void secret_keys_hold_references() {
        const QString home = fresh_dir(QStringLiteral("home3"));
        qputenv("VNT_HOME", QFile::encodeName(home));
        const QString path = home + QStringLiteral("/core.conf");
        const QByteArray original =
            "[mlflow]\ndb_conn_str = postgresql://u:hunter22@db/x\n[network]\nproxy_pwd = @secret:6f1c2d3e\nproxy_user = bob\n";
        write_all(path, original);
        CoreConf& cc = core_conf_glbl();
        cc.init();
        // Plain text found under a secret key reads as unset instead of being returned, and so
        // does a reference that leads to no value. The user name is not a secret key and is read
        // straight from the file.
        QCOMPARE(cc.mlflow__db_conn_str(), std::nullopt);
        QCOMPARE(cc.network__proxy_pwd(), std::nullopt);
        QCOMPARE(cc.network__proxy_user(), std::optional<QString>(QStringLiteral("bob")));
        // Setting a secret stores a reference in the file and the value in the secret store.
        cc.set_network__proxy_pwd(QStringLiteral("pw-in-store"));
        cc.set_mlflow__db_conn_str(QStringLiteral("postgresql://u:pw-in-store@h/d"));
        QCOMPARE(cc.network__proxy_pwd(), std::optional<QString>(QStringLiteral("pw-in-store")));
        QCOMPARE(cc.mlflow__db_conn_str(), std::optional<QString>(QStringLiteral("postgresql://u:pw-in-store@h/d")));
        QVERIFY(!read_all(path).contains("pw-in-store"));
        // Setting the connection string replaced the old line, so the password that stood there in
        // plain text is gone from the file as well.
        QVERIFY(!read_all(path).contains("hunter22"));
        cc.set_mlflow__db_conn_str(std::nullopt);  // clearing removes the key
        QCOMPARE(cc.mlflow__db_conn_str(), std::nullopt);
        QVERIFY(!read_all(path).contains("db_conn_str"));
        cc.set_network__proxy_pwd(std::nullopt);
    }

    void user_node_conf() {
        const QString home = fresh_dir(QStringLiteral("home4"));
        qputenv("VNT_HOME", QFile::encodeName(home));
        UserNodeConf& u = user_node_conf_glbl();
        u.init();
        QCOMPARE(u.user_settings__auto_shut_down_minutes(), -1);
        u.set_user_settings__auto_shut_down_minutes(45);
        QCOMPARE(u.user_settings__auto_shut_down_minutes(), 45);
        // The text handed out must match the file exactly, which the next check confirms byte for
        // byte.
        QCOMPARE(u.get_conf_text(), QStringLiteral("[user_settings]\nauto_shut_down_minutes = 45\n"));
        QCOMPARE(read_all(home + QStringLiteral("/user_node.conf")), u.get_conf_text().toUtf8());
    }

    // The tests leave VNT_HOME pointing into the temporary folder, which is about to be deleted.
    void cleanupTestCase() { qunsetenv("VNT_HOME"); }
};

VNT_TEST_MAIN(TestCoreConf)
#include "test_core_conf.moc"
