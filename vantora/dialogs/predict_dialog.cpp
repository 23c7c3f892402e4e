/*
 * Loads a model's description, either from a local .conf file or from MLflow through a background
 * job, and lets the user map each model feature to a worksheet column. Both roads end alike: the
 * old rows are cleared, features_list is filled, _display_features() builds a row per feature and
 * _fuzzy_match_features() preselects columns. The label, combo and help lists run parallel to
 * features_list and must keep the same indexes. The job leaves its results in its own fields,
 * which the dialog reads after the job has finished. On OK the dialog is accepted first and the
 * caller's callback runs next.
 */
#include "dialogs/predict_dialog.h"
#include "dialogs/model_session.h"

#include "base/app_status.h"
#include "base/file_dialogs.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "dialogs/search_models_dialog.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_model_search_form.h"
#include "ui_ui_predict_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>

using vantoracore::CoreDef;
using vantoracore::CoreError;
using vantoracore::ErrorKind;

// ---- the metadata job ---------------------------------------------------------------------------------

GetModelMetaThread::GetModelMetaThread(QObject* parent_, std::shared_ptr<vantoracore::WorksheetManager> wsm_,
                                       const QString& model_uri_, std::optional<QString> mlflow_tracking_uri_,
                                       OnFinished on_finished_, std::optional<QString> success_msg_,
                                       std::optional<QString> error_msg_)
    : VNThread(parent_, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)) {
    // The shared pointer keeps the worksheet manager alive for the whole job, even when the dialog
    // that started it is gone.
    wsm = std::move(wsm_);
    model_uri = model_uri_;
    mlflow_tracking_uri = std::move(mlflow_tracking_uri_);
}

// Fills op_result, model_conf and prepare_ws_binary for the dialog to read. A missing worksheet or
// answer throws; a request the worker refuses does not: its reason stays in op_result and the two
// optional fields remain unset.
void GetModelMetaThread::_run() {
    if (!wsm) throw CoreError(ErrorKind::ValueError, QStringLiteral("The job has no worksheet"));
    vantoracore::GetModelMetaRequest request;
    request.mlflow_tracking_uri = mlflow_tracking_uri;
    request.model_uri = model_uri;
    vantoracore::ResponsePtr response = wsm->api_manager().get_response(request, wsm->webs_client());
    if (!response) throw CoreError(ErrorKind::ValueError, QStringLiteral("The Ruzid Ivedur sent no answer"));
    // Without its session the worker cannot say which features the model takes, and a prediction sent without
    // them fails there: the session is made again first.
    if (renew_lost_session(*wsm, response->op_result, [this] { return isInterruptionRequested(); })) {
        // Asked again only once: if this answer fails too, it is handed on as an ordinary failure
        // in op_result.
        response = wsm->api_manager().get_response(request, wsm->webs_client());
        if (!response) throw CoreError(ErrorKind::ValueError, QStringLiteral("The Ruzid Ivedur sent no answer"));
    }
    op_result = response->op_result;
    if (!op_result.success) return;
    const vantoracore::GetModelMetaResponse meta = vantoracore::GetModelMetaResponse::from_response(*response);
    // Without a config text model_conf stays unset, which _display_mlflow_model() reports as
    // metadata that could not be loaded.
    if (meta.model_config_json && !meta.model_config_json->isEmpty())
        model_conf = vantoracore::ModelConfig::from_json(*meta.model_config_json);
    // Kept as base64 text; _on_open_model_ws() decodes it only when the user asks for the
    // worksheet.
    if (meta.prepare_ws_b64) prepare_ws_binary = meta.prepare_ws_b64->toUtf8();
}

// ---- the dialog ---------------------------------------------------------------------------------------

