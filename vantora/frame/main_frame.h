#pragma once
// The main window. For now: the widgets the application context reads, attachment to the context and the
// tab deck. Actions, menus, key and theme handling and shutdown come with the full window.
#include <QMainWindow>
#include <QStringList>
#include <atomic>

class AppState;
class QMenuBar;
class QTabWidget;
class QToolBar;
class TabManager;
class VNTStatusBar;

class MainWin : public QMainWindow {
    Q_OBJECT
public:
    // app: the start-up object. Attaches itself to app_status_glbl(); a failure there leaves the constructor.
    MainWin(QObject* app, bool is_dark_mode, const QStringList& qt_open_file_requests = {});

    QObject* app = nullptr;
    QStringList qt_open_file_requests;
    QToolBar* toolbar = nullptr;
    QMenuBar* menubar = nullptr;
    VNTStatusBar* statusbar = nullptr;
    QTabWidget* tab_holder = nullptr;
    std::atomic<bool> is_dark_mode{false};  // also written by the theme watcher's thread
    AppState* app_status = nullptr;
    TabManager* tab_deck = nullptr;

protected:
    void _create_widgets();
};
