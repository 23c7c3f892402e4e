#pragma once
// The explorer's connection tree: the pane that shows regions, "New Worker" rows, folders and saved
// connections and reports left and right clicks on a row; the manager that fills it from the panel's groups;
// and the converter that turns one group into rows (folders along the connections' slash-separated keys).
#include "base/tree_store_conn.h"
#include "explorer/explore_task.h"

#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppState;
class VNTTreeView;
namespace vantoracore {
class Logger;
}
namespace Ui {
class exp2_source_tree_form;
}

// The pane's signals; each carries the clicked row's element as it is. Handlers run inside the emitting call,
// on the GUI thread; whatever a handler throws goes to the uncaught-error hook.
class Exp2ConnTreeWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(ExploreConnTreeElementPtr tree_element)>;

    QMetaObject::Connection on_conn_tree_item_right_clicked_connect(const QObject* context, Handler handler);
    void on_conn_tree_item_right_clicked(ExploreConnTreeElementPtr tree_element);
    QMetaObject::Connection on_conn_tree_item_clicked_connect(const QObject* context, Handler handler);
    void on_conn_tree_item_clicked(ExploreConnTreeElementPtr tree_element);

Q_SIGNALS:
    void _on_conn_tree_item_right_clicked(ExploreConnTreeElementPtr tree_element);
    void _on_conn_tree_item_clicked(ExploreConnTreeElementPtr tree_element);
};

class Exp2ConnTreeWidget : public QWidget {
    Q_OBJECT
public:
    explicit Exp2ConnTreeWidget(QWidget* parent);
    ~Exp2ConnTreeWidget() override;

    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    std::unique_ptr<Ui::exp2_source_tree_form> ui;
    VNTTreeView* conn_tree_view = nullptr;
    std::unique_ptr<Exp2ConnTreeWidgetEvents> events;

    // Shows `elements` (the root rows with their sub-elements) as the whole tree, every branch expanded and
    // no row selected. The previous model and its selection are released.
    void bind_conn_tree(std::vector<ExploreConnTreeElementPtr> elements);
    // Selects the first row whose uuid begins with conn_uuid, in place of the last press's or mark's selection.
    // Neither moves the current row nor scrolls nor emits a click; a uuid no row carries changes nothing.
    void mark_as_selected(const QString& conn_uuid);

    void _create_tree_view();
    void _create_event_handlers();
    void _on_tree_view_item_click(const QModelIndex& index);
    void _on_tree_view_item_right_clicked(const QPoint& event);
};

// Turns one group into the tree's top-level rows. Keeps no state between calls.
class Exp2DefinedConnectionGroupConverter {
public:
    Exp2DefinedConnectionGroupConverter();

    vantoracore::Logger* logger = nullptr;

    // In a branch: one region row whose first child is "New Worker", then the connections filed along their
    // keys. Flat: one row per connection, named by its whole key. With can_write, read-only connections are
    // left out. A connection that cannot be made into a row is left out with a warning naming its uuid.
    std::vector<ExploreConnTreeElementPtr> create_element_list_from_group(const Exp2DefinedConnectionGroup& conn_group,
                                                                          bool can_write = false);
    // Files the connection's row under root along key ("/"-separated; every part counts, empty ones too),
    // making folder rows as needed. Names compare exactly; nothing is sorted.
    static void _insert_tree(const ExploreConnTreeElementPtr& root, const vantoracore::DefinedConnection& conn,
                             const QString& key);
};

// Fills one connection tree pane from the panel's groups.
class Exp2ConnTreeWidgetMgr {
public:
    // can_write: only writable connections are offered. region: only groups of that region are shown.
    explicit Exp2ConnTreeWidgetMgr(Exp2ConnTreeWidget* conn_tree_widget, bool can_write = false,
                                   vantoracore::CloudRegionPtr region = nullptr);

    Exp2ConnTreeWidget* conn_tree_widget = nullptr;  // owned by the explorer panel
    bool can_write = false;
    vantoracore::CloudRegionPtr region;
    std::unique_ptr<Exp2DefinedConnectionGroupConverter> converter;

    // Rebuilds the whole tree from the groups in the order given, binds it (also when empty) and, with a uuid,
    // marks that connection's row.
    void show(const std::vector<Exp2DefinedConnectionGroup>& conn_groups,
              const std::optional<QString>& selected_conn_uuid = std::nullopt);
};
