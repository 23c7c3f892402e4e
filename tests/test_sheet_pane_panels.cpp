/*
 * Checks the worksheet page layout, its tool bar histogram strip and the side pane that lists
 * comments and system activity, using real widgets inside a fixture window. The form tests call
 * setupUi() on plain widgets, while the layout and tool bar tests put a WSTabUI on a page of the
 * fixture's tab holder. The pane tests fill a WorksheetManager, pass it to
 * WSColabWidget::initialize() and compare the entry widgets built from its log. Tests share the
 * global user name and the dark mode flag, so both are put back after each one. A static object
 * sets up the screens before main() runs, because Qt reads the platform setting when the
 * application object is created.
 */
#include "test_common.h"

#include "tab_fixture.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "grid/mini_hist.h"
#include "base/shared.h"
#include "sheet/sheet_pane_panels.h"

#include "../vantora/sheet/ui_ui_collab_activity_form.h"
#include "../vantora/sheet/ui_ui_collab_inbound_form.h"
#include "../vantora/sheet/ui_ui_collab_outbound_form.h"
#include "../vantora/sheet/ui_ui_collab_panel_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"

#include <QBarSeries>
#include <QCursor>
#include <QDataStream>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using vantoracore::ActivityLog;
using vantoracore::ActivityState;
using vantoracore::WorksheetManager;

// QtTest keeps column values in QVariant, so these types must be known to the meta-type system
// before addColumn() and QFETCH can use them in the data tables below.
Q_DECLARE_METATYPE(ColabTask)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<ActivityState>)

namespace {

// Three screens side by side (1920, 1366 and 2560 wide), so a page can be put on each. Set before the
// application object exists; the shared main keeps a platform that is already chosen.
struct ScreensSetup {
    // Puts the process id in the file name, so test processes running at the same time do not
    // overwrite each other's screen file. If the file can't be opened, the environment stays as it
    // was and the platform plugin is chosen in the usual way.
    ScreensSetup() {
        path = "/tmp/vnt-test-screens-" + std::to_string(::getpid()) + ".json";
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            // The x offsets place each screen at the right edge of the one before: 0, then 1920,
            // then 1920 + 1366 = 3286. The screens therefore touch without overlapping. Logical
            // and base DPI are equal and the pixel ratio is 1, so widths are not scaled.
            std::fputs(R"({"screens":[)"
                       R"({"name":"wide1920","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},)"
                       R"({"name":"laptop1366","x":1920,"y":0,"width":1366,"height":768,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},)"
                       R"({"name":"qhd2560","x":3286,"y":0,"width":2560,"height":1440,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})",
                       f);
            // Closing flushes the text to disk, which must have happened by the time the platform
            // plugin reads the file named in the variable.
            std::fclose(f);
            const std::string platform = "offscreen:configfile=" + path;
            ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        }
    }
    // Runs at static destruction, after main() has returned, so the file exists for the whole life
    // of the application. When the file was never created, remove() fails and the result is
    // ignored.
    ~ScreensSetup() { std::remove(path.c_str()); }
    std::string path;
};
// Being at namespace scope, this object is constructed before main() starts, and that is what gets
// the variable set early enough.
ScreensSetup screens_setup;

// Picks a screen by width alone, which works because the three configured widths differ. Returns
// null when no screen matches, for example when another platform is in use, so callers have to
// check.
QScreen* screen_of_width(int width) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().width() == width) return s;
    return nullptr;
}

// The sizes the splitter keeps for its panes, hidden ones included.
QList<int> stored_splitter_sizes(QSplitter* splitter) {
    // QSplitter::sizes() reports a hidden pane as 0, so the kept sizes are read from the saved
    // state instead. The stream starts with a marker and a version, both 32-bit, followed by the
    // size list. The reads must keep that order, and the rest of the state is left unread.
    QByteArray state = splitter->saveState();
    QDataStream ds(&state, QIODevice::ReadOnly);
    qint32 marker = 0, version = 0;
    QList<int> sizes;
    ds >> marker >> version >> sizes;
    return sizes;
}

// Builds a record directly, without a WorksheetManager, so tests can form combinations freely. The
// two kind flags are independent and may both be false, which filter_table uses. Arguments left
// out stay empty optionals, which differ from an empty user name.
ActivityLog make_log(const QString& text, bool is_comment, bool is_sys_log, std::optional<ActivityState> state = {},
                     std::optional<QString> user = {}, std::optional<QDateTime> time = {}) {
    ActivityLog a;
    a.activity_text = text;
    a.is_comment = is_comment;
    a.is_sys_log = is_sys_log;
    a.activity_state = state;
    a.activity_username = std::move(user);
    a.log_time = std::move(time);
    return a;
}

// Turns the entries into class names, so a test can compare kind and order in one step. The name
// comes from the run-time meta-object, so it is that of the actual entry class even through a
// QWidget pointer.
QStringList kinds_of(const QList<QWidget*>& widgets) {
    QStringList out;
    for (QWidget* w : widgets) out << QString::fromLatin1(w->metaObject()->className());
    return out;
}

// Expects every widget to own a QLabel named content_label, since the result of findChild() is
// used without a check. The activity, inbound and outbound forms all give their text label that
// name.
QStringList texts_of(const QList<QWidget*>& widgets) {
    QStringList out;
    for (QWidget* w : widgets) out << w->findChild<QLabel*>(QStringLiteral("content_label"))->text();
    return out;
}

// Sets LC_TIME for one scope.
struct TimeLocale {
    // setlocale() with a null name only asks for the current setting. The answer is copied into a
    // string before the second call, because that call may overwrite the storage the pointer
    // refers to.
    explicit TimeLocale(const char* name) {
        const char* old = std::setlocale(LC_TIME, nullptr);
        saved = old ? old : "C";
        std::setlocale(LC_TIME, name);
    }
    // Restores the setting when the scope ends, also when a failing QCOMPARE returns early from
    // the test.
    ~TimeLocale() { std::setlocale(LC_TIME, saved.c_str()); }
    std::string saved;
};

// processEvents() does not by itself carry out deleteLater() requests made outside a running event
// loop, so they are sent explicitly first. The null receiver means the requests of all objects.
// The second call then handles whatever else is queued.
void flush_deferred_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The text both bubble forms carry from setupUi(). It is compared once on the bare forms and again
// on entries built without a record, where it must still be there.
const QString kSample = QStringLiteral("Loaded local file /home/user/vantora/samples/sales.csv in 0.42 seconds");

}  // namespace

// QtTest runs the private slots in order and calls init() and cleanup() around each test, and
// around each row of a data table. A slot whose name ends in _data supplies the rows for the slot
// with the same name. Tests must not rely on widgets left by an earlier one, as the window is
// rebuilt every time.
class TestSheetPanePanels : public QObject {
    Q_OBJECT

    std::unique_ptr<TabFixtureWindow> fx;
    // Read once before the first test and written back after each one, because several tests
    // change the user name in the global configuration.
    QString m_saved_user;

    // A worksheet page in the real tab holder.
    QWidget* add_page() {
        // The page belongs to the tab holder, so tests that don't delete it leave that to the
        // destruction of the fixture window. A WSTabUI made on the page goes with it.
        auto* page = new QWidget(fx->win->tab_holder);
        fx->win->tab_holder->addTab(page, QStringLiteral("Sheet"));
        return page;
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        m_saved_user = vantoracore::core_conf_glbl().current_username();
    }

    void init() {
        // The flag is reset before the window is built, so widgets that read it in their
        // constructors start in light mode.
        app_status_glbl().is_dark_mode = false;
        fx = std::make_unique<TabFixtureWindow>();
    }

    // Runs after failed tests too. The window goes first, then the deletions it may have queued
    // are carried out, so that no leftover object reaches into the next test. Only then are the
    // global values restored.
    void cleanup() {
        fx.reset();
        flush_deferred_deletes();
        vantoracore::core_conf_glbl().set_current_username(m_saved_user);
        app_status_glbl().is_dark_mode = false;
    }

    // ---- forms ----

