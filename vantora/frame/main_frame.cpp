#include "frame/main_frame.h"

#include "base/app_status.h"
#include "base/status_bar.h"
#include "frame/tab_deck.h"

#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>

MainWin::MainWin(QObject* app_, bool is_dark_mode_, const QStringList& qt_open_file_requests_)
    : QMainWindow(nullptr), app(app_), qt_open_file_requests(qt_open_file_requests_) {
    is_dark_mode = is_dark_mode_;
    _create_widgets();
    app_status_glbl().set_main_win(this);
    app_status = &app_status_glbl();
    tab_deck = new TabManager(this);
}

void MainWin::_create_widgets() {
    tab_holder = new QTabWidget(this);
    tab_holder->setObjectName(QStringLiteral("tab_holder"));
    tab_holder->setTabPosition(QTabWidget::South);
    setCentralWidget(tab_holder);

    toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("main_toolbar"));
    addToolBar(Qt::TopToolBarArea, toolbar);

    menubar = new QMenuBar(this);
    setMenuBar(menubar);

    statusbar = new VNTStatusBar(this);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    setStatusBar(statusbar);
}
