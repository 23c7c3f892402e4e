/*
 * Shows folders and files as a lazily filled tree, for the local disk and for storage reached
 * through a worker. The widget turns view signals into events, and opening an unlisted folder
 * sends its key and uuid to the manager. The local manager lists at once on the GUI thread, while
 * the worker-based one starts a job and continues in a callback. Both convert the listing to tree
 * elements and hand them to bind_elements, where the uuid decides the place: a known one fills
 * that folder's row, and none replaces the whole model. New folders and deletions follow the same
 * split, then update the tree.
 */
#include "explorer/folder_tree.h"
#include "ui_ui_explorer_folder_tree_form.h"

#include "base/message_box.h"
#include "base/notifier.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"
#include "vantoracore/work_shares.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <utility>

using vantoracore::ConnConfPtr;
using vantoracore::ObjectStorageMeta;
using vantoracore::StorageMetaChildrenLoadStatus;

namespace {

QString or_none(const std::optional<QString>& text) { return text.value_or(QStringLiteral("None")); }

// Runs each handler inside run_guarded, since Qt does not support exceptions leaving a slot. The
// connection ends when `context` is destroyed, so a handler may capture what lives as long as its
// context. An empty handler is accepted and does nothing.
template <typename Signal, typename Fn>
QMetaObject::Connection connect_guarded(Exp2TreeNavWidgetEvents* events, Signal signal, const QObject* context, Fn handler) {
    return QObject::connect(events, signal, context, [h = std::move(handler)](const auto&... args) {
        run_guarded([&] {
            if (h) h(args...);
        });
    });
}

// Jobs work on a clone because the manager's conn_conf is rewritten with each selection while a
// job may still be reading on another thread. A null configuration stays null.
ConnConfPtr clone_of(const ConnConfPtr& conn_conf) { return conn_conf ? conn_conf->clone() : nullptr; }

// Gives null when the index's node is not a directory node, so callers test the element instead of
// the index.
VNTDirectoryTreeElementPtr element_of(const QModelIndex& index) {
    auto* node = dynamic_cast<VNTDirectoryTreeNode*>(TreeModel::get_node(index));
    return node ? std::static_pointer_cast<VNTDirectoryTreeElement>(node->ref) : nullptr;
}

}  // namespace

// ---- the events -----------------------------------------------------------------------------------------------

QMetaObject::Connection Exp2TreeNavWidgetEvents::on_load_elements_connect(const QObject* context, LoadHandler handler) {
    return connect_guarded(this, &Exp2TreeNavWidgetEvents::_on_load_elements, context, std::move(handler));
}

void Exp2TreeNavWidgetEvents::on_load_elements(const QString& prefix, const QString& element_uuid) {
    Q_EMIT _on_load_elements(prefix, element_uuid);
}

void Exp2TreeNavWidgetEvents::on_nav_element_selected_disconnect(const QMetaObject::Connection& connection) {
    QObject::disconnect(connection);
}

QMetaObject::Connection Exp2TreeNavWidgetEvents::on_nav_element_selected_connect(const QObject* context,
                                                                                ElementHandler handler) {
    return connect_guarded(this, &Exp2TreeNavWidgetEvents::_on_nav_element_selected, context, std::move(handler));
}

void Exp2TreeNavWidgetEvents::on_nav_element_selected(const VNTDirectoryTreeElementPtr& selected_element) {
    Q_EMIT _on_nav_element_selected(selected_element);
}

void Exp2TreeNavWidgetEvents::on_nav_element_double_clicked_disconnect(const QMetaObject::Connection& connection) {
    QObject::disconnect(connection);
}

QMetaObject::Connection Exp2TreeNavWidgetEvents::on_nav_element_double_clicked_connect(const QObject* context,
                                                                                      ElementHandler handler) {
    return connect_guarded(this, &Exp2TreeNavWidgetEvents::_on_nav_element_double_clicked, context, std::move(handler));
}

void Exp2TreeNavWidgetEvents::on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& selected_element) {
    Q_EMIT _on_nav_element_double_clicked(selected_element);
}

QMetaObject::Connection Exp2TreeNavWidgetEvents::on_load_completed_connect(const QObject* context, Handler handler) {
    return connect_guarded(this, &Exp2TreeNavWidgetEvents::_on_load_completed, context, std::move(handler));
}

void Exp2TreeNavWidgetEvents::on_load_completed() { Q_EMIT _on_load_completed(); }

// ---- the widget -------------------------------------------------------------------------------------------------

Exp2TreeNavWidget::Exp2TreeNavWidget(QWidget* parent) : QWidget(parent) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    ui = std::make_unique<Ui::exp2_tree_browser_form_widget>();
    ui->setupUi(this);
    // Order matters here: setupUi creates the layout that receives the view, _create_tree_view
    // creates the view, and _create_event_handlers connects to its signals.
    _create_tree_view();
    _create_event_handlers();
    events = std::make_unique<Exp2TreeNavWidgetEvents>();
}

Exp2TreeNavWidget::~Exp2TreeNavWidget() {
    // The view goes with the QWidget base, after this class's members: its last resizes must not reach them.
    if (navigate_tree_view) {
        navigate_tree_view->removeEventFilter(this);
        // The sectionResized handler writes to _user_sized, which would already be destroyed when
        // the QWidget base deletes the view.
        QObject::disconnect(navigate_tree_view->header(), nullptr, this, nullptr);
    }
}

void Exp2TreeNavWidget::_create_tree_view() {
    navigate_tree_view = new VNTTreeView(this);
    navigate_tree_view->setAutoScroll(false);
    navigate_tree_view->setObjectName(QStringLiteral("navigate_tree_view"));
    navigate_tree_view->header()->setVisible(true);
    // Column widths come from the rows in view: measuring more rows per column (a thousand is the view's own
    // default) is most of what binding a folder costs on the GUI thread.
    navigate_tree_view->header()->setResizeContentsPrecision(kSizedRows);
    ui->exp2_disk_nav_vl->addWidget(navigate_tree_view);
    navigate_tree_view->installEventFilter(this);
    // A width the user dragged is theirs: no later fit changes it.
    connect(navigate_tree_view->header(), &QHeaderView::sectionResized, this, [this](int section, int, int) {
        // The signal also fires for widths this class sets itself. _fitting is true during those,
        // so they are not mistaken for a width the user dragged.
        if (!_fitting) _user_sized.insert(section);
    });
}

