#pragma once
// What the fleet's views need to know of the worksheet and page rooms above them, about one worker: the
// worksheets bound to it, by name, the tab ids of its open service pages and the work on them that would end with
// the worker. Those rooms register the answers when they first have something to tell; until then a worker has
// none.
#include "vantoracore/cloud.h"

#include <QList>
#include <QStringList>

#include <functional>

class QMessageBox;

struct WorkerRoomHooks {
    std::function<QStringList(const vantoracore::CloudNode&)> worksheet_names_of;
    std::function<QList<int>(const vantoracore::CloudNode&)> page_tab_ids_of;
    // The worker's open pages whose work would end with it (a notebook with a cell running or changes not saved),
    // one line each ("<notebook>: <what>"), as the pages themselves tell it; none for a page with nothing of its own.
    std::function<QStringList(const vantoracore::CloudNode&)> page_work_of;
    // Closes every page tab of the worker (its services' tabs and the pages they opened), as the user closes a tab.
    std::function<void(const vantoracore::CloudNode&)> close_pages_of;
    // The fleet has read the worker ready again (a start, Resume or Reboot ended): its worksheets need not
    // wait for their next beat to find out.
    std::function<void(const vantoracore::CloudNode&)> worker_ready;
    // The fleet's "ready" box of the worker while it shows, else null: the one notice of its return, which the
    // worksheets' "back online" joins instead of opening a box over it.
    std::function<QMessageBox*(const vantoracore::CloudNode&)> ready_box_of;
    // The ready box of the worker, built and not shown yet: the worksheets reconnecting to it get their lines in
    // it, which they fill as they answer without the box changing its size.
    std::function<void(const vantoracore::CloudNode&, QMessageBox&)> dress_ready_box;

    QStringList worksheets_bound_to(const vantoracore::CloudNode& node) const {
        return worksheet_names_of ? worksheet_names_of(node) : QStringList();
    }
    QList<int> pages_of(const vantoracore::CloudNode& node) const {
        return page_tab_ids_of ? page_tab_ids_of(node) : QList<int>();
    }
    QStringList work_on_pages(const vantoracore::CloudNode& node) const {
        return page_work_of ? page_work_of(node) : QStringList();
    }
    void close_pages(const vantoracore::CloudNode& node) const {
        if (close_pages_of) close_pages_of(node);
    }
    void tell_ready(const vantoracore::CloudNode& node) const {
        if (worker_ready) worker_ready(node);
    }
    QMessageBox* open_ready_box(const vantoracore::CloudNode& node) const {
        return ready_box_of ? ready_box_of(node) : nullptr;
    }
    void dress(const vantoracore::CloudNode& node, QMessageBox& box) const {
        if (dress_ready_box) dress_ready_box(node, box);
    }
};

// The one set of hooks, GUI thread only.
WorkerRoomHooks& worker_room_hooks();
