/*
 * Keeps the regions, cluster configurations and workers the GUI shows, and announces changes to
 * them. A new configuration list is announced and, after a delay, rebuilds the regions; changed
 * regions start template fetches; a finished worker refresh is compared with the cached list, and
 * a difference is announced and followed by a capacity check. Slow work runs in job threads, and a
 * generation number lets the refresh handlers ignore jobs started before a reset. Timers and
 * delayed calls hang on one context object. The rest asks the user before a worker ends or an
 * online feature is used.
 */
#include "fleet/worker_fleet.h"

#include "base/app_status.h"
#include "base/job_clock.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/shared.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "fleet/worker_room_hooks.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/regions.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <cmath>
#include <typeinfo>

namespace {

// Borrowed, not owned. While it is null, worker_fleet_ops() answers with the built-in fleet.
WorkerFleetOps* installed_fleet_ops = nullptr;
// A function-local static is built on first use, so the slot can be set or read whatever the order
// in which other globals are initialised. It holds an empty function until set_k8s_login is
// called.
CloudAppManager::K8sLogin& k8s_login_slot() {
    static CloudAppManager::K8sLogin login;
    return login;
}

constexpr int LOCK_TIMEOUT_MS = 3000;

// The fleet's locks: three seconds, then a time-out error without a message.
class FleetLock {
public:
    explicit FleetLock(QMutex& m) : m_m(m) {
        // Throwing from the constructor means the destructor never runs, so a mutex that was not
        // acquired is not unlocked.
        if (!m_m.tryLock(LOCK_TIMEOUT_MS)) throw vantoracore::TimeoutError();
    }
    ~FleetLock() { m_m.unlock(); }
    FleetLock(const FleetLock&) = delete;
    FleetLock& operator=(const FleetLock&) = delete;

private:
    QMutex& m_m;
};

// A deferred call: once, on the fleet's context, through the job clock; failures reach the uncaught hook.
void defer(QObject* context, int msec, std::function<void()> fn) {
    vnt::job_clock().single_shot(context, msec, [fn = std::move(fn)] { run_guarded([&] { fn(); }); });
}

QString now_text() { return QDateTime::currentDateTime().toString(Qt::ISODate); }

QList<vantoracore::CloudRegionPtr> to_qlist(const vantoracore::CloudRegionList& v) {
    return QList<vantoracore::CloudRegionPtr>(v.begin(), v.end());
}

// Figures as the capacity texts show them: integers as digits, other values with a digit after the point.
QString figure_text(double v) {
    QString t = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // The shortest form of 12.0 is "12", which becomes "12.0"; 7.25 is left alone, and so is a
    // number written with an exponent.
    if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e'))) t += QStringLiteral(".0");
    return t;
}

}  // namespace

QString shown_region_name(const vantoracore::CloudRegionPtr& region) {
    if (!region) return QString();
    return region->long_name.isEmpty() ? region->name : region->long_name;
}

CloudAppManager::CloudAppManager()
    : m_context(std::make_unique<QObject>()), m_events(std::make_unique<CloudAppManagerEvents>()) {
    // Qt has to know the type by name before a queued signal or call can carry a region between
    // threads.
    qRegisterMetaType<vantoracore::CloudRegionPtr>();
    logger = &vantoracore::log_manager_glbl().get_logger();
    _set_auto_refresh_nodes_timers();
}

CloudAppManager::~CloudAppManager() = default;

void CloudAppManager::_set_auto_refresh_nodes_timers() {
    // A child of the context, so replacing the context in testing_reset destroys both timers and
    // this method can create them afresh.
    m_all_regions_timer = new QTimer(m_context.get());
    QObject::connect(m_all_regions_timer, &QTimer::timeout, m_context.get(),
                     [this] { run_guarded([&] { _start_all_regions_refreshing_nodes(); }); });
    m_all_regions_timer->start(ALL_REGIONS_AUTO_REFRESH_NODES_MSEC);
    m_active_regions_timer = new QTimer(m_context.get());
    QObject::connect(m_active_regions_timer, &QTimer::timeout, m_context.get(),
                     [this] { run_guarded([&] { _start_active_regions_refreshing_nodes(); }); });
    m_active_regions_timer->start(ACTIVE_REGIONS_AUTO_REFRESH_NODES_FOR_MSEC);
}

void CloudAppManager::testing_reset() {
    // Deferred calls of the previous case are dropped with the old context.
    m_context = std::make_unique<QObject>();
    _set_auto_refresh_nodes_timers();
    // Refresh callbacks carry the number that was current when their job started. After this step
    // the numbers differ, so a late result of an earlier case does not reach the state cleared
    // below.
    ++m_generation;
    m_refresh_k8s_config_thread = nullptr;
    m_instance_template_holder.clear();
    m_instance_type_holder.clear();
    m_region_list.reset();
    m_k8s_config_list.reset();
    m_region_nodes_hashset.clear();
    m_cloud_node_state_list.clear();
    m_k8s_login_open.clear();
    m_refresh_failures_told.clear();
    m_pending_capacity_warnings.clear();
    m_capacity_retry_armed = false;
    // The box's finished handler was bound to the context replaced above, so closing the box here
    // does not bring up another warning.
    if (m_capacity_box && m_capacity_box->_q_message_box) m_capacity_box->_q_message_box->done(QDialog::Rejected);
}

void CloudAppManager::set_main_win(QMainWindow* main_win) {
    main_frame = main_win;
    message_box = std::make_unique<MsgBox>(main_win);
    // Capacity warnings have a box of their own, so that _show_pending_capacity_warnings can tell
    // from it alone whether a warning is still open.
    m_capacity_box = std::make_unique<MsgBox>(main_win);
}

// ---- events

QMetaObject::Connection CloudAppManagerEvents::on_cloud_nodes_changed_connect(QObject* context, NodesHandler handler) {
    // The connection ends when the context object is destroyed, so a listener needs no explicit
    // disconnect. The handler runs inside run_guarded, which keeps its exceptions from passing
    // through Qt's signal delivery.
    return connect(this, &CloudAppManagerEvents::_on_cloud_nodes_changed, context,
                   [h = std::move(handler)](const vantoracore::CloudRegionPtr& region) { run_guarded([&] { h(region); }); });
}

QMetaObject::Connection CloudAppManagerEvents::on_regions_changed_connect(QObject* context, std::function<void()> handler) {
    return connect(this, &CloudAppManagerEvents::_on_regions_changed, context,
                   [h = std::move(handler)] { run_guarded([&] { h(); }); });
}

QMetaObject::Connection CloudAppManagerEvents::on_k8s_config_changed_connect(QObject* context, std::function<void()> handler) {
    return connect(this, &CloudAppManagerEvents::_on_k8s_config_changed, context,
                   [h = std::move(handler)] { run_guarded([&] { h(); }); });
}

