#include "explorer/worker_selector.h"

#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/signal_hub.h"  // CloudNodePtr as combo item data
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "ui_ui_explorer_worker_selector_form.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/errors.h"
#include "vantoracore/value.h"

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVariant>

using vantoracore::CloudNodePtr;
using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {
std::function<void()> guarded(std::function<void()> handler) {
    return [h = std::move(handler)] {
        run_guarded([&] {
            if (h) h();
        });
    };
}

bool is_constant(const QVariant& data, const QString& constant) {
    return data.metaType() == QMetaType::fromType<QString>() && data.toString() == constant;
}

CloudNodePtr node_of(const QVariant& data) {
    if (data.metaType() != QMetaType::fromType<CloudNodePtr>()) return nullptr;
    return data.value<CloudNodePtr>();
}

// Extension names are compared as given: only the worker's name is lower-cased.
bool name_holds_extension(const vantoracore::CloudNode& node, const QString& extension) {
    return node.name.toLower().indexOf(extension) > -1;
}
}  // namespace

// ---- the pane's events

using Events = exp2_node_view::Exp2ConnMgrEvents;

QMetaObject::Connection Events::on_worker_node_changed_connect(const QObject* context, Handler handler) {
    return connect(this, &Events::_on_worker_node_changed, context, guarded(std::move(handler)));
}

void Events::on_worker_node_changed_disconnect(const QMetaObject::Connection& connection) {
    QObject::disconnect(connection);
}

void Events::on_worker_node_changed() { Q_EMIT _on_worker_node_changed(); }

QMetaObject::Connection Events::on_launch_new_requested_connect(const QObject* context, Handler handler) {
    return connect(this, &Events::_on_launch_new_requested, context, guarded(std::move(handler)));
}

void Events::on_launch_new_requested() { Q_EMIT _on_launch_new_requested(); }

QMetaObject::Connection Events::on_reload_worker_node_requested_connect(const QObject* context, Handler handler) {
    return connect(this, &Events::_on_reload_worker_node_requested, context, guarded(std::move(handler)));
}

void Events::on_reload_worker_node_requested() { Q_EMIT _on_reload_worker_node_requested(); }

// ---- the pane

Exp2WorkerNodeWidget::Exp2WorkerNodeWidget(QWidget* parent) : QWidget(parent) {
    ui = std::make_unique<Ui::exp2_worker_form>();
    ui->setupUi(this);
    _constant_node_uuid.reset();
    message_box = std::make_unique<MsgBox>(this);
    icons = &icons_glbl();
    events = std::make_unique<Exp2ConnMgrEvents>();
    _create_event_handlers();
}

Exp2WorkerNodeWidget::~Exp2WorkerNodeWidget() = default;

void Exp2WorkerNodeWidget::set_constant_node(const std::optional<QString>& node_uuid) {
    _constant_node_uuid = node_uuid;
    ui->worker_node_combo->setEnabled(false);
}

void Exp2WorkerNodeWidget::_create_event_handlers() {
    connect(ui->worker_node_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { run_guarded([&] { _selected_cloud_node_changed(); }); });
    connect(ui->cloud_worker_help_button, &QToolButton::clicked, this,
            [this] { run_guarded([&] { _on_cloud_worker_help_button(); }); });
}

