/*
 * Lets the user browse local files, preview one and turn the choice into an Explore2Result. The
 * view supplies the panes; the manager builds one helper per pane in init and links them through
 * event handlers. A selected row writes its path into two configurations, conn_conf for the result
 * and preview_conn_conf for the preview, and a finished preview sends its row counts back to the
 * sampling pane and the tree. OK or a double click builds the result from conn_conf and then
 * reports it through the manager's events.
 */
#include "explorer/exp2_local_file.h"

#include "base/sampling_settings_widget.h"
#include "explorer/exp2_common.h"
#include "explorer/exp2_preview.h"
#include "explorer/exp2_worker_node.h"
#include "ui_ui_exp2_disk_browser_form.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"
#include "vantoracore/utils.h"

#include <QVBoxLayout>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {
// An unset count prints as "None" and a known zero as "0", so the debug line in _on_preview_ready
// tells the two apart. The unnamed namespace keeps the helper local, as exp2_s3.cpp defines one
// with the same name.
QString text_of(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("None"); }
}  // namespace

// ---- the navigator and the view ------------------------------------------------------------------------------

Exp2LocalFileConnNavWidget::Exp2LocalFileConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task_)), ui(std::make_unique<Ui::exp2_disk_browser_form_widget>()) {
    ui->setupUi(this);
    // Runs before the tree is created below, so code put into _register_events can use
    // tree_nav_widget only if this call moves under its creation.
    _register_events();
    tree_nav_widget = new Exp2TreeNavWidget(this);
    ui->exp2_disk_nav_vl->addWidget(tree_nav_widget);
}

// Defaulted here, where the generated ui header is included: unique_ptr needs the complete form
// type to delete it.
Exp2LocalFileConnNavWidget::~Exp2LocalFileConnNavWidget() = default;

void Exp2LocalFileConnNavWidget::_register_events() {}

Exp2LocalFileConnWidget::Exp2LocalFileConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task_)) {}

void Exp2LocalFileConnWidget::create_widgets() {
    Exp2ConnBaseWidget::create_widgets();
    // The local file manager creates no worker node manager, so nothing would fill this pane.
    wn_widget->hide();
}

void Exp2LocalFileConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2LocalFileConnNavWidget(parent, explore2_task);
}

// ---- the manager -----------------------------------------------------------------------------------------------

Exp2LocalFileConnMgr::Exp2LocalFileConnMgr(DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                                           QWidget* conn_holder_widget_, vantoracore::CloudNodePtr node_)
    : Exp2ConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_, std::move(node_)) {}

// The handlers capture the manager's this, so their connections must end with it. After
// _un_register_events the list is empty and the loop does nothing.
Exp2LocalFileConnMgr::~Exp2LocalFileConnMgr() {
    for (const auto& connection : m_connections) QObject::disconnect(connection);
}

void Exp2LocalFileConnMgr::init() {
    Exp2ConnMgr::init();
    auto local = std::dynamic_pointer_cast<vantoracore::LocalFileConnConf>(conn_conf);
    // Checked in every build: a wrong kind read as a local file would be undefined behaviour.
    if (!local)
        throw CoreError(ErrorKind::Internal, QStringLiteral("Expected conn_conf type LocalFileConnConf but found : ") +
                                                 vantoracore::vnt_conn_name(conn_conf->conn_type));
    // A second copy for the preview: _on_ok writes sampling fields into conn_conf alone, so they
    // never reach this one. _update_conn_conf keeps the path equal in both.
    preview_conn_conf = std::static_pointer_cast<vantoracore::LocalFileConnConf>(local->clone());
    Exp2LocalFileConnWidget* v = view();
    tree_nav_widget_mgr = std::make_unique<LocalFileTreeNavWidgetMgr>(conn_conf, tree_nav_widget());
    preview_widget_mgr = std::make_unique<Exp2LocalFilePreviewWidgetMgr>(v->preview_widget);
    sampling_settings_widget_mgr = std::make_unique<Exp2SamplingSettingsWidgetMgr>(v->sampling_settings_widget);
    selected_key_widget_mgr = std::make_unique<Exp2SelectedKeyWidgetMgr>(v->selected_key_widget, explore2_task);
    action_buttons_widget_mgr = std::make_unique<Exp2ActionButtonsWidgetMgr>(v->action_buttons_widget, explore2_task);
    // Needs the preview manager made above, whose events it connects, and comes before initialize
    // so that an event raised during the first fill already finds its handler.
    _register_events();
    tree_nav_widget_mgr->initialize();
}

