#pragma once
// What the rooms below the main window reach of it, typed as Qt's own classes. The main window implements
// it; the application context and the notifier read the window through it, so no room below frame/ needs
// the window's class.
#include <memory>
#include <vector>

namespace vantoracore {
class WorksheetManager;
}
class QMainWindow;
class QMenuBar;
class QTabWidget;
class QToolBar;
class VNTStatusBar;

class MainWindowParts {
public:
    virtual ~MainWindowParts() = default;
    virtual QMainWindow* main_window() = 0;
    virtual QToolBar* main_toolbar() const = 0;
    virtual QMenuBar* main_menubar() const = 0;
    virtual VNTStatusBar* main_statusbar() const = 0;
    virtual QTabWidget* main_tab_holder() const = 0;
    virtual bool main_is_dark_mode() const = 0;
    // The worksheet managers of the open worksheet tabs, in tab order; empty without a tab deck.
    virtual std::vector<std::shared_ptr<vantoracore::WorksheetManager>> active_wsm_list() const = 0;
};
