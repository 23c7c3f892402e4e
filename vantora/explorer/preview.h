#pragma once
// The data preview under a connection view's navigation pane: the pane that shows the first rows of what the user
// picked (a table, else text, or "Loading..."), and the managers that fill it through a background job each: local
// files read their head on the job's thread, worker-bound sources ask the source's worker.
#include "base/vn_thread.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/storage_meta.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class exp2_peek_form;
}
namespace vantoracore {
class APIManager;
class Logger;
class WebsClientManager;
}  // namespace vantoracore
class CloudAppManager;
class MsgBox;
class Notifier;
class ThreadManager;
class VNTTM;

// Passive: computes nothing, starts nothing, raises no event. A new pane is hidden.
class Exp2PreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit Exp2PreviewWidget(QWidget* parent);
    ~Exp2PreviewWidget() override;

    std::unique_ptr<Ui::exp2_peek_form> ui;
    std::optional<vantoracore::DataFrame> df;  // the frame of the table on display
    VNTTM* grid_model = nullptr;               // the model over df; dropped with it (the view keeps its last model)

    // A frame shows as a table, else a text as plain text, else both views are disabled. Never changes the
    // pane's own visibility or enabled state.
    void display_data(const std::optional<QString>& preview_text = std::nullopt,
                      const std::optional<vantoracore::DataFrame>& preview_df = std::nullopt);
    void display_as_loading();
    void disable();
    void hide();
    void refresh();

    void _initialize();
    void _display_table();
    void _display_text();

private:
    QPointer<VNTTM> m_view_model;  // the model the table view holds, deleted when a new table replaces it
};

// The preview-ready announcement. Absent values travel as null QVariants, never as 0 or false.
class Exp2PreviewWidgetMgrEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
                                       std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes)>;

    // A handle that is no longer connected (or never was) is ignored.
    void on_preview_ready_disconnect(const QMetaObject::Connection& connection);
    // Subscribes handler for as long as `context` lives; no check for doubles (a handler connected twice runs
    // twice). Whatever a handler throws goes to the uncaught-error hook.
    QMetaObject::Connection on_preview_ready_connect(const QObject* context, Handler handler);
    void on_preview_ready(bool has_df, const std::optional<QString>& key, const std::optional<qint64>& sample_rows,
                          const std::optional<qint64>& total_rows, const std::optional<qint64>& total_size_in_bytes);

Q_SIGNALS:
    void _on_preview_ready(bool has_df, QVariant key, QVariant sample_rows, QVariant total_rows,
                           QVariant total_size_in_bytes);
};

// Drives one preview pane for one source view; keeps nothing of the last preview. The pane is hidden as soon as a
// manager exists.
class Exp2PreviewWidgetMgr {
public:
    explicit Exp2PreviewWidgetMgr(Exp2PreviewWidget* preview_widget);
    virtual ~Exp2PreviewWidgetMgr();
    Exp2PreviewWidgetMgr(const Exp2PreviewWidgetMgr&) = delete;
    Exp2PreviewWidgetMgr& operator=(const Exp2PreviewWidgetMgr&) = delete;

    QPointer<Exp2PreviewWidget> preview_widget;  // not owned: the source's view owns it
    std::unique_ptr<MsgBox> message_box;
    vantoracore::Logger* logger = nullptr;
    std::unique_ptr<Exp2PreviewWidgetMgrEvents> events;
    // Whether the total of the result being announced was counted (a whole file read) rather than estimated.
    bool total_rows_exact = false;

    void refresh();
    // True when the preview's job was started.
    virtual bool start_preview(const vantoracore::ConnConfPtr& conn_conf, const std::optional<QString>& key = std::nullopt) = 0;
    // Fills the pane (a frame, else a text; with neither it is left as it was), then announces — every time.
    void _on_preview_result(const std::optional<QString>& key = std::nullopt,
                            const std::optional<QString>& preview_text = std::nullopt,
                            const std::optional<vantoracore::DataFrame>& df = std::nullopt,
                            const std::optional<qint64>& sample_rows = std::nullopt,
                            const std::optional<qint64>& total_rows = std::nullopt,
                            const std::optional<qint64>& total_size_in_bytes = std::nullopt);
    void disable();
    void display_as_loading();
    void hide();
    void display();
    // A preview still being read is finished here, shown and announced before this returns, so what is confirmed
    // next carries its figures. Nothing to do for a kind that does not wait for its answer.
    virtual void finish_pending() {}
    // The previews started so far are dropped when they end: the pane now shows something else (a folder, a file
    // with no preview).
    virtual void drop_pending() {}

private:
    void _display_data(const std::optional<QString>& preview_text, const std::optional<vantoracore::DataFrame>& df);
};

// One local file's preview read (LocalFile::get_file_read_stats: the file's head only) on its own thread.
class LocalPreviewThread : public VNThread {
    Q_OBJECT
public:
    LocalPreviewThread(QObject* parent, QString path, std::optional<QString> key);

