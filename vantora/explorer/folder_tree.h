#pragma once
// The explorer's folder-tree browser: a lazily filled tree of folders and files (Exp2TreeNavWidget), the signals
// through which it reports (Exp2TreeNavWidgetEvents), and the managers that fill it from one storage: the local
// disk (LocalFileTreeNavWidgetMgr, synchronous on the GUI thread) and storage reached through a worker
// (WorkerNodeTreeNavWidgetMgr for a worker's folders, CloudTreeNavWidgetMgr for a bucket), whose listing,
// folder and delete requests run as background jobs.
//
// Elements travel as the tree's own shared objects: a listener gets the very element the tree shows. Keys match
// as a whole and case-sensitively (VNTDirectoryTreeModel::find_by_key). Everything here runs on the GUI thread
// except the jobs' _run.
#include "base/tree_store_dir.h"
#include "base/vn_thread.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/storage_meta.h"

#include <QMetaObject>
#include <atomic>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class CloudAppManager;
class MsgBox;
class Notifier;
class ThreadManager;
namespace vantoracore {
class Logger;
}

using Exp2WebsClientManagerPtr = std::shared_ptr<vantoracore::WebsClientManager>;

// ---- the events -----------------------------------------------------------------------------------------------

// Each connect operation connects `handler` for as long as `context` lives, with Qt's default connection type
// (direct on the GUI thread); whatever the handler throws goes to the uncaught-error hook, never into Qt. A
// handler connected twice runs twice. The disconnect operations take the connection a connect returned and
// ignore one that is not (or no longer) connected; they may run on any thread.
class Exp2TreeNavWidgetEvents : public QObject {
    Q_OBJECT
public:
    using LoadHandler = std::function<void(const QString& prefix, const QString& element_uuid)>;
    using ElementHandler = std::function<void(const VNTDirectoryTreeElementPtr& element)>;
    using Handler = std::function<void()>;

    QMetaObject::Connection on_load_elements_connect(const QObject* context, LoadHandler handler);
    void on_load_elements(const QString& prefix, const QString& element_uuid);
    void on_nav_element_selected_disconnect(const QMetaObject::Connection& connection);
    QMetaObject::Connection on_nav_element_selected_connect(const QObject* context, ElementHandler handler);
    void on_nav_element_selected(const VNTDirectoryTreeElementPtr& selected_element);
    void on_nav_element_double_clicked_disconnect(const QMetaObject::Connection& connection);
    QMetaObject::Connection on_nav_element_double_clicked_connect(const QObject* context, ElementHandler handler);
    void on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& selected_element);
    QMetaObject::Connection on_load_completed_connect(const QObject* context, Handler handler);
    void on_load_completed();

Q_SIGNALS:
    void _on_load_elements(const QString& prefix, const QString& element_uuid);
    void _on_nav_element_selected(const VNTDirectoryTreeElementPtr& element);
    void _on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& element);
    void _on_load_completed();
};

// ---- the widget -------------------------------------------------------------------------------------------------

namespace Ui {
class exp2_tree_browser_form_widget;
}

class Exp2TreeNavWidget : public QWidget {
    Q_OBJECT
public:
    explicit Exp2TreeNavWidget(QWidget* parent = nullptr);
    ~Exp2TreeNavWidget() override;

    // The view's resize precision: 0 measures each column width on the rows in view only.
    static constexpr int kSizedRows = 0;

    vantoracore::Logger* logger = nullptr;
    std::unique_ptr<Ui::exp2_tree_browser_form_widget> ui;
    VNTTreeView* navigate_tree_view = nullptr;
    std::unique_ptr<Exp2TreeNavWidgetEvents> events;

    void hide();
    void display();

    // The element of the view's current row; null when there is none.
    VNTDirectoryTreeElementPtr selected_element() const;

