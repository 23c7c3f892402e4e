#include "frame/tab_deck.h"

#include "frame/main_frame.h"

TabManager::TabManager(MainWin* main_frame_) : QObject(main_frame_), main_frame(main_frame_) {}

std::vector<std::shared_ptr<vantoracore::WorksheetManager>> TabManager::get_active_wsm_list() const {
    std::vector<std::shared_ptr<vantoracore::WorksheetManager>> list;
    for (const QPointer<QObject>& tab : tab_list) {
        if (const auto* ws_tab = dynamic_cast<const WorksheetTabHook*>(tab.data()))
            list.push_back(ws_tab->worksheet_manager());
    }
    return list;
}
