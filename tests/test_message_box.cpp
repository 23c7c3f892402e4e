// MsgBox: the five kinds and an unknown value, the 500-character cut, the macOS details cut, custom
// pictures, the extra check box, error's lead-in and traces, question's answers, failures written to
// standard error, and the release of replaced boxes. Modal boxes are answered from a single-shot timer.
#include "base/asset_bundle.h"
#include "base/message_box.h"
#include "answer_next.h"
#include "test_common.h"
#include "vantoracore/utils.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryFile>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace {

QMessageBox* visible_box() { return vnt_test::visible_top<QMessageBox>(); }

// Answers the next box that becomes visible with `answer`; retries until one shows.
void answer_next_box(std::function<void(QMessageBox*)> answer) { vnt_test::answer_next<QMessageBox>(std::move(answer)); }

// QMessageBox maps Escape to its escape button, which is No in a Yes/No box and the sole button in
// a one-button box, so the modal call returns with that answer.
void close_with_escape(QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }

// Everything written to standard error while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself and not just the stdio stream, so text that reaches standard
    // error by another route is caught as well.
    StderrCapture() {
        m_file.open();
        // Text buffered before the capture belongs to the old target; without this flush it would
        // be written into the file later.
        std::fflush(stderr);
        // Keeps a duplicate of the original target. The dup2 below closes what descriptor 2
        // referred to, so without this copy there would be no way back.
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    // Covers a scope that is left without text() having run; after text() it finds m_saved at -1
    // and does nothing.
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, because restore() flushes the last buffered text into the
    // file. The file is opened a second time by name so that reading starts at its beginning,
    // apart from the write position that m_file shares with the redirected descriptor. Output
    // after this call goes to the original target again.
    QString text() {
        restore();
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private:
    void restore() {
        // A value of -1 means already restored, which lets both text() and the destructor call
        // this.
        if (m_saved < 0) return;
        // Has to come before dup2: buffered text is part of the capture and would otherwise end up
        // in the original target.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    // Removed from disk when the member is destroyed, which happens after the destructor body has
    // pointed descriptor 2 back.
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Comparing two QImages also fails when their formats differ, so both sides are brought to ARGB32
// and only size and pixels decide.
QImage pixels(const QPixmap& pm) { return pm.toImage().convertToFormat(QImage::Format_ARGB32); }
QImage pixels_of(const QString& path) { return pixels(QPixmap(path)); }

QString repeat_char(QChar c, int n) { return QString(n, c); }

}  // namespace

// The tests share one shown window as parent, and each builds its own MsgBox. Calls such as
// information() run a modal loop and return only once the box is answered, so answer_next_box has
// to come before them. _create_message_box builds a box without showing it and needs no answer.
class TestMessageBox : public QObject {
    Q_OBJECT

    std::unique_ptr<QMainWindow> m_win;

private Q_SLOTS:
    void initTestCase() {
        // Pictures are compared with :/rc paths below, so the resources have to be there before
        // the first MsgBox is built.
        qInitResources();
        m_win = std::make_unique<QMainWindow>();
        m_win->resize(400, 300);
        m_win->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_win.get()));
    }
    // Drops the window here and not with the test object, since widgets have to be destroyed while
    // the application object still exists.
    void cleanupTestCase() { m_win.reset(); }
    // Runs after each test and each data row, so a macOS answer forced in one row does not carry
    // over into the next.
    void cleanup() { vantoracore::OSHelper::set_is_mac_for_tests(std::nullopt); }

    // Each row is checked twice: pixmap is what the kind shows with its pictures loaded, std_icon
    // what it shows once they are reset. Success and information share the icon but not the
    // picture; error and warning share both.
    void kinds_have_title_picture_and_icon_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("pixmap");  // empty: the standard icon is shown
        QTest::addColumn<int>("std_icon");
        QTest::newRow("success") << "success" << "Success" << ":/rc/img/toolbar/checked.png" << int(QMessageBox::Information);
        QTest::newRow("information") << "information" << "Info" << ":/rc/img/information.png" << int(QMessageBox::Information);
        QTest::newRow("error") << "error" << "Error" << ":/rc/img/error.png" << int(QMessageBox::Warning);
        QTest::newRow("warning") << "warning" << "Warning" << ":/rc/img/error.png" << int(QMessageBox::Warning);
        QTest::newRow("question") << "question" << "Question" << ":/rc/img/question.png" << int(QMessageBox::Question);
        QTest::newRow("unknown kind") << "unknown" << "Info" << "" << int(QMessageBox::Information);
    }
    void kinds_have_title_picture_and_icon() {
        QFETCH(QString, op);
        QFETCH(QString, title);
        QFETCH(QString, pixmap);
        QFETCH(int, std_icon);
        MsgBox mb(m_win.get());
        if (op == QLatin1String("unknown")) {
            // The calls by name in the other branch each fix their own kind, so an unknown one can
            // be passed only by casting a value and building the box directly.
            mb._create_message_box(static_cast<MsgBoxType>(9), QStringLiteral("m"));
            QVERIFY(mb._q_message_box);
            QVERIFY(!mb._q_message_box->isVisible());  // built, never shown
        } else {
            // Scheduled first because the call below blocks until the box is answered; a line
            // after it would be reached too late.
            answer_next_box(close_with_escape);
            if (op == QLatin1String("success")) mb.success(QStringLiteral("m"));
            if (op == QLatin1String("information")) mb.information(QStringLiteral("m"));
            // With user_error the text stays "m"; otherwise error() puts its lead-in before it and
            // the common text check below would fail.
            if (op == QLatin1String("error")) mb.error(QStringLiteral("m"), {.user_error = true});
            if (op == QLatin1String("warning")) mb.warning(QStringLiteral("m"));
            if (op == QLatin1String("question")) QVERIFY(mb.question(QStringLiteral("m")).has_value());
        }
        // The box outlives its modal loop, so its title, text and icon can still be read after it
        // was closed.
        QMessageBox* box = mb._q_message_box;
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), QStringLiteral("m"));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->parentWidget(), m_win.get());
        if (pixmap.isEmpty()) {
            QCOMPARE(int(box->icon()), std_icon);
        } else {
            // QMessageBox reports NoIcon once a pixmap of its own is set, so the picture itself
            // has to be compared as well.
            QCOMPARE(int(box->icon()), int(QMessageBox::NoIcon));
            QCOMPARE(pixels(box->iconPixmap()), pixels_of(pixmap));
        }
        // Without pictures every kind falls back to its standard icon (ERROR and WARN: Warning).
        MsgBox bare(m_win.get());
        bare.success_pixmap.reset();
        bare.information_pixmap.reset();
        bare.err_pixmap.reset();
        bare.warning_pixmap.reset();
        bare.question_pixmap.reset();
        // Lists all six op names of the data table, because value() would quietly return a
        // zero-valued kind for a missing one.
        const QMap<QString, MsgBoxType> kinds{{"success", MsgBoxType::SUCCESS}, {"information", MsgBoxType::INFO},
                                              {"error", MsgBoxType::ERROR}, {"warning", MsgBoxType::WARN},
                                              {"question", MsgBoxType::QUESTION},
                                              {"unknown", static_cast<MsgBoxType>(9)}};
        bare._create_message_box(kinds.value(op), QStringLiteral("m"));
        QCOMPARE(int(bare._q_message_box->icon()), std_icon);
    }

    void error_and_warning_share_one_picture() {
        MsgBox mb(nullptr);
        QVERIFY(mb.err_pixmap && mb.warning_pixmap);
        QCOMPARE(pixels(*mb.err_pixmap), pixels(*mb.warning_pixmap));
        // The control for the line above: the two pictures would also be equal if every picture
        // were the same.
        QVERIFY(pixels(*mb.err_pixmap) != pixels(*mb.success_pixmap));
    }

    // 500 is the last length shown whole. Past it the details become the full message, two
    // newlines and the given details, so with empty or absent details the text ends in the bare
    // newlines.
    void long_messages_are_cut_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<std::optional<QString>>("details");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("expected_details");
        const QString m500 = repeat_char(QLatin1Char('a'), 500);
        const QString m501 = repeat_char(QLatin1Char('a'), 501);
        QTest::newRow("500 shown whole") << 500 << std::optional<QString>(QStringLiteral("D")) << false << "D";
        QTest::newRow("501 moved to details") << 501 << std::optional<QString>(QStringLiteral("D")) << true
                                              << m501 + QStringLiteral("\n\nD");
        QTest::newRow("501 empty details") << 501 << std::optional<QString>(QString()) << true << m501 + "\n\n";
        QTest::newRow("501 absent details") << 501 << std::optional<QString>() << true << m501 + "\n\n";
    }
    void long_messages_are_cut() {
        QFETCH(int, length);
        QFETCH(std::optional<QString>, details);
        QFETCH(bool, cut);
        QFETCH(QString, expected_details);
        MsgBox mb(m_win.get());
        const QString msg = repeat_char(QLatin1Char('a'), length);
        answer_next_box(close_with_escape);
        mb.information(msg, {.details = details});
        QVERIFY(mb._q_message_box);
        // The marker is added after the cut and not counted in it: a message of 501 shows 500
        // letters plus the 7 characters of the marker, 507 in all.
        if (cut)
            QCOMPARE(mb._q_message_box->text(), repeat_char(QLatin1Char('a'), 500) + QStringLiteral("...\n..."));
        else
            QCOMPARE(mb._q_message_box->text(), msg);
        QCOMPARE(mb._q_message_box->detailedText(), expected_details);
    }

    void the_cut_counts_characters_not_utf16_units() {
        MsgBox mb(m_win.get());
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
        QString msg;
        // Each round adds 2 to the size of the QString, so the finished message measures 1000
        // units but 500 characters. A limit on size() would already cut it, and a cut at unit 500
        // would leave only 250 emoji.
        for (int i = 0; i < 500; ++i) msg += emoji;
        mb._create_message_box(MsgBoxType::INFO, msg);
        QCOMPARE(mb._q_message_box->text(), msg);  // 500 characters: whole
        // 501 characters, or 1002 units; the expected text keeps 500 whole pairs and drops the
        // last one.
        mb._create_message_box(MsgBoxType::INFO, msg + emoji);
        QCOMPARE(mb._q_message_box->text(), msg + QStringLiteral("...\n..."));
    }

    // 201 is the first length past the macOS limit of 200, while 5000 stays whole elsewhere. The
    // mac column is forced through OSHelper, so both cases run on either system.
    void details_are_cut_only_on_mac_data() {
        QTest::addColumn<bool>("mac");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("mac 200") << true << 200 << false;
        QTest::newRow("mac 201") << true << 201 << true;
        QTest::newRow("linux 201") << false << 201 << false;
        QTest::newRow("linux 5000") << false << 5000 << false;
    }
    void details_are_cut_only_on_mac() {
        QFETCH(bool, mac);
        QFETCH(int, length);
        QFETCH(bool, cut);
        // Set before the MsgBox exists, so the forced answer holds for its construction and for
        // the building of the box.
        vantoracore::OSHelper::set_is_mac_for_tests(mac);
        MsgBox mb(m_win.get());
        const QString details = repeat_char(QLatin1Char('d'), length);
        mb._create_message_box(MsgBoxType::ERROR, QStringLiteral("m"), details);
        const QString expected =
            cut ? repeat_char(QLatin1Char('d'), 200) + QStringLiteral(" ...\n\nSee more in application logs") : details;
        QCOMPARE(mb._q_message_box->detailedText(), expected);
    }

    void a_moved_long_message_is_cut_again_on_mac() {
        vantoracore::OSHelper::set_is_mac_for_tests(true);
        MsgBox mb(m_win.get());
        // Two cuts in a row: 501 letters exceed the message limit, so the message moves to the
        // details as 501 + 2 = 503 characters, and these exceed 200 and are cut in turn. Were the
        // details cut before the message is moved, all 501 letters would show up there.
        mb._create_message_box(MsgBoxType::INFO, repeat_char(QLatin1Char('a'), 501));
        QCOMPARE(mb._q_message_box->detailedText(),
                 repeat_char(QLatin1Char('a'), 200) + QStringLiteral(" ...\n\nSee more in application logs"));
    }

    void titles_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("absent") << std::optional<QString>() << "Warning";
        // An empty title counts as absent: the box falls back to the kind's own title and does not
        // show a blank one.
        QTest::newRow("empty") << std::optional<QString>(QString()) << "Warning";
        QTest::newRow("given") << std::optional<QString>(QStringLiteral("Careful")) << "Careful";
    }
    void titles() {
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, shown);
        MsgBox mb(m_win.get());
        answer_next_box(close_with_escape);
        mb.warning(QStringLiteral("w"), {.title = title});
        QCOMPARE(mb._q_message_box->windowTitle(), shown);
        QCOMPARE(mb._q_message_box->text(), QStringLiteral("w"));  // a warning gets no lead-in
    }

    void custom_pictures_data() {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("pixmap");  // empty: the standard Information icon
        QTest::newRow("loads") << ":/rc/img/question.png" << ":/rc/img/question.png";
        QTest::newRow("missing path: standard icon, not the kind's picture") << ":/rc/img/no_such.png" << "";
        // An empty path is not treated as a picture that failed to load: success keeps its own
        // picture here, while the row above loses it.
        QTest::newRow("empty path ignored") << "" << ":/rc/img/toolbar/checked.png";
    }
    void custom_pictures() {
        QFETCH(QString, custom);
        QFETCH(QString, pixmap);
        MsgBox mb(m_win.get());
        answer_next_box(close_with_escape);
        mb.success(QStringLiteral("s"), {.custom_pixmap_resource = custom});
        QMessageBox* box = mb._q_message_box;
        QVERIFY(box);
        if (pixmap.isEmpty()) {
            QCOMPARE(box->icon(), QMessageBox::Information);
            QVERIFY(!mb.custom_pixmap);
        } else {
            QCOMPARE(pixels(box->iconPixmap()), pixels_of(pixmap));
        }
    }

    // Shows three boxes in turn through one MsgBox, to check that the reply belongs to the latest
    // box and that nothing is left over from the one before.
    void extra_check_box() {
        MsgBox mb(m_win.get());
        QVERIFY(!mb.additional_question_reply());  // before any box

        answer_next_box([](QMessageBox* box) {
            QVERIFY(box->checkBox());
            // Ticked before the box closes; the reply is read only after information() has
            // returned.
            box->checkBox()->setChecked(true);
            close_with_escape(box);
        });
        mb.information(QStringLiteral("i"), {.additional_question = QStringLiteral("Do not ask again")});
        QCOMPARE(mb._q_message_box->checkBox()->text(), QStringLiteral("Do not ask again"));
        QVERIFY(mb.additional_question_reply());

        answer_next_box(close_with_escape);
        // A question that is present but empty still gets a check box; only an absent one gets
        // none. The new box starts unticked, so the true reply of the previous box must not
        // survive.
        mb.question(QStringLiteral("q"), {.additional_question = QString()});
        QVERIFY(mb._q_message_box->checkBox());
        QCOMPARE(mb._q_message_box->checkBox()->text(), QString());
        QVERIFY(!mb.additional_question_reply());

        answer_next_box(close_with_escape);
        mb.information(QStringLiteral("i"));
        QVERIFY(!mb._q_message_box->checkBox());
        QVERIFY(!mb._additional_question_checkbox);
        QVERIFY(!mb.additional_question_reply());
    }

    void error_texts_data() {
        QTest::addColumn<std::optional<QString>>("msg");
        QTest::addColumn<bool>("user_error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lead-in") << std::optional<QString>(QStringLiteral("M")) << false
                                 << "An error occurred:\n\nM";
        QTest::newRow("user error unchanged") << std::optional<QString>(QStringLiteral("M")) << true << "M";
        // After the lead-in an absent message is spelled out as None and shown. With user_error
        // set it is a failure instead, as a_failure_goes_to_standard_error checks.
        QTest::newRow("absent message") << std::optional<QString>() << false << "An error occurred:\n\nNone";
    }
    void error_texts() {
        QFETCH(std::optional<QString>, msg);
        QFETCH(bool, user_error);
        QFETCH(QString, shown);
        MsgBox mb(m_win.get());
        answer_next_box(close_with_escape);
        mb.error(msg, {.user_error = user_error});
        QCOMPARE(mb._q_message_box->text(), shown);
        QCOMPARE(mb._q_message_box->detailedText(), QString());
    }

    // Neither part passes 500 alone, but together they make 510. The box then shows the 20
    // characters of the lead-in and 480 letters, and the details get all 510.
    void error_lead_in_counts_toward_the_cut() {
        MsgBox mb(m_win.get());
        answer_next_box(close_with_escape);
        const QString msg = repeat_char(QLatin1Char('x'), 490);  // 490 + the 20-character lead-in
        mb.error(msg);
        const QString full = QStringLiteral("An error occurred:\n\n") + msg;
        QCOMPARE(mb._q_message_box->text(), full.left(500) + QStringLiteral("...\n..."));
        QCOMPARE(mb._q_message_box->detailedText(), full + QStringLiteral("\n\n"));
    }

    // The details get what the exception says, headed as its messages: a box never shows a trace.
    void exc_info_appends_the_error_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<std::optional<QString>>("details");
        QTest::addColumn<std::optional<QString>>("thrown");  // the exception's message; none: no exception
        QTest::addColumn<QString>("appended");
        const std::optional<QString> fire(QStringLiteral("disk on fire"));
        const QString messages = QStringLiteral("Error messages:\ndisk on fire");
        QTest::newRow("error, empty details") << "error" << std::optional<QString>(QString()) << fire << messages;
        QTest::newRow("error, absent details") << "error" << std::optional<QString>() << fire << messages;
        QTest::newRow("error, details D") << "error" << std::optional<QString>(QStringLiteral("D")) << fire << messages;
        QTest::newRow("warning, details D") << "warning" << std::optional<QString>(QStringLiteral("D")) << fire << messages;
        // The exception's message is an empty string here, which gets a sentence of its own,
        // distinct from the row below where nothing was thrown.
        QTest::newRow("error, an exception without words")
            << "error" << std::optional<QString>(QStringLiteral("D")) << std::optional<QString>(QString())
            << QStringLiteral("The error gave no message.");
        QTest::newRow("error, no exception") << "error" << std::optional<QString>(QStringLiteral("D")) << std::optional<QString>()
                                             << QStringLiteral("No exception is being handled.");
    }
    void exc_info_appends_the_error() {
        QFETCH(QString, op);
        QFETCH(std::optional<QString>, details);
        QFETCH(std::optional<QString>, thrown);
        QFETCH(QString, appended);
        MsgBox mb(m_win.get());
        // Shared by both paths below, so a row with an exception and one without differ only in
        // where the call is made.
        auto show = [&] {
            answer_next_box(close_with_escape);
            if (op == QLatin1String("error"))
                mb.error(QStringLiteral("M"), {.details = details, .exc_info = true});
            else
                mb.warning(QStringLiteral("M"), {.details = details, .exc_info = true});
        };
        if (thrown) {
            try {
                throw std::runtime_error(thrown->toStdString());
            } catch (...) {
                // Has to run inside the handler: the current exception can be reached only while
                // it is being handled.
                show();
            }
        } else {
            show();
        }
        QVERIFY(mb._q_message_box);
        // Absent and empty details lead to the same text, so value_or covers both rows.
        QCOMPARE(mb._q_message_box->detailedText(), details.value_or(QString()) + appended);
        QCOMPARE(mb._q_message_box->text(),
                 op == QLatin1String("error") ? QStringLiteral("An error occurred:\n\nM") : QStringLiteral("M"));
        QCOMPARE(mb._q_message_box->windowTitle(), op == QLatin1String("error") ? QStringLiteral("Error")
                                                                                 : QStringLiteral("Warning"));
    }

    void question_answers_data() {
        QTest::addColumn<bool>("yes_no");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::newRow("no buttons: OK") << false << int(Qt::Key_Return) << int(QMessageBox::Ok);
        QTest::newRow("Enter: Yes") << true << int(Qt::Key_Enter) << int(QMessageBox::Yes);
        QTest::newRow("Escape: No") << true << int(Qt::Key_Escape) << int(QMessageBox::No);
    }
    void question_answers() {
        QFETCH(bool, yes_no);
        QFETCH(int, key);
        QFETCH(int, answer);
        MsgBox mb(m_win.get());
        answer_next_box([key](QMessageBox* box) { QTest::keyClick(box, Qt::Key(key)); });
        QuestionOpts opts;
        // Without yes_no the options stay untouched, so question() has to supply the button
        // itself; the expected answer is then OK.
        if (yes_no) {
            opts.buttons = mb.Yes | mb.No;
            opts.default_button = mb.Yes;
        }
        const std::optional<QMessageBox::StandardButton> got = mb.question(QStringLiteral("Sure?"), opts);
        QVERIFY(got.has_value());
        QCOMPARE(int(*got), answer);
    }

    // Passing NoButton outright has to act like leaving the options out, giving a box with a
    // single OK button.
    void no_button_counts_as_not_given() {
        MsgBox mb(m_win.get());
        answer_next_box([](QMessageBox* box) {
            QCOMPARE(box->buttons().size(), 1);
            box->buttons().first()->click();
        });
        const auto got = mb.question(QStringLiteral("q"), {.buttons = QMessageBox::StandardButtons(QMessageBox::NoButton),
                                                           .default_button = QMessageBox::NoButton});
        QCOMPARE(got, std::optional<QMessageBox::StandardButton>(QMessageBox::Ok));
    }

    void a_failure_goes_to_standard_error() {
        MsgBox mb(m_win.get());
        QString err;
        // Starts as Yes so that the check for no value proves question() returned none, and not
        // merely that nothing was assigned.
        std::optional<QMessageBox::StandardButton> answer = QMessageBox::Yes;
        {
            StderrCapture cap;
            // user_error matters here: without it the absent message would become a lead-in with
            // None, and a modal box would open with no answer scheduled for it.
            mb.error(std::nullopt, {.details = QStringLiteral("D"), .user_error = true});
            answer = mb.question(std::nullopt);
            // Read while still in this block, which also puts standard error back before the
            // comparisons below can report anything.
            err = cap.text();
        }
        QCOMPARE(err, QStringLiteral("Error occurred while displaying message. The message is absent. Message: None\n"
                                     "Details: D\n"
                                     "Error occurred while displaying message. The message is absent. Message: None\n"
                                     "Details: \n"));
        QVERIFY(!answer.has_value());
        // The box built up to the failure stays, unshown.
        QVERIFY(mb._q_message_box);
        QVERIFY(!mb._q_message_box->isVisible());
    }

    void replaced_boxes_are_released() {
        MsgBox mb(m_win.get());
        mb._create_message_box(MsgBoxType::INFO, QStringLiteral("first"), QString(), {}, QStringLiteral("q"));
        // QPointer turns null when its object is deleted, which lets the checks below tell a
        // released box from a kept one.
        QPointer<QMessageBox> first = mb._q_message_box.data();
        QPointer<QCheckBox> first_check = mb._additional_question_checkbox.data();
        // No event loop runs in this test, so a deleteLater would stay pending; sending the event
        // by hand carries it out now. This first round shows that the current box has no deletion
        // waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first);  // kept until the next box
        mb._create_message_box(MsgBoxType::INFO, QStringLiteral("second"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QVERIFY(!first_check);
        QVERIFY(mb._q_message_box);
        QCOMPARE(mb._q_message_box->text(), QStringLiteral("second"));
        // The window is shared with the other tests, so a count of one also shows that none of
        // their boxes is left under it.
        QCOMPARE(m_win->findChildren<QMessageBox*>().size(), 1);
    }

    void null_parent_gives_a_top_level_box() {
        MsgBox mb(nullptr);
        answer_next_box(close_with_escape);
        mb.success(QStringLiteral("alone"));
        QVERIFY(mb._q_message_box);
        QVERIFY(!mb._q_message_box->parentWidget());
        QVERIFY(mb._q_message_box->isWindow());
    }
};

VNT_TEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