CloudAppManagerEvents& WorkerFleetOps::events() {
    static CloudAppManagerEvents* one = new CloudAppManagerEvents;  // lives as long as the run
    return *one;
}

vantoracore::CloudManager& WorkerFleetOps::cloud_manager() { return vantoracore::api_manager_glbl().cloud_manager(); }

vantoracore::CloudNodePtr WorkerFleetOps::find_node_by_instance_id(const std::optional<QString>& instance_id,
                                                                   const vantoracore::CloudRegionPtr& region) const {
    // A missing region is the caller's error and throws, while a missing or unknown id is an
    // ordinary miss and gives null.
    if (!region) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No region"));
    if (!instance_id) return nullptr;
    for (const vantoracore::CloudNodePtr& node : get_node_list(region))
        if (node && node->instance_id == *instance_id) return node;
    return nullptr;
}

namespace {

void open_node_page(const vantoracore::CloudNodePtr& node, const QString& ext_svc_name, const QString& tab_suffix,
                    const QString& tip_prefix) {
    // A null node still sends the request, with an empty name in the tab title and the tip.
    const QString name = node ? node->name : QString();
    app_status_glbl().signals->on_open_ext_svc_web_page(ext_svc_name, node, name + tab_suffix, QString(),
                                                        tip_prefix + name);
}

// Because it is marked as not returning, terminate_node can call it without a return value of its
// own. An implementation that supports one of these actions has to override the method.
[[noreturn]] void not_available(const char* name) {
    throw vantoracore::CoreError(vantoracore::ErrorKind::Internal,
                                 QString::fromLatin1(name) + QStringLiteral(" is not available in this version"));
}

}  // namespace

void WorkerFleetOps::notebook_node(const vantoracore::CloudNodePtr& node) {
    open_node_page(node, QStringLiteral("jupyter_lab"), QStringLiteral(" notebook"), QStringLiteral("jupyter notebook on "));
}
void WorkerFleetOps::mlflow_node(const vantoracore::CloudNodePtr& node) {
    open_node_page(node, QStringLiteral("mlflow"), QStringLiteral(" MLflow"), QStringLiteral("MLflow UI on "));
}
void WorkerFleetOps::airflow_node(const vantoracore::CloudNodePtr& node) {
    open_node_page(node, QStringLiteral("airflow"), QStringLiteral(" Airflow"), QStringLiteral("Airflow UI on "));
}
void WorkerFleetOps::ssh_node(const vantoracore::CloudNodePtr&) { not_available("ssh_node"); }
void WorkerFleetOps::get_node_logs(const vantoracore::CloudNodePtr&) { not_available("get_node_logs"); }
void WorkerFleetOps::stop_node(const vantoracore::CloudNodePtr&) { not_available("stop_node"); }
void WorkerFleetOps::start_or_reboot(const vantoracore::CloudNodePtr&, bool) { not_available("start_or_reboot"); }
void WorkerFleetOps::reset_node(const vantoracore::CloudNodePtr&) { not_available("reset_node"); }
bool WorkerFleetOps::terminate_node(const vantoracore::CloudNodePtr&) { not_available("terminate_node"); }

// ---- the questions before a worker's work ends

