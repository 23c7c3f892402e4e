#include "dialogs/save_dialog.h"

#include "base/file_dialogs.h"

#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "explorer/explore_task.h"
#include "ui_ui_save_form.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

using namespace vantoracore;

namespace {
const QString k_no_data_warning = QStringLiteral(
    "Warning: If you do not include any data and loose access to the current data sources, opening the worksheet "
    "later will result in an empty view with steps only. We recommended you to include at least some data.");

// How a worker names itself in one line.
QString node_short_desc(const CloudNode& node) { return node.name.isEmpty() ? node.instance_id : node.name; }

QString eng_text(const EngConf& eng_conf) { return vnt_eng_name(eng_conf.eng_type); }
}  // namespace

SaveDialog::SaveDialog(QWidget* parent_, bool is_local_file_, const QString& tab_name_, SaveMode requested_mode,
                       qint64 row_count_, std::shared_ptr<WorksheetManager> wsm_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_save_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->save_icon);
    is_local_file = is_local_file_;
    wsm = std::move(wsm_);
    _populate_combos();

    change_font_size(ui->input_data_label, {.is_bold = true, .weight = QFont::Bold});
    change_font_size(ui->output_data_label, {.is_bold = true, .weight = QFont::Bold});
    change_font_size(ui->warning_label, {.is_bold = true, .weight = QFont::Bold});
    change_font_size(ui->input_conn_summary_label, {.is_italic = true});
    change_font_size(ui->output_conn_summary_label, {.is_italic = true});
    change_font_size(ui->cloud_node_label, {.is_italic = true});
    // Paths, descriptions and worker names are shown as typed.
    for (QLabel* label : {ui->input_conn_summary_label, ui->output_conn_summary_label, ui->cloud_node_label,
                          ui->warning_label})
        label->setTextFormat(Qt::PlainText);

    tab_name = tab_name_;
    row_count = row_count_;
    ui->input_conn_img_label->setText(QString());
    ui->output_conn_img_label->setText(QString());

    connect(ui->advanced_button, &QToolButton::pressed, this, [this] { run_guarded([&] { _on_advanced_button(); }); });
    change_font_size(ui->advanced_button, {.increment_size = 1});
    connect(ui->operation_combo, &QComboBox::currentIndexChanged, this,
            [this] { run_guarded([&] { _operation_changed(); }); });
    connect(ui->include_data_sampling_combo, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([&] { _include_data_sampling_combo_changed(); }); });
    connect(ui->input_conn_browse_button, &QToolButton::clicked, this,
            [this] { run_guarded([&] { _input_conn_browse_button_clicked(); }); });
    connect(ui->output_conn_browse_button, &QToolButton::clicked, this,
            [this] { run_guarded([&] { _output_conn_browse_button_clicked(); }); });
    // OK goes through _on_ok alone, which may refuse the destination and keep the dialog open.
    disconnect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] { run_guarded([&] { _on_ok(); }); });
    // A typed row count that is not a whole number would save a worksheet without data.
    connect(ui->include_data_rows_edit, &QLineEdit::textChanged, this, [this] { _update_ok_enabled(); });
    // The later of a typed path and an explorer pick is the export destination.
    connect(ui->output_conn_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) _output_edit_serial = ++_serial;
    });

    _set_operation_combo_with_mode(requested_mode);
    _set_defaults(requested_mode);

    if (row_count > AppDef::MAX_RECOMMENDED_ROWS_TO_SAVE) {
        ui->include_data_sampling_combo->setCurrentText(QStringLiteral("Include Top"));
        ui->include_data_rows_edit->setText(QString::number(AppDef::MAX_RECOMMENDED_ROWS_TO_SAVE));
        _on_advanced_button();
    } else {
        ui->include_data_rows_edit->setText(QString::number(row_count));
    }
    _update_ok_enabled();
}

SaveDialog::~SaveDialog() = default;

ConnConfPtr SaveDialog::input_conn_conf() const { return apply_steps_mode ? _input_conn_conf : nullptr; }

ConnConfPtr SaveDialog::output_conn_conf() const {
    const QString path = ui->output_conn_edit->text();
    auto local_from_field = [&]() -> ConnConfPtr {
        const QString rows = ui->include_data_rows_edit->text();
        std::optional<qint64> sample_size;
        if (is_valid_row_count(rows)) sample_size = rows.toLongLong();
        return std::make_shared<LocalFileConnConf>(path, _get_include_data_sampling_combo_value(), sample_size);
    };
    if (save_mode) {
        // A worksheet is always written to a local file: never to a destination picked for an export.
        if (!path.isEmpty()) return local_from_field();
        return _default_output_conn_conf;
    }
    if (export_data_mode || apply_steps_mode) {
        const bool have_pick = _output_from_explorer && _output_conn_conf;
        if (!path.isEmpty() && (!have_pick || _output_edit_serial > _output_pick_serial)) return local_from_field();
        if (have_pick) return _output_conn_conf;
    }
    return nullptr;
}

