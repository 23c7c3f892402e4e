// Construction, layout, welcome page and window events of the main window.
#include "frame/main_frame.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/image_version.h"
#include "base/notifier.h"
#include "base/shared.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "frame/tab_deck.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

MainWin::MainWin(AppStarter* app_, bool is_dark_mode_, const QStringList& qt_open_file_requests_)
    : QMainWindow(nullptr), qt_open_file_requests(qt_open_file_requests_) {
    app = app_;
    core_conf = &vantoracore::core_conf_glbl();
    app_options = &app_options_glbl();
    is_dark_mode = is_dark_mode_;
    // Every icon made from here on has the variant of this theme.
    icons_glbl().is_dark_mode = is_dark_mode_;
    icons_glbl().reset_icons();
    icons = &icons_glbl();
    logger = &vantoracore::log_manager_glbl().get_logger();
    thread_manager = &thread_manager_glbl();
    process_arguments = [] { return QCoreApplication::arguments(); };

    _create_widgets();
    app_status_glbl().set_main_win(this);
    worker_fleet = &worker_fleet_glbl();
    worker_fleet->set_main_win(this);
    notifier_glbl().set_main_win(this);
    app_status = &app_status_glbl();
    // The deck finds the window and the tab holder through the context registered above.
    tab_deck = new TabManager();
    try {
        _toolbar_action_list.clear();
        _create_actions_menus();
        _register_signals_shortcuts();
        _cosmetics();
        _connect_keyboard_shortcuts();
        _on_explore2();  // throws when the tab kinds were not registered
    } catch (...) {
        // No destructor runs for a window that fails here: the deck and its hub connections go now.
        delete tab_deck;
        tab_deck = nullptr;
        throw;
    }
    _check_vnt_available_container_image_thread = nullptr;
    prepare_welcome_screen();
    // The start-up refresh belongs to the application's own window; a window made without the application
    // (an embedding or a test fixture) starts no background work of its own.
    if (app)
        QTimer::singleShot(200, this, [this] { run_guarded([this] { _delayed_start_tasks_async_non_blocking(); }); });
}

MainWin::~MainWin() {
    // A detection still running holds the window: wait for it (the probe's time-out bounds the wait).
    if (dark_mode_change_thread) {
        dark_mode_change_thread->wait();
        delete dark_mode_change_thread;
        dark_mode_change_thread = nullptr;
    }
    delete tab_deck;
    tab_deck = nullptr;
}

std::vector<std::shared_ptr<vantoracore::WorksheetManager>> MainWin::active_wsm_list() const {
    if (!tab_deck) return {};
    return tab_deck->get_active_wsm_list();
}

const QStringList& MainWin::no_open_file_requests() {
    static const QStringList empty;
    return empty;
}

QString& MainWin::welcome_source_base() {
    static QString base = QStringLiteral("qrc:/rc/Qml/content/Welcome");
    return base;
}

QRect MainWin::default_geometry(const QSize& screen_size) {
    const int screen_w = screen_size.width();
    const int screen_h = screen_size.height();
    int w = AppDef::MAIN_WIN_DEF_WIDTH;
    int h = AppDef::MAIN_WIN_DEF_HEIGHT;
    if (screen_w * 0.9 < w) w = static_cast<int>(screen_w * 0.9);
    if (screen_h * 0.8 < h) h = static_cast<int>(screen_h * 0.8);
    const int x = static_cast<int>((screen_w - w) / 2.0);
    const int y = static_cast<int>((screen_h - h) / 3.0);
    return QRect(x, y, w, h);
}

QString MainWin::product_site_url() { return vantoracore::DeploymentUrls::HOME_PAGE; }

QString MainWin::getting_started_url() {
    return vantoracore::DeploymentUrls::DOWNLOAD_PAGE;
}