    // Without a parent uuid (none or empty) the elements become a new tree; otherwise they replace the children of
    // the folder with that uuid, which is marked loaded. Columns 0-2 are then sized to their contents and
    // on_load_completed is emitted. A folder answer whose uuid the tree no longer holds (the tree was rebuilt
    // while it was listed) is dropped with a debug line: nothing changes and nothing is emitted.
    void bind_elements(const std::vector<VNTDirectoryTreeElementPtr>& elements,
                       const std::optional<QString>& parent_element_uuid = std::nullopt);

    // The first root element's prefix when the tree has one that is not empty; the empty root otherwise.
    QString root_path() const;
    // The folder an empty root listing stands for ("/" unless the source says otherwise): an empty worker home
    // is still the home, where an upload or a new folder goes.
    void set_empty_root(const QString& path) { m_empty_root = path; }
    // Expands the row with that key (an unloaded folder requests its entries at once); false when no loaded
    // row has it.
    bool go_to_path(const QString& path);
    // Scrolls just far enough to show the row with that key; nothing when there is none.
    void scroll_to_path(const QString& path);
    // Removes the row with that key and everything under it; nothing when there is none.
    void delete_element(const QString& key);
    // Shows a row count on the row with that key. An empty or absent key or an absent count is ignored; 0 is a
    // value. No tree, or no row with that key, is logged as an error.
    void set_total_rows(const std::optional<QString>& key, std::optional<qint64> total_rows, bool exact = false);

    // The current model, null before the first root binding.
    VNTDirectoryTreeModel* tree_model() const;

private:
    QString m_empty_root = QStringLiteral("/");
    void _create_tree_view();
    void _create_event_handlers();
    void _on_tree_view_item_double_click(const QModelIndex& index);
    void _on_tree_view_expand(const QModelIndex& index);
    void _load_elements(const QString& prefix, const QString& element_uuid);
    void _item_selected(const VNTDirectoryTreeElementPtr& element);
    void _on_tree_view_item_click(const QModelIndex& index);
    // Fits Name, Last Modified and Size to the rows in view. Widths only grow: a folder opened later never takes
    // a column back below what it showed, and a column the user sized is left alone. A hidden view has no rows
    // in view, so the fit waits for the view's first show.
    void _resize_columns_to_navigate_tree_view_contents();
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::optional<QModelIndex> _find(const QString& key) const;
    bool _fitting = false;
    bool _fit_pending = false;
    QSet<int> _user_sized;
};

// ---- the managers -----------------------------------------------------------------------------------------------

// What every tree manager shares: the conversion of listings into tree elements, the new-folder dialog, the
// delete confirmation and the forwarding of row counts. The constructor connects the widget's load requests to
// the manager's _on_load_elements for as long as the manager lives, so a manager that goes stops answering.
class TreeNavWidgetMgr {
public:
    TreeNavWidgetMgr(vantoracore::ConnConfPtr conn_conf, Exp2TreeNavWidget* tree_nav_widget);
    virtual ~TreeNavWidgetMgr();
    TreeNavWidgetMgr(const TreeNavWidgetMgr&) = delete;
    TreeNavWidgetMgr& operator=(const TreeNavWidgetMgr&) = delete;

    vantoracore::ConnConfPtr conn_conf;
    QPointer<Exp2TreeNavWidget> tree_nav_widget;
    vantoracore::Logger* logger = nullptr;
    ThreadManager* thread_manager = nullptr;
    std::unique_ptr<MsgBox> message_box;

    virtual void refresh() = 0;
    // Folders first, each group in the incoming order (the list is reordered in place); a folder listed with
    // its children carries them converted, any other folder one "Loading..." placeholder. With a clock, the
    // dates are shown as its wall-clock readings (the text of a local-time stamp, no zone in brackets).
    static std::vector<VNTDirectoryTreeElementPtr> _convert_to_tree_element_list(
        std::vector<vantoracore::ObjectStorageMeta>& cloud_node_file_meta_list, LocalWallClock* local_clock = nullptr);
    // Asks for a name under the selected folder (or the folder of the selected file, or the tree's root path).
    void on_new_folder();
    // Asks "Confirm delete" for the selected row; "Please select an item to delete" with nothing selected.
    void on_nav_tree_item_delete_request();
    void set_total_rows(const std::optional<QString>& key, std::optional<qint64> total_rows, bool exact = false);