// Looks the view up again at each call. qobject_cast gives null for a null pointer as well as for
// a widget of another class, so both cases end in the exception and callers can use the result
// unchecked.
Exp2LocalFileConnWidget* Exp2LocalFileConnMgr::view() const {
    auto* v = qobject_cast<Exp2LocalFileConnWidget*>(conn_widget.data());
    if (!v) throw CoreError(ErrorKind::Internal, QStringLiteral("The local file view is gone"));
    return v;
}

Exp2TreeNavWidget* Exp2LocalFileConnMgr::tree_nav_widget() const {
    auto* nav = qobject_cast<Exp2LocalFileConnNavWidget*>(view()->navigation_widget.data());
    if (!nav) throw CoreError(ErrorKind::Internal, QStringLiteral("The local file view has no navigator"));
    return nav->tree_nav_widget;
}

void Exp2LocalFileConnMgr::create_conn_widget() {
    auto* v = new Exp2LocalFileConnWidget(conn_holder_widget, explore2_task);
    v->init();
    // Stored only after init has returned: if init throws, conn_widget does not point at a
    // half-built view.
    conn_widget = v;
}

void Exp2LocalFileConnMgr::refresh() {
    tree_nav_widget_mgr->refresh();
    preview_widget_mgr->hide();
    sampling_settings_widget_mgr->hide();
    // In a write task the key and the buttons are offered before anything is selected; in a read
    // task they stay hidden until _on_nav_element_selected shows them.
    if (explore2_task->can_write()) {
        selected_key_widget_mgr->show();
        action_buttons_widget_mgr->show();
    } else {
        selected_key_widget_mgr->hide();
        action_buttons_widget_mgr->hide();
    }
}

void Exp2LocalFileConnMgr::_register_events() {
    Exp2LocalFileConnWidget* v = view();
    Exp2TreeNavWidget* tree = tree_nav_widget();
    // Weak on purpose: a shared_ptr captured by the handlers would keep the token alive, and their
    // check would then always pass.
    const std::weak_ptr<int> alive = m_alive;
    // Each handler checks the manager is still there: the view and its panes may outlive it.
    auto guard = [alive](auto f) {
        return [alive, f](auto&&... args) {
            if (alive.lock()) f(std::forward<decltype(args)>(args)...);
        };
    };
    m_connections.push_back(tree->events->on_nav_element_selected_connect(
        v, guard([this](const VNTDirectoryTreeElementPtr& e) { _on_nav_element_selected(e); })));
    m_connections.push_back(tree->events->on_nav_element_double_clicked_connect(
        v, guard([this](const VNTDirectoryTreeElementPtr& e) { _on_nav_element_double_clicked(e); })));
    m_connections.push_back(preview_widget_mgr->events->on_preview_ready_connect(
        v, guard([this](bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
                        std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
            _on_preview_ready(has_df, key, sample_rows, total_rows, total_size_in_bytes);
        })));
    m_connections.push_back(v->action_buttons_widget->events->on_ok_connect(v, guard([this] { _on_ok(); })));
    m_connections.push_back(v->action_buttons_widget->events->on_cancel_connect(v, guard([this] { _on_cancel(); })));
}

void Exp2LocalFileConnMgr::_un_register_events() {
    // Any thread: a connection handle disconnects without touching the (possibly gone) sender.
    for (const auto& connection : m_connections) QObject::disconnect(connection);
    // With the list emptied, a second call or the destructor finds nothing to drop, and a new
    // registration starts without stale handles.
    m_connections.clear();
}

// The unchecked cast relies on init, which throws for any other kind of configuration, so init has
// to run first.
void Exp2LocalFileConnMgr::_update_conn_conf(const QString& key) {
    static_cast<vantoracore::LocalFileConnConf&>(*conn_conf).file_path = key;
    preview_conn_conf->file_path = key;
}

void Exp2LocalFileConnMgr::_on_nav_element_selected(const VNTDirectoryTreeElementPtr& element) {
    if (!element) return;
    selected_path = element->key;
    _update_conn_conf(element->key);
    selected_key_widget_mgr->show(element->key);
    action_buttons_widget_mgr->show();
    // Has to come before start_preview: defaults shown after it would replace the row counts that
    // _on_preview_ready has just put into the pane.
    sampling_settings_widget_mgr->show_default();
    // A row without a preview keeps the default sampling options on offer; only the preview pane
    // goes.
    if (!_preview_allowed_for(element->key, element->is_folder)) {
        preview_widget_mgr->hide();
        return;
    }
    // The local preview announces (and _on_preview_ready runs) before it returns.
    if (!preview_widget_mgr->start_preview(preview_conn_conf, element->key)) {
        sampling_settings_widget_mgr->hide();
        preview_widget_mgr->hide();
    }
}

