// The step list editor driven as a user would: the list with its icons and current row, removal marks and
// their compaction on OK, editing each editable step kind in the text editor, the load step through the
// explorer (a runner double), and the data-preparation mode.
#include "answer_next.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "worker_double.h"

#include "base/asset_bundle.h"
#include "base/code_highlighters.h"
#include "base/highlighters.h"
#include "base/icon_store.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "dialogs/flex_edit_dialog.h"
#include "explorer/explore_task.h"
#include "sheet/steps_dialog.h"
#include "../vantora/dialogs/ui_ui_flex_edit_form.h"
#include "../vantora/sheet/ui_ui_step_editor_form.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

// Each test builds a StepsDialog on a small list of steps, drives its widgets with synthetic
// clicks and keys, and compares the dialog's public state with the list entries on screen. The
// editors it opens are modal and block the clicking call, so their answers are prepared
// beforehand: init() installs a ModalWatcher whose handler forwards every FlexEditDialog to
// on_editor, and a test sets on_editor before pressing the edit button. Errors that reach the
// uncaught-exception hook are collected in hook_boxes, and explorer requests go to whatever
// explore2_runner() holds. cleanup() takes these replacements down again after each test.
Q_DECLARE_METATYPE(vantoracore::Step)
Q_DECLARE_METATYPE(std::optional<QStringList>)

using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;
using vantoracore::SamplingSettings;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vnt_test::ModalWatcher;
using vnt_test::rename_step;

namespace {

// The pointer is stored with the static type ConnConfPtr. A QVariant remembers the exact type it
// was given, so a pointer to the derived class put in directly would be a different type to code
// that asks for a ConnConfPtr.
Step load_step(const ConnConfPtr& conf) {
    return Step(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(conf)}});
}
Step load_step(const QString& path) { return load_step(std::make_shared<LocalFileConnConf>(path)); }
Step filter_step(const QString& expr) { return Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, expr}}); }
Step sort_step() {
    return Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("a")}},
                                 {StepParam::ASCENDING_LIST, QVariantList{true}}});
}
// Without a list the UDF_DEF_CODE_LIST key is left out altogether, which differs from passing an
// empty list: the formula test expects the UDF button for an empty list and no button for a
// missing key.
Step formula_step(const QString& expr, const std::optional<QStringList>& udfs = std::nullopt) {
    Step s(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("c")}, {StepParam::FORMULA_EXPRESSION, expr}});
    if (udfs) s.step_params.insert(StepParam::UDF_DEF_CODE_LIST, *udfs);
    return s;
}
// An encoded block carries no flag, so Base64 is the form assumed by default; only a plain block
// gets CODE_BLOCK_IS_ENCODED, set to false. The code-editing test relies on both shapes.
Step code_step(const QString& code, bool encoded = true) {
    Step s(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, encoded ? Step::encode_code(code) : code}});
    if (!encoded) s.step_params.insert(StepParam::CODE_BLOCK_IS_ENCODED, false);
    return s;
}
// The statement is stored encoded while the table name stays plain text beside it, so a test can
// check the name separately from the SQL that has to mention it.
Step sql_step(const QString& sql, const QString& table) {
    return Step(StepType::NODE_RUN_SQL, {{StepParam::CODE_BLOCK, Step::encode_code(sql)}, {StepParam::TABLE_NAME, table}});
}

QListWidget* list_of(StepsDialog& d) { return d.ui->stepsListWidget; }