namespace {

// Reads a whole text file as UTF-8 with line ends as "\n"; the reason in `why` when it cannot.
std::optional<QString> read_text_file(const QString& path, QString* why) {
    // Tested before open() so that the user reads a plain reason instead of a system error text.
    if (QFileInfo(path).isDir()) {
        *why = QStringLiteral("it is a folder");
        return std::nullopt;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return std::nullopt;
    }
    // One byte more than allowed is requested: getting it proves the file too large without
    // reading the rest, while a file of exactly MAX_BYTES still passes.
    const QByteArray bytes = f.read(vantoracore::ModelConfParser::MAX_BYTES + 1);
    if (f.error() != QFileDevice::NoError) {
        *why = f.errorString();
        return std::nullopt;
    }
    if (bytes.size() > vantoracore::ModelConfParser::MAX_BYTES) {
        *why = QStringLiteral("it is larger than 1 MiB");
        return std::nullopt;
    }
    // Stateless makes a multi-byte character cut off at the end of the data an error; a stateful
    // decoder would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        *why = QStringLiteral("it is not UTF-8 text");
        return std::nullopt;
    }
    // A byte order mark left in front would otherwise become part of the first line the parser
    // sees.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // The pairs must go first. In the other order "a\r\nb" would turn into "a\n\nb" and gain an
    // empty line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    return text;
}

}  // namespace

// Picks a name for the prediction column that no existing column has. With columns "Price" and
// "price_predicted", the label "price" is taken, "price_predicted" is taken too, and the result is
// "price_predicted_2". An empty or free label comes back unchanged.
QString PredictDialog::new_label_name(const QString& label, const QStringList& columns) {
    // Column names compare without case, as the worksheet's engine compares them.
    const auto taken = [&](const QString& name) { return columns.contains(name, Qt::CaseInsensitive); };
    if (label.isEmpty() || !taken(label)) return label;
    const QString base = label + QStringLiteral("_predicted");
    QString name = base;
    for (int n = 2; taken(name); ++n) name = base + QLatin1Char('_') + QString::number(n);
    return name;
}

PredictDialog::PredictDialog(QWidget* parent_, std::shared_ptr<vantoracore::WorksheetManager> wsm_, int parent_tab_id_,
                             const QStringList& arr_all_columns_, OnDialogOk on_dialog_ok_,
                             std::optional<QString> mlflow_tracking_uri_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::predict_form>()) {
    ui->setupUi(this);
    ui->header_img_label->setPixmap(QPixmap(QStringLiteral(":/rc/img/toolbar/wizard.png"))
                                        .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    wsm = std::move(wsm_);
    parent_tab_id = parent_tab_id_;
    arr_all_columns = arr_all_columns_;
    on_dialog_ok = std::move(on_dialog_ok_);
    mlflow_tracking_uri = std::move(mlflow_tracking_uri_);

    // Model names and descriptions come from files and the worker: never read as markup.
    ui->model_name_label->setTextFormat(Qt::PlainText);
    ui->model_description_label->setTextFormat(Qt::PlainText);

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { _on_ok(); }); });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, [this] { run_guarded([this] { _on_cancel(); }); });

    // Has to precede the first _model_location_combo_changed() below, which reaches
    // _resize_dialog() and reads model_conf there.
    last_used_folder.reset();
    model_conf_data.reset();
    model_conf.reset();
    features_list.clear();
    features_help_list.clear();
    open_mlflow_ui = false;


    ui->model_details_frame->hide();
    _resize_dialog();

    connect(ui->model_location_combo, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([this] { _model_location_combo_changed(); }); });
    // Called once by hand, because the entry the combo starts with sends no change signal and the
    // label and placeholder depend on it.
    _model_location_combo_changed();

    connect(ui->load_model_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _load_model_details(); }); });
    connect(ui->pick_model_path_tool_button, &QToolButton::clicked, this,
            [this] { run_guarded([this] { _pick_model_path(); }); });

    get_model_meta_thread = nullptr;

    connect(ui->open_model_ws_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_open_model_ws(); }); });
    ui->open_model_ws_button->hide();

    // The form's template row only shows the designer how a row looks.
    try {
        // Hidden as well as removed: removeWidget() only ends the layout's control over a widget,
        // so a visible one would stay painted where it was.
        for (QWidget* w : {static_cast<QWidget*>(ui->temp_field_name_label), static_cast<QWidget*>(ui->temp_param_combo),
                           static_cast<QWidget*>(ui->temp_field_help)})
            if (w) w->hide();
        if (ui->params_grid_layout) {
            ui->params_grid_layout->removeWidget(ui->temp_field_name_label);
            ui->params_grid_layout->removeWidget(ui->temp_param_combo);
            ui->params_grid_layout->removeWidget(ui->temp_field_help);
        }
    } catch (...) {
    }

    // These two policies are reused for all feature rows. setSizePolicy() copies its argument, so
    // _display_features() can rewrite the height-for-width flag before each use without touching
    // earlier widgets.
    h_expanding_size_policy = QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    h_expanding_size_policy.setHorizontalStretch(0);
    h_expanding_size_policy.setVerticalStretch(0);
    fixed_size_policy = QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fixed_size_policy.setHorizontalStretch(0);
    fixed_size_policy.setVerticalStretch(0);
}

