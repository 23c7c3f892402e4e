// A new user's local road in the real main window: what the explorer's sampling pane asks for is what the
// worksheet holds, the unsaved-changes mark follows the steps, and the explorer never leaves an empty pane
// or a choice that only the log answers.
#include "answer_next.h"
#include "explorer_disk_fixture.h"
#include "sheet_fixture.h"
#include "test_common.h"

#include "explorer/connection_dialogs.h"
#include "explorer/panel.h"
#include "explorer/connection_tree.h"
#include "explorer/explore_tab.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/engine.h"

#include "base/sampling_settings_widget.h"
#include "base/tree_store_dir.h"
#include "ui_ui_sampling_panel_form.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QSqlDatabase>

using namespace vantoracore;
using vnt_test::MainWinDriver;

namespace {

QString data_dir() { return QDir::homePath() + QStringLiteral("/vantora/samples/data"); }

constexpr int kRows = 1470;

QByteArray numbered_csv() {
    QByteArray text = "id,label\n";
    for (int i = 0; i < kRows; ++i) text += QByteArray::number(i) + ",row" + QByteArray::number(i) + "\n";
    return text;
}

}  // namespace

class TestLocalRoad : public QObject, public MainWinDriver {
    Q_OBJECT

    QTemporaryDir dir;

    Exp2Tab* explorer() const { return qobject_cast<Exp2Tab*>(win->tab_deck->single_explore2_tab); }
    Exp2LocalFileConnMgr* local_files() const {
        return explorer() ? dynamic_cast<Exp2LocalFileConnMgr*>(explorer()->current_conn_mgr().get()) : nullptr;
    }
    QString tab_text(WSTab* tab) const { return win->tab_holder->tabText(win->tab_holder->indexOf(tab->tab_widget)); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        prepare_application(dir);
        QVERIFY(vnt_test::write_text(data_dir() + "/numbered.csv", numbered_csv()));
        // Files of 3, 3,376 and 3M rows for the read panel, listed with the folder at start.
        for (const qint64 rows : {qint64(3), qint64(3376), qint64(3000000)}) {
            QFile f(data_dir() + QStringLiteral("/count_%1.csv").arg(rows));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray chunk = "id,label\n";
            for (qint64 i = 0; i < rows; ++i) {
                chunk += QByteArray::number(i) + ",r\n";
                if (chunk.size() > (1 << 20)) {
                    QCOMPARE(f.write(chunk), qint64(chunk.size()));
                    chunk.clear();
                }
            }
            QCOMPARE(f.write(chunk), qint64(chunk.size()));
        }
        // Parquet files of 200,000 and 3,000,000 rows: no preview of their rows, only the footer's count.
        auto lease = engine_glbl().connect();
        for (const qint64 rows : {qint64(200000), qint64(3000000)})
            lease.execute({QStringLiteral("COPY (SELECT range AS id, 'r' AS label FROM range(") + QString::number(rows) +
                               QStringLiteral(")) TO '") + data_dir() + QStringLiteral("/rows_") + QString::number(rows) +
                               QStringLiteral(".parquet' (FORMAT parquet)"),
                           {}});
    }

    void init() { start_window(); }
    void cleanup() { close_window(); }