bool SaveDialog::advanced_options_on() const { return ui->advanced_button->arrowType() == Qt::DownArrow; }

void SaveDialog::_on_advanced_button() {
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    _handle_widget_visibility();
}

void SaveDialog::_update_mode(SaveMode mode) {
    save_mode = false;
    export_data_mode = false;
    apply_steps_mode = false;
    switch (mode) {
    case SaveMode::SAVE:
    case SaveMode::SAVE_AS:
        save_mode = true;
        setWindowTitle(QStringLiteral("Save Worksheet"));
        break;
    case SaveMode::EXPORT_DATA:
        export_data_mode = true;
        setWindowTitle(QStringLiteral("Export Data"));
        break;
    case SaveMode::APPLY_STEPS:
        apply_steps_mode = true;
        setWindowTitle(QStringLiteral("Apply Steps"));
        break;
    default:
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown mode %1").arg(static_cast<int>(mode)));
    }
    ui->cloud_node_label->setText(QString());
    ui->output_conn_edit->setText(QString());
    _handle_widget_visibility();
    _update_ok_enabled();
}

QString SaveDialog::safe_file_name(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += c;
    }
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    return out;
}

void SaveDialog::_set_defaults(SaveMode mode) {
    if (mode != SaveMode::SAVE && mode != SaveMode::SAVE_AS) return;
    // The tab name comes from file, key and table names: keep the default inside the application folder.
    const QString file_name = safe_file_name(tab_name);
    if (file_name.isEmpty()) return;
    const QString folder = QDir::cleanPath(_get_app_path());
    QString path = QDir::cleanPath(folder + QLatin1Char('/') + file_name);
    if (!path.startsWith(folder + QLatin1Char('/'))) return;
    if (!path.endsWith(CoreDef::APP_FILE_TYPE, Qt::CaseSensitive)) path += CoreDef::APP_FILE_TYPE;
    ui->output_conn_edit->setText(path);
    _output_conn_conf = std::make_shared<LocalFileConnConf>(path);
    _default_output_conn_conf = _output_conn_conf;
    _output_from_explorer = false;
}

void SaveDialog::_on_ok() {
    // An export that cannot be written where it was asked to go is refused here, before any job starts, and the
    // dialog stays open for another choice.
    if (export_data_mode) {
        const ConnConfPtr output = output_conn_conf();
        std::optional<QString> refusal;
        if (const auto local = std::dynamic_pointer_cast<const LocalFileConnConf>(output))
            refusal = local_export_refusal(local->file_path);
        else
            refusal = export_refusal(wsm ? wsm->node() : nullptr, output, output_node);
        if (refusal) {
            message_box->error(*refusal, {.user_error = true});
            return;
        }
    }
    accept();
}

QString SaveDialog::node_words(const CloudNode& node) { return node_short_desc(node); }

SaveDialog::ExportRoute SaveDialog::export_route(const CloudNodePtr& data_node, const ConnConfPtr& output,
                                                 const CloudNodePtr& output_node) {
    ExportRoute route;
    if (!output) return route;
    if (const auto* local = dynamic_cast<const LocalFileConnConf*>(output.get())) {
        route.kind = ExportRoute::Kind::LOCAL_FILE;
        route.place = local->file_path + QStringLiteral(" on this computer");
        return route;
    }
    route.kind = ExportRoute::Kind::ON_DATA_WORKER;
    if (const auto* file = dynamic_cast<const NodeFileConnConf*>(output.get())) {
        // The worker the file was picked on is where the user wants it, whichever worker holds the data.
        route.file_node = output_node ? output_node : data_node;
        if (route.file_node && data_node && !route.file_node->same_node(*data_node))
            route.kind = ExportRoute::Kind::COPIED_TO_WORKER;
        route.place = file->file_path;
        if (route.file_node) route.place += QStringLiteral(" on ") + node_words(*route.file_node);
        return route;
    }
    route.place = output->friendly_long_desc();
    if (data_node) route.place += QStringLiteral(" through ") + node_words(*data_node);
    return route;
}