// Whatever the result needs must be in conn_conf before this call, as later writes do not reach
// the clone. Callers emit on_connection_ok only afterwards, so a listener that is handed the
// manager finds explore2_result filled.
void Exp2LocalFileConnMgr::_build_result(const vantoracore::SamplingSettings& sampling) {
    // A clone: a later selection writes file_path into conn_conf and must not rewrite a source already opened.
    explore2_result = std::make_shared<Explore2Result>(conn_conf->clone(), region, node, sampling.create_eng_conf(), sampling);
}

void Exp2LocalFileConnMgr::_on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& element) {
    if (!element || element->is_folder) return;
    // A file the app cannot open goes to the operating system instead; no result is built and no
    // event is sent.
    if (!vantoracore::LocalFile::can_app_open(element->key)) {
        _try_opening_other_file_type(element->key);
        return;
    }
    _update_conn_conf(element->key);
    _build_result(vantoracore::SamplingSettings());
    events->on_connection_ok(*this);
}

// An exception from the open call ends here as a warning, so it does not travel on into the click
// handlers.
void Exp2LocalFileConnMgr::_try_opening_other_file_type(const QString& path) {
    try {
        vantoracore::OSHelper::open_file(path);
    } catch (...) {
        logger->warning(QStringLiteral("Issue opening ") + path + QStringLiteral(" with OS"), true);
    }
}

// Everything but folders and names ending in ".parquet" may be previewed: "data.csv" gives true,
// "data.parquet" false. The bucket manager works the other way round, with a list of permitted
// endings.
bool Exp2LocalFileConnMgr::_preview_allowed_for(const QString& key, bool is_folder) {
    if (is_folder) return false;
    return !key.endsWith(QStringLiteral(".parquet"), Qt::CaseSensitive);
}

void Exp2LocalFileConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>& key,
                                             std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                                             std::optional<qint64> total_size_in_bytes) {
    logger->debug(QStringLiteral("Local _on_review_ready has_df : ") + (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                  QStringLiteral(" - sample_rows: ") + text_of(sample_rows) + QStringLiteral(" - total_rows : ") +
                  text_of(total_rows) + QStringLiteral(" - total_size_in_bytes: ") + text_of(total_size_in_bytes));
    // Sampling matters only when data is read. With has_df, 1000 sample rows and 50000 total rows,
    // a read task shows both numbers and passes 50000 to the tree under the event's key; a write
    // task hides the pane whatever was found.
    if (has_df && !explore2_task->can_write()) {
        sampling_settings_widget_mgr->show(nullptr, sample_rows, total_rows, total_size_in_bytes);
        tree_nav_widget_mgr->set_total_rows(key, total_rows);
    } else {
        sampling_settings_widget_mgr->hide();
    }
}

void Exp2LocalFileConnMgr::_on_ok() {
    const QString key = selected_key_widget_mgr->selected_key();
    if (!vantoracore::LocalFile::can_app_open(key)) {
        _try_opening_other_file_type(key);
        return;
    }
    _update_conn_conf(key);
    const std::shared_ptr<vantoracore::SamplingSettings> sampling = sampling_settings_widget_mgr->get_selected_sampling_settings();
    // No settings from the pane means default ones. If the technique is empty, conn_conf keeps the
    // sampling fields it already has.
    const vantoracore::SamplingSettings chosen = sampling ? *sampling : vantoracore::SamplingSettings();
    if (!chosen.sampling_technique.isEmpty()) {
        conn_conf->sampling_method = chosen.sampling_technique;
        // An unset size is written too, so it clears a value left by an earlier OK instead of
        // keeping it.
        conn_conf->sample_size_app =
            chosen.sample_size_app ? std::optional<qint64>(static_cast<qint64>(*chosen.sample_size_app)) : std::nullopt;
        conn_conf->sample_size = chosen.sample_size_node;
    }
    // Comes after the sampling fields are written, because the result takes its clone of conn_conf
    // here.
    _build_result(chosen);
    events->on_connection_ok(*this);
}

void Exp2LocalFileConnMgr::_on_cancel() { events->on_connection_cancel(*this); }

void Exp2LocalFileConnMgr::_on_display() {}

// Forwards without a check, since init creates the tree manager; it may only be called after init.
void Exp2LocalFileConnMgr::on_new_folder() { tree_nav_widget_mgr->on_new_folder(); }

void Exp2LocalFileConnMgr::on_nav_tree_item_delete_request() { tree_nav_widget_mgr->on_nav_tree_item_delete_request(); }