    void panel_form() {
        // The form struct only holds pointers; the widgets and layouts it creates belong to root.
        // They are valid as long as root exists, which here is until the test returns.
        QWidget root;
        Ui::collab_panel_form form;
        form.setupUi(&root);
        QCOMPARE(root.objectName(), QStringLiteral("ws_colab_widget"));
        QCOMPARE(root.size(), QSize(411, 428));
        QCOMPARE(root.windowTitle(), QString());
        QCOMPARE(root.layout(), form.verticalLayout);
        QCOMPARE(form.verticalLayout->contentsMargins(), QMargins(5, 5, 5, 5));
        QCOMPARE(form.verticalLayout->count(), 2);
        // The order of the items is the order on screen: the scrolling list of entries above, the
        // comment box with its button below.
        QCOMPARE(form.verticalLayout->itemAt(0)->widget(), form.scroll_area);
        QCOMPARE(form.verticalLayout->itemAt(1)->widget(), form.comment_container_widget);

        const QList<std::pair<QObject*, QString>> names = {
            {form.verticalLayout, "verticalLayout"},
            {form.scroll_area, "scroll_area"},
            {form.scroll_area_widget_contents, "scroll_area_widget_contents"},
            {form.scroll_area_vl, "scroll_area_vl"},
            {form.comment_container_widget, "comment_container_widget"},
            {form.comment_container_widget_h_layout, "comment_container_widget_h_layout"},
            {form.msg_text_edit, "msg_text_edit"},
            {form.add_msg_tool_button, "add_msg_tool_button"}};
        // A mismatch ends the whole test, since QCOMPARE returns from the enclosing function.
        for (const auto& [obj, name] : names) QCOMPARE(obj->objectName(), name);

        QScrollArea* area = form.scroll_area;
        QCOMPARE(area->frameShape(), QFrame::NoFrame);
        QCOMPARE(area->frameShadow(), QFrame::Sunken);
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(area->widgetResizable());
        // Entries are aligned to the bottom, so a short list sits next to the comment box instead
        // of at the top of the pane. The resizable flag checked before this lets the contents
        // widget follow the width of the area.
        QCOMPARE(area->alignment(), Qt::AlignBottom | Qt::AlignLeft);
        QCOMPARE(area->widget(), form.scroll_area_widget_contents);
        QCOMPARE(form.scroll_area_widget_contents->layout(), form.scroll_area_vl);
        QCOMPARE(form.scroll_area_vl->count(), 0);

        // The fixed vertical policy keeps the comment row from taking height from the list when
        // the pane grows.
        QCOMPARE(form.comment_container_widget->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(form.comment_container_widget_h_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(form.comment_container_widget_h_layout->itemAt(0)->widget(), form.msg_text_edit);
        QCOMPARE(form.comment_container_widget_h_layout->itemAt(1)->widget(), form.add_msg_tool_button);

        QTextEdit* edit = form.msg_text_edit;
        QCOMPARE(edit->toPlainText(), QString());
        QCOMPARE(edit->placeholderText(), QStringLiteral("You can add your comments here..."));
        QCOMPARE(edit->maximumHeight(), 120);
        QCOMPARE(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(edit->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(edit->textInteractionFlags().testFlag(Qt::TextEditable));
        QVERIFY(edit->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        QVERIFY(edit->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));

        QToolButton* button = form.add_msg_tool_button;
        QCOMPARE(button->text(), QString());
        QCOMPARE(button->arrowType(), Qt::RightArrow);
        // The shortcut belongs to the button, not to the text box, so the keyboard goes through
        // the same click as the mouse. ctrl_return_adds_comment exercises it with a real key
        // press.
        QCOMPARE(button->shortcut(), QKeySequence(QStringLiteral("Ctrl+Return")));
        QCOMPARE(button->toolTip(), QStringLiteral("Add your comment to activity trail. \nHint: You can press Ctrl "
                                                   "(Cmd for macOS) + Enter to quickly add."));

        // Nothing is translated: retranslateUi leaves the texts, also the ones set afterwards.
        edit->setPlainText(QStringLiteral("typed"));
        // The title was empty after setupUi(), so a retranslateUi() that assigned any title, even
        // an empty one, would replace this one and be noticed.
        root.setWindowTitle(QStringLiteral("mine"));
        form.retranslateUi(&root);
        QCOMPARE(edit->toPlainText(), QStringLiteral("typed"));
        QCOMPARE(root.windowTitle(), QStringLiteral("mine"));
        // Counting line breaks is a short way to see that the two-line tool tip was neither
        // replaced nor extended by the second call.
        QCOMPARE(button->toolTip().count(QLatin1Char('\n')), 1);
        QCOMPARE(edit->placeholderText(), QStringLiteral("You can add your comments here..."));
    }

    void activity_form() {
        QWidget root;
        Ui::collab_activity_form form;
        form.setupUi(&root);
        QCOMPARE(root.objectName(), QStringLiteral("ws_colab_activity_widget"));
        QCOMPARE(root.size(), QSize(205, 70));
        QCOMPARE(root.windowTitle(), QString());
        QCOMPARE(form.verticalLayout->contentsMargins(), QMargins(5, 5, 5, 5));
        QCOMPARE(form.verticalLayout->count(), 3);
        QSpacerItem* lead = form.verticalLayout->itemAt(0)->spacerItem();
        // spacerItem() gives null for an item that holds a widget or a layout. The check also
        // stops the test before the pointer is used in the lines that follow.
        QVERIFY(lead);
        QCOMPARE(lead->sizeHint(), QSize(1, 1));
        QCOMPARE(lead->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(lead->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(form.verticalLayout->itemAt(1)->widget(), form.date_container_widget);
        QCOMPARE(form.verticalLayout->itemAt(2)->widget(), form.content_container_widget);
        QCOMPARE(form.date_container_widget_h_layout->count(), 2);
        QSpacerItem* push = form.date_container_widget_h_layout->itemAt(0)->spacerItem();
        QVERIFY(push);
        QCOMPARE(push->sizeHint(), QSize(157, 20));
        // The expanding spacer takes the free width of the row and so pushes the date label to the
        // right edge.
        QCOMPARE(push->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(push->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(form.date_container_widget_h_layout->itemAt(1)->widget(), form.date_time_label);
        QCOMPARE(form.content_container_widget_h_layout->count(), 1);

        // The casts give the list a single element type. Looking each object up by its own name
        // and getting the same object back shows that it has a name, that it lies below root and
        // that no other object with that name is found before it.
        for (QObject* obj : {static_cast<QObject*>(form.verticalLayout), static_cast<QObject*>(form.date_container_widget),
                             static_cast<QObject*>(form.date_container_widget_h_layout),
                             static_cast<QObject*>(form.date_time_label),
                             static_cast<QObject*>(form.content_container_widget),
                             static_cast<QObject*>(form.content_container_widget_h_layout),
                             static_cast<QObject*>(form.content_label)})
            QCOMPARE(root.findChild<QObject*>(obj->objectName()), obj);

        // This date is a fixed text in the form. It stays on screen for a record without a log
        // time, which inbound_user_names and bubble_colours_and_no_record depend on.
        QCOMPARE(form.date_time_label->text(), QStringLiteral("2022-09-29 08:23:27"));
        QCOMPARE(form.date_time_label->styleSheet(), QStringLiteral("color: rgb(97, 99, 99);"));
        QCOMPARE(form.content_label->text(), QStringLiteral("test"));
        QCOMPARE(form.content_label->styleSheet(),
                 QStringLiteral("background-color: lightgray;\nborder-radius: 5px;\npadding: 2px 2px 2px 2px;"));
        QVERIFY(form.content_label->wordWrap());
        QVERIFY(form.content_label->openExternalLinks());
        const Qt::TextInteractionFlags flags = form.content_label->textInteractionFlags();
        QVERIFY(flags.testFlag(Qt::TextSelectableByMouse) && flags.testFlag(Qt::TextSelectableByKeyboard) &&
                flags.testFlag(Qt::LinksAccessibleByMouse) && flags.testFlag(Qt::LinksAccessibleByKeyboard));
        // The label can be selected and its links followed, but its text can't be edited.
        QVERIFY(!flags.testFlag(Qt::TextEditable));

        form.content_label->setText(QStringLiteral("mine"));
        form.retranslateUi(&root);
        QCOMPARE(form.content_label->text(), QStringLiteral("mine"));
        QCOMPARE(form.date_time_label->text(), QStringLiteral("2022-09-29 08:23:27"));
    }

    void bubble_forms_data() {
        QTest::addColumn<bool>("inbound");
        QTest::newRow("inbound") << true;
        QTest::newRow("outbound") << false;
    }
    // The two bubble forms are separate types with many equal members. Each branch checks what
    // differs and stores the common widgets in local pointers, so the checks after the branches
    // are written once for both.
    void bubble_forms() {
        QFETCH(bool, inbound);
        QWidget root;
        // Only the form chosen by the row gets a setupUi() call. The pointers in the other one
        // have no usable value, so nothing may read them.
        Ui::collab_inbound_form in_form;
        Ui::collab_outbound_form out_form;
        QLabel* content = nullptr;
        QLabel* date = nullptr;
        QVBoxLayout* vl = nullptr;
        QHBoxLayout* comment_row = nullptr;
        QWidget* comment_container = nullptr;
        if (inbound) {
            in_form.setupUi(&root);
            content = in_form.content_label;
            date = in_form.date_time_label;
            vl = in_form.verticalLayout;
            comment_row = in_form.comment_container_widget_h_layout;
            comment_container = in_form.comment_container_widget;
            QCOMPARE(root.objectName(), QStringLiteral("collab_inbound_form"));
            QCOMPARE(root.size(), QSize(503, 172));
            QCOMPARE(in_form.username_label->text(), QStringLiteral("username_label"));
            QCOMPARE(in_form.username_label->textFormat(), Qt::AutoText);
            QCOMPARE(in_form.date_container_widget_h_layout->indexOf(in_form.username_label), 0);
            // Index 0 for the name and 2 for the date leave one item between them. indexOf()
            // returns -1 for a widget that isn't in the layout, so these lines also check
            // membership.
            QCOMPARE(in_form.date_container_widget_h_layout->indexOf(date), 2);
            QCOMPARE(comment_row->indexOf(content), 0);
            // Here the spacer follows the text, which keeps an inbound bubble away from the right
            // edge. The outbound form has its spacer in front of the text instead, so the two
            // kinds lean to opposite sides.
            QCOMPARE(comment_row->itemAt(1)->spacerItem()->sizeHint(), QSize(41, 10));
            QCOMPARE(comment_row->contentsMargins(), QMargins(0, 0, 0, 0));
            QCOMPARE(content->styleSheet(),
                     QStringLiteral("background-color: white;\nborder-radius: 10px;\npadding: 5px 5px 5px 5px;"));
        } else {
            out_form.setupUi(&root);
            content = out_form.content_label;
            date = out_form.date_time_label;
            vl = out_form.verticalLayout;
            comment_row = out_form.comment_container_widget_h_layout;
            comment_container = out_form.comment_container_widget;
            QCOMPARE(root.objectName(), QStringLiteral("collab_outbound_form"));
            QCOMPARE(root.size(), QSize(394, 206));
            QCOMPARE(out_form.date_container_widget->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(out_form.date_container_widget_h_layout->itemAt(0)->spacerItem()->sizeHint(), QSize(95, 1));
            QCOMPARE(out_form.date_container_widget_h_layout->indexOf(date), 1);
            QSpacerItem* gap = comment_row->itemAt(0)->spacerItem();
            QCOMPARE(gap->sizeHint(), QSize(40, 10));
            // With a fixed policy the gap stays 40 wide however wide the pane gets, and the text
            // takes the rest.
            QCOMPARE(gap->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
            QCOMPARE(comment_row->indexOf(content), 1);
            // The bottom margin is left to the style.
            const QMargins m = comment_row->contentsMargins();
            // The bottom value is replaced by 0 on the left side of the comparison, so this line
            // judges just the other three margins.
            QCOMPARE(QMargins(m.left(), m.top(), m.right(), 0), QMargins(0, 0, 0, 0));
            // The expected value is asked from the style in force, with the container passed along
            // because a style may answer per widget. A fixed number here would tie the test to one
            // style.
            QCOMPARE(m.bottom(), comment_container->style()->pixelMetric(QStyle::PM_LayoutBottomMargin, nullptr,
                                                                         comment_container));
            QCOMPARE(content->styleSheet(), QStringLiteral("background-color: rgb(217, 253, 211);\nborder-radius: "
                                                           "10px;\npadding: 5px 5px 5px 5px;"));
        }
        QCOMPARE(root.windowTitle(), QString());
        QCOMPARE(root.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(vl->contentsMargins(), QMargins(5, 5, 5, 5));
        QCOMPARE(vl->spacing(), 5);
        QCOMPARE(comment_container->objectName(), QStringLiteral("comment_container_widget"));
        QCOMPARE(date->text(), QStringLiteral("2022-09-29 08:23:27"));
        QCOMPARE(date->styleSheet(), QStringLiteral("color: rgb(97, 99, 99);"));
        QCOMPARE(date->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        QCOMPARE(date->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(content->text(), kSample);
        // Comments are typed by users, so the label must not interpret them. With Qt::AutoText,
        // text that looks like markup would be drawn as rich text.
        QCOMPARE(content->textFormat(), Qt::PlainText);
        QVERIFY(content->wordWrap());
        QVERIFY(content->openExternalLinks());
        QVERIFY(content->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        QVERIFY(content->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

        // Markup shows as typed; retranslateUi changes nothing the caller set.
        content->setText(QStringLiteral("<b>bold?</b> <a href=\"x\">link</a>"));
        date->setText(QStringLiteral("later"));
        // The texts are changed first and retranslated afterwards. In the other order the test
        // could not tell whether the call overwrites them.
        form_retranslate(inbound, in_form, out_form, &root);
        QCOMPARE(content->text(), QStringLiteral("<b>bold?</b> <a href=\"x\">link</a>"));
        QCOMPARE(content->textFormat(), Qt::PlainText);
        QCOMPARE(date->text(), QStringLiteral("later"));
        QCOMPARE(root.windowTitle(), QString());
    }

    // ---- layout ----

    void layout_widgets() {
        // The page is placed in the real tab holder before the WSTabUI is built, because the
        // constructor already touches that holder's tab bar and the window's tool bar, as the
        // checks below show.
        QWidget* page = add_page();
        int comment_calls = 0;
        // The value 3 is only there to be overwritten: the later comparison with -1 shows that
        // construction resets the property.
        fx->win->tab_holder->tabBar()->setProperty("previous_index", 3);
        // The object has the page as its parent and is deleted with it, so no test deletes it
        // directly. The callback refers to the local counter, which limits its use to the running
        // time of this test.
        auto* ui = new WSTabUI(page, 7, [&] { ++comment_calls; });

        QCOMPARE(ui->parent(), page);
        QCOMPARE(ui->parent_page, page);
        QCOMPARE(ui->tab_id, 7);
        QCOMPARE(ui->table_view->objectName(), QStringLiteral("tableView_7"));
        QCOMPARE(ui->tab_is_busy_label->objectName(), QStringLiteral("tab_busy_label7"));
        QCOMPARE(ui->toolbar(), fx->win->toolbar);
        QCOMPARE(ui->tab_holder(), fx->win->tab_holder);
        QCOMPARE(static_cast<QStatusBar*>(ui->statusbar()), fx->win->statusBar());
        QCOMPARE(fx->win->tab_holder->tabBar()->property("previous_index").toInt(), -1);

        QCOMPARE(page->layout(), ui->main_v_layout);
        QCOMPARE(ui->main_v_layout->objectName(), QStringLiteral("main_v_layout"));
        QCOMPARE(ui->main_v_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(ui->main_v_layout->itemAt(0)->widget(), ui->splitter);
        QCOMPARE(ui->splitter->orientation(), Qt::Horizontal);
        QCOMPARE(ui->splitter->count(), 2);
        QCOMPARE(ui->splitter->widget(0), ui->left_section_widget);
        QCOMPARE(ui->splitter->widget(1), ui->right_section_widget);
        // Stretch factors of 5 and 1 decide how extra width is shared when the splitter is
        // resized. They are not the starting proportion, which is 3 to 1 and is checked in
        // splitter_sizes.
        QCOMPARE(ui->left_section_widget->sizePolicy().horizontalStretch(), 5);
        QCOMPARE(ui->right_section_widget->sizePolicy().horizontalStretch(), 1);
        QCOMPARE(ui->vbox_layout, ui->left_section_v_layout);
        QCOMPARE(ui->left_section_v_layout->spacing(), 0);
        QCOMPARE(ui->left_section_v_layout->count(), 3);
        QCOMPARE(ui->left_section_v_layout->itemAt(0)->widget(), ui->table_view);
        QCOMPARE(ui->left_section_v_layout->itemAt(1)->widget(), ui->tab_is_busy_label);
        QCOMPARE(ui->left_section_v_layout->itemAt(1)->alignment(), Qt::AlignHCenter);
        QCOMPARE(ui->left_section_v_layout->itemAt(2)->widget(), ui->progress_bar);
        QCOMPARE(ui->progress_bar->parentWidget(), ui->left_section_widget);
        QCOMPARE(ui->progress_bar->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(ui->right_section_v_layout->itemAt(0)->widget(), ui->colab_widget);

        // Everything in the sections starts hidden, the splitter itself does not.
        QVERIFY(ui->table_view->isHidden());
        QVERIFY(ui->tab_is_busy_label->isHidden());
        QVERIFY(ui->progress_bar->isHidden());
        QVERIFY(ui->right_section_widget->isHidden());
        // isHidden() tells whether the widget itself was hidden. isVisible() would not do here,
        // because it is also false when a parent is not shown.
        QVERIFY(!ui->splitter->isHidden());
        QVERIFY(!ui->left_section_widget->isHidden());
        QCOMPARE(ui->tab_is_busy_label->text(), QString());
        QCOMPARE(ui->tab_is_busy_label->alignment(), Qt::AlignCenter);
        QVERIFY(ui->toolbar_mini_hist_actions.isEmpty());
        QVERIFY(ui->toolbar_other_actions.isEmpty());

        // Grid view settings.
        QTableView* tv = ui->table_view;
        QCOMPARE(tv->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(tv->selectionBehavior(), QAbstractItemView::SelectItems);
        QCOMPARE(tv->font().pointSize(), QFont().pointSize());
        // Row height follows the application font: with a font of 9 points, a row is 9 + 10 = 19
        // pixels high.
        QCOMPARE(tv->verticalHeader()->defaultSectionSize(), QFont().pointSize() + 10);
        QCOMPARE(tv->verticalScrollMode(), QAbstractItemView::ScrollPerItem);
        QCOMPARE(tv->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(tv->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(tv->horizontalHeader()->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(tv->horizontalHeader()->defaultAlignment(), Qt::AlignHCenter | Qt::AlignAbsolute);
        QVERIFY(!tv->horizontalHeader()->sectionsMovable());

        // The histogram strip: parent, sizes and the starting filter fields.
        QCOMPARE(ui->mini_hist->parentWidget(), fx->win->toolbar);
        QCOMPARE(ui->mini_hist->maximumSize(), QSize(300, 52));
        QCOMPARE(ui->mini_hist->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(ui->mini_hist->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // These starting values matter beyond this test. click_handler expects to find them
        // unchanged after a press outside the bars, so it must be edited together with these
        // lines.
        QCOMPARE(ui->mini_hist_filter_action_low_op, QStringLiteral(">"));
        QCOMPARE(ui->mini_hist_filter_action_low_val, 0.0);
        QCOMPARE(ui->mini_hist_filter_action_high_op, QStringLiteral("<"));
        QCOMPARE(ui->mini_hist_filter_action_high_val, 0.0);
        QCOMPARE(ui->toolbar_spacer_hist_sampling->minimumSize(), QSize(6, 1));
        // Equal minimum and maximum sizes make this a spacer of fixed width, while toolbar_spacer
        // expands to fill what is left.
        QCOMPARE(ui->toolbar_spacer_hist_sampling->maximumSize(), QSize(6, 1));
        QCOMPARE(ui->toolbar_spacer_right_most->maximumSize(), QSize(3, 1));
        QCOMPARE(ui->toolbar_spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        // At this point the spacer has no owner among the widgets, unlike mini_hist, which has the
        // tool bar as its parent from the start.
        QVERIFY(!ui->toolbar_spacer->parent());

        // The quick pivot summary frame.
        QCOMPARE(ui->pivotSummaryFrame->objectName(), QStringLiteral("pivotSummaryFrame"));
        QCOMPARE(ui->pivotSummaryFrame->frameShape(), QFrame::NoFrame);
        QCOMPARE(ui->verticalLayout->contentsMargins(), QMargins(5, 0, 10, 0));
        QCOMPARE(ui->verticalLayout->count(), 3);
        const QList<std::pair<QLabel*, QString>> labels = {{ui->quickPivotHeaderLabel, "Quick Pivot Summary"},
                                                           {ui->quickPivotColLabel, "Column "},
                                                           {ui->quickPivotCellSummaryLabel, "Avg of "}};
        // The list is in layout order, so the index serves both as the position in the layout and
        // as the entry to compare with.
        for (int i = 0; i < labels.size(); ++i) {
            QCOMPARE(ui->verticalLayout->itemAt(i)->widget(), labels[i].first);
            QCOMPARE(labels[i].first->text(), labels[i].second);
            QCOMPARE(labels[i].first->font().pointSize(), QFont().pointSize() + 2);
            QCOMPARE(labels[i].first->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
            QCOMPARE(labels[i].first->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        }

        // The pane gets the same callback, which construction does not call.
        QCOMPARE(comment_calls, 0);
        // Calls the pane's copy of the callback directly. The counter going from 0 to 1 shows that
        // it is the one given to the constructor of WSTabUI.
        ui->colab_widget->_on_comment_entry();
        QCOMPARE(comment_calls, 1);
        // No comparison follows, so the call just has to return without throwing or crashing.
        ui->_on_sampling();
    }

    void splitter_sizes_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        // The left section gets three quarters and the right one the rest: 1920 gives 1440 and
        // 480. For 1366 the exact share is 1024.5, so the left takes 1024 and the right 342, and
        // the two still add up to 1366.
        QTest::newRow("1920") << 1920 << 1440 << 480;
        QTest::newRow("1366") << 1366 << 1024 << 342;
        QTest::newRow("2560") << 2560 << 1920 << 640;
    }
    void splitter_sizes() {
        QFETCH(int, width);
        QFETCH(int, left);
        QFETCH(int, right);
        QScreen* screen = screen_of_width(width);
        QVERIFY2(screen, "the test screens are missing");
        // The window has to be on its screen before the WSTabUI is built, since the starting sizes
        // are set during construction and depend on the width of that screen.
        fx->win->setScreen(screen);
        QCOMPARE(fx->win->screen(), screen);
        auto* ui = new WSTabUI(add_page(), 1, [] {});
        // Checks the calculation on its own first. The comparison with the splitter's saved state
        // then shows that the constructor really applied it.
        QCOMPARE(WSTabUI::splitter_sizes_for_width(width), (QList<int>{left, right}));
        // Both sizes were set while the right section was shown; it is hidden only afterwards.
        QCOMPARE(stored_splitter_sizes(ui->splitter), (QList<int>{left, right}));
        QVERIFY(ui->right_section_widget->isHidden());
    }

    // ---- tool bar ----

    void insert_and_remove_cycles() {
        QToolBar* bar = fx->win->toolbar;
        flush_deferred_deletes();  // what the fixture's clean-up of the window left pending
        // The baseline is taken before the page exists. At the end, the tool bar must have these
        // actions and this many children again.
        const QList<QAction*> window_actions = bar->actions();
        const int children_before = bar->children().size();
        // A QPointer turns null when its object is deleted, so it can be tested afterwards. A
        // plain pointer would be left dangling.
        QPointer<QWidget> page = add_page();
        auto* ui = new WSTabUI(page, 4, [] {});
        QPointer<MiniHist> hist = ui->mini_hist;

        ui->insert_actions();
        // Objects waiting for deletion still count as children, so they are cleared before the
        // number used as reference inside the loop is taken.
        flush_deferred_deletes();
        // The five actions that sit directly on the tool bar, in the order they appear there. They
        // are created once and must be the same objects in every cycle, since the list is not
        // refreshed in the loop.
        const QList<QAction*> carriers = {ui->toolbar_spacer_action, ui->mini_hist_action,
                                          ui->toolbar_spacer_right_most_action,
                                          ui->toolbar_spacer_hist_sampling_action, ui->pivot_summary_frame_action};
        const int children_inserted = bar->children().size();
        QList<QPointer<QObject>> old_filters;
        // Repeating the cycle makes small leaks add up. The list of old filter objects grows by
        // three per round, to 60 in the last one, and every earlier object is checked again each
        // time.
        for (int cycle = 0; cycle < 20; ++cycle) {
            old_filters << ui->action_filter_hist_show_low.data() << ui->action_filter_hist_show_high.data()
                        << ui->popup_menu_mini_hist.data();
            ui->remove_actions();
            QCOMPARE(bar->actions(), window_actions);
            // Removing twice must be allowed, so callers need not track whether the actions are on
            // the tool bar.
            ui->remove_actions();  // a second removal changes nothing
            QCOMPARE(bar->actions(), window_actions);
            ui->insert_actions();
            flush_deferred_deletes();

            QCOMPARE(ui->toolbar_mini_hist_actions.size(), 5);
            QCOMPARE(ui->toolbar_other_actions.size(), 2);
            // The histogram list has five members but just three of them are on the tool bar. The
            // two filter actions live in the popup menu and are created anew by each
            // insert_actions(). That is why the two lists hold seven actions while the tool bar
            // gains five.
            QCOMPARE(ui->toolbar_mini_hist_actions,
                     (QList<QAction*>{carriers[0], carriers[1], ui->action_filter_hist_show_low,
                                      ui->action_filter_hist_show_high, carriers[2]}));
            QCOMPARE(ui->toolbar_other_actions, (QList<QAction*>{carriers[3], carriers[4]}));
            // The carriers come after the window's own actions, and a repeated insertion must not
            // change that order.
            QCOMPARE(bar->actions(), window_actions + carriers);
            QCOMPARE(bar->children().size(), children_inserted);
            for (const QPointer<QObject>& old : old_filters) QVERIFY(old.isNull());
        }
        // The same widgets are carried back each time.
        QCOMPARE(ui->mini_hist.data(), hist.data());
        QCOMPARE(ui->mini_hist->parentWidget(), bar);
        QCOMPARE(ui->pivotSummaryFrame->parentWidget(), bar);
        // The action on the tool bar is only a holder; its default widget is the histogram itself,
        // which must survive when the action is taken off.
        QCOMPARE(qobject_cast<QWidgetAction*>(ui->mini_hist_action.data())->defaultWidget(), hist.data());

        // Closing the tab afterwards leaves the tool bar as it was.
        ui->remove_actions();
        // removeTab() takes the page out of the holder but does not delete it, so the delete that
        // follows is needed.
        fx->win->tab_holder->removeTab(fx->win->tab_holder->indexOf(page));
        delete page.data();
        flush_deferred_deletes();
        // The histogram is a child of the tool bar and not of the page. It would outlive the page
        // unless the page's WSTabUI got rid of it, which this line confirms.
        QVERIFY(hist.isNull());
        QCOMPARE(bar->actions(), window_actions);
        QCOMPARE(bar->children().size(), children_before);
    }

    // The harder variant of the previous test: the page is deleted while its actions are still on
    // the tool bar and shown. The clean-up must then work without a remove_actions() call, or the
    // tool bar would keep actions and widgets of a page that is gone.
    void closing_while_on_tool_bar() {
        QToolBar* bar = fx->win->toolbar;
        flush_deferred_deletes();  // what the fixture's clean-up of the window left pending
        const QList<QAction*> window_actions = bar->actions();
        const int children_before = bar->children().size();
        QWidget* page = add_page();
        auto* ui = new WSTabUI(page, 5, [] {});
        QPointer<MiniHist> hist = ui->mini_hist;
        ui->insert_actions();
        ui->display_mini_hist();
        delete page;
        flush_deferred_deletes();
        QVERIFY(hist.isNull());
        QCOMPARE(bar->actions(), window_actions);
        QCOMPARE(bar->children().size(), children_before);
    }

    void state_after_insertion() {
        auto* ui = new WSTabUI(add_page(), 2, [] {});
        ui->insert_actions();
        for (QAction* a : {ui->toolbar_spacer_action, ui->mini_hist_action, ui->toolbar_spacer_right_most_action,
                           ui->toolbar_spacer_hist_sampling_action, ui->pivot_summary_frame_action})
            QVERIFY(!a->isVisible());
        // The filter entries differ from the carriers: they are visible at once, because what
        // hides them at first is the closed menu they belong to.
        for (QAction* a : {ui->action_filter_hist_show_low.data(), ui->action_filter_hist_show_high.data()}) {
            QVERIFY(a->isVisible());
            QVERIFY(a->isEnabled());
            QCOMPARE(a->text(), QStringLiteral("Filter to show x"));
            QCOMPARE(a->parent(), fx->win->toolbar);
            QVERIFY(!fx->win->toolbar->actions().contains(a));
            // QIcon has no comparison operator. Equal cache keys mean that both icons share the
            // same data, so the action uses the common icon and not a copy loaded separately.
            QCOMPARE(a->icon().cacheKey(), icons_glbl().filter_to_show_icon().cacheKey());
        }
        QCOMPARE(ui->popup_menu_mini_hist->parent(), ui->mini_hist.data());
        QCOMPARE(ui->popup_menu_mini_hist->actions(),
                 (QList<QAction*>{ui->action_filter_hist_show_low, ui->action_filter_hist_show_high}));
        // The frame is the tool bar's last item and stays hidden.
        QCOMPARE(fx->win->toolbar->actions().last(), ui->pivot_summary_frame_action.data());

        // Showing the histogram affects its own list of five and leaves the sampling spacer and
        // the pivot frame hidden.
        ui->display_mini_hist();
        for (QAction* a : ui->toolbar_mini_hist_actions) QVERIFY(a->isVisible());
        for (QAction* a : ui->toolbar_other_actions) QVERIFY(!a->isVisible());
        // After hiding, the two filter actions are invisible too, although they were visible right
        // after insertion. The hidden state is thus not the same as the inserted one.
        ui->hide_mini_hist();
        for (QAction* a : ui->toolbar_mini_hist_actions) QVERIFY(!a->isVisible());
    }

    // The edge columns are indices into the bin edges, where bar i lies between edge i and edge i
    // + 1. An empty operator with index -1 marks a press that must be ignored.
    void click_handler_data() {
        QTest::addColumn<int>("bins");
        QTest::addColumn<int>("pos");
        QTest::addColumn<QString>("low_op");
        QTest::addColumn<int>("low_edge");
        QTest::addColumn<QString>("high_op");
        QTest::addColumn<int>("high_edge");
        // The outermost bars are open to the outside and need one edge. For bar 0 of ten the
        // choices are below edge 1, which is the bar itself, or from edge 1 upwards, which is the
        // rest.
        QTest::newRow("ten bins, first") << 10 << 0 << QStringLiteral("<") << 1 << QStringLiteral(">=") << 1;
        // A middle bar needs both of its edges: bar 4 is described by >= edge 4 and < edge 5, each
        // as its own menu entry.
        QTest::newRow("ten bins, middle") << 10 << 4 << QStringLiteral(">=") << 4 << QStringLiteral("<") << 5;
        QTest::newRow("ten bins, last") << 10 << 9 << QStringLiteral("<") << 9 << QStringLiteral(">=") << 9;
        QTest::newRow("one bin") << 1 << 0 << QStringLiteral("==") << 0 << QStringLiteral("!=") << 0;
        // With one or two bins the entries compare for equality instead of a range. The first bar
        // stands for the value at edge 0 and the second for the value at edge 2, the upper end,
        // not edge 1.
        QTest::newRow("two bins, first") << 2 << 0 << QStringLiteral("==") << 0 << QStringLiteral("!=") << 0;
        QTest::newRow("two bins, second") << 2 << 1 << QStringLiteral("!=") << 2 << QStringLiteral("==") << 2;
        QTest::newRow("below the bars") << 10 << -1 << QStringLiteral("") << -1 << QStringLiteral("") << -1;
        // Position 10 is the first one past ten bars, which are numbered 0 to 9, so this row
        // checks the boundary exactly.
        QTest::newRow("past the bars") << 10 << 10 << QStringLiteral("") << -1 << QStringLiteral("") << -1;
        QTest::newRow("past two bins") << 2 << 2 << QStringLiteral("") << -1 << QStringLiteral("") << -1;
    }
    void click_handler() {
        QFETCH(int, bins);
        QFETCH(int, pos);
        QFETCH(QString, low_op);
        QFETCH(int, low_edge);
        QFETCH(QString, high_op);
        QFETCH(int, high_edge);
        auto* ui = new WSTabUI(add_page(), 3, [] {});
        ui->insert_actions();
        // A grouping formatter, so the shown text differs from the stored number.
        ui->vnt_number_format_util =
            std::make_unique<NumberFormatUtil>(QStringLiteral("."), QStringLiteral(","), false, true);
        // There is one more edge than there are bins. Edge 0 is 1000 and edge 4 is 1000 + 4 *
        // 1234.56789 = 5938.27156, so every edge is large enough to be shown with a thousands
        // separator.
        std::vector<double> edges;
        std::vector<qint64> hist;
        for (int i = 0; i <= bins; ++i) edges.push_back(1000.0 + 1234.56789 * i);
        for (int i = 0; i < bins; ++i) hist.push_back(i + 1);
        MiniHistChartView* view = ui->mini_hist->vnt_stats_chart_view;
        view->update_chart(hist, edges, 55, 1.0, 1.0);
        // More than two bins give a bar series. With one or two the chart uses another kind of
        // series, which goes together with the == and != rows of the table.
        QCOMPARE(qobject_cast<QBarSeries*>(view->series) != nullptr, bins > 2);

        QCursor::setPos(QPoint(100, 100));
        // The position is read back instead of assumed, since the platform may not place the
        // cursor exactly where it was asked to.
        const QPoint cursor = QCursor::pos();
        // Stands in for the mouse being over a bar: the handler takes the bar number from this
        // field, so no real hover event is needed.
        view->current_series_pos = pos;
        ui->_on_mini_hist_vnt_click_handler();

        QMenu* menu = ui->popup_menu_mini_hist;
        // An ignored press leaves the fields, the entry text and the menu as they were. The return
        // is needed as well, because the index -1 of these rows must not reach the edge lookup
        // below.
        if (low_op.isEmpty()) {
            QCOMPARE(ui->mini_hist_filter_action_low_op, QStringLiteral(">"));
            QCOMPARE(ui->mini_hist_filter_action_low_val, 0.0);
            QCOMPARE(ui->mini_hist_filter_action_high_op, QStringLiteral("<"));
            QCOMPARE(ui->mini_hist_filter_action_high_val, 0.0);
            QCOMPARE(ui->action_filter_hist_show_low->text(), QStringLiteral("Filter to show x"));
            QVERIFY(!menu->isVisible());
            return;
        }
        // Formats with the same object the handler uses, so the expected text can't drift from its
        // settings. DisplayValue wraps the raw edge.
        const auto fmt = [&](int edge) { return ui->vnt_number_format_util->format_number(DisplayValue{edges[edge]}); };
        QCOMPARE(ui->mini_hist_filter_action_low_op, low_op);
        QCOMPARE(ui->mini_hist_filter_action_high_op, high_op);
        // The stored number must be the exact edge, not the rounded or grouped text of the entry,
        // because it is the value to filter by.
        QCOMPARE(ui->mini_hist_filter_action_low_val, edges[low_edge]);
        QCOMPARE(ui->mini_hist_filter_action_high_val, edges[high_edge]);
        QCOMPARE(ui->action_filter_hist_show_low->text(), QStringLiteral("Filter to keep ") + low_op + " " + fmt(low_edge));
        QCOMPARE(ui->action_filter_hist_show_high->text(),
                 QStringLiteral("Filter to keep ") + high_op + " " + fmt(high_edge));
        // Makes sure that grouping took effect. Without a separator in the text, the test would no
        // longer tell formatted text from the plain number.
        QVERIFY(fmt(low_edge).contains(QLatin1Char(',')) || edges[low_edge] < 1000);
        QVERIFY(menu->isVisible());
        // The menu opens 5 pixels to the right of the cursor and 15 below it.
        QCOMPARE(menu->pos(), cursor + QPoint(5, 15));
        menu->hide();
    }

    void second_press_replaces_the_first() {
        auto* ui = new WSTabUI(add_page(), 3, [] {});
        ui->insert_actions();
        MiniHistChartView* view = ui->mini_hist->vnt_stats_chart_view;
        // Six edges for five bars. Bar 0 gives < 10 and >= 10 on the first press; bar 2 lies
        // between 20 and 30 and must replace both operators and both values on the second.
        view->update_chart({1, 2, 3, 4, 5}, {0, 10, 20, 30, 40, 50}, 15, 1.0, 1.0);
        view->current_series_pos = 0;
        ui->_on_mini_hist_vnt_click_handler();
        // The popup is closed between the presses, so that the second one starts from the same
        // situation as the first.
        ui->popup_menu_mini_hist->hide();
        view->current_series_pos = 2;
        ui->_on_mini_hist_vnt_click_handler();
        ui->popup_menu_mini_hist->hide();
        QCOMPARE(ui->mini_hist_filter_action_low_op, QStringLiteral(">="));
        QCOMPARE(ui->mini_hist_filter_action_low_val, 20.0);
        QCOMPARE(ui->mini_hist_filter_action_high_op, QStringLiteral("<"));
        QCOMPARE(ui->mini_hist_filter_action_high_val, 30.0);
        QCOMPARE(ui->action_filter_hist_show_low->text(), QStringLiteral("Filter to keep >= 20"));
        QCOMPARE(ui->action_filter_hist_show_high->text(), QStringLiteral("Filter to keep < 30"));
        // Fields survive a removal and a new insertion; the new entries start over.
        ui->remove_actions();
        // The numbers are kept in the WSTabUI, whereas the entries are new QAction objects with
        // their starting text. The two disagree until the next press.
        ui->insert_actions();
        QCOMPARE(ui->mini_hist_filter_action_low_val, 20.0);
        QCOMPARE(ui->action_filter_hist_show_low->text(), QStringLiteral("Filter to show x"));
    }

    // ---- activity ----

    void filter_table_data() {
        QTest::addColumn<ColabTask>("task");
        QTest::addColumn<QStringList>("admitted");
        // The entry "odd" is neither a comment nor a system entry, so it passes only the
        // unfiltered view. Its error state is not enough for the error view, which asks for a
        // system entry as well.
        QTest::newRow("all") << ColabTask::VIEW_ALL << QStringList{"mine", "other", "ok", "failed", "odd"};
        QTest::newRow("comments") << ColabTask::VIEW_COMMENTS << QStringList{"mine", "other"};
        QTest::newRow("system") << ColabTask::VIEW_SYS_ALL_ACTIVITY << QStringList{"ok", "failed"};
        QTest::newRow("system errors") << ColabTask::VIEW_SYS_ERR_ACTIVITY << QStringList{"failed"};
    }
    void filter_table() {
        QFETCH(ColabTask, task);
        QFETCH(QStringList, admitted);
        const std::vector<ActivityLog> logs = {
            make_log("mine", true, false, ActivityState::INFO, QStringLiteral("me")),
            make_log("other", true, false, ActivityState::INFO, QStringLiteral("you")),
            make_log("ok", false, true, ActivityState::SUCCESS),
            make_log("failed", false, true, ActivityState::ERROR),
            make_log("odd", false, false, ActivityState::ERROR),  // neither kind, in an error state
        };
        WSColabWidget pane(nullptr, [] {});
        QCOMPARE(pane.task, ColabTask::VIEW_ALL);
        pane.task = task;
        QStringList got;
        // Applies the filter directly to records, without widgets or a manager, and keeps the
        // order of the log.
        for (const ActivityLog& log : logs)
            if (pane._filter_log_by_task(log)) got << log.activity_text;
        QCOMPARE(got, admitted);
        // Checked at compile time: a plain enum would convert to int silently and fail here, so
        // ColabTask has to stay a scoped enum.
        static_assert(!std::is_convertible_v<ColabTask, int>);
    }

    void pane_form_and_empty_states() {
        WSColabWidget pane(nullptr, [] {});
        QCOMPARE(pane.objectName(), QStringLiteral("ws_colab_widget"));
        QVERIFY(pane.widgets.isEmpty());
        // The pane must cope with being asked before initialize() has given it a worksheet, and
        // answers with an empty list.
        QVERIFY(pane._get_filtered_logs().empty());  // no worksheet yet
        auto wsm = std::make_shared<WorksheetManager>();
        pane.initialize(wsm);
        QVERIFY(pane.widgets.isEmpty());
        QCOMPARE(pane.ui->scroll_area_vl->count(), 0);
        wsm->add_sys_log_success(QStringLiteral("ok"));
        // Now the log has an entry, but the filter admits none of it. The pane is as empty as with
        // an empty log, reached by a different path.
        pane.initialize(wsm, ColabTask::VIEW_COMMENTS);
        QVERIFY(pane.widgets.isEmpty());
    }

    void entries_by_owner_and_filters() {
        auto& conf = vantoracore::core_conf_glbl();
        auto wsm = std::make_shared<WorksheetManager>();
        // The name is set before each comment because the comment records who is current at that
        // moment. Changing it later does not alter entries already written.
        conf.set_current_username(QStringLiteral("alice"));
        wsm->add_comment(QStringLiteral("from alice"));
        conf.set_current_username(QStringLiteral("bob"));
        wsm->add_comment(QStringLiteral("from bob"));
        wsm->add_sys_log_success(QStringLiteral("loaded"));
        wsm->add_sys_log_err(QStringLiteral("failed"));

        WSColabWidget pane(nullptr, [] {});
        pane.initialize(wsm);
        // Bob is the current user here, so his comment is outbound and that of alice inbound.
        // System entries have no side and use the activity widget whether they succeeded or
        // failed.
        QCOMPARE(kinds_of(pane.widgets), (QStringList{"WSColabInboundMsgWidget", "WSColabOutboundMsgWidget",
                                                      "WSColabActivityWidget", "WSColabActivityWidget"}));
        QCOMPARE(texts_of(pane.widgets), (QStringList{"from alice", "from bob", "loaded", "failed"}));
        QCOMPARE(pane.ui->scroll_area_vl->count(), 4);
        for (int i = 0; i < 4; ++i) {
            // The widget list and the layout must run in parallel, with the oldest entry first in
            // both.
            QCOMPARE(pane.ui->scroll_area_vl->itemAt(i)->widget(), pane.widgets[i]);
            QCOMPARE(pane.ui->scroll_area_vl->itemAt(i)->alignment(), Qt::AlignBottom);
        }
        QCOMPARE(pane.ui->scroll_area_vl->alignment(), Qt::AlignBottom);

        // The user name is read at every refill.
        conf.set_current_username(QStringLiteral("alice"));
        pane.initialize(wsm);
        // The log is the same as before and only the current user has changed, yet the first two
        // entries swap kinds. Ownership is decided when an entry is built and is not stored in the
        // log.
        QCOMPARE(kinds_of(pane.widgets).mid(0, 2),
                 (QStringList{"WSColabOutboundMsgWidget", "WSColabInboundMsgWidget"}));

        // A filter stays until another is given.
        pane.initialize(wsm, ColabTask::VIEW_COMMENTS);
        QCOMPARE(texts_of(pane.widgets), (QStringList{"from alice", "from bob"}));
        // Called without a filter, so the comments view chosen by the call before stays in force.
        pane.initialize(wsm);
        QCOMPARE(texts_of(pane.widgets), (QStringList{"from alice", "from bob"}));
        pane.initialize(wsm, ColabTask::VIEW_SYS_ERR_ACTIVITY);
        QCOMPARE(texts_of(pane.widgets), QStringList{"failed"});
        pane.initialize(wsm, ColabTask::VIEW_ALL);
        // VIEW_ALL has to be given explicitly to get back to the full list.
        QCOMPARE(pane.widgets.size(), 4);
    }

    void refill_replaces_entries() {
        auto wsm = std::make_shared<WorksheetManager>();
        wsm->add_sys_log_success(QStringLiteral("one"));
        wsm->add_sys_log_success(QStringLiteral("two"));
        WSColabWidget pane(nullptr, [] {});
        pane.initialize(wsm);
        // Guarded pointers to the first set of widgets, kept so their deletion can be observed
        // after the refill.
        QList<QPointer<QWidget>> first;
        for (QWidget* w : pane.widgets) first << w;
        wsm->add_sys_log_success(QStringLiteral("three"));
        pane.initialize(wsm);
        QCOMPARE(texts_of(pane.widgets), (QStringList{"one", "two", "three"}));
        QCOMPARE(pane.ui->scroll_area_vl->count(), 3);
        // The old widgets must be out of the list at once, even though they may exist until the
        // queued deletions run.
        for (const QPointer<QWidget>& w : first) QVERIFY(!pane.widgets.contains(w.data()));
        flush_deferred_deletes();
        for (const QPointer<QWidget>& w : first) QVERIFY(w.isNull());
    }

    void scrolled_to_bottom() {
        auto wsm = std::make_shared<WorksheetManager>();
        // Forty entries are far more than fit into a pane 250 pixels high, so the scroll bar gets
        // a real range.
        for (int i = 0; i < 40; ++i) wsm->add_sys_log_success(QStringLiteral("entry %1").arg(i));
        WSColabWidget pane(nullptr, [] {});
        pane.resize(300, 250);
        pane.show();
        // The layout, and with it the scroll range, is only worked out for a pane that is shown.
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        pane.initialize(wsm);
        QScrollBar* bar = pane.ui->scroll_area->verticalScrollBar();
        // The range changes when later events are handled, not inside initialize(). The QTRY
        // macros keep the event loop running until the condition holds or time runs out.
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The user scrolled up; the next change of range goes to the bottom again.
        bar->setValue(0);
        // The list must leave position 0 by itself once the new entry has changed the range.
        wsm->add_sys_log_success(QStringLiteral("newest"));
        pane.initialize(wsm);
        // The range is rebuilt with the entries: wait for the new one, not a momentary empty range.
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    }

    void adding_comments() {
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("carol"));
        auto wsm = std::make_shared<WorksheetManager>();
        int calls = 0;
        WSColabWidget pane(nullptr, [&] { ++calls; });
        pane.initialize(wsm);
        QTextEdit* edit = pane.ui->msg_text_edit;

        // Empty box: nothing.
        pane.ui->add_msg_tool_button->click();
        QCOMPARE(calls, 0);
        QVERIFY(wsm->ws()->activity_log_list().empty());

        // Blanks are a comment; the box empties; the entry shows only at the next refill.
        edit->setPlainText(QStringLiteral("   "));
        // The text is stored as typed, including a comment made of three blanks: emptiness is the
        // only reason to refuse one.
        pane.ui->add_msg_tool_button->click();
        QCOMPARE(calls, 1);
        QCOMPARE(edit->toPlainText(), QString());
        QCOMPARE(wsm->ws()->activity_log_list().size(), std::size_t(1));
        QCOMPARE(wsm->ws()->activity_log_list().front().activity_text, QStringLiteral("   "));
        // The pane does not refresh itself after adding. It is up to the owner, told through the
        // callback, to call initialize() again.
        QVERIFY(pane.widgets.isEmpty());
        pane.initialize(wsm);
        QCOMPARE(kinds_of(pane.widgets), QStringList{"WSColabOutboundMsgWidget"});

        // Formatted text goes as its plain text.
        edit->setHtml(QStringLiteral("<b>bold</b> and <i>plain</i>"));
        // The box accepts formatted content, but the markup is dropped on the way to the log: the
        // stored text has no trace of the b and i tags.
        pane.ui->add_msg_tool_button->click();
        QCOMPARE(calls, 2);
        QCOMPARE(wsm->ws()->activity_log_list().back().activity_text, QStringLiteral("bold and plain"));
    }

    void ctrl_return_adds_comment() {
        auto wsm = std::make_shared<WorksheetManager>();
        int calls = 0;
        WSColabWidget pane(nullptr, [&] { ++calls; });
        pane.initialize(wsm);
        pane.show();
        pane.activateWindow();
        // Qt delivers shortcuts only in the active window, so the key press must wait until the
        // pane has become active.
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        pane.ui->msg_text_edit->setFocus();
        pane.ui->msg_text_edit->setPlainText(QStringLiteral("by keyboard"));
        // The key goes to the text box, which has the focus. The shortcut must win over the box's
        // own handling of Return, or a line break could be inserted instead.
        QTest::keyClick(pane.ui->msg_text_edit, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(calls, 1);
        QCOMPARE(wsm->ws()->activity_log_list().back().activity_text, QStringLiteral("by keyboard"));
        QCOMPARE(pane.ui->msg_text_edit->toPlainText(), QString());
    }

    void failing_add_comment_keeps_text() {
        auto wsm = std::make_shared<WorksheetManager>();
        int calls = 0;
        WSColabWidget pane(nullptr, [&] { ++calls; });
        pane.initialize(wsm);
        // Replaces the step that writes the comment, which makes a failure easy to cause without
        // touching a disk. The exception must be caught in the click handler, because Qt does not
        // support exceptions passing through its signal and event code.
        pane.comment_sink = [](WorksheetManager&, const QString&) {
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("disk gone"));
        };
        pane.ui->msg_text_edit->setPlainText(QStringLiteral("keep me"));
        pane.ui->add_msg_tool_button->click();  // the error stays out of Qt
        // The callback and the clearing of the box both depend on success, so after a failure the
        // user can try again with the same text.
        QCOMPARE(calls, 0);
        QCOMPARE(pane.ui->msg_text_edit->toPlainText(), QStringLiteral("keep me"));
        QVERIFY(wsm->ws()->activity_log_list().empty());
    }

    void released_manager_keeps_text() {
        int calls = 0;
        WSColabWidget pane(nullptr, [&] { ++calls; });
        {
            auto wsm = std::make_shared<WorksheetManager>();
            pane.initialize(wsm);
        }
        pane.ui->msg_text_edit->setPlainText(QStringLiteral("nowhere to go"));
        pane.ui->add_msg_tool_button->click();
        // With the manager gone the press does nothing, and the typed text stays in the box.
        QCOMPARE(calls, 0);
        QCOMPARE(pane.ui->msg_text_edit->toPlainText(), QStringLiteral("nowhere to go"));
    }

    void inbound_user_names_data() {
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<QString>("shown");
        // The name is inserted into HTML, so the characters <, >, & and the double quote must
        // arrive as entities. Otherwise the name in the second row would be taken as an image tag.
        QTest::newRow("plain") << std::optional<QString>(QStringLiteral("dave")) << QStringLiteral("dave");
        QTest::newRow("markup escaped")
            << std::optional<QString>(QStringLiteral("<img src=x>eve & \"co\""))
            << QStringLiteral("&lt;img src=x&gt;eve &amp; &quot;co&quot;");
        // An absent name and an empty one are different cases: the first shows a replacement text,
        // the second shows nothing between the tags.
        QTest::newRow("absent") << std::optional<QString>() << QStringLiteral("unknown user");
        QTest::newRow("empty") << std::optional<QString>(QString()) << QString();
    }
    void inbound_user_names() {
        QFETCH(std::optional<QString>, user);
        QFETCH(QString, shown);
        QWidget parent;
        WSColabInboundMsgWidget entry(&parent, make_log("<b>hello</b>", true, false, ActivityState::INFO, user));
        const QString prefix = QStringLiteral("<html><head/><body><p><span style=\" font-weight:700;\">");
        // The length guards the literal itself: the blank after the opening quote of the style is
        // easy to lose in an edit.
        QCOMPARE(prefix.size(), 54);
        QCOMPARE(entry.ui->username_label->text(), prefix + shown + QStringLiteral("</span></p></body></html>"));
        // Unlike the name, the comment is not escaped, because its label shows plain text.
        // Escaping it would put the entities on screen.
        QCOMPARE(entry.ui->content_label->text(), QStringLiteral("<b>hello</b>"));
        // No log time: the form's date stays.
        QCOMPARE(entry.ui->date_time_label->text(), QStringLiteral("2022-09-29 08:23:27"));
        // The entry takes the widget it was given as its parent, which then owns it. Here the
        // entry is declared after the parent and so is destroyed first.
        QCOMPARE(entry.parentWidget(), &parent);
    }

    void date_line_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        // The time is printed as its own calendar fields say, whatever zone it carries. In the
        // offset row, 14:07:09 at five hours behind UTC stays 14:07:09; a conversion to UTC would
        // give 19:07:09.
        QTest::newRow("local") << QDateTime(QDate(2022, 9, 29), QTime(8, 23, 27)) << QStringLiteral("29 Sep 22, Thu 08:23:27");
        QTest::newRow("utc, not converted") << QDateTime(QDate(2022, 9, 29), QTime(8, 23, 27), Qt::UTC)
                                            << "29 Sep 22, Thu 08:23:27";
        QTest::newRow("offset, not converted")
            << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::OffsetFromUTC, -5 * 3600) << QStringLiteral("05 Mar 24, Tue 14:07:09");
        QTest::newRow("midnight on a Sunday") << QDateTime(QDate(2023, 12, 31), QTime(0, 0, 0))
                                              << "31 Dec 23, Sun 00:00:00";
    }
    void date_line() {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        // The pattern contains month and weekday names, which strftime-style formatting takes from
        // LC_TIME. The C locale makes them English on every machine, and it has to be set before
        // any formatting is done.
        TimeLocale c_time("C");
        QCOMPARE(QString::fromLatin1(DATE_STRING_PATTERN), QStringLiteral("%d %b %y, %a %H:%M:%S"));
        QCOMPARE(format_activity_time(time), text);
        // The three entry classes must show the same text for the same time, so each is built from
        // a record that differs only in kind, text and user.
        WSColabActivityWidget activity(nullptr, make_log("a", false, true, ActivityState::SUCCESS, {}, time));
        WSColabOutboundMsgWidget outbound(nullptr, make_log("b", true, false, ActivityState::INFO, QStringLiteral("x"), time));
        WSColabInboundMsgWidget inbound(nullptr, make_log("c", true, false, ActivityState::INFO, QStringLiteral("y"), time));
        QCOMPARE(activity.ui->date_time_label->text(), text);
        QCOMPARE(outbound.ui->date_time_label->text(), text);
        QCOMPARE(inbound.ui->date_time_label->text(), text);
    }

    void entry_colours_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<std::optional<ActivityState>>("state");
        QTest::addColumn<QString>("sheet");
        // The error sheets equal the normal ones apart from an added text colour. Warnings and
        // records without a state get the normal sheet, so ERROR is the single state that stands
        // out.
        const QString light_ok = "background-color: lightgray; border-radius: 5px; padding: 2px 2px 2px 2px;";
        const QString dark_ok = "background-color: rgb(36, 36, 36); border-radius: 5px; padding: 2px 2px 2px 2px;";
        const QString light_err =
            "background-color: lightgray; color: rgb(255, 72, 59); border-radius: 5px; padding: 2px 2px 2px 2px;";
        const QString dark_err = "background-color: rgb(36, 36, 36); color: rgb(255, 72, 59); border-radius: 5px; "
                                 "padding: 2px 2px 2px 2px;";
        using OS = std::optional<ActivityState>;
        QTest::newRow("light success") << false << OS(ActivityState::SUCCESS) << light_ok;
        QTest::newRow("light error") << false << OS(ActivityState::ERROR) << light_err;
        QTest::newRow("light warning") << false << OS(ActivityState::WARNING) << light_ok;
        QTest::newRow("light no state") << false << OS() << light_ok;
        QTest::newRow("dark success") << true << OS(ActivityState::SUCCESS) << dark_ok;
        QTest::newRow("dark error") << true << OS(ActivityState::ERROR) << dark_err;
        QTest::newRow("dark no state") << true << OS() << dark_ok;
    }
    void entry_colours() {
        QFETCH(bool, dark);
        QFETCH(std::optional<ActivityState>, state);
        QFETCH(QString, sheet);
        // The flag must be set before the entry is built, since the colours are chosen in the
        // constructor.
        app_status_glbl().is_dark_mode = dark;
        WSColabActivityWidget entry(nullptr, make_log("x", false, true, state));
        QCOMPARE(entry.ui->content_label->styleSheet(), sheet);
        // Built entries keep their colours when the theme changes.
        app_status_glbl().is_dark_mode = !dark;
        QCOMPARE(entry.ui->content_label->styleSheet(), sheet);
    }

    void bubble_colours_and_no_record() {
        for (bool dark : {false, true}) {
            app_status_glbl().is_dark_mode = dark;
            // No record is passed, which leaves the form texts in place. The colours are still
            // applied, as they depend on the mode and not on a record.
            WSColabOutboundMsgWidget out(nullptr);
            WSColabInboundMsgWidget in(nullptr);
            QCOMPARE(out.ui->content_label->styleSheet(),
                     dark ? QStringLiteral("background-color: rgb(70, 115, 36); border-radius: 10px; padding: 5px 5px 5px 5px;")
                          : QStringLiteral("background-color: rgb(217, 253, 211); border-radius: 10px; padding: 5px 5px 5px 5px;"));
            QCOMPARE(in.ui->content_label->styleSheet(),
                     dark ? QStringLiteral("background-color: rgb(88, 88, 102); border-radius: 10px; padding: 5px 5px 5px 5px;")
                          : QStringLiteral("background-color: white; border-radius: 10px; padding: 5px 5px 5px 5px;"));
            // Without a record every form text stays.
            QCOMPARE(out.ui->content_label->text(), kSample);
            QCOMPARE(in.ui->username_label->text(), QStringLiteral("username_label"));
            QCOMPARE(in.ui->date_time_label->text(), QStringLiteral("2022-09-29 08:23:27"));
            // The member stays empty instead of holding a default record, so code can tell whether
            // an entry has one.
            QVERIFY(!in.activity_log);
        }
    }

private:
    // Calls retranslateUi() on the form that bubble_forms has set up and leaves the other
    // untouched, since its pointers have no usable value. It is not a slot, so QtTest does not run
    // it as a test.
    static void form_retranslate(bool inbound, Ui::collab_inbound_form& in, Ui::collab_outbound_form& out, QWidget* root) {
        if (inbound)
            in.retranslateUi(root);
        else
            out.retranslateUi(root);
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in a source file and
// not in a header. Without it, the meta-object code needed to find and run the slots would be
// missing at link time.
VNT_TEST_MAIN(TestSheetPanePanels)
#include "test_sheet_pane_panels.moc"
