#include "explorer/local_files.h"

#include "base/sampling_settings_widget.h"
#include "explorer/shared_panes.h"
#include "explorer/preview.h"
#include "explorer/worker_selector.h"
#include "ui_ui_explorer_disk_browser_form.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"
#include "vantoracore/storage_meta.h"
#include "vantoracore/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

// ---- the navigator and the view ------------------------------------------------------------------------------

Exp2LocalFileConnNavWidget::Exp2LocalFileConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task_)), ui(std::make_unique<Ui::exp2_disk_browser_form_widget>()) {
    ui->setupUi(this);
    _register_events();
    tree_nav_widget = new Exp2TreeNavWidget(this);
    ui->exp2_disk_nav_vl->addWidget(tree_nav_widget);
}

Exp2LocalFileConnNavWidget::~Exp2LocalFileConnNavWidget() = default;

void Exp2LocalFileConnNavWidget::_register_events() {}

Exp2LocalFileConnWidget::Exp2LocalFileConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task_)) {}

void Exp2LocalFileConnWidget::create_widgets() {
    Exp2ConnBaseWidget::create_widgets();
    wn_widget->hide();
}

void Exp2LocalFileConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2LocalFileConnNavWidget(parent, explore2_task);
}

// ---- the manager -----------------------------------------------------------------------------------------------

Exp2LocalFileConnMgr::Exp2LocalFileConnMgr(DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                                           QWidget* conn_holder_widget_, vantoracore::CloudNodePtr node_)
    : Exp2FileConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_, std::move(node_)) {}

Exp2LocalFileConnMgr::~Exp2LocalFileConnMgr() { _disconnect_all(); }

void Exp2LocalFileConnMgr::init() {
    Exp2ConnMgr::init();
    auto local = std::dynamic_pointer_cast<vantoracore::LocalFileConnConf>(conn_conf);
    // Checked in every build: a wrong kind read as a local file would be undefined behaviour.
    if (!local)
        throw CoreError(ErrorKind::Internal, QStringLiteral("Expected conn_conf type LocalFileConnConf but found : ") +
                                                 vantoracore::vnt_conn_name(conn_conf->conn_type));
    preview_conn_conf = std::static_pointer_cast<vantoracore::LocalFileConnConf>(local->clone());
    Exp2LocalFileConnWidget* v = view();
    tree_nav_widget_mgr = std::make_unique<LocalFileTreeNavWidgetMgr>(conn_conf, tree_nav_widget());
    preview_widget_mgr = std::make_unique<Exp2LocalFilePreviewWidgetMgr>(v->preview_widget);
    _create_pane_mgrs(v);
    _register_events();
    tree_nav_widget_mgr->initialize();
}

Exp2LocalFileConnWidget* Exp2LocalFileConnMgr::view() const {
    auto* v = qobject_cast<Exp2LocalFileConnWidget*>(conn_widget.data());
    if (!v) throw CoreError(ErrorKind::Internal, QStringLiteral("The local file view is gone"));
    return v;
}

Exp2TreeNavWidget* Exp2LocalFileConnMgr::tree_nav_widget() const {
    auto* nav = qobject_cast<Exp2LocalFileConnNavWidget*>(view()->navigation_widget.data());
    if (!nav) throw CoreError(ErrorKind::Internal, QStringLiteral("The local file view has no navigator"));
    return nav->tree_nav_widget;
}

Exp2ConnBaseWidget* Exp2LocalFileConnMgr::_file_view() const { return view(); }
Exp2TreeNavWidget* Exp2LocalFileConnMgr::_nav_tree() const { return tree_nav_widget(); }
TreeNavWidgetMgr* Exp2LocalFileConnMgr::_tree_mgr() const { return tree_nav_widget_mgr.get(); }
Exp2PreviewWidgetMgr* Exp2LocalFileConnMgr::_preview_mgr() const { return preview_widget_mgr.get(); }

void Exp2LocalFileConnMgr::create_conn_widget() {
    auto* v = new Exp2LocalFileConnWidget(conn_holder_widget, explore2_task);
    v->init();
    conn_widget = v;
}

void Exp2LocalFileConnMgr::_update_conn_conf(const QString& key) {
    static_cast<vantoracore::LocalFileConnConf&>(*conn_conf).file_path = key;
    preview_conn_conf->file_path = key;
}

void Exp2LocalFileConnMgr::refresh() {
    if (preview_widget_mgr) preview_widget_mgr->drop_pending();
    Exp2FileConnMgr::refresh();
}