    // The folder part of a key: the text before its last "/", trailing "/" removed unless only "/" remain;
    // empty when the key holds no "/".
    static QString dir_name(const QString& key);

protected:
    virtual void _on_load_elements(const QString& prefix, const QString& element_uuid) = 0;
    virtual void _create_new_folder(const QString& path, const QString& root_path,
                                    const std::optional<QString>& root_element_uuid) = 0;
    virtual void _on_delete_accepted(const QString& key, bool is_folder) = 0;
    // The folder of a selected file's key; local paths override it with the platform's rules.
    virtual QString _base_path_of_file(const QString& key) const;

    // Parent of the connections to the widget: they go with the manager.
    std::unique_ptr<QObject> m_context;

private:
    void _register_widget_events();
};

// The local disk, listed and changed synchronously on the GUI thread. Failures are not caught here: from a
// direct call they go to the caller, from the widget's load request to the uncaught-error hook.
class LocalFileTreeNavWidgetMgr : public TreeNavWidgetMgr {
public:
    LocalFileTreeNavWidgetMgr(vantoracore::ConnConfPtr conn_conf, Exp2TreeNavWidget* tree_nav_widget);

    std::unique_ptr<vantoracore::LocalFileMetaTree> local_file_meta_tree;

    // Lists the file-system root, then opens the folders down to home, ~/vantora, ~/vantora/samples and
    // ~/vantora/samples/data as far as they exist and scrolls to ~/vantora (when it exists).
    void initialize();
    void refresh() override;

    void _load_tree_view_elements(const QString& prefix = {}, const std::optional<QString>& element_uuid = std::nullopt);
    void _go_to_initial_path();
    bool _go_to_path(const QString& path);

protected:
    void _on_load_elements(const QString& prefix, const QString& element_uuid) override;
    void _create_new_folder(const QString& path, const QString& root_path,
                            const std::optional<QString>& root_element_uuid) override;
    void _on_delete_accepted(const QString& key, bool is_folder) override;
    QString _base_path_of_file(const QString& key) const override;
};

// ---- the jobs -----------------------------------------------------------------------------------------------------

