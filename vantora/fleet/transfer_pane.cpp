/*
 * Builds the transfer tab's view and drives two jobs in turn over one shared manager: open()
 * starts the preparation job, whose end fills the tree and enables the button, and the button
 * starts the transfer job. Progress is reported on the transfer thread and queued to a private
 * context object, so the tree model is changed only where that object lives. A mutex-guarded link
 * joins the callback to the tab, and closing the tab clears it before the context is deleted.
 * init() has to run before open(), because it creates the widgets and the manager.
 */
#include "fleet/transfer_pane.h"

#include "ui_ui_transfer_form.h"

#include "base/app_status.h"
#include "base/error_text.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/tree_store_transfer.h"
#include "base/uncaught.h"
#include "base/tab_kinds.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QApplication>
#include <QHeaderView>
#include <QMutexLocker>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QThread>
#include <QTreeView>

#include <cxxabi.h>

using namespace vantoracore;

// ---- view

FileTransferTabUI::FileTransferTabUI(QWidget* parent_) : QWidget(parent_) {
    // Has to be set before _create_widgets_core, which reads this member to find the host.
    parent = parent_;
    _create_widgets_core();
}

// Defined here because the header only forward-declares the form class, and the unique_ptr to it
// needs the complete type to destroy it.
FileTransferTabUI::~FileTransferTabUI() = default;

void FileTransferTabUI::_create_widgets_core() {
    // One tree for the form and the tab: the form's, with the outer layout renamed and the host's own name kept.
    const QString host_name = parent->objectName();
    // The form is set up on the host and not on this object, so the host's object tree owns the
    // widgets. The pointers copied below are borrowed and are valid only as long as the host keeps
    // them.
    m_form = std::make_unique<Ui::FileTransferWidgetBase>();
    m_form->setupUi(parent);
    parent->setObjectName(host_name);
    m_form->verticalLayout_2->setObjectName(QStringLiteral("main_vertical_layout"));
    main_vertical_layout = m_form->verticalLayout_2;
    verticalLayout = m_form->verticalLayout;
    horizontalLayout_1 = m_form->horizontalLayout_1;
    gridLayout = m_form->gridLayout;
    source_header_label = m_form->source_header_label;
    source_label = m_form->source_label;
    target_header_label = m_form->target_header_label;
    target_label = m_form->target_label;
    total_files_header_label = m_form->total_files_header_label;
    total_files_label = m_form->total_files_label;
    total_size_header_label = m_form->total_size_header_label;
    total_size_label = m_form->total_size_label;
    start_transfer_button = m_form->start_transfer_button;
    horizontalLayout_2 = m_form->horizontalLayout_2;
    file_transfer_tree_view = m_form->file_transfer_tree_view;
    horizontalLayout_6 = m_form->horizontalLayout_6;
}

// ---- delegate

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Truncated toward zero: 99.9 shows 99, so a bar reads 100 only when the file is whole.
    const int progress = static_cast<int>(index.data().toDouble());
    // A value such as 0.7 truncates to 0 as well, so the cell stays empty until a full percent is
    // reached. An index without data converts to 0 and ends here too.
    if (progress <= 0) return;
    QStyleOptionProgressBar bar;
    bar.rect = option.rect;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress;
    bar.text = QString::number(progress) + QLatin1Char('%');
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, nullptr);
}

// ---- jobs

