#pragma once
// What the tree-based file sources (local files, worker files, buckets) share: the three panes every one of
// them drives the same way, the handlers of the tree, preview and OK/Cancel buttons, and the building of the
// result on OK or a double-click. A kind supplies its view, its tree and preview managers, how a key is written
// into its configuration and how a selected element is previewed.
#include "base/tree_store_dir.h"
#include "explorer/source_base.h"

#include <QMetaObject>
#include <memory>
#include <optional>
#include <vector>

class Exp2PreviewWidgetMgr;
class Exp2SamplingSettingsWidgetMgr;
class Exp2SelectedKeyWidgetMgr;
class Exp2ActionButtonsWidgetMgr;
class Exp2TreeNavWidget;
class TreeNavWidgetMgr;
namespace vantoracore {
class SamplingSettings;
}

class Exp2FileConnMgr : public Exp2ConnMgr {
public:
    using Exp2ConnMgr::Exp2ConnMgr;
    ~Exp2FileConnMgr() override;

    std::unique_ptr<Exp2SamplingSettingsWidgetMgr> sampling_settings_widget_mgr;
    std::unique_ptr<Exp2SelectedKeyWidgetMgr> selected_key_widget_mgr;
    std::unique_ptr<Exp2ActionButtonsWidgetMgr> action_buttons_widget_mgr;

    // Reloads the tree, hides preview and sampling, and shows key and buttons only to a task that writes.
    void refresh() override;
    void _register_events();
    void _un_register_events() override;
    // Writes the key into conn_conf and into the preview's copy.
    virtual void _update_conn_conf(const QString& key) = 0;
    void _on_nav_element_selected(const VNTDirectoryTreeElementPtr& element);
    // A file (never a folder) becomes the result at once, without sampling.
    void _on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& element);
    void _on_preview_ready(bool has_df, const std::optional<QString>& key = std::nullopt,
                           std::optional<qint64> sample_rows = std::nullopt, std::optional<qint64> total_rows = std::nullopt,
                           std::optional<qint64> total_size_in_bytes = std::nullopt);
    void _on_ok();
    // The key typed into the strip becomes the selection: its tree row (when listed), preview and sampling.
    void _on_key_typed();
    void _on_cancel();
    void _on_display() override;
    void on_new_folder() override;
    void on_nav_tree_item_delete_request() override;
    std::optional<QString> shown_folder() const override;
    void sync_selection() override;
    bool relist_folder(const QString& folder) override;

protected:
    // The kind's tree once it has listed something; null before, or when the view is gone.
    Exp2TreeNavWidget* _listed_tree() const;
    // A folder has no data of its own to show: the preview pane says what it is.
    void _show_folder(const VNTDirectoryTreeElementPtr& element);
    // Folders, and keys ending in ".csv", ".xlsx", ".parquet" or ".part" (case-sensitive).
    static bool _data_preview_allowed_for(const QString& key, bool is_folder);
    // The kind's view and tree; CoreError when they are gone.
    virtual Exp2ConnBaseWidget* _file_view() const = 0;
    virtual Exp2TreeNavWidget* _nav_tree() const = 0;
    // The kind's managers; none before they are built.
    virtual TreeNavWidgetMgr* _tree_mgr() const = 0;
    virtual Exp2PreviewWidgetMgr* _preview_mgr() const = 0;
    // refresh() after the tree: each pane that exists.
    void _refresh_panes();
    // Builds the sampling, key and button pane managers on the view.
    void _create_pane_mgrs(Exp2ConnBaseWidget* v);
    // What follows the shared part of a selection: the kind decides whether and how the element is previewed.
    virtual void _preview_element(const VNTDirectoryTreeElementPtr& element) = 0;
    // A key the kind opens some other way instead of making it a result (on OK when from_ok, else on a
    // double-click); true when it did.
    virtual bool _opened_elsewhere(const QString& key, bool from_ok);
    virtual QString _preview_ready_log_head() const;
    // Every handler connected, for the destructor of the kind (which runs before its managers go).
    void _disconnect_all();

private:
    void _build_result(const vantoracore::SamplingSettings& sampling);
    std::vector<QMetaObject::Connection> m_connections;
    // Handlers check it: the view may outlive the manager.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