// Makes up for a fit that was put off while the view was hidden. A folder bound on a hidden pane
// leaves _fit_pending set, and the next Show event queues the fit. The event itself is passed on
// and not consumed.
bool Exp2TreeNavWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == navigate_tree_view && event->type() == QEvent::Show && _fit_pending) {
        // After the show's own layout pass, when the view knows which rows it shows.
        QTimer::singleShot(0, this, [self = QPointer<Exp2TreeNavWidget>(this)] {
            if (self) run_guarded([&] { self->_resize_columns_to_navigate_tree_view_contents(); });
        });
    }
    return QWidget::eventFilter(watched, event);
}

void Exp2TreeNavWidget::hide() { setVisible(false); }

void Exp2TreeNavWidget::display() { setVisible(true); }

void Exp2TreeNavWidget::_create_event_handlers() {
    connect(navigate_tree_view, &QTreeView::clicked, this,
            [this](const QModelIndex& index) { run_guarded([&] { _on_tree_view_item_click(index); }); });
    connect(navigate_tree_view, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { run_guarded([&] { _on_tree_view_expand(index); }); });
    connect(navigate_tree_view, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { run_guarded([&] { _on_tree_view_item_double_click(index); }); });
}

// Double-clicks on folders are not reported, nor are rows with an empty key, such as the message
// row of a failed listing.
void Exp2TreeNavWidget::_on_tree_view_item_double_click(const QModelIndex& index) {
    const VNTDirectoryTreeElementPtr element = element_of(index);
    if (element && !element->key.isEmpty() && !element->is_folder) events->on_nav_element_double_clicked(element);
}

// Runs for a user's click on the arrow and for expand() called from go_to_path, because the view
// raises the same signal for both. A folder already listed raises no new request and just has its
// columns fitted.
void Exp2TreeNavWidget::_on_tree_view_expand(const QModelIndex& index) {
    const VNTDirectoryTreeElementPtr element = element_of(index);
    if (element && element->needs_load()) _load_elements(element->key, element->uuid);
    _resize_columns_to_navigate_tree_view_contents();
}

void Exp2TreeNavWidget::_load_elements(const QString& prefix, const QString& element_uuid) {
    events->on_load_elements(prefix, element_uuid);
}

void Exp2TreeNavWidget::_item_selected(const VNTDirectoryTreeElementPtr& element) {
    events->on_nav_element_selected(element);
}

void Exp2TreeNavWidget::_on_tree_view_item_click(const QModelIndex& index) {
    const VNTDirectoryTreeElementPtr element = element_of(index);
    if (element && !element->key.isEmpty()) _item_selected(element);
}

VNTDirectoryTreeElementPtr Exp2TreeNavWidget::selected_element() const {
    // The current row counts only while it is selected: a Ctrl+click that deselects it leaves it current with
    // nothing selected, and Del must not offer a row nobody is shown choosing.
    const QModelIndex current = navigate_tree_view->currentIndex();
    const QItemSelectionModel* selection = navigate_tree_view->selectionModel();
    if (!current.isValid() || !selection) return nullptr;
    if (selection->isSelected(current)) return element_of(current);
    // The current row is not selected, but others may be: the first selected row then stands for
    // the selection.
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? nullptr : element_of(rows.first());
}

VNTDirectoryTreeModel* Exp2TreeNavWidget::tree_model() const {
    return qobject_cast<VNTDirectoryTreeModel*>(navigate_tree_view->model());
}

// Places a finished listing. Without a parent uuid the elements become the top level in a new
// model, so rows, selection and expanded folders of the old one are gone. With a uuid they replace
// the children of that folder's row and the rest of the tree stays. on_load_completed follows in
// both cases, but not for a dropped listing.
void Exp2TreeNavWidget::bind_elements(const std::vector<VNTDirectoryTreeElementPtr>& elements,
                                      const std::optional<QString>& parent_element_uuid) {
    logger->debug(QStringLiteral("Binding elements to tree"));
    if (!parent_element_uuid || parent_element_uuid->isEmpty()) {
        // Both pointers are taken before setModel, which gives the view a new model and a new
        // selection model and leaves no way to reach the old ones through it.
        QAbstractItemModel* old_model = navigate_tree_view->model();
        QItemSelectionModel* old_selection = navigate_tree_view->selectionModel();
        auto* model = new VNTDirectoryTreeModel(elements);
        model->setParent(this);
        model->logger = logger;
        navigate_tree_view->setModel(model);
        // The view releases neither the model nor its selection model; later, as a handler of the old model's
        // signals may be running. The elements live on with whoever holds them.
        if (old_selection) old_selection->deleteLater();
        if (old_model) old_model->deleteLater();
    } else {
        const QString& uuid = *parent_element_uuid;
        logger->debug(QStringLiteral("Starting to bind elements with uuid: ") + uuid);
        VNTDirectoryTreeModel* model = tree_model();
        // The row is looked up by uuid at the time the answer arrives, not remembered from the
        // request, because an index taken back then would not survive a replaced model.
        const std::optional<QModelIndex> index = model ? model->find_by_uuid(uuid) : std::nullopt;
        const VNTDirectoryTreeElementPtr folder = index ? element_of(*index) : nullptr;
        // A refresh replaced the tree while this folder was listed: the answer belongs to no row of it.
        if (!folder || folder->uuid != uuid) {
            logger->debug(QStringLiteral("Dropped a listing for a folder no longer in the tree, uuid: ") + uuid);
            return;
        }
        // Set apart from the children themselves, so a folder that turned out to be empty also
        // counts as listed.
        folder->children_loaded = true;
        model->refresh_children(*index, elements);
    }
    _resize_columns_to_navigate_tree_view_contents();
    events->on_load_completed();
    logger->debug(QStringLiteral("Finished completed to bind elements with uuid: ") + or_none(parent_element_uuid));
}