PredictDialog::~PredictDialog() {
    // A finished job is of no use to anyone once its dialog is gone; a running one ends and goes with its parent.
    if (get_model_meta_thread && get_model_meta_thread->isFinished()) get_model_meta_thread->deleteLater();
}

// The location is recognised by a word in the combo's visible text, so rewording the form's
// entries can change which road is taken. Text without "mlflow" leads to the local file road.
bool PredictDialog::is_mlflow_location() const {
    return ui->model_location_combo->currentText().toLower().contains(QLatin1String("mlflow"));
}

bool PredictDialog::is_s3_location() const {
    return ui->model_location_combo->currentText().toLower().contains(QLatin1String("s3"));
}

// A path means nothing as a model URI and the other way round, so the text and the feature rows
// are dropped on each switch. The frame is hidden before _resize_dialog(), which chooses the size
// by its visibility.
void PredictDialog::_model_location_combo_changed() {
    const bool mlflow = is_mlflow_location();
    ui->model_path_line_edit->setText(QString());
    _clean_model_details_widgets();
    ui->model_details_frame->hide();
    _resize_dialog();
    if (mlflow) {
        ui->model_path_label->setText(QStringLiteral("Model URI:"));
        ui->model_path_line_edit->setPlaceholderText(QStringLiteral("Model or run URI. You can click [...] to search"));
    } else {
        ui->model_path_label->setText(QStringLiteral("Model path:"));
        ui->model_path_line_edit->setPlaceholderText(QStringLiteral("Please enter model path on your computer"));
    }
}

void PredictDialog::_resize_dialog() {
    // The rule's sizes never go below what the shown widgets need (fonts can make the details taller than the
    // rule allows for): the layout's minimum is brought up to date first, so the details never paint over
    // each other and a dialog without them can shrink back.
    QLayout* top = layout();
    if (top) {
        top->invalidate();
        top->activate();
    }
    // isVisible() is also false while the dialog itself is not on screen yet, so the calls from
    // the constructor take the small size.
    if (!model_conf || !ui->model_details_frame->isVisible()) {
        resize(600, 180);
        return;
    }
    // For a local model the parser's own list is counted, because _display_model() resizes before
    // it copies that list into features_list. A tracked model has no such list and falls back on
    // the member.
    const auto* local = std::get_if<vantoracore::ModelConfParser>(&*model_conf);
    const qsizetype features = local ? local->features_list.size() : features_list.size();
    // Each feature adds 30 pixels up to the tenth: 4 features give 280 + 120 = 400, and 10 or 25
    // features both give 580.
    const int height = 280 + 30 * int(std::min<qsizetype>(features, 10));
    // Wrapped name and description lines are no part of the window's minimum: their height at this width is.
    const int needed = top && top->hasHeightForWidth() ? top->totalMinimumHeightForWidth(600) : 0;
    // The rule's height is only a lower bound; a layout that needs more, say 640 against 580,
    // wins.
    resize(600, std::max(height, needed));
}

