// The sort, join and quick-pivot dialogs driven through their widgets: pre-filling, read-back after OK and
// Cancel, the join dialog over real worksheet managers (lists, key matching, notes, advanced options, help).
#include "answer_next.h"
#include "test_common.h"

#include "dialogs/worksheet_dialogs.h"
#include "../vantora/dialogs/ui_ui_join_form.h"
#include "../vantora/dialogs/ui_ui_pivot_form.h"
#include "../vantora/dialogs/ui_ui_sort_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QtWidgets>
#include <functional>
#include <memory>

using namespace vantoracore;
using Wsm = std::shared_ptr<WorksheetManager>;

namespace {

using vnt_test::answer_next;
using vnt_test::visible_top;

// The placeholder is part of the result, so comparing the list checks the number and order of the
// entries too.
QStringList items(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

QStringList item_data(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << (c->itemData(i).isValid() ? c->itemData(i).toString() : QStringLiteral("<none>"));
    return out;
}

// A worksheet read from a CSV file (so it has its loaded frame), with `steps` recorded steps.
Wsm loaded_ws(const QTemporaryDir& dir, const QString& tab_name, const QString& csv, int steps = 1,
              bool exported = false) {
    // Hashing the tab name gives a usable file name whatever characters the tab has. Loading the
    // same tab name again overwrites the earlier file.
    const QString path = dir.filePath(QString::number(qHash(tab_name)) + QStringLiteral(".csv"));
    QFile f(path);
    // Failure to write or load gives a null manager, so callers check the result with QVERIFY
    // before they use it.
    if (!f.open(QIODevice::WriteOnly)) return nullptr;
    f.write(csv.toUtf8());
    f.close();
    auto wsm = std::make_shared<WorksheetManager>();
    const OPResult r = wsm->load(LoadArgs{std::make_shared<LocalFileConnConf>(path), std::nullopt});
    if (!r.success) return nullptr;
    wsm->set_tab_name(tab_name);
    // The load counts as the first step: steps = 5 gives one LOAD and four SORT. With 0 the loop
    // adds nothing and the list is cleared, leaving a worksheet without recorded steps.
    std::vector<Step> list{Step(StepType::LOAD)};
    for (int i = 1; i < steps; ++i) list.push_back(Step(StepType::SORT));
    if (steps == 0) list.clear();
    wsm->update_steps(list);
    // The export step is set by hand; no export is run here.
    if (exported) wsm->ws()->set_export_data_step(Step(StepType::SAVE));
    return wsm;
}

// The current worksheet: only its frame is read.
Wsm left_ws(const QString& tab_name, const QString& csv, bool on_node = false) {
    // A manager built with a node is what the join dialog reports as left_wsm_is_on_node; a null
    // node stands for a worksheet held in the app.
    auto wsm = std::make_shared<WorksheetManager>(on_node ? std::make_shared<CloudNode>() : CloudNodePtr{});
    wsm->set_tab_name(tab_name);
    wsm->update_df(DataFrame::from_csv_text(csv));
    return wsm;
}

// QDesktopServices calls a URL handler by its slot name, so open() has to be a slot of a Q_OBJECT
// class. Addresses are only collected, and no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Prefill tests build a dialog and read its widgets at once. Read-back tests queue the user's
// clicks on a timer and then block in exec(), after which they compare the dialog's fields. The
// join tests add worksheet managers from loaded_ws() and left_ws(), whose files live in the shared
// temporary directory.
class TestDialogueSortJoinPivot : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Seven names are more than the five sort pairs can show, and exactly fill the pivot's five
    // row levels, column label and summary column.
    const QStringList m_columns = {"a", "b", "c", "d", "e", "f", "g"};

private Q_SLOTS:
    // ---- sort ----------------------------------------------------------------------------------------------

    void sort_prefill_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("columns");  // current texts of the five column combos
        QTest::addColumn<QStringList>("orders");
        const QString S = QStringLiteral("Select column"), AZ = QStringLiteral("Sort A to Z");
        // A pair without a column shows the placeholder and an empty order, not a default
        // direction.
        QTest::newRow("none") << QStringList{} << QStringList{S, S, S, S, S} << QStringList{"", "", "", "", ""};
        QTest::newRow("three") << QStringList{"c", "a", "b"} << QStringList{"c", "a", "b", S, S}
                               << QStringList{AZ, AZ, AZ, "", ""};
        // An unknown name keeps its place: b stays in the third pair and the second shows the
        // placeholder. The order of that second pair is still preset, because it follows the
        // number of selected names.
        QTest::newRow("unknown name") << QStringList{"a", "zz", "b"} << QStringList{"a", S, "b", S, S}
                                      << QStringList{AZ, AZ, AZ, "", ""};
        // Only the first five names find a pair; f and g are not shown.
        QTest::newRow("seven") << QStringList{"a", "b", "c", "d", "e", "f", "g"} << QStringList{"a", "b", "c", "d", "e"}
                               << QStringList{AZ, AZ, AZ, AZ, AZ};
    }

