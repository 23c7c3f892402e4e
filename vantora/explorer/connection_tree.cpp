/*
 * Shows defined connections as a tree and reports clicks on its rows. The manager filters the
 * groups by region, has the converter turn the remaining ones into rows, binds those to the view
 * as a new model and then marks the wanted connection. In the other direction, a click or right
 * click is mapped from its index to a tree element and emitted through the events object, whose
 * subscribers run guarded. Marking looks the uuid up in the bound model, so a bind has to come
 * first.
 */
#include "explorer/connection_tree.h"

#include "base/app_status.h"
#include "base/uncaught.h"
#include "ui_ui_explorer_connection_tree_form.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <utility>

namespace {

QString bool_text(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// The element behind an index of the connection tree; none for another kind of row or no row.
ExploreConnTreeElementPtr conn_tree_element(const QModelIndex& index) {
    // An invalid index or a row of another kind fails a cast and ends as null. The returned
    // pointer shares ownership, so the element outlives a rebind started by a handler.
    auto* node = dynamic_cast<ExploreConnTreeNode*>(TreeModel::get_node(index));
    return node ? std::dynamic_pointer_cast<ExploreConnTreeElement>(node->ref) : nullptr;
}

QMetaObject::Connection connect_guarded(Exp2ConnTreeWidgetEvents* events,
                                        void (Exp2ConnTreeWidgetEvents::*signal)(ExploreConnTreeElementPtr),
                                        const QObject* context, Exp2ConnTreeWidgetEvents::Handler handler) {
    // The connection ends when context is destroyed, so a subscriber need not disconnect by hand.
    // An empty handler is accepted and does nothing.
    return QObject::connect(events, signal, context, [h = std::move(handler)](ExploreConnTreeElementPtr element) {
        run_guarded([&] {
            if (h) h(std::move(element));
        });
    });
}

}  // namespace

// ---- events -----------------------------------------------------------------------------------------------

QMetaObject::Connection Exp2ConnTreeWidgetEvents::on_conn_tree_item_right_clicked_connect(const QObject* context,
                                                                                        Handler handler) {
    return connect_guarded(this, &Exp2ConnTreeWidgetEvents::_on_conn_tree_item_right_clicked, context,
                           std::move(handler));
}

void Exp2ConnTreeWidgetEvents::on_conn_tree_item_right_clicked(ExploreConnTreeElementPtr tree_element) {
    Q_EMIT _on_conn_tree_item_right_clicked(std::move(tree_element));
}

QMetaObject::Connection Exp2ConnTreeWidgetEvents::on_conn_tree_item_clicked_connect(const QObject* context,
                                                                                  Handler handler) {
    return connect_guarded(this, &Exp2ConnTreeWidgetEvents::_on_conn_tree_item_clicked, context, std::move(handler));
}

void Exp2ConnTreeWidgetEvents::on_conn_tree_item_clicked(ExploreConnTreeElementPtr tree_element) {
    Q_EMIT _on_conn_tree_item_clicked(std::move(tree_element));
}

// ---- pane -------------------------------------------------------------------------------------------------

Exp2ConnTreeWidget::Exp2ConnTreeWidget(QWidget* parent) : QWidget(parent) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
    ui = std::make_unique<Ui::exp2_source_tree_form>();
    ui->setupUi(this);
    // The view must exist before _create_event_handlers connects to its signals, and events before
    // the first click is passed on.
    _create_tree_view();
    events = std::make_unique<Exp2ConnTreeWidgetEvents>();
    _create_event_handlers();
}

Exp2ConnTreeWidget::~Exp2ConnTreeWidget() = default;

