// The grid over a paged frame (one past the engine's disk switch, here with a small memory limit): the first
// block is at hand, a row scrolled to shows empty until its block, fetched off the GUI thread, arrives and
// repaints it, and the frame a step makes shows its own rows, never the blocks cached for its input.
#include "grid/grid_model.h"
#include "test_common.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/step_engine.h"

#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

using namespace vantoracore;

namespace {

constexpr qint64 kRows = 2000000;

DataFrame big_frame() {
    ConnLease c = engine_glbl().connect();
    return engine_glbl().materialize(
        c, SqlQuery{QStringLiteral("SELECT i AS n, 'v' || (i % 1000) AS t, DATE '2000-01-01' + CAST(i % 9000 AS INTEGER) AS d "
                                   "FROM range(%1) r(i)")
                        .arg(kRows),
                    {}});
}

QString cell(const QAbstractItemModel& m, qint64 row, int col) { return m.data(m.index(static_cast<int>(row), col)).toString(); }

}  // namespace

class TestGridPaged : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Before the engine first opens: frames over 32 MiB are paged.
        DuckEngine::set_process_defaults(m_dir.filePath(QStringLiteral("duckdb")), 128);
    }

    void cache_miss_painted_then_filled() {
        const DataFrame df = big_frame();
        QVERIFY(df.is_paged());
        QTableView view;
        VNTTM model(nullptr, df);
        view.setModel(&model);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The job that made the frame fetched its first block.
        QVERIFY(df.row_ready(0));
        QCOMPARE(cell(model, 0, 1), QStringLiteral("v0"));

        // A row far down: the view paints it empty, its block comes from a pool thread and repaints it.
        const qint64 far = 1500000;
        QVERIFY(!df.row_ready(far));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        view.scrollTo(model.index(static_cast<int>(far), 0), QAbstractItemView::PositionAtTop);
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 30000);
        QVERIFY(df.row_ready(far));
        const QModelIndex top = changed.first().at(0).toModelIndex();
        QCOMPARE(top.row(), static_cast<int>(far - far % 2048));
        QCOMPARE(cell(model, far, 0), QString::number(far));
        QCOMPARE(cell(model, far, 1), QStringLiteral("v0"));
        QCOMPARE(cell(model, far, 2), QStringLiteral("2016-06-05"));

        // Asked directly, a missing block answers empty at once and then holds the value.
        const qint64 other = 700001;
        QVERIFY(!df.row_ready(other));
        QCOMPARE(cell(model, other, 0), QString());
        QTRY_COMPARE_WITH_TIMEOUT(cell(model, other, 0), QString::number(other), 30000);
    }

    void step_frame_shows_its_own_blocks() {
        const DataFrame in = big_frame();
        const qint64 row = 1234567;
        in.fetch_rows(row);
        QVERIFY(in.row_ready(row));
        const StepOutcome sorted = StepEngine::apply(
            in, Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"n"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}}), {});
        QVERIFY2(sorted.op_result.success, qPrintable(sorted.op_result.msg.value_or(QString())));
        const DataFrame out = sorted.df;
        QVERIFY(out.is_paged());
        // The input's cached block is not the output's.
        QVERIFY(!out.row_ready(row));

        QTableView view;
        VNTTM before(nullptr, in);
        view.setModel(&before);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.scrollTo(before.index(static_cast<int>(row), 0), QAbstractItemView::PositionAtTop);
        QCOMPARE(cell(before, row, 0), QString::number(row));

        VNTTM after(nullptr, out);
        view.setModel(&after);
        view.scrollTo(after.index(static_cast<int>(row), 0), QAbstractItemView::PositionAtTop);
        QTRY_COMPARE_WITH_TIMEOUT(cell(after, row, 0), QString::number(kRows - 1 - row), 30000);
        QCOMPARE(cell(after, 0, 0), QString::number(kRows - 1));
    }
};

VNT_TEST_MAIN(TestGridPaged)
#include "test_grid_paged.moc"