    // The sampling pane's fields decide what loads, for every file kind: the rows field (the pane's default
    // 10,000 when nothing is typed) for Top, Bottom and Random, and the percentage follows the rows typed and
    // the file's real total.
    void sampling_fields_decide_the_load_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("typed");    // into the rows field; empty: the fields as the pane shows them
        QTest::addColumn<QString>("read");     // the rows field then
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("first_id");     // -1: any (random)
        QTest::newRow("parquet 3M, top, defaults")
            << "rows_3000000.parquet" << "Top" << "" << "10,000" << 1 << "rows,  or ~ " << 10000 << 0;
        QTest::newRow("parquet 3M, bottom, defaults")
            << "rows_3000000.parquet" << "Bottom" << "" << "10,000" << 1 << "rows,  or ~ " << 10000 << 2990000;
        QTest::newRow("parquet 3M, random, defaults")
            << "rows_3000000.parquet" << "Random" << "" << "10,000" << 1 << "rows,  or ~ " << 10000 << -1;
        QTest::newRow("parquet 200k, top, 10000 typed")
            << "rows_200000.parquet" << "Top" << "10000" << "10,000" << 5 << "rows,  or " << 10000 << 0;
        QTest::newRow("parquet 200k, bottom, 100 typed")
            << "rows_200000.parquet" << "Bottom" << "100" << "100" << 1 << "rows,  or ~ " << 100 << 199900;
        QTest::newRow("csv, top, 100 typed") << "numbered.csv" << "Top" << "100" << "100" << 7 << "rows,  or ~ " << 100 << 0;
        QTest::newRow("csv, bottom, 735 typed")
            << "numbered.csv" << "Bottom" << "735" << "735" << 50 << "rows,  or " << 735 << kRows - 735;
    }
    void sampling_fields_decide_the_load() {
        QFETCH(QString, file);
        QFETCH(QString, technique);
        QFETCH(QString, typed);
        QFETCH(QString, read);
        QFETCH(int, percent);
        QFETCH(QString, label);
        QFETCH(int, expected);
        QFETCH(int, first_id);
        Exp2LocalFileConnMgr* source = local_files();
        QVERIFY(source);
        QVERIFY(vnt_test::click_disk_row(source->tree_nav_widget(), data_dir() + u'/' + file));
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::preview_landed(source), 30000);
        SamplingSettingsWidget* pane = source->view()->sampling_settings_widget;
        QTRY_VERIFY_WITH_TIMEOUT(pane->isVisible(), 30000);
        vnt_test::choose_sampling(source, technique, typed);
        QCOMPARE(pane->ui->read_rows_app_line_edit->text(), read);
        QVERIFY(pane->ui->read_percentage_app_spin_box->isVisible());
        QCOMPARE(pane->ui->read_percentage_app_spin_box->value(), percent);
        QCOMPARE(pane->ui->label->text(), label);

        const int tabs = win->tab_holder->count();
        vnt_test::press_source_button(source, QDialogButtonBox::Ok);
        QTRY_VERIFY_WITH_TIMEOUT(win->tab_holder->count() == tabs + 1 && current_sheet(), 30000);
        WSTab* sheet = current_sheet();
        QVERIFY(settle(sheet));
        const DataFrame df = sheet->wsm->ws()->df();
        QCOMPARE(df.row_count(), qint64(expected));
        if (first_id >= 0) QCOMPARE(df.value(0, 0).as_int(), qint64(first_id));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // Each technique with rows or a percentage typed in the Explore tab's sampling pane, then Load: the
    // worksheet holds that many rows, taken from where the technique says.
    void explorer_sampling_is_what_loads_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("rows");     // typed into the rows field; empty: none
        QTest::addColumn<int>("percent");      // typed into the percentage box; 0: none
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("first_id");     // -1: any (random)
        QTest::newRow("top, rows") << "Top" << "100" << 0 << 100 << 0;
        QTest::newRow("bottom, rows") << "Bottom" << "100" << 0 << 100 << kRows - 100;
        QTest::newRow("random, rows") << "Random" << "100" << 0 << 100 << -1;
        QTest::newRow("top, percent") << "Top" << "" << 10 << 147 << 0;
        QTest::newRow("bottom, percent") << "Bottom" << "" << 10 << 147 << kRows - 147;
        QTest::newRow("random, percent") << "Random" << "" << 10 << 147 << -1;
        QTest::newRow("random, more than the preview") << "Random" << "1,200" << 0 << 1200 << -1;
        QTest::newRow("all") << "All" << "" << 0 << kRows << 0;
    }
    void explorer_sampling_is_what_loads() {
        QFETCH(QString, technique);
        QFETCH(QString, rows);
        QFETCH(int, percent);
        QFETCH(int, expected);
        QFETCH(int, first_id);
        QVERIFY(explorer());
        QCOMPARE(win->tab_deck->get_current_tab(), static_cast<Tab*>(explorer()));
        Exp2LocalFileConnMgr* source = local_files();
        QVERIFY(source);
        QVERIFY(vnt_test::click_disk_row(source->tree_nav_widget(), data_dir() + "/numbered.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::preview_landed(source), 30000);
        QCOMPARE(source->sampling_settings_widget_mgr->get_selected_sampling_settings()->total_rows, qint64(kRows));
        vnt_test::choose_sampling(source, technique, rows);
        if (percent > 0) {
            auto* spin = source->view()->sampling_settings_widget->findChild<QSpinBox*>(QStringLiteral("read_percentage_app_spin_box"));
            QVERIFY(spin);
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(percent));
            QTest::keyClick(spin, Qt::Key_Return);
            QCOMPARE(spin->value(), percent);
        }
        const int tabs = win->tab_holder->count();
        vnt_test::press_source_button(source, QDialogButtonBox::Ok);
        QTRY_VERIFY_WITH_TIMEOUT(win->tab_holder->count() == tabs + 1 && current_sheet(), 20000);
        WSTab* sheet = current_sheet();
        QVERIFY(settle(sheet));
        const DataFrame df = sheet->wsm->ws()->df();
        QCOMPARE(df.row_count(), qint64(expected));
        if (first_id >= 0) QCOMPARE(df.value(0, 0).as_int(), qint64(first_id));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // The read panel and the Total Rows column follow the file's own count: a file read whole gives its
    // exact total and percentage, a long one an estimate marked "~"; no braces in the panel's summary.
    void read_panel_follows_the_count_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("read");     // the rows field
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("label");    // the text between the rows and the percentage
        QTest::addColumn<QString>("total");    // Total Rows; a trailing "*" matches any rest
        QTest::newRow("3 rows") << qint64(3) << "3" << 100 << "rows,  or " << "3";
        QTest::newRow("3,376 rows") << qint64(3376) << "1,000" << 30 << "rows,  or ~ " << "3,376";
        QTest::newRow("3M rows") << qint64(3000000) << "1,000" << 1 << "rows,  or ~ " << "~*";
    }
    void read_panel_follows_the_count() {
        QFETCH(qint64, rows);
        QFETCH(QString, read);
        QFETCH(int, percent);
        QFETCH(QString, label);
        QFETCH(QString, total);
        const QString file = data_dir() + QStringLiteral("/count_%1.csv").arg(rows);
        Exp2LocalFileConnMgr* source = local_files();
        QVERIFY(source);
        QVERIFY(vnt_test::click_disk_row(source->tree_nav_widget(), file));
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::preview_landed(source), 30000);
        SamplingSettingsWidget* pane = source->view()->sampling_settings_widget;
        QTRY_VERIFY_WITH_TIMEOUT(pane->isVisible(), 30000);
        QCOMPARE(pane->ui->read_rows_app_line_edit->text(), read);
        QVERIFY(pane->ui->read_percentage_app_spin_box->isVisible());
        QCOMPARE(pane->ui->read_percentage_app_spin_box->value(), percent);
        QCOMPARE(pane->ui->label->text(), label);
        QVERIFY(!pane->ui->selected_advanced_settings_description_label->text().contains(u'{'));
        VNTDirectoryTreeModel* model = source->tree_nav_widget()->tree_model();
        const std::optional<QModelIndex> at = model->find_by_key(file);
        QVERIFY(at);
        const QString shown = at->sibling(at->row(), VNTDirectoryTreeModel::COLUMN_INDEX_TOTAL_ROWS).data().toString();
        if (total.endsWith(u'*')) {
            QVERIFY2(shown.startsWith(total.chopped(1)) && shown.endsWith(u'M'), qPrintable(shown));
        } else {
            QCOMPARE(shown, total);
        }
    }

    // A worksheet reopened from its file shows no mark; a step marks it; undoing back to the saved steps
    // takes the mark away again, and redoing brings it back.
    void the_mark_follows_the_saved_steps() {
        const QString source = dir.filePath(QStringLiteral("marked.csv"));
        QVERIFY(vnt_test::write_text(source, "city,amount\nOslo,3\nRome,4\nParis,5\n"));
        const QString file = dir.filePath(QStringLiteral("marked") + CoreDef::APP_FILE_TYPE);
        {
            WorksheetManager wsm;
            QVERIFY(wsm.load({.conn_conf = std::make_shared<LocalFileConnConf>(source)}).success);
            QVERIFY(wsm.run_step_list(RunArgs{{Step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "amount"},
                                                                               {StepParam::TO_COLUMN_NAME, "qty"}})}})[0]
                        .success);
            QVERIFY(wsm.save_ws(std::make_shared<LocalFileConnConf>(file), true).success);
        }
        WSTab* tab = open_with_ctrl_o(file);
        QVERIFY(tab);
        QCOMPARE(tab_text(tab), QStringLiteral("marked"));
        QVERIFY(!tab->has_changes());

        rename_with_ctrl_r(tab, QStringLiteral("city"), QStringLiteral("town"));
        QVERIFY(settle(tab));
        QCOMPARE(grid_header(tab).first(), QStringLiteral("town"));
        QCOMPARE(tab_text(tab), QStringLiteral("marked *"));
        QVERIFY(tab->has_changes());

        on_dialog = nullptr;
        grid_key(tab, Qt::Key_Z);
        QVERIFY(settle(tab));
        QTRY_COMPARE(grid_header(tab).first(), QStringLiteral("city"));
        QCOMPARE(tab_text(tab), QStringLiteral("marked"));
        QVERIFY(!tab->has_changes());

        grid_key(tab, Qt::Key_Y);
        QVERIFY(settle(tab));
        QTRY_COMPARE(grid_header(tab).first(), QStringLiteral("town"));
        QCOMPARE(tab_text(tab), QStringLiteral("marked *"));
    }

    // Cancel on the Local Files view: the connections and "Please select connection" come back.
    void cancel_brings_back_the_connections() {
        Exp2Tab* tab = explorer();
        QVERIFY(tab);
        Exp2LocalFileConnMgr* source = local_files();
        QVERIFY(source);
        QVERIFY(vnt_test::click_disk_row(source->tree_nav_widget(), data_dir() + "/numbered.csv"));
        vnt_test::press_source_button(source, QDialogButtonBox::Cancel);
        QTRY_VERIFY(tab->exp2_panel->conn_tree_container->isVisible());
        QVERIFY(tab->exp2_panel->please_select_label->isVisible());
        QVERIFY(!tab->current_conn_mgr());
        // The connection opens again from the tree.
        QTreeView* view = tab->exp2_panel->conn_tree_widget->conn_tree_view;
        const QModelIndexList hits = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole,
                                                          QStringLiteral("Local Files"), 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY(!hits.isEmpty());
        view->scrollTo(hits[0]);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(hits[0]).center());
        QTRY_VERIFY(local_files());
        QTRY_VERIFY(local_files()->conn_widget->isVisible());
        QVERIFY(!tab->exp2_panel->please_select_label->isVisible());
    }

    // The kinds the explorer offers but no client here reads: the menu entry says so in a box at once, and a
    // database whose Qt driver is missing names the driver.
    void kinds_without_a_client_say_so_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("driver");  // the Qt SQL driver the kind needs, empty when it has none
        QTest::newRow("Elasticsearch") << int(VNTConn::ELASTICSEARCH) << "";
        QTest::newRow("OpenSearch") << int(VNTConn::OPENSEARCH) << "";
        QTest::newRow("DynamoDB") << int(VNTConn::DYNAMODB) << "";
        QTest::newRow("Snowflake") << int(VNTConn::SNOWFLAKE) << "";
        QTest::newRow("Trino") << int(VNTConn::TRINO) << "";
        QTest::newRow("Teradata") << int(VNTConn::TERADATA) << "";
        QTest::newRow("Db2") << int(VNTConn::DB2) << "";
        QTest::newRow("HANA") << int(VNTConn::HANA) << "";
        QTest::newRow("Hive") << int(VNTConn::HIVE) << "";
        QTest::newRow("Cloudera") << int(VNTConn::CLOUDERA) << "";
        QTest::newRow("Oracle") << int(VNTConn::ORACLE) << "QOCI";
        QTest::newRow("SQL Server") << int(VNTConn::MSSQL) << "QODBC";
    }
    void kinds_without_a_client_say_so() {
        QFETCH(int, kind);
        QFETCH(QString, driver);
        const VNTConn conn = static_cast<VNTConn>(kind);
        if (!driver.isEmpty() && QSqlDatabase::isDriverAvailable(driver))
            QSKIP("this machine has the driver; its dialog opens instead");
        Exp2Tab* tab = explorer();
        QVERIFY(tab);
        QAction* entry = nullptr;
        for (const auto& a : tab->tab_action_list)
            if (a->name.startsWith(Exp2Tab::ACTION_NAME_NEW_CONNECTION + QLatin1Char('_')) && a->toolbar_action &&
                a->toolbar_action->text() == VNTConnNames::get_name(conn))
                entry = a->toolbar_action;
        QVERIFY(entry);
        entry->trigger();
        QTRY_COMPARE(watcher->boxes.size(), 1);
        const QString reason = driver.isEmpty() ? QStringLiteral("it has no client for them.")
                                                : QStringLiteral("the Qt SQL driver %1 is not installed.").arg(driver);
        QCOMPARE(watcher->boxes[0].text,
                 QStringLiteral("This build cannot connect to %1 sources: ").arg(VNTConnNames::get_name(conn)) + reason);
        QVERIFY(!vnt_test::visible_top<Exp2RelationalConnDialog>());
    }
};

VNT_TEST_MAIN(TestLocalRoad)
#include "test_local_road.moc"
