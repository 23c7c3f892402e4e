/*
 * Shows the workers of one chosen cloud region in a tree and passes the user's commands on them to
 * the fleet. The region combo is the root of the state: it stores region keys, and
 * selected_region() turns the current key back into a region for the tree, the toolbar and the
 * commands. Fleet events and combo changes lead to refresh_node_views(), which builds a new tree
 * model and swaps it in when its content differs. A command takes the current row's instance id,
 * asks the fleet for the matching record and hands that over, so the tree itself is a snapshot for
 * display. The widgets must exist before open(), which connects the handlers, fills the combo and
 * then loads the workers.
 */
#include "fleet/worker_tab.h"

#include "base/app_options.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "base/tree_store_worker.h"
#include "base/uncaught.h"
#include "base/signal_hub.h"
#include "base/thread_registry.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_jobs.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include <QAction>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMap>
#include <QSet>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;

namespace {

// Every command and fleet event runs guarded: a failure is reported by the application's handler of
// uncaught failures instead of reaching Qt.
template <typename F>
std::function<void()> guarded_slot(F f) {
    // The lambda owns the moved handler, so it stays valid after this function returns; mutable
    // lets run_guarded receive it as a non-const object.
    return [f = std::move(f)]() mutable { run_guarded(f); };
}

}  // namespace

// init() runs after construction has finished, so a virtual call made from it reaches the
// overrides of CloudTab. A spec without a state starts the tab as UNKNOWN.
std::unique_ptr<Tab> CloudTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<CloudTab>(spec.tab_id, spec.tab_name, spec.state.value_or(TabState::UNKNOWN));
    tab->init();
    return tab;
}

// The fleet pointer is borrowed: it is the address of an object that worker_fleet_ops() returns by
// reference, and the destructor leaves it alone.
CloudTab::CloudTab(int tab_id_, const QString& tab_name_, TabState state_)
    : Tab(tab_id_, tab_name_, QString(), state_), worker_fleet(&worker_fleet_ops()) {}

// The handlers capture this but are tied to tab_widget as their context object. Without the
// explicit disconnect, a widget that outlives the tab would let a signal call into a destroyed
// CloudTab.
CloudTab::~CloudTab() {
    for (const QMetaObject::Connection& connection : m_subscriptions) QObject::disconnect(connection);
}

// ---- frame

bool CloudTab::open(const std::optional<QVariantMap>& open_dict) {
    (void)open_dict;
    // The order matters: the combo has to be filled, and the last region restored in it, before
    // _on_reload() asks selected_region() which workers to show.
    _create_event_handlers();
    _refresh_region_list();
    _on_reload();
    return true;
}

void CloudTab::_create_event_handlers() {
    // Subscribed once for the tab's life: closing and showing the tab again never doubles a handler.
    if (m_subscribed) return;
    // Set before the connections are made, so a failure halfway through cannot lead a second
    // open() to connect the first ones again.
    m_subscribed = true;
    // The index from the signal is ignored; the handler reads the region from the combo itself.
    m_subscriptions << connect(cloud_region_combo, &QComboBox::currentIndexChanged, tab_widget,
                               [this](int) { run_guarded([this] { _on_region_combo_changed(); }); });
    CloudAppManagerEvents& events = worker_fleet->events();
    m_subscriptions << events.on_regions_changed_connect(tab_widget,
                                                         [this] { run_guarded([this] { _on_regions_changed(); }); });
    // The event's region is not compared with the chosen one. A change elsewhere costs a rebuild
    // of the rows, but the content hash then matches and the view is left untouched.
    m_subscriptions << events.on_cloud_nodes_changed_connect(tab_widget, [this](const CloudRegionPtr&) {
        run_guarded([this] { _on_cloud_nodes_changed(); });
    });
}

void CloudTab::_create_widgets() {
    _create_ui_elements();
    tab_widget->setLayout(primary_v_layout);
}