void Exp2LocalFileConnMgr::_preview_element(const VNTDirectoryTreeElementPtr& element) {
    if (!_preview_allowed_for(element->key, element->is_folder)) {
        // A preview still being read is of the file clicked before: it may not fill the pane now.
        preview_widget_mgr->drop_pending();
        if (element->is_folder) {
            preview_widget_mgr->hide();
            return;
        }
        // Parquet has no local preview; the pane says so, and the row count of the file's footer is known.
        std::optional<qint64> total_rows, size;
        bool exact = false;
        try {
            const vantoracore::FileReadStats stats = vantoracore::LocalFile::get_file_read_stats(element->key);
            total_rows = stats.estimated_rows;
            exact = stats.estimated_rows && stats.estimated_rows_exact;
            size = stats.file_size;
        } catch (...) {
            logger->warning(QStringLiteral("Could not read the row count of ") + element->key, true);
        }
        preview_widget_mgr->_on_preview_result(element->key, NO_PREVIEW_TEXT, std::nullopt, std::nullopt, total_rows, size);
        if (!explore2_task->can_write()) {
            // No preview gives a sample count: the record keeps the default rows the pane shows, so a load
            // reads those, and the percentage follows them against the footer's total.
            auto sampling = std::make_shared<vantoracore::SamplingSettings>(
                total_rows, vantoracore::SamplingSettings().sample_size_app, std::nullopt, size);
            if (sampling->sample_size_app && total_rows && *total_rows > 0)
                sampling->change_with_sample_size_app(*sampling->sample_size_app, true);
            sampling_settings_widget_mgr->show(std::move(sampling), std::nullopt, std::nullopt, std::nullopt, exact);
            _tree_mgr()->set_total_rows(element->key, total_rows, exact);
        }
        return;
    }
    // Read off the GUI thread: the pane says it is loading until the job's answer fills it and is announced.
    preview_widget_mgr->display_as_loading();
    try {
        preview_widget_mgr->start_preview(preview_conn_conf, element->key);
    } catch (...) {
        // The job could not start (the registry stayed locked): no loading text is left waiting for it.
        logger->error(QStringLiteral("Could not preview ") + element->key, true);
        sampling_settings_widget_mgr->hide();
        preview_widget_mgr->hide();
    }
}

bool Exp2LocalFileConnMgr::_opened_elsewhere(const QString& key, bool) {
    if (vantoracore::LocalFile::can_app_open(key)) return false;
    if (explore2_task && explore2_task->can_write()) {
        // Saving names a file to write: a folder or another kind is nothing to open, and the user is told why.
        const QString what = QFileInfo(key).isDir() ? QStringLiteral("A folder is selected.")
                                                    : QStringLiteral("This file name has no ending the application writes.");
        message_box->error(what + QStringLiteral(" Please type a file name ending in .csv, .tsv, .txt, .json, .parquet, "
                                                 ".xlsx or .vnt") +
                               QStringLiteral(", for example ") + QDir(QFileInfo(key).isDir() ? key : QFileInfo(key).path())
                                                                      .filePath(QStringLiteral("data.csv")),
                           {.user_error = true});
        return true;
    }
    _try_opening_other_file_type(key);
    return true;
}

void Exp2LocalFileConnMgr::_try_opening_other_file_type(const QString& path) {
    try {
        vantoracore::OSHelper::open_file(path);
    } catch (const CoreError& e) {
        logger->warning(QStringLiteral("Issue opening ") + path + QStringLiteral(" with OS"), true);
        // The desktop's own refusal says nothing of why the application did not read the file: say both.
        message_box->error(QStringLiteral("Could not open ") + path + QStringLiteral(": ") + e.message() +
                               QStringLiteral(".\n\nThis kind of file is not read by the application; ") +
                               vantoracore::LocalFile::app_file_kinds_text(),
                           {.user_error = true});
    } catch (...) {
        logger->warning(QStringLiteral("Issue opening ") + path + QStringLiteral(" with OS"), true);
    }
}

bool Exp2LocalFileConnMgr::_preview_allowed_for(const QString& key, bool is_folder) {
    if (is_folder) return false;
    return !key.endsWith(QStringLiteral(".parquet"), Qt::CaseSensitive);
}

QString Exp2LocalFileConnMgr::_preview_ready_log_head() const { return QStringLiteral("Local _on_review_ready has_df : "); }
