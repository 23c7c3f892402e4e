#pragma once
// The tab deck: the open tabs of the main window, in tab order. Opening, closing and the hub handlers
// come with the full deck.
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

namespace vantoracore {
class WorksheetManager;
}
class MainWin;

// What the deck asks of a worksheet tab.
class WorksheetTabHook {
public:
    virtual ~WorksheetTabHook() = default;
    virtual std::shared_ptr<vantoracore::WorksheetManager> worksheet_manager() const = 0;
};

class TabManager : public QObject {
    Q_OBJECT
public:
    explicit TabManager(MainWin* main_frame);

    MainWin* main_frame = nullptr;
    // One entry per tab id; a closed tab leaves an empty placeholder.
    QList<QPointer<QObject>> tab_list;

    // A new list with the worksheet manager of every worksheet tab, in tab_list order.
    std::vector<std::shared_ptr<vantoracore::WorksheetManager>> get_active_wsm_list() const;
};
