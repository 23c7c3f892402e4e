/*
 * Checks the highlighting, font, delay and dialog helpers from base/common_widgets.h, and the
 * generated pick-values form, by driving real widgets and comparing exact style sheets, texts and
 * states. Qt Test runs initTestCase once to point the application log at a temporary folder, then
 * init before each test and data row to reset the global debug flag, the dark-mode flag and the
 * log mark, so tests may leave these changed. A slot ending in _data fills the table that the slot
 * of the same name reads with QFETCH. Modal calls block, so whatever closes them, a BoxAnswerer or
 * a single-shot timer, has to be set up before the call.
 */
#include "test_common.h"

#include "base/app_status.h"
#include "base/common_widgets.h"

#include "../vantora/base/ui_ui_pick_values_form.h"  // generated for this suite from the form

#include "vantoracore/core_def.h"
#include "vantoracore/log.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

using vantoracore::CoreDef;
using vantoracore::OPResult;

namespace {

// The exact text a highlight adds: this one while is_dark_mode is false, the next while it is
// true. Tests compare whole style sheets, so even a changed space in the application's string
// fails them.
const QString kLight = QStringLiteral("color: blue; font-weight: bold;");
const QString kDark = QStringLiteral("color: orange; font-weight: bold;");

// Answers the next visible message box: records what it showed and closes it. Stops polling when it
// goes out of scope.
class BoxAnswerer {
public:
    // Create it before the call that opens the box: that call does not return until the box
    // closes, and the timer keeps firing inside the box's own event loop.
    BoxAnswerer() {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Other top-level widgets, such as the owner window or the dialog under test, fail
                // the cast; a message box that exists but is not on screen is passed over until it
                // shows.
                if (!box || !box->isVisible()) continue;
                seen = true;
                title = box->windowTitle();
                text = box->text();
                // One instance answers one box. A second popup needs a new BoxAnswerer, or nothing
                // would close it.
                m_poll.stop();
                box->done(QMessageBox::Ok);
                return;
            }
        });
        m_poll.start();
    }
    // Stays false when no box appeared, which is how a test proves that nothing was shown; title
    // and text are then still null strings.
    bool seen = false;
    QString title, text;

private:
    // As a member it dies with the object and takes the connection along, so the lambda's captured
    // this cannot be used after destruction.
    QTimer m_poll;
};

// Rows of a data table carry a font change.
struct FontChangeBox {
    FontChange change;
};

// Clicks an item's check box with the mouse.
void click_check_box(QListWidget* list, int row) {
    // The row must exist, since the item is used without a null check, and the list must already
    // be shown and laid out or the rectangle below means nothing.
    QListWidgetItem* item = list->item(row);
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    opt.rect = list->visualItemRect(item);
    // The style only reserves room for a check box when told that the item has one; the text and
    // state complete the option so the computed layout matches the painted row.
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = item->text();
    opt.checkState = item->checkState();
    // Asking the style for the indicator's place avoids fixed pixel offsets, which would differ
    // between styles and fonts.
    const QRect check = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
    // The item rectangle is in viewport coordinates, so the click has to go to the viewport and
    // not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, check.center());
}

}  // namespace

// Lets these types travel through addColumn, newRow and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace and ahead of the first use.
Q_DECLARE_METATYPE(FontChangeBox)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestCommonWidgets : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Log checks read only what was written after the last mark, so messages from earlier tests do
    // not count.
    vnt_test::LogCapture m_log;

    QString log_since_mark() { return m_log.since_mark(); }
    void mark_log() { m_log.mark(); }