    void sort_prefill() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, orders);
        SortDialog d(nullptr, m_columns, selected);
        // The two arrays line up column and order widgets, so one index stands for one pair.
        QComboBox* col[] = {d.ui->columnComboBox_1, d.ui->columnComboBox_2, d.ui->columnComboBox_3,
                            d.ui->columnComboBox_4, d.ui->columnComboBox_5};
        QComboBox* ord[] = {d.ui->sortOrderComboBox_1, d.ui->sortOrderComboBox_2, d.ui->sortOrderComboBox_3,
                            d.ui->sortOrderComboBox_4, d.ui->sortOrderComboBox_5};
        for (int i = 0; i < 5; ++i) {
            // Every combo offers all columns, including those already chosen in another pair.
            QCOMPARE(items(col[i]), QStringList{"Select column"} + m_columns);
            QCOMPARE(col[i]->currentText(), columns[i]);
            QCOMPARE(ord[i]->currentText(), orders[i]);
        }
        // Until the dialog is accepted the field holds the list as passed in, including unknown
        // names and those beyond the fifth.
        QCOMPARE(d.arr_selected_col_name, selected);
        QVERIFY(!d.windowIcon().isNull());
    }

    void sort_read_back_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("set");  // per pair "column|order", empty to leave as is
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<bool>>("asc");
        QTest::newRow("nothing chosen") << QStringList{} << QStringList{"", "", "", "", ""} << true << QStringList{}
                                        << QList<bool>{};
        // Pairs left on the placeholder are skipped and the rest close up in widget order, so
        // pairs 2 and 4 become entries 0 and 1 of both lists.
        QTest::newRow("gaps") << QStringList{} << QStringList{"", "b|Sort Z to A", "", "d|Sort A to Z", ""} << true
                              << QStringList{"b", "d"} << QList<bool>{false, true};
        // A column chosen twice is returned twice, each time with its own direction.
        QTest::newRow("one column twice") << QStringList{} << QStringList{"a|Sort Z to A", "a|Sort A to Z", "", "", ""}
                                          << true << QStringList{"a", "a"} << QList<bool>{false, true};
        // A chosen column with an empty order is read as ascending.
        QTest::newRow("empty order item") << QStringList{} << QStringList{"c|", "", "", "", ""} << true
                                          << QStringList{"c"} << QList<bool>{true};
        QTest::newRow("set back to placeholder") << QStringList{"a", "b"} << QStringList{"", "Select column|", "", "", ""}
                                                 << true << QStringList{"a"} << QList<bool>{true};
        // Cancel ignores the changed widgets: the names remain the preselection and the directions
        // stay empty, so the two lists differ in length here.
        QTest::newRow("cancel") << QStringList{"a", "b"} << QStringList{"c|Sort Z to A", "", "", "", ""} << false
                                << QStringList{"a", "b"} << QList<bool>{};
    }

    void sort_read_back() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, set);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);
        QFETCH(QList<bool>, asc);
        SortDialog d(nullptr, m_columns, selected);
        QComboBox* col[] = {d.ui->columnComboBox_1, d.ui->columnComboBox_2, d.ui->columnComboBox_3,
                            d.ui->columnComboBox_4, d.ui->columnComboBox_5};
        QComboBox* ord[] = {d.ui->sortOrderComboBox_1, d.ui->sortOrderComboBox_2, d.ui->sortOrderComboBox_3,
                            d.ui->sortOrderComboBox_4, d.ui->sortOrderComboBox_5};
        // exec() blocks, so the clicks are queued first and run once its event loop starts.
        // Passing the dialog as context drops the call if the dialog is gone by then.
        QTimer::singleShot(0, &d, [&] {
            for (int i = 0; i < 5; ++i) {
                // An empty entry leaves the pair as the constructor filled it.
                if (set[i].isEmpty()) continue;
                // split() keeps empty parts, so "c|" still yields two and parts[1] exists; the
                // empty text then selects the empty order item.
                const QStringList parts = set[i].split(QLatin1Char('|'));
                col[i]->setCurrentIndex(col[i]->findText(parts[0]));
                ord[i]->setCurrentIndex(ord[i]->findText(parts[1]));
            }
            QTest::mouseClick(d.ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QCOMPARE(d.exec(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(d.arr_selected_col_name, names);
        QCOMPARE(d.arr_asc, asc);
    }

    // ---- join ----------------------------------------------------------------------------------------------

    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The limit is 20 characters. A name of 19 is shown whole; from 20 on the first 20 are shown
    // with two dots, so the name of exactly 20 gets the dots although no letter is dropped.
    void join_title_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("19") << "abcdefghijklmnopqrs" << "abcdefghijklmnopqrs";
        QTest::newRow("20") << "abcdefghijklmnopqrst" << "abcdefghijklmnopqrst..";
        QTest::newRow("30") << "abcdefghijklmnopqrstuvwxyz1234" << "abcdefghijklmnopqrst..";
    }

    void join_title() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        JoinDialog d(nullptr, name, {left_ws(name, QStringLiteral("x\n1\n"))});
        QCOMPARE(d.windowTitle(), QStringLiteral("Join ") + shown + QStringLiteral(" with another worksheet"));
        QCOMPARE(d.ui->left_ws_label->text(), shown);
        QCOMPARE(d.tab_name_to_display, shown);
        // Only the display text is shortened; the full name is kept.
        QCOMPARE(d.tab_name, name);
    }

    void join_lists_and_pictures() {
        auto a = left_ws(QStringLiteral("A"), QStringLiteral("id,Amount,name\n1,2,x\n"));
        auto b = loaded_ws(m_dir, QStringLiteral("B"), QStringLiteral("id,amount\n1,2\n"));
        auto c = loaded_ws(m_dir, QStringLiteral("C"), QStringLiteral("k\n1\n"));
        QVERIFY(b && c);
        // The current worksheet stands second in the list, which shows that it is found by its tab
        // name and not by position. The others keep their order in the right-hand combo.
        JoinDialog d(nullptr, QStringLiteral("A"), {b, a, c});
        QCOMPARE(items(d.ui->left_col_combo), QStringList({"Please Select", "id", "Amount", "name"}));
        // The column name is stored as item data too, so "Please Select" can be told apart by
        // having none.
        QCOMPARE(item_data(d.ui->left_col_combo), QStringList({"<none>", "id", "Amount", "name"}));
        QCOMPARE(items(d.ui->right_ws_combo), QStringList({"Please Select", "B", "C"}));
        QCOMPARE(item_data(d.ui->right_ws_combo), QStringList({"<none>", "B", "C"}));
        // Before any right worksheet is picked this combo is empty, without even the placeholder.
        QCOMPARE(d.ui->right_col_combo->count(), 0);
        QVERIFY(!d.left_wsm_is_on_node);
        for (QLabel* img : {d.ui->left_ws_img_label, d.ui->right_ws_img_label, d.ui->join_technique_img_label}) {
            QVERIFY(!img->pixmap().isNull());
            // The pictures are scaled with their proportions kept: neither side exceeds 32 and at
            // least one reaches it, while the label itself is always 32 by 32.
            QVERIFY(img->pixmap().width() <= 32 && img->pixmap().height() <= 32);
            QVERIFY(img->pixmap().width() == 32 || img->pixmap().height() == 32);
            QCOMPARE(img->size(), QSize(32, 32));
        }
        QVERIFY(!d.windowIcon().isNull());
        // The dialog has not been shown, so isVisible() would be false for every widget.
        // isHidden() tells whether the panel itself was hidden.
        QVERIFY(d.ui->advanced_options_widget->isHidden());
        QVERIFY(d.ui->notes_widget->isHidden());
        QCOMPARE(d.ui->notes_label->text(), QString());
        QCOMPARE(d.ui->advanced_button->font().pointSize(), d.font().pointSize() + 1);

        // Only the current worksheet open: nothing to join with.
        JoinDialog alone(nullptr, QStringLiteral("A"), {a});
        QCOMPARE(items(alone.ui->right_ws_combo), QStringList{"Please Select"});
        // OK with nothing chosen: every read-back is empty.
        QTimer::singleShot(0, &alone, [&alone] { alone.ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        QCOMPARE(alone.exec(), int(QDialog::Accepted));
        // The choice is read from the item data. It is invalid both for a placeholder and for a
        // combo with no entries, so one check covers both cases.
        QVERIFY(!alone.ui->left_col_combo->currentData().isValid());
        QVERIFY(!alone.ui->right_ws_combo->currentData().isValid());
        QVERIFY(!alone.ui->right_col_combo->currentData().isValid());
        // The advanced options have usable defaults even when their panel was never opened.
        QCOMPARE(alone.ui->suffix_edit->text(), QStringLiteral("_right"));
        QVERIFY(!alone.ui->add_summary_check->isChecked());
        QCOMPARE(alone.ui->join_technique_combo->currentText(), QStringLiteral("Left (Default)"));
    }

    void join_key_matching() {
        auto a = left_ws(QStringLiteral("A"), QStringLiteral("id,Amount\n1,2\n"));
        // Column names differ from the left key only in case on one side (frames hold no two names that
        // differ only in case).
        auto both = loaded_ws(m_dir, QStringLiteral("Both"), QStringLiteral("x,Amount,id\n1,2,3\n"));
        auto lower = loaded_ws(m_dir, QStringLiteral("Lower"), QStringLiteral("amount,x\n1,2\n"));
        QVERIFY(both && lower);
        // The last argument preselects the left key. It cannot set a right key yet, since no right
        // worksheet has been chosen.
        JoinDialog d(nullptr, QStringLiteral("A"), {a, both, lower}, QStringLiteral("Amount"));
        QCOMPARE(d.ui->left_col_combo->currentText(), QStringLiteral("Amount"));
        QCOMPARE(d.ui->right_col_combo->count(), 0);

        // Choosing a right worksheet refills the key list and then looks for the left key's name
        // in it, here finding Amount.
        d.ui->right_ws_combo->setCurrentText(QStringLiteral("Both"));
        QCOMPARE(items(d.ui->right_col_combo), QStringList({"Please Select", "x", "Amount", "id"}));
        QCOMPARE(d.ui->right_col_combo->currentData().toString(), QStringLiteral("Amount"));
        QCOMPARE(d.ui->right_ws_combo->currentData().toString(), QStringLiteral("Both"));

        d.ui->right_ws_combo->setCurrentText(QStringLiteral("Lower"));
        QCOMPARE(items(d.ui->right_col_combo), QStringList({"Please Select", "amount", "x"}));
        // The match is case-sensitive: "amount" does not answer to "Amount", so the user has to
        // choose.
        QCOMPARE(d.ui->right_col_combo->currentText(), QStringLiteral("Please Select"));

        // Left key changes: a match moves the right key, a missing name leaves it.
        d.ui->right_ws_combo->setCurrentText(QStringLiteral("Both"));
        // Changing the left key runs the same search again without refilling the list.
        d.ui->left_col_combo->setCurrentText(QStringLiteral("id"));
        QCOMPARE(d.ui->right_col_combo->currentText(), QStringLiteral("id"));
        auto a2 = left_ws(QStringLiteral("A2"), QStringLiteral("zzz,id\n1,2\n"));
        JoinDialog d2(nullptr, QStringLiteral("A2"), {a2, both});
        d2.ui->right_ws_combo->setCurrentText(QStringLiteral("Both"));
        // A right key that differs from the left one is set by hand first, so the next step can
        // show that it survives a left key with no counterpart.
        d2.ui->right_col_combo->setCurrentText(QStringLiteral("x"));
        d2.ui->left_col_combo->setCurrentText(QStringLiteral("zzz"));
        QCOMPARE(d2.ui->right_col_combo->currentText(), QStringLiteral("x"));
        // Back to "Please Select" on the left: the right key follows.
        d2.ui->left_col_combo->setCurrentIndex(0);
        QCOMPARE(d2.ui->right_col_combo->currentIndex(), 0);
        // The right worksheet set back: only the placeholder, no note.
        d2.ui->right_ws_combo->setCurrentIndex(0);
        // Going back leaves the placeholder in the list, unlike the empty combo of a new dialog.
        QCOMPARE(items(d2.ui->right_col_combo), QStringList{"Please Select"});
        QCOMPARE(d2.ui->notes_label->text(), QString());
        QVERIFY(d2.ui->notes_widget->isHidden());
    }

    // The note depends on whether the left worksheet is on a node, whether the right one has an
    // export step and how many steps it has. The right name also varies, to check its shortening
    // in the text.
    void join_notes_data() {
        QTest::addColumn<bool>("left_on_node");
        QTest::addColumn<bool>("exported");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("right_name");
        QTest::addColumn<QString>("note");
        const QString n19 = QStringLiteral("abcdefghijklmnopqrs");
        // With 25 characters this name is cut to 20 plus dots wherever the note mentions it; the
        // one with 19 appears whole.
        const QString n25 = QStringLiteral("abcdefghijklmnopqrstuvwxy");
        const QString cut = QStringLiteral("abcdefghijklmnopqrst..");
        // On a node an export decides the note: the five recorded steps bring no warning about
        // unsaved changes.
        QTest::newRow("worker, export") << true << true << 5 << n19
                                        << "The last data export location of " + n19 +
                                               " will be used for the join.\nPlease click the help button to learn more.";
        // Without an export, a second step after the load is enough to count as an unsaved change.
        QTest::newRow("worker, changes") << true << false << 2 << n25
                                         << "Please note: \n" + cut +
                                                " has changes made but not saved.\nThe original data will be used for the "
                                                "join.\nIf you prefer your changes to take effect, please export data for " +
                                                cut + " before you join.\nPlease click the help button to learn more.";
        QTest::newRow("worker, one step") << true << false << 1 << n19 << "";
        // For a worksheet in the app the export step makes no difference: three steps still give
        // the warning, with different advice.
        QTest::newRow("in app, changes") << false << true << 3 << n19
                                         << "Please note: \n" + n19 +
                                                " has changes made but not saved.\nThe original data will be used for the "
                                                "join.\nPlease use Ruzid Ivedur data locations for more flexible joins.\n"
                                                "Please click the help button to learn more.";
        // The load alone is not a change, so one step gives no note.
        QTest::newRow("in app, one step") << false << true << 1 << n19 << "";
        QTest::newRow("in app, no steps") << false << false << 0 << n19 << "";
    }

    void join_notes() {
        QFETCH(bool, left_on_node);
        QFETCH(bool, exported);
        QFETCH(int, steps);
        QFETCH(QString, right_name);
        QFETCH(QString, note);
        auto left = left_ws(QStringLiteral("L"), QStringLiteral("id\n1\n"), left_on_node);
        auto right = loaded_ws(m_dir, right_name, QStringLiteral("id,v\n1,2\n"), steps, exported);
        auto other = loaded_ws(m_dir, QStringLiteral("Other"), QStringLiteral("id\n1\n"), 4);
        QVERIFY(right && other);
        JoinDialog d(nullptr, QStringLiteral("L"), {left, right, other});
        QCOMPARE(d.left_wsm_is_on_node, left_on_node);
        // Another worksheet first, so that an empty note also has to hide a panel that was shown.
        d.ui->right_ws_combo->setCurrentText(QStringLiteral("Other"));
        QVERIFY(!d.ui->notes_widget->isHidden());  // 4 unsaved steps: a note either way
        d.ui->right_ws_combo->setCurrentText(right_name);
        QCOMPARE(d.ui->notes_label->text(), note);
        // The panel is shown exactly when there is a text, so an empty note leaves no blank area.
        QCOMPARE(d.ui->notes_widget->isHidden(), note.isEmpty());
        // The key list is filled the same way with and without a note.
        QCOMPARE(items(d.ui->right_col_combo), QStringList({"Please Select", "id", "v"}));
    }

    void join_right_still_loading() {
        auto left = left_ws(QStringLiteral("L"), QStringLiteral("id\n1\n"));
        // This manager has a name but was never loaded, so it has no original frame from which to
        // list columns.
        auto loading = std::make_shared<WorksheetManager>();
        loading->set_tab_name(QStringLiteral("Loading"));
        JoinDialog d(nullptr, QStringLiteral("L"), {left, loading}, QStringLiteral("id"));
        const QString log_path = m_dir.filePath(QStringLiteral("app.log"));
        // The log is directed to a file of this test before the worksheet is chosen, because the
        // warning is written during that choice.
        log_manager_glbl().configure(log_path, false);
        d.ui->right_ws_combo->setCurrentText(QStringLiteral("Loading"));
        QCOMPARE(items(d.ui->right_col_combo), QStringList{"Please Select"});
        QVERIFY(d.ui->notes_widget->isHidden());
        // One warning per run, nothing shown to the user.
        log_manager_glbl().flush();
        // The file is read only after the flush above, so that buffered lines are in it.
        QFile log(log_path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(log.readAll()).count(QLatin1String("Joining to a ws in UI and original_df is None?")), 1);
    }

    void join_advanced_toggle() {
        auto left = left_ws(QStringLiteral("L"), QStringLiteral("id\n1\n"));
        JoinDialog d(nullptr, QStringLiteral("L"), {left});
        d.show();
        // Visibility and height mean something only once the window is on screen, so the closed
        // height is measured after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const int closed_height = d.height();
        QVERIFY(!d.advanced_options_on());
        QTest::mouseClick(d.ui->advanced_button, Qt::LeftButton);
        QVERIFY(d.advanced_options_on());
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::DownArrow);
        QVERIFY(d.ui->advanced_options_widget->isVisible());
        QVERIFY(d.height() > closed_height);
        QTest::mouseClick(d.ui->advanced_button, Qt::LeftButton);
        QVERIFY(!d.advanced_options_on());
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(!d.ui->advanced_options_widget->isVisible());
        // Closing the panel has to shrink the dialog to its earlier height; hiding the widget
        // alone would not guarantee that.
        QCOMPARE(d.height(), closed_height);
        QVERIFY(d.width() >= 350);
    }

    void join_help_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("error");
        QTest::newRow("yes") << QString() << true << 1 << QString();
        QTest::newRow("no") << QString() << false << 0 << QString();
        // The user agrees here, yet nothing is opened: the scheme is checked after the question,
        // and the refusal appears in a second box.
        QTest::newRow("not http") << "file:///etc/passwd" << true << 0
                                  << "An error occurred:\n\nOnly web addresses (http or https) are opened";
    }

    void join_help() {
        QFETCH(QString, address);
        QFETCH(bool, yes);
        QFETCH(int, opened);
        QFETCH(QString, error);
        UrlCatcher catcher;
        // The file scheme is caught as well, so opening such an address would show up in the count
        // instead of reaching the desktop.
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        auto left = left_ws(QStringLiteral("L"), QStringLiteral("id\n1\n"));
        JoinDialog d(nullptr, QStringLiteral("L"), {left});
        QCOMPARE(d.help_page_url, VNTDocsPageUrl::JOINS);
        // The empty address of the first two rows keeps the page set by the dialog.
        if (!address.isEmpty()) d.help_page_url = address;
        d.show();
        QString question, title, shown_error;
        bool default_yes = false;
        // The reply is prepared before the click, because the click returns only when the question
        // has been answered.
        answer_next<QMessageBox>(
            [&, yes](QMessageBox* box) {
                question = box->text();
                title = box->windowTitle();
                default_yes = box->defaultButton() == box->button(QMessageBox::Yes);
                QVERIFY(box->button(QMessageBox::No));
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                // The error box comes after the question box is closed, so its reply is prepared
                // here, while the first one is still being handled. Rows without an expected error
                // prepare none.
                if (!error.isEmpty())
                    answer_next<QMessageBox>([&](QMessageBox* err) {
                        shown_error = err->text();
                        err->accept();
                    });
            },
            &d);
        QTest::mouseClick(d.ui->help_button, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Join Help"));
        // Pressing Enter in the question therefore opens the page.
        QVERIFY(default_yes);
        QCOMPARE(question, d.ui->help_button->toolTip() +
                               QStringLiteral("\n\nWould you like to view the help page to learn more? "));
        QCOMPARE(catcher.urls.size(), opened);
        if (opened) QCOMPARE(catcher.urls.first(), QUrl(VNTDocsPageUrl::JOINS));
        QCOMPARE(shown_error, error);
        // URL handlers apply to the whole process, so they are taken off again before the next row
        // or test.
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    // ---- quick pivot ---------------------------------------------------------------------------------------

    void pivot_preselection_data() {
        // The expected texts are in the order of the combos array in the test: five row levels,
        // column label, summary column, method.
        QTest::addColumn<QStringList>("numeric");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("current");  // L1..L5, column labels, summary column, method
        const QString S = QStringLiteral("Select"), O = QStringLiteral("Select (optional)"), A = QStringLiteral("Average");
        const QStringList num = {"b", "c", "g"};
        QTest::newRow("0") << num << QStringList{} << QStringList{S, O, O, O, O, O, S, A};
        // A single selected column goes to the first row level even if it is numeric; it is not
        // taken as the summary.
        QTest::newRow("1 numeric") << num << QStringList{"b"} << QStringList{"b", O, O, O, O, O, S, A};
        // From two columns on, the last one is the candidate for the summary and is not offered to
        // a row level.
        QTest::newRow("2, numeric last") << num << QStringList{"a", "b"} << QStringList{"a", O, O, O, O, O, "b", A};
        // The last column d is not numeric, so it cannot be summarised. It is dropped and not
        // moved to the second level.
        QTest::newRow("2, text last") << num << QStringList{"a", "d"} << QStringList{"a", O, O, O, O, O, S, A};
        QTest::newRow("7") << num << QStringList{"a", "b", "c", "d", "e", "f", "g"}
                           << QStringList{"a", "b", "c", "d", "e", "f", "g", A};
        // With nine names the first six fill the levels and the label, and the ninth, c, becomes
        // the summary. The seventh and eighth are left out.
        QTest::newRow("9") << num << QStringList{"a", "b", "c", "d", "e", "f", "a", "b", "c"}
                           << QStringList{"a", "b", "c", "d", "e", "f", "c", A};
        // Being numeric is decided by the list passed in, so with an empty one b does not qualify.
        QTest::newRow("no numeric columns") << QStringList{} << QStringList{"a", "b"}
                                            << QStringList{"a", O, O, O, O, O, S, A};
    }

    void pivot_preselection() {
        QFETCH(QStringList, numeric);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, current);
        QuickPivotDialog d(nullptr, m_columns, numeric, selected);
        QComboBox* combos[] = {d.ui->groupByL1ComboBox, d.ui->groupByL2ComboBox, d.ui->groupByL3ComboBox,
                               d.ui->groupByL4ComboBox, d.ui->groupByL5ComboBox, d.ui->columnLabelComboBox,
                               d.ui->summaryColumnComboBox, d.ui->summaryMethodComboBox};
        for (int i = 0; i < 8; ++i) QCOMPARE(combos[i]->currentText(), current[i]);
        // The levels and the label offer every column plus a placeholder, while the summary below
        // offers only the numeric ones plus its own.
        for (int i = 0; i < 6; ++i) QCOMPARE(combos[i]->count(), 1 + m_columns.size());
        QCOMPARE(d.ui->summaryColumnComboBox->count(), 1 + numeric.size());
        QCOMPARE(d.ui->summaryMethodComboBox->count(), 8);
        QVERIFY(!d.windowIcon().isNull());
    }

    void pivot_ok_and_cancel_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }

    void pivot_ok_and_cancel() {
        QFETCH(bool, ok);
        QuickPivotDialog d(nullptr, m_columns, {"b"}, {});
        // The button is clicked from inside exec(), as in the sort test; ok is captured by value.
        QTimer::singleShot(0, &d, [&d, ok] {
            d.ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(d.exec(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // Nothing chosen reads as no choice.
        QVERIFY(d.ui->summaryColumnComboBox->currentText().toLower().startsWith(QLatin1String("select")));
        // The lower-case prefix covers both "Select" and "Select (optional)".
        QVERIFY(d.ui->groupByL2ComboBox->currentText().toLower().startsWith(QLatin1String("select")));
    }
};

// The moc output included below covers both UrlCatcher and the test class, as both are declared in
// this source file.
VNT_TEST_MAIN(TestDialogueSortJoinPivot)
#include "test_dialogue_sort_join_pivot.moc"