std::pair<QString, QString> WorkerFleetOps::worker_end_question(const QString& worker_name, WorkerEnd end,
                                                                const QStringList& worksheets, const QStringList& page_work) {
    // Only composes the title and text and shows nothing. Worksheets and page work each add a
    // paragraph if there are any; with both lists empty, only the closing question is left.
    // Stopping a worker with one worksheet says that "its session" ends and "it reconnects by
    // itself when it is started again".
    const QString verb = end == WorkerEnd::STOP ? QStringLiteral("stop") : end == WorkerEnd::REBOOT ? QStringLiteral("reboot")
                                                                                                      : QStringLiteral("terminate");
    const QString doing = end == WorkerEnd::STOP ? QStringLiteral("Stopping")
                          : end == WorkerEnd::REBOOT ? QStringLiteral("Rebooting")
                                                     : QStringLiteral("Terminating");
    QStringList parts;
    if (!worksheets.isEmpty()) {
        // Said of one worksheet or of several.
        const bool one = worksheets.size() == 1;
        const QString their = one ? QStringLiteral("its session") : QStringLiteral("their sessions");
        const QString back = one ? QStringLiteral("it reconnects by itself") : QStringLiteral("they reconnect by themselves");
        QString what;
        if (end == WorkerEnd::REBOOT)
            what = QStringLiteral("Rebooting it ends %1 on it; %2 when it is back.").arg(their, back);
        else if (end == WorkerEnd::STOP)
            what = QStringLiteral("Stopping it ends %1 on it; %2 when it is started again.").arg(their, back);
        else
            what = QStringLiteral("Terminating it ends %1 for good and closes its notebook, tracking and workflow pages.").arg(their);
        parts << (one ? QStringLiteral("This worksheet is bound to Ruzid Ivedur ") : QStringLiteral("These worksheets are bound to Ruzid Ivedur ")) +
                     worker_name + QStringLiteral(":\n\n") + worksheets.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + what;
    }
    if (!page_work.isEmpty()) {
        // A notebook's cells run in its kernel on the worker, and what its page holds unsaved is lost when the
        // page loads again after the worker is back (or closes with a termination).
        const bool one = page_work.size() == 1;
        // The placeholders carry the plural: one page gives "the page loads again", two give "the
        // pages load again". A termination has its own sentence because the page is closed and
        // does not load again.
        const QString what = end == WorkerEnd::TERMINATE
                                 ? doing + QStringLiteral(" it ends what runs there and closes the page%1 with what is not saved.")
                                               .arg(one ? QString() : QStringLiteral("s"))
                                 : doing + QStringLiteral(" it ends what runs there, and what is not saved is lost when the page%1 load%2 again.")
                                               .arg(one ? QString() : QStringLiteral("s"), one ? QStringLiteral("s") : QString());
        parts << (one ? QStringLiteral("This notebook of Ruzid Ivedur ") : QStringLiteral("These notebooks of Ruzid Ivedur ")) + worker_name +
                     (one ? QStringLiteral(" has work that would end:\n\n") : QStringLiteral(" have work that would end:\n\n")) +
                     page_work.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + what;
    }
    // The verb with its first letter raised: "stop" gives a title that starts with "Stop".
    const QString title = verb.left(1).toUpper() + verb.mid(1) + QStringLiteral(" Ruzid Ivedur");
    return {title, parts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nWould you like to ") + verb + QStringLiteral(" it?")};
}

bool WorkerFleetOps::confirm_worker_end(const vantoracore::CloudNodePtr& node, WorkerEnd end) {
    // True means "go ahead", so without a worker there is nothing to hold up. The three callers
    // below test for null themselves before they come here.
    if (!node) return true;
    const QStringList worksheets = worker_room_hooks().worksheets_bound_to(*node);
    const QStringList page_work = worker_room_hooks().work_on_pages(*node);
    // No box is shown when neither a worksheet nor a page would lose anything.
    if (worksheets.isEmpty() && page_work.isEmpty()) return true;
    const auto [title, text] = worker_end_question(node->name, end, worksheets, page_work);
    // Before the main window exists, or after it is gone, the box is attached to whatever window
    // is active.
    QWidget* parent = app_status_glbl().main_frame.data();
    if (!parent) parent = QApplication::activeWindow();
    MsgBox box(parent);
    const std::optional<QMessageBox::StandardButton> answer =
        box.question(text, {.title = title, .buttons = QMessageBox::Yes | QMessageBox::No, .default_button = QMessageBox::No});
    // A box that gives no answer counts as No, so a worker's work is ended only on an explicit
    // Yes.
    return answer && *answer == QMessageBox::Yes;
}

void WorkerFleetOps::stop_worker(const vantoracore::CloudNodePtr& node) {
    if (!node || !confirm_worker_end(node, WorkerEnd::STOP)) return;
    stop_node(node);
}

void WorkerFleetOps::reboot_worker(const vantoracore::CloudNodePtr& node) {
    if (!node || !confirm_worker_end(node, WorkerEnd::REBOOT)) return;
    start_or_reboot(node, true);
}

void WorkerFleetOps::terminate_worker(const vantoracore::CloudNodePtr& node) {
    if (!node || !confirm_worker_end(node, WorkerEnd::TERMINATE)) return;
    // The pages are closed only after the termination is reported as done. Stop and reboot leave
    // them open, since those pages load again once the worker is back.
    if (terminate_node(node)) worker_room_hooks().close_pages(*node);
}

void CloudAppManager::on_k8s_config_changed() {
    logger->debug(QStringLiteral("Emitting k8s changed event"));
    m_events->on_k8s_config_changed();
    // Delayed so that the caller, k8s_config_list() or the end of reset_k8s_config_list(), has
    // finished before the regions are rebuilt. The rebuild announces regions only if
    // set_region_list finds a difference.
    defer(m_context.get(), 500, [this] { refresh_regions(); });
}

void CloudAppManager::on_regions_changed() {
    logger->debug(QStringLiteral("Emitting regions changed event"));
    m_events->on_regions_changed();
    // The event above is sent in any case; what follows only fills gaps in the templates and
    // machine types. Local and local container regions are left out of it.
    if (!m_region_list) return;
    int n = 0;
    const QList<vantoracore::CloudRegionPtr> regions = *m_region_list;
    for (const vantoracore::CloudRegionPtr& region : regions) {
        if (!region || region->is_local || region->is_local_container) continue;
        const auto templates = get_instance_templates(region);
        const auto types = get_instance_types(region);
        // Both lists have to be filled for a region to be skipped; one missing or empty list
        // fetches both again.
        if (templates && !templates->empty() && types && !types->empty()) continue;
        ++n;
        // Spreads the fetches out: three regions that need one start after 250, 500 and 750 ms.
        // Skipped regions use up no slot, because n counts only those that need a fetch.
        defer(m_context.get(), n * 250, [this, region] { refresh_instance_templates(region); });
    }
}

// ---- regions

QList<vantoracore::CloudRegionPtr> CloudAppManager::get_region_list(bool include_priority_regions_only) {
    // The list is built on first use. set_region_list stores what it is given on that first call,
    // even an empty list, so an empty result is not fetched again on each call.
    if (!m_region_list) refresh_regions();
    if (!m_region_list) return {};
    if (!include_priority_regions_only) return *m_region_list;
    QList<vantoracore::CloudRegionPtr> out;
    for (const vantoracore::CloudRegionPtr& region : *m_region_list) {
        if (!region) continue;
        // Compares exact types: a class derived from one of these two is not counted as a priority
        // region, as it would be with dynamic_cast.
        const std::type_info& kind = typeid(*region);
        if (kind == typeid(vantoracore::K8sRegion) || kind == typeid(vantoracore::LocalContainerRegion)) out.append(region);
    }
    return out;
}

void CloudAppManager::set_region_list(const QList<vantoracore::CloudRegionPtr>& region_list) {
    if (!m_region_list) {
        // Stored before the announcement, so a handler that asks for the regions gets this list
        // and does not start another refresh.
        m_region_list = region_list;
        // Going from no list to an empty one is not announced. Going from a filled list to an
        // empty one is, through the size test below.
        if (region_list.isEmpty()) return;
    } else if (m_region_list->size() != region_list.size()) {
        m_region_list = region_list;
    } else {
        // Reached only when the counts match, so a list that grew from two to three is replaced
        // without a comparison. An equal list returns here, which ends the refresh without events
        // or template fetches.
        const vantoracore::CloudRegionList cached(m_region_list->begin(), m_region_list->end());
        const vantoracore::CloudRegionList fresh(region_list.begin(), region_list.end());
        if (vantoracore::CloudRegions::are_region_lists_same(cached, fresh)) return;
        m_region_list = region_list;
    }
    on_regions_changed();
}

void CloudAppManager::refresh_regions() {
    // The catalogue's list is reset before it is read again two lines down, so the clusters are
    // taken after the reset.
    vantoracore::CloudRegions::reset_region_list();
    // The order of the parts matters: clusters, then account regions, then the local container.
    // get_preferred_region falls back to the first entry when there is neither a cluster nor an
    // AWS region.
    QList<vantoracore::CloudRegionPtr> regions = to_qlist(vantoracore::CloudRegions::get_k8s_regions());
    regions += _get_ami_regions();
    if (vantoracore::core_conf_glbl().cloud__local_container_enabled()) {
        if (vantoracore::CloudRegionPtr local = vantoracore::CloudRegions::get_local_container_region())
            regions.append(local);
    }
    set_region_list(regions);
}

QList<vantoracore::CloudRegionPtr> CloudAppManager::_get_ami_regions() {
    QList<vantoracore::CloudRegionPtr> out;
    const QJsonArray stored = vantoracore::core_conf_glbl().cloud_config_list();
    for (const QJsonValue& v : stored) {
        const vantoracore::CloudConf conf = vantoracore::CloudConf::from_conf_dict(v.toObject());
        // Accounts stored without a region, and regions the catalogue does not know, add nothing
        // to the list.
        if (conf.region.isEmpty()) continue;
        if (vantoracore::CloudRegionPtr region = vantoracore::CloudRegions::find(QStringLiteral("aws"), conf.region))
            out.append(region);
    }
    // This build reaches no cloud: a simulation's cloud regions stand for the accounts' regions, so a region an
    // account was activated in is not listed a second time.
    if (vantoracore::SimulatedProvider::is_active()) {
        const vantoracore::ListResult<vantoracore::CloudRegionPtr> simulated = vantoracore::SimulatedProvider::aws_regions();
        for (const vantoracore::CloudRegionPtr& region : simulated.items) {
            bool listed = false;
            // Regions count as the same by hash_key and not by pointer, as the two sources may
            // hold separate objects for one region.
            for (const vantoracore::CloudRegionPtr& held : out) listed = listed || (region && held->hash_key() == region->hash_key());
            if (region && !listed) out.append(region);
        }
    }
    return out;
}

QList<vantoracore::CloudRegionPtr> CloudAppManager::get_k8s_region_list() {
    QList<vantoracore::CloudRegionPtr> out;
    for (const vantoracore::CloudRegionPtr& region : get_region_list())
        if (region && region->is_k8s) out.append(region);
    return out;
}

vantoracore::CloudRegionPtr CloudAppManager::get_preferred_k8s_region() {
    vantoracore::CloudRegionPtr candidate;
    for (const vantoracore::CloudRegionPtr& region : get_k8s_region_list()) {
        // Starts with the first cluster and moves on while the current candidate's host begins
        // with the hosted service's address, so the user's own cluster wins. For hosted, own,
        // other the result is own; for two hosted clusters it is the second. A single cluster is
        // returned whatever its host.
        if (!candidate) {
            candidate = region;
            continue;
        }
        const auto* k8s = dynamic_cast<const vantoracore::K8sRegion*>(candidate.get());
        if (k8s && k8s->k8s_config.host_url.startsWith(vantoracore::CoreDef::SAAS_SERVICE_URL))
            candidate = region;
        else
            break;
    }
    return candidate;
}

vantoracore::CloudRegionPtr CloudAppManager::get_preferred_region() {
    // The preference runs from a cluster to the first AWS region and then to the first region of
    // any kind; the result is null only when there are no regions or that first entry is null.
    if (vantoracore::CloudRegionPtr k8s = get_preferred_k8s_region()) return k8s;
    const QList<vantoracore::CloudRegionPtr> regions = get_region_list();
    for (const vantoracore::CloudRegionPtr& region : regions)
        if (region && region->is_aws) return region;
    return regions.isEmpty() ? nullptr : regions.first();
}

// ---- cluster configurations

const std::vector<vantoracore::K8sConfig>& CloudAppManager::k8s_config_list() {
    // The cache is filled before the change is announced, so a listener that reads the list does
    // not come back into this branch. The reference returned points into the cache, whose content
    // changes with the next reset_k8s_config_list; copy it to keep it.
    if (!m_k8s_config_list) {
        m_k8s_config_list = vantoracore::core_conf_glbl().k8s_config_list();
        on_k8s_config_changed();
    }
    return *m_k8s_config_list;
}

bool CloudAppManager::_are_k8s_config_lists_same(const std::optional<std::vector<vantoracore::K8sConfig>>& a,
                                                 const std::optional<std::vector<vantoracore::K8sConfig>>& b) {
    // An unset list equals only another unset one, not an empty one. Entries are compared by
    // position, so the same configurations in another order count as a change.
    if (!a) return !b;
    if (!b) return false;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i)
        if ((*a)[i].hash_key() != (*b)[i].hash_key()) return false;
    return true;
}