void CloudTab::_create_ui_elements() {
    primary_v_layout = new QVBoxLayout(tab_widget);
    primary_v_layout->setObjectName(QStringLiteral("primary_v_layout"));

    horizontal_layout = new QHBoxLayout();
    horizontal_layout->setObjectName(QStringLiteral("horizontal_layout"));

    header_label = new QLabel(tab_widget);
    header_label->setObjectName(QStringLiteral("header_label"));
    change_font_size(header_label, {.increment_size = 2});
    header_label->setText(QStringLiteral("Vantora AI Ruzid Ivedurs"));
    horizontal_layout->addWidget(header_label);

    // The expanding spacer takes the spare width of the row, which keeps the title at the left and
    // the region label and combo at the right.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontal_layout->addItem(horizontalSpacer);

    region_label = new QLabel(tab_widget);
    region_label->setObjectName(QStringLiteral("region_label"));
    region_label->setText(QStringLiteral("Cloud Region"));
    horizontal_layout->addWidget(region_label);

    cloud_region_combo = new QComboBox(tab_widget);
    cloud_region_combo->setObjectName(QStringLiteral("cloud_region_combobox"));
    // Fixed in both directions means that the layout gives the combo its size hint and does not
    // stretch it.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(cloud_region_combo->sizePolicy().hasHeightForWidth());
    cloud_region_combo->setSizePolicy(policy);
    horizontal_layout->addWidget(cloud_region_combo);

    // The header row was created without a parent; addLayout() makes it a child of the vertical
    // layout, which then owns it.
    primary_v_layout->addLayout(horizontal_layout);

    nodes_tree_view = new QTreeView(tab_widget);
    nodes_tree_view->setObjectName(QStringLiteral("nodes_tree_view"));
    change_font_size(nodes_tree_view, {.increment_size = 1});
    primary_v_layout->addWidget(nodes_tree_view);
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> CloudTab::get_tab_name_right_click_actions() {
    QList<QAction*> actions;
    // The menu follows the order of tab_action_list, not the order of the names here. An action
    // that has no popup variant is left out instead of adding a null pointer.
    for (const auto& tab_action : tab_action_list)
        if ((tab_action->name == QLatin1String("reload") || tab_action->name == QLatin1String("launch")) &&
            tab_action->popup_action)
            actions.append(tab_action->popup_action.data());
    return {std::nullopt, actions};
}

QStringList CloudTab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"),   QStringLiteral("save"),        QStringLiteral("save_as"),
            QStringLiteral("save_toolbar"), QStringLiteral("rename"), QStringLiteral("export_data"),
            QStringLiteral("apply_steps")};
}

// ---- region chooser

bool CloudTab::_region_combo_items_are_up_to_date(const QList<CloudRegionPtr>& regions) const {
    // One entry is subtracted for "Please select": three regions match a combo of four entries. A
    // combo not filled yet gives 0 - 1 = -1, which equals no list size, so the first fill takes
    // place even when there are no regions. Beyond the count, keys are compared, not names or
    // order.
    if (cloud_region_combo->count() - 1 != regions.size()) return false;
    for (const CloudRegionPtr& region : regions)
        if (!region || cloud_region_combo->findData(region->hash_key()) == -1) return false;
    return true;
}

// The list comes first because rebuilding it can change the selected region, which the node views
// then read.
void CloudTab::_on_regions_changed() {
    _refresh_region_list();
    refresh_node_views();
}

// Returns null when no key has been stored; otherwise the stored key is looked up among the
// regions known now.
CloudRegionPtr CloudTab::last_selected_region() const {
    const std::optional<QString> key = app_options_glbl().cloud__last_region_key();
    if (!key || key->isEmpty()) return nullptr;
    return vantoracore::CloudRegions::find_with_hash_key(*key);
}

// Remembers the choice for the next fill of the combo. A null region leaves the stored key as it
// is, and a failed write is logged and swallowed so that the switch of region still goes through.
void CloudTab::set_last_selected_region(const CloudRegionPtr& region) {
    try {
        if (region) app_options_glbl().set_cloud__last_region_key(region->hash_key());
    } catch (...) {
        logger->warning(QStringLiteral("Could not set last selected region"), true);
    }
}