// Each job takes its own clone of the configuration when built, so the GUI may change the source's record
// while the job runs.
class GetNavigateTreeViewElementsThread : public VNThread {
    Q_OBJECT
public:
    GetNavigateTreeViewElementsThread(QObject* parent, Exp2WebsClientManagerPtr webs_client_mgr,
                                      const vantoracore::ConnConfPtr& conn_conf, std::optional<QString> prefix,
                                      std::optional<QString> element_uuid, OnFinished on_finished = {},
                                      std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    Exp2WebsClientManagerPtr webs_client_mgr;
    vantoracore::APIManager* api_manager = nullptr;
    vantoracore::ConnConfPtr conn_conf;
    std::optional<QString> prefix;
    std::optional<QString> element_uuid;
    // The worker's answer; null until it arrived.
    vantoracore::ResponsePtr raw_response;
    // The answer read as a listing; none until it arrived or when it is of another kind. Pages are followed
    // until the folder ends or kMaxEntriesPerFolder entries arrived; `cut` says the listing stopped there.
    std::optional<vantoracore::GetObjectStorageMetaResponse> response;
    bool cut = false;

protected:
    void _run() override;
};

class CloudCreateFolderThread : public VNThread {
    Q_OBJECT
public:
    CloudCreateFolderThread(QObject* parent, const vantoracore::ConnConfPtr& conn_conf, std::optional<QString> path,
                            std::optional<QString> root_path, Exp2WebsClientManagerPtr webs_client_mgr,
                            std::optional<QString> root_element_uuid = std::nullopt, OnFinished on_finished = {},
                            std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    vantoracore::ConnConfPtr conn_conf;
    std::optional<QString> path;
    std::optional<QString> root_path;
    std::optional<QString> root_element_uuid;
    Exp2WebsClientManagerPtr webs_client_mgr;
    std::unique_ptr<vantoracore::APIManager> api_manager;

protected:
    void _run() override;
};

class DeleteKeyThread : public VNThread {
    Q_OBJECT
public:
    DeleteKeyThread(QObject* parent, const vantoracore::ConnConfPtr& conn_conf, std::optional<QString> key,
                    bool delete_sub_keys, Exp2WebsClientManagerPtr webs_client_mgr, OnFinished on_finished = {},
                    std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    vantoracore::ConnConfPtr conn_conf;
    std::optional<QString> key;
    bool delete_sub_keys = false;
    Exp2WebsClientManagerPtr webs_client_mgr;
    std::unique_ptr<vantoracore::APIManager> api_manager;
    // A bucket folder goes in steps of this many keys, with progress between them and a cancel that stops the next.
    static constexpr int kDeleteBatchKeys = 1000;
    std::atomic<qint64> deleted_keys{0};

    // True when the delete goes in steps (a bucket folder).
    bool deletes_in_steps() const;

Q_SIGNALS:
    void keys_deleted(qint64 so_far);

protected:
    void _run() override;
};

// Storage reached through a worker: every listing, new folder and delete is a background job. A failed listing
// shows in the folder's row, the status bar and the log; a job that cannot be started in an error box. A folder
// is read in pages of 1000 entries and shows at most the first 10 000 (as a local folder), with a word when cut.
class ApiBasedTreeNavWidgetMgr : public TreeNavWidgetMgr {
public:
    // Lists the root level at once when webs_client_mgr has a worker.
    ApiBasedTreeNavWidgetMgr(vantoracore::ConnConfPtr conn_conf, Exp2TreeNavWidget* tree_nav_widget,
                             Exp2WebsClientManagerPtr webs_client_mgr);
    ~ApiBasedTreeNavWidgetMgr() override;

    static constexpr int kMaxListedEntries = 1000;

    Exp2WebsClientManagerPtr webs_client_mgr;
    Notifier* notifier = nullptr;
    CloudAppManager* worker_fleet = nullptr;

    virtual bool _delete_key_allowed() const { return true; }
    void refresh() override;

    void _start_get_tree_view_elements_thread(const std::optional<QString>& prefix = QString(),
                                              const std::optional<QString>& element_uuid = std::nullopt);
    void _on_api_get_tree_view_elements(GetNavigateTreeViewElementsThread* get_nav_tree_elements_thread);
    void _start_create_new_folder_thread(const QString& path, const QString& root_path,
                                         const std::optional<QString>& root_element_uuid = std::nullopt);
    void _create_new_folder_thread_finished(CloudCreateFolderThread* create_folder_thread);
    void _start_delete_key_thread(const QString& key, bool is_folder);
    void _delete_key_thread_finished(DeleteKeyThread* delete_key_thread);

protected:
    void _initialize();
    void _on_load_elements(const QString& prefix, const QString& element_uuid) override;
    void _create_new_folder(const QString& path, const QString& root_path,
                            const std::optional<QString>& root_element_uuid) override;
    void _on_delete_accepted(const QString& key, bool is_folder) override;

private:
    bool _has_worker() const;
    // Gone with the manager: a job that finishes after it calls nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// A worker's own folders.
class WorkerNodeTreeNavWidgetMgr : public ApiBasedTreeNavWidgetMgr {
public:
    using ApiBasedTreeNavWidgetMgr::ApiBasedTreeNavWidgetMgr;
};

// The keys of a bucket, listed through a worker; never deletes.
class CloudTreeNavWidgetMgr : public ApiBasedTreeNavWidgetMgr {
public:
    using ApiBasedTreeNavWidgetMgr::ApiBasedTreeNavWidgetMgr;
    bool _delete_key_allowed() const override { return false; }
};