// Widens the name, date and size columns to their contents, leaving out hidden columns and those
// the user has sized. A hidden view puts the work off through _fit_pending, which eventFilter
// picks up at the next show.
void Exp2TreeNavWidget::_resize_columns_to_navigate_tree_view_contents() {
    if (!navigate_tree_view->model()) return;
    if (!navigate_tree_view->isVisible()) {
        _fit_pending = true;
        return;
    }
    _fit_pending = false;
    QHeaderView* header = navigate_tree_view->header();
    _fitting = true;
    for (const int column : {VNTDirectoryTreeModel::COLUMN_INDEX_NAME, VNTDirectoryTreeModel::COLUMN_INDEX_LAST_MODIFIED,
                             VNTDirectoryTreeModel::COLUMN_INDEX_SIZE}) {
        if (_user_sized.contains(column) || header->isSectionHidden(column)) continue;
        const int before = header->sectionSize(column);
        navigate_tree_view->resizeColumnToContents(column);
        // A fit may widen a column but not narrow it, so columns do not jump as folders are
        // opened. With a width of 180, contents needing 120 are set back to 180, while contents
        // needing 240 leave it at 240.
        if (header->sectionSize(column) < before) header->resizeSection(column, before);
    }
    _fitting = false;
}

// The path being shown is read from the first top-level element's prefix. With nothing listed, or
// an empty prefix there, m_empty_root is the answer.
QString Exp2TreeNavWidget::root_path() const {
    const VNTDirectoryTreeModel* model = tree_model();
    if (model && !model->root_elements.empty() && model->root_elements.front() &&
        !model->root_elements.front()->prefix.isEmpty())
        return model->root_elements.front()->prefix;
    return m_empty_root;
}

std::optional<QModelIndex> Exp2TreeNavWidget::_find(const QString& key) const {
    const VNTDirectoryTreeModel* model = tree_model();
    return model ? model->find_by_key(key) : std::nullopt;
}

// True means the row was found and asked to expand. Its children are there on return if the
// manager lists synchronously, as the local one does; a worker's listing arrives later.
bool Exp2TreeNavWidget::go_to_path(const QString& path) {
    const std::optional<QModelIndex> index = _find(path);
    if (!index) return false;
    navigate_tree_view->expand(*index);
    return true;
}

void Exp2TreeNavWidget::scroll_to_path(const QString& path) {
    logger->debug(QStringLiteral("Binding elements to path on nav tree"));
    if (const std::optional<QModelIndex> index = _find(path)) navigate_tree_view->scrollTo(*index);
}

// Takes the row out of the model without a new listing. A key that is not listed is ignored.
void Exp2TreeNavWidget::delete_element(const QString& key) {
    if (const std::optional<QModelIndex> index = _find(key)) tree_model()->delete_node(*index);
}

// An absent key or total is an ordinary case and returns quietly. A key without a row, for
// instance one typed by hand for an unlisted file, is logged and leaves the tree unchanged.
void Exp2TreeNavWidget::set_total_rows(const std::optional<QString>& key, std::optional<qint64> total_rows, bool exact) {
    if (!key || key->isEmpty() || !total_rows) return;
    VNTDirectoryTreeModel* model = tree_model();
    if (!model) {
        logger->error(QStringLiteral("model is not VNTDirectoryTreeModel or is none"));
        return;
    }
    const std::optional<QModelIndex> index = model->find_by_key(*key);
    const VNTDirectoryTreeElementPtr element = index ? element_of(*index) : nullptr;
    if (!element) {
        logger->error(QStringLiteral("model index for VNTDirectoryTreeModel is none"));
        return;
    }
    element->total_rows = *total_rows;
    element->total_rows_exact = exact;
    model->reset_data();
}

// ---- the manager base -------------------------------------------------------------------------------------------

TreeNavWidgetMgr::TreeNavWidgetMgr(ConnConfPtr conn_conf_, Exp2TreeNavWidget* tree_nav_widget_)
    : conn_conf(std::move(conn_conf_)), tree_nav_widget(tree_nav_widget_), m_context(std::make_unique<QObject>()) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    thread_manager = &thread_manager_glbl();
    message_box = std::make_unique<MsgBox>(tree_nav_widget_);
    _register_widget_events();
}

TreeNavWidgetMgr::~TreeNavWidgetMgr() = default;

void TreeNavWidgetMgr::_register_widget_events() {
    // The connection hangs on m_context, which the manager owns. Destroying the manager destroys
    // the context and so ends its load requests, even if the widget lives on.
    if (!tree_nav_widget) return;
    // Dispatched when the request comes, by which time the subclass is complete.
    tree_nav_widget->events->on_load_elements_connect(
        m_context.get(), [this](const QString& prefix, const QString& element_uuid) { _on_load_elements(prefix, element_uuid); });
}

