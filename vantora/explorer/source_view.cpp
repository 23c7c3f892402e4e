#include "explorer/source_view.h"

#include "base/app_status.h"
#include "base/sampling_settings_widget.h"
#include "explorer/shared_panes.h"
#include "explorer/preview.h"
#include "explorer/worker_selector.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

// ---- Exp2ConnNavBaseWidget ----------------------------------------------------------------------------------

Exp2ConnNavBaseWidget::Exp2ConnNavBaseWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                             WebsClientManagerPtr webs_client_mgr_, DefinedConnectionPtr conn_)
    : QWidget(parent) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    explore2_task = std::move(explore2_task_);
    app_status = &app_status_glbl();
    webs_client_mgr = std::move(webs_client_mgr_);
    conn = std::move(conn_);
}

void Exp2ConnNavBaseWidget::hide() { setVisible(false); }

void Exp2ConnNavBaseWidget::display() { setVisible(true); }

// ---- Exp2ConnBaseWidget -------------------------------------------------------------------------------------

Exp2ConnBaseWidget::Exp2ConnBaseWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                       WebsClientManagerPtr webs_client_mgr_, DefinedConnectionPtr conn_)
    : QWidget(parent) {
    explore2_task = std::move(explore2_task_);
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
    webs_client_mgr = std::move(webs_client_mgr_);
    conn = std::move(conn_);

    conn_vl = new QVBoxLayout(this);
    conn_vl->setContentsMargins(0, 0, 0, 0);
    conn_vl->setObjectName(QStringLiteral("conn_vl"));

    // Placed in the layout by create_widgets, so a kind that replaces it decides where.
    conn_splitter = new QSplitter(this);
    conn_splitter->setOrientation(Qt::Vertical);
    conn_splitter->setObjectName(QStringLiteral("conn_splitter"));
}

Exp2ConnBaseWidget::~Exp2ConnBaseWidget() = default;

void Exp2ConnBaseWidget::init() {
    create_widgets();
    register_events();
}

void Exp2ConnBaseWidget::create_widgets() {
    wn_widget = new Exp2WorkerNodeWidget(this);
    conn_vl->addWidget(wn_widget);

    create_navigation_widgets(conn_splitter);
    preview_widget = new Exp2PreviewWidget(conn_splitter);
    conn_vl->addWidget(conn_splitter);
    conn_splitter->setSizes({large_height, large_height});

    selected_key_widget = new Exp2SelectedKeyWidget(this);
    conn_vl->addWidget(selected_key_widget);

    // OK/Cancel is created first but sits right of the sampling pane.
    bottom_hl = new QHBoxLayout();
    action_buttons_widget = new Exp2ActionButtonsWidget(this);
    sampling_settings_widget = new SamplingSettingsWidget(this);
    bottom_hl->addWidget(sampling_settings_widget);
    bottom_hl->addWidget(action_buttons_widget);
    conn_vl->addLayout(bottom_hl);
}

void Exp2ConnBaseWidget::create_navigation_widgets(QWidget*) {
    throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QString());
}

void Exp2ConnBaseWidget::register_events() {}