std::optional<QString> SaveDialog::export_refusal(const CloudNodePtr& data_node, const ConnConfPtr& output,
                                                  const CloudNodePtr& output_node) {
    if (!output || dynamic_cast<const LocalFileConnConf*>(output.get())) return std::nullopt;
    const ExportRoute route = export_route(data_node, output, output_node);
    if (!data_node)
        return QStringLiteral("This worksheet is read in the application, not on a Ruzid Ivedur: its data can be "
                              "exported to a file on this computer only.\nTo write to ") +
               route.place + QStringLiteral(", load the data on a Ruzid Ivedur first.");
    if (route.kind == ExportRoute::Kind::COPIED_TO_WORKER) {
        const auto* file = static_cast<const NodeFileConnConf*>(output.get());
        if (!route.file_node->ready)
            return node_words(*route.file_node) +
                   QStringLiteral(" is not running, so the exported data cannot be copied there.\nStart it, or "
                                  "choose a destination on ") +
                   node_words(*data_node) + QStringLiteral(", where the worksheet's data is.");
        if (file->file_path.section(QLatin1Char('/'), -1).isEmpty())
            return QStringLiteral("Please choose a file name for the export on ") + node_words(*route.file_node) +
                   QStringLiteral(", not a folder.");
    }
    return std::nullopt;
}

std::optional<QString> SaveDialog::local_export_refusal(const QString& path) {
    for (const char* ending : {".csv", ".xlsx", ".json"})
        if (path.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) return std::nullopt;
    return QStringLiteral("Exporting to file type not implemented: ") + path +
           QStringLiteral("\nData can be exported to files ending in .csv, .xlsx or .json.");
}

