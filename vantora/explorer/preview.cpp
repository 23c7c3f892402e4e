/*
 * Previews the selected source as a table or as plain text, with one manager for local files and
 * one for cloud workers. start_preview gives a job the next number and starts it through the
 * thread registry; the job leaves its outcome in its own fields. When it ends, the manager
 * compares that number with the last one given out, so only the newest selection reaches the pane.
 * A result that passes is shown first and then announced through the events object with its row
 * counts and size. The callbacks hold a liveness token, so a job may outlast its manager.
 */
#include "explorer/preview.h"

#include "ui_ui_explorer_preview_form.h"

#include "base/message_box.h"
#include "base/notifier.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "grid/grid_model.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/storage_meta.h"
#include "vantoracore/utils.h"

namespace {

// The signal carries optional values as QVariant, where a null variant means absent. This keeps an
// unknown count apart from zero: 0 rows arrives as 0, while no count arrives as no value.
QVariant to_variant(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant to_variant(const std::optional<qint64>& v) { return v ? QVariant(*v) : QVariant(); }
std::optional<QString> text_of(const QVariant& v) { return v.isNull() ? std::nullopt : std::optional<QString>(v.toString()); }
std::optional<qint64> number_of(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
}

// A result's message text: its message, then the further messages it carries, one a line.
QString message_text(const vantoracore::OPResult& r) {
    QStringList lines;
    if (r.msg && !r.msg->isEmpty()) lines << *r.msg;
    // Repeated lines are dropped: a message "A" with further messages "A", "B", "B" gives "A" and
    // "B" on two lines.
    for (const QString& m : r.msgs)
        if (!lines.contains(m)) lines << m;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// ---- the pane ---------------------------------------------------------------------------------------------------

Exp2PreviewWidget::Exp2PreviewWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::exp2_peek_form>()) {
    ui->setupUi(this);
    _initialize();
}

// Defined here because destroying the form through its unique_ptr needs the complete form type,
// which the generated ui header supplies.
Exp2PreviewWidget::~Exp2PreviewWidget() = default;

// A table wins when both a table and a text are given. With neither, the frame is dropped and both
// views are disabled, but what is visible stays as it was.
void Exp2PreviewWidget::display_data(const std::optional<QString>& preview_text,
                                     const std::optional<vantoracore::DataFrame>& preview_df) {
    if (!preview_text && !preview_df) {
        df.reset();
        grid_model = nullptr;
        disable();
        return;
    }
    if (preview_df) {
        df = preview_df;
        auto* model = new VNTTM(nullptr, *preview_df, false);  // no type icons in the header
        // A view does not own its model, so the pane takes it; the last model then goes with the
        // pane.
        model->setParent(this);
        grid_model = model;
        ui->table_view->setModel(model);
        // The old model is deleted only after the view has switched to the new one, so the view
        // never points at a deleted model. setModel() does not delete the old one itself, so
        // without this line each preview would leave one behind until the pane goes.
        if (m_view_model && m_view_model != model) delete m_view_model.data();
        m_view_model = model;
        _display_table();
        return;
    }
    // df and grid_model describe a table on display, so a text clears them. The view keeps its
    // hidden model until the next table replaces it.
    df.reset();
    grid_model = nullptr;
    // File contents and worker messages are never rendered as rich text.
    ui->text_edit->setPlainText(*preview_text);
    _display_text();
}

// Shows the pane with the loading label alone. Old contents stay in the hidden views until a
// result replaces them; the label goes when _display_table or _display_text runs.
void Exp2PreviewWidget::display_as_loading() {
    setVisible(true);
    ui->loading_label->setVisible(true);
    ui->table_view->setVisible(false);
    ui->text_edit->setVisible(false);
}

// Greys the two views without hiding them. The next table or text enables its own view again and
// leaves the other disabled.
void Exp2PreviewWidget::disable() {
    ui->table_view->setEnabled(false);
    ui->text_edit->setEnabled(false);
}

void Exp2PreviewWidget::hide() { setVisible(false); }

void Exp2PreviewWidget::refresh() { _initialize(); }

// Shared by the constructor and refresh(). The pane is hidden first, so clearing its parts is not
// seen; it stays hidden until loading starts or a result is displayed.
void Exp2PreviewWidget::_initialize() {
    hide();
    df.reset();
    grid_model = nullptr;
    ui->table_view->setVisible(false);
    ui->text_edit->setPlainText(QString());
    ui->text_edit->setVisible(false);
    ui->selected_columns_label->setVisible(false);
    ui->read_all_columns_check->setVisible(false);
}

// Together with _display_text this keeps one thing in view at a time: the table, the text or the
// loading label. Each of the two must therefore switch off what the others switched on.
void Exp2PreviewWidget::_display_table() {
    ui->table_view->setEnabled(true);
    ui->table_view->setVisible(true);
    ui->text_edit->setEnabled(false);
    ui->text_edit->setVisible(false);
    ui->loading_label->setVisible(false);
}

void Exp2PreviewWidget::_display_text() {
    ui->text_edit->setVisible(true);
    ui->text_edit->setEnabled(true);
    ui->table_view->setEnabled(false);
    ui->table_view->setVisible(false);
    ui->loading_label->setVisible(false);
}

// ---- the announcement -------------------------------------------------------------------------------------------

void Exp2PreviewWidgetMgrEvents::on_preview_ready_disconnect(const QMetaObject::Connection& connection) {
    QObject::disconnect(connection);
}

QMetaObject::Connection Exp2PreviewWidgetMgrEvents::on_preview_ready_connect(const QObject* context, Handler handler) {
    // The subscription ends when context is destroyed, so a handler may use that object without
    // disconnecting first. The guard sits inside the slot, which keeps a handler's exception from
    // travelling through Qt's signal delivery. An empty handler is accepted and does nothing.
    return connect(this, &Exp2PreviewWidgetMgrEvents::_on_preview_ready, context,
                   [h = std::move(handler)](bool has_df, const QVariant& key, const QVariant& sample_rows,
                                            const QVariant& total_rows, const QVariant& total_size_in_bytes) {
                       run_guarded([&] {
                           if (h)
                               h(has_df, text_of(key), number_of(sample_rows), number_of(total_rows),
                                 number_of(total_size_in_bytes));
                       });
                   });
}

void Exp2PreviewWidgetMgrEvents::on_preview_ready(bool has_df, const std::optional<QString>& key,
                                                  const std::optional<qint64>& sample_rows,
                                                  const std::optional<qint64>& total_rows,
                                                  const std::optional<qint64>& total_size_in_bytes) {
    Q_EMIT _on_preview_ready(has_df, to_variant(key), to_variant(sample_rows), to_variant(total_rows),
                             to_variant(total_size_in_bytes));
}

// ---- the managers' base -----------------------------------------------------------------------------------------

Exp2PreviewWidgetMgr::Exp2PreviewWidgetMgr(Exp2PreviewWidget* preview_widget_)
    : preview_widget(preview_widget_),
      message_box(std::make_unique<MsgBox>(preview_widget_)),
      logger(&vantoracore::log_manager_glbl().get_logger()),
      events(std::make_unique<Exp2PreviewWidgetMgrEvents>()) {
    // A pane that already shows something goes out of sight until this manager has something to
    // display.
    hide();
}

Exp2PreviewWidgetMgr::~Exp2PreviewWidgetMgr() = default;

void Exp2PreviewWidgetMgr::refresh() {
    if (preview_widget) preview_widget->refresh();
}

// The order matters: the pane is filled before the event goes out, so a handler finds the new
// preview already displayed. The event goes out even when there is neither text nor table; has_df
// is then false, and the key and counts are passed on as given.
void Exp2PreviewWidgetMgr::_on_preview_result(const std::optional<QString>& key, const std::optional<QString>& preview_text,
                                              const std::optional<vantoracore::DataFrame>& df,
                                              const std::optional<qint64>& sample_rows,
                                              const std::optional<qint64>& total_rows,
                                              const std::optional<qint64>& total_size_in_bytes) {
    _display_data(preview_text, df);
    events->on_preview_ready(df.has_value(), key, sample_rows, total_rows, total_size_in_bytes);
}

void Exp2PreviewWidgetMgr::_display_data(const std::optional<QString>& preview_text,
                                         const std::optional<vantoracore::DataFrame>& df) {
    // An empty result must not reach the pane, whose own branch for it would drop the frame and
    // disable the views. Callers decide what an empty result looks like; the local manager, for
    // one, hides the pane.
    if (!preview_text && !df) return;
    if (!preview_widget) return;
    preview_widget->display_data(preview_text, df);
    display();
}

void Exp2PreviewWidgetMgr::disable() {
    if (preview_widget) preview_widget->disable();
}

void Exp2PreviewWidgetMgr::display_as_loading() {
    if (preview_widget) preview_widget->display_as_loading();
}

void Exp2PreviewWidgetMgr::hide() {
    if (preview_widget) preview_widget->hide();
}

// Enables the pane as a whole. Which of its two views accepts input was already settled when the
// data was displayed.
void Exp2PreviewWidgetMgr::display() {
    if (!preview_widget) return;
    preview_widget->setVisible(true);
    preview_widget->setEnabled(true);
}

// ---- local files ------------------------------------------------------------------------------------------------

LocalPreviewReader& local_preview_reader() {
    // Starts out empty, and with an empty reader LocalPreviewThread reads the file through
    // LocalFile. A reader assigned here takes the place of that call.
    static LocalPreviewReader reader;
    return reader;
}

// The base class is initialised before the members, so the error message is built from path_
// before path takes its contents by move.
LocalPreviewThread::LocalPreviewThread(QObject* parent, QString path_, std::optional<QString> key_)
    : VNThread(parent, {}, std::nullopt, QStringLiteral("Could not preview ") + path_),
      path(std::move(path_)),
      key(std::move(key_)),
      m_reader(local_preview_reader()) {}

// Runs in the job and touches no widget. Success leaves stats set; a CoreError leaves stats empty
// and op_result failed, and the manager tells the two apart by these fields. Exceptions of other
// types pass through to the base class.
void LocalPreviewThread::_run() {
    try {
        // Bounded: the file's head only, never a full scan.
        stats = m_reader ? m_reader(path) : vantoracore::LocalFile::get_file_read_stats(path);
    } catch (const vantoracore::CoreError& e) {
        logger->error(QStringLiteral("Could not preview ") + path, true);
        // The reader's own words ("File not found: ...", "Not a regular file: ..."), never the exception's.
        op_result = vantoracore::OPResult::fail(e.message());
    }
}

Exp2LocalFilePreviewWidgetMgr::Exp2LocalFilePreviewWidgetMgr(Exp2PreviewWidget* preview_widget_)
    : Exp2PreviewWidgetMgr(preview_widget_), thread_manager(&thread_manager_glbl()) {}

Exp2LocalFilePreviewWidgetMgr::~Exp2LocalFilePreviewWidgetMgr() = default;

bool Exp2LocalFilePreviewWidgetMgr::start_preview(const vantoracore::ConnConfPtr& conn_conf,
                                                  const std::optional<QString>& key) {
    // The cast also yields null for a null configuration, so that case ends in the same TypeError
    // as a connection of another kind.
    const auto* local = dynamic_cast<const vantoracore::LocalFileConnConf*>(conn_conf.get());
    if (!local)
        throw vantoracore::CoreError(vantoracore::ErrorKind::TypeError,
                                     QStringLiteral("A local file preview needs a local file connection"));
    // The job holds the path itself: the source writes the next selection into the same configuration.
    // Owned by the pane: a pane that goes while the job runs leaves it to end on its own.
    auto* job = new LocalPreviewThread(preview_widget.data(), local->file_path, key);
    // The number decides which job may fill the pane. Select file A, then B: A gets 1 and B gets
    // 2, so when A ends late, 1 differs from 2 and its result is dropped, whatever the order in
    // which the jobs finish.
    job->preview_number = ++m_last_preview_number;
    // The callback captures a bare this. It is used only while the token can still be locked,
    // which stops being possible once the manager and its m_alive are gone.
    const std::weak_ptr<int> alive = m_alive;
    try {
        thread_manager->start_dynamic_thread(job, [this, alive](VNThread* finished) {
            if (alive.lock()) _on_local_preview_read(qobject_cast<LocalPreviewThread*>(finished));
        });
    } catch (...) {
        delete job;  // never started
        throw;
    }
    // Set only after the start succeeded, so finish_pending never waits on a job that was deleted
    // because it could not start.
    m_latest = job;
    return true;
}

// Delivers the newest preview at once instead of waiting for the registry's callback. Returns
// without waiting when there is no job, when its result was already delivered, or when its number
// is no longer the last one given out.
void Exp2LocalFilePreviewWidgetMgr::finish_pending() {
    LocalPreviewThread* job = m_latest.data();
    if (!job || job->delivered || job->preview_number != m_last_preview_number) return;
    // Blocks the calling thread until the job has ended; only then are its stats and op_result
    // complete and fit to read.
    job->wait();
    _on_local_preview_read(job);
}

void Exp2LocalFilePreviewWidgetMgr::_on_local_preview_read(LocalPreviewThread* preview_thread) {
    if (!preview_thread || preview_thread->delivered) return;
    // A result can arrive twice, from finish_pending and from the registry's callback. Marking it
    // before anything else makes the second arrival return at once, so the event is not announced
    // again.
    preview_thread->delivered = true;
    if (preview_thread->preview_number != m_last_preview_number) {
        // Overtaken: a later selection's preview is on its way, and only that one may fill the pane.
        logger->debug(QStringLiteral("Preview %1 dropped: preview %2 was started after it")
                          .arg(QString::number(preview_thread->preview_number), QString::number(m_last_preview_number)));
        return;
    }
    if (!preview_widget) return;
    const vantoracore::OPResult& result = preview_thread->op_result;
    // A job that reports success but brought no stats is handled as a failure too, with the
    // general text naming the path.
    if (!result.success || !preview_thread->stats) {
        const QString why = message_text(result);
        const QString text = why.isEmpty() ? QStringLiteral("Could not preview ") + preview_thread->path : why;
        // Greys both views first; displaying the text right after enables the text view again, so
        // the message can be selected while the table stays disabled.
        disable();
        _on_preview_result(preview_thread->key, text);
        return;
    }
    const vantoracore::FileReadStats& stats = *preview_thread->stats;
    // Stays absent for a text preview, so handlers can tell "no table" from "a table of 0 rows".
    std::optional<qint64> sample_rows;
    if (stats.preview_df) sample_rows = stats.preview_df->row_count();
    // Valid only during the announcement below. Handlers run inside that call and can read it
    // there to learn whether the total is a count or an estimate; it is reset straight afterwards
    // so that it does not colour a later preview.
    total_rows_exact = stats.estimated_rows && stats.estimated_rows_exact;
    _on_preview_result(preview_thread->key, stats.preview_text, stats.preview_df, sample_rows, stats.estimated_rows,
                       stats.file_size);
    total_rows_exact = false;
    // Nothing to show (an empty or binary file): no pane, rather than a loading text that never ends.
    if (!stats.preview_text && !stats.preview_df) hide();
}

// ---- worker previews --------------------------------------------------------------------------------------------

PreviewThread::PreviewThread(QObject* parent, std::shared_ptr<vantoracore::WebsClientManager> webs_client_mgr_,
                             const vantoracore::ConnConfPtr& conn_conf_, std::optional<QString> key_, bool popup_error_,
                             std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, {}, std::move(success_msg), std::move(error_msg)),
      api_manager(&vantoracore::api_manager_glbl()),
      webs_client_mgr(std::move(webs_client_mgr_)),
      key(std::move(key_)),
      popup_error(popup_error_) {
    // The defaults stay in the caller's configuration; the job reads its own copy, since the source writes the
    // next selection into the caller's object while the job runs.
    if (conn_conf_) {
        // Values the caller already set are kept. The defaults go in before the clone, so the
        // job's copy carries them as well, and the copy is complete before the job starts.
        if (!conn_conf_->sample_size) conn_conf_->sample_size = DEFAULT_PREVIEW_SIZE;
        if (!conn_conf_->sampling_method) conn_conf_->sampling_method = DEFAULT_PREVIEW_METHOD;
        conn_conf = conn_conf_->clone();
    }
}

// Gets a live client, sends the request, then unpacks the answer. Each step that fails returns
// with its reason in op_result and leaves preview_response empty, so the manager need not know
// which step it was.
void PreviewThread::_run() {
    if (!webs_client_mgr) {
        op_result = vantoracore::OPResult::fail(QStringLiteral("No Ruzid Ivedur to preview with"));
        return;
    }
    const vantoracore::ClientResult client = webs_client_mgr->get_live_webs_client();
    // Taken over first, so a failed connection is reported in the client's own words. On success
    // the worker's answer replaces it below.
    op_result = client.op_result;
    if (!op_result.success) return;
    vantoracore::PreviewRequest request;
    request.conn_conf = conn_conf;
    const vantoracore::ResponsePtr response = api_manager->get_response(request, client.webs_client);
    if (!response) {
        op_result = vantoracore::OPResult::fail(QStringLiteral("The Ruzid Ivedur gave no answer"));
        return;
    }
    preview_response = vantoracore::PreviewResponse::from_response(*response);
    // A refusal by the worker also arrives as a response: preview_response is then set although
    // op_result says failure, so op_result has to be checked first.
    op_result = preview_response->op_result;
}

Exp2CloudPreviewWidgetMgr::Exp2CloudPreviewWidgetMgr(Exp2PreviewWidget* preview_widget_,
                                                     std::shared_ptr<vantoracore::WebsClientManager> webs_client_mgr_)
    : Exp2PreviewWidgetMgr(preview_widget_),
      webs_client_mgr(std::move(webs_client_mgr_)),
      notifier(&notifier_glbl()),
      thread_manager(&thread_manager_glbl()),
      worker_fleet(&worker_fleet_glbl()) {}

Exp2CloudPreviewWidgetMgr::~Exp2CloudPreviewWidgetMgr() = default;

bool Exp2CloudPreviewWidgetMgr::start_preview(const vantoracore::ConnConfPtr& conn_conf, const std::optional<QString>& key) {
    return start_preview(conn_conf, key, false);
}

// Returns true as soon as the job has started; the outcome comes later through the callback. A
// missing client manager is not refused here: the job then ends with a failed result, which
// reaches the pane like other failures. Numbering and liveness work as for local files, but there
// is no delivered mark, since the registry's callback is the only way a result arrives here.
bool Exp2CloudPreviewWidgetMgr::start_preview(const vantoracore::ConnConfPtr& conn_conf, const std::optional<QString>& key,
                                              bool popup_error, const QString& error_msg) {
    auto* job = new PreviewThread(preview_widget.data(), webs_client_mgr, conn_conf, key, popup_error, std::nullopt,
                                  error_msg);
    job->preview_number = ++m_last_preview_number;
    const std::weak_ptr<int> alive = m_alive;
    try {
        thread_manager->start_dynamic_thread(job, [this, alive](VNThread* finished) {
            if (alive.lock()) _on_api_get_preview_data(qobject_cast<PreviewThread*>(finished));
        });
    } catch (...) {
        delete job;  // never started
        throw;
    }
    return true;
}

void Exp2CloudPreviewWidgetMgr::_display_extension_error_if_required(PreviewThread* preview_thread) {
    if (!preview_thread || !preview_thread->conn_conf) return;
    const vantoracore::VNTConn kind = preview_thread->conn_conf->conn_type;
    const vantoracore::VNTConnInfo info = vantoracore::VNTConnInfo::of(kind);
    const QString msgs = message_text(preview_thread->op_result);
    if (!info.is_extension) return;
    // Python raises ModuleNotFoundError when a driver package is absent, and SQLAlchemy raises
    // NoSuchModuleError when it knows no dialect of that name. Other failures, such as a wrong
    // password, leave the message in the pane without this box.
    if (!msgs.contains(QLatin1String("ModuleNotFoundError")) && !msgs.contains(QLatin1String("NoSuchModuleError"))) return;
    const QString text =
        QStringLiteral("The Ruzid Ivedur you are using does not have the necessary driver installed for ") +
        vantoracore::VNTConnNames::get_name(kind) + (info.is_relational ? QStringLiteral(" database") : QString()) +
        QStringLiteral(".\n\nPlease install the driver by clicking 'Install Driver' at the top, or use a cloud option "
                       "with the required driver already installed.");
    message_box->information(text, {.custom_pixmap_resource = vantoracore::VNTConnIcons::get_icon_path(kind)});
}

void Exp2CloudPreviewWidgetMgr::_on_api_get_preview_data(PreviewThread* preview_thread) {
    if (!preview_thread) return;
    // Tested before the result is looked at, so a failure that was overtaken leaves no status bar
    // text and opens no box either.
    if (preview_thread->preview_number != m_last_preview_number) {
        // Overtaken: a later selection's preview is on its way, and only that one may fill the pane.
        logger->debug(QStringLiteral("Preview %1 dropped: preview %2 was started after it")
                          .arg(QString::number(preview_thread->preview_number), QString::number(m_last_preview_number)));
        return;
    }
    const vantoracore::OPResult& result = preview_thread->op_result;
    const QString msgs = message_text(result);
    // An error is logged and put in the status bar, while a warning is only logged. Both then take
    // the same way into the pane, with the full message text.
    if (!result.success) {
        if (result.error) {
            logger->error(QStringLiteral("Explore preview error: ") + msgs);
            // Why, in the first line of the source's own message; the pane below shows all of it.
            const QString why = result.msg.value_or(QString()).section(QLatin1Char('\n'), 0, 0).trimmed();
            // With the message "Access denied" followed by a line of detail, the bar reads "Could
            // not preview data: Access denied". An absent or blank first line gives the general
            // sentence instead.
            notifier->show_status_bar(why.isEmpty() ? QStringLiteral("Could not preview data.")
                                                    : QStringLiteral("Could not preview data: ") + why);
        } else if (result.warning) {
            logger->warning(QStringLiteral("Explore preview warning: ") + msgs);
        }
        disable();
        // The text counts as present even when it is empty, so a failure without words still
        // replaces the loading label, with a blank text view.
        _on_preview_result(preview_thread->key, msgs);
        // Comes after the pane is filled, so the full error is already on display when the box
        // opens.
        _display_extension_error_if_required(preview_thread);
        return;
    }
    // Tested only after the failure branch, because logging and the status bar work without a
    // pane. A success without one ends here, with no announcement and no refresh of the worker's
    // figures.
    if (!preview_widget) {
        logger->warning(QStringLiteral("Exp2CloudPreviewWidgetMgr preview_widget is None"));
        return;
    }
    if (!preview_thread->preview_response) return;
    const vantoracore::PreviewResponse& response = *preview_thread->preview_response;
    const QString csv = response.csv_str.value_or(QString());
    // An absent CSV has become an empty string above. A text of 3 characters or fewer is not
    // parsed and announces nothing.
    if (csv.size() > 3) {
        try {
            // pandas' default read_csv: every column and row kept, all-null ones included; a column the worker
            // held as text (long decimals) is not turned into rounded numbers.
            const vantoracore::DataFrame df = vantoracore::DataFrame::from_csv_text(csv, QLatin1Char(','), true, true);
            // These stay absent when the worker sends no selection stats, so handlers see unknown
            // counts rather than zeros.
            std::optional<qint64> sample_rows, total_rows, total_size_in_bytes;
            if (response.selection_stats) {
                sample_rows = response.selection_stats->sample_rows;
                total_rows = response.selection_stats->total_rows;
                total_size_in_bytes = response.selection_stats->total_size_in_bytes;
            }
            _on_preview_result(preview_thread->key, std::nullopt, df, sample_rows, total_rows, total_size_in_bytes);
        } catch (...) {
            // Covers parsing as well as display. Hiding the pane keeps a CSV that cannot be read
            // from leaving the loading label up.
            logger->warning(QStringLiteral("Preview error"), true);
            if (preview_widget) preview_widget->hide();
        }
    }
    // The worker's words beside the preview (a database user that read-only cannot hold); it says each once.
    if (result.warning && !result.msgs.isEmpty()) message_box->warning(result.msgs_text());
    // Asks for fresh system figures of the worker that has just answered. This also runs when the
    // CSV was too short or could not be parsed; without a client manager or a node it is skipped.
    if (const vantoracore::CloudNodePtr node = webs_client_mgr ? webs_client_mgr->node() : nullptr)
        worker_fleet->refresh_node_system_stat(node);
}