GetReadyThread::GetReadyThread(QObject* parent, FileTransferManagerPtr mgr, OnFinished on_finished,
                               std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
      file_transfer_mgr(std::move(mgr)) {}

// Only the result travels through the job. The file list that _on_transfer_ready reads afterwards
// sits in the manager's handler, which the tab shares with this job.
void GetReadyThread::_run() { op_result = file_transfer_mgr->get_ready(); }

TransferThread::TransferThread(QObject* parent, FileTransferManagerPtr mgr, OnFinished on_finished,
                               std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
      file_transfer_mgr(std::move(mgr)) {}

void TransferThread::_run() {
    try {
        file_transfer_mgr->transfer();
    } catch (const abi::__forced_unwind&) {
        // The C++ runtime uses this type to unwind a cancelled thread. A catch (...) that
        // swallowed it would abort the process, so it is passed on before the general handler can
        // take it.
        throw;
    } catch (...) {
        // A refused or failed transfer says why in the box's own text (a pipe at the target, a lost worker), not
        // only under its details; the details keep every message as any job's failure does.
        const std::exception_ptr failure = std::current_exception();
        logger->error(error_msg.value_or(QString()), true);
        const QString details = error_text_for_box(failure);
        // The first line of the details becomes the reason. With the message "Could not transfer
        // file" and details that start with "No space left", the box says "Could not transfer
        // file: No space left". If either part is empty, the other stands alone without the colon.
        const QString reason = details.section(QLatin1Char('\n'), 0, 0).trimmed();
        const QString said = error_msg.value_or(QString());
        op_result = OPResult::from_exception(reason.isEmpty() ? said : said.isEmpty() ? reason : said + QStringLiteral(": ") + reason,
                                             failure, {.exc_msg_in_details_only = true});
        // Replaces whatever from_exception put there, so the details shown are the text the reason
        // was cut from.
        op_result.details = details;
    }
}

// ---- tab

std::unique_ptr<Tab> FileTransferTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<FileTransferTab>(spec.tab_id, spec.tab_name, spec.file_transfer_def,
                                                 spec.state.value_or(TabState::UNKNOWN));
    // Called on the finished object and not from the constructor, so virtual calls made during
    // init() reach this class's overrides.
    tab->init();
    return tab;
}

FileTransferTab::FileTransferTab(int tab_id_, const QString& tab_name_, FileTransferDefPtr file_transfer_def_,
                                 TabState state_)
    : Tab(tab_id_, tab_name_, QString(), state_), file_transfer_def(std::move(file_transfer_def_)) {}

// Also runs after delete_(), when the context is already gone; the second pass only repeats the
// cancel request. It happens in the destructor body because file_transfer_mgr, which keeps the
// link's raw manager pointer valid, is still alive there.
FileTransferTab::~FileTransferTab() { _close_report_link(); }

void FileTransferTab::init() {
    // The two calls that follow dereference ui, which is set in _create_widgets, so the base
    // class's init has to come first.
    Tab::init();
    _create_event_handlers();
    _initialize_ui_components();
    m_report_context = new QObject();
    m_link = std::make_shared<ReportLink>();
    m_link->context = m_report_context;
    QPointer<FileTransferTab> self(this);
    const std::shared_ptr<ReportLink> link = m_link;
    // Runs on the transfer thread: never touches the tab, only posts to the tab's context, in order.
    auto progress = [link, self](const QString& file_path, qint64 transferred) {
        // Held until the report is posted. _close_report_link clears the context under the same
        // mutex, so the context cannot be deleted between the test and the invokeMethod call.
        QMutexLocker locker(&link->mutex);
        // Null when the calling thread is not a VNThread; then only the cleared context stops the
        // reports.
        const auto* job = qobject_cast<VNThread*>(QThread::currentThread());
        if (!link->context || (job && job->isInterruptionRequested())) {
            // A report that arrives after closing or an interruption request is dropped, and it
            // serves as a chance to ask the manager again to cancel.
            if (link->mgr) link->mgr->request_cancel();
            return;
        }
        QMetaObject::invokeMethod(
            link->context,
            [self, file_path, transferred] {
                if (self) run_guarded([&] { self->_on_file_package_transferred(file_path, transferred); });
            },
            Qt::QueuedConnection);
    };
    // A missing request becomes a default-constructed one, so the manager pointer is set in every
    // case.
    file_transfer_mgr = std::make_shared<FileTransferManager>(
        file_transfer_def ? *file_transfer_def : FileTransferDef(), std::move(progress));
    // Filled in late because the callback has to exist before the manager does; until then the
    // callback finds null and skips the cancel. The pointer is raw because the manager holds the
    // callback and the callback holds the link: a shared pointer here would close a cycle and the
    // manager would never be freed.
    m_link->mgr = file_transfer_mgr.get();
}

void FileTransferTab::_close_report_link() {
    if (m_link) {
        // The lock is released at the end of this block. Once it is, no callback can still be
        // posting to the context, which is why the delete comes after it and not inside.
        QMutexLocker locker(&m_link->mutex);
        m_link->context = nullptr;
        if (m_link->mgr) m_link->mgr->request_cancel();
    }
    // Reports already queued for the context go with it.
    delete m_report_context;
    // Lets the method run a second time, since deleting a null pointer does nothing.
    m_report_context = nullptr;
}

void FileTransferTab::_create_actions() {}

void FileTransferTab::_create_widgets() { ui = new FileTransferTabUI(tab_widget); }

bool FileTransferTab::open(const std::optional<QVariantMap>&) {
    _initialize_transfer();
    return true;
}

std::optional<QIcon> FileTransferTab::icon() const {
    if (file_transfer_def) {
        try {
            const FileTransferType type = file_transfer_type(*file_transfer_def);
            if (type == FileTransferType::LOCAL_TO_NODE || type == FileTransferType::LOCAL_TO_CLOUD)
                return icons->upload_icon();
        } catch (const CoreError&) {
            // A request of no known kind shows the download icon like every other.
        }
    }
    return icons->download_icon();
}

void FileTransferTab::delete_() {
    Tab::delete_();
    _close_report_link();
}

void FileTransferTab::_initialize_ui_components() {
    ui->source_label->setText(file_transfer_def ? file_transfer_def->source_text() : QString());
    ui->target_label->setText(file_transfer_def ? file_transfer_def->target_text() : QString());
    // Stays disabled until the preparation job has ended and _on_transfer_ready has filled the
    // tree.
    _set_transfer_button_state(false);
    // The view does not take ownership of a column delegate, so the delegate is made a child of
    // the tree to be freed with it.
    ui->file_transfer_tree_view->setItemDelegateForColumn(VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE,
                                                          new ProgressDelegate(ui->file_transfer_tree_view));
}

void FileTransferTab::_create_event_handlers() {
    connect(ui->start_transfer_button, &QPushButton::clicked, this,
            [this] { run_guarded([this] { _on_start_transfer(); }); });
}

void FileTransferTab::_set_transfer_button_state(bool enabled) { ui->start_transfer_button->setEnabled(enabled); }

void FileTransferTab::_initialize_transfer() {
    auto* job = new GetReadyThread(tab_widget, file_transfer_mgr, [this] { _on_transfer_ready(); },
                                   QStringLiteral("File transfer is ready"), QStringLiteral("File transfer is not ready"));
    // Held through a QPointer, which turns null by itself if the job object is deleted.
    get_ready_thread = job;
    thread_slots[QStringLiteral("get_ready_thread")] = job;
    job->start();
}

void FileTransferTab::_on_transfer_ready() {
    notify_thread_result(get_ready_thread.data());
    const std::vector<FileStatus>& list = file_transfer_mgr->handler.source_file_status_list;
    auto* model = new VNTFileTransferTreeModel(_convert_file_status_list_to_tree_elements(list));
    // The old model is fetched before setModel replaces it. A view does not own its model, so the
    // new one is made a child of the tree and the old one is deleted only if it was given to the
    // tree the same way. On the first call there may be no old model.
    QAbstractItemModel* old = ui->file_transfer_tree_view->model();
    ui->file_transfer_tree_view->setModel(model);
    model->setParent(ui->file_transfer_tree_view);
    if (old && old->parent() == ui->file_transfer_tree_view) old->deleteLater();
    for (int column = 0; column < 3; ++column) ui->file_transfer_tree_view->resizeColumnToContents(column);
    qint64 total = 0;
    for (const FileStatus& s : list) total += s.file_size;
    ui->total_files_label->setText(QString::number(list.size()));
    ui->total_size_label->setText(TextUtil::bytes_to_text(total));
    _set_transfer_button_state(true);
}

void FileTransferTab::_on_start_transfer() {
    // The button's text decides what a click does: _show_completed writes a label containing
    // "close", and a click then closes the tab instead of starting a transfer. Changing or
    // translating that label changes this test as well.
    if (ui->start_transfer_button->text().toLower().contains(QLatin1String("close"))) {
        signals()->on_close_current_tab();
        return;
    }
    // Disabled before the job starts, so a second click cannot start another transfer over the
    // same manager.
    _set_transfer_button_state(false);
    if (auto* model = qobject_cast<VNTFileTransferTreeModel*>(ui->file_transfer_tree_view->model()))
        model->reset_file_transfer_rates();
    auto* job = new TransferThread(tab_widget, file_transfer_mgr, [this] { _on_transfer_finished(); },
                                   QStringLiteral("File transfer completed"), QStringLiteral("Could not transfer file"));
    transfer_thread = job;
    thread_slots[QStringLiteral("transfer_thread")] = job;
    job->start();
}

void FileTransferTab::_on_transfer_finished() {
    TransferThread* job = transfer_thread.data();
    notify_thread_result(job);
    // Only the job's result says the transfer is done: a file's last bytes are reported before it is checked
    // and placed, and a bucket leg still has its copy to make. Every report was queued before this call.
    if (job && job->op_result.success) {
        _show_completed();
        signals()->on_file_transfer_finished(file_transfer_def);
    }
}

void FileTransferTab::_on_file_package_transferred(const QString& file_path, qint64 transferred_length) {
    // The length is what was added since the file's last report, not its total so far. Reports
    // that arrive while the tree has no transfer model are dropped.
    auto* model = qobject_cast<VNTFileTransferTreeModel*>(ui->file_transfer_tree_view->model());
    if (!model) return;
    model->increment_completed_size(file_path, transferred_length);
}

void FileTransferTab::_show_completed() {
    _set_transfer_button_state(true);
    ui->start_transfer_button->setText(QStringLiteral("File transfer completed - close tab"));
}

std::vector<std::shared_ptr<VNTFileTransferTreeElement>> FileTransferTab::_convert_file_status_list_to_tree_elements(
    const std::vector<FileStatus>& file_status_list) {
    std::vector<std::shared_ptr<VNTFileTransferTreeElement>> out;
    out.reserve(file_status_list.size());
    for (const FileStatus& s : file_status_list)
        out.push_back(std::make_shared<VNTFileTransferTreeElement>(s.file_path, s.file_size, double(s.file_epoch)));
    return out;
}

QString FileTransferTab::_generate_path_for_target(const QString& target_dir_path, const QString& source_path,
                                                   const std::optional<QString>& source_path_to_cut) {
    QString source = source_path;
    if (source_path_to_cut && !source_path_to_cut->isEmpty()) {
        // Removes the first occurrence only, wherever it stands in the path. With target "/data/",
        // source "C:\in\my file.csv" and "C:\in" to cut, "\my file.csv" is left; it becomes "/my
        // file.csv", joins to "/data//my file.csv" and ends as "/data/my_file.csv".
        const qsizetype at = source.indexOf(*source_path_to_cut);
        if (at >= 0) source.remove(at, source_path_to_cut->size());
    }
    source.replace(QLatin1Char('\\'), QLatin1Char('/')).replace(QLatin1Char(':'), QLatin1Char('/'));
    QString joined = target_dir_path + source;
    joined.replace(QLatin1String("//"), QLatin1String("/"));
    // Applied to the joined path, so spaces in the target folder become underscores too.
    joined.replace(QLatin1Char(' '), QLatin1Char('_'));
    return joined;
}
