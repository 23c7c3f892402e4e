// The worksheet as a user meets it in the real main window: a CSV opened with Ctrl+O, column commands from
// the keys and the Prepare tool bar, undo and redo, save, save as, export, closing, the dialogs behind the
// commands, the statistics line of one column and copying. Every dialog and box is answered as it appears.
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/status_bar.h"
#include "base/tab.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/group_by_dialog.h"
#include "dialogs/join_dialog.h"
#include "dialogs/save_dialog.h"
#include "dialogs/save_mode.h"
#include "dialogs/sort_dialog.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "sheet/grid_model.h"
#include "sheet/sheet_pane.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <chrono>
#include <memory>

using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;

namespace {

using Rows = QList<QStringList>;

template <typename T>
T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QLatin1String(name));
}

void press(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    child<QDialogButtonBox>(dialog, "buttonBox")->button(which)->click();
}

QByteArray file_digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QString file_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

class TestE2EWorksheet : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<MainWin> win;
    std::unique_ptr<ModalWatcher> watcher;
    // What the dialogs shown since the test began were (class name and title), in order.
    QStringList dialogs_seen;
    // The file the next "Open File" dialog picks, and the handler for every other dialog.
    QString open_path;
    std::function<void(QWidget*)> on_dialog;

    // ---- the window ----------------------------------------------------------------------------

    void make_window() {
        win = std::make_unique<MainWin>(nullptr, false);
        win->process_arguments = [] { return QStringList{QStringLiteral("vantora-app")}; };
        win->resize(1400, 800);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
        // The welcome page's "Explore" leads to the tab page, as a new user's first click does.
        win->_welcome_explore();
    }

    void watch_dialogs() {
        watcher = std::make_unique<ModalWatcher>();
        watcher->other = [this](QWidget* w) {
            if (auto* files = qobject_cast<QFileDialog*>(w)) {
                answer_open_file(files);
                return;
            }
            if (w->property("e2e_seen").toBool()) return;
            w->setProperty("e2e_seen", true);
            dialogs_seen << QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(": ") + w->windowTitle();
            if (on_dialog)
                on_dialog(w);
            else
                static_cast<QDialog*>(w)->reject();
        };
    }

    // Moves the file dialog to the file's folder first, then types the name and accepts, one poll each.
    void answer_open_file(QFileDialog* dialog) {
        const QFileInfo info(open_path);
        if (open_path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (!dialog->property("e2e_folder_set").toBool() || dialog->directory().absolutePath() != info.absolutePath()) {
            dialog->setDirectory(info.absolutePath());
            dialog->setProperty("e2e_folder_set", true);
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return;
        edit->setText(info.fileName());
        static_cast<QDialog*>(dialog)->accept();
    }

    WSTab* current_sheet() const { return dynamic_cast<WSTab*>(win->tab_deck->get_current_tab()); }

    static bool settle(WSTab* tab) {
        return QTest::qWaitFor(
            [tab] {
                return tab->ready() && !tab->load_thread && (!tab->step_thread || tab->step_thread->isFinished());
            },
            20000);
    }

    // Ctrl+O, the file picked in the "Open File" dialog; the new worksheet once it has loaded.
    WSTab* open_with_ctrl_o(const QString& path) {
        const int before = win->tab_holder->count();
        open_path = path;
        window_key(Qt::Key_O);
        open_path.clear();
        if (!QTest::qWaitFor([&] { return win->tab_holder->count() == before + 1 && current_sheet(); }, 10000))
            return nullptr;
        WSTab* tab = current_sheet();
        if (!settle(tab)) return nullptr;
        if (!QTest::qWaitFor([tab] { return tab->grid_model && tab->ui->table_view->model(); }, 5000)) return nullptr;
        return tab;
    }

    WSTab* open_sales() { return open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv"))); }

    // ---- the grid ------------------------------------------------------------------------------

    static QStringList grid_header(WSTab* tab) {
        QStringList out;
        for (int c = 0; c < tab->grid_model->columnCount(); ++c)
            out << tab->grid_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }
    static Rows grid_rows(WSTab* tab) {
        Rows out;
        VNTTM* m = tab->grid_model;
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < m->columnCount(); ++c) row << m->data(m->index(r, c), Qt::DisplayRole).toString();
            out << row;
        }
        return out;
    }
    static QList<StepType> kinds(WSTab* tab) {
        QList<StepType> out;
        for (const auto& s : tab->wsm->ws()->step_list()) out << s.step_type;
        return out;
    }

    static int section_of(WSTab* tab, const QString& name) {
        const QStringList header = grid_header(tab);
        for (int c = 0; c < header.size(); ++c) {
            QString caption = header[c];
            // A sorted column's caption starts with its arrows.
            while (caption.startsWith(QChar(0x2191)) || caption.startsWith(QChar(0x2193))) caption.remove(0, 1);
            if (caption == name) return c;
        }
        return -1;
    }

    // A click on the column's header, Ctrl held on the window for an added column.
    void click_header(WSTab* tab, const QString& name, bool add = false) {
        const int section = section_of(tab, name);
        QVERIFY2(section >= 0, qPrintable(name));
        QHeaderView* header = tab->ui->table_view->horizontalHeader();
        const QPoint pt(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
        const Qt::KeyboardModifiers mods = add ? Qt::ControlModifier : Qt::NoModifier;
        if (add) QTest::keyPress(win.get(), Qt::Key_Control, Qt::ControlModifier);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, mods, pt);
        if (add) QTest::keyRelease(win.get(), Qt::Key_Control, Qt::NoModifier);
    }

    // The window back in front after a dialog, as the user's next key finds it.
    void activate() {
        // A box still on its way out keeps the window's shortcuts blocked.
        if (!QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 5000))
            qWarning("a modal window stayed open");
        win->activateWindow();
        if (!QTest::qWaitFor([this] { return QApplication::activeWindow() == win.get(); }, 5000))
            qWarning("main window did not become active");
    }
    void window_key(Qt::Key key) {
        activate();
        QTest::keyClick(win.get(), key, Qt::ControlModifier);
    }

    // A key on the grid, as typed with the grid focused.
    void grid_key(WSTab* tab, Qt::Key key) {
        QTableView* view = tab->ui->table_view;
        activate();
        view->setFocus();
        QVERIFY(QTest::qWaitFor([view] { return view->hasFocus(); }));
        QTest::keyClick(view, key, Qt::ControlModifier);
    }

    // Prepare (Ctrl+D) on the grid, then a click on the command's button in the tool bar.
    void click_prepare_button(WSTab* tab, const QString& action_name) {
        TabAction* action = tab->_find_action(action_name);
        QVERIFY2(action && action->toolbar_action, qPrintable(action_name));
        if (!action->toolbar_action->isVisible()) grid_key(tab, Qt::Key_D);
        QVERIFY2(action->toolbar_action->isVisible(), qPrintable(action_name));
        QWidget* button = win->toolbar->widgetForAction(action->toolbar_action);
        QVERIFY2(button, qPrintable(action_name));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Rename through Ctrl+R: the selected column gets `to` in the "Rename Column" dialog.
    void rename_with_ctrl_r(WSTab* tab, const QString& from, const QString& to) {
        click_header(tab, from);
        on_dialog = [to](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            if (!input) return static_cast<QDialog*>(w)->reject();
            input->setTextValue(to);
            input->accept();
        };
        grid_key(tab, Qt::Key_R);
        QVERIFY(settle(tab));
        on_dialog = nullptr;
    }

    void filter_with_ctrl_f(WSTab* tab, const QString& column, const QString& expression) {
        click_header(tab, column);
        on_dialog = [expression](QWidget* w) {
            if (!qobject_cast<FilterDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            child<QTextEdit>(w, "filterTextEdit")->setPlainText(expression);
            press(w, QDialogButtonBox::Ok);
        };
        grid_key(tab, Qt::Key_F);
        QVERIFY(settle(tab));
        on_dialog = nullptr;
    }

    void sort_descending_with_dialog(WSTab* tab, const QString& column) {
        click_header(tab, column);
        QString preset;
        on_dialog = [&preset](QWidget* w) {
            if (!qobject_cast<SortDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            preset = child<QComboBox>(w, "columnComboBox_1")->currentText();
            auto* order = child<QComboBox>(w, "sortOrderComboBox_1");
            order->setCurrentIndex(order->findText(QStringLiteral("Sort Z to A")));
            press(w, QDialogButtonBox::Ok);
        };
        click_prepare_button(tab, QStringLiteral("sort_column"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(preset, column);  // the selected column comes pre-filled
    }

    void delete_with_button(WSTab* tab, const QString& column) {
        click_header(tab, column);
        click_prepare_button(tab, QStringLiteral("delete_column"));
        QVERIFY(settle(tab));
    }

    // The save dialog answered with an operation and a path, then OK.
    void answer_save_dialog(SaveMode mode, const QString& path, QStringList* titles = nullptr) {
        on_dialog = [=](QWidget* w) {
            auto* dialog = qobject_cast<SaveDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            if (titles) *titles << dialog->windowTitle();
            child<QComboBox>(w, "operation_combo")->setCurrentIndex(static_cast<int>(mode));
            child<QLineEdit>(w, "output_conn_edit")->setText(path);
            press(w, QDialogButtonBox::Ok);
        };
    }

    const Rows sales = {{"Oslo", "pen", "2.5", "4"},
                        {"Rome", "ink", "10", "8"},
                        {"Paris", "pad", "4", "6"},
                        {"Oslo", "cap", "7", "4"},
                        {"Rome", "pen", "3", "8"}};

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        register_tab_kinds();
        QVERIFY(dir.isValid());
        vantoracore::log_manager_glbl().configure(dir.filePath(QStringLiteral("test.log")), false);
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("e2e"));
        // The tutorial offer of the start-up stage is not what these tests are about.
        app_options_glbl().set_last_check_dates__tutorial(
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    }

    void init() {
        dialogs_seen.clear();
        on_dialog = nullptr;
        open_path.clear();
        watch_dialogs();
        make_window();
    }

    void cleanup() {
        for (Tab* tab : win ? win->tab_deck->tab_list : QList<Tab*>())
            if (auto* sheet = dynamic_cast<WSTab*>(tab)) settle(sheet);
        win.reset();
        watcher.reset();
        QDir(vantoracore::CoreDef::AUTOSAVE_PATH()).removeRecursively();
    }

    // ---- opening ---------------------------------------------------------------------------------

    void ctrl_o_opens_a_csv_into_a_worksheet_tab() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->currentIndex()), QStringLiteral("e2e_sales"));
        QCOMPARE(grid_header(tab), (QStringList{"City", "Product", "Price", "Qty"}));
        QCOMPARE(grid_rows(tab), sales);
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD}));
        QVERIFY(!tab->has_changes());
        QVERIFY(watcher->boxes.isEmpty());
    }

    // ---- three steps, undo and redo ---------------------------------------------------------------

    void three_commands_then_undo_and_redo_walk_the_rows() {
        WSTab* tab = open_sales();
        QVERIFY(tab);

        rename_with_ctrl_r(tab, QStringLiteral("Product"), QStringLiteral("Item"));
        const QStringList renamed = {"City", "Item", "Price", "Qty"};
        QCOMPARE(grid_header(tab), renamed);
        QCOMPARE(grid_rows(tab), sales);

        filter_with_ctrl_f(tab, QStringLiteral("Price"), QStringLiteral("col[Price] > 3.5"));
        const Rows filtered = {{"Rome", "ink", "10", "8"}, {"Paris", "pad", "4", "6"}, {"Oslo", "cap", "7", "4"}};
        QCOMPARE(grid_rows(tab), filtered);

        sort_descending_with_dialog(tab, QStringLiteral("Price"));
        const Rows sorted = {{"Rome", "ink", "10", "8"}, {"Oslo", "cap", "7", "4"}, {"Paris", "pad", "4", "6"}};
        QCOMPARE(grid_rows(tab), sorted);
        // The sorted column carries its descending arrow in the header.
        const QStringList sorted_header = {"City", "Item", QString(QChar(0x2191)) + QStringLiteral("Price"), "Qty"};
        QCOMPARE(grid_header(tab), sorted_header);
        QCOMPARE(kinds(tab),
                 (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::RUN_FILTER, StepType::SORT}));
        QVERIFY(tab->has_changes());

        grid_key(tab, Qt::Key_Z);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), filtered);
        grid_key(tab, Qt::Key_Z);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), sales);
        QCOMPARE(grid_header(tab), renamed);
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN}));

        grid_key(tab, Qt::Key_Y);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), filtered);
        grid_key(tab, Qt::Key_Y);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), sorted);
        QCOMPARE(grid_header(tab), sorted_header);
        QCOMPARE(kinds(tab),
                 (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::RUN_FILTER, StepType::SORT}));

        QStringList classes;
        for (const QString& d : dialogs_seen) classes << d.section(QLatin1Char(':'), 0, 0);
        QCOMPARE(classes, (QStringList{"QInputDialog", "FilterDialog", "SortDialog"}));
        QVERIFY(watcher->boxes.isEmpty());
    }

    // ---- saving ----------------------------------------------------------------------------------

    void save_as_renames_the_tab_and_a_later_save_is_silent() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        rename_with_ctrl_r(tab, QStringLiteral("Product"), QStringLiteral("Item"));

        const QString file = dir.filePath(QStringLiteral("q1 sales") + vantoracore::CoreDef::APP_FILE_TYPE);
        QStringList titles;
        answer_save_dialog(SaveMode::SAVE_AS, file, &titles);
        win->action_save_as_menu->trigger();
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(titles.size(), 1);
        QVERIFY(QFileInfo(file).isFile());
        QTRY_COMPARE(win->tab_holder->tabText(win->tab_holder->indexOf(tab->tab_widget)), QStringLiteral("q1 sales"));
        QCOMPARE(tab->tab_name(), QStringLiteral("q1 sales"));
        QVERIFY(!tab->has_changes());

        // A change, then Ctrl+S: no dialog, the same file rewritten with the new step.
        delete_with_button(tab, QStringLiteral("Qty"));
        QCOMPARE(grid_header(tab), (QStringList{"City", "Item", "Price"}));
        QVERIFY(tab->has_changes());
        const QByteArray before = file_digest(file);
        const int dialogs_before = dialogs_seen.size();
        window_key(Qt::Key_S);
        QVERIFY(settle(tab));
        QTRY_VERIFY(file_digest(file) != before);
        QCOMPARE(dialogs_seen.size(), dialogs_before);
        QCOMPARE(tab->tab_name(), QStringLiteral("q1 sales"));
        QVERIFY(!tab->has_changes());
        QVERIFY2(watcher->boxes.isEmpty(), qPrintable(watcher->boxes.value(0).text));

        // The saved worksheet opens again with its data and steps.
        WSTab* reopened = open_with_ctrl_o(file);
        QVERIFY(reopened);
        QVERIFY(reopened != tab);
        QCOMPARE(grid_header(reopened), (QStringList{"City", "Item", "Price"}));
        QCOMPARE(grid_rows(reopened).size(), 5);
        QCOMPARE(kinds(reopened), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::DELETE_COLUMNS}));
    }

    void export_data_writes_the_file_data() {
        QTest::addColumn<QString>("file_name");
        QTest::newRow("csv") << "out.csv";
        QTest::newRow("xlsx") << "out.xlsx";
        QTest::newRow("json") << "out.json";
    }
    void export_data_writes_the_file() {
        QFETCH(QString, file_name);
        WSTab* tab = open_sales();
        QVERIFY(tab);
        filter_with_ctrl_f(tab, QStringLiteral("Price"), QStringLiteral("col[Price] > 3.5"));
        const QString path = dir.filePath(file_name);
        QFile::remove(path);
        answer_save_dialog(SaveMode::EXPORT_DATA, path);
        win->action_export_data_menu->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->boxes.isEmpty(), 15000);
        QVERIFY(settle(tab));
        QVERIFY2(watcher->boxes.last().text.startsWith(QStringLiteral("Data export completed successfully..\n")),
                 qPrintable(watcher->boxes.last().text));
        QVERIFY(QFileInfo(path).isFile());
        if (file_name.endsWith(QLatin1String(".csv"))) {
            const QStringList lines = file_text(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.first(), QStringLiteral("City,Product,Price,Qty"));
            QCOMPARE(lines.size(), 4);  // the three rows left by the filter
            QVERIFY(lines.contains(QStringLiteral("Rome,ink,10,8")) || lines.contains(QStringLiteral("Rome,ink,10.0,8")));
        } else if (file_name.endsWith(QLatin1String(".json"))) {
            const QString text = file_text(path);
            QVERIFY2(text.contains(QStringLiteral("Paris")) && !text.contains(QStringLiteral("2.5")), qPrintable(text));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.read(2), QByteArray("PK"));  // a workbook is a zip package
        }
        // Exporting is not saving: the worksheet still has unsaved changes.
        QVERIFY(tab->has_changes());
    }

    // ---- closing ---------------------------------------------------------------------------------

    void closing_after_a_change_asks_first() {
        // Unchanged: Ctrl+W closes at once.
        WSTab* tab = open_sales();
        QVERIFY(tab);
        const int with_sheet = win->tab_holder->count();
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), with_sheet - 1, 15000);
        QVERIFY(watcher->boxes.isEmpty());

        tab = open_sales();
        QVERIFY(tab);
        delete_with_button(tab, QStringLiteral("Qty"));
        QVERIFY(tab->has_changes());
        watcher->answer = [](const BoxSeen&) { return QMessageBox::No; };
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 15000);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Not Saved"));
        QCOMPARE(watcher->boxes[0].text, QStringLiteral("Worksheet is not saved.\n\nDo you still want to close it?"));
        QCOMPARE(win->tab_holder->count(), with_sheet);
        QCOMPARE(current_sheet(), tab);

        watcher->answer = [](const BoxSeen&) { return QMessageBox::Yes; };
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), with_sheet - 1, 15000);
        QCOMPARE(watcher->boxes.size(), 2);
    }

    // ---- the commands' dialogs -------------------------------------------------------------------

    void commands_open_their_dialogs_data() {
        QTest::addColumn<QString>("how");  // "key:<letter>" or the Prepare button's action name
        QTest::addColumn<QString>("dialog_class");
        QTest::newRow("filter") << "key:F" << "FilterDialog";
        QTest::newRow("sort") << "sort_column" << "SortDialog";
        QTest::newRow("join") << "join" << "JoinDialog";
        QTest::newRow("group by") << "groupby_columns_data_prep" << "GroupByDialog";
    }
    void commands_open_their_dialogs() {
        QFETCH(QString, how);
        QFETCH(QString, dialog_class);
        // Two worksheets, so a join has something to join with.
        QVERIFY(open_with_ctrl_o(vnt_test::fixture(QStringLiteral("join_customers.csv"))));
        WSTab* tab = open_sales();
        QVERIFY(tab);
        click_header(tab, QStringLiteral("City"));
        const auto steps_before = tab->wsm->ws()->step_list();
        if (how.startsWith(QLatin1String("key:")))
            grid_key(tab, Qt::Key(Qt::Key_A + (how.at(4).unicode() - 'A')));
        else
            click_prepare_button(tab, how);
        QTRY_COMPARE(dialogs_seen.size(), 1);
        QCOMPARE(dialogs_seen[0].section(QLatin1Char(':'), 0, 0), dialog_class);
        QVERIFY(settle(tab));
        // Cancelled: nothing ran.
        QCOMPARE(tab->wsm->ws()->step_list(), steps_before);
        QVERIFY2(watcher->boxes.isEmpty(), qPrintable(watcher->boxes.value(0).text));
    }

    // Group By from the window with Sum and Max of Price: one row per city, figures by hand.
    void group_by_sum_and_max_from_the_window() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        on_dialog = [](QWidget* w) {
            if (!qobject_cast<GroupByDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            child<QComboBox>(w, "groupBy1ComboBox")->setCurrentText(QStringLiteral("City"));
            child<QComboBox>(w, "summary1ComboBox")->setCurrentText(QStringLiteral("Price"));
            child<QComboBox>(w, "summaryMethod1ComboBox")->setCurrentText(QStringLiteral("Sum"));
            child<QComboBox>(w, "summary_combo_2")->setCurrentText(QStringLiteral("Price"));
            child<QComboBox>(w, "summary_method_combo_2")->setCurrentText(QStringLiteral("Max"));
            press(w, QDialogButtonBox::Ok);
        };
        click_prepare_button(tab, QStringLiteral("groupby_columns_data_prep"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(kinds(tab).last(), StepType::GROUP_BY);
        const QStringList header = grid_header(tab);
        QCOMPARE(header.size(), 3);
        QCOMPARE(header.first(), QStringLiteral("City"));
        // City -> (sum, max) of Price: Oslo 2.5+7, Rome 10+3, Paris 4.
        QMap<QString, QStringList> by_city;
        for (const QStringList& row : grid_rows(tab)) by_city[row[0]] = row.mid(1);
        QCOMPARE(by_city.size(), 3);
        QCOMPARE(by_city.value("Oslo"), (QStringList{"9.5", "7"}));
        QCOMPARE(by_city.value("Rome"), (QStringList{"13", "10"}));
        QCOMPARE(by_city.value("Paris"), (QStringList{"4", "4"}));
    }

    // ---- statistics line and copying -------------------------------------------------------------

    void statistics_line_for_one_numeric_column() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        // Qty 4, 8, 6, 4, 8: count 5, sum 30, sample standard deviation sqrt(16 / 4) = 2.
        click_header(tab, QStringLiteral("Qty"));
        QTRY_COMPARE(win->statusbar->floating_status_label->text(),
                     QStringLiteral(" Count: 5   |   Sum: 30   |   Std Dev: 2 "));
        // A second column selected: the line goes.
        click_header(tab, QStringLiteral("Price"), true);
        QTRY_COMPARE(win->statusbar->floating_status_label->text(), QString());
    }

    void ctrl_c_copies_the_selected_columns() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click_header(tab, QStringLiteral("Qty"));
        click_header(tab, QStringLiteral("City"), true);
        grid_key(tab, Qt::Key_C);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("Qty\tCity\n4\tOslo\n8\tRome\n6\tParis\n4\tOslo\n8\tRome\n"));
        QTRY_COMPARE(win->statusbar->currentMessage(), QStringLiteral("5 rows and 2 columns copied to the clipboard"));
    }
};

VNT_TEST_MAIN(TestE2EWorksheet)
#include "test_e2e_worksheet.moc"
