// MsgBox with no application object at all: nothing is built or shown, the message goes to standard
// error (once by the box, once by the operation's guard), and question answers none. This suite has a
// main of its own that never creates QApplication.
#include "base/message_box.h"
#include "test_common.h"

#include <QFile>
#include <QTemporaryFile>
#include <unistd.h>

namespace {

class StderrCapture {
public:
    // Points descriptor 2 at the temporary file. The flush comes first so earlier text still
    // reaches the old target, and the duplicate in m_saved is the way back.
    StderrCapture() {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Restores first, which flushes pending text into the file, then reads it through a second
    // handle that starts at the beginning.
    QString text() {
        restore();
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private:
    // Does its work once; a later call, such as the destructor's after text(), finds -1 and
    // returns.
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Start of the second report that each call writes; the rows add the message and details that
// follow it.
const QString kGuardLine = QStringLiteral("Error occurred while displaying message. No message box was built to show. ");

}  // namespace

class TestMessageBoxNoApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks the premise of the suite: with an application present the other tests would open
    // modal boxes that nobody answers.
    void there_is_no_application() { QVERIFY(!QCoreApplication::instance()); }

    void construction_builds_no_pictures() {
        MsgBox mb(nullptr);
        // A QPixmap needs a running GUI application, so without one all six pictures have to stay
        // empty.
        QVERIFY(!mb.success_pixmap && !mb.err_pixmap && !mb.warning_pixmap && !mb.question_pixmap &&
                !mb.information_pixmap && !mb.custom_pixmap);
        QCOMPARE(mb.Yes, QMessageBox::Yes);
        QCOMPARE(mb.No, QMessageBox::No);
        QVERIFY(!mb.additional_question_reply());
    }

    // The two reports treat empty details differently: the box's own leaves the Details line out,
    // while the guard's prints it with nothing after the colon.
    void messages_go_to_standard_error_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("expected");
        QTest::newRow("success with details")
            << "success" << "D"
            << QStringLiteral("Error occurred. hello\nDetails: D\n") + kGuardLine +
                   QStringLiteral("Message: hello\nDetails: D\n");
        QTest::newRow("information without details")
            << "information" << ""
            << QStringLiteral("Error occurred. hello\n") + kGuardLine + QStringLiteral("Message: hello\nDetails: \n");
        // The lead-in is added before either report is written, so it appears in both.
        QTest::newRow("error gets its lead-in")
            << "error" << ""
            << QStringLiteral("Error occurred. An error occurred:\n\nhello\n") + kGuardLine +
                   QStringLiteral("Message: An error occurred:\n\nhello\nDetails: \n");
        QTest::newRow("warning") << "warning" << "D"
                                 << QStringLiteral("Error occurred. hello\nDetails: D\n") + kGuardLine +
                                        QStringLiteral("Message: hello\nDetails: D\n");
        QTest::newRow("question") << "question" << ""
                                  << QStringLiteral("Error occurred. hello\n") + kGuardLine +
                                         QStringLiteral("Message: hello\nDetails: \n");
    }
    void messages_go_to_standard_error() {
        QFETCH(QString, op);
        QFETCH(QString, details);
        QFETCH(QString, expected);
        MsgBox mb(nullptr);
        const QString msg = QStringLiteral("hello");
        // Starts as Yes, so an empty answer at the end must have come from question().
        std::optional<QMessageBox::StandardButton> answer = QMessageBox::Yes;
        QString err;
        {
            StderrCapture cap;
            if (op == QLatin1String("success")) mb.success(msg, {.details = details});
            if (op == QLatin1String("information")) mb.information(msg, {.details = details});
            if (op == QLatin1String("error")) mb.error(msg, {.details = details});
            if (op == QLatin1String("warning")) mb.warning(msg, {.details = details});
            if (op == QLatin1String("question"))
                answer = mb.question(msg, {.details = details, .buttons = mb.Yes | mb.No});
            err = cap.text();
        }
        QCOMPARE(err, expected);
        QVERIFY(!mb._q_message_box);
        if (op == QLatin1String("question")) QVERIFY(!answer.has_value());
    }
};

// Calls qExec directly because the usual Qt Test main macros create an application object, which
// this suite must do without.
int main(int argc, char** argv) {
    vnt_test::prepare_env();
    TestMessageBoxNoApp tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_message_box_noapp.moc"