// The callback runs after accept(), when the dialog's result is already set. It is also reached
// from _pick_model_path() with open_mlflow_ui set, so a callback has to look at that flag before
// it expects a loaded model.
void PredictDialog::_on_ok() {
    accept();
    if (on_dialog_ok) on_dialog_ok(this);
}

void PredictDialog::_on_cancel() { reject(); }

// ---- choosing and loading a model ---------------------------------------------------------------------

void PredictDialog::_pick_model_path() {
    // A search only fills in the URI and the user still presses Load, whereas a picked file is
    // loaded at once.
    if (is_mlflow_location()) {
        SearchModelsDialog search(parent, wsm, mlflow_tracking_uri);
        if (!search.exec()) return;
        // The wish to open MLflow ends this dialog too, by way of OK, since the callback is what
        // carries it out.
        if (search.open_mlflow_ui) {
            open_mlflow_ui = true;
            _on_ok();
            return;
        }
        const QString version = search.ui->v_to_use_combo->currentText();
        // Model "churn" with version "3" gives "models:/churn/3". Without both a model and a
        // version the field keeps its old text.
        if (search.selected_model && !search.selected_model->isEmpty() && !version.isEmpty())
            ui->model_path_line_edit->setText(QStringLiteral("models:/") + *search.selected_model + u'/' + version);
        return;
    }
    FileDialogRequest request;
    request.kind = FileDialogKind::OPEN_FILES;
    request.parent = this;
    request.caption = QStringLiteral("Open File");
    request.dir = last_used_folder.value_or(QString());
    request.filter = QStringLiteral("AI/ML model configuration file (*.conf)");
    const FileDialogAnswer answer = run_file_dialog(request);
    // Cancelling keeps the path and any loaded model.
    if (answer.cancelled()) {
        _resize_dialog();
        return;
    }
    const QString path = answer.first();
    ui->model_path_line_edit->setText(path);
    _load_model_details();
    // Also reached when the file was refused, as _load_model_details() reports that in a message
    // and returns. The next pick then starts in the same folder.
    last_used_folder = QFileInfo(path).absolutePath();
}

// Drops the loaded model but keeps the typed path, so the user can correct it. model_conf is reset
// and the frame hidden before the resize, which then goes to the small size.
void PredictDialog::_forget_local_model() {
    model_conf_data.reset();
    model_conf.reset();
    ui->model_details_frame->hide();
    _resize_dialog();
}

// Each refusal forgets the former model before its message appears, so a model loaded earlier is
// not taken for the one the path now names. The checks run from cheap to costly: existence,
// extension, reading, parsing.
void PredictDialog::_load_model_details() {
    if (is_mlflow_location()) {
        _load_mlflow_model_meta();
        return;
    }
    const QString path = ui->model_path_line_edit->text();
    if (!QFileInfo::exists(path)) {
        _forget_local_model();
        message_box->error(QStringLiteral("File doesn't exist. \n") + path, {.user_error = true});
        return;
    }
    if (!path.toLower().endsWith(QLatin1String(".conf"))) {
        _forget_local_model();
        message_box->error(QStringLiteral("Please select a model configuration (.conf) file."), {.user_error = true});
        return;
    }
    QString why;
    const std::optional<QString> text = read_text_file(path, &why);
    if (!text) {
        _forget_local_model();
        message_box->error(QStringLiteral("Could not read %1: %2").arg(path, why), {.user_error = true});
        return;
    }
    try {
        vantoracore::ModelConfParser parsed(path, *text);
        // Both members are set only after the parser has accepted the text, so the raw text and
        // the parsed model belong together.
        model_conf_data = *text;
        model_conf = std::move(parsed);
    } catch (const CoreError& e) {
        _forget_local_model();
        message_box->error(QStringLiteral("Could not parse model .conf file. \n") + e.message() + u'.');
        return;
    }
    _display_model();
}