// Rebuilds the combo from the fleet's regions and selects the remembered one again. Failures end
// here in a log entry and a message box, so open() still goes on to its reload.
void CloudTab::_refresh_region_list() {
    try {
        const QList<CloudRegionPtr> regions = worker_fleet->get_region_list();
        // Returning early also keeps the user's current selection, which clear() would drop.
        if (_region_combo_items_are_up_to_date(regions)) return;
        logger->debug(QStringLiteral("Updating region combo"));
        // clear(), the first addItem() and setCurrentIndex() each change the current index.
        // Unblocked, they would run _on_region_combo_changed() and reload the workers while the
        // list is half filled.
        cloud_region_combo->blockSignals(true);
        // The unblock and the resize run on every way out, a failure included.
        struct Unblock {
            QComboBox* combo;
            ~Unblock() {
                combo->blockSignals(false);
                combo->adjustSize();
            }
        } unblock{cloud_region_combo};
        cloud_region_combo->clear();
        // This entry carries no data, so selected_region() reads it as no region and findData()
        // does not return it for a region's key.
        cloud_region_combo->addItem(QStringLiteral("Please select"));
        for (const CloudRegionPtr& region : regions) {
            if (!region) continue;
            const QString text = region->is_local_container ? QStringLiteral("Local Container") : region->long_name;
            // The key stored as item data is what ties an entry to its region; the text is for
            // display, and several local containers would share the same one.
            cloud_region_combo->addItem(icons->get_icon_by_region(region), text, region->hash_key());
        }
        // The list opens at least as wide as its longest name, whatever the width of the box.
        if (QAbstractItemView* list = cloud_region_combo->view())
            list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 24);
        // After the refill the combo stands on entry 0, "Please select". A remembered region that
        // is no longer listed gives index -1 and leaves it there.
        if (const CloudRegionPtr last = last_selected_region()) {
            const int index = cloud_region_combo->findData(last->hash_key());
            if (index >= 0 && index != cloud_region_combo->currentIndex()) {
                logger->debug(QStringLiteral("Changing region combo"));
                cloud_region_combo->setCurrentIndex(index);
                // Signals are still blocked here, so the combo's own handler does not run and the
                // tree has to be refreshed directly.
                refresh_node_views();
            } else {
                logger->debug(QStringLiteral("Skipping to change region combo"));
            }
        }
    } catch (...) {
        // Unwinding has already run the Unblock guard, so the combo sends signals again by the
        // time the message box opens.
        logger->error(QStringLiteral("Could not load regions"), true);
        message_box->error(
            QStringLiteral("An error occurred while loading cloud regions configuration. \n\nPlease open settings and "
                           "configure again. If the problem persists, please close the app, delete .vantora > "
                           "core.conf file in your home directory and restart the app."),
            {.exc_info = true});
    }
}

// Runs for a choice made in the combo. The toolbar is adjusted before the reload, so the buttons
// fit the new region even if loading its workers fails.
void CloudTab::_on_region_combo_changed() {
    logger->debug(QStringLiteral("Region combo changed"));
    // "Please select" yields null here, so going back to it does not erase the remembered region.
    if (const CloudRegionPtr region = selected_region()) set_last_selected_region(region);
    reset_toolbar_actions();
    _on_reload();
    cloud_region_combo->adjustSize();
}

// The single source of the chosen region for this tab. Null means no choice: the combo does not
// exist yet, is empty, or stands on the entry without data.
CloudRegionPtr CloudTab::selected_region() const {
    const QVariant data = cloud_region_combo ? cloud_region_combo->currentData() : QVariant();
    const QString key = data.toString();
    if (!data.isValid() || key.isEmpty()) return nullptr;
    // The combo keeps a key rather than a pointer, so each call gets the region as it is
    // registered at that moment.
    return vantoracore::CloudRegions::find_with_hash_key(key);
}

// The names "AWS" and "local" returned here must match the ones listed in reset_toolbar_actions(),
// or the buttons of those regions disappear.
QString CloudTab::region_kind_name(const CloudRegionPtr& region) {
    if (!region) return {};
    // A cluster keeps its own kind even when it runs on local containers.
    if (region->is_k8s) return region->cloud;
    if (region->is_aws) return QStringLiteral("AWS");
    if (region->is_local_container) return QStringLiteral("local");
    return region->cloud;
}

// ---- worker tree

void CloudTab::refresh_node_views() {
    _show_or_hide_disk_stats_for_selected_region();
    _refresh_nodes_tree_view();
}

void CloudTab::_on_cloud_nodes_changed() {
    logger->debug(QStringLiteral("Handling Ruzid Ivedurs changed event"));
    refresh_node_views();
}