void CloudAppManager::reset_k8s_config_list(const std::vector<vantoracore::K8sConfig>& list) {
    // An unchanged list ends here: nothing is written and nothing is announced.
    if (_are_k8s_config_lists_same(list, m_k8s_config_list)) return;
    bool emit_needed = true;
    // The announcement is made however the steps below end.
    struct Announce {
        CloudAppManager* fleet;
        // A reference and not a copy, so the destructor sees the value emit_needed has at the end
        // of the method, including the assignment made after this object was built.
        const bool& needed;
        ~Announce() {
            if (needed) fleet->on_k8s_config_changed();
        }
    } announce{this, emit_needed};
    // A first list that is empty tells listeners nothing new. The steps below still run, because
    // the settings may hold a different list.
    if (!m_k8s_config_list && list.empty()) emit_needed = false;
    m_k8s_config_list = list;
    // Written only when it differs, so a list that came from the settings is not stored back
    // unchanged.
    if (!_are_k8s_config_lists_same(list, vantoracore::core_conf_glbl().k8s_config_list()))
        vantoracore::core_conf_glbl().set_k8s_config_list(list);
}

void CloudAppManager::_add_to_k8s_config(const vantoracore::K8sConfig& k8s_config_to_update,
                                         const vantoracore::K8sConfig& new_k8s_config) {
    // Replaces one entry in the stored list and hands the whole list on, which caches, stores and
    // announces it. If the old configuration is no longer stored, nothing changes and the new one
    // is not added.
    std::vector<vantoracore::K8sConfig> stored = vantoracore::core_conf_glbl().k8s_config_list();
    for (vantoracore::K8sConfig& config : stored) {
        if (config == k8s_config_to_update) {
            config = new_k8s_config;
            reset_k8s_config_list(stored);
            return;
        }
    }
}

void CloudAppManager::refresh_primary_regions_and_their_nodes() { refresh_k8s_config_async(true); }

void CloudAppManager::refresh_k8s_config_async(bool refresh_nodes_after_completed) {
    // One refresh at a time: a second request is logged and dropped, and its wish to refresh the
    // workers afterwards is dropped with it.
    if (m_refresh_k8s_config_thread) {
        logger->warning(QStringLiteral("_refresh_k8s_config_thread is active?"));
        return;
    }
    // The finish callback needs the job, but it is passed to the job's constructor, before a
    // pointer to the job exists. This shared holder is filled right after construction and before
    // start(), so the callback finds the job in it. As a QPointer it also reads null if the job
    // has been deleted.
    auto started = std::make_shared<QPointer<RefreshK8sConfigThread>>();
    m_refresh_k8s_config_thread = new RefreshK8sConfigThread(
        main_frame.data() ? static_cast<QObject*>(main_frame.data()) : m_context.get(), refresh_nodes_after_completed,
        [this, started, generation = m_generation] {
            run_guarded([&] {
                // The result of a job from before a reset is ignored, and the job object is only
                // freed.
                if (generation == m_generation) _refresh_k8s_config_async_finished(started->data());
                else if (started->data()) started->data()->deleteLater();
            });
        });
    *started = m_refresh_k8s_config_thread;
    m_refresh_k8s_config_thread->start();
}