// Turns a listing into tree elements with folders first, reordering the caller's list in the
// process. The sort is stable: a.txt, d1, b.txt, d2 becomes d1, d2, a.txt, b.txt, so the listing's
// own order holds within each group. A given clock produces the date texts; without one the dates
// go into the elements as they came.
std::vector<VNTDirectoryTreeElementPtr> TreeNavWidgetMgr::_convert_to_tree_element_list(
    std::vector<ObjectStorageMeta>& cloud_node_file_meta_list, LocalWallClock* local_clock) {
    // A local listing comes with its folders first already.
    const auto folder = [](const ObjectStorageMeta& m) { return m.is_folder; };
    if (!std::is_partitioned(cloud_node_file_meta_list.begin(), cloud_node_file_meta_list.end(), folder))
        std::stable_sort(cloud_node_file_meta_list.begin(), cloud_node_file_meta_list.end(),
                         [](const ObjectStorageMeta& a, const ObjectStorageMeta& b) { return a.is_folder && !b.is_folder; });
    const auto convert = [](ObjectStorageMeta& meta, LocalWallClock* clock) {
        // Three cases follow: a folder listed already brings its children, converted by the same
        // function, a folder not listed yet gets a placeholder child, and a file gets none.
        const bool loaded = meta.is_folder && meta.children_loaded == StorageMetaChildrenLoadStatus::LOADED;
        std::vector<VNTDirectoryTreeElementPtr> sub_elements;
        if (loaded) {
            if (!meta.children.empty()) sub_elements = _convert_to_tree_element_list(meta.children, clock);
        } else if (meta.is_folder) {
            // The placeholder gives the row a child, so the view offers an arrow to expand it.
            // Expanding is what triggers the real listing, which then replaces the placeholder.
            sub_elements.push_back(VNTDirectoryTreeElement::dummy_element());
        }
        const bool dated = meta.last_modified.isValid();
        std::optional<QDateTime> last_modified;
        // With a clock the constructor gets no date; the date and its ready-made text are set on
        // the element afterwards, so the text shown comes from the clock.
        if (dated && !clock) last_modified = meta.last_modified;
        auto element = std::make_shared<VNTDirectoryTreeElement>(meta.name, meta.key, meta.prefix, meta.size, meta.is_folder,
                                                                 last_modified, std::move(sub_elements), loaded);
        if (dated && clock) {
            element->last_modified = meta.last_modified;
            element->last_modified_text = clock->text(meta.last_modified.toMSecsSinceEpoch());
        }
        return element;
    };
    // Sized in advance so that each share writes to its own positions: no lock is needed and the
    // order of the listing is kept whichever share ends first.
    std::vector<VNTDirectoryTreeElementPtr> out(cloud_node_file_meta_list.size());
    // The rows of a wide local folder are made on the GUI thread while it waits: a few threads share them, each
    // share with a clock of its own.
    vantoracore::run_in_shares(out.size(), 2048, 3, [&](std::size_t from, std::size_t to) {
        std::optional<LocalWallClock> own;
        // The clock is copied per share, not shared, as several threads would otherwise use one
        // object at the same time.
        if (local_clock) own.emplace(*local_clock);
        for (std::size_t i = from; i < to; ++i) out[i] = convert(cloud_node_file_meta_list[i], own ? &*own : nullptr);
    });
    return out;
}

// Gives the part before the last slash without trailing slashes, except where nothing but slashes
// remains: "a/b/c.csv" gives "a/b", "/c.csv" gives "/", and "c.csv" gives an empty string.
QString TreeNavWidgetMgr::dir_name(const QString& key) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return {};
    QString head = key.left(slash + 1);
    const bool only_slashes = std::all_of(head.cbegin(), head.cend(), [](QChar c) { return c == QLatin1Char('/'); });
    if (!only_slashes)
        while (head.endsWith(QLatin1Char('/'))) head.chop(1);
    return head;
}

QString TreeNavWidgetMgr::_base_path_of_file(const QString& key) const { return dir_name(key); }

// Picks the parent from the selection: a selected folder itself, the folder holding a selected
// file, or the shown root when nothing is selected. The uuid chosen with it tells the later
// listing which row to refill; if it stays unset, the top level is bound anew.
void TreeNavWidgetMgr::on_new_folder() {
    if (!tree_nav_widget) return;
    QString base_path = tree_nav_widget->root_path();
    std::optional<QString> root_element_uuid;
    if (const VNTDirectoryTreeElementPtr selected = tree_nav_widget->selected_element()) {
        if (selected->is_folder) {
            base_path = selected->key;
            root_element_uuid = selected->uuid;
        } else {
            base_path = _base_path_of_file(selected->key);
            // The element does not lead to its parent, so the model node is looked up by uuid and
            // its parent's uuid taken. A file at the top level may have no such parent element,
            // and the uuid then stays unset.
            const std::optional<QModelIndex> at =
                tree_nav_widget->tree_model() ? tree_nav_widget->tree_model()->find_by_uuid(selected->uuid) : std::nullopt;
            const TreeNode* node = at ? TreeModel::get_node(*at) : nullptr;
            if (node && node->parent && node->parent->ref) root_element_uuid = node->parent->ref->uuid;
        }
    }
    // Makes the join with the name work for both spellings: "/data" and "/data/" both lead to
    // "/data/New_Folder".
    if (!base_path.endsWith(QLatin1Char('/'))) base_path += QLatin1Char('/');
    bool ok = false;
    const QString name = QInputDialog::getText(tree_nav_widget, QStringLiteral("Create new folder"),
                                               QStringLiteral("Create New Folder under : \n ") + base_path,
                                               QLineEdit::Normal, QStringLiteral("New_Folder"), &ok);
    if (!ok) return;
    const QString full_path = base_path + name;
    logger->debug(QStringLiteral("full_path: ") + full_path);
    _create_new_folder(full_path, base_path, root_element_uuid);
}

void TreeNavWidgetMgr::on_nav_tree_item_delete_request() {
    logger->debug(QStringLiteral("on_nav_tree_item_delete"));
    if (!tree_nav_widget) return;
    const VNTDirectoryTreeElementPtr selected = tree_nav_widget->selected_element();
    if (!selected) {
        message_box->information(QStringLiteral("Please select an item to delete"));
        return;
    }
    const QString what = selected->is_folder ? QStringLiteral("all files and folders under:\n") + selected->key : selected->key;
    const std::optional<QMessageBox::StandardButton> reply =
        message_box->question(QStringLiteral("Are you sure to delete\n") + what,
                              {.title = QStringLiteral("Confirm delete"),
                               .buttons = QMessageBox::StandardButtons(message_box->Yes | message_box->No),
                               .default_button = message_box->Yes});
    // Deletion needs an explicit Yes. A No and a dialog that returned no answer both end without
    // touching anything.
    if (reply && *reply == message_box->Yes) {
        logger->debug(QStringLiteral("Yes Selected"));
        // is_folder travels on with the key: it is what makes the deletion take in everything
        // below, as the question announced.
        _on_delete_accepted(selected->key, selected->is_folder);
    } else {
        logger->debug(QStringLiteral("None Selected"));
    }
}