// Adds a percentage of the fitted width, up to a cap. The division is on integers and drops the
// fraction: were the percentage 10 and the cap 20, a width of 155 would become 170 and a width of
// 400 would become 420.
int CloudTab::padded_column_width(int fitted_width) {
    int extra = fitted_width * AppDef::WORKER_TAB_COLUMN_PADDING_PERCENT / 100;
    if (extra > AppDef::WORKER_TAB_COLUMN_MAX_PADDING) extra = AppDef::WORKER_TAB_COLUMN_MAX_PADDING;
    return fitted_width + extra;
}

namespace {

// A worker the fleet waits for (just launched, or started) reads pending while its provider still lists it
// stopped or unknown: "stopped" before "pending" says the opposite of what is happening.
using vantoracore::NodeState;

NodeState shown_state(const vantoracore::CloudNode& node) {
    // Other states are shown as the fleet reports them; the search below can replace just these
    // two.
    if (node.state != NodeState::STOPPED && node.state != NodeState::UNKNOWN) return node.state;
    for (const QPointer<VNThread>& t : thread_manager_glbl().dynamic_threads()) {
        // A thread that has already been destroyed leaves a null QPointer, for which qobject_cast
        // returns null, so it is skipped along with threads of other kinds.
        const auto* wait = qobject_cast<WaitNodeUntilReadyThread*>(t.data());
        // A wait that was asked to stop no longer counts. Regions are compared when both sides
        // have one; if either is missing, the instance id alone decides.
        if (wait && !wait->isInterruptionRequested() && wait->instance_id == node.instance_id &&
            (!wait->region || !node.region || wait->region->hash_key() == node.region->hash_key()))
            return NodeState::PENDING;
    }
    return node.state;
}

}  // namespace

// Builds a complete model from the fleet's list and swaps it into the view when its content
// differs, carrying the current row over.
void CloudTab::_refresh_nodes_tree_view() {
    // Waits up to three seconds for another refresh, then throws. The Unlock guard is declared
    // after this line, so a timeout does not release a mutex that was not obtained.
    if (!_refresh_nodes_tree_view_lock.tryLock(3000)) throw vantoracore::TimeoutError();
    // Released on every way out, a failure included.
    struct Unlock {
        QMutex& lock;
        ~Unlock() { lock.unlock(); }
    } unlock{_refresh_nodes_tree_view_lock};
    const CloudRegionPtr region = selected_region();
    QList<CloudNodePtr> nodes;
    // Without a region the list stays empty and the code goes on, which clears the rows of the
    // region shown before.
    if (!region) {
        logger->debug(QStringLiteral("Current region is empty, skipping to refresh nodes tree view"));
    } else {
        logger->debug(QStringLiteral("Refreshing nodes tree view for region ") + region->long_name);
        nodes = worker_fleet->get_node_list(region);
        logger->debug(QStringLiteral("Node count for region ") + region->long_name + QLatin1Char(' ') +
                      QString::number(nodes.size()));
    }
    std::vector<VNTCloudNodeTreeElementPtr> rows;
    rows.reserve(std::size_t(nodes.size()));
    for (const CloudNodePtr& node : nodes) {
        if (!node) continue;
        const NodeCapacity c = node_capacity(*node);
        // The row copies what it shows, so later changes to the node appear after another refresh.
        // Missing CPU and GPU counts become 0, while the memory, disk and worker figures are
        // passed on as node_capacity() gives them.
        rows.push_back(std::make_shared<VNTCloudNodeTreeElement>(
            shown_state(*node), node->ready, node->name, node->instance_id,
            node->instance_type_def ? std::optional<QString>(node->instance_type_def->instance_type) : std::nullopt,
            c.cpu_cores.value_or(0), int(c.gpu_cores.value_or(0)), c.total_mem_gb, c.free_mem_gb, c.free_mem_percentage,
            c.disk_total, c.disk_free, c.disk_free_percentage, c.workers, c.max_workers));
    }
    // The model has no owner until setParent() below, which is why the path for unchanged content
    // deletes it by hand.
    auto* model = new VNTCloudNodeTreeModel(std::move(rows));
    model->icons = icons;
    auto* shown = dynamic_cast<TreeModel*>(nodes_tree_view->model());
    // Equal content keeps the old model, and with it the selection, the scroll position and any
    // column widths the user has set. On the first refresh there is no model to compare, so the
    // new one goes in.
    if (shown && shown->content_hash() == model->content_hash()) {
        delete model;
        return;
    }
    // The selected worker stays selected by its instance id, wherever its row now is and whatever changed in it
    // (an agent that died since, a worker that stopped): the next command acts on it.
    QString selected_id;
    int selected_column = 0;
    if (shown) {
        // The current row must be read before setModel(), because the view gives up its current
        // index when the model is replaced.
        const QModelIndex current = nodes_tree_view->currentIndex();
        if (auto* row = current.isValid() ? dynamic_cast<VNTCloudNodeTreeNode*>(TreeModel::get_node(current)) : nullptr;
            row && row->element()) {
            selected_id = row->element()->instance_id.value_or(QString());
            selected_column = current.column();
        }
    }
    // QTreeView does not delete the model or the selection model it is given up for. Both pointers
    // are taken now, since afterwards the view returns the new ones.
    QItemSelectionModel* old_selection = nodes_tree_view->selectionModel();
    QAbstractItemModel* old_model = nodes_tree_view->model();
    // setModel() does not take ownership, so the tab's widget becomes the owner.
    model->setParent(tab_widget);
    nodes_tree_view->setModel(model);
    // If the worker is no longer listed, the loop finds nothing and no row is current; commands
    // then ask the user to select one.
    if (!selected_id.isEmpty())
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex at = model->index(row, selected_column);
            auto* node = dynamic_cast<VNTCloudNodeTreeNode*>(TreeModel::get_node(at));
            if (node && node->element() && node->element()->instance_id.value_or(QString()) == selected_id) {
                nodes_tree_view->setCurrentIndex(at);
                break;
            }
        }
    // Released once the view has let go of them.
    if (old_selection) old_selection->deleteLater();
    if (old_model) old_model->deleteLater();
    if (model->rowCount() > 0) {
        // The last column is left out because a tree view stretches it over the remaining width by
        // default. With no rows the whole step is skipped and the widths stay.
        for (int column = 0; column < model->columnCount() - 1; ++column) {
            nodes_tree_view->resizeColumnToContents(column);
            // Pads the width that resizeColumnToContents() has just set, so repeated refreshes
            // start from the fitted width and do not add up.
            nodes_tree_view->setColumnWidth(column, padded_column_width(nodes_tree_view->columnWidth(column)));
        }
    }
}