void CloudAppManager::_refresh_k8s_config_async_finished(RefreshK8sConfigThread* job) {
    if (!job) return;
    struct Clear {
        CloudAppManager* fleet;
        RefreshK8sConfigThread* job;
        ~Clear() {
            // Runs on each way out, early returns and exceptions included, so a failed refresh
            // does not block the next one. The slot is cleared only if it still holds this job.
            if (fleet->m_refresh_k8s_config_thread.data() == job) fleet->m_refresh_k8s_config_thread = nullptr;
            job->deleteLater();
        }
    } clear{this, job};
    // A job that threw midway carries a partial list: its failure is shown and the stored list kept.
    std::optional<vantoracore::OPResult> failed = job->err_op_result;
    // An error recorded from an exception comes first; the job's ordinary result is looked at only
    // when there is none.
    if (!failed && !job->op_result.success) failed = job->op_result;
    if (failed) {
        // message_box exists only once set_main_win has run. Before that, the failure goes to the
        // log.
        if (message_box)
            message_box->error(failed->msg.value_or(QString()) +
                                   QStringLiteral("\n\nPlease make sure you are connected to the internet. If the problem "
                                                  "persists, please go to settings page and re-configure the service."),
                               {.details = vantoracore::log_manager_glbl().redact(failed->details.value_or(QString())), .user_error = true});
        else
            logger->warning(QStringLiteral("Could not refresh the cluster configurations: ") + failed->msg.value_or(QString()));
        return;
    }
    reset_k8s_config_list(job->k8s_config_list);
    if (!job->refresh_nodes_after_completed) return;
    int n = 0;
    for (const vantoracore::CloudRegionPtr& region : get_region_list()) {
        ++n;
        // Spaced 250 ms apart, as in on_regions_changed, so the refresh jobs do not all start at
        // the same moment.
        defer(m_context.get(), n * 250, [this, region] { refresh_nodes_async(region); });
    }
}

void CloudAppManager::set_k8s_login(K8sLogin login) { k8s_login_slot() = std::move(login); }

void CloudAppManager::request_k8s_login(const vantoracore::CloudRegionPtr& region) {
    // Only clusters have a login; a null region or one of another kind is ignored without a
    // message.
    const auto* k8s = region ? dynamic_cast<const vantoracore::K8sRegion*>(region.get()) : nullptr;
    if (!k8s) return;
    const QString key = region->hash_key();
    // Timers can fire while the login dialog is open, and another unauthorized refresh would then
    // come back here for the same cluster. The key keeps that to one dialog per region; other
    // clusters can still open theirs.
    if (m_k8s_login_open.contains(key)) {
        logger->info(QStringLiteral("A cluster login is already open for ") + region->name);
        return;
    }
    m_k8s_login_open.insert(key);
    struct Done {
        QSet<QString>& open;
        QString key;
        // Takes the key out on a cancelled login and on an exception too; a key left behind would
        // block that cluster's login until the next reset.
        ~Done() { open.remove(key); }
    } done{m_k8s_login_open, key};
    const vantoracore::K8sConfig old_config = k8s->k8s_config;
    // The slot has to be set, as calling an empty std::function throws. _on_refresh_nodes_finished
    // tests it before it calls this method.
    const std::optional<vantoracore::K8sConfig> renewed = k8s_login_slot()(main_frame.data(), old_config);
    // Without a renewed configuration the stored one is kept, and no refresh is started from here.
    if (!renewed) return;
    _add_to_k8s_config(old_config, *renewed);
    // Regions are immutable: the region with the renewed configuration is the catalogue's new one.
    vantoracore::CloudRegionPtr fresh = region;
    for (const vantoracore::CloudRegionPtr& r : vantoracore::CloudRegions::get_k8s_regions()) {
        const auto* candidate = dynamic_cast<const vantoracore::K8sRegion*>(r.get());
        if (candidate && candidate->k8s_config.hash_key() == renewed->hash_key()) fresh = r;
    }
    // The announcement made by _add_to_k8s_config rebuilds the regions only after a delay, so the
    // catalogue may not know the renewed configuration yet. A region with the old names and the
    // new configuration is then built here, so the refresh below uses the new login at once.
    if (fresh == region) fresh = std::make_shared<vantoracore::K8sRegion>(*renewed, k8s->name, k8s->long_name, k8s->short_name);
    refresh_nodes_async(fresh);
}

// ---- worker lists

QList<vantoracore::CloudNodePtr> CloudAppManager::get_node_list(const vantoracore::CloudRegionPtr& region) const {
    if (!region) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No region"));
    const std::vector<vantoracore::CloudNodePtr> nodes = vantoracore::cloud_manager_glbl().get_node_list(region);
    return QList<vantoracore::CloudNodePtr>(nodes.begin(), nodes.end());
}

vantoracore::CloudNodePtr CloudAppManager::find_node_by_instance_id(const std::optional<QString>& instance_id,
                                                                    const vantoracore::CloudRegionPtr& region) const {
    if (!region) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No region"));
    return vantoracore::cloud_manager_glbl().find_node_by_instance_id(instance_id.value_or(QString()), region);
}

std::optional<QList<vantoracore::CloudNodePtr>> CloudAppManager::_get_cached_nodes(const vantoracore::CloudRegionPtr& region) const {
    if (!region) return std::nullopt;
    const auto it = m_region_nodes_hashset.constFind(region->hash_key());
    // No entry means the region's workers have not been cached yet, which differs from a cached
    // empty list. on_cloud_nodes_changed treats the first as a change.
    if (it == m_region_nodes_hashset.constEnd()) return std::nullopt;
    return *it;
}

void CloudAppManager::_set_region_nodes_hashset(const vantoracore::CloudRegionPtr& region,
                                                const QList<vantoracore::CloudNodePtr>& nodes) {
    // If the lock cannot be had in time this throws, and the cached list stays as it was.
    FleetLock lock(m_region_nodes_hashset_lock);
    m_region_nodes_hashset.insert(region->hash_key(), nodes);
}

void CloudAppManager::on_cloud_nodes_changed(const vantoracore::CloudRegionPtr& region) {
    if (!region) return;
    const QList<vantoracore::CloudNodePtr> fresh = get_node_list(region);
    const std::optional<QList<vantoracore::CloudNodePtr>> known = _get_cached_nodes(region);
    // A region seen for the first time, or a different number of workers, is a change without
    // looking further. Otherwise the loop pairs workers by instance_id and stops at the first
    // difference, so the same workers in another order are no change.
    bool changed = !known || known->size() != fresh.size();
    for (qsizetype i = 0; !changed && i < fresh.size(); ++i) {
        const vantoracore::CloudNodePtr& node = fresh[i];
        vantoracore::CloudNodePtr counterpart;
        for (const vantoracore::CloudNodePtr& k : *known)
            if (k && node && k->instance_id == node->instance_id) {
                counterpart = k;
                break;
            }
        // A worker with no counterpart replaced one: with equal counts it would otherwise stay unseen.
        if (!counterpart || !node) changed = true;
        else changed = counterpart->to_dict() != node->to_dict() || counterpart->ready != node->ready;
    }
    if (!changed) {
        logger->debug(QStringLiteral("Skipping to emit Ruzid Ivedurs changed event for region ") + region->name +
                      QStringLiteral(". No change detected"));
        return;
    }
    logger->debug(QStringLiteral("Emitting Ruzid Ivedurs changed event for region ") + region->name);
    // Cached before the event goes out, so a call made from a handler compares with the new list
    // and does not announce the same change again.
    _set_region_nodes_hashset(region, fresh);
    m_events->on_cloud_nodes_changed(region);
    // Reached only after a change: a listing equal to the cached one does not trigger a capacity
    // check. The delay lets the listeners finish first.
    defer(m_context.get(), 500, [this, region] { warn_user_if_there_is_low_capacity(region); });
}