// Shows a parsed local model; does nothing when model_conf is empty or holds a tracked model. An
// empty list from verify_model_conf() means the model can be used.
void PredictDialog::_display_model() {
    const auto* conf = model_conf ? std::get_if<vantoracore::ModelConfParser>(&*model_conf) : nullptr;
    if (!conf) return;
    const QStringList problems = conf->verify_model_conf();
    // Made visible before the resize, because _resize_dialog() gives a hidden frame only the small
    // size.
    ui->model_details_frame->setVisible(problems.isEmpty());
    _resize_dialog();
    if (!problems.isEmpty()) {
        const QString text = problems.join(QStringLiteral(", "));
        // conf points into model_conf, which this call resets, so conf must not be used from here
        // on.
        _forget_local_model();
        message_box->error(QStringLiteral("Could not parse model .conf file. \n") + text + u'.');
        return;
    }
    ui->model_name_label->setText(conf->name);
    QString description = conf->desc;
    if (!conf->contact.isEmpty()) description += QStringLiteral("\nContact: ") + conf->contact;
    ui->model_description_label->setText(description);
    ui->predicted_label_name_line_edit->setText(new_label_name(conf->predicted_label_name, arr_all_columns));
    // Has to come before _display_features(), which appends to the row lists: with old rows left
    // in, row i would no longer belong to feature i.
    _clean_model_details_widgets();
    features_list = conf->features_list;
    features_help_list = conf->features_help_list;
    _display_features();
    _fuzzy_match_features();
}

// Walks the three row lists by one index, so they must have equal lengths; a help entry may be
// null. It also hides the worksheet button, so a caller that wants it shown has to do that
// afterwards.
void PredictDialog::_clean_model_details_widgets() {
    try {
        ui->open_model_ws_button->hide();
        const qsizetype rows = feature_label_list.size();
        for (qsizetype i = 0; i < rows; ++i) {
            QLabel* label = feature_label_list.at(i);
            QComboBox* combo = feature_combo_list.at(i);
            QLabel* help = feature_help_label_list.at(i);
            label->setText(QString());
            label->hide();
            combo->clear();
            combo->hide();
            if (help) {
                help->setText(QString());
                help->hide();
            }
            // Guarded for each row, so that a failure in one does not stop the clearing of the
            // next.
            try {
                ui->params_grid_layout->removeWidget(label);
                ui->params_grid_layout->removeWidget(combo);
                if (help) ui->params_grid_layout->removeWidget(help);
            } catch (...) {
                logger->error(QStringLiteral("Could not remove feature widgets"), true);
            }
        }
    } catch (...) {
        logger->error(QStringLiteral("Could not clear dynamic items for model"), true);
    }
    // Outside the try block, so the lists end up empty even after a failure and
    // get_selected_features() does not report former rows.
    feature_label_list.clear();
    feature_combo_list.clear();
    feature_help_label_list.clear();
}

// ---- the feature rows ---------------------------------------------------------------------------------