    QString path;
    std::optional<QString> key;
    quint64 preview_number = 0;  // set by the manager: only the latest preview is shown
    // Written on the job thread, read after it finished; none when the read failed (op_result says why, in the
    // reader's words).
    std::optional<vantoracore::FileReadStats> stats;
    bool delivered = false;  // its answer was handled already (by finish_pending)

protected:
    void _run() override;

private:
    const std::function<vantoracore::FileReadStats(const QString&)> m_reader;  // the installed one, taken at the start
};

// What a local preview job reads a file with: LocalFile::get_file_read_stats unless replaced (tests hold a read
// back to overlap previews). Called on the job's thread.
using LocalPreviewReader = std::function<vantoracore::FileReadStats(const QString& path)>;
LocalPreviewReader& local_preview_reader();

// Files on this machine: each start_preview reads the file's head in a job of its own, so a click never waits on
// the disk; when several overlap, only the one started last is shown and announced.
class Exp2LocalFilePreviewWidgetMgr : public Exp2PreviewWidgetMgr {
public:
    explicit Exp2LocalFilePreviewWidgetMgr(Exp2PreviewWidget* preview_widget);
    ~Exp2LocalFilePreviewWidgetMgr() override;

    ThreadManager* thread_manager = nullptr;

    // conn_conf must be a LocalFileConnConf (TypeError otherwise, before anything starts). Starts the job and
    // returns true at once; the outcome comes through the preview-ready announcement: a table and its figures, a
    // text, or a failure's reason as the pane's text (logged "Could not preview <path>"). A head with nothing to
    // show hides the pane. A registry time-out is thrown.
    bool start_preview(const vantoracore::ConnConfPtr& conn_conf, const std::optional<QString>& key = std::nullopt) override;
    void _on_local_preview_read(LocalPreviewThread* preview_thread);
    void drop_pending() override { ++m_last_preview_number; }
    // Waits for the latest preview's head read (bounded, as a click waited before it moved off the GUI thread).
    void finish_pending() override;

private:
    quint64 m_last_preview_number = 0;
    QPointer<LocalPreviewThread> m_latest;  // the job of the latest preview until the registry releases it
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // jobs' callbacks check it: the manager may go first
};

// One preview request to the source's worker, run on its own thread. Holds a clone of the caller's configuration.
class PreviewThread : public VNThread {
    Q_OBJECT
public:
    static constexpr qint64 DEFAULT_PREVIEW_SIZE = 1000;
    static inline const QString DEFAULT_PREVIEW_METHOD = QStringLiteral("TOP");

    // Writes the defaults into the caller's configuration where it has none, then keeps a clone of it.
    PreviewThread(QObject* parent, std::shared_ptr<vantoracore::WebsClientManager> webs_client_mgr,
                  const vantoracore::ConnConfPtr& conn_conf, std::optional<QString> key = std::nullopt,
                  bool popup_error = false, std::optional<QString> success_msg = std::nullopt,
                  std::optional<QString> error_msg = std::nullopt);

    vantoracore::APIManager* api_manager = nullptr;
    std::shared_ptr<vantoracore::WebsClientManager> webs_client_mgr;
    vantoracore::ConnConfPtr conn_conf;
    std::optional<QString> key;
    bool popup_error = false;
    quint64 preview_number = 0;  // set by the manager: only the latest preview is shown
    // Written on the job thread, read after it finished; none when no request was sent.
    std::optional<vantoracore::PreviewResponse> preview_response;

protected:
    void _run() override;
};

// Buckets, worker files and databases: each start_preview starts one job; when several overlap, only the one
// started last is shown and announced.
class Exp2CloudPreviewWidgetMgr : public Exp2PreviewWidgetMgr {
public:
    Exp2CloudPreviewWidgetMgr(Exp2PreviewWidget* preview_widget,
                              std::shared_ptr<vantoracore::WebsClientManager> webs_client_mgr);
    ~Exp2CloudPreviewWidgetMgr() override;

    std::shared_ptr<vantoracore::WebsClientManager> webs_client_mgr;  // the source's; neither made nor ended here
    Notifier* notifier = nullptr;
    ThreadManager* thread_manager = nullptr;
    CloudAppManager* worker_fleet = nullptr;

    // Starts the job and returns true at once; the outcome comes through the preview-ready announcement. Fills
    // sample_size (1000) and sampling_method ("TOP") into conn_conf where unset. A registry time-out is thrown.
    bool start_preview(const vantoracore::ConnConfPtr& conn_conf, const std::optional<QString>& key = std::nullopt) override;
    bool start_preview(const vantoracore::ConnConfPtr& conn_conf, const std::optional<QString>& key, bool popup_error,
                       const QString& error_msg = QStringLiteral("Could not preview data"));
    void _display_extension_error_if_required(PreviewThread* preview_thread);
    void _on_api_get_preview_data(PreviewThread* preview_thread);
    void drop_pending() override { ++m_last_preview_number; }

private:
    quint64 m_last_preview_number = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // jobs' callbacks check it: the manager may go first
};