void CloudAppManager::refresh_nodes_async(const vantoracore::CloudRegionPtr& region, std::optional<int> auto_refresh_seconds,
                                          std::optional<int> initial_sleep) {
    if (!region) {
        logger->warning(QStringLiteral("Region is None. Can not start RefreshNodesThread"));
        return;
    }
    std::optional<double> until;
    // The span is turned into a fixed end time here, so the time the job itself takes counts
    // against it.
    if (auto_refresh_seconds) until = vnt::job_clock().now_sec() + *auto_refresh_seconds;
    // There may be no default account; the job then gets a null login and no user name.
    const vantoracore::CloudConfPtr account = get_default_cloud_conf();
    auto* job = new RefreshNodesThread(main_frame.data(), region, account ? account->cloud_auth : nullptr,
                                       account ? std::optional<QString>(account->user_name) : std::nullopt, until,
                                       initial_sleep);
    job->error_msg = QStringLiteral("Could not refresh Ruzid Ivedurs");
    thread_manager_glbl().start_dynamic_thread(job, [this, generation = m_generation](VNThread* t) {
        if (generation == m_generation) _on_refresh_nodes_finished(static_cast<RefreshNodesThread*>(t));
    });
}

void CloudAppManager::_on_refresh_nodes_finished(RefreshNodesThread* job) {
    if (!job) return;
    const vantoracore::CloudRegionPtr region = job->region;
    // Whatever goes wrong while the result is handled is logged and goes no further, so the
    // comparison after this block still runs.
    try {
        const vantoracore::OPResult& result = job->op_result;
        const bool cluster = dynamic_cast<const vantoracore::K8sRegion*>(region.get()) != nullptr;
        if (result.success) {
            // A success forgets the last refusal, so the same error counts as new if it comes back
            // later.
            m_refresh_failures_told.remove(region->hash_key());
            notifier_glbl().notify_thread_result(job);
            if (job->auto_refresh_until && *job->auto_refresh_until > vnt::job_clock().now_sec()) {
                // Follow-ups wait 10 unless the first request asked for another pause, so a fast
                // listing does not repeat without a break.
                if (!job->initial_sleep || *job->initial_sleep == 0) job->initial_sleep = 10;
                // The deadline goes on with the follow-up, so refreshes repeat until it has passed.
                const int left = int(std::ceil(*job->auto_refresh_until - vnt::job_clock().now_sec()));
                // Only the time left is passed on. With 30 seconds asked for and 12 used, the next
                // round gets 18. The value is rounded up, so 0.4 seconds left gives one more round
                // of 1 and not of 0.
                refresh_nodes_async(region, left, job->initial_sleep);
            }
        } else if (result.is_unauthorized && cluster && k8s_login_slot()) {
            // A cluster that refuses the credentials leads to the login and not to an error box,
            // provided a login has been installed. Other regions fall through to the refusal
            // handling below.
            request_k8s_login(region);
        } else {
            // The region's list is refreshed on a timer: a refusal that goes on is one box, not one per refresh.
            // The same refusal again goes to the log and the status line until a refresh succeeds.
            const QString said = result.msg.value_or(QString()) + QLatin1Char('\n') + result.details.value_or(QString());
            const auto told = m_refresh_failures_told.constFind(region->hash_key());
            if (told != m_refresh_failures_told.constEnd() && *told == said) {
                logger->warning(QStringLiteral("Could not refresh Ruzid Ivedurs of ") + region->name + QStringLiteral(" (again): ") +
                                result.msg.value_or(QString()));
                notifier_glbl().show_status_bar(QStringLiteral("Could not refresh Ruzid Ivedurs of ") + shown_region_name(region));
            } else {
                // Remembered before it is shown, so a timer refresh that fails the same way while
                // the notice is up takes the quiet branch.
                m_refresh_failures_told.insert(region->hash_key(), said);
                notifier_glbl().notify_thread_result(job);
            }
        }
    } catch (...) {
        logger->error(QStringLiteral("Could not handle refresh nodes finished event"), true);
    }
    // Runs after a failure as well; with an unchanged list it only writes a debug line.
    on_cloud_nodes_changed(region);
}

void CloudAppManager::refresh_node_system_stat(const vantoracore::CloudNodePtr& node) {
    if (!node) {
        logger->warning(QStringLiteral("No Ruzid Ivedur to refresh"));
        return;
    }
    auto* job = new RefreshMemoryStatThread(main_frame.data(), node);
    thread_manager_glbl().start_dynamic_thread(job, [this](VNThread* t) {
        _refresh_memory_stat_thread_finished(static_cast<RefreshMemoryStatThread*>(t));
    });
}

void CloudAppManager::_refresh_memory_stat_thread_finished(RefreshMemoryStatThread* job) {
    // No separate event exists for new figures. They reach listeners through the usual comparison,
    // which announces them if the worker's to_dict() or ready value differs from the cached one.
    if (!job || !job->node || !job->node->region) return;
    on_cloud_nodes_changed(job->node->region);
}

void CloudAppManager::_start_all_regions_refreshing_nodes() {
    logger->info(QStringLiteral("Refreshing all regions at : ") + now_text());
    for (const vantoracore::CloudRegionPtr& region : get_region_list()) {
        logger->info(QStringLiteral("Refreshing region: ") + (region ? region->name : QString()));
        // A null region is passed on as it is; refresh_nodes_async logs it and starts nothing.
        refresh_nodes_async(region);
    }
}

void CloudAppManager::_start_active_regions_refreshing_nodes() {
    logger->info(QStringLiteral("Refreshing active regions at : ") + now_text());
    for (const vantoracore::CloudRegionPtr& region : get_region_list()) {
        const auto cached = _get_cached_nodes(region);
        // Active means that the cached list has at least one worker. A region that was empty, or
        // has not been cached, is left to the timer for all regions, so a first worker there is
        // found by that one. The cache gives nothing for a null region, which is why the branch
        // can use region without a test.
        if (cached && !cached->isEmpty()) {
            logger->info(QStringLiteral("Refreshing active region: ") + region->name);
            refresh_nodes_async(region);
        } else {
            logger->debug(QStringLiteral("No need to refresh region. There is no existing node. Region : ") +
                          (region ? region->name : QString()));
        }
    }
}

// ---- capacity warnings

