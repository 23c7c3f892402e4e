// The grid over a paged frame (one past the engine's disk switch, here with a small memory limit): the first
// block is at hand, a row scrolled to shows empty until its block, fetched off the GUI thread, arrives and
// repaints it, and the frame a step makes shows its own rows, never the blocks cached for its input; a filter's
// rows show at a jump while its table is still being written.
#include "grid/grid_model.h"
#include "test_common.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/step_engine.h"

#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <future>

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

    // A screen whose rows cross from one block into the next gets both in one read, announced at once; the
    // blocks after them are not read ahead (the grid reads where it is shown).
    void a_screen_across_two_blocks_arrives_at_once() {
        const DataFrame df = big_frame();
        QVERIFY(df.is_paged());
        QTableView view;
        VNTTM model(nullptr, df);
        view.setModel(&model);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const qint64 top = 900 * 2048 - 3;
        QVERIFY(!df.row_ready(top));
        QVERIFY(!df.row_ready(top + 3));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        view.scrollTo(model.index(static_cast<int>(top), 0), QAbstractItemView::PositionAtTop);
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 30000);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), static_cast<int>(899 * 2048));
        QCOMPARE(changed.first().at(1).toModelIndex().row(), static_cast<int>(901 * 2048 - 1));
        QVERIFY(df.row_ready(top));
        QVERIFY(df.row_ready(top + 3));
        QVERIFY(!df.row_ready(901 * 2048));
        QCOMPARE(cell(model, top, 0), QString::number(top));
        QCOMPARE(cell(model, top + 3, 0), QString::number(top + 3));
        QTest::qWait(200);
        QCOMPARE(changed.count(), 1);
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

    // A jump into a filter's result while its table is held from being written: the rows come from the input,
    // the cells show values once the block arrives, not empty cells until the write ends.
    void filtered_rows_show_before_their_table() {
        ConnLease c = engine_glbl().connect();
        const DataFrame in = engine_glbl().materialize(
            c, SqlQuery{QStringLiteral("SELECT i AS n, i % 7 = 0 AS b FROM range(600000) r(i)"), {}});
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> writes{0};
        // Released however the test ends, so the writer never waits on past it.
        struct Release {
            std::promise<void>& p;
            bool done = false;
            void operator()() {
                if (!done) p.set_value();
                done = true;
                testing::set_write_behind_hook({});
            }
            ~Release() { (*this)(); }
        } open_write{release};
        testing::set_write_behind_hook([&writes, released](const QString&) {
            ++writes;
            released.wait();
        });
        const StepOutcome o = StepEngine::apply(
            in, Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[n] % 3 == 2 and col[b] == False")}}), {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        const DataFrame df = o.df;
        QVERIFY(df.is_paged());
        QTRY_COMPARE_WITH_TIMEOUT(writes.load(), 1, 30000);

        QTableView view;
        VNTTM model(nullptr, df);
        view.setModel(&model);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const qint64 middle = df.row_count() / 2;
        QVERIFY(!df.row_ready(middle));
        // Row r of the result: the r-th n with n % 3 == 2 and n % 7 != 0 (12 such n in every 42).
        const auto nth = [](qint64 r) {
            const qint64 base = r / 12 * 42;
            qint64 seen = 0;
            for (qint64 n = base;; ++n)
                if (n % 3 == 2 && n % 7 != 0 && seen++ == r % 12) return n;
        };
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        view.scrollTo(model.index(static_cast<int>(middle), 0), QAbstractItemView::PositionAtTop);
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 30000);
        QCOMPARE(cell(model, middle, 0), QString::number(nth(middle)));
        QTRY_COMPARE_WITH_TIMEOUT(cell(model, df.row_count() - 1, 0), QString::number(nth(df.row_count() - 1)), 30000);
        // All of it shown while the write was still held.
        QCOMPARE(writes.load(), 1);
        open_write();
        QCOMPARE(df.row_count(), qint64(171429));
    }
};

VNT_TEST_MAIN(TestGridPaged)
#include "test_grid_paged.moc"