void Exp2ConnTreeWidget::_create_tree_view() {
    conn_tree_view = new VNTTreeView(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(conn_tree_view->sizePolicy().hasHeightForWidth());
    conn_tree_view->setSizePolicy(policy);
    conn_tree_view->setObjectName(QStringLiteral("conn_tree_view"));
    conn_tree_view->header()->setVisible(true);
    // Without this policy Qt does not emit customContextMenuRequested, and right clicks would not
    // reach the handler.
    conn_tree_view->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->verticalLayout->addWidget(conn_tree_view);
}

void Exp2ConnTreeWidget::_create_event_handlers() {
    connect(conn_tree_view, &QTreeView::clicked, this,
            [this](const QModelIndex& index) { run_guarded([&] { _on_tree_view_item_click(index); }); });
    connect(conn_tree_view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { run_guarded([&] { _on_tree_view_item_right_clicked(pos); }); });
}

void Exp2ConnTreeWidget::_on_tree_view_item_click(const QModelIndex& index) {
    ExploreConnTreeElementPtr element = conn_tree_element(index);
    if (!element) {
        logger->error(QStringLiteral("Clicked row is not a connection tree row"));
        return;
    }
    events->on_conn_tree_item_clicked(std::move(element));
}

// Qt gives the position of a custom context menu on a scroll area in viewport coordinates, which
// is what indexAt takes, so nothing is mapped.
void Exp2ConnTreeWidget::_on_tree_view_item_right_clicked(const QPoint& event) {
    // Below the last row (or on no row) there is nothing to report.
    const QModelIndex at = conn_tree_view->indexAt(event);
    if (ExploreConnTreeElementPtr element = conn_tree_element(at)) {
        // The menu is about the row under the pointer: that row shows selected while it is open.
        if (QItemSelectionModel* selection = conn_tree_view->selectionModel())
            selection->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Selecting from code does not emit clicked, so subscribers get the right click event
        // alone.
        events->on_conn_tree_item_right_clicked(std::move(element));
    }
}

void Exp2ConnTreeWidget::bind_conn_tree(std::vector<ExploreConnTreeElementPtr> elements) {
    // Both must be read before setModel, after which the view hands out the new model and a new
    // selection model. On the first bind there is no old model, hence the null tests below.
    QAbstractItemModel* old_model = conn_tree_view->model();
    QItemSelectionModel* old_selection = conn_tree_view->selectionModel();
    auto* model = new ExploreConnTreeModel(std::move(elements));
    // setModel takes no ownership, so this parent is what frees the last bound model together with
    // the view.
    model->setParent(conn_tree_view);
    // setModel releases neither the old model nor its selection model. Later, not now: the bind may run from
    // inside a handler of the old model's view.
    conn_tree_view->setModel(model);
    if (old_selection) old_selection->deleteLater();
    if (old_model) old_model->deleteLater();
    // Acts on the current model, so it has to follow setModel. A rebind thus opens all branches
    // again, whatever was collapsed before.
    conn_tree_view->expandAll();
}

void Exp2ConnTreeWidget::mark_as_selected(const QString& conn_uuid) {
    auto* model = dynamic_cast<ExploreConnTreeModel*>(conn_tree_view->model());
    if (!model) {
        logger->error(QStringLiteral("Connection tree marked before it was bound"));
        return;
    }
    // An unknown uuid changes nothing and is not logged. A match is selected without a click being
    // reported.
    if (const std::optional<QModelIndex> index = model->find_by_uuid(conn_uuid))
        conn_tree_view->selectionModel()->select(*index, QItemSelectionModel::SelectCurrent);
}

// ---- converter --------------------------------------------------------------------------------------------

Exp2DefinedConnectionGroupConverter::Exp2DefinedConnectionGroupConverter()
    : logger(&vantoracore::log_manager_glbl().get_logger()) {}

// Makes one of two shapes. A branch group gives a single region row holding a launch row and then
// the connections, placed in folders by key; a flat group gives one row per connection, named by
// the whole key. With can_write true, connections that are not writable are left out; with false,
// none is dropped for that reason.
std::vector<ExploreConnTreeElementPtr> Exp2DefinedConnectionGroupConverter::create_element_list_from_group(
    const Exp2DefinedConnectionGroup& conn_group, bool can_write) {
    // One connection that cannot be a row (a worker connection without its instance id) must not take the
    // whole tree with it.
    auto refused = [this](const vantoracore::DefinedConnection& conn, const vantoracore::CoreError& e) {
        logger->warning(QStringLiteral("Connection %1 is left out of the connection tree: %2").arg(conn.uuid, e.message()));
    };

    if (conn_group.show_in_a_branch) {
        ExploreConnTreeElementPtr region_row = ExploreConnTreeElement::create_region_element(conn_group.region);
        // Pushed first, so it stays above the connections. The region row is returned even when no
        // connection passes the filter.
        region_row->sub_elements.push_back(ExploreConnTreeElement::create_launch_new_element(conn_group.region));
        for (const Exp2DefinedConnectionPtr& conn : conn_group.conn_list) {
            if (can_write && !conn->can_write) continue;
            try {
                _insert_tree(region_row, *conn, conn->key);
            } catch (const vantoracore::CoreError& e) {
                refused(*conn, e);
            }
        }
        return {region_row};
    }

    std::vector<ExploreConnTreeElementPtr> rows;
    for (const Exp2DefinedConnectionPtr& conn : conn_group.conn_list) {
        if (can_write && !conn->can_write) {
            logger->debug(QStringLiteral("%1 -> %2 %3 %4")
                              .arg(bool_text(can_write), conn->uuid, conn->key, bool_text(conn->can_write)));
            continue;
        }
        try {
            // The key is not split here: "sales/eu/orders" stays one row with that name.
            rows.push_back(ExploreConnTreeElement::create_from_defined_connection(conn->key, *conn));
        } catch (const vantoracore::CoreError& e) {
            refused(*conn, e);
        }
    }
    return rows;
}

// For the key "sales/eu/orders" this finds or makes the folder sales under root, then eu inside
// it, and adds the row orders there. A later "sales/us" reuses sales.
void Exp2DefinedConnectionGroupConverter::_insert_tree(const ExploreConnTreeElementPtr& root,
                                                       const vantoracore::DefinedConnection& conn, const QString& key) {
    const QStringList parts = key.split(QLatin1Char('/'));  // keeps empty parts; "" gives one empty part
    // The row is made first, so a refused connection leaves no folders behind.
    ExploreConnTreeElementPtr row = ExploreConnTreeElement::create_from_defined_connection(parts.last(), conn);
    ExploreConnTreeElement* current = root.get();
    // Stops before the last part, which names the row itself. A key without a slash skips the loop
    // and lands directly under root.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString& part = parts[i];
        ExploreConnTreeElement* found = nullptr;
        for (const ExploreConnTreeElementPtr& child : current->sub_elements)
            if (child->name == part) {
                found = child.get();
                break;
            }
        if (!found) {
            auto folder = std::make_shared<ExploreConnTreeElement>(part, conn.region, ExploreConnTreeElementType::DIRECTORY);
            // Taken before the move, which empties folder. The raw pointer stays valid as
            // sub_elements grows, because the list holds shared pointers and not the elements
            // themselves.
            found = folder.get();
            current->sub_elements.push_back(std::move(folder));
        }
        current = found;
    }
    current->sub_elements.push_back(std::move(row));
}

