/*
 * Drives the panes of a file-picking view: handlers for the tree, preview, key field and buttons
 * keep one selection (selected_path, selected_is_folder) and the configuration conn_conf in step.
 * A click, or a key typed for reading, ends in _on_nav_element_selected, which fills the panes and
 * asks for a preview; its answer comes back through _on_preview_ready and sets the sampling pane.
 * OK and a double-click on a file build explore2_result from a clone of conn_conf and then raise
 * on_connection_ok. The pane managers must exist before _register_events runs, because handlers
 * use them and the preview is connected just when its manager is there.
 */
#include "explorer/file_source_base.h"

#include "base/sampling_settings_widget.h"
#include "explorer/shared_panes.h"
#include "explorer/preview.h"
#include "explorer/folder_tree.h"
#include "base/tree_store.h"
#include "ui_ui_explorer_selected_key_form.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTreeView>

#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"

namespace {
QString text_of(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("None"); }
}  // namespace

Exp2FileConnMgr::~Exp2FileConnMgr() { _disconnect_all(); }

// Ends the handlers for good: besides cutting the connections it drops m_alive, so a guarded
// handler that is still called finds its weak_ptr expired and does nothing. _un_register_events
// leaves m_alive in place, so handlers registered after it still work.
void Exp2FileConnMgr::_disconnect_all() {
    for (const auto& connection : m_connections) QObject::disconnect(connection);
    m_connections.clear();
    m_alive.reset();
}

void Exp2FileConnMgr::_create_pane_mgrs(Exp2ConnBaseWidget* v) {
    sampling_settings_widget_mgr = std::make_unique<Exp2SamplingSettingsWidgetMgr>(v->sampling_settings_widget);
    selected_key_widget_mgr = std::make_unique<Exp2SelectedKeyWidgetMgr>(v->selected_key_widget, explore2_task);
    action_buttons_widget_mgr = std::make_unique<Exp2ActionButtonsWidgetMgr>(v->action_buttons_widget, explore2_task);
}

void Exp2FileConnMgr::refresh() {
    if (TreeNavWidgetMgr* tree = _tree_mgr()) tree->refresh();
    _refresh_panes();
}

void Exp2FileConnMgr::_refresh_panes() {
    if (Exp2PreviewWidgetMgr* preview = _preview_mgr()) preview->hide();
    if (sampling_settings_widget_mgr) sampling_settings_widget_mgr->hide();
    if (selected_key_widget_mgr) {
        if (explore2_task->can_write())
            selected_key_widget_mgr->show();
        else
            selected_key_widget_mgr->hide();
    }
    if (action_buttons_widget_mgr) {
        if (explore2_task->can_write())
            action_buttons_widget_mgr->show();
        else
            action_buttons_widget_mgr->hide();
    }
}

void Exp2FileConnMgr::_register_events() {
    Exp2ConnBaseWidget* v = _file_view();
    Exp2TreeNavWidget* tree = _nav_tree();
    const std::weak_ptr<int> alive = m_alive;
    // Each handler checks the manager is still there: the view and its panes may outlive it.
    auto guard = [alive](auto f) {
        // The wrapper keeps its own copy of the handler and of the weak pointer. The inner lambdas
        // capture a raw `this`, so the check has to come before f is entered.
        return [alive, f](auto&&... args) {
            if (alive.lock()) f(std::forward<decltype(args)>(args)...);
        };
    };
    m_connections.push_back(tree->events->on_nav_element_selected_connect(
        v, guard([this](const VNTDirectoryTreeElementPtr& e) { _on_nav_element_selected(e); })));
    m_connections.push_back(tree->events->on_nav_element_double_clicked_connect(
        v, guard([this](const VNTDirectoryTreeElementPtr& e) { _on_nav_element_double_clicked(e); })));
    // A kind without a preview manager at this moment gets no preview handler, and its sampling
    // pane then stays as the selection left it.
    if (Exp2PreviewWidgetMgr* preview = _preview_mgr())
        m_connections.push_back(preview->events->on_preview_ready_connect(
            v, guard([this](bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
                            std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
                _on_preview_ready(has_df, key, sample_rows, total_rows, total_size_in_bytes);
            })));
    m_connections.push_back(QObject::connect(v->selected_key_widget->ui->selected_key_line_edit, &QLineEdit::editingFinished,
                                             v, guard([this] { _on_key_typed(); })));
    m_connections.push_back(v->action_buttons_widget->events->on_ok_connect(v, guard([this] { _on_ok(); })));
    m_connections.push_back(v->action_buttons_widget->events->on_cancel_connect(v, guard([this] { _on_cancel(); })));
}

