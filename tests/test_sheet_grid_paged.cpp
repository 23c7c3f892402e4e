#include "test_time.h"
// Copying from a worksheet over a paged frame (one past the engine's disk switch, here with a small memory
// limit): the rows are read by a job, so the GUI thread goes on while they come, the text reaches the
// clipboard when the job ends, and a failed read is told in the application's words.
#include "sheet_fixture.h"

#include "base/status_bar.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/worksheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QTableView>
#include <QTemporaryDir>

using namespace vantoracore;

class TestSheetGridPaged : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<vnt_test::SheetHarness> harness;

    MainWin* win() const { return harness->fixture->win; }

    static DataFrame big_frame() {
        ConnLease c = engine_glbl().connect();
        return engine_glbl().materialize(
            c, SqlQuery{QStringLiteral("SELECT i AS n, 'v' || (i % 1000) AS t, i * 0.5 AS x FROM range(2000000) r(i)"), {}});
    }

    // A worksheet holding the whole paged frame, as a load with All leaves it (a load samples 2M rows down).
    WSTab* paged_tab() {
        const DataFrame df = big_frame();
        WSTab* tab = harness->memory_tab(df, QStringLiteral("Paged"));
        if (!tab) return nullptr;
        tab->wsm->update_df(df);
        tab->wsm->reset_col_view_stat_list();
        tab->_update_grid_model();
        if (!QTest::qWaitFor([tab] { return tab->ui->table_view->model() != nullptr; }, vnt_test::ms(30000))) return nullptr;
        return tab;
    }

    // A header click as the mouse makes it.
    static void click_section(WSTab* tab, int section) {
        QHeaderView* header = tab->ui->table_view->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                 header->height() / 2));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Before the engine first opens: frames over 32 MiB are paged.
        DuckEngine::set_process_defaults(m_dir.filePath(QStringLiteral("duckdb")), 128);
    }
    void init() { harness = std::make_unique<vnt_test::SheetHarness>(); }
    void cleanup() { harness.reset(); }

    // The selection's rows over three blocks, read by a job: nothing changes before the event loop runs.
    void copy_reads_off_the_gui_thread() {
        WSTab* tab = paged_tab();
        QVERIFY(tab);
        QVERIFY(tab->wsm->ws()->df().is_paged());
        click_section(tab, 2);
        click_section(tab, 0);  // one column selected: the last one clicked
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        vnt_test::ModalWatcher watcher;
        watcher.other = [](QWidget* w) {
            if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
                dialog->setIntValue(5000);
                dialog->accept();
            }
        };
        tab->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QString expected = QStringLiteral("n\n");
        for (int i = 0; i < 5000; ++i) expected += QString::number(i) + u'\n';
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), expected, 60000);
        QTRY_COMPARE(win()->statusbar->currentMessage(), QStringLiteral("5000 rows and 1 columns copied to the clipboard"));
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // A selected column the frame lacks (the column list ahead of the frame): the read fails in the job, the
    // clipboard keeps what it held and the user is told.
    void failed_copy_is_told() {
        WSTab* tab = paged_tab();
        QVERIFY(tab);
        std::vector<ColViewStat> list = tab->wsm->ws()->col_view_stat_list();
        ColViewStat gone;
        gone.col_name = QStringLiteral("gone");
        gone.view_index = static_cast<int>(list.size());
        gone.is_selected = true;
        gone.select_order = 0;
        list.push_back(gone);
        tab->_set_col_view_stat_list(list);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        vnt_test::ModalWatcher watcher;
        watcher.other = [](QWidget* w) {
            if (auto* dialog = qobject_cast<QInputDialog*>(w)) dialog->accept();
        };
        tab->copy();
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.boxes.isEmpty() ||
                                     win()->statusbar->currentMessage().contains(QStringLiteral("Could not copy to the clipboard")),
                                 60000);
        const QString told = watcher.boxes.isEmpty() ? win()->statusbar->currentMessage() : watcher.boxes.front().text;
        QVERIFY2(told.contains(QStringLiteral("Could not copy to the clipboard")), qPrintable(told));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }
};

VNT_TEST_MAIN(TestSheetGridPaged)
#include "test_sheet_grid_paged.moc"