void PredictDialog::_display_features() {
    // Builds one grid row per entry of features_list: name, column combo and, where there is one,
    // help text. Expects the row lists to be empty.
    const qsizetype n = features_list.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int row = int(i);
        const QString name = features_list.at(i);
        // The help list may be shorter than the feature list, and is empty for a tracked model; a
        // missing entry counts as no help.
        const QString help = i < features_help_list.size() ? features_help_list.at(i) : QString();

        auto* label = new QLabel(ui->model_details_frame);
        label->setObjectName(QStringLiteral("feature_label_%1").arg(i));
        // Names and help come from model files: shown as they are, never read as markup.
        label->setTextFormat(Qt::PlainText);
        fixed_size_policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
        label->setSizePolicy(fixed_size_policy);
        label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        label->setText(name + QStringLiteral(" : "));
        label->setToolTip(help);
        feature_label_list.append(label);
        ui->params_grid_layout->addWidget(label, row, 0, 1, 1, Qt::AlignRight | Qt::AlignVCenter);

        auto* combo = new QComboBox(ui->model_details_frame);
        combo->setObjectName(QStringLiteral("feature_combo_%1").arg(i));
        fix_dark_mode(combo);
        // The blank entry comes first and is therefore the one a new combo shows: a feature that
        // finds no match stays visibly unassigned instead of taking the first column.
        combo->addItem(QString());
        combo->addItems(arr_all_columns);
        fixed_size_policy.setHeightForWidth(combo->sizePolicy().hasHeightForWidth());
        combo->setSizePolicy(fixed_size_policy);
        feature_combo_list.append(combo);
        ui->params_grid_layout->addWidget(combo, row, 1, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);

        if (help.isEmpty()) {
            // The null entry holds the place, so that index i means the same feature in all three
            // lists.
            feature_help_label_list.append(nullptr);
            continue;
        }
        auto* help_label = new QLabel(ui->model_details_frame);
        help_label->setObjectName(QStringLiteral("field_help_label_%1").arg(i));
        help_label->setTextFormat(Qt::PlainText);
        h_expanding_size_policy.setHeightForWidth(help_label->sizePolicy().hasHeightForWidth());
        help_label->setSizePolicy(h_expanding_size_policy);
        help_label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        help_label->setText(help);
        help_label->setWordWrap(true);
        feature_help_label_list.append(help_label);
        ui->params_grid_layout->addWidget(help_label, row, 2, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// Preselects a column for each feature it can match. The combos must already exist, as they are
// addressed by feature index.
void PredictDialog::_fuzzy_match_features() {
    try {
        const qsizetype features = features_list.size();
        const qsizetype columns = arr_all_columns.size();
        // Greedy, best pair first, each feature and each column once; ties go to the earlier feature, then the
        // earlier column. Equal names (case aside) score 1, above every other pair, so they are settled first
        // through a look-up; only what is left is compared pair by pair.
        std::vector<bool> matched(size_t(features), false), taken(size_t(columns), false);
        // Each key holds a list because columns may differ only in case. With columns "Age" and
        // "age" the key "age" maps to 0 and 1; the features "AGE" and "age" then take column 0 and
        // column 1 in turn.
        QHash<QString, QList<qsizetype>> by_name;
        for (qsizetype j = 0; j < columns; ++j) by_name[arr_all_columns.at(j).toLower()].append(j);
        for (qsizetype i = 0; i < features; ++i) {
            const auto it = by_name.constFind(features_list.at(i).toLower());
            if (it == by_name.constEnd()) continue;
            for (qsizetype j : *it) {
                if (taken[size_t(j)]) continue;
                feature_combo_list.at(i)->setCurrentText(arr_all_columns.at(j));
                matched[size_t(i)] = true;
                taken[size_t(j)] = true;
                break;
            }
        }
        std::vector<qsizetype> open_features, open_columns;
        for (qsizetype i = 0; i < features; ++i)
            if (!matched[size_t(i)]) open_features.push_back(i);
        for (qsizetype j = 0; j < columns; ++j)
            if (!taken[size_t(j)]) open_columns.push_back(j);
        if (open_features.empty() || open_columns.empty()) return;
        // The comparison grows with the product, so 300 features left against 2000 columns would
        // mean 600000 scores. Above the limit the exact matches stay and the other combos remain
        // blank. The product is formed in 64 bits so it cannot wrap on a 32-bit build.
        if (qint64(open_features.size()) * qint64(open_columns.size()) > MAX_FUZZY_PAIRS) {
            logger->info(QStringLiteral("Only exact feature names were matched to columns: %1 features and %2 columns are left")
                             .arg(QString::number(open_features.size()), QString::number(open_columns.size())));
            return;
        }
        struct Pair {
            double score;
            qsizetype i, j;
        };
        std::vector<Pair> pairs;
        for (qsizetype i : open_features) {
            const QString key = features_list.at(i).toLower();
            for (qsizetype j : open_columns) {
                const double score = TextUtil::fuzzy_search(key, arr_all_columns.at(j).toLower());
                // Weaker pairs are dropped, so a feature without a similar column stays blank
                // rather than getting a poor guess.
                if (score >= 0.6) pairs.push_back({score, i, j});
            }
        }
        // Each pair of feature and column occurs once, so score, feature and column together leave
        // no ties. std::sort is not stable, yet the result is the same on every run.
        std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            if (a.score != b.score) return a.score > b.score;
            return a.i != b.i ? a.i < b.i : a.j < b.j;
        });
        // With 0.9 for feature 0 and column 1, 0.8 for feature 0 and column 0, 0.7 for feature 1
        // and column 1, and 0.65 for feature 1 and column 0, the first pair is taken, the next two
        // are skipped, and feature 1 gets column 0.
        for (const Pair& p : pairs) {
            if (matched[size_t(p.i)] || taken[size_t(p.j)]) continue;
            feature_combo_list.at(p.i)->setCurrentText(arr_all_columns.at(p.j));
            matched[size_t(p.i)] = true;
            taken[size_t(p.j)] = true;
        }
    } catch (...) {
        // A failure here costs only suggestions: the rows stay and can be filled by hand.
        logger->error(QStringLiteral("Fuzzy matching features failed"), true);
    }
}

