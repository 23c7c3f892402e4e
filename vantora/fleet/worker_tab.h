#pragma once
// The workers tab: the workers of one chosen region in a tree (state, readiness, capacity, load) and the
// commands that hand a worker to the fleet. The tab only checks the selection; the fleet asks its own
// questions (Stop, Reboot and Terminate the same ones from every place), runs the work in the background and
// reports the outcome.
#include "base/tab.h"
#include "base/tab_kinds.h"

#include "vantoracore/cloud.h"

#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QSpacerItem;
class QTreeView;
class QVBoxLayout;
class WorkerFleetOps;
struct TabSpec;

class CloudTab : public Tab, public WorkerTabHook {
    Q_OBJECT
public:
    // The deck's creator for the workers kind: the tab after init(), not yet opened.
    static std::unique_ptr<Tab> create(const TabSpec& spec);

    // Stores the fields only; init() builds the page and the commands.
    CloudTab(int tab_id, const QString& tab_name, TabState state = TabState::UNKNOWN);
    ~CloudTab() override;

    WorkerFleetOps* worker_fleet = nullptr;
    // Serialises rebuilds of the worker tree; a rebuild that cannot have it in 3 s raises a time-out.
    QMutex _refresh_nodes_tree_view_lock;

    QVBoxLayout* primary_v_layout = nullptr;
    QHBoxLayout* horizontal_layout = nullptr;
    QLabel* header_label = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QLabel* region_label = nullptr;
    QComboBox* cloud_region_combo = nullptr;
    QTreeView* nodes_tree_view = nullptr;

    // ---- frame
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void _create_event_handlers();
    void _create_widgets() override;
    void _create_ui_elements();
    void _create_actions() override;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> get_tab_name_right_click_actions() override;
    QStringList get_main_frame_actions_to_hide() const override;

    // ---- region chooser
    bool _region_combo_items_are_up_to_date(const QList<vantoracore::CloudRegionPtr>& regions) const;
    void _on_regions_changed();
    vantoracore::CloudRegionPtr last_selected_region() const;
    void set_last_selected_region(const vantoracore::CloudRegionPtr& region);
    void _refresh_region_list();
    void _on_region_combo_changed();
    vantoracore::CloudRegionPtr selected_region() const;
    // The kind name the commands' visibility goes by: "AWS", "local" (the local container host), else the
    // region's own `cloud`.
    static QString region_kind_name(const vantoracore::CloudRegionPtr& region);

    // ---- worker tree
    void refresh_node_views();
    void _on_cloud_nodes_changed();
    void _refresh_nodes_tree_view();
    void _show_or_hide_disk_stats_for_selected_region();
    vantoracore::CloudNodePtr _get_selected_node() const;
    // A fitted column's width plus its padding: 10 % of it, at most 20 pixels.
    static int padded_column_width(int fitted_width);

    // ---- commands
    void reset_toolbar_actions() override;
    void on_launch() override;
    void _on_start_or_reboot(bool reboot);
    void _on_start();
    void _on_reboot();
    void _on_reset();
    void _on_stop();
    void _on_terminate();
    void _on_reload();
    void _on_node_log();
    void _on_replicate();
    vantoracore::CloudNodePtr _select_target_node_for_replication(const vantoracore::CloudNodePtr& source_node);
    void _on_ssh();
    void _on_notebook();
    void _on_mlflow();
    void _on_airflow();

private:
    bool m_subscribed = false;
    // The page may outlive the tab object (the deck releases them apart): the destructor ends these.
    QList<QMetaObject::Connection> m_subscriptions;
};