// ---- manager ----------------------------------------------------------------------------------------------

Exp2ConnTreeWidgetMgr::Exp2ConnTreeWidgetMgr(Exp2ConnTreeWidget* conn_tree_widget_, bool can_write_,
                                             vantoracore::CloudRegionPtr region_)
    : conn_tree_widget(conn_tree_widget_),
      can_write(can_write_),
      region(std::move(region_)),
      converter(std::make_unique<Exp2DefinedConnectionGroupConverter>()) {}

void Exp2ConnTreeWidgetMgr::show(const std::vector<Exp2DefinedConnectionGroup>& conn_groups,
                                 const std::optional<QString>& selected_conn_uuid) {
    std::vector<ExploreConnTreeElementPtr> elements;
    for (const Exp2DefinedConnectionGroup& group : conn_groups) {
        // Without a region set, all groups are shown; with one, just those whose hash_key equals
        // the region's.
        if (region && group.hash_key() != region->hash_key()) continue;
        for (ExploreConnTreeElementPtr& row : converter->create_element_list_from_group(group, can_write))
            elements.push_back(std::move(row));
    }
    conn_tree_widget->bind_conn_tree(std::move(elements));
    // Must follow the bind: before the first one there is no tree model to search, and a later
    // bind brings a fresh selection model, which would lose the mark.
    if (selected_conn_uuid) conn_tree_widget->mark_as_selected(*selected_conn_uuid);
}
