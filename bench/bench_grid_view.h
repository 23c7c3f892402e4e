#pragma once
// The grid benchmarks' repaint measurement: the worksheet tab's grid over a model, scrolled to positions
// spread over the frame, each followed by a synchronous repaint; a paged frame's position is repainted again
// once the blocks it shows have arrived. The grid is the tab's GridView (a frame past the model's row window
// is scrolled by the view's frame bar, so most positions move the window), or a plain table view over the
// whole frame, as the grid was before it windowed its rows (only to compare: it cannot pass ~100M rows).
#include "base/shared.h"
#include "grid/grid_delegate.h"
#include "grid/grid_model.h"
#include "grid/grid_view.h"
#include "vantoracore/dataframe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace vnt_bench {

constexpr int kViewRepaints = 400;

inline qint64 heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
}

// This thread's processor time so far, in ms.
inline double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
    double mean = 0, p99 = 0, worst = 0;
};

inline Timing summarise(std::vector<double>& ms) {
    Timing t;
    if (ms.empty()) return t;
    double sum = 0;
    for (double x : ms) sum += x;
    t.mean = sum / static_cast<double>(ms.size());
    std::sort(ms.begin(), ms.end());
    t.p99 = ms[std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.99))];
    t.worst = ms.back();
    return t;
}

// The tab's model, with the time its data and header calls take summed up: the part of a repaint that is
// the model's rather than the view's own drawing.
class TimedModel : public VNTTM {
public:
    using VNTTM::VNTTM;
    mutable qint64 nanos = 0;
    QVariant data(const QModelIndex& index, int role) const override {
        QElapsedTimer t;
        t.start();
        QVariant v = VNTTM::data(index, role);
        nanos += t.nsecsElapsed();
        return v;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        QElapsedTimer t;
        t.start();
        QVariant v = VNTTM::headerData(section, orientation, role);
        nanos += t.nsecsElapsed();
        return v;
    }
};

struct ViewRun {
    qint64 view_after_set_model = 0, view_after_scroll = 0;
    Timing view;
    double view_model_ms = 0;  // mean per repaint, in the model's calls
    double view_cpu_ms = 0;    // mean per repaint, this thread's processor time (what a loaded machine leaves out)
    size_t repaints = 0;
    Timing block_wait;         // paged frames: from a scroll until the blocks shown arrived
};

// The tab's grid over `model`, scrolled to kViewRepaints positions spread over the frame, each followed by a
// synchronous repaint. A paged frame's position is repainted again once the blocks it shows have arrived.
inline void measure_view(TimedModel& model, ViewRun& res, bool plain = false) {
    // Set up as the worksheet tab sets up its grid.
    const std::unique_ptr<QTableView> shown = plain ? std::make_unique<QTableView>() : std::make_unique<GridView>();
    QTableView& view = *shown;
    view.resize(1400, 1000);
    QFont font;
    font.setPointSize(font.pointSize() + AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
    set_up_grid_view(&view, font);
    const qint64 before_view = heap_in_use();
    view.setModel(&model);
    res.view_after_set_model = heap_in_use() - before_view;
    view.show();
    QApplication::processEvents();
    const vantoracore::DataFrame& df = model.df();
    std::vector<double> vms, waits;
    // The bar a user drags: over every frame row.
    QScrollBar* bar = model.windowed() ? static_cast<GridView&>(view).frame_scroll_bar() : view.verticalScrollBar();
    QElapsedTimer t;
    model.nanos = 0;
    const double cpu_before = thread_cpu_ms();
    for (int i = 0; i < kViewRepaints; ++i) {
        const int value = static_cast<int>(static_cast<qint64>(bar->maximum()) * i / (kViewRepaints - 1));
        t.start();
        bar->setValue(value);
        view.viewport()->repaint();
        vms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!df.is_paged()) continue;
        const qint64 top = model.frame_row(view.rowAt(0));
        const qint64 bottom = std::max(top, model.frame_row(view.rowAt(view.viewport()->height() - 1)));
        t.start();
        while (!df.row_ready(top) || !df.row_ready(bottom)) {
            if (t.elapsed() > 60000) {
                std::printf("  blocks at rows %lld-%lld did not arrive in 60 s\n", static_cast<long long>(top),
                            static_cast<long long>(bottom));
                break;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QApplication::processEvents();  // the arrival's repaint request
        waits.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        t.start();
        view.viewport()->repaint();
        vms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    res.view_cpu_ms = (thread_cpu_ms() - cpu_before) / static_cast<double>(vms.size());
    res.view_model_ms = static_cast<double>(model.nanos) / 1e6 / static_cast<double>(vms.size());
    res.view_after_scroll = heap_in_use() - before_view;
    res.repaints = vms.size();
    res.view = summarise(vms);
    res.block_wait = summarise(waits);
    view.setModel(nullptr);
}

}  // namespace vnt_bench