void Exp2FileConnMgr::_un_register_events() {
    // Any thread: a connection handle disconnects without touching the (possibly gone) sender.
    for (const auto& connection : m_connections) QObject::disconnect(connection);
    m_connections.clear();
}

// The selection and conn_conf are written before the panes are shown, and the preview is asked for
// last, so its answer finds the new key in place. The sampling pane starts with its defaults;
// _on_preview_ready later fills it with the file's figures or hides it.
void Exp2FileConnMgr::_on_nav_element_selected(const VNTDirectoryTreeElementPtr& element) {
    if (!element) return;
    selected_path = element->key;
    selected_is_folder = element->is_folder;
    _update_conn_conf(element->key);
    selected_key_widget_mgr->show(element->key);
    action_buttons_widget_mgr->show();
    sampling_settings_widget_mgr->show_default();
    _preview_element(element);
}

// The match is on the end of the key as written: "in/sales.csv" is allowed, "in/sales.CSV" is not,
// and a folder passes whatever its name.
bool Exp2FileConnMgr::_data_preview_allowed_for(const QString& key, bool is_folder) {
    if (is_folder) return true;
    for (const char* suffix : {".csv", ".xlsx", ".parquet", ".part"})
        if (key.endsWith(QLatin1String(suffix), Qt::CaseSensitive)) return true;
    return false;
}

QString Exp2FileConnMgr::_preview_ready_log_head() const { return QStringLiteral("Node _on_review_ready - has_df : "); }

void Exp2FileConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>& key,
                                        std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                                        std::optional<qint64> total_size_in_bytes) {
    logger->debug(_preview_ready_log_head() + (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                  QStringLiteral(" - sample_rows: ") + text_of(sample_rows) + QStringLiteral(" - total_rows : ") +
                  text_of(total_rows) + QStringLiteral(" - total_size_in_bytes: ") + text_of(total_size_in_bytes));
    // Sampling applies to reading, so the pane gets figures when data came and the task does not
    // write. A failed preview or a writing task hides it instead, and the tree row keeps the total
    // it had.
    if (has_df && !explore2_task->can_write()) {
        const bool exact = _preview_mgr() && _preview_mgr()->total_rows_exact;
        // A Parquet file samples as a local one does: the default rows against its footer's total, not the
        // preview's page of rows.
        if (key && key->endsWith(QLatin1String(".parquet"), Qt::CaseInsensitive)) {
            // When the default settings carry no row count, the preview's own sample_rows stays in
            // use.
            const std::optional<double> rows = vantoracore::SamplingSettings().sample_size_app;
            if (rows) sample_rows = static_cast<qint64>(*rows);
        }
        sampling_settings_widget_mgr->show(nullptr, sample_rows, total_rows, total_size_in_bytes, exact);
        // The row count found by the preview is also written into the file's tree row, together
        // with whether it is exact. A missing key or total is ignored there.
        _tree_mgr()->set_total_rows(key, total_rows, exact);
    } else {
        sampling_settings_widget_mgr->hide();
    }
}

// Takes conn_conf as it stands, so callers must first write the key with _update_conn_conf and, on
// OK, the chosen sampling fields.
void Exp2FileConnMgr::_build_result(const vantoracore::SamplingSettings& sampling) {
    // A clone: a later selection writes the key into conn_conf and must not rewrite a source already opened.
    explore2_result = std::make_shared<Explore2Result>(conn_conf->clone(), region, node, sampling.create_eng_conf(), sampling);
}

bool Exp2FileConnMgr::_opened_elsewhere(const QString&, bool) { return false; }

void Exp2FileConnMgr::_on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& element) {
    if (!element || element->is_folder) return;
    if (_opened_elsewhere(element->key, false)) return;
    _update_conn_conf(element->key);
    // A double-click does not ask the sampling pane: the result gets default-constructed settings,
    // whatever the pane shows.
    _build_result(vantoracore::SamplingSettings());
    events->on_connection_ok(*this);
}