void TreeNavWidgetMgr::set_total_rows(const std::optional<QString>& key, std::optional<qint64> total_rows, bool exact) {
    if (!key || !total_rows || !tree_nav_widget) return;
    tree_nav_widget->set_total_rows(key, total_rows, exact);
}

// ---- the local disk ---------------------------------------------------------------------------------------------

LocalFileTreeNavWidgetMgr::LocalFileTreeNavWidgetMgr(ConnConfPtr conn_conf_, Exp2TreeNavWidget* tree_nav_widget_)
    : TreeNavWidgetMgr(std::move(conn_conf_), tree_nav_widget_),
      local_file_meta_tree(std::make_unique<vantoracore::LocalFileMetaTree>(0, true)) {}

// The top level has to be bound first, since the walk to the start folder looks up each step among
// rows already in the tree.
void LocalFileTreeNavWidgetMgr::initialize() {
    _load_tree_view_elements();
    _go_to_initial_path();
}

// Lists one folder and binds it before returning. _go_to_initial_path depends on this: once a
// folder is expanded, its children can be looked up at the next step.
void LocalFileTreeNavWidgetMgr::_load_tree_view_elements(const QString& prefix, const std::optional<QString>& element_uuid) {
    std::vector<ObjectStorageMeta> listing = local_file_meta_tree->get_tree(prefix);
    // Listed in UTC, shown in the machine's zone: one full local-time conversion per stretch of the zone's
    // rules instead of one per file.
    LocalWallClock clock;
    const std::vector<VNTDirectoryTreeElementPtr> elements = _convert_to_tree_element_list(listing, &clock);
    if (tree_nav_widget) tree_nav_widget->bind_elements(elements, element_uuid);
}

void LocalFileTreeNavWidgetMgr::_go_to_initial_path() {
    // Bounded work on the GUI thread: one single-folder listing per level of the home path and at most three
    // under it. The top level is the file-system root, so the folders above home are opened first.
    const QString home = QDir::homePath();
    QString above;
    const QStringList parts = home.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stops one part short of the end, because home is opened by its own call below. For
    // "/home/user" the loop opens "/home", and the next call opens "/home/user".
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        above += QLatin1Char('/') + parts[i];
        // A level that is not in the tree ends the walk, since rows below it have not been listed
        // either.
        if (!_go_to_path(above)) return;
    }
    if (!_go_to_path(home)) return;
    const QString vantora = QDir(home).filePath(QStringLiteral("vantora"));
    if (_go_to_path(vantora)) {
        const QString samples = QDir(vantora).filePath(QStringLiteral("samples"));
        if (_go_to_path(samples)) _go_to_path(QDir(samples).filePath(QStringLiteral("data")));
    }
    // Done last, when the rows above and below are in place. If the folder does not exist, no row
    // is found and the view stays where it is.
    if (tree_nav_widget) tree_nav_widget->scroll_to_path(vantora);
}

bool LocalFileTreeNavWidgetMgr::_go_to_path(const QString& path) {
    return tree_nav_widget && tree_nav_widget->go_to_path(path);
}

void LocalFileTreeNavWidgetMgr::refresh() { _load_tree_view_elements(); }

void LocalFileTreeNavWidgetMgr::_on_load_elements(const QString& prefix, const QString& element_uuid) {
    _load_tree_view_elements(prefix, element_uuid);
}

void LocalFileTreeNavWidgetMgr::_create_new_folder(const QString& path, const QString& root_path,
                                                   const std::optional<QString>& root_element_uuid) {
    // The folder is made before its parent is listed again, so the new listing contains it. An
    // exception from the first call leaves the tree as it was.
    vantoracore::LocalFile::create_folder(path);
    _load_tree_view_elements(root_path, root_element_uuid);
}

void LocalFileTreeNavWidgetMgr::_on_delete_accepted(const QString& key, bool is_folder) {
    // The disk comes first: if deleting throws, the row stays in the tree. After success just that
    // row is removed, so open folders elsewhere stay open.
    vantoracore::LocalFile::delete_keys({key}, is_folder);
    if (tree_nav_widget) tree_nav_widget->delete_element(key);
    logger->info(QStringLiteral("Deleted file/folder: ") + key);
}

// Replaces dir_name for local paths, which may use native separators. On Windows "C:\data\a.csv"
// gives "C:/data", and "C:\a.csv" gives "C:/", where dir_name would cut the root down to "C:". A
// name without a separator gives an empty string.
QString LocalFileTreeNavWidgetMgr::_base_path_of_file(const QString& key) const {
    const QString path = QDir::fromNativeSeparators(key);
    if (!path.contains(QLatin1Char('/'))) return {};
    // QFileInfo keeps a drive's root whole and gives "/" for a file at the top.
    return QFileInfo(path).path();
}

// ---- the jobs -----------------------------------------------------------------------------------------------------