// The disk columns are shown for a region that is not a cluster and lists at least one worker. No
// selection, a cluster and an empty region all hide them.
void CloudTab::_show_or_hide_disk_stats_for_selected_region() {
    const CloudRegionPtr region = selected_region();
    const bool show = region && !region->is_k8s && !worker_fleet->get_node_list(region).isEmpty();
    for (int column : {VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_TOTAL, VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE,
                       VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE_PERCENTAGE}) {
        if (show)
            nodes_tree_view->showColumn(column);
        else
            nodes_tree_view->hideColumn(column);
    }
}

// Turns the current row into the fleet's own record. Null covers a missing region, no current row
// and a row without an element, so every command checks the result before using it.
CloudNodePtr CloudTab::_get_selected_node() const {
    const CloudRegionPtr region = selected_region();
    if (!region) return nullptr;
    const QModelIndex index = nodes_tree_view->currentIndex();
    if (!index.isValid()) return nullptr;
    auto* node = dynamic_cast<VNTCloudNodeTreeNode*>(TreeModel::get_node(index));
    if (!node || !node->element()) return nullptr;
    // The row may be older than the worker's present state. Looking it up by id gives the command
    // the fleet's current record instead of the displayed copy.
    return worker_fleet->find_node_by_instance_id(node->element()->instance_id, region);
}

// ---- commands