bool SaveDialog::is_valid_row_count(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

void SaveDialog::_update_ok_enabled() {
    // Only the save operations carry a row count the user can see and fix.
    QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    if (ok) ok->setEnabled(!save_mode || is_valid_row_count(ui->include_data_rows_edit->text()));
}

// ---- operation, rows to include, visibility, warnings

void SaveDialog::_populate_combos() { _populate_operation_combo(); }

void SaveDialog::_populate_operation_combo() {
    for (const SaveMode mode : all_save_modes())
        ui->operation_combo->addItem(_get_save_mode_combo_icon(mode), _get_save_mode_combo_text(mode),
                                     static_cast<int>(mode));
}

QString SaveDialog::_get_save_mode_combo_text(SaveMode mode) {
    switch (mode) {
    case SaveMode::SAVE: return QStringLiteral("Save Worksheet");
    case SaveMode::SAVE_AS: return QStringLiteral("Save Worksheet As");
    case SaveMode::EXPORT_DATA: return QStringLiteral("Export Data");
    case SaveMode::APPLY_STEPS: return QStringLiteral("Apply Steps to another Data Source");
    }
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown mode %1").arg(static_cast<int>(mode)));
}

QIcon SaveDialog::_get_save_mode_combo_icon(SaveMode mode) const {
    return (mode == SaveMode::SAVE || mode == SaveMode::SAVE_AS) ? icons->save_icon : icons->export_data_icon;
}

void SaveDialog::_set_operation_combo_with_mode(SaveMode mode) {
    ui->operation_combo->setCurrentIndex(static_cast<int>(mode));
    _operation_changed();
}

void SaveDialog::_operation_changed() {
    const SaveMode mode = save_mode_from_value(ui->operation_combo->currentIndex());
    _update_mode(mode);
    if (mode == SaveMode::APPLY_STEPS && is_local_file) {
        message_box->information(QStringLiteral(
            "Applying steps to a different data source is not supported for Local Files.\n\n"
            "Please read your data using a Ruzid Ivedur to flexibly switch between data sources. If you need to use "
            "a local data source, please upload it to a cloud location first."));
        ui->operation_combo->setCurrentIndex(0);
    }
}

void SaveDialog::_include_data_sampling_combo_changed() { _include_data_changed(); }

void SaveDialog::_include_data_changed() {
    const QString text = ui->include_data_sampling_combo->currentText().toLower();
    include_data = !text.startsWith(QStringLiteral("do not"));
    const qint64 cap = AppDef::MAX_RECOMMENDED_ROWS_TO_SAVE;
    const qint64 rows = text.startsWith(QStringLiteral("include all")) ? row_count : std::min(row_count, cap);
    ui->include_data_rows_edit->setText(QString::number(rows));
    ui->include_data_rows_edit->setVisible(include_data);
    ui->include_data_rows_label->setVisible(include_data);
    if (include_data) {
        _hide_warning();
    } else {
        _display_warning(k_no_data_warning);
        ui->include_data_rows_edit->setText(QStringLiteral("0"));
    }
}

QString SaveDialog::_get_include_data_sampling_combo_value() const {
    const QString text = ui->include_data_sampling_combo->currentText().toLower();
    if (text.startsWith(QStringLiteral("include all"))) return QStringLiteral("ALL");
    if (text.startsWith(QStringLiteral("include top"))) return QStringLiteral("TOP");
    if (text.startsWith(QStringLiteral("include bottom"))) return QStringLiteral("BOTTOM");
    return QStringLiteral("ALL");
}

void SaveDialog::_display_warning(const QString& warning) {
    ui->warning_label->setText(warning);
    ui->warning_label->show();
    adjustSize();
}

void SaveDialog::_hide_warning() {
    ui->warning_label->hide();
    adjustSize();
}

void SaveDialog::_handle_widget_visibility() {
    const bool any_mode = save_mode || export_data_mode || apply_steps_mode;
    const bool output_conn = is_local_file ? apply_steps_mode : (export_data_mode || apply_steps_mode);
    ui->advanced_button->setVisible(save_mode);
    ui->include_data_frame->setVisible(save_mode && advanced_options_on());
    ui->output_conn_browse_button->setVisible(any_mode);
    ui->output_data_label->setVisible(any_mode);
    ui->output_conn_summary_label->setVisible(output_conn);
    ui->output_conn_img_label->setVisible(output_conn && _output_conn_conf != nullptr);
    ui->output_conn_edit->setVisible(!output_conn);
    ui->input_conn_browse_button->setVisible(apply_steps_mode);
    ui->input_data_label->setVisible(apply_steps_mode);
    ui->input_conn_img_label->setVisible(apply_steps_mode && _input_conn_conf != nullptr);
    ui->input_conn_summary_label->setVisible(apply_steps_mode);
    ui->cloud_node_label->setVisible(apply_steps_mode);
    ui->warning_label->hide();
    adjustSize();
}

void SaveDialog::_set_combo_selected_data(QComboBox* data_combo, VNTConn conn_type_to_select) {
    const int index = data_combo->findData(QVariant::fromValue(conn_type_to_select));
    if (index >= 0) data_combo->setCurrentIndex(index);
}

void SaveDialog::_update_data_combo(QComboBox* data_combo, VNTConn conn_type) {
    const QVariant wanted = QVariant::fromValue(conn_type);
    if (data_combo->currentData(Qt::UserRole) == wanted) return;
    data_combo->setCurrentIndex(data_combo->findData(wanted, Qt::UserRole));
}

// ---- input and output selection

QString SaveDialog::_get_app_path() {
    const QString path = QDir::homePath() + QStringLiteral("/vantora");
    if (!QDir().mkpath(path))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(path));
    return path;
}

std::optional<QString> SaveDialog::_show_local_file_dialog() {
    const QString filter = QStringLiteral("Vantora AI Worksheet (*") + CoreDef::APP_FILE_TYPE +
                           QStringLiteral(");; Comma Separated (*.csv);; Excel (*.xlsx);; Parquet (*.parquet);; Csv "
                                          "Part (*.part);; JavaScript Object Notation (*.json);;");
    FileDialogRequest request;
    request.kind = FileDialogKind::SAVE_FILE;
    request.parent = this;
    request.caption = QStringLiteral("Save File");
    request.dir = ui->output_conn_edit->text();
    request.filter = filter;
    request.selected_filter = QStringLiteral("Vantora AI Worksheet (*") + CoreDef::APP_FILE_TYPE + QStringLiteral(")");
    const QString path = run_file_dialog(request).first();
    if (path.isEmpty()) return std::nullopt;
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (app_status) app_status->last_used_folder = cut >= 0 ? path.left(cut) : QString();
    return path;
}

void SaveDialog::_input_conn_browse_button_clicked() {
    const CloudNodePtr node = wsm ? wsm->node() : nullptr;
    _start_explore(true, node ? node->region : nullptr);
}

void SaveDialog::_output_conn_browse_button_clicked() {
    if (save_mode) {
        _start_explore(false);
    } else if (export_data_mode) {
        const CloudNodePtr node = wsm ? wsm->node() : nullptr;
        const CloudRegionPtr region = node ? node->region : CloudRegions::get_local_region();
        _start_explore(false, region);
    } else if (apply_steps_mode) {
        if (!_input_region) {
            message_box->information(QStringLiteral("Please select input data source first"));
            return;
        }
        _start_explore(false, _input_region);
    }
}