private Q_SLOTS:
    void initTestCase() {
        // If this fails, Qt Test runs none of the tests, so none can write its log to an invalid
        // path.
        QVERIFY(m_dir.isValid());
        m_log.start(m_dir.filePath(QStringLiteral("vantora.log")), false);
    }
    // Also runs between the rows of one table. fix_dark_mode, for example, leaves is_dark_mode
    // true, and the next light-mode test would otherwise expect the wrong colour.
    void init() {
        CoreDef::set_debug(false);
        app_status_glbl().is_dark_mode = false;
        mark_log();
    }

    // ---- highlighting

    void highlight_merge_data() {
        // Column names and types must match the QFETCH lines in highlight_merge exactly; a
        // mismatch shows up at run time, not when compiling.
        QTest::addColumn<bool>("group_box");
        QTest::addColumn<QString>("object_name");
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("expected");

        QTest::newRow("light, empty sheet") << false << "" << "" << false << kLight;
        QTest::newRow("dark, empty sheet") << false << "" << "" << true << kDark;
        // A sheet without braces simply gets the highlight appended, with nothing in between.
        QTest::newRow("bare declarations") << false << "" << "color: red;" << false << "color: red;" + kLight;
        // With a rule present, the highlight goes in before the last closing brace with a space on
        // each side. The original already has a space there, hence the two spaces after "red;".
        QTest::newRow("one rule") << false << "" << "QLabel { color: red; }" << false
                                  << "QLabel { color: red;  " + kLight + " }";
        QTest::newRow("two rules: into the last") << false << "" << "QLabel { color: red; } QLabel:hover {}" << true
                                                  << "QLabel { color: red; } QLabel:hover { " + kDark + " }";
        // A group box gets the highlight wrapped in a selector built from its object name, so an
        // empty name leaves a bare "#", as the next row shows.
        QTest::newRow("group box") << true << "data_source_group_box" << "" << false
                                   << "QGroupBox#data_source_group_box{" + kLight + "}";
        QTest::newRow("group box without name") << true << "" << "" << false << "QGroupBox#{" + kLight + "}";
        // The same insertion before the last brace applies here, so the whole QGroupBox#gb block
        // ends up inside the existing rule.
        QTest::newRow("group box with a rule") << true << "gb" << "QGroupBox { border: 1px; }" << false
                                               << "QGroupBox { border: 1px;  QGroupBox#gb{" + kLight + "} }";
    }
    void highlight_merge() {
        QFETCH(bool, group_box);
        QFETCH(QString, object_name);
        QFETCH(QString, original);
        QFETCH(bool, dark);
        QFETCH(QString, expected);

        QWidget window;
        // The window is the parent and deletes the widget when the test ends.
        QWidget* w = group_box ? static_cast<QWidget*>(new QGroupBox(&window)) : new QLabel(&window);
        w->setObjectName(object_name);
        w->setStyleSheet(original);
        // The widget has to be visible when the time runs out, because a hidden one is not
        // restored; see hidden_widget_keeps_highlight.
        window.show();
        app_status_glbl().is_dark_mode = dark;
        WidgetAnimator animator;
        animator.highlight_widget(w, 100);
        // The highlight is in place as soon as the call returns, with no event processing; only
        // the restore waits for the timer.
        QCOMPARE(w->styleSheet(), expected);
        QTRY_COMPARE_WITH_TIMEOUT(w->styleSheet(), original, 2000);
    }

    void custom_style_is_set_verbatim() {
        QLineEdit edit;
        edit.show();
        WidgetAnimator animator;
        animator.set_animation_to_widget(&edit, QStringLiteral("border: 1px solid red"), 50);
        QCOMPARE(edit.styleSheet(), QStringLiteral("border: 1px solid red"));
        QTRY_COMPARE(edit.styleSheet(), QString());
    }

    void zero_time_restores_at_next_pass() {
        QLabel label;
        label.show();
        WidgetAnimator animator;
        animator.set_animation_to_widget(&label, QStringLiteral("color: red;"), 0);
        // Even with a time of 0 the style is applied first. The restore waits for the event loop,
        // and a single pass is enough to run it.
        QCOMPARE(label.styleSheet(), QStringLiteral("color: red;"));
        QCoreApplication::processEvents();
        QCOMPARE(label.styleSheet(), QString());
    }

    void default_time_is_three_seconds() {
        QLabel label;
        label.show();
        WidgetAnimator animator;
        QElapsedTimer clock;
        clock.start();
        animator.highlight_widget(&label);
        // 2700 ms lies below the earliest permitted restore, 3000 ms less 5% = 2850 ms, so the
        // highlight must still be there.
        QTest::qWait(2700);
        QCOMPARE(label.styleSheet(), kLight);
        QTRY_COMPARE_WITH_TIMEOUT(label.styleSheet(), QString(), 2000);
        // Qt's coarse timers may fire up to 5% early.
        QVERIFY(clock.elapsed() >= 2850);
    }

    void overlapping_highlights_leave_the_first() {
        QLabel label;
        label.setStyleSheet(QStringLiteral("color: red;"));
        label.show();
        WidgetAnimator animator;
        // Each call remembers the sheet it finds: this one keeps "color: red;", the next keeps
        // "color: red;A;". The restores come at about 200 ms and 900 ms.
        animator.set_animation_to_widget(&label, QStringLiteral("A;"), 200);
        animator.set_animation_to_widget(&label, QStringLiteral("B;"), 900);
        QCOMPARE(label.styleSheet(), QStringLiteral("color: red;A;B;"));
        // The first restore puts back what the first call read...
        QTRY_COMPARE_WITH_TIMEOUT(label.styleSheet(), QStringLiteral("color: red;"), 800);
        // ...the second what the second call read, which holds the first style.
        QTRY_COMPARE_WITH_TIMEOUT(label.styleSheet(), QStringLiteral("color: red;A;"), 2000);
        // Waits on to show that the state is final: no later restore removes the "A;" left behind.
        QTest::qWait(300);
        QCOMPARE(label.styleSheet(), QStringLiteral("color: red;A;"));
    }

    void hidden_widget_keeps_highlight() {
        QLabel label;
        label.show();
        WidgetAnimator animator;
        animator.highlight_widget(&label, 50);
        label.hide();
        // Well past the 50 ms, so the restore came due while the label was hidden. Showing the
        // label again does not make up for it.
        QTest::qWait(200);
        label.show();
        QCOMPARE(label.styleSheet(), kLight);
    }

    void destroyed_widget_or_animator() {
        // The widget goes first: the restore never runs.
        {
            WidgetAnimator animator;
            auto* label = new QLabel();
            label->show();
            animator.highlight_widget(label, 50);
            delete label;
            // Lets the 50 ms pass after the label is gone. There is nothing to compare; the test
            // passes if the pending restore does not touch the deleted widget.
            QTest::qWait(150);
        }
        // The animator goes first: the restore still runs.
        QLabel label;
        label.show();
        {
            WidgetAnimator animator;
            animator.highlight_widget(&label, 50);
        }
        // The pending restore does not depend on the animator's lifetime, so a caller may use a
        // short-lived one.
        QTRY_COMPARE(label.styleSheet(), QString());
    }

    void null_widget_changes_nothing() {
        QLabel shown;
        shown.setObjectName(QStringLiteral("shown"));
        shown.setStyleSheet(QStringLiteral("color: green;"));
        shown.show();
        // Every style sheet in the application, the application's own included.
        const auto sheets = [] {
            QStringList all{QStringLiteral("app=") + qApp->styleSheet()};
            for (QWidget* w : QApplication::allWidgets())
                all << QStringLiteral("%1 %2=%3").arg(w->metaObject()->className(), w->objectName(), w->styleSheet());
            // allWidgets promises no order, so the two snapshots are sorted before they are
            // compared.
            all.sort();
            return all;
        };
        const QStringList before = sheets();
        WidgetAnimator animator;
        animator.set_animation_to_widget(nullptr, QStringLiteral("color: red;"), 0);
        animator.reset_style_sheet(nullptr, QStringLiteral("color: red;"));
        animator.highlight_widget(nullptr, 0);
        // Any restore the calls had scheduled would have run by now.
        QTest::qWait(50);
        QCOMPARE(sheets(), before);
        QCOMPARE(shown.styleSheet(), QStringLiteral("color: green;"));
    }

    // ---- fonts

    void font_change_data() {
        QTest::addColumn<bool>("start_bold");
        QTest::addColumn<FontChangeBox>("change");
        QTest::addColumn<int>("point_size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<QString>("family");

        const QString base = QStringLiteral("DejaVu Sans");
        QTest::newRow("nothing") << false << FontChangeBox{{}} << 10 << false << false << base;
        QTest::newRow("up 1") << false << FontChangeBox{{.increment_size = 1}} << 11 << false << false << base;
        // Both steps apply to the same starting size: 10 + 3 - 1 = 12.
        QTest::newRow("up 3 down 1") << false << FontChangeBox{{.increment_size = 3, .decrement_size = 1}} << 12
                                     << false << false << base;
        QTest::newRow("down 0") << false << FontChangeBox{{.decrement_size = 0}} << 10 << false << false << base;
        // An explicit false removes bold, while a field left unset keeps what the font had, as
        // "bold kept" shows.
        QTest::newRow("not bold on bold") << true << FontChangeBox{{.is_bold = false}} << 10 << false << false << base;
        QTest::newRow("bold kept") << true << FontChangeBox{{.increment_size = 1}} << 11 << true << false << base;
        // is_bold = false wins over the weight given with it; the weight alone, in the next row,
        // does make the font bold.
        QTest::newRow("weight bold, not bold") << false
                                               << FontChangeBox{{.is_bold = false, .weight = QFont::Bold}} << 10
                                               << false << false << base;
        QTest::newRow("weight bold") << false << FontChangeBox{{.weight = QFont::Bold}} << 10 << true << false << base;
        QTest::newRow("family") << false << FontChangeBox{{.family = QStringLiteral("Courier New")}} << 10 << false
                                << false << "Courier New";
        QTest::newRow("italic") << false << FontChangeBox{{.is_italic = true}} << 10 << false << true << base;
    }
    void font_change() {
        QFETCH(bool, start_bold);
        QFETCH(FontChangeBox, change);
        QFETCH(int, point_size);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(QString, family);

        QLabel label;
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(10);
        f.setBold(start_bold);
        label.setFont(f);
        FontHelper::change_font_size(&label, change.change);
        QCOMPARE(label.font().pointSize(), point_size);
        QCOMPARE(label.font().bold(), bold);
        QCOMPARE(label.font().italic(), italic);
        // QFont::family returns the requested name, so the check holds even where Courier New is
        // not installed.
        QCOMPARE(label.font().family(), family);
    }

    void font_change_failure_is_logged() {
        // A null widget is reported by one warning and does not crash. Debug mode is off here, so
        // this message does not depend on it.
        FontHelper::change_font_size(nullptr, {.increment_size = 1});
        const QString log = log_since_mark();
        QCOMPARE(log.count(QStringLiteral("Could not change font")), 1);
        QVERIFY(log.contains(QStringLiteral("warning")));
    }

    void delay_ui_data() {
        QTest::addColumn<double>("secs");
        QTest::addColumn<bool>("processes");
        // Zero and negative delays return without running the event loop, so work that is already
        // queued stays queued.
        QTest::newRow("zero") << 0.0 << false;
        QTest::newRow("negative") << -1.5 << false;
        QTest::newRow("two and a half seconds") << 2.5 << true;
    }
    void delay_ui() {
        QFETCH(double, secs);
        QFETCH(bool, processes);
        bool fired = false;
        // A probe: it fires only if delay_ui processes events, so the flag shows whether that
        // happened.
        QTimer::singleShot(0, [&] { fired = true; });
        QElapsedTimer clock;
        clock.start();
        DelayUITool::delay_ui(secs);
        QCOMPARE(fired, processes);
        // Without pending work each pass returns at once, so the pass limit ends the wait long before
        // the deadline.
        QVERIFY(clock.elapsed() < vnt_test::ms(2000));
        // For the zero and negative rows this proves the probe really was pending and delay_ui had
        // merely not run it.
        QCoreApplication::processEvents();
        QVERIFY(fired);
    }

    // ---- base dialog

    void dialog_members() {
        QWidget owner;
        VNTDialog dlg(&owner);
        QCOMPARE(dlg.parent, &owner);
        QCOMPARE(dlg.parentWidget(), &owner);
        QVERIFY(dlg.logger && dlg.app_status && dlg.core_conf && dlg.app_options && dlg.icons);
        // The dialog holds the same object the tests change through app_status_glbl, so a flag set
        // there takes effect in dialogs that already exist.
        QCOMPARE(dlg.app_status, &app_status_glbl());
        QVERIFY(dlg.message_box && dlg.widget_animator);
        QCOMPARE(dlg.message_box->parent.data(), static_cast<QWidget*>(&dlg));
    }

    void popup_result_texts_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<std::optional<QString>>("msg");
        QTest::addColumn<std::optional<QString>>("intro");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<bool>("user_error");
        QTest::addColumn<QString>("box_title");
        QTest::addColumn<QString>("box_text");

        using S = std::optional<QString>;
        // The table keeps "not given" (none) apart from "given but empty", since both can reach
        // the popup.
        const S none;
        const S a = QStringLiteral("A"), b = QStringLiteral("B"), empty = QString();
        QTest::newRow("success, nothing") << true << none << none << none << false << "Success" << "";
        // The parts are joined by blank lines, intro before message. Only an error that is not a
        // user error gets the "An error occurred:" line in front.
        QTest::newRow("error, both") << false << a << b << none << false << "Error" << "An error occurred:\n\nB\n\nA";
        QTest::newRow("user error, both") << false << a << b << none << true << "Error" << "B\n\nA";
        // An empty message is left out together with its separator, so the text is "B" and not "B"
        // followed by blank lines.
        QTest::newRow("success, empty msg") << true << empty << b << none << false << "Success" << "B";
        QTest::newRow("success, msg only") << true << a << none << S(QStringLiteral("Saved")) << false << "Saved"
                                           << "A";
        // An empty title falls back to the default and an empty intro adds nothing.
        QTest::newRow("success ignores user_error") << true << a << empty << empty << true << "Success" << "A";
    }
    void popup_result_texts() {
        QFETCH(bool, success);
        QFETCH(std::optional<QString>, msg);
        QFETCH(std::optional<QString>, intro);
        QFETCH(std::optional<QString>, title);
        QFETCH(bool, user_error);
        QFETCH(QString, box_title);
        QFETCH(QString, box_text);

        QWidget owner;
        VNTDialog dlg(&owner);
        BoxAnswerer seen;
        dlg.popup_result(success, msg, std::nullopt, title, intro, user_error);
        QVERIFY(seen.seen);
        QCOMPARE(seen.title, box_title);
        QCOMPARE(seen.text, box_text);
    }

    void popup_success_and_error_forward() {
        QWidget owner;
        VNTDialog dlg(&owner);
        {
            BoxAnswerer seen;
            dlg.popup_success(QStringLiteral("done"), std::nullopt, std::nullopt, QStringLiteral("Import"));
            QVERIFY(seen.seen);
            QCOMPARE(seen.title, QStringLiteral("Success"));
            QCOMPARE(seen.text, QStringLiteral("Import\n\ndone"));
        }
        // The first answerer stopped after its box, so the second popup gets its own.
        BoxAnswerer seen;
        // The last argument marks a user error, which is why the text is just "bad" with no line
        // in front.
        dlg.popup_error(QStringLiteral("bad"), std::nullopt, QStringLiteral("Oops"), std::nullopt, true);
        QVERIFY(seen.seen);
        QCOMPARE(seen.title, QStringLiteral("Oops"));
        QCOMPARE(seen.text, QStringLiteral("bad"));
    }

    void popup_op_result_data() {
        QTest::addColumn<bool>("has_result");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<std::optional<QString>>("msg");
        QTest::addColumn<std::optional<QString>>("intro");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("box_title");
        QTest::addColumn<QString>("box_text");

        using S = std::optional<QString>;
        const S none;
        // Without a result nothing pops up, even though there is an intro to show.
        QTest::newRow("no result") << false << false << none << S(QStringLiteral("B")) << false << "" << "";
        QTest::newRow("failed, nothing to say") << true << true << S(QString()) << none << false << "" << "";
        QTest::newRow("failed, intro only") << true << true << S(QString()) << S(QStringLiteral("B")) << true << "Error"
                                            << "An error occurred:\n\nB";
        QTest::newRow("success with msg") << true << false << S(QStringLiteral("A")) << none << true << "Success"
                                          << "A";
    }
    void popup_op_result() {
        QFETCH(bool, has_result);
        QFETCH(bool, failed);
        QFETCH(std::optional<QString>, msg);
        QFETCH(std::optional<QString>, intro);
        QFETCH(bool, shown);
        QFETCH(QString, box_title);
        QFETCH(QString, box_text);

        QWidget owner;
        VNTDialog dlg(&owner);
        std::optional<OPResult> result;
        if (has_result) {
            result = failed ? OPResult::fail(msg.value_or(QString())) : OPResult::ok(msg);
            // Sets the row's message directly, so the test does not depend on what fail and ok do
            // with the text they are given.
            result->msg = msg;
            result->details = QString();
        }
        BoxAnswerer seen;
        dlg.popup_op_result(result, intro);  // returns only once a shown box was closed
        // Three polling intervals of 20 ms: in the rows that expect no box, one that did turn up
        // late would still be noticed.
        QTest::qWait(60);
        QCOMPARE(seen.seen, shown);
        if (shown) {
            QCOMPARE(seen.title, box_title);
            QCOMPARE(seen.text, box_text);
        }
    }

    void fix_dark_mode() {
        QWidget owner;
        VNTDialog dlg(&owner);
        QComboBox combo;
        combo.setStyleSheet(QStringLiteral("color: red;"));
        dlg.fix_dark_mode(&combo);
        QCOMPARE(combo.styleSheet(), QStringLiteral("color: red;"));
        app_status_glbl().is_dark_mode = true;
        dlg.fix_dark_mode(&combo);
        // Dark mode replaces the whole sheet; the earlier "color: red;" is not kept.
        QCOMPARE(combo.styleSheet(), QStringLiteral("color: white;"));
    }

    void fix_dark_mode_failure_logged_in_debug_only() {
        QWidget owner;
        VNTDialog dlg(&owner);
        app_status_glbl().is_dark_mode = true;
        dlg.fix_dark_mode(nullptr);
        QVERIFY(!log_since_mark().contains(QStringLiteral("Could not change stylesheet for dark mode")));
        CoreDef::set_debug(true);
        // Moves the mark past the first call, so the count of 1 belongs to the call made in debug
        // mode.
        mark_log();
        dlg.fix_dark_mode(nullptr);
        QCOMPARE(log_since_mark().count(QStringLiteral("Could not change stylesheet for dark mode")), 1);
    }

    void dialog_font_and_highlight() {
        QWidget owner;
        VNTDialog dlg(&owner);
        QLabel label;
        QFont f = label.font();
        f.setPointSize(9);
        label.setFont(f);
        // Called on the class, so no dialog instance takes part: 9 + 2 = 11 points.
        VNTDialog::change_font_size(&label, {.increment_size = 2, .family = QStringLiteral("Courier New")});
        QCOMPARE(label.font().pointSize(), 11);
        QCOMPARE(label.font().family(), QStringLiteral("Courier New"));

        label.show();
        app_status_glbl().is_dark_mode = true;
        dlg.highlight_widget(&label, 50);
        QCOMPARE(label.styleSheet(), kDark);
        QTRY_COMPARE(label.styleSheet(), QString());
    }

    // ---- pick-values form and dialog

    void form_after_setup() {
        QDialog top;
        Ui::ui_pick_values_form form;
        form.setupUi(&top);
        QCOMPARE(top.objectName(), QStringLiteral("PickValuesDialog"));
        QCOMPARE(top.windowTitle(), QStringLiteral("Pick Values"));
        QCOMPARE(top.size(), QSize(384, 467));
        QCOMPARE(form.listWidget->objectName(), QStringLiteral("listWidget"));
        QCOMPARE(form.buttonBox->objectName(), QStringLiteral("buttonBox"));
        QCOMPARE(form.verticalLayout->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(form.verticalLayout->itemAt(0)->widget(), static_cast<QWidget*>(form.listWidget));
        QCOMPARE(form.verticalLayout->itemAt(1)->widget(), static_cast<QWidget*>(form.buttonBox));
        QCOMPARE(form.listWidget->maximumSize(), QSize(500, 16777215));
        QCOMPARE(form.buttonBox->orientation(), Qt::Horizontal);
        QCOMPARE(form.buttonBox->standardButtons(), QDialogButtonBox::Cancel | QDialogButtonBox::Ok);

        QCOMPARE(form.listWidget->count(), 2);
        // Compared as a whole, so an extra flag such as editable or draggable would fail too.
        const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        QCOMPARE(form.listWidget->item(0)->text(), QStringLiteral("Item 1"));
        QCOMPARE(form.listWidget->item(0)->checkState(), Qt::Checked);
        QCOMPARE(form.listWidget->item(0)->flags(), flags);
        QCOMPARE(form.listWidget->item(1)->text(), QStringLiteral("Item 2"));
        QCOMPARE(form.listWidget->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(form.listWidget->item(1)->flags(), flags);
        QVERIFY(form.listWidget->selectedItems().isEmpty());
        QVERIFY(!form.listWidget->isSortingEnabled());

        // Clicking a sample row's check box toggles it.
        top.show();
        // The click needs real geometry, which exists only once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        click_check_box(form.listWidget, 1);
        QCOMPARE(form.listWidget->item(1)->checkState(), Qt::Checked);

        // retranslateUi keeps texts, states and the sorting flag.
        form.listWidget->setSortingEnabled(true);
        // Sorting was switched on just before, so this shows that refilling the texts leaves the
        // flag on and does not undo the tick made by the click.
        form.retranslateUi(&top);
        QVERIFY(form.listWidget->isSortingEnabled());
        QCOMPARE(form.listWidget->item(0)->text(), QStringLiteral("Item 1"));
        QCOMPARE(form.listWidget->item(1)->checkState(), Qt::Checked);
        QCOMPARE(top.windowTitle(), QStringLiteral("Pick Values"));

        // However wide the dialog, the list stays within 500.
        top.resize(1200, 900);
        // Layout runs through the event loop, hence the retry. The height proves that the list has
        // followed the resize; without it the width check could pass on the old 384-wide layout.
        QTRY_VERIFY(form.listWidget->height() > 600);
        QVERIFY(form.listWidget->width() <= 500);
    }

    void form_buttons_close_the_dialog_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    void form_buttons_close_the_dialog() {
        QFETCH(int, button);
        QFETCH(int, result);
        QWidget owner;
        PickAnyValueDialog dlg(&owner, {QStringLiteral("x"), QStringLiteral("y")});
        // exec blocks, so the clicks are queued beforehand and run inside its loop. With the
        // dialog as context, the call is dropped if the dialog is gone.
        QTimer::singleShot(50, &dlg, [&] {
            dlg.ui->listWidget->item(1)->setCheckState(Qt::Checked);
            QTest::mouseClick(dlg.ui->buttonBox->button(QDialogButtonBox::StandardButton(button)), Qt::LeftButton);
        });
        QCOMPARE(dlg.exec(), result);
        // The choice stays readable after the dialog has closed, whichever way.
        QCOMPARE(dlg.get_selected_items(), QStringList{QStringLiteral("y")});
    }

    void pick_dialog_contents_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("window_title");
        QTest::newRow("empty list, no title") << QStringList{} << std::optional<QString>() << "Pick Values";
        // An empty title counts as none, and the title from the form stays.
        QTest::newRow("empty title") << QStringList{QStringLiteral("a")} << std::optional<QString>(QString())
                                     << "Pick Values";
        QTest::newRow("own title") << QStringList{QStringLiteral("a"), QStringLiteral("b")}
                                   << std::optional<QString>(QStringLiteral("Pick Algorithms")) << "Pick Algorithms";
    }
    void pick_dialog_contents() {
        QFETCH(QStringList, texts);
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, window_title);
        QWidget owner;
        PickAnyValueDialog dlg(&owner, texts, title);
        QCOMPARE(dlg.windowTitle(), window_title);
        // The form's own two sample items must be gone: an empty list gives 0 rows, not 2.
        QCOMPARE(dlg.ui->listWidget->count(), texts.size());
        const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(dlg.ui->listWidget->item(i)->text(), texts.at(i));
            QCOMPARE(dlg.ui->listWidget->item(i)->checkState(), Qt::Unchecked);
            QCOMPARE(dlg.ui->listWidget->item(i)->flags(), flags);
        }
        QCOMPARE(dlg.get_selected_items(), QStringList{});
        QCOMPARE(dlg.parent, &owner);
    }

    void pick_dialog_order_is_list_order() {
        QWidget owner;
        // "knn" stands at rows 0 and 2 on purpose, to show that equal texts remain separate
        // choices.
        const QStringList texts{QStringLiteral("knn"), QStringLiteral("tree"), QStringLiteral("knn"),
                                QStringLiteral("svm")};
        PickAnyValueDialog dlg(&owner, texts, QStringLiteral("Algorithms"));
        QStringList chosen;
        QTimer::singleShot(50, &dlg, [&] {
            QListWidget* list = dlg.ui->listWidget;
            click_check_box(list, 2);  // the third first...
            click_check_box(list, 0);  // ...then the first
            // Space acts on the current row, so row 3 has to be made current first; two presses
            // bring it back to unticked.
            list->setCurrentRow(3);
            QTest::keyClick(list, Qt::Key_Space);  // the keyboard ticks too
            QTest::keyClick(list, Qt::Key_Space);  // and unticks
            QTest::mouseClick(dlg.ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        // Both ticked "knn" rows are returned, not merged into one. The extra parentheses keep the
        // macro from splitting its argument at the comma inside the braces.
        QCOMPARE(dlg.get_selected_items(), (QStringList{QStringLiteral("knn"), QStringLiteral("knn")}));
        QCOMPARE(dlg.ui->listWidget->item(3)->checkState(), Qt::Unchecked);
    }
};

// Expands to main, which prepares the environment before QApplication is built, since Qt reads the
// platform setting at that point. The moc output has to be included below because the Q_OBJECT
// class is defined in a .cpp file.
VNT_TEST_MAIN(TestCommonWidgets)
#include "test_common_widgets.moc"