void Exp2FileConnMgr::_on_key_typed() {
    // A save names a file that may not exist yet: what is typed there is only a name.
    if (explore2_task->can_write() || !selected_key_widget_mgr) return;
    const QString key = selected_key_widget_mgr->selected_key().trimmed();
    // editingFinished also fires when the field merely loses focus. Without the comparison with
    // selected_path, leaving an unchanged field would select the same file again and restart its
    // preview.
    if (key.isEmpty() || (selected_path && *selected_path == key)) return;
    VNTDirectoryTreeElementPtr element;
    if (Exp2TreeNavWidget* tree = _listed_tree()) {
        if (const std::optional<QModelIndex> index = tree->tree_model()->find_by_key(key)) {
            if (auto* node = dynamic_cast<VNTDirectoryTreeNode*>(TreeModel::get_node(*index)))
                element = std::static_pointer_cast<VNTDirectoryTreeElement>(node->ref);
            // Setting the current row from code does not raise the view's clicked signal, so the
            // selection handler is called explicitly at the end of this method.
            tree->navigate_tree_view->selectionModel()->setCurrentIndex(
                *index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            tree->navigate_tree_view->scrollTo(*index);
        } else {
            // Not listed: no row stands for it, so the row clicked before must not look chosen.
            tree->navigate_tree_view->clearSelection();
        }
    }
    // A key with no row in the tree gets a stand-alone element, so it can follow the same path as
    // a click. For "/data/in/" the slash makes it a folder, bare becomes "/data/in", the name is
    // "in" and the parent path "/data", while the element's key keeps the typed slash. A lone "/"
    // is not shortened.
    if (!element) {
        const bool folder = key.endsWith(QLatin1Char('/'));
        QString bare = key;
        while (bare.size() > 1 && bare.endsWith(QLatin1Char('/'))) bare.chop(1);
        const QFileInfo info(bare);
        element = std::make_shared<VNTDirectoryTreeElement>(info.fileName(), key, info.path(), std::nullopt, folder,
                                                            std::nullopt,
                                                            std::vector<std::shared_ptr<VNTDirectoryTreeElement>>{}, true);
    }
    _on_nav_element_selected(element);
}

void Exp2FileConnMgr::_on_ok() {
    // A key typed without leaving the strip still takes its own preview and sampling, never the last click's.
    if (!explore2_task->can_write() && selected_key_widget_mgr &&
        selected_key_widget_mgr->selected_key().trimmed() != selected_path.value_or(QString()))
        _on_key_typed();
    const QString key = selected_key_widget_mgr->selected_key();
    // A key the kind opens in its own way ends OK here, before conn_conf is changed or a result is
    // built.
    if (_opened_elsewhere(key, true)) return;
    _update_conn_conf(key);
    // The sampling pane takes the file's figures from its preview: one still being read is waited for, unless the
    // user already chose in the pane (its answer would replace that choice).
    if (Exp2PreviewWidgetMgr* preview = _preview_mgr()) {
        const std::shared_ptr<vantoracore::SamplingSettings> shown = sampling_settings_widget_mgr->get_selected_sampling_settings();
        if (!shown || *shown == vantoracore::SamplingSettings::create_default_instance()) preview->finish_pending();
    }
    // Read a second time because waiting for the preview may have refilled the pane since `shown`
    // was taken.
    const std::shared_ptr<vantoracore::SamplingSettings> sampling = sampling_settings_widget_mgr->get_selected_sampling_settings();
    const vantoracore::SamplingSettings chosen = sampling ? *sampling : vantoracore::SamplingSettings();
    // An empty technique means nothing was chosen, and conn_conf keeps its sampling fields.
    // Otherwise the row count loses its fraction, so 1000.7 is stored as 1000, and a missing count
    // clears the field.
    if (!chosen.sampling_technique.isEmpty()) {
        conn_conf->sampling_method = chosen.sampling_technique;
        conn_conf->sample_size_app =
            chosen.sample_size_app ? std::optional<qint64>(static_cast<qint64>(*chosen.sample_size_app)) : std::nullopt;
        conn_conf->sample_size = chosen.sample_size_node;
    }
    _build_result(chosen);
    events->on_connection_ok(*this);
}

void Exp2FileConnMgr::_on_cancel() { events->on_connection_cancel(*this); }

void Exp2FileConnMgr::_on_display() {}

void Exp2FileConnMgr::on_new_folder() { _tree_mgr()->on_new_folder(); }

// Turns the CoreError of a missing view into null, and treats a tree without a bound model the
// same way, so callers need a single null check whatever stage the view is in.
Exp2TreeNavWidget* Exp2FileConnMgr::_listed_tree() const {
    try {
        Exp2TreeNavWidget* tree = _nav_tree();
        return tree && tree->tree_model() ? tree : nullptr;
    } catch (const vantoracore::CoreError&) {
        return nullptr;  // the view is not built (yet) or gone
    }
}

std::optional<QString> Exp2FileConnMgr::shown_folder() const {
    const Exp2TreeNavWidget* tree = _listed_tree();
    if (!tree) return std::nullopt;
    return tree->root_path();
}

void Exp2FileConnMgr::sync_selection() {
    Exp2TreeNavWidget* tree = _listed_tree();
    if (!tree) return;
    const VNTDirectoryTreeElementPtr element = tree->selected_element();
    // A row with an empty key, such as the message row shown for a failed listing, counts as no
    // selection.
    if (!element || element->key.isEmpty()) {
        selected_path.reset();
        selected_is_folder = true;
        return;
    }
    selected_path = element->key;
    selected_is_folder = element->is_folder;
}

// Returns true when a reload was asked for and false when no listed row stands for the folder.
// Trailing slashes are dropped before comparing, so "/data/" matches a root of "/data"; an empty
// path, "/" or the shown root reloads the whole tree.
bool Exp2FileConnMgr::relist_folder(const QString& folder) {
    Exp2TreeNavWidget* tree = _listed_tree();
    TreeNavWidgetMgr* tree_mgr = _tree_mgr();
    if (!tree || !tree_mgr || !tree->tree_model()) return false;
    const auto bare = [](QString path) {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        return path;
    };
    const QString wanted = bare(folder);
    if (wanted.isEmpty() || wanted == QLatin1String("/") || wanted == bare(tree->root_path())) {
        tree_mgr->refresh();
        return true;
    }
    // A folder row keys with or without its trailing "/", by kind.
    for (const QString& key : {wanted, wanted + QLatin1Char('/')}) {
        const std::optional<QModelIndex> index = tree->tree_model()->find_by_key(key);
        if (!index) continue;
        const TreeNode* node = TreeModel::get_node(*index);
        const auto element = node ? std::dynamic_pointer_cast<VNTDirectoryTreeElement>(node->ref) : nullptr;
        // A folder never opened is listed when it is opened.
        if (!element || !element->is_folder || element->needs_load()) return false;
        // Takes the same route as opening the row: the tree manager answers the event, and the
        // uuid leads the new children back to this row.
        tree->events->on_load_elements(element->key, element->uuid);
        return true;
    }
    return false;
}

void Exp2FileConnMgr::_show_folder(const VNTDirectoryTreeElementPtr& element) {
    Exp2PreviewWidgetMgr* preview = _preview_mgr();
    if (!preview) return;
    preview->drop_pending();  // the file clicked before may not fill the pane after this
    preview->display();
    preview->_on_preview_result(element->key, element->key + QStringLiteral(" is a folder"));
}

void Exp2FileConnMgr::on_nav_tree_item_delete_request() { _tree_mgr()->on_nav_tree_item_delete_request(); }