void SaveDialog::_start_explore(bool is_input, CloudRegionPtr region) {
    if (save_mode) {
        _handle_local_save();
        return;
    }
    auto task = is_input ? std::make_shared<Explore2Task>(Explore2Mode::SELECT_PATH, QStringLiteral("Select input"),
                                                          std::move(region))
                         : std::make_shared<Explore2Task>(Explore2Mode::SAVE, QStringLiteral("Select output"),
                                                          std::move(region));
    const std::shared_ptr<Explore2Result> result = run_explore2(this, task);
    if (result) _explore2_task_complete(is_input, *result);
}

void SaveDialog::_handle_local_save() {
    const std::optional<QString> path = _show_local_file_dialog();
    if (!path) return;
    if (!path->endsWith(CoreDef::APP_FILE_TYPE, Qt::CaseSensitive))
        ui->operation_combo->setCurrentText(QStringLiteral("Export Data"));
    if (path->endsWith(QStringLiteral(".parquet"), Qt::CaseInsensitive)) {
        message_box->error(QStringLiteral("Parquet files need to be processed on a Ruzid Ivedur. \n"
                                          "Please select a Ruzid Ivedur file as data destination"),
                           {.title = QStringLiteral("Ruzid Ivedur needed"), .user_error = true});
        return;
    }
    // Any other type the export cannot write ("Csv Part" included) is refused now, not when the job runs.
    if (!path->endsWith(CoreDef::APP_FILE_TYPE, Qt::CaseSensitive)) {
        if (const std::optional<QString> refusal = local_export_refusal(*path)) {
            message_box->error(*refusal, {.user_error = true});
            return;
        }
    }
    ui->output_conn_summary_label->setText(*path);
    ui->output_conn_edit->setText(*path);
}

void SaveDialog::_handle_conn_img_label(const ConnConfPtr& conn_conf, QLabel* img_label) {
    if (!conn_conf) {
        img_label->hide();
        img_label->clear();
        return;
    }
    const QPixmap pixmap(VNTConnIcons::get_icon_path(conn_conf->conn_type));
    img_label->setPixmap(pixmap.isNull() ? pixmap
                                         : pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    img_label->show();
}

void SaveDialog::_explore2_task_complete(bool is_input, const Explore2Result& explore2_result) {
    const QString desc = explore2_result.conn_conf ? explore2_result.conn_conf->friendly_long_desc() : QString();
    if (is_input) {
        _input_conn_conf = explore2_result.conn_conf;
        _input_region = explore2_result.region;
        input_node = explore2_result.node;
        input_eng_conf = explore2_result.eng_conf;
        ui->input_conn_summary_label->setText(desc);
        ui->input_conn_summary_label->show();
        _handle_conn_img_label(_input_conn_conf, ui->input_conn_img_label);
    } else {
        _output_conn_conf = explore2_result.conn_conf;
        output_node = explore2_result.node;
        output_eng_conf = explore2_result.eng_conf;
        _output_from_explorer = _output_conn_conf != nullptr;
        _output_pick_serial = ++_serial;
        ui->output_conn_summary_label->setText(desc);
        ui->output_conn_summary_label->show();
        ui->output_conn_edit->hide();
        _handle_conn_img_label(_output_conn_conf, ui->output_conn_img_label);
    }
    if (input_node && input_eng_conf) {
        ui->cloud_node_label->setText(node_short_desc(*input_node) + QStringLiteral(" Ruzid Ivedur and ") +
                                      eng_text(*input_eng_conf) +
                                      QStringLiteral(" data processing engine will be used to apply steps."));
    }
    if (input_node && output_node && input_node->instance_id != output_node->instance_id) {
        _display_warning(QStringLiteral("Warning: Data source and destination Ruzid Ivedurs are different. \nSource: ") +
                         node_short_desc(*input_node) + QStringLiteral(" (will be used)\nDestination: ") +
                         node_short_desc(*output_node) + QStringLiteral(" (will be ignored)"));
    }
    if (input_eng_conf && output_eng_conf && *input_eng_conf != *output_eng_conf) {
        _display_warning(QStringLiteral("Warning: Data processing engines are different. \nSource: ") +
                         eng_text(*input_eng_conf) + QStringLiteral(" (will be used)\nDestination: ") +
                         eng_text(*output_eng_conf) + QStringLiteral(" (will be ignored)"));
    }
    adjustSize();
}