CloudNodeStatePtr CloudAppManager::get_cloud_node_state(const QString& instance_id) {
    FleetLock lock(m_cloud_node_state_list_lock);
    for (const CloudNodeStatePtr& state : m_cloud_node_state_list)
        if (state->instance_id == instance_id) return state;
    // A new state is returned without being stored; it enters the list only through
    // update_cloud_node_state. For a known worker the stored object itself is returned, so flags
    // set on it take effect at once.
    return std::make_shared<CloudNodeState>(instance_id);
}

void CloudAppManager::update_cloud_node_state(const CloudNodeStatePtr& cloud_node_state) {
    FleetLock lock(m_cloud_node_state_list_lock);
    for (qsizetype i = 0; i < m_cloud_node_state_list.size(); ++i) {
        // Keeps one state per instance_id: an existing entry is replaced in place, and only an
        // unknown id is appended.
        if (m_cloud_node_state_list[i]->instance_id == cloud_node_state->instance_id) {
            m_cloud_node_state_list[i] = cloud_node_state;
            return;
        }
    }
    m_cloud_node_state_list.append(cloud_node_state);
}

void CloudAppManager::_show_low_capacity(const CloudNodeStatePtr& state, const QString& text) {
    // The time is stored before the box: a check that runs while it is open sees the worker as warned.
    state->last_warned_on_low_capacity = vnt::job_clock().now_sec();
    update_cloud_node_state(state);
    // Texts are queued and not shown directly, because one check can find several conditions, on
    // one worker or on many.
    m_pending_capacity_warnings.append(text);
    _show_pending_capacity_warnings();
}

void CloudAppManager::_show_pending_capacity_warnings() {
    if (m_pending_capacity_warnings.isEmpty()) return;
    // One box at a time: the next when the open one is closed.
    if (m_capacity_box && m_capacity_box->_q_message_box && m_capacity_box->_q_message_box->isVisible()) return;
    // Not over another modal box or dialog (the launch's own boxes, the ready box): looked at again shortly.
    if (QApplication::activeModalWidget()) {
        // One retry at a time: further calls made while a modal window is up return here and do
        // not add timers of their own.
        if (m_capacity_retry_armed) return;
        m_capacity_retry_armed = true;
        QTimer::singleShot(500, m_context.get(), [this] {
            // Cleared before the new attempt, so that it can arm the next retry if a modal window
            // is still open.
            m_capacity_retry_armed = false;
            run_guarded([&] { _show_pending_capacity_warnings(); });
        });
        return;
    }
    if (!m_capacity_box) m_capacity_box = std::make_unique<MsgBox>(main_frame.data());
    // Taken off the queue before the box is built, so a text that cannot be shown is not tried
    // again and again.
    const QString text = m_pending_capacity_warnings.takeFirst();
    try {
        m_capacity_box->_create_message_box(MsgBoxType::INFO, text);
    } catch (...) {
        logger->warning(QStringLiteral("Could not show the capacity warning: ") + text, true);
    }
    QMessageBox* box = m_capacity_box->_q_message_box;
    if (!box) {  // no box could be built: the text went to standard error
        // Goes on with the next text. Each round removes one, so the recursion ends with an empty
        // queue at the latest.
        _show_pending_capacity_warnings();
        return;
    }
    // Queued, so the next box is built from the event loop and not from inside the signal of the
    // box that is closing.
    QObject::connect(box, &QDialog::finished, m_context.get(),
                     [this] { run_guarded([&] { _show_pending_capacity_warnings(); }); }, Qt::QueuedConnection);
    // Window-modal but without a loop of its own: a check that runs inside another wait (a timer firing in a
    // box's or a job's loop) must not hold that wait up until the user answers.
    box->open();
}

void CloudAppManager::warn_user_if_there_is_low_capacity(const vantoracore::CloudRegionPtr& region) {
    logger->debug(QStringLiteral("Checking for low capacity"));
    const QString more = QStringLiteral(
        "\n\nPlease consider starting a new Ruzid Ivedur with more capacity or free up memory by closing worksheets.");
    for (const vantoracore::CloudNodePtr& node : get_node_list(region)) {
        // Only ready workers are judged. The flags of a worker that is not ready stay as they are.
        if (!node || !node->ready) continue;
        const CloudNodeStatePtr state = get_cloud_node_state(node->instance_id);
        // After a warning of any kind the worker is left out until the interval is over. The flags
        // are not updated in that time either, so a condition that clears and returns within it
        // goes unnoticed. The stored time is in seconds, hence the division to minutes.
        if (state->last_warned_on_low_capacity &&
            (vnt::job_clock().now_sec() - *state->last_warned_on_low_capacity) / 60.0 < WARN_LOW_CAPACITY_EVERY_X_MIN)
            continue;
        const bool local_test = dynamic_cast<const vantoracore::LocalTestCloudNode*>(node.get()) != nullptr;
        // A condition already told about is not told again while it lasts (every listing would repeat it);
        // once it clears, it may be told again.
        const bool low_disk = node->disk_free_percentage &&
                              *node->disk_free_percentage <= vantoracore::CoreDef::LOW_DISK_WARNING_LEVEL_PERCENTAGE &&
                              !local_test;
        if (low_disk && !state->low_disk_warned) {
            // Set before the call, which stores the state along with the time of the warning. The
            // memory check below still runs in this pass, so a worker low on both gets two boxes,
            // one after the other.
            state->low_disk_warned = true;
            _show_low_capacity(state, QStringLiteral("Your Ruzid Ivedur ") + node->name +
                                          QStringLiteral(" is running low on disk space. \nPlease free up some space to "
                                                         "work with Ruzid Ivedur as expected."));
        }
        if (!low_disk) state->low_disk_warned = false;
        const bool low_memory = node->free_mem_percentage &&
                                *node->free_mem_percentage <= vantoracore::CoreDef::LOW_MEMORY_WARNING_LEVEL_PERCENTAGE;
        if (low_memory) {
            if (!state->low_memory_warned) {
                state->low_memory_warned = true;
                _show_low_capacity(state, QStringLiteral("Your Ruzid Ivedur ") + node->name +
                                              QStringLiteral(" is running low on memory (% ") +
                                              figure_text(*node->free_mem_percentage) + QStringLiteral(").") + more);
            }
            // A worker low on memory is not checked for free processes, and few_processes_warned
            // keeps its value until the memory has recovered.
            continue;
        }
        state->low_memory_warned = false;
        // A worker that reports no count is not treated as short of processes, just as missing
        // disk and memory figures do not count as low.
        const bool few_processes = node->free_workers && *node->free_workers < AppDef::WARN_IF_NODE_HAS_LESS_WORKERS_THAN;
        if (few_processes && !state->few_processes_warned) {
            state->few_processes_warned = true;
            _show_low_capacity(state, QStringLiteral("Your Ruzid Ivedur ") + node->name + QStringLiteral(" has ") +
                                          QString::number(*node->free_workers) +
                                          QStringLiteral(" free processes left and will not be able to perform new "
                                                         "work soon.") + more);
        }
        if (!few_processes) state->few_processes_warned = false;
    }
}

