#pragma once
// Files on the user's machine: the manager (Exp2LocalFileConnMgr), its view on Exp2ConnBaseWidget with the
// worker selector hidden for good, and the navigator, a bare pane around the folder-tree browser.
//
// Everything runs on the GUI thread and synchronously (the tree lists the disk at once), except the preview, which
// reads the file's head in a job of its own (a Parquet file's footer is read at once), and _un_register_events,
// which the panel's delete job runs.
#include "explorer/file_source_base.h"
#include "explorer/source_view.h"
#include "explorer/folder_tree.h"

#include "vantoracore/conn_conf.h"

#include <QMetaObject>
#include <memory>
#include <optional>
#include <vector>

class Exp2LocalFilePreviewWidgetMgr;
namespace Ui {
class exp2_disk_browser_form_widget;
}

class Exp2LocalFileConnNavWidget : public Exp2ConnNavBaseWidget {
    Q_OBJECT
public:
    Exp2LocalFileConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task);
    ~Exp2LocalFileConnNavWidget() override;

    std::unique_ptr<Ui::exp2_disk_browser_form_widget> ui;
    Exp2TreeNavWidget* tree_nav_widget = nullptr;  // shown from the start; no loading text

    void _register_events();
};

class Exp2LocalFileConnWidget : public Exp2ConnBaseWidget {
    Q_OBJECT
public:
    Exp2LocalFileConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task);

    void create_navigation_widgets(QWidget* parent) override;
    // The base panes, with the worker selector hidden for good (it stays in wn_widget).
    void create_widgets() override;
};

class Exp2LocalFileConnMgr : public Exp2FileConnMgr {
public:
    Exp2LocalFileConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task, QWidget* conn_holder_widget,
                         vantoracore::CloudNodePtr node = nullptr);
    ~Exp2LocalFileConnMgr() override;

    // After the base: checks the configuration's kind (CoreError "Expected conn_conf type LocalFileConnConf but
    // found : <kind>"), builds the pane managers, connects the handlers and lists the disk.
    void init() override;
    // Also drops a preview still being read: its answer would show a file the reloaded tree may not select.
    void refresh() override;

    // What the preview reads: a copy of conn_conf that gets the same file_path and never the sampling fields.
    std::shared_ptr<vantoracore::LocalFileConnConf> preview_conn_conf;
    std::unique_ptr<LocalFileTreeNavWidgetMgr> tree_nav_widget_mgr;
    std::unique_ptr<Exp2LocalFilePreviewWidgetMgr> preview_widget_mgr;

    void create_conn_widget() override;
    void _update_conn_conf(const QString& key) override;
    // Hands the path to the desktop; a refusal or failure is logged as a warning and goes no further.
    void _try_opening_other_file_type(const QString& path);
    // Every file but one whose key ends in ".parquet" (case-sensitive); never a folder.
    static bool _preview_allowed_for(const QString& key, bool is_folder);
    static inline const QString NO_PREVIEW_TEXT = QStringLiteral("Parquet files have no preview here. Load reads the file.");

    Exp2LocalFileConnWidget* view() const;
    Exp2TreeNavWidget* tree_nav_widget() const;

protected:
    Exp2ConnBaseWidget* _file_view() const override;
    Exp2TreeNavWidget* _nav_tree() const override;
    TreeNavWidgetMgr* _tree_mgr() const override;
    Exp2PreviewWidgetMgr* _preview_mgr() const override;
    void _preview_element(const VNTDirectoryTreeElementPtr& element) override;
    // Files the application cannot open go to the desktop.
    bool _opened_elsewhere(const QString& key, bool from_ok) override;
    QString _preview_ready_log_head() const override;
};