// Returns one entry per feature row, in row order, with an empty text where no column was chosen.
// Two features may name the same column, as nothing here keeps the user from picking it twice.
QStringList PredictDialog::get_selected_features() const {
    QStringList out;
    for (const QComboBox* combo : feature_combo_list) out << combo->currentText();
    return out;
}

// ---- a tracked model ----------------------------------------------------------------------------------

void PredictDialog::_load_mlflow_model_meta() {
    const QString model_uri = ui->model_path_line_edit->text().trimmed();
    if (model_uri.isEmpty()) {
        message_box->information(
            QStringLiteral("Please provide an MLflow model URI like one of the below, or click [...] to search.\n\n"
                           "models:/ model name / model version\nruns:/ run id /model"));
        return;
    }
    // Stays disabled until _get_model_meta_finished(), so one dialog runs one job at a time and
    // get_model_meta_thread refers to the latest.
    ui->load_model_button->setEnabled(false);
    // The previous job has ended (Load stays disabled while one runs) and its answer is replaced now.
    if (get_model_meta_thread && get_model_meta_thread->isFinished()) get_model_meta_thread->deleteLater();
    // The job outlives the dialog (its parent is the main window); its answer only reaches a dialog still here.
    QPointer<PredictDialog> self(this);
    auto* job = new GetModelMetaThread(parent ? static_cast<QObject*>(parent) : qApp, wsm, model_uri,
                                       core_conf->mlflow__db_conn_str(), [self] {
                                           if (self) run_guarded([&] { self->_get_model_meta_finished(); });
                                       });
    // Stored before start(), because the finish handler looks for the job here.
    get_model_meta_thread = job;
    job->start();
}

void PredictDialog::_get_model_meta_finished() {
    // Comes first, so that Load is usable again whatever the outcome of the job.
    ui->load_model_button->setEnabled(true);
    if (!get_model_meta_thread) return;
    if (get_model_meta_thread->op_result.success) {
        _display_mlflow_model();
        return;
    }
    popup_op_result(&get_model_meta_thread->op_result);
}