// ---- templates and machine types

std::optional<std::vector<vantoracore::InstanceTemplate>> CloudAppManager::get_instance_templates(
    const vantoracore::CloudRegionPtr& region) const {
    // No value means a null region or one whose templates have not been stored. Callers also treat
    // an empty list as missing.
    if (!region) return std::nullopt;
    const auto it = m_instance_template_holder.constFind(region->hash_key());
    if (it == m_instance_template_holder.constEnd()) return std::nullopt;
    return *it;
}

std::optional<std::vector<vantoracore::CloudInstanceTypeDef>> CloudAppManager::get_instance_types(
    const vantoracore::CloudRegionPtr& region) const {
    if (!region) return std::nullopt;
    const auto it = m_instance_type_holder.constFind(region->hash_key());
    if (it == m_instance_type_holder.constEnd()) return std::nullopt;
    return *it;
}

void CloudAppManager::refresh_instance_templates(const vantoracore::CloudRegionPtr& region) {
    const vantoracore::CloudConfPtr account = get_default_cloud_conf();
    // Public images are asked for unless the settings select the development ones.
    const bool is_public = !vantoracore::core_conf_glbl().development_settings__use_development_ami();
    auto* job = new GetInstanceTemplatesThread(main_frame.data(), region, account ? account->cloud_auth : nullptr, is_public);
    thread_manager_glbl().start_dynamic_thread(job, [this](VNThread* t) {
        _get_instance_templates_thread_finished(static_cast<GetInstanceTemplatesThread*>(t));
    });
}

void CloudAppManager::_refresh_instance_templates_if_needed(const vantoracore::CloudRegionPtr& region) {
    const auto templates = get_instance_templates(region);
    if (!templates || templates->empty()) refresh_instance_templates(region);
}

void CloudAppManager::_get_instance_templates_thread_finished(GetInstanceTemplatesThread* job) {
    notifier_glbl().notify_thread_result(job);
    if (!job) return;
    // A failed fetch is given to the notifier a second time with the popup forced.
    if (!job->op_result.success) notifier_glbl().notify_op_result(job->op_result, {.force_popup = true});
    if (!job->region) return;
    // A missing or empty answer leaves the earlier list in place. Templates and machine types are
    // stored separately, each under its own lock, so one can be renewed without the other.
    if (job->instance_templates && !job->instance_templates->empty()) {
        FleetLock lock(m_instance_template_holder_lock);
        m_instance_template_holder.insert(job->region->hash_key(), *job->instance_templates);
    }
    if (job->instance_types && !job->instance_types->empty()) {
        FleetLock lock(m_instance_type_holder_lock);
        m_instance_type_holder.insert(job->region->hash_key(), *job->instance_types);
    }
}

// ---- cloud accounts

vantoracore::CloudConfPtr CloudAppManager::get_default_cloud_conf() {
    return vantoracore::CloudConfManager::get_default_cloud_conf();
}

std::vector<vantoracore::CloudConfPtr> CloudAppManager::get_cloud_config_list() {
    return vantoracore::CloudConfManager::get_cloud_config_list();
}

bool CloudAppManager::delete_cloud_config(int index) { return vantoracore::CloudConfManager::delete_cloud_config(index); }

vantoracore::CloudConfPtr CloudAppManager::get_aws_conf_from_profile(const QString& profile) {
    return vantoracore::CloudConfManager::from_profile(profile);
}

CloudAppManager& worker_fleet_glbl() {
    // The first call builds the fleet and starts its two timers, so it has to come from a thread
    // that runs a Qt event loop, once the application object exists.
    static CloudAppManager instance;
    return instance;
}

WorkerFleetOps& worker_fleet_ops() {
    // Looked up on each call, so a replacement installed later also serves callers that came here
    // before, as long as they did not keep the reference.
    if (installed_fleet_ops) return *installed_fleet_ops;
    return worker_fleet_glbl();
}

// The caller keeps ownership and has to pass null, which brings back the built-in fleet, before
// the installed object is destroyed.
void set_worker_fleet_ops(WorkerFleetOps* ops) { installed_fleet_ops = ops; }

// ---- online gates

namespace {

// The fleet's box, or a parentless one before the main window exists.
bool ask_online_question(MsgBox* fleet_box, const QString& msg, const QString& pixmap) {
    std::unique_ptr<MsgBox> own;
    MsgBox* box = fleet_box;
    if (!box) {
        own = std::make_unique<MsgBox>(nullptr);
        box = own.get();
    }
    const auto answer = box->question(msg, {.title = QStringLiteral("Online"),
                                            .buttons = QMessageBox::Yes | QMessageBox::No,
                                            .default_button = QMessageBox::Yes,
                                            .custom_pixmap_resource = pixmap});
    // Closing the box without an answer counts as No, although Yes is the default button.
    return answer && *answer == QMessageBox::Yes;
}

// Without an account or cluster the local container is the road to a worker: the box says how to take it.
const QString GO_ONLINE_MSG = QStringLiteral(
    "You need to be online for this operation.\n\n"
    "A Ruzid Ivedur runs it. Without a cloud account, tick \"Enable Container Support\" in Settings > Container "
    "to start one on this machine (its image is built with `make image`).\n\n"
    "Would you like to go online?");

}  // namespace

bool CloudAppManager::verify_wn_is_active() {
    if (wn_active()) return true;
    // A Yes only opens the settings. The method still returns false, so the operation that asked
    // is not carried out now and has to be started again once a worker is available.
    if (ask_online_question(message_box.get(), GO_ONLINE_MSG, QStringLiteral(":/rc/img/toolbar/cloud.png")))
        app_status_glbl().signals->on_settings(QString(), QStringLiteral("container_tab"));
    return false;
}

bool CloudAppManager::verify_k8s_is_active() {
    if (k8s_active()) return true;
    // Chooses between two situations: with wn_active() true only the AI service is lacking and the
    // box asks about that, otherwise the user gets the same advice as in verify_wn_is_active. As
    // there, the result is false whatever the answer.
    const bool online = wn_active();
    const QString msg = online ? QStringLiteral("You need an online AI service for this operation.\n\n"
                                                "Would you like to use Vantora AI Cloud with AI services?")
                               : GO_ONLINE_MSG;
    const QString pixmap = online ? QStringLiteral(":/rc/img/logos/open_ai_logo.png")
                                  : QStringLiteral(":/rc/img/toolbar/cloud.png");
    if (ask_online_question(message_box.get(), msg, pixmap))
        app_status_glbl().signals->on_settings(QString(), QString(), true);
    return false;
}