void MainWin::_create_widgets() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("MainWindow"));
    main_size_policy = QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    main_size_policy.setHorizontalStretch(0);
    main_size_policy.setVerticalStretch(0);
    main_size_policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(main_size_policy);
    setWindowTitle(QStringLiteral("Vantora AI"));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    central_stacked_widget = new QStackedWidget();

    central_widget = new QWidget(this);
    central_widget->setObjectName(QStringLiteral("central_widget"));
    central_widget_h_layout = new QHBoxLayout(central_widget);
    central_widget_h_layout->setObjectName(QStringLiteral("central_widget_h_layout"));
    central_widget_h_layout->setSpacing(0);
    central_widget_h_layout->setContentsMargins(0, 0, 0, 0);
    tab_holder = new QTabWidget(central_widget);
    tab_holder->setObjectName(QStringLiteral("tab_holder"));
    tab_holder->setTabPosition(QTabWidget::South);
    tab_holder->setDocumentMode(true);
    tab_holder->tabBar()->installEventFilter(this);
    tab_holder->tabBar()->setProperty("previous_index", -1);
    central_widget_h_layout->addWidget(tab_holder);
    central_stacked_widget->addWidget(central_widget);

    central_widget_welcome = new QWidget(this);
    central_widget_welcome->setObjectName(QStringLiteral("central_widget2"));
    central_widget_welcome_h_layout = new QHBoxLayout(central_widget_welcome);
    central_widget_welcome_h_layout->setObjectName(QStringLiteral("central_widget_welcome_h_layout"));
    central_widget_welcome_h_layout->setSpacing(0);
    central_widget_welcome_h_layout->setContentsMargins(0, 0, 0, 0);
    central_stacked_widget->addWidget(central_widget_welcome);
    central_stacked_widget->setCurrentWidget(central_widget_welcome);
    setCentralWidget(central_stacked_widget);

    statusbar = new VNTStatusBar(this);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    statusbar_font = statusbar->font();
    statusbar_font.setBold(true);
    statusbar_font.setWeight(QFont::Bold);
    statusbar->setFont(statusbar_font);
    statusbar->setAutoFillBackground(false);
    // The line keeps its height while hidden: showing or clearing a message must not move the tab bar
    // under the pointer.
    QSizePolicy statusbar_policy = statusbar->sizePolicy();
    statusbar_policy.setRetainSizeWhenHidden(true);
    statusbar->setSizePolicy(statusbar_policy);
    statusbar->setVisible(false);
    setStatusBar(statusbar);
    statusbar->setVisible(false);

    toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("main_toolbar"));
    toolbar->setMouseTracking(false);
    toolbar->setAutoFillBackground(false);
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, toolbar);

    menubar = new QMenuBar(this);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(QRect(0, 0, 720, 22));
    setMenuBar(menubar);

    dark_mode_change_thread = nullptr;
}

void MainWin::_register_signals_shortcuts() {
    SignalRegistry* hub = app_status->signals.get();
    hub->connect_to_on_main_frame_toggle_toolbar_action_visibility(
        this, [this](bool is_visible) { _on_main_frame_toggle_toolbar_action_visibility(is_visible); });
    hub->connect_to_on_main_frame_toggle_actions(
        this, [this](const QStringList& actions_to_hide) { _on_main_frame_toggle_actions(actions_to_hide); });
}

void MainWin::_cosmetics() {
    _main_win_default_size();
    central_widget->setContentsMargins(0, 0, 0, 0);
    tab_holder->setContentsMargins(0, 0, 0, 0);
    statusbar->setStyleSheet(QStringLiteral("padding: 2px;"));
    toolbar->toggleViewAction()->setVisible(false);
}

void MainWin::_main_win_default_size() {
    try {
        QScreen* screen = this->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen)
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("The window has no screen"));
        const QRect geometry = default_geometry(screen->geometry().size());
        resize(geometry.size());
        move(geometry.topLeft());
    } catch (...) {
        logger->error(QStringLiteral("Can't resize main window"), true);
    }
}

void MainWin::_connect_keyboard_shortcuts() {
    for (const Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        auto* shortcut = new QShortcut(QKeySequence(key), tab_holder);
        connect(shortcut, &QShortcut::activated, this, [this] {
            run_guarded([this] {
                if (tab_deck) tab_deck->on_delete_key_pressed();
            });
        });
    }
}

// ---- welcome page ----

void MainWin::prepare_welcome_screen() {
    try {
        qml_view = new QQuickWidget();
        qml_view->setObjectName(QStringLiteral("qml_view"));
        qml_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
        const QString source = welcome_source_base() +
                               (is_dark_mode.load() ? QStringLiteral("Dark") : QString()) + QStringLiteral(".qml");
        qml_view->setSource(QUrl(source));
        central_widget_welcome_h_layout->addWidget(qml_view);
        QObject* root = qml_view->rootObject();
        if (qml_view->status() == QQuickWidget::Error || !root) {
            QStringList errors;
            for (const QQmlError& error : qml_view->errors()) errors << error.toString();
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError,
                                         QStringLiteral("The welcome page did not load: ") + source,
                                         errors.join(QLatin1Char('\n')));
        }
        _connect_welcome_signals(root);
        toggle_welcome(true);
    } catch (...) {
        logger->error(QStringLiteral("Could not view welcome screen"), true);
        toggle_welcome(false);
    }
}