void CloudTab::_create_actions() {
    // Puts each handler behind guarded_slot() and under the Cloud menu, so an action added through
    // this helper gets both without further code.
    const auto action = [this](const QString& name, const QString& text, const QIcon& icon, std::function<void()> handler,
                               const QString& tooltip) {
        create_action(name, {.text = text,
                             .icon = icon,
                             .on_action = guarded_slot(std::move(handler)),
                             .tooltip = tooltip,
                             .menu_parent_name = QStringLiteral("cloud_menu")});
    };
    // Created before the commands, which refer to it by name as their parent menu.
    create_action(QStringLiteral("cloud_menu"),
                  {.text = QStringLiteral("Cloud"), .icon = icons->cloud_icon, .location = QStringLiteral("main_menu")});
    // The first argument is an identifier, not a label. get_tab_name_right_click_actions() and
    // reset_toolbar_actions() compare these names as text, so renaming one here means changing it
    // there too.
    action(QStringLiteral("reload"), QStringLiteral("Reload"), icons->reload_icon(), [this] { _on_reload(); },
           QStringLiteral("Reload Ruzid Ivedurs"));
    action(QStringLiteral("launch"), QStringLiteral("Start New"), icons->launch_icon(), [this] { on_launch(); },
           QStringLiteral("Start a new Ruzid Ivedur"));
    action(QStringLiteral("stop"), QStringLiteral("Stop"), icons->stop_icon(), [this] { _on_stop(); },
           QStringLiteral("Stop the selected Ruzid Ivedur"));
    // The identifier stays "start" although the user reads "Resume"; "launch" is the action that
    // creates a new worker.
    action(QStringLiteral("start"), QStringLiteral("Resume"), icons->start_icon(), [this] { _on_start(); },
           QStringLiteral("Resume selected (stopped) Ruzid Ivedur"));
    action(QStringLiteral("reboot"), QStringLiteral("Reboot"), icons->restart_icon(), [this] { _on_reboot(); },
           QStringLiteral("Reboot the selected Ruzid Ivedur OS"));
    action(QStringLiteral("reset"), QStringLiteral("Reset"), icons->reset_icon(), [this] { _on_reset(); },
           QStringLiteral("Reset the Vantora AI Service on selected Ruzid Ivedur (faster than reboot)"));
    action(QStringLiteral("terminate"), QStringLiteral("Terminate"), icons->terminate_icon(), [this] { _on_terminate(); },
           QStringLiteral("Terminate the selected Ruzid Ivedur"));
    action(QStringLiteral("replicate"), QStringLiteral("Replicate"), icons->replicate_icon(), [this] { _on_replicate(); },
           QStringLiteral("Copy all user files of one Ruzid Ivedur to another"));
    action(QStringLiteral("ssh"), QStringLiteral("Terminal"), icons->ssh_icon(), [this] { _on_ssh(); },
           QStringLiteral("Open SSH terminal"));
    action(QStringLiteral("notebook"), QStringLiteral("Notebook"), icons->jupyter_icon(), [this] { _on_notebook(); },
           QStringLiteral("Start and connect Jupyter Lab Server and connect on Ruzid Ivedur\nConsumes ~100MB RAM"));
    action(QStringLiteral("mlflow"), QStringLiteral("MLflow"), icons->mlflow_icon(), [this] { _on_mlflow(); },
           QStringLiteral("Start and connect MLflow Web Server on Ruzid Ivedur\nConsumes ~200MB RAM"));
    action(QStringLiteral("airflow"), QStringLiteral("Airflow"), icons->airflow_icon(), [this] { _on_airflow(); },
           QStringLiteral("Start and connect Airflow Web Server on Ruzid Ivedur\nConsumes ~400MB RAM, *for development "
                          "purposes only*"));
    action(QStringLiteral("node_log"), QStringLiteral("Worker Log"), icons->node_log_icon(), [this] { _on_node_log(); },
           QStringLiteral("Display Ruzid Ivedur logs"));
}

// Adjusts the toolbar buttons that depend on the kind of region and leaves the others alone. For
// "local", start, stop and reboot are shown and replicate is hidden; a kind in none of the sets
// hides all four. With no region selected, the buttons keep their last state.
void CloudTab::reset_toolbar_actions() {
    const CloudRegionPtr region = selected_region();
    if (!region) return;
    const QMap<QString, QSet<QString>> visible_set{
        {QStringLiteral("start"), {QStringLiteral("AWS"), QStringLiteral("local")}},
        {QStringLiteral("stop"), {QStringLiteral("AWS"), QStringLiteral("local")}},
        {QStringLiteral("reboot"), {QStringLiteral("AWS"), QStringLiteral("local")}},
        {QStringLiteral("replicate"), {QStringLiteral("AWS")}},
    };
    const QString kind = region_kind_name(region);
    for (const auto& tab_action : tab_action_list) {
        if (!tab_action->toolbar_action || !visible_set.contains(tab_action->name)) continue;
        _change_action_visibility(tab_action.get(), visible_set.value(tab_action->name).contains(kind));
    }
}