GetNavigateTreeViewElementsThread::GetNavigateTreeViewElementsThread(
    QObject* parent, Exp2WebsClientManagerPtr webs_client_mgr_, const ConnConfPtr& conn_conf_,
    std::optional<QString> prefix_, std::optional<QString> element_uuid_, OnFinished on_finished,
    std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
      webs_client_mgr(std::move(webs_client_mgr_)),
      api_manager(&vantoracore::api_manager_glbl()),
      conn_conf(clone_of(conn_conf_)),
      prefix(std::move(prefix_)),
      element_uuid(std::move(element_uuid_)) {}

// Collects a folder's listing page by page until there is no further token, the job is interrupted
// or the limit is reached. The outcome is read from raw_response, response, cut and op_result by
// the finish callback. If a page fails, the method returns early with the failed answer in
// raw_response, and the entries gathered so far are dropped.
void GetNavigateTreeViewElementsThread::_run() {
    if (!webs_client_mgr) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur to list files on"));
    const vantoracore::ClientResult client = webs_client_mgr->get_live_webs_client();
    // Kept in the job so the callback has a reason to show when no live client was found and
    // raw_response was therefore not set.
    op_result = client.op_result;
    if (!op_result.success) return;
    vantoracore::GetObjectStorageMetaRequest request;
    request.conn_conf = conn_conf;
    request.prefix = prefix.value_or(QString());
    request.max_size = ApiBasedTreeNavWidgetMgr::kMaxListedEntries;
    request.starting_token = std::nullopt;
    request.element_uuid = element_uuid.value_or(QString());
    constexpr std::size_t limit = vantoracore::LocalFileMetaTree::kMaxEntriesPerFolder;
    std::vector<vantoracore::ObjectStorageMeta> entries;
    for (;;) {
        raw_response = api_manager->get_response(request, client.webs_client);
        // op_result still says success here, from getting the client. The callback therefore also
        // has to test raw_response for null to recognise this as a failure.
        if (!raw_response) return;
        response = vantoracore::GetObjectStorageMetaResponse::from_response(*raw_response);
        if (!raw_response->op_result.success || !response) return;
        for (auto& m : response->meta_list) entries.push_back(std::move(m));
        const std::optional<QString> next = response->next_token;
        if (!next || next->isEmpty() || isInterruptionRequested()) break;
        // Reached when more pages exist. With a limit of 10 and pages of 4, the totals 4 and 8 go
        // on, and 12 stops here with cut set.
        if (entries.size() >= limit) {
            cut = true;
            logger->warning(QStringLiteral("Listed the first %1 entries of %2; the rest are left out")
                                .arg(QString::number(limit), request.prefix));
            break;
        }
        request.starting_token = next;
    }
    // A page can overshoot the limit, so the surplus is removed here. This also covers a last page
    // that overshoots with no token after it, which the check inside the loop does not see.
    if (entries.size() > limit) {
        entries.resize(limit);
        cut = true;
    }
    // response holds the last page's own data at this point; its list is replaced by all collected
    // entries, so the callback reads a single complete answer.
    response->meta_list = std::move(entries);
}

CloudCreateFolderThread::CloudCreateFolderThread(QObject* parent, const ConnConfPtr& conn_conf_, std::optional<QString> path_,
                                                 std::optional<QString> root_path_, Exp2WebsClientManagerPtr webs_client_mgr_,
                                                 std::optional<QString> root_element_uuid_, OnFinished on_finished,
                                                 std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
      conn_conf(clone_of(conn_conf_)),
      path(std::move(path_)),
      root_path(std::move(root_path_)),
      root_element_uuid(std::move(root_element_uuid_)),
      webs_client_mgr(std::move(webs_client_mgr_)),
      api_manager(std::make_unique<vantoracore::APIManager>()) {}

void CloudCreateFolderThread::_run() {
    if (!webs_client_mgr) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur to create the folder on"));
    const vantoracore::ClientResult client = webs_client_mgr->get_live_webs_client();
    op_result = client.op_result;
    // Without a live client the request is not sent, and its failure is what the callback reports.
    // Otherwise op_result is overwritten with the outcome of the request itself.
    if (!op_result.success) return;
    vantoracore::CreateFolderRequest request;
    request.full_path = path.value_or(QString());
    request.conn_conf = conn_conf;
    op_result = api_manager->get_op_result(request, client.webs_client);
}

DeleteKeyThread::DeleteKeyThread(QObject* parent, const ConnConfPtr& conn_conf_, std::optional<QString> key_,
                                 bool delete_sub_keys_, Exp2WebsClientManagerPtr webs_client_mgr_, OnFinished on_finished,
                                 std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
      conn_conf(clone_of(conn_conf_)),
      key(std::move(key_)),
      delete_sub_keys(delete_sub_keys_),
      webs_client_mgr(std::move(webs_client_mgr_)),
      api_manager(std::make_unique<vantoracore::APIManager>()) {}

// Deletes a key either with one request or in batches, as deletes_in_steps decides. In both cases
// op_result ends up with the outcome the callback reads; in batches it holds the last step's
// result, and keys removed by earlier steps stay removed if a later one fails.
void DeleteKeyThread::_run() {
    if (!webs_client_mgr) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur to delete on"));
    const vantoracore::ClientResult client = webs_client_mgr->get_live_webs_client();
    op_result = client.op_result;
    if (!op_result.success) return;
    vantoracore::DeleteKeysRequest request;
    request.keys = QStringList{key.value_or(QString())};
    request.delete_sub_keys = delete_sub_keys;
    request.conn_conf = conn_conf;
    if (!deletes_in_steps()) {
        op_result = api_manager->get_op_result(request, client.webs_client);
        return;
    }
    // max_keys limits what one request may delete, so control returns here between batches, where
    // a cancellation is noticed and progress can be reported.
    request.max_keys = kDeleteBatchKeys;
    for (;;) {
        // Checked before each request, so a batch under way is finished and counted before the
        // cancellation takes effect.
        if (isInterruptionRequested()) {
            op_result = vantoracore::OPResult::user_fail(
                QStringLiteral("The delete of %1 was cancelled after %2 keys").arg(key.value_or(QString()), QString::number(deleted_keys.load())));
            return;
        }
        const vantoracore::ResponsePtr answer = api_manager->get_response(request, client.webs_client);
        if (!answer) {
            op_result = vantoracore::OPResult::fail(QStringLiteral("The Ruzid Ivedur gave no answer"));
            return;
        }
        op_result = answer->op_result;
        if (!op_result.success) return;
        // Adds this batch to the running total and reports the total, not the batch. Answers of
        // 500 with more set and then 120 without it emit 500 and 620, and the second ends the
        // loop. A missing "more" reads as false and ends it too.
        deleted_keys += static_cast<qint64>(answer->body.value(QStringLiteral("deleted")).toDouble());
        Q_EMIT keys_deleted(deleted_keys.load());
        if (!answer->body.value(QStringLiteral("more")).toBool()) return;
    }
}

// Batches are used for deleting what lies under a key on S3. A single key, another kind of
// connection or a missing configuration goes out as one request.
bool DeleteKeyThread::deletes_in_steps() const {
    return delete_sub_keys && conn_conf && conn_conf->conn_type == vantoracore::VNTConn::S3;
}

// ---- worker storage -----------------------------------------------------------------------------------------------

ApiBasedTreeNavWidgetMgr::ApiBasedTreeNavWidgetMgr(ConnConfPtr conn_conf_, Exp2TreeNavWidget* tree_nav_widget_,
                                                   Exp2WebsClientManagerPtr webs_client_mgr_)
    : TreeNavWidgetMgr(std::move(conn_conf_), tree_nav_widget_), webs_client_mgr(std::move(webs_client_mgr_)) {
    notifier = &notifier_glbl();
    worker_fleet = &worker_fleet_glbl();
    // The first listing starts from the constructor. notifier must be set by then, as starting a
    // listing shows a notice through it.
    _initialize();
}

ApiBasedTreeNavWidgetMgr::~ApiBasedTreeNavWidgetMgr() = default;

// Needs both a client manager and a node behind it. The methods that start jobs return quietly
// when this is false.
bool ApiBasedTreeNavWidgetMgr::_has_worker() const { return webs_client_mgr && webs_client_mgr->node(); }

void ApiBasedTreeNavWidgetMgr::_initialize() { _start_get_tree_view_elements_thread(); }

void ApiBasedTreeNavWidgetMgr::refresh() { _start_get_tree_view_elements_thread(); }

void ApiBasedTreeNavWidgetMgr::_on_load_elements(const QString& prefix, const QString& element_uuid) {
    _start_get_tree_view_elements_thread(prefix, element_uuid);
}

// Starts a listing job for one folder, or for the top level when prefix and uuid are absent. The
// uuid goes with the job and comes back with it, so answers arriving in another order than the
// requests still reach their own rows.
void ApiBasedTreeNavWidgetMgr::_start_get_tree_view_elements_thread(const std::optional<QString>& prefix,
                                                                    const std::optional<QString>& element_uuid) {
    if (!_has_worker()) return;
    try {
        auto* job = new GetNavigateTreeViewElementsThread(tree_nav_widget.data(), webs_client_mgr, conn_conf, prefix,
                                                          element_uuid);
        // The callback captures a raw `this`, and a listing may outlast the manager that asked for
        // it. The expired weak pointer then keeps the callback from touching it.
        const std::weak_ptr<int> alive = m_alive;
        try {
            thread_manager->start_dynamic_thread(job, [this, alive](VNThread* finished) {
                if (alive.lock()) _on_api_get_tree_view_elements(qobject_cast<GetNavigateTreeViewElementsThread*>(finished));
            });
        } catch (...) {
            // The job belongs to this method until the start succeeds, so a throwing start has to
            // free it here. The rethrow lets the outer handler log and show the error.
            delete job;  // never started
            throw;
        }
        // The listing runs now: a notice that cannot show is no failure of it.
        try {
            notifier->show_status_bar(QStringLiteral("Reading files list from Ruzid Ivedur"));
        } catch (...) {
            logger->debug(QStringLiteral("The files list notice could not be shown"), true);
        }
    } catch (...) {
        const QString msg = QStringLiteral("Exception occurred while getting object storage meta. prefix: ") +
                            or_none(prefix) + QStringLiteral(" element_uuid: ") + or_none(element_uuid);
        logger->error(msg, true);
        message_box->error(msg, {.exc_info = true});
    }
}

void ApiBasedTreeNavWidgetMgr::_on_api_get_tree_view_elements(GetNavigateTreeViewElementsThread* job) {
    if (!job) return;
    // The answer's own result counts when there is one. Without an answer the job's op_result
    // explains why, for example that no live client was found.
    const vantoracore::OPResult result = job->raw_response ? job->raw_response->op_result : job->op_result;
    if (!result.success || !job->raw_response) {
        const QString messages = result.msgs.isEmpty() ? result.msg.value_or(QString()) : result.msgs.join(QStringLiteral("; "));
        logger->warning(QStringLiteral("get_tree_view_elements error ") + messages);
        notifier->show_status_bar(
            QStringLiteral("Could not read tree elements. Please check the app log for more info if the problem persists."));
        // A folder (or a view with nothing listed yet) says why it stays empty, instead of "Loading..." for good; a
        // refresh of a view that shows its entries keeps them.
        const QString shown = QStringLiteral("Could not list this folder: ") +
                              (messages.isEmpty() ? QStringLiteral("no answer from the Ruzid Ivedur") : messages);
        // A uuid means a folder row was waiting for this listing; without one the job was for the
        // top level.
        const bool folder = job->element_uuid && !job->element_uuid->isEmpty();
        bool blank = false;
        if (tree_nav_widget && !folder) {
            const QAbstractItemModel* model = tree_nav_widget->navigate_tree_view->model();
            const int rows = model ? model->rowCount() : 0;
            // Decides whether a failed top-level listing may overwrite the view: yes with no
            // model, no rows or the lone "Loading..." row, no as soon as real entries are shown.
            blank = rows == 0 || (rows == 1 && model->index(0, 0).data().toString() == QLatin1String("Loading..."));
        }
        if (tree_nav_widget && (folder || blank))
            tree_nav_widget->bind_elements({std::make_shared<VNTDirectoryTreeElement>(
                                               shown, QString(), QString(), std::nullopt, false, std::nullopt,
                                               std::vector<VNTDirectoryTreeElementPtr>{}, true, std::nullopt, true)},
                                           job->element_uuid);
        return;
    }
    // The request succeeded, but the answer could not be read as a listing. A debug setup raises
    // an error; otherwise it is logged and the tree stays as it was.
    if (!job->response) {
        if (vantoracore::CoreDef::DEBUG())
            throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur answered a listing with another kind of answer"));
        logger->debug(QStringLiteral("response is None or not isinstance(response, GetObjectStorageMetaResponse)"));
        return;
    }
    const std::vector<VNTDirectoryTreeElementPtr> elements = _convert_to_tree_element_list(job->response->meta_list);
    if (tree_nav_widget) tree_nav_widget->bind_elements(elements, job->element_uuid);
    // Shown after binding, so the notice about left-out entries refers to rows already on screen.
    // An empty prefix has no name to print and is called "this folder".
    if (job->cut)
        notifier->show_status_bar(QStringLiteral("Only the first %1 entries of %2 are listed")
                                      .arg(QString::number(vantoracore::LocalFileMetaTree::kMaxEntriesPerFolder),
                                           job->prefix.value_or(QString()).isEmpty() ? QStringLiteral("this folder")
                                                                                       : *job->prefix));
    if (job->webs_client_mgr && job->webs_client_mgr->node()) worker_fleet->refresh_node_system_stat(job->webs_client_mgr->node());
}

void ApiBasedTreeNavWidgetMgr::_create_new_folder(const QString& path, const QString& root_path,
                                                  const std::optional<QString>& root_element_uuid) {
    _start_create_new_folder_thread(path, root_path, root_element_uuid);
}

// Creates the folder in a job. root_path and the uuid are not needed for the creation itself; they
// go along so the finish handler can list the parent again.
void ApiBasedTreeNavWidgetMgr::_start_create_new_folder_thread(const QString& path, const QString& root_path,
                                                               const std::optional<QString>& root_element_uuid) {
    if (!_has_worker()) return;
    try {
        auto* job = new CloudCreateFolderThread(tree_nav_widget.data(), conn_conf, path, root_path, webs_client_mgr,
                                                root_element_uuid);
        const std::weak_ptr<int> alive = m_alive;
        try {
            thread_manager->start_dynamic_thread(job, [this, alive](VNThread* finished) {
                if (alive.lock()) _create_new_folder_thread_finished(qobject_cast<CloudCreateFolderThread*>(finished));
            });
        } catch (...) {
            // As with listings, a job whose start throws is still owned here and has to be freed
            // before the error goes on to the message box.
            delete job;
            throw;
        }
    } catch (...) {
        const QString msg = QStringLiteral("Exception occurred while creating new folder : ") + path;
        logger->error(msg, true);
        message_box->error(msg, {.exc_info = true});
    }
}

void ApiBasedTreeNavWidgetMgr::_create_new_folder_thread_finished(CloudCreateFolderThread* job) {
    if (!job) return;
    const vantoracore::OPResult& result = job->op_result;
    logger->debug(QStringLiteral("Create new folder op_result : ") + (result.success ? QStringLiteral("True") : QStringLiteral("False")));
    if (result.success) {
        // Lists just the parent again, under the row remembered in the job, so the new folder
        // appears without rebuilding the tree. If the uuid was unset, the listing becomes the top
        // level.
        _start_get_tree_view_elements_thread(job->root_path, job->root_element_uuid);
        return;
    }
    notifier->show_status_bar(QStringLiteral("Could not create new folder. Please view application logs for more info"));
    logger->error(QStringLiteral("Error creating folder: ") + or_none(result.msg) + QLatin1Char('\n') + or_none(result.details));
}

void ApiBasedTreeNavWidgetMgr::_on_delete_accepted(const QString& key, bool is_folder) {
    // A manager that does not permit deletion ends here, after the user's confirmation and before
    // a job exists.
    if (!_delete_key_allowed()) return;
    _start_delete_key_thread(key, is_folder);
}

void ApiBasedTreeNavWidgetMgr::_start_delete_key_thread(const QString& key, bool is_folder) {
    if (!_has_worker()) return;
    try {
        // is_folder becomes the job's delete_sub_keys, which takes in everything under the key
        // and, on S3, switches the job to batches.
        auto* job = new DeleteKeyThread(tree_nav_widget.data(), conn_conf, key, is_folder, webs_client_mgr);
        const std::weak_ptr<int> alive = m_alive;
        try {
            thread_manager->start_dynamic_thread(job, [this, alive](VNThread* finished) {
                if (alive.lock()) _delete_key_thread_finished(qobject_cast<DeleteKeyThread*>(finished));
            });
        } catch (...) {
            delete job;
            throw;
        }
    } catch (...) {
        const QString msg = QStringLiteral("Exception occurred deleting key : ") + key;
        logger->error(msg, true);
        message_box->error(msg, {.exc_info = true});
    }
}

void ApiBasedTreeNavWidgetMgr::_delete_key_thread_finished(DeleteKeyThread* job) {
    if (!job) return;
    const vantoracore::OPResult& result = job->op_result;
    logger->debug(QStringLiteral("Delete Keys op_result : ") + (result.success ? QStringLiteral("True") : QStringLiteral("False")));
    if (result.success) {
        // The whole top level is listed again, unlike on the local disk, where the single row is
        // removed. Folders that were open are closed by the new model.
        refresh();
        return;
    }
    // After a failure the tree is not reloaded: the status bar gives a short notice and the
    // details go to the log. A batched deletion may have removed some keys by then, and their rows
    // stay until the next refresh.
    notifier->show_status_bar(QStringLiteral("Could not delete item. Please view logs for more info"));
    logger->error(QStringLiteral("Error deleting folder: ") + or_none(result.msg) + QLatin1Char('\n') + or_none(result.details));
}
