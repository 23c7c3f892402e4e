#pragma once
// The worker selector at the top of a connection view: the pane (Exp2WorkerNodeWidget) lists a region's ready
// workers with their free memory beside "Start New Worker" and "Reload Workers" and reports the user's choice on
// its own event object; the manager (Exp2WorkerNodeMgr) feeds it from the fleet, picks the worker a connection
// kind needs and opens the fleet's launch flow when a cluster or local-container source has none.
//
// The selector's events class is named Exp2ConnMgrEvents, like the data source framework's (source_base.h)
// with which it shares nothing. It lives in the namespace exp2_node_view (moc cannot handle a nested QObject
// class) and is reached as Exp2WorkerNodeWidget::Exp2ConnMgrEvents.
#include "explorer/explore_task.h"

#include "vantoracore/cloud.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class IconManager;
class MsgBox;
class Notifier;
class WorkerFleetOps;
namespace Ui {
class exp2_worker_form;
}

namespace exp2_node_view {

class Exp2ConnMgrEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    // Each connects handler for as long as context lives; whatever it throws goes to the uncaught-error hook.
    QMetaObject::Connection on_worker_node_changed_connect(const QObject* context, Handler handler);
    // A handle no longer connected is ignored.
    void on_worker_node_changed_disconnect(const QMetaObject::Connection& connection);
    void on_worker_node_changed();
    QMetaObject::Connection on_launch_new_requested_connect(const QObject* context, Handler handler);
    void on_launch_new_requested();
    QMetaObject::Connection on_reload_worker_node_requested_connect(const QObject* context, Handler handler);
    void on_reload_worker_node_requested();

Q_SIGNALS:
    void _on_worker_node_changed();
    void _on_launch_new_requested();
    void _on_reload_worker_node_requested();
};

}  // namespace exp2_node_view

class Exp2WorkerNodeWidget : public QWidget {
    Q_OBJECT
public:
    using Exp2ConnMgrEvents = exp2_node_view::Exp2ConnMgrEvents;

    // Item data of the three fixed combo entries; a worker entry holds the listed CloudNodePtr itself.
    static inline const QString PLEASE_SELECT = QStringLiteral("PLEASE_SELECT");
    static inline const QString LAUNCH_NEW = QStringLiteral("LAUNCH_NEW");
    static inline const QString RELOAD = QStringLiteral("RELOAD");

    // Neither shows nor hides itself; the combo stays empty and enabled until the first bind_nodes.
    explicit Exp2WorkerNodeWidget(QWidget* parent);
    ~Exp2WorkerNodeWidget() override;

    std::unique_ptr<Ui::exp2_worker_form> ui;
    std::unique_ptr<Exp2ConnMgrEvents> events;  // no Qt parent: owned here
    std::unique_ptr<MsgBox> message_box;
    IconManager* icons = nullptr;
    std::optional<QString> _constant_node_uuid;

    // Fixes the pane to that worker from the next fill on and disables the combo for good; selects and emits
    // nothing now.
    void set_constant_node(const std::optional<QString>& node_uuid);
    // The worker entry's record; none for a fixed entry or an empty combo.
    vantoracore::CloudNodePtr get_current_node() const;
    // Refills the combo with the ready workers of node_list, keeping the current worker when it is still listed,
    // else the constant worker, else the first whose lower-cased name contains extension_required. Emits
    // _on_worker_node_changed once at the end, also when a step failed; the failure then reaches the caller.
    void bind_nodes(const QList<vantoracore::CloudNodePtr>& node_list,
                    const std::optional<QString>& extension_required = std::nullopt);

    void _create_event_handlers();
    void _on_cloud_worker_help_button();
    void _selected_cloud_node_changed();
    // Makes the last entry whose worker has this uuid current; nothing changes without one.
    void _set_current_node(const std::optional<QString>& node_uuid);

    // "<name> (<free memory>GB free memory)", the memory as format_float writes it; the name alone when unknown.
    static QString worker_text(const vantoracore::CloudNode& node);
};

// Binds a worker-bound source's selector pane to the fleet (worker_fleet_ops()). A plain object owned by the
// source; the pane is only referenced. Its subscriptions (the fleet's nodes-changed event, the pane's launch
// and reload requests) live on an object the pane owns, so they end with the pane, or with the manager when
// it goes first.
class Exp2WorkerNodeMgr {
public:
    // wn_widget, region and conn are required (ValueError otherwise). Fills the pane's header and subscribes;
    // reads nothing from the fleet yet.
    Exp2WorkerNodeMgr(Exp2WorkerNodeWidget* wn_widget, vantoracore::CloudRegionPtr region, Exp2DefinedConnectionPtr conn,
                      std::shared_ptr<Explore2Task> explore2_task, std::optional<QString> node_uuid = std::nullopt);
    ~Exp2WorkerNodeMgr();
    Exp2WorkerNodeMgr(const Exp2WorkerNodeMgr&) = delete;
    Exp2WorkerNodeMgr& operator=(const Exp2WorkerNodeMgr&) = delete;

    QPointer<Exp2WorkerNodeWidget> wn_widget;
    vantoracore::CloudRegionPtr region;
    Exp2DefinedConnectionPtr conn;
    std::shared_ptr<Explore2Task> explore2_task;  // kept for the source; no rule here reads it
    std::optional<QString> node_uuid;
    WorkerFleetOps* worker_fleet = nullptr;
    Notifier* notifier = nullptr;
    // Cluster and local-container regions offer a launch by themselves; fixed at construction.
    bool _auto_launch_node_allowed = false;
    // The region's workers as last handed to the pane; none before the first load.
    std::optional<QList<vantoracore::CloudNodePtr>> node_list;

    void set_header_icon_desc();
    // Fixes the pane on node_uuid when one is given (non-empty), then loads and binds the region's workers.
    void initialize();
    // Opens the fleet's launch flow when this region kind launches by itself and no suitable worker is active.
    void on_display();
    vantoracore::CloudNodePtr get_current_node() const;

    bool _has_active_and_correct_node() const;
    bool _requires_auto_launch() const;
    void _register_events();
    void _load_cloud_nodes();
    void _launch_new_if_needed();
    void _on_cloud_nodes_changed();
    void _on_launch_new_requested();
    void _on_reload_worker_node_requested();

private:
    Exp2WorkerNodeWidget& pane() const;
    vantoracore::VNTConn conn_type() const;
    QPointer<QObject> m_subscriptions;  // a child of the pane; the context of every subscription
};