// The fleet's check comes first and ends the command when it returns false. After that a region is
// required, and its absence is pointed out on both the combo and its label.
void CloudTab::on_launch() {
    if (!worker_fleet->verify_wn_is_active()) return;
    const CloudRegionPtr region = selected_region();
    if (!region) {
        message_box->information(QStringLiteral("Please select a Cloud Region first"));
        highlight_widget(cloud_region_combo);
        highlight_widget(region_label);
        return;
    }
    worker_fleet->launch_with_dialog(region);
}

// Resume and Reboot share the selection check and then part: a reboot goes through
// reboot_worker(), a resume through start_or_reboot() with its flag off.
void CloudTab::_on_start_or_reboot(bool reboot) {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        message_box->error(QStringLiteral("Please select a Ruzid Ivedur"));
        return;
    }
    if (reboot)
        worker_fleet->reboot_worker(node);
    else
        worker_fleet->start_or_reboot(node, false);
}

void CloudTab::_on_start() { _on_start_or_reboot(false); }

void CloudTab::_on_reboot() { _on_start_or_reboot(true); }

void CloudTab::_on_reset() {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        message_box->information(QStringLiteral("Ruzid Ivedur is not selected, please select a Ruzid Ivedur to reset"));
        return;
    }
    worker_fleet->reset_node(node);
}

// The worker's state is not examined here or in the reset and terminate handlers; they require a
// selection and leave the rest to the fleet.
void CloudTab::_on_stop() {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        message_box->information(QStringLiteral("Ruzid Ivedur is not selected, please select a Ruzid Ivedur to stop."));
        return;
    }
    worker_fleet->stop_worker(node);
}

void CloudTab::_on_terminate() {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        message_box->information(
            QStringLiteral("Ruzid Ivedur is not selected, please select a Ruzid Ivedur to terminate."));
        return;
    }
    worker_fleet->terminate_worker(node);
}

// Draws the workers the fleet already knows at once, then asks for fresh data without waiting for
// it. When the fleet reports changed nodes, _on_cloud_nodes_changed() draws again.
void CloudTab::_on_reload() {
    refresh_node_views();
    const CloudRegionPtr region = selected_region();
    if (!region) return;
    worker_fleet->refresh_nodes_async(region);
}

void CloudTab::_on_node_log() {
    // One log reading runs at a time. This is tested before the selection, so a busy reader is
    // reported even when no worker is selected.
    if (worker_fleet_glbl().node_logs_thread) {
        message_box->error(QStringLiteral("View log is busy.\nAlready working on reading Ruzid Ivedur logs.."));
        return;
    }
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        message_box->information(
            QStringLiteral("Ruzid Ivedur is not selected, please select a Ruzid Ivedur to view its log."));
        return;
    }
    if (!node->ready) {
        message_box->error(QStringLiteral("Ruzid Ivedur is not ready.\nPlease select a Ruzid Ivedur which is in ready "
                                          "state to view its logs."),
                           {.user_error = true});
        return;
    }
    worker_fleet->get_node_logs(node);
}