void MainWin::_connect_welcome_signals(QObject* root) {
    const QMetaObject* meta = root->metaObject();
    const struct {
        const char* signal;
        const char* slot;
    } table[] = {
        {"onTitle()", "_on_welcome_title_signal()"},     {"onExplore()", "_on_welcome_explore_signal()"},
        {"onAnalyze()", "_on_welcome_explore_signal()"}, {"onPrepare()", "_on_welcome_explore_signal()"},
        {"onModel()", "_on_welcome_explore_signal()"},   {"onPredict()", "_on_welcome_explore_signal()"},
    };
    for (const auto& row : table) {
        const int signal_index = meta->indexOfSignal(row.signal);
        if (signal_index < 0) continue;
        const int slot_index = metaObject()->indexOfSlot(row.slot);
        QObject::connect(root, meta->method(signal_index), this, metaObject()->method(slot_index));
    }
}

void MainWin::toggle_welcome(bool show_welcome) {
    tab_holder->setVisible(!show_welcome);
    toolbar->setVisible(!show_welcome);
    menubar->setVisible(!show_welcome);
    if (show_welcome) {
        central_stacked_widget->setCurrentWidget(central_widget_welcome);
        return;
    }
    central_stacked_widget->setCurrentWidget(central_widget);
    QTimer::singleShot(300, this, [this] { run_guarded([this] { _delayed_start_tasks_sync_blocking(); }); });
}

void MainWin::_welcome_title() { QDesktopServices::openUrl(QUrl(product_site_url())); }

void MainWin::_welcome_explore() { toggle_welcome(false); }

void MainWin::_on_welcome_title_signal() {
    run_guarded([] { _welcome_title(); });
}

void MainWin::_on_welcome_explore_signal() {
    run_guarded([this] { _welcome_explore(); });
}

// ---- window events ----

void MainWin::closeEvent(QCloseEvent* event) {
    run_guarded([&] {
        if (!tab_deck || tab_deck->can_safely_close_tabs())
            event->accept();
        else
            event->ignore();
    });
}

void MainWin::resizeEvent(QResizeEvent*) {
    run_guarded([this] {
        if (statusbar) statusbar->clear_messages_and_hide();
    });
}

void MainWin::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    app_status_glbl().shift_pressed = key == Qt::Key_Shift;
    if (key == Qt::Key_Control || key == Qt::Key_Meta) app_status_glbl().ctl_pressed = true;
}

void MainWin::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Shift) app_status_glbl().shift_pressed = false;
    if (key == Qt::Key_Control || key == Qt::Key_Meta) app_status_glbl().ctl_pressed = false;
}

bool MainWin::eventFilter(QObject* event_object, QEvent* event) {
    if (!tab_holder || event_object != tab_holder->tabBar()) return QMainWindow::eventFilter(event_object, event);
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse_event = static_cast<QMouseEvent*>(event);
    if (mouse_event->button() == Qt::LeftButton) return false;
    QTabBar* bar = tab_holder->tabBar();
    const int index = bar->tabAt(mouse_event->position().toPoint());
    if (event->type() == QEvent::MouseButtonPress) {
        bar->setProperty("previous_index", index);
        return true;
    }
    run_guarded([&] {
        bool ok = false;
        int previous_index = bar->property("previous_index").toInt(&ok);
        if (!ok) {
            try {
                throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                             QStringLiteral("previous_index is not an integer"));
            } catch (...) {
                logger->debug(QStringLiteral("Cannot read previous_index"), true);
            }
            previous_index = index;
        }
        if (index != -1 && index == previous_index) {
            if (mouse_event->button() == Qt::MiddleButton)
                _on_tab_middle_click(index);
            else if (mouse_event->button() == Qt::RightButton)
                _on_tab_right_click(index);
        }
    });
    bar->setProperty("previous_index", -1);
    return true;
}