// A click on the entry at `row`, as the user picks it.
void click_row(StepsDialog& d, int row) {
    // The entry is scrolled into view first because visualItemRect() gives viewport coordinates:
    // for an entry outside the visible part the centre would lie outside the viewport and the
    // click would miss it. The press goes to the viewport since that is the widget which receives
    // mouse events in an item view.
    QListWidget* list = list_of(d);
    QListWidgetItem* item = list->item(row);
    QVERIFY(item);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// When the step opens an editor, this call returns only after that editor has closed, so on_editor
// must be set before it and the result can be checked straight after it.
void press_edit(StepsDialog& d) { QTest::mouseClick(d.ui->viewEditStepPushButton, Qt::LeftButton); }

// Renders at a fixed size so that two icons built separately can be compared by their pixels.
// Their cache keys differ even when the picture is the same.
QImage image_of(const QIcon& icon) { return icon.pixmap(20, 20).toImage(); }

// What a text editor showed while it was open.
struct EditorSeen {
    QString title;
    QString text;
    QSize size;
    bool first_visible = false;
    QString first_text;
    bool second_visible = false;
    bool read_only = false;
    QTextOption::WrapMode wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
    QDialogButtonBox::StandardButtons buttons;
    QString highlighter;  // class name of the highlighter on the document
};

// Copies everything by value, because the editor may be gone by the time the test makes its
// comparisons. Call it before typing, or text will hold the new content instead of what the editor
// opened with.
EditorSeen look_at(FlexEditDialog* e) {
    EditorSeen s;
    s.title = e->windowTitle();
    s.text = e->ui->mainPlainTextEdit->toPlainText();
    s.size = e->size();
    // isHidden() tells whether the button itself was hidden, whereas isVisible() would also be
    // false whenever a parent is not on screen.
    s.first_visible = !e->ui->firstPushButton->isHidden();
    s.first_text = e->ui->firstPushButton->text();
    s.second_visible = !e->ui->secondPushButton->isHidden();
    s.read_only = e->ui->mainPlainTextEdit->isReadOnly();
    s.wrap = e->ui->mainPlainTextEdit->wordWrapMode();
    s.buttons = e->ui->buttonBox->standardButtons();
    // The highlighter is looked up among the document's children, since a QSyntaxHighlighter built
    // on a document becomes its child. With none attached the name stays empty and a comparison
    // with an expected class fails.
    if (auto* h = e->ui->mainPlainTextEdit->document()->findChild<QSyntaxHighlighter*>())
        s.highlighter = QString::fromLatin1(h->metaObject()->className());
    return s;
}

// Replaces the editor's text the way a user does: select all, type.
void retype(FlexEditDialog* e, const QString& text) {
    // Focus comes first so that the select-all shortcut and the keys act on the text field. Since
    // the whole text is selected, the first typed character replaces it; an empty text would
    // therefore leave the old content in place.
    QPlainTextEdit* edit = e->ui->mainPlainTextEdit;
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

void click_ok(FlexEditDialog* e) { e->ui->buttonBox->button(QDialogButtonBox::Ok)->click(); }
void click_cancel(FlexEditDialog* e) { e->ui->buttonBox->button(QDialogButtonBox::Cancel)->click(); }

// Flushes the logger first so that buffered lines are in the file before it is read. The log is
// shared by all tests of the run, so callers take the count before an action and compare the
// difference; -1 means that the file could not be opened.
int log_count(const QString& line) {
    vantoracore::log_manager_glbl().flush();
    QFile f(vantoracore::log_manager_glbl().log_path());
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return QString::fromUtf8(f.readAll()).count(line);
}

}  // namespace

// Every test runs between init() and cleanup(), so the hook, the watcher and on_editor are fresh
// each time. Slots ending in _data supply the rows for the test of the same name, which runs once
// per row.
class TestStepEditor : public QObject {
    Q_OBJECT
    QTemporaryDir temp;
    std::unique_ptr<UncaughtExcHook> hook;
    QStringList hook_boxes;
    // Records message boxes in its boxes list and passes other modal widgets to its handler. Tests
    // that expect an error message read the box texts from here.
    std::unique_ptr<ModalWatcher> watcher;
    // Answers every text editor the steps dialog opens; the steps dialog itself is left alone.
    std::function<void(FlexEditDialog*)> on_editor;

    IconManager& icons() { return icons_glbl(); }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        QVERIFY(temp.isValid());
        // Sends the log to a file in the temporary directory, which is where log_count() later
        // reads it through log_path(). This has to happen before any test counts lines.
        vantoracore::log_manager_glbl().configure(temp.filePath(QStringLiteral("test.log")), true);
        icons().reset_icons();
    }
    void init() {
        hook = std::make_unique<UncaughtExcHook>();
        hook_boxes.clear();
        // Replaces the hook's message box by a recorder, so an exception from a slot ends up as a
        // string to compare and no box has to be answered.
        hook->styled_box = [this](QWidget*, const QString& msg, const QString&) { hook_boxes << msg; };
        watcher = std::make_unique<ModalWatcher>();
        on_editor = nullptr;
        // The handler reads on_editor at the moment a dialog appears, so a test can swap it
        // between two edits. An editor nobody expected is rejected, because left open it would
        // keep its modal loop, and with it the test, waiting.
        watcher->other = [this](QWidget* w) {
            if (auto* e = qobject_cast<FlexEditDialog*>(w)) {
                if (on_editor) on_editor(e);
                else e->reject();
            }
        };
    }
    // The runner set by the load step test captures that test's local variables by reference, so
    // it must not outlive the test. Clearing it here also covers a test that left early through a
    // failed check.
    void cleanup() {
        watcher.reset();
        hook.reset();
        explore2_runner() = nullptr;
    }

    // ---- the text editor dialog as built ----

    void text_editor_as_built_data() {
        // Button and result travel as plain ints, a type QTest columns already know; the test
        // casts the button back to its enum before looking it up.
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void text_editor_as_built() {
        QFETCH(int, button);
        QFETCH(int, result);
        QWidget owner;
        FlexEditDialog e(&owner);
        QCOMPARE(e.objectName(), QStringLiteral("FlexEditDialog"));
        QCOMPARE(e.size(), QSize(678, 384));
        QCOMPARE(e.windowTitle(), QStringLiteral("Dialog"));
        QPlainTextEdit* edit = e.ui->mainPlainTextEdit;
        QVERIFY(edit->toPlainText().isEmpty());
        QVERIFY(!edit->isReadOnly());
        // An untouched text field supplies the platform's default font size, so the check for
        // three points more holds whatever that default is.
        QPlainTextEdit plain;
        QCOMPARE(edit->font().pointSize(), plain.font().pointSize() + 3);
        QCOMPARE(e.ui->firstPushButton->text(), QStringLiteral("first"));
        QCOMPARE(e.ui->secondPushButton->text(), QStringLiteral("second"));
        QCOMPARE(e.ui->buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        e.show();
        // The position checks below need a finished layout, and positions are only dependable once
        // the window has really been shown.
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        // One bottom row under the editor: first, second, then the button box.
        QVERIFY(e.ui->firstPushButton->isVisible() && e.ui->secondPushButton->isVisible() && e.ui->buttonBox->isVisible());
        QVERIFY(e.ui->firstPushButton->x() < e.ui->secondPushButton->x());
        QVERIFY(e.ui->secondPushButton->x() < e.ui->buttonBox->x());
        QVERIFY(edit->geometry().bottom() < e.ui->firstPushButton->y());
        // The spare buttons do nothing until a caller connects them.
        QTest::mouseClick(e.ui->firstPushButton, Qt::LeftButton);
        QTest::mouseClick(e.ui->secondPushButton, Qt::LeftButton);
        QVERIFY(e.isVisible());
        QTest::keyClicks(edit, QStringLiteral("kept"));
        e.ui->buttonBox->button(QDialogButtonBox::StandardButton(button))->click();
        // The dialog only hides when it is closed and the object lives on, which is why its result
        // and its text can still be read afterwards.
        QVERIFY(!e.isVisible());
        QCOMPARE(e.result(), result);
        QCOMPARE(edit->toPlainText(), QStringLiteral("kept"));  // readable whichever way it ended
    }

    // ---- the dialog as it opens ----

    void opens_on_the_last_step_data() {
        QTest::addColumn<std::vector<Step>>("steps");
        QTest::addColumn<bool>("edit_enabled");
        QTest::newRow("rename, filter, sort: sort current") << std::vector<Step>{load_step(QStringLiteral("/d/a.csv")),
                                                                                   rename_step("a", "b"), filter_step("col[b] > 1"), sort_step()}
                                                             << false;
        QTest::newRow("filter last") << std::vector<Step>{load_step(QStringLiteral("/d/a.csv")), filter_step("col[a] > 1")} << true;
        QTest::newRow("only the load step") << std::vector<Step>{load_step(QStringLiteral("/d/a.csv"))} << true;
        // With no steps the last index is 0 - 1 = -1, which is also what QListWidget reports as
        // the row when nothing is current. The edit button then keeps the state from the form,
        // which is enabled.
        QTest::newRow("no steps: the form's state") << std::vector<Step>{} << true;
    }

    void opens_on_the_last_step() {
        QFETCH(std::vector<Step>, steps);
        QFETCH(bool, edit_enabled);
        StepsDialog d(nullptr, steps);
        d.show();
        const int n = int(steps.size());
        QCOMPARE(d.windowTitle(), QStringLiteral("Steps"));
        // Copies of a QIcon share their cache key, so equal keys show that the window uses the
        // stored icon itself and not one that merely looks the same.
        QCOMPARE(d.windowIcon().cacheKey(), icons().steps_icon().cacheKey());
        QDialog plain;
        // A second copy of the generated form, which no dialog code has touched, gives the font
        // size to compare against. The expected size is thus two points above the form's own, not
        // a fixed number.
        Ui::ui_step_editor_form form;
        form.setupUi(&plain);
        QCOMPARE(list_of(d)->font().pointSize(), form.stepsListWidget->font().pointSize() + 2);
        QVERIFY(!d.ui->removeAllSteps->isHidden());
        QVERIFY(d.ui->editDPPushButton->isHidden());
        QVERIFY(d.ui->showDPErrorsPushButton->isHidden());
        QCOMPARE(list_of(d)->count(), n);
        // Entries are numbered from 1 while row indexes start at 0, so the step at index 0 reads
        // "1) " followed by its friendly name.
        for (int i = 0; i < n; ++i)
            QCOMPARE(list_of(d)->item(i)->text(), QString::number(i + 1) + QStringLiteral(") ") + steps[size_t(i)].get_friendly_name());
        QCOMPARE(d.selected_step_id, n - 1);
        QCOMPARE(list_of(d)->currentRow(), n - 1);
        // The guard matters for the empty list, where item(-1) is a null pointer.
        if (n > 0) QVERIFY(list_of(d)->item(n - 1)->isSelected());
        QCOMPARE(list_of(d)->selectedItems().size(), n > 0 ? 1 : 0);
        QCOMPARE(d.ui->viewEditStepPushButton->isEnabled(), edit_enabled);
        QVERIFY(!d.change_made);
        QVERIFY(d.udf_codes.isEmpty());
        QVERIFY(!d.parent_tab_id);
    }

    // Pairs each step type with its icon and with whether the edit button is enabled for it. Five
    // are editable: load, filter, formula, code and SQL. One dialog holds a step of every kind,
    // and each is clicked in turn so that its selection sets the button.
    void every_kind_has_its_icon_and_edit_state() {
        struct Kind {
            StepType type;
            QIcon icon;
            bool editable;
        };
        IconManager& i = icons();
        const std::vector<Kind> kinds = {
            {StepType::LOAD, i.table_mini_icon(), true},
            {StepType::SAVE, i.save_icon, false},
            {StepType::JOIN, i.join_icon(), false},
            {StepType::DELETE_COLUMNS, i.delete_columns_icon(), false},
            {StepType::RENAME_COLUMN, i.rename_columns_icon(), false},
            {StepType::RENAME_COLUMNS, i.rename_columns_icon(), false},
            {StepType::CHANGE_COLUMN_TYPE, i.convert_column_type_icon(), false},
            {StepType::RUN_FILTER, i.filter_column_icon(), true},
            {StepType::RUN_FORMULA, i.formula_icon(), true},
            {StepType::ONE_HOT, i.one_hot_icon(), false},
            {StepType::CATEGORICAL_MAP, i.categorical_map_icon(), false},
            {StepType::SPLIT_COLUMN, i.split_column_icon(), false},
            {StepType::HANDLE_MISSING, i.missing_icon(), false},
            {StepType::NODE_HANDLE_MISSING_INFER, i.missing_icon(), false},
            {StepType::UPDATE_VALUES, i.change_value_icon(), false},
            {StepType::RUN_CODE, i.code_icon(), true},
            {StepType::SORT, i.sort_column_icon(), false},
            {StepType::GROUP_BY, i.groupby_columns_icon(), false},
            {StepType::NODE_PREDICT, i.predict_icon(), false},
            {StepType::NODE_MODEL_BUILD, i.model_icon(), false},
            {StepType::NODE_RUN_SQL, i.sql_icon(), true},
        };
        // Fails as soon as a step type is added to the program without a row in this table, so a
        // new kind needs a decision here on its icon and on whether it can be edited.
        QCOMPARE(kinds.size(), vantoracore::all_step_types().size());
        std::vector<Step> steps;
        // Only the load step is given a parameter, because its icon depends on the source: the
        // .csv path leads to the table icon listed above. The other kinds are built from their
        // type alone, so listing and selecting them must work with no parameters.
        for (const Kind& k : kinds)
            steps.push_back(k.type == StepType::LOAD ? load_step(QStringLiteral("/d/a.csv")) : Step(k.type));
        StepsDialog d(nullptr, steps);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (int row = 0; row < int(kinds.size()); ++row) {
            const QString kind = vantoracore::step_type_name(kinds[size_t(row)].type);
            QVERIFY2(list_of(d)->item(row)->icon().cacheKey() == kinds[size_t(row)].icon.cacheKey(), qPrintable(kind));
            click_row(d, row);
            QCOMPARE(d.selected_step_id, row);
            QVERIFY2(d.ui->viewEditStepPushButton->isEnabled() == kinds[size_t(row)].editable, qPrintable(kind));
        }
        // The tenth entry and later: the number before the first ")" is read back whole.
        QVERIFY(list_of(d)->item(9)->text().startsWith(QStringLiteral("10) ")));
        click_row(d, 9);
        QCOMPARE(d.selected_step_id, 9);
        // Moving with the keyboard has to update selected_step_id as a click does: from row 9 the
        // down key leads to row 10.
        QTest::keyClick(list_of(d), Qt::Key_Down);
        QCOMPARE(d.selected_step_id, 10);
    }

    void load_icon_follows_the_source_data() {
        QTest::addColumn<QVariant>("conf");  // the CONN_CONF value; invalid: none
        QTest::addColumn<QString>("expected");  // table, workbook, kind:<member>, steps
        // Fixing the type as ConnConfPtr makes these variants hold the same type that load_step()
        // stores, although the object behind the pointer is a LocalFileConnConf.
        auto local = [](const char* p) { return QVariant::fromValue<ConnConfPtr>(std::make_shared<LocalFileConnConf>(QString::fromLatin1(p))); };
        QTest::newRow(".csv") << local("/d/a.csv") << "table";
        QTest::newRow(".part") << local("/d/a.part") << "table";
        QTest::newRow(".parquet") << local("/d/a.parquet") << "table";
        QTest::newRow(".xlsx") << local("/d/a.xlsx") << "workbook";
        QTest::newRow(".CSV is another ending") << local("/d/A.CSV") << "kind:LOCAL_FILE";
        QTest::newRow(".xls") << local("/d/a.xls") << "kind:LOCAL_FILE";
        QTest::newRow("worker file") << QVariant::fromValue<ConnConfPtr>(std::make_shared<NodeFileConnConf>(QStringLiteral("/w/a.csv")))
                                     << "kind:NODE_FILE";
        QTest::newRow("no source") << QVariant() << "steps";
    }

    void load_icon_follows_the_source() {
        QFETCH(QVariant, conf);
        QFETCH(QString, expected);
        Step load(StepType::LOAD);
        if (conf.isValid()) load.step_params.insert(StepParam::CONN_CONF, conf);
        // Earlier rows and tests may already have logged this warning, so only the growth from
        // this count is meaningful.
        const int warnings = log_count(QStringLiteral("Could not set icon for step"));
        StepsDialog d(nullptr, {load});
        // The list is filled by the constructor, so the icon can be read without showing the
        // dialog.
        const QIcon shown = list_of(d)->item(0)->icon();
        if (expected == QLatin1String("table")) {
            QCOMPARE(shown.cacheKey(), icons().table_mini_icon().cacheKey());
        } else if (expected == QLatin1String("workbook")) {
            QCOMPARE(shown.cacheKey(), icons().xl_mini_icon().cacheKey());
        } else if (expected == QLatin1String("steps")) {
            // A load step without a source is not an error for the dialog: the entry falls back to
            // the general steps icon and exactly one warning is logged. The last check of this
            // test makes sure that the other sources log none.
            QCOMPARE(shown.cacheKey(), icons().steps_icon().cacheKey());
            QCOMPARE(log_count(QStringLiteral("Could not set icon for step")), warnings + 1);
        } else {
            // mid(5) drops the five characters of "kind:", so "kind:LOCAL_FILE" gives
            // "LOCAL_FILE", the name from which the connection kind and then its icon path are
            // found.
            const auto kind = vantoracore::vnt_conn_from_name(expected.mid(5));
            const QImage want = image_of(QIcon(QPixmap(vantoracore::VNTConnIcons::get_icon_path(kind))));
            // Two null images compare as equal, so without this check a missing icon file could
            // let the comparison below pass.
            QVERIFY(!want.isNull());
            QCOMPARE(image_of(shown), want);
            // Built anew for each list: not a cached icon.
            StepsDialog again(nullptr, {load});
            QVERIFY(list_of(again)->item(0)->icon().cacheKey() != shown.cacheKey());
        }
        if (expected != QLatin1String("steps"))
            QCOMPARE(log_count(QStringLiteral("Could not set icon for step")), warnings);
    }

    // ---- removal ----

    void removal_marks_and_moves_on() {
        std::vector<Step> steps = {load_step(QStringLiteral("/d/a.csv")), rename_step("a", "b"), rename_step("b", "c"),
                                   rename_step("c", "d"), rename_step("d", "e"), sort_step()};
        StepsDialog d(nullptr, steps);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Entries 5, 3 and 2, each picked by a click.
        for (int row : {4, 2, 1}) {
            click_row(d, row);
            QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
            QListWidgetItem* marked = list_of(d)->item(row);
            QVERIFY(marked->font().strikeOut());
            QCOMPARE(marked->foreground().color(), QColor(QStringLiteral("red")));
            QVERIFY(!marked->isSelected());
            QCOMPARE(list_of(d)->currentRow(), row + 1);
            QVERIFY(list_of(d)->item(row + 1)->isSelected());
            // The selected id has to follow the move. Otherwise the next press of the remove
            // button would act on the entry that was just marked.
            QCOMPARE(d.selected_step_id, row + 1);
        }
        QCOMPARE(d.removed_step_id_list, (std::vector<int>{1, 2, 4}));
        QVERIFY(d.change_made);
        // Marking a marked entry records nothing new.
        click_row(d, 2);
        QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
        QCOMPARE(d.removed_step_id_list, (std::vector<int>{1, 2, 4}));
        // The last entry: no entry is current afterwards, so a second click has nothing selected.
        click_row(d, 5);
        QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
        QCOMPARE(d.removed_step_id_list, (std::vector<int>{1, 2, 4, 5}));
        QVERIFY(list_of(d)->selectedItems().isEmpty());
        QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
        // Polls instead of comparing at once, which gives the watcher time to record the box. The
        // later check expects a count of 2, since the boxes add up over the test.
        QTRY_COMPARE(watcher->boxes.size(), 1);
        QCOMPARE(watcher->boxes[0].text, QStringLiteral("Please select a step to remove."));
        // The load step is refused.
        click_row(d, 0);
        QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
        QTRY_COMPARE(watcher->boxes.size(), 2);
        QCOMPARE(watcher->boxes[1].text, QStringLiteral("Cannot remove data loading step."));
        QCOMPARE(d.removed_step_id_list, (std::vector<int>{1, 2, 4, 5}));
    }

    void remove_all_data() {
        QTest::addColumn<bool>("load_first");
        QTest::newRow("load step kept") << true;
        QTest::newRow("no load step: all marked") << false;
    }

    void remove_all() {
        QFETCH(bool, load_first);
        // Without a load step in front, index 0 is an ordinary step and may be marked like the
        // rest, so it is the type of the first step that protects it and not its position.
        std::vector<Step> steps = {filter_step("col[a] > 1"), sort_step()};
        if (load_first) steps.insert(steps.begin(), load_step(QStringLiteral("/d/a.csv")));
        StepsDialog d(nullptr, steps);
        d.show();
        click_row(d, int(steps.size()) - 1);
        // One entry is already marked when everything gets removed, so its id must not appear
        // twice. With the load step the last row is 2 and the result is {1, 2}; without it the
        // last row is 1 and the result is {0, 1}.
        QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
        QTest::mouseClick(d.ui->removeAllSteps, Qt::LeftButton);
        QCOMPARE(list_of(d)->count(), int(steps.size()));
        std::vector<int> expected;
        for (int p = load_first ? 1 : 0; p < int(steps.size()); ++p) expected.push_back(p);
        QCOMPARE(d.removed_step_id_list, expected);
        for (int p = 0; p < int(steps.size()); ++p) {
            QListWidgetItem* item = list_of(d)->item(p);
            QCOMPARE(item->text(), StepsDialog::_get_step_text(steps, p));
            QVERIFY(item->icon().isNull());  // the rebuilt entries carry no icons
            QCOMPARE(item->font().strikeOut(), !(load_first && p == 0));
        }
        QVERIFY(d.change_made);
        // OK hands back only what was not marked.
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        // With no load step every entry is marked, and OK then hands back an empty list.
        QCOMPARE(d.updated_step_list.size(), size_t(load_first ? 1 : 0));
    }

    void ok_compacts_once_and_cancel_hands_back_nothing_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("with_callback");
        QTest::newRow("OK, callback") << true << true;
        QTest::newRow("OK, no callback") << true << false;
        QTest::newRow("Cancel") << false << true;
    }

    void ok_compacts_once_and_cancel_hands_back_nothing() {
        QFETCH(bool, ok);
        QFETCH(bool, with_callback);
        const std::vector<Step> steps = {load_step(QStringLiteral("/d/a.csv")), rename_step("a", "b"), filter_step("col[b] > 1"),
                                         rename_step("b", "c"), sort_step()};
        QList<StepsDialog*> calls;
        std::vector<Step> handed;
        StepsDialog::OnOk on_ok;
        if (with_callback)
            on_ok = [&](StepsDialog* d) {
                calls << d;
                // Takes its copy inside the callback to show that the list is already compacted
                // when the owner is told. By then the dialog is also hidden and its result is set,
                // so the owner may act on both.
                handed = d->updated_step_list;
                QVERIFY(!d->isVisible());
                QCOMPARE(d->result(), int(QDialog::Accepted));
            };
        StepsDialog d(nullptr, steps, on_ok, QString(), 7);
        QCOMPARE(d.parent_tab_id, std::optional<int>(7));
        d.show();
        // Marking rows 1 and 3 of five steps leaves the steps 0, 2 and 4. Applying the marks a
        // second time would take index 1 out of that shorter list, which is the filter step, so
        // the comparison with kept also proves that compaction ran only once.
        for (int row : {1, 3}) {
            click_row(d, row);
            QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
        }
        d.ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        QCOMPARE(d.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        const std::vector<Step> kept = {steps[0], steps[2], steps[4]};
        if (ok) {
            QCOMPARE(d.updated_step_list, kept);
            // The callback is optional. Without one OK still compacts the list, and the owner can
            // read updated_step_list from the dialog itself.
            QCOMPARE(calls.size(), with_callback ? 1 : 0);
            if (with_callback) {
                QCOMPARE(calls[0], &d);
                QCOMPARE(handed, kept);
            }
        } else {
            QVERIFY(calls.isEmpty());
            QCOMPARE(d.updated_step_list, steps);  // uncompacted: the owner reads nothing after Cancel
        }
    }

    // ---- editing text steps ----

    void edit_filter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("changed");
        QTest::newRow("> 1 to > 2") << "col[a] > 2" << true << true;
        // Pressing OK on identical text counts as no change: change_made stays false, and the
        // entry keeps its colour and its selection, just as after Cancel.
        QTest::newRow("unchanged text") << "col[a] > 1" << true << false;
        QTest::newRow("Cancel") << "col[a] > 2" << false << false;
    }

    void edit_filter() {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(bool, changed);
        const std::vector<Step> steps = {load_step(QStringLiteral("/d/a.csv")), filter_step("col[a] > 1")};
        StepsDialog d(nullptr, steps);
        d.show();
        // No click is needed here, because the dialog opens with its last step selected and that
        // step is the filter.
        QVERIFY(d.ui->viewEditStepPushButton->isEnabled());
        QList<EditorSeen> seen;
        on_editor = [&](FlexEditDialog* e) {
            seen << look_at(e);
            retype(e, typed);
            ok ? click_ok(e) : click_cancel(e);
        };
        press_edit(d);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].title, QStringLiteral("Edit Filter Step"));
        QCOMPARE(seen[0].text, QStringLiteral("col[a] > 1"));
        QCOMPARE(seen[0].size, QSize(600, 400));
        QVERIFY(!seen[0].first_visible);
        QVERIFY(!seen[0].second_visible);
        QVERIFY(!seen[0].read_only);
        QCOMPARE(seen[0].highlighter, QStringLiteral("VNTHighlighter"));
        QCOMPARE(seen[0].wrap, QTextOption::WrapAtWordBoundaryOrAnywhere);
        QListWidgetItem* item = list_of(d)->item(1);
        QCOMPARE(d.updated_step_list[1].step_params.value(StepParam::FILTER_EXPRESSION).toString(), changed ? typed : QStringLiteral("col[a] > 1"));
        QCOMPARE(d.change_made, changed);
        QCOMPARE(item->foreground().color() == QColor(QStringLiteral("green")), changed);
        // After a real change the entry turns green and loses its selection, yet it stays the
        // current row. That is why the second edit further down can start without another click.
        QCOMPARE(item->isSelected(), !changed);
        QCOMPARE(list_of(d)->currentRow(), 1);
        QCOMPARE(item->text(), StepsDialog::_get_step_text(d.updated_step_list, 1));
        if (!changed) return;
        // A second edit without picking the entry again refreshes it too; the caller's list never changed.
        on_editor = [](FlexEditDialog* e) {
            retype(e, QStringLiteral("col[a] > 3"));
            click_ok(e);
        };
        press_edit(d);
        QCOMPARE(d.updated_step_list[1].step_params.value(StepParam::FILTER_EXPRESSION).toString(), QStringLiteral("col[a] > 3"));
        // The dialog works on its own copy of the steps, so two accepted edits leave the list
        // passed to the constructor with its first expression.
        QCOMPARE(steps[1].step_params.value(StepParam::FILTER_EXPRESSION).toString(), QStringLiteral("col[a] > 1"));
    }

    void edit_code_keeps_the_stored_form_data() {
        QTest::addColumn<bool>("encoded");
        QTest::newRow("Base64 block") << true;
        QTest::newRow("plain block") << false;
    }

    void edit_code_keeps_the_stored_form() {
        QFETCH(bool, encoded);
        // Both texts contain characters beyond ASCII, so a wrong encoding on the way into the
        // editor or back into the step would change them and fail a comparison.
        const QString before = QStringLiteral("def f(df):\n    return df  # prix ≤ 3 €\n");
        const QString after = QStringLiteral("def f(df):\n    df['naïve'] = 'grüße 日本'\n    return df\n");
        StepsDialog d(nullptr, {load_step(QStringLiteral("/d/a.csv")), code_step(before, encoded)});
        d.show();
        EditorSeen seen;
        on_editor = [&](FlexEditDialog* e) {
            seen = look_at(e);
            e->ui->mainPlainTextEdit->setPlainText(after);  // pasted
            click_ok(e);
        };
        press_edit(d);
        QCOMPARE(seen.title, QStringLiteral("Edit Code Step"));
        QCOMPARE(seen.text, before);
        QCOMPARE(seen.wrap, QTextOption::NoWrap);
        QCOMPARE(seen.highlighter, QStringLiteral("VNTPythonHighlighter"));
        const Step& saved = d.updated_step_list[1];
        const QString stored = saved.step_params.value(StepParam::CODE_BLOCK).toString();
        if (encoded) {
            // Decodes the stored block with Qt directly rather than through the Step class, so an
            // error shared by encoding and decoding there could not hide. The flag must still be
            // absent, since an edit may not alter how the step is stored.
            QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(stored.toLatin1())), after);
            QVERIFY(!saved.step_params.contains(StepParam::CODE_BLOCK_IS_ENCODED));
        } else {
            // A plain block has to stay plain and keep its false flag. Storing Base64 here without
            // changing the flag would make readers take the encoded text for the code.
            QCOMPARE(stored, after);
            QCOMPARE(saved.step_params.value(StepParam::CODE_BLOCK_IS_ENCODED).toBool(), false);
        }
        QCOMPARE(saved.code_text(), after);
        QVERIFY(d.change_made);
    }

    void edit_failures_reach_the_hook_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("message");
        Step bad_block(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, QStringLiteral("not base64!")}});
        // The bytes FF and FE are encoded correctly as Base64, but neither can occur in UTF-8.
        // This row therefore passes the first decoding stage and fails at the second, with the
        // same message expected as for text that is not Base64 at all.
        Step bad_utf8(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, QString::fromLatin1(QByteArray("\xff\xfe").toBase64())}});
        QTest::newRow("not Base64") << bad_block << "ValueError: The code of a step is not valid base64 text";
        QTest::newRow("not UTF-8") << bad_utf8 << "ValueError: The code of a step is not valid base64 text";
        QTest::newRow("filter without expression")
            << Step(StepType::RUN_FILTER)
            << "KeyError: The RUN_FILTER step has no FILTER_EXPRESSION parameter, so it cannot be edited.";
    }

    // The failure must come before any editor opens: the hook receives one message, the step and
    // change_made stay as they were, and the steps dialog remains on screen.
    void edit_failures_reach_the_hook() {
        QFETCH(Step, step);
        QFETCH(QString, message);
        StepsDialog d(nullptr, {load_step(QStringLiteral("/d/a.csv")), step});
        d.show();
        int editors = 0;
        on_editor = [&](FlexEditDialog* e) {
            ++editors;
            e->reject();
        };
        press_edit(d);
        QCOMPARE(hook_boxes, QStringList{message});
        QCOMPARE(editors, 0);
        QCOMPARE(d.updated_step_list[1], step);
        QVERIFY(!d.change_made);
        QVERIFY(d.isVisible());
    }

    void edit_sql_keeps_the_table_name_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("retyped");  // typed into the reopened editor; empty: Cancel there
        QTest::addColumn<bool>("changed");
        // The statement mentions my_sales_2020 and not a table called sales, but it contains the
        // letters "sales" and is accepted. The check looks for a substring, not for a whole word.
        QTest::newRow("name inside a longer word") << "SELECT * FROM my_sales_2020" << "" << true;
        QTest::newRow("other case, then Cancel") << "SELECT * FROM SALES" << "" << false;
        QTest::newRow("other case, then fixed") << "SELECT * FROM SALES" << "SELECT a FROM sales" << true;
    }

    void edit_sql_keeps_the_table_name() {
        QFETCH(QString, typed);
        QFETCH(QString, retyped);
        QFETCH(bool, changed);
        const Step sql = sql_step(QStringLiteral("SELECT * FROM sales"), QStringLiteral("sales"));
        StepsDialog d(nullptr, {load_step(QStringLiteral("/d/a.csv")), sql});
        d.show();
        QList<EditorSeen> seen;
        // The number of editors seen so far tells the first opening from the reopened one. The
        // first always types the row's text and accepts it; the second either cancels or types the
        // corrected statement.
        on_editor = [&](FlexEditDialog* e) {
            seen << look_at(e);
            if (seen.size() == 1) {
                retype(e, typed);
                return click_ok(e);
            }
            if (retyped.isEmpty()) return click_cancel(e);
            retype(e, retyped);
            click_ok(e);
        };
        press_edit(d);
        // The search is case-sensitive: "SELECT * FROM SALES" does not contain "sales", so it is
        // refused, a box appears and the editor opens a second time. The statement with
        // my_sales_2020 needs one editor only.
        const bool refused = !typed.contains(QStringLiteral("sales"));
        QCOMPARE(seen.size(), refused ? 2 : 1);
        QCOMPARE(seen[0].title, QStringLiteral("Edit SQL Step"));
        QCOMPARE(seen[0].text, QStringLiteral("SELECT * FROM sales"));
        QCOMPARE(seen[0].wrap, QTextOption::NoWrap);
        QCOMPARE(seen[0].highlighter, QStringLiteral("VNTSQLHighlighter"));
        if (refused) {
            VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
            QCOMPARE(watcher->boxes[0].text,
                     QStringLiteral("AttributeError: Could not find table name\nsales\nin the updated SQL statement.\n\n"
                                    "Please continue using the table name when you first authored the SQL statement"));
            QCOMPARE(seen[1].text, typed);  // the edited statement is not lost
        } else {
            VNT_VERIFY_NO_BOX(watcher->boxes);
        }
        const Step& saved = d.updated_step_list[1];
        // Three outcomes are covered: the first text when it was accepted at once, the corrected
        // text when the second attempt succeeded, and the original statement after Cancel in the
        // reopened editor.
        QCOMPARE(saved.code_text(), changed ? (retyped.isEmpty() ? typed : retyped) : QStringLiteral("SELECT * FROM sales"));
        QCOMPARE(saved.step_params.value(StepParam::TABLE_NAME).toString(), QStringLiteral("sales"));
        QCOMPARE(d.change_made, changed);
        QCOMPARE(list_of(d)->item(1)->foreground().color() == QColor(QStringLiteral("green")), changed);
    }

    void edit_formula_and_its_udf_code_data() {
        QTest::addColumn<std::optional<QStringList>>("udfs");
        QTest::addColumn<QString>("codes");
        QTest::newRow("no UDF list") << std::optional<QStringList>() << "";
        QTest::newRow("empty UDF list") << std::optional<QStringList>(QStringList{}) << "";
        // Each function is followed by a blank line in the joined text, the last one included, so
        // the expected string ends in two line breaks. The 200 added characters make a line far
        // longer than the viewer is wide, which goes with the check that it does not wrap.
        QTest::newRow("two functions")
            << std::optional<QStringList>(QStringList{"def a(x):\n    return x", "def b(x):\n    return 2 * x  # a very long line " + QString(200, u'x')})
            << "def a(x):\n    return x\n\ndef b(x):\n    return 2 * x  # a very long line " + QString(200, u'x') + "\n\n";
    }

    void edit_formula_and_its_udf_code() {
        QFETCH(std::optional<QStringList>, udfs);
        QFETCH(QString, codes);
        StepsDialog d(nullptr, {load_step(QStringLiteral("/d/a.csv")), formula_step("a + 1", udfs)});
        d.show();
        QList<EditorSeen> seen;
        // Two flags are needed because the handler can be called again for the formula editor
        // while that editor stays open. One says that the button press was scheduled, the other
        // that the viewer has come and gone.
        bool viewer_requested = false, viewer_seen = false;
        // With a UDF list the sequence is editor, viewer, editor: the first call records the
        // editor and schedules the button press, the next records and closes the viewer, and the
        // last records the editor again, types and accepts. That makes three records; without a
        // list the first call goes straight to typing and leaves one.
        on_editor = [&](FlexEditDialog* e) {
            if (e->windowTitle() == QLatin1String("User Defined Function (UDF) code")) {
                seen << look_at(e);
                viewer_seen = true;
                QCOMPARE(d.udf_codes, codes);  // filled before the viewer opened
                e->ui->buttonBox->button(QDialogButtonBox::Close)->click();
                return;
            }
            if (udfs && !viewer_requested) {
                // Open the viewer first, from the editor's own loop so the watcher can answer it.
                seen << look_at(e);
                viewer_requested = true;
                // The press is postponed because the viewer it opens is modal: clicking right here
                // would keep this handler from returning until the viewer closed. Passing e as
                // context drops the timer if the editor is destroyed first.
                QTimer::singleShot(0, e, [e] { QTest::mouseClick(e->ui->firstPushButton, Qt::LeftButton); });
                return;
            }
            if (udfs && !viewer_seen) return;  // the viewer is about to open
            seen << look_at(e);
            retype(e, QStringLiteral("a + 2"));
            click_ok(e);
        };
        press_edit(d);
        QCOMPARE(seen.size(), udfs ? 3 : 1);
        QCOMPARE(seen[0].title, QStringLiteral("Edit Formula Step"));
        QCOMPARE(seen[0].text, QStringLiteral("a + 1"));
        QCOMPARE(seen[0].highlighter, QStringLiteral("VNTHighlighter"));
        // An optional holding an empty list converts to true, so the button is expected for it as
        // well and the viewer then opens with an empty text. Only a missing list hides the button.
        QCOMPARE(seen[0].first_visible, bool(udfs));
        if (udfs) {
            QCOMPARE(seen[0].first_text, QStringLiteral("View UDF code"));
            const EditorSeen& viewer = seen[1];
            QCOMPARE(viewer.text, codes);
            QVERIFY(viewer.read_only);
            QCOMPARE(viewer.wrap, QTextOption::NoWrap);
            QCOMPARE(viewer.buttons, QDialogButtonBox::StandardButtons(QDialogButtonBox::Close));
            QVERIFY(!viewer.first_visible);
            QVERIFY(!viewer.second_visible);
            QCOMPARE(viewer.size, QSize(600, 400));
            QCOMPARE(viewer.highlighter, QStringLiteral("VNTPythonHighlighter"));
            QCOMPARE(seen[2].text, QStringLiteral("a + 1"));  // the editor as it was
        }
        QCOMPARE(d.udf_codes, codes);
        const Step& saved = d.updated_step_list[1];
        QCOMPARE(saved.step_params.value(StepParam::FORMULA_EXPRESSION).toString(), QStringLiteral("a + 2"));
        // Saving the formula must neither add an empty UDF list to a step that had none nor drop
        // or alter an existing one.
        QCOMPARE(saved.step_params.contains(StepParam::UDF_DEF_CODE_LIST), bool(udfs));
        if (udfs) QCOMPARE(saved.step_params.value(StepParam::UDF_DEF_CODE_LIST).toStringList(), *udfs);
        QVERIFY(d.change_made);
    }

    void edited_marked_entry_stays_marked() {
        StepsDialog d(nullptr, {load_step(QStringLiteral("/d/a.csv")), filter_step("col[a] > 1"), sort_step()});
        d.show();
        click_row(d, 1);
        QTest::mouseClick(d.ui->removeStep, Qt::LeftButton);
        // Marking row 1 moved the selection on to the sort step, which cannot be edited, so the
        // filter has to be picked again before the edit button applies to it.
        click_row(d, 1);
        on_editor = [](FlexEditDialog* e) {
            retype(e, QStringLiteral("col[a] > 5"));
            click_ok(e);
        };
        press_edit(d);
        QListWidgetItem* item = list_of(d)->item(1);
        // The strike-out and the colour are independent: the edit turns the red entry green but
        // leaves the line through it, and its id remains in the removal list.
        QVERIFY(item->font().strikeOut());
        QCOMPARE(item->foreground().color(), QColor(QStringLiteral("green")));
        QCOMPARE(d.removed_step_id_list, std::vector<int>{1});
    }

    // ---- the load step through the explorer ----

    void edit_load_step_data() {
        QTest::addColumn<QString>("answer");  // cancel, no source, same, other
        QTest::newRow("explorer cancelled") << "cancel";
        QTest::newRow("no source in the answer") << "none";
        QTest::newRow("same source, another object") << "same";
        QTest::newRow("another source") << "other";
    }

    void edit_load_step() {
        QFETCH(QString, answer);
        const QString original = QStringLiteral("/d/book.xlsx");
        const QString other = QStringLiteral("/d/other.parquet");
        const CloudNodePtr worker = vnt_test::make_test_node();
        SamplingSettings sampling;
        sampling.sampling_technique = QStringLiteral("Random");
        const std::vector<Step> steps = {load_step(original), filter_step("col[a] > 1"), sort_step()};
        StepsDialog d(nullptr, steps);
        // Set after construction and before the edit, because the dialog uses it for the source
        // note that it hands to the explorer, checked further down.
        d.loaded_rows_note = QStringLiteral("10 of 50 rows (sample: top)");
        d.show();
        QList<std::shared_ptr<Explore2Task>> tasks;
        QList<QWidget*> parents;
        // Stands in for the explorer and answers at once. A null result means that the user
        // cancelled, while a result without a connection means that nothing usable was chosen;
        // both have to leave the load step alone.
        explore2_runner() = [&](QWidget* parent, const std::shared_ptr<Explore2Task>& task) -> std::shared_ptr<Explore2Result> {
            tasks << task;
            parents << parent;
            if (answer == QLatin1String("cancel")) return nullptr;
            if (answer == QLatin1String("none")) return std::make_shared<Explore2Result>();
            // For "same" a new connection object is built on the original path, so the dialog must
            // compare what the sources describe. Comparing the pointers would report a change.
            const QString path = answer == QLatin1String("same") ? original : other;
            return std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>(path), nullptr, worker, nullptr, sampling);
        };
        const int debug_lines = log_count(QStringLiteral("LOAd_STEP_WILL_CHANGE"));
        click_row(d, 0);
        QVERIFY(d.ui->viewEditStepPushButton->isEnabled());
        const bool selected_before = list_of(d)->item(0)->isSelected();
        press_edit(d);
        // The line is logged once for every answer, Cancel included, so it marks the edit of a
        // load step and not a change that was accepted.
        QCOMPARE(log_count(QStringLiteral("LOAd_STEP_WILL_CHANGE")), debug_lines + 1);
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(parents[0], &d);
        QVERIFY(tasks[0]->select_path());
        QCOMPARE(tasks[0]->ok_button_text, QStringLiteral("Select"));
        // The editor says what the step read and how it was sampled.
        QCOMPARE(tasks[0]->current_source_note, QStringLiteral("Loaded from: ") + steps[0].conn_conf()->friendly_long_desc() +
                                                    QStringLiteral("\nSampling used: 10 of 50 rows (sample: top)"));
        QVERIFY(!tasks[0]->region);
        QListWidgetItem* item = list_of(d)->item(0);
        // Choosing another source does not set change_made either. A new source is reported
        // through load_step_changed, with the node and the sampling settings beside it, so an
        // owner has to look at both flags.
        QVERIFY(!d.change_made);
        // Unlike an edited text step, the load entry keeps its selection even when its source was
        // replaced.
        QCOMPARE(item->isSelected(), selected_before);
        const auto recorded = std::dynamic_pointer_cast<LocalFileConnConf>(d.updated_step_list[0].conn_conf());
        QVERIFY(recorded);
        if (answer != QLatin1String("other")) {
            QVERIFY(!d.load_step_changed);
            QVERIFY(!d.load_step_new_node);
            QVERIFY(!d.sampling_settings);
            QCOMPARE(recorded->file_path, original);
            // The original .xlsx path keeps the workbook icon. In the changed case the .parquet
            // path leads to the table icon, so the icon has to be chosen again from the new
            // source.
            QCOMPARE(item->icon().cacheKey(), icons().xl_mini_icon().cacheKey());
            QVERIFY(item->foreground().color() != QColor(QStringLiteral("green")));
            return;
        }
        QVERIFY(d.load_step_changed);
        QCOMPARE(d.load_step_new_node, worker);
        QVERIFY(d.sampling_settings && *d.sampling_settings == sampling);
        QCOMPARE(recorded->file_path, other);
        QCOMPARE(item->icon().cacheKey(), icons().table_mini_icon().cacheKey());
        QCOMPARE(item->foreground().color(), QColor(QStringLiteral("green")));
        QCOMPARE(item->text(), StepsDialog::_get_step_text(d.updated_step_list, 0));
        // The caller's steps are untouched.
        QCOMPARE(std::dynamic_pointer_cast<LocalFileConnConf>(steps[0].conn_conf())->file_path, original);
    }

    // ---- data-preparation mode ----

    void data_prep_mode_data() {
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("errors");
        QTest::newRow("two commands") << "Sales" << "DELETE_COLUMNS \"a\"\nFILTER col[b] > 1\n" << 2 << false;
        // A line that cannot be understood is reported as an error without stopping the rest, so
        // one step and one error can come out of the same text.
        QTest::newRow("a refused line, empty tab name") << "" << "DELETE_COLUMNS \"a\"\nNOPE \"x\"\n" << 1 << true;
        QTest::newRow("a code command is an error, never a step") << "T" << "RUN_CODE \"print(1)\"\nFILTER col[b] > 1\n" << 1 << true;
        // Blank lines are neither steps nor errors, so the result is an empty list with the error
        // button hidden.
        QTest::newRow("only blanks") << "T" << " \n\n" << 0 << false;
    }

    void data_prep_mode() {
        QFETCH(QString, tab_name);
        QFETCH(QString, commands);
        QFETCH(int, steps);
        QFETCH(bool, errors);
        // The load and sort steps passed in do not show up in the result: in this mode the list is
        // built from the command text alone, so the expected counts are those of the commands.
        StepsDialog d(nullptr, {load_step(QStringLiteral("/d/a.csv")), sort_step()}, {}, tab_name, std::nullopt, commands,
                      QStringLiteral("a workbook warning"));
        d.show();
        QCOMPARE(d.windowTitle(), QStringLiteral("Detected Data Prep steps for ") + tab_name);
        QVERIFY(d.ui->removeAllSteps->isHidden());
        QVERIFY(!d.ui->editDPPushButton->isHidden());
        QCOMPARE(!d.ui->showDPErrorsPushButton->isHidden(), errors);
        QCOMPARE(!d.dp_errors.isEmpty(), errors);
        // The workbook warning is passed as an argument of its own and must not be mixed into the
        // errors found in the commands.
        QVERIFY(!d.dp_errors.contains(QStringLiteral("a workbook warning")));
        QCOMPARE(int(d.updated_step_list.size()), steps);
        QCOMPARE(list_of(d)->count(), steps);
        for (const Step& s : d.updated_step_list) QVERIFY(s.step_type != StepType::RUN_CODE);
        QCOMPARE(d.selected_step_id, steps - 1);
        QCOMPARE(list_of(d)->currentRow(), steps - 1);
        // True from the start and even with no steps at all, since the detected steps are new to
        // the owner although the user has touched nothing.
        QVERIFY(d.change_made);
        if (errors) {
            QString shown;
            // Has to be set up before the click, because the input dialog is modal and the click
            // returns only once it has been answered.
            vnt_test::answer_next<QInputDialog>([&shown](QInputDialog* input) {
                shown = input->textValue();
                input->reject();
            });
            QTest::mouseClick(d.ui->showDPErrorsPushButton, Qt::LeftButton);
            QCOMPARE(shown, d.dp_errors);
        }
        // OK hands the detected steps over even untouched.
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(int(d.updated_step_list.size()), steps);
    }

    void data_prep_edit_replaces_the_steps() {
        StepsDialog d(nullptr, {}, {}, QStringLiteral("T"), std::nullopt, QStringLiteral("FILTER col[a] > 1\nNOPE\n"));
        d.show();
        QVERIFY(!d.ui->showDPErrorsPushButton->isHidden());
        // An edit and a removal mark, both gone after the commands are processed again.
        on_editor = [](FlexEditDialog* e) {
            retype(e, QStringLiteral("col[a] > 9"));
            click_ok(e);
        };
        // The list holds just the filter, as the NOPE line yields no step, so the dialog opens
        // with the filter selected and the edit button acts on it directly.
        press_edit(d);
        QCOMPARE(d.updated_step_list[0].step_params.value(StepParam::FILTER_EXPRESSION).toString(), QStringLiteral("col[a] > 9"));
        // Opens the command text through its button and answers the input dialog with the given
        // text. The text is filled in even when the answer is Cancel, so that case shows that
        // typed commands are thrown away.
        auto retype_commands = [&d](const QString& text, bool ok) {
            vnt_test::answer_next<QInputDialog>([text, ok](QInputDialog* input) {
                input->setTextValue(text);
                ok ? input->accept() : input->reject();
            });
            QTest::mouseClick(d.ui->editDPPushButton, Qt::LeftButton);
        };
        retype_commands(QStringLiteral("DELETE_COLUMNS \"z\""), false);  // Cancel changes nothing
        QCOMPARE(d.dp_content, QStringLiteral("FILTER col[a] > 1\nNOPE\n"));
        QCOMPARE(d.updated_step_list[0].step_params.value(StepParam::FILTER_EXPRESSION).toString(), QStringLiteral("col[a] > 9"));
        retype_commands(QStringLiteral("FILTER col[a] > 1\nDELETE_COLUMNS \"z\""), true);
        QCOMPARE(d.updated_step_list.size(), size_t(2));
        // The expression is back to "> 1" from the commands, so processing them again discards the
        // edit to "> 9" that was made by hand in the list.
        QCOMPARE(d.updated_step_list[0].step_params.value(StepParam::FILTER_EXPRESSION).toString(), QStringLiteral("col[a] > 1"));
        QVERIFY(d.removed_step_id_list.empty());
        QVERIFY(d.ui->showDPErrorsPushButton->isHidden());
        // The rebuilt list again opens on its last step, the column deletion at row 1, and the
        // edit button follows that selection.
        QCOMPARE(d.selected_step_id, 1);
        QCOMPARE(list_of(d)->currentRow(), 1);
        QVERIFY(!d.ui->viewEditStepPushButton->isEnabled());  // a delete step cannot be edited
        retype_commands(QString(), true);  // empty text: still the data-preparation mode
        QVERIFY(d.updated_step_list.empty());
        // With no steps left the selected id returns to -1, as it does for a dialog opened on an
        // empty list. The remove-all button stays hidden, which shows that the mode does not
        // depend on the text having any content.
        QCOMPARE(d.selected_step_id, -1);
        QVERIFY(d.ui->removeAllSteps->isHidden());
    }
};

VNT_TEST_MAIN(TestStepEditor)
#include "test_step_editor.moc"