// Copies from the selected worker to one the user picks. A source that is not running cannot be
// read this way, so the user is offered the guide to copying files by hand.
void CloudTab::_on_replicate() {
    const CloudNodePtr source_node = _get_selected_node();
    if (!source_node) {
        message_box->information(
            QStringLiteral("Ruzid Ivedur is not selected, please select a Ruzid Ivedur to replicate"));
        return;
    }
    // The source is judged by its state, whereas the targets offered in the picker must have their
    // ready flag set.
    if (source_node->state == vantoracore::NodeState::RUNNING) {
        const CloudNodePtr target_node = _select_target_node_for_replication(source_node);
        // Null means that the user cancelled or that no target was available. The picker has
        // already warned about the latter, so nothing more is said here.
        if (!target_node) return;
        worker_fleet_glbl().replicate_node(source_node, target_node);
        return;
    }
    const std::optional<QMessageBox::StandardButton> answer = message_box->question(
        QStringLiteral("You can only replicate the files of a running Ruzid Ivedur. \n\nIf the Ruzid Ivedur does not "
                       "start after you try rebooting a few times you can still manually copy your files. \nWould you "
                       "like to open a guide explaining how this is done?"),
        {.title = QStringLiteral("Ruzid Ivedur is not running"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes});
    // An empty answer does not compare equal to Yes, so the guide opens on an explicit Yes alone.
    if (answer == QMessageBox::Yes) vantoracore::OSHelper::open_url(vantoracore::DeploymentUrls::WORKERS_GUIDE_PAGE);
}

// Offers the ready workers of the selected region other than the source, and returns the fleet's
// record of the chosen one or null.
CloudNodePtr CloudTab::_select_target_node_for_replication(const CloudNodePtr& source_node) {
    const CloudRegionPtr region = selected_region();
    if (!region) return nullptr;
    QList<CloudNodePtr> offered;
    QStringList entries;
    for (const CloudNodePtr& node : worker_fleet->get_node_list(region)) {
        if (!node || !node->ready || node->instance_id == source_node->instance_id) continue;
        // The two lists grow together, so position i in the picker is position i in offered;
        // anything that filters or sorts one must do the same to the other.
        offered.append(node);
        entries.append(node->name + QStringLiteral(" (") + node->instance_id + QLatin1Char(')'));
    }
    if (offered.isEmpty()) {
        message_box->warning(
            QStringLiteral("To replicate a Ruzid Ivedur to another, you must have at least 2 Ruzid Ivedurs. \nPlease "
                           "launch another."),
            {.title = QStringLiteral("Please launch another Ruzid Ivedur")});
        return nullptr;
    }
    // The picker runs on its own object so the chosen entry maps back to its record by position: an entry's
    // text cannot be parsed back when a name holds brackets.
    QInputDialog picker(tab_widget);
    picker.setWindowTitle(QStringLiteral("Select target Ruzid Ivedur for replication"));
    picker.setLabelText(QStringLiteral("Source Ruzid Ivedur : ") + source_node->name +
                        QStringLiteral(" \nTarget Ruzid Ivedur : "));
    picker.setComboBoxItems(entries);
    picker.setComboBoxEditable(false);
    // Preselects the first entry, which exists because an empty list has returned above.
    picker.setTextValue(entries.first());
    if (picker.exec() != QDialog::Accepted) return nullptr;
    int index = -1;
    // QInputDialog offers no index of the chosen item, so it is read from the combo box inside the
    // dialog. The index is used if its entry equals the dialog's text value; otherwise the text is
    // searched, which is unambiguous because each entry includes the instance id.
    if (auto* combo = picker.findChild<QComboBox*>()) index = combo->currentIndex();
    if (index < 0 || index >= entries.size() || entries.at(index) != picker.textValue())
        index = int(entries.indexOf(picker.textValue()));
    if (index < 0) return nullptr;
    // The event loop ran while the picker was open, so the fleet's list may have changed; the
    // target is looked up again by id. The region comes from the source node, not from the combo.
    return worker_fleet->find_node_by_instance_id(offered.at(index)->instance_id, source_node->region);
}

// A terminal is requested for any selected worker, ready or not, unlike the notebook, MLflow and
// Airflow commands below.
void CloudTab::_on_ssh() {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        message_box->information(QStringLiteral("Please select a Ruzid Ivedur to use ssh connection."));
        return;
    }
    worker_fleet->ssh_node(node);
}

// One message serves both refusals, no selection and a worker that is not ready; testing for null
// first keeps the ready flag from being read through a null pointer.
void CloudTab::_on_notebook() {
    const CloudNodePtr node = _get_selected_node();
    if (!node || !node->ready) {
        message_box->information(QStringLiteral("Please select a Ruzid Ivedur which is ready to use Jupyter Notebook"));
        return;
    }
    worker_fleet->notebook_node(node);
}

void CloudTab::_on_mlflow() {
    const CloudNodePtr node = _get_selected_node();
    if (!node || !node->ready) {
        message_box->information(QStringLiteral("Please select a Ruzid Ivedur which is ready to use Mlflow"));
        return;
    }
    worker_fleet->mlflow_node(node);
}

// Follows the same rule as the notebook and MLflow handlers: the fleet is called only with a
// record that was ready at the moment of the click.
void CloudTab::_on_airflow() {
    const CloudNodePtr node = _get_selected_node();
    if (!node || !node->ready) {
        message_box->information(QStringLiteral("Please select a Ruzid Ivedur which is ready to use Airflow"));
        return;
    }
    worker_fleet->airflow_node(node);
}