void PredictDialog::_display_mlflow_model() {
    const std::optional<vantoracore::ModelConfig> config = get_model_meta_thread->model_conf;
    // Replaces a local parser that may have been held before, after which _resize_dialog() counts
    // features_list instead.
    if (config) model_conf = *config;
    else model_conf.reset();
    // A config without a model name is treated like no config at all.
    if (!config || config->model_name.isEmpty()) {
        message_box->error(QStringLiteral("Could not load AI model metadata from Mlflow."));
        return;
    }
    ui->model_name_label->setText(config->model_name);
    ui->model_description_label->setText(config->model_desc);
    ui->predicted_label_name_line_edit->setText(new_label_name(config->target, arr_all_columns));
    _clean_model_details_widgets();
    // Emptied up front, as the signature may be missing or unreadable; the model is then shown
    // without feature rows.
    features_list = QStringList();
    features_help_list = QStringList();
    if (!config->model_signature_json.isEmpty()) {
        // A signature that cannot be read loses only the features after the fault.
        try {
            QJsonParseError err;
            const QJsonDocument doc = QJsonDocument::fromJson(config->model_signature_json.toUtf8(), &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject())
                throw CoreError(ErrorKind::ValueError, QStringLiteral("The model signature is not a JSON object"));
            // The signature is JSON within JSON: "inputs" is a string that itself holds an array,
            // hence the second parse. An inputs text of [{"name": "age", "type": "long"}] yields
            // the feature "age".
            const QJsonValue inputs_text = doc.object().value(QStringLiteral("inputs"));
            if (!inputs_text.isString())
                throw CoreError(ErrorKind::KeyError, QStringLiteral("The model signature has no inputs text"));
            const QJsonDocument inputs = QJsonDocument::fromJson(inputs_text.toString().toUtf8(), &err);
            if (err.error != QJsonParseError::NoError || !inputs.isArray())
                throw CoreError(ErrorKind::ValueError, QStringLiteral("The model inputs are not a JSON array"));
            for (const QJsonValue& input : inputs.array()) {
                if (!input.isObject()) throw CoreError(ErrorKind::ValueError, QStringLiteral("A model input is not an object"));
                const QJsonObject o = input.toObject();
                if (!o.contains(QStringLiteral("name"))) throw CoreError(ErrorKind::KeyError, QStringLiteral("name"));
                const QJsonValue name = o.value(QStringLiteral("name"));
                // A name may also be a number, as with unnamed columns: 0 becomes the text "0".
                features_list << (name.isString() ? name.toString() : name.toVariant().toString());
                // Checked after the name was added: if the second of three inputs lacks its type,
                // the first two names are kept and the third is not read.
                if (!o.contains(QStringLiteral("type"))) throw CoreError(ErrorKind::KeyError, QStringLiteral("type"));
            }
        } catch (...) {
            logger->debug(QStringLiteral("Could not read model signature"), true);
        }
    }
    // Must follow _clean_model_details_widgets(), which hides this button for the model before.
    if (get_model_meta_thread->prepare_ws_binary && !get_model_meta_thread->prepare_ws_binary->isEmpty())
        ui->open_model_ws_button->show();
    _display_features();
    ui->model_details_frame->show();
    // This road keeps the dialog's size.
    _fuzzy_match_features();
}

void PredictDialog::_on_open_model_ws() {
    GetModelMetaThread* job = get_model_meta_thread.data();
    // isRunning() is tested before the result fields, since a running job may still be writing
    // them from its own thread.
    if (!job || job->isRunning() || !job->prepare_ws_binary || job->prepare_ws_binary->isEmpty()) {
        popup_error(QStringLiteral("Could not retrieve worksheet"));
        return;
    }
    // Decoded before any file exists, so a bad text leaves nothing behind.
    QByteArray encoded = *job->prepare_ws_binary;
    // Base64 text is often wrapped into lines, and the strict decoding below would reject the line
    // breaks as invalid characters.
    encoded.replace('\n', QByteArray()).replace('\r', QByteArray());
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        popup_error(QStringLiteral("Could not retrieve worksheet"));
        return;
    }
    const QString folder = CoreDef::TEMP_FOLDER();
    if (!QDir().mkpath(folder)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create %1").arg(folder));
    // A fresh random name for each click, so opening the worksheet twice does not overwrite a file
    // that is already open in a tab.
    const QString path =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + CoreDef::APP_FILE_TYPE);
    // The file has to be complete before the signal below, which passes on only its path.
    vantoracore::AtomicFile::write(path, decoded.decoded);
    // The model "churn" opens as "churn data prep"; without a name the general title is used.
    const QString tab_name = job->model_conf && !job->model_conf->model_name.isEmpty()
                                 ? job->model_conf->model_name + QStringLiteral(" data prep")
                                 : QStringLiteral("Model data prep");
    app_status->signals->on_open_sheet_pane(path, tab_name, false);
}