void Exp2WorkerNodeWidget::_on_cloud_worker_help_button() {
    message_box->information(ui->cloud_worker_help_button->toolTip(),
                             {.title = QStringLiteral("What is a Ruzid Ivedur?"),
                              .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
}

void Exp2WorkerNodeWidget::_selected_cloud_node_changed() {
    const QVariant data = ui->worker_node_combo->currentData();
    if (is_constant(data, PLEASE_SELECT)) return;
    if (is_constant(data, LAUNCH_NEW)) {
        events->on_launch_new_requested();
    } else if (is_constant(data, RELOAD)) {
        events->on_reload_worker_node_requested();
    } else {
        events->on_worker_node_changed();
    }
}

CloudNodePtr Exp2WorkerNodeWidget::get_current_node() const { return node_of(ui->worker_node_combo->currentData()); }

QString Exp2WorkerNodeWidget::worker_text(const vantoracore::CloudNode& node) {
    // Before the worker has reported its figures there is nothing to say about its memory.
    if (!node.free_mem_gb) return node.name;
    return node.name + QStringLiteral(" (") + vantoracore::format_float(*node.free_mem_gb) + QStringLiteral("GB free memory)");
}

void Exp2WorkerNodeWidget::bind_nodes(const QList<CloudNodePtr>& node_list,
                                      const std::optional<QString>& extension_required) {
    QComboBox* combo = ui->worker_node_combo;
    std::exception_ptr failure;
    {
        const QSignalBlocker blocker(combo);
        try {
            const CloudNodePtr current = get_current_node();
            combo->clear();
            combo->addItem(icons->cloud_icon, QStringLiteral("Please select"), PLEASE_SELECT);
            CloudNodePtr first_node;
            const bool any_worker = !extension_required || extension_required->isEmpty();
            for (const CloudNodePtr& node : node_list) {
                if (!node) throw CoreError(ErrorKind::ValueError, QStringLiteral("The Ruzid Ivedur list holds an empty record"));
                if (!node->ready) continue;
                combo->addItem(icons->cloud_icon, worker_text(*node), QVariant::fromValue(node));
                if (!first_node && (any_worker || name_holds_extension(*node, *extension_required))) first_node = node;
            }
            combo->addItem(icons->launch_icon(), QStringLiteral("Start New Worker"), LAUNCH_NEW);
            combo->addItem(icons->reload_icon(), QStringLiteral("Reload Workers"), RELOAD);
            if (current)
                _set_current_node(current->uuid);
            else if (_constant_node_uuid && !_constant_node_uuid->isEmpty())
                _set_current_node(_constant_node_uuid);
            else if (first_node)
                _set_current_node(first_node->uuid);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    events->on_worker_node_changed();
    if (failure) std::rethrow_exception(failure);
}

void Exp2WorkerNodeWidget::_set_current_node(const std::optional<QString>& node_uuid) {
    QComboBox* combo = ui->worker_node_combo;
    for (int i = 0; i < combo->count(); ++i) {
        const CloudNodePtr node = node_of(combo->itemData(i));
        if (node && node_uuid && node->uuid == *node_uuid) combo->setCurrentIndex(i);
    }
}

// ---- the manager

namespace {
const QString RELOAD_MSG = QStringLiteral(
    "Reloading current Ruzid Ivedurs, please wait a few seconds and select the new Active Ruzid Ivedur.");
}

Exp2WorkerNodeMgr::Exp2WorkerNodeMgr(Exp2WorkerNodeWidget* wn_widget_, vantoracore::CloudRegionPtr region_,
                                     Exp2DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                                     std::optional<QString> node_uuid_)
    : wn_widget(wn_widget_),
      region(std::move(region_)),
      conn(std::move(conn_)),
      explore2_task(std::move(explore2_task_)),
      node_uuid(std::move(node_uuid_)) {
    if (!wn_widget || !region || !conn || !conn->conn_conf)
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("The Ruzid Ivedur selector needs its pane, a region and a connection"));
    worker_fleet = &worker_fleet_ops();
    notifier = &notifier_glbl();
    _auto_launch_node_allowed = region->is_k8s || region->is_local_container;
    node_list.reset();
    m_subscriptions = new QObject(wn_widget);
    _register_events();
    set_header_icon_desc();
}

Exp2WorkerNodeMgr::~Exp2WorkerNodeMgr() { delete m_subscriptions.data(); }

Exp2WorkerNodeWidget& Exp2WorkerNodeMgr::pane() const {
    if (!wn_widget) throw CoreError(ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur selector is gone"));
    return *wn_widget;
}

vantoracore::VNTConn Exp2WorkerNodeMgr::conn_type() const { return conn->conn_conf->conn_type; }

void Exp2WorkerNodeMgr::set_header_icon_desc() {
    Exp2WorkerNodeWidget& w = pane();
    // A worker's own files have no path to describe yet: the view is titled by the name alone.
    const QString what = conn->conn_conf ? conn->conn_conf->friendly_desc() : QString();
    w.ui->conn_description_label->setText(what.isEmpty() ? conn->name : conn->friendly_desc());
    w.ui->conn_img_label->setText(QString());
    const QPixmap pixmap(vantoracore::VNTConnIcons::get_icon_path(conn_type()));
    w.ui->conn_img_label->setPixmap(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void Exp2WorkerNodeMgr::initialize() {
    if (node_uuid && !node_uuid->isEmpty()) pane().set_constant_node(node_uuid);
    _load_cloud_nodes();
}

void Exp2WorkerNodeMgr::on_display() { _launch_new_if_needed(); }

vantoracore::CloudNodePtr Exp2WorkerNodeMgr::get_current_node() const { return pane().get_current_node(); }

bool Exp2WorkerNodeMgr::_has_active_and_correct_node() const {
    if (!node_list || node_list->isEmpty()) return false;
    const vantoracore::VNTConnInfo info = vantoracore::VNTConnInfo::of(conn_type());
    for (const CloudNodePtr& node : *node_list) {
        if (!node || !node->is_active) continue;
        if (!region->is_k8s || !info.is_extension) return true;
        if (name_holds_extension(*node, info.extension_name)) return true;
    }
    return false;
}

bool Exp2WorkerNodeMgr::_requires_auto_launch() const {
    return _auto_launch_node_allowed && !_has_active_and_correct_node();
}

void Exp2WorkerNodeMgr::_register_events() {
    worker_fleet->events().on_cloud_nodes_changed_connect(
        m_subscriptions, [this](const vantoracore::CloudRegionPtr&) { _on_cloud_nodes_changed(); });
    Exp2WorkerNodeWidget& w = pane();
    w.events->on_launch_new_requested_connect(m_subscriptions, [this] { _on_launch_new_requested(); });
    w.events->on_reload_worker_node_requested_connect(m_subscriptions, [this] { _on_reload_worker_node_requested(); });
}

void Exp2WorkerNodeMgr::_load_cloud_nodes() {
    node_list = worker_fleet->get_node_list(region);
    const vantoracore::VNTConnInfo info = vantoracore::VNTConnInfo::of(conn_type());
    std::optional<QString> extension_required;
    if (region->is_k8s && info.is_extension) extension_required = info.extension_name;
    pane().bind_nodes(*node_list, extension_required);
}

void Exp2WorkerNodeMgr::_launch_new_if_needed() {
    if (!_requires_auto_launch()) return;
    const QString display_name = vantoracore::VNTConnNames::get_name(conn_type());
    _load_cloud_nodes();
    const vantoracore::VNTConnInfo info = vantoracore::VNTConnInfo::of(conn_type());
    QString subtitle;
    std::optional<QString> extension_requested;
    if (info.is_extension) {
        subtitle = QStringLiteral("You need to be online with ") + display_name + QStringLiteral(" capability to connect");
        extension_requested = info.extension_name;
    } else {
        subtitle = QStringLiteral("You need to be online to connect to ") + display_name;
    }
    worker_fleet->launch_with_dialog(region, subtitle, extension_requested);
}

void Exp2WorkerNodeMgr::_on_cloud_nodes_changed() { _load_cloud_nodes(); }

void Exp2WorkerNodeMgr::_on_launch_new_requested() { worker_fleet->launch_with_dialog(region); }

void Exp2WorkerNodeMgr::_on_reload_worker_node_requested() {
    worker_fleet->refresh_nodes_async(region);
    notifier->show_status_bar(RELOAD_MSG);
}
