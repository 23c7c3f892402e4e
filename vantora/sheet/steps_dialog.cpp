#include "sheet/steps_dialog.h"

#include "base/code_highlighters.h"
#include "base/highlighters.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/uncaught.h"
#include "dialogs/flex_edit_dialog.h"
#include "explorer/explore_task.h"
#include "ui_ui_step_editor_form.h"
#include "ui_ui_flex_edit_form.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QInputDialog>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <algorithm>

using vantoracore::ConnConfPtr;
using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;

namespace {

const QString EDITED_COLOUR = QStringLiteral("green");
const QString REMOVED_COLOUR = QStringLiteral("red");

bool is_editable(StepType type) {
    return type == StepType::LOAD || type == StepType::RUN_FILTER || type == StepType::RUN_FORMULA ||
           type == StepType::RUN_CODE || type == StepType::NODE_RUN_SQL;
}

// The parameter a step kind cannot do without; a step recorded without it cannot be edited.
QVariant required_param(const Step& step, StepParam param) {
    const QVariant* v = step.step_params.find(param);
    if (!v)
        throw CoreError(ErrorKind::KeyError, QStringLiteral("The %1 step has no %2 parameter, so it cannot be edited.")
                                                 .arg(vantoracore::step_type_name(step.step_type),
                                                      vantoracore::step_param_name(param)));
    return *v;
}

// Runs a handler so that whatever it throws goes to the uncaught-error hook, never into Qt.
template <typename F>
auto guarded(F f) {
    return [f = std::move(f)](auto&&...) { run_guarded(f); };
}

}  // namespace

StepsDialog::StepsDialog(QWidget* parent_, const std::vector<Step>& original_step_list, OnOk on_ok,
                         const QString& tab_name, std::optional<int> tab_id, const QString& dp_content_,
                         const QString& dp_error_and_warning)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_step_editor_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->steps_icon());
    _on_ok = std::move(on_ok);
    updated_step_list = original_step_list;
    parent_tab_id = tab_id;
    dp_content = dp_content_;
    dp_errors = dp_error_and_warning;
    change_font_size(ui->stepsListWidget, {.increment_size = 2});
    connect(ui->removeStep, &QPushButton::clicked, this, guarded([this] { _on_remove_step(); }));
    ui->showDPErrorsPushButton->setVisible(false);
    if (dp_content.isEmpty()) {
        connect(ui->removeAllSteps, &QPushButton::clicked, this, guarded([this] { _on_remove_all_steps(); }));
        ui->editDPPushButton->setVisible(false);
        _display_steps();
    } else {
        // Data-preparation commands: the list shows only the steps the commands describe.
        setWindowTitle(QStringLiteral("Detected Data Prep steps for %1").arg(tab_name));
        connect(ui->editDPPushButton, &QPushButton::clicked, this, guarded([this] { _on_edit_dp(); }));
        ui->removeAllSteps->setVisible(false);
        connect(ui->showDPErrorsPushButton, &QPushButton::clicked, this, guarded([this] { _on_show_dp_errors(); }));
        _update_steps_from_dp();
    }
    connect(ui->viewEditStepPushButton, &QPushButton::clicked, this, guarded([this] { _on_view_edit(); }));
    // Connected only now: filling the list above must not move selected_step_id.
    connect(ui->stepsListWidget, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) {
                run_guarded([&] { _on_steps_list_current_item_changed(current); });
            });
    ui->stepsListWidget->clearSelection();
    selected_step_id = int(updated_step_list.size()) - 1;
    ui->stepsListWidget->setCurrentRow(selected_step_id, QItemSelectionModel::Select);
    _enable_disable_edit_button();
}

StepsDialog::~StepsDialog() = default;

void StepsDialog::_update_new_steps() {
    std::vector<Step> kept;
    for (int p = 0; p < int(updated_step_list.size()); ++p)
        if (std::find(removed_step_id_list.begin(), removed_step_id_list.end(), p) == removed_step_id_list.end())
            kept.push_back(std::move(updated_step_list[p]));
    updated_step_list = std::move(kept);
    // The marks were positions in the list just compacted: a second accept must not apply them again.
    removed_step_id_list.clear();
}

void StepsDialog::accept() {
    _update_new_steps();
    VNTDialog::accept();
    if (_on_ok) _on_ok(this);
}

// ---- list display, texts and icons ----

QString StepsDialog::_get_step_text(const std::vector<Step>& step_list, int step_id) {
    return QString::number(step_id + 1) + QStringLiteral(") ") + step_list.at(size_t(step_id)).get_friendly_name();
}

QIcon StepsDialog::_get_icon(const Step& step) {
    try {
        switch (step.step_type) {
        case StepType::LOAD: {
            const ConnConfPtr conf = vantoracore::ConnConfFactory::create_or_get(step.step_params.value(StepParam::CONN_CONF));
            if (!conf) throw CoreError(ErrorKind::ValueError, QStringLiteral("The load step has no data source"));
            if (conf->conn_type == vantoracore::VNTConn::LOCAL_FILE) {
                const auto* local = dynamic_cast<const vantoracore::LocalFileConnConf*>(conf.get());
                const QString path = local ? local->file_path : QString();
                if (path.endsWith(QLatin1String(".csv")) || path.endsWith(QLatin1String(".part")) ||
                    path.endsWith(QLatin1String(".parquet")))
                    return icons->table_mini_icon();
                if (path.endsWith(QLatin1String(".xlsx"))) return icons->xl_mini_icon();
            }
            // Built anew each time: the kind's picture, nothing cached here.
            QIcon icon;
            icon.addPixmap(QPixmap(vantoracore::VNTConnIcons::get_icon_path(conf->conn_type)));
            return icon;
        }
        case StepType::SAVE: return icons->save_icon;
        case StepType::JOIN: return icons->join_icon();
        case StepType::DELETE_COLUMNS: return icons->delete_columns_icon();
        case StepType::RENAME_COLUMN:
        case StepType::RENAME_COLUMNS: return icons->rename_columns_icon();
        case StepType::CHANGE_COLUMN_TYPE: return icons->convert_column_type_icon();
        case StepType::RUN_FILTER: return icons->filter_column_icon();
        case StepType::RUN_FORMULA: return icons->formula_icon();
        case StepType::ONE_HOT: return icons->one_hot_icon();
        case StepType::CATEGORICAL_MAP: return icons->categorical_map_icon();
        case StepType::SPLIT_COLUMN: return icons->split_column_icon();
        case StepType::HANDLE_MISSING:
        case StepType::NODE_HANDLE_MISSING_INFER: return icons->missing_icon();
        case StepType::UPDATE_VALUES: return icons->change_value_icon();
        case StepType::RUN_CODE: return icons->code_icon();
        case StepType::SORT: return icons->sort_column_icon();
        case StepType::GROUP_BY: return icons->groupby_columns_icon();
        case StepType::NODE_PREDICT: return icons->predict_icon();
        case StepType::NODE_MODEL_BUILD: return icons->model_icon();
        case StepType::NODE_RUN_SQL: return icons->sql_icon();
        }
        logger->error(QStringLiteral("Icon for step ") + vantoracore::step_type_name(step.step_type) +
                      QStringLiteral(" is not defined"));
    } catch (...) {
        logger->warning(QStringLiteral("Could not set icon for step"), true);
    }
    return icons->steps_icon();
}

void StepsDialog::_display_steps() {
    ui->stepsListWidget->clear();
    for (int i = 0; i < int(updated_step_list.size()); ++i) {
        auto* item = new QListWidgetItem;
        item->setText(_get_step_text(updated_step_list, i));
        item->setIcon(_get_icon(updated_step_list[size_t(i)]));
        ui->stepsListWidget->addItem(item);
    }
}

void StepsDialog::_enable_disable_edit_button() {
    if (selected_step_id < 0 || selected_step_id >= int(updated_step_list.size())) return;
    ui->viewEditStepPushButton->setEnabled(is_editable(updated_step_list[size_t(selected_step_id)].step_type));
}

void StepsDialog::_on_steps_list_current_item_changed(QListWidgetItem* current) {
    if (!current) return;
    const QString text = current->text();
    bool ok = false;
    const int n = text.left(text.indexOf(u')')).toInt(&ok);
    if (!ok) return;  // not an entry this dialog wrote
    selected_step_id = n - 1;
    _enable_disable_edit_button();
}

// ---- viewing and editing ----

void StepsDialog::_on_view_edit() {
    if (selected_step_id < 0 || selected_step_id >= int(updated_step_list.size())) return;
    const StepType type = updated_step_list[size_t(selected_step_id)].step_type;
    if (type == StepType::LOAD)
        _edit_load_step();
    else if (is_editable(type))
        _edit_text_step();
}

void StepsDialog::_edit_load_step() {
    logger->debug(QStringLiteral("LOAd_STEP_WILL_CHANGE"));
    auto task = std::make_shared<Explore2Task>(Explore2Mode::SELECT_PATH, QStringLiteral("Select"));
    if (!updated_step_list.empty()) {
        const ConnConfPtr now = updated_step_list.front().conn_conf();
        QString note = QStringLiteral("Loaded from: ") + (now ? now->friendly_long_desc() : QStringLiteral("unknown"));
        if (!loaded_rows_note.isEmpty()) note += QStringLiteral("\nSampling used: ") + loaded_rows_note;
        task->current_source_note = note;
    }
    const std::shared_ptr<Explore2Result> result = run_explore2(this, task);
    if (!result || !result->conn_conf || updated_step_list.empty()) return;
    Step& load_step = updated_step_list.front();
    const ConnConfPtr recorded = load_step.conn_conf();
    if (recorded && *recorded == *result->conn_conf) return;
    load_step_changed = true;
    load_step_new_node = result->node;
    sampling_settings = result->sampling_settings;
    load_step.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(result->conn_conf));
    if (QListWidgetItem* item = ui->stepsListWidget->item(0)) {
        item->setText(_get_step_text(updated_step_list, 0));
        item->setForeground(QColor(EDITED_COLOUR));
        item->setIcon(_get_icon(updated_step_list.front()));
    }
}

void StepsDialog::_edit_text_step() {
    const int step_id = selected_step_id;
    const Step& step = updated_step_list[size_t(step_id)];
    const StepType type = step.step_type;

    FlexEditDialog editor(this);
    editor.resize(600, 400);
    editor.ui->firstPushButton->hide();
    editor.ui->secondPushButton->hide();
    QPlainTextEdit* text_edit = editor.ui->mainPlainTextEdit;
    QTextDocument* document = text_edit->document();
    // Each highlighter is a child of the editor's document, so it lives exactly as long as the editor.
    QString initial;
    switch (type) {
    case StepType::RUN_FILTER:
        editor.setWindowTitle(QStringLiteral("Edit Filter Step"));
        new VNTHighlighter(document, false);
        initial = required_param(step, StepParam::FILTER_EXPRESSION).toString();
        break;
    case StepType::RUN_FORMULA:
        editor.setWindowTitle(QStringLiteral("Edit Formula Step"));
        new VNTHighlighter(document, true);
        initial = required_param(step, StepParam::FORMULA_EXPRESSION).toString();
        break;
    case StepType::RUN_CODE:
        editor.setWindowTitle(QStringLiteral("Edit Code Step"));
        new VNTPythonHighlighter(document);
        required_param(step, StepParam::CODE_BLOCK);
        initial = step.code_text();  // a bad block fails here, before the editor opens
        break;
    default:  // NODE_RUN_SQL
        editor.setWindowTitle(QStringLiteral("Edit SQL Step"));
        new VNTSQLHighlighter(document);
        required_param(step, StepParam::CODE_BLOCK);
        initial = step.code_text();
        break;
    }
    text_edit->setPlainText(initial);
    if (type == StepType::RUN_CODE || type == StepType::NODE_RUN_SQL) text_edit->setWordWrapMode(QTextOption::NoWrap);
    if (type == StepType::RUN_FORMULA) {
        udf_codes.clear();
        if (const QVariant* codes = step.step_params.find(StepParam::UDF_DEF_CODE_LIST)) {
            for (const QString& code : codes->toStringList()) udf_codes += code + QStringLiteral("\n\n");
            editor.ui->firstPushButton->setText(QStringLiteral("View UDF code"));
            editor.ui->firstPushButton->show();
            connect(editor.ui->firstPushButton, &QPushButton::clicked, this, guarded([this] { _on_display_udf_code(); }));
        }
    }

    QString edited;
    for (;;) {
        if (editor.exec() != QDialog::Accepted) return;
        edited = text_edit->toPlainText();
        if (edited == initial) return;
        if (type != StepType::NODE_RUN_SQL) break;
        const QString table_name = required_param(step, StepParam::TABLE_NAME).toString();
        if (edited.contains(table_name)) break;
        // The statement must keep the name the worksheet's data goes by; the editor reopens with the
        // edited text so nothing typed is lost.
        message_box->error(QStringLiteral("AttributeError: Could not find table name\n") + table_name +
                               QStringLiteral("\nin the updated SQL statement.\n\nPlease continue using the table name "
                                              "when you first authored the SQL statement"),
                           {.user_error = true});
    }

    Step& target = updated_step_list[size_t(step_id)];
    switch (type) {
    case StepType::RUN_FILTER: target.step_params.insert(StepParam::FILTER_EXPRESSION, edited); break;
    case StepType::RUN_FORMULA: target.step_params.insert(StepParam::FORMULA_EXPRESSION, edited); break;
    default:
        // The block keeps the form the step holds it in: encoded, or plain where the step says so.
        target.step_params.insert(StepParam::CODE_BLOCK, target.code_block_is_encoded() ? Step::encode_code(edited) : edited);
        break;
    }
    if (QListWidgetItem* item = ui->stepsListWidget->item(step_id)) {
        item->setText(_get_step_text(updated_step_list, step_id));
        item->setForeground(QColor(EDITED_COLOUR));
        item->setSelected(false);
    }
    change_made = true;
}

void StepsDialog::_on_display_udf_code() {
    FlexEditDialog viewer(this);
    viewer.resize(600, 400);
    viewer.setWindowTitle(QStringLiteral("User Defined Function (UDF) code"));
    viewer.ui->firstPushButton->hide();
    viewer.ui->secondPushButton->hide();
    QPlainTextEdit* text_edit = viewer.ui->mainPlainTextEdit;
    text_edit->setPlainText(udf_codes);
    new VNTPythonHighlighter(text_edit->document(), true);
    text_edit->setReadOnly(true);
    text_edit->setWordWrapMode(QTextOption::NoWrap);
    viewer.ui->buttonBox->setStandardButtons(QDialogButtonBox::Close);
    viewer.exec();
}

// ---- removal ----

bool StepsDialog::_first_is_load_step() const {
    return !updated_step_list.empty() && Step::is_load_step(updated_step_list.front().step_type);
}

void StepsDialog::_mark_removed(QListWidgetItem* item, int row) {
    QFont font = item->font();
    font.setStrikeOut(true);
    item->setFont(font);
    item->setForeground(QColor(REMOVED_COLOUR));
    item->setSelected(false);
    if (std::find(removed_step_id_list.begin(), removed_step_id_list.end(), row) == removed_step_id_list.end()) {
        removed_step_id_list.push_back(row);
        std::sort(removed_step_id_list.begin(), removed_step_id_list.end());
    }
}

void StepsDialog::_on_remove_step() {
    const QList<QListWidgetItem*> selected = ui->stepsListWidget->selectedItems();
    if (selected.isEmpty()) {
        message_box->error(QStringLiteral("Please select a step to remove."), {.user_error = true});
        return;
    }
    const int row = ui->stepsListWidget->currentRow();
    if (row == 0 && _first_is_load_step()) {
        message_box->error(QStringLiteral("Cannot remove data loading step."), {.user_error = true});
        return;
    }
    if (row < 0) return;
    _mark_removed(selected.front(), row);
    // Past the last entry this leaves the list with no current entry.
    if (selected_step_id < int(updated_step_list.size()))
        ui->stepsListWidget->setCurrentRow(selected_step_id + 1, QItemSelectionModel::Select);
    change_made = true;
}

void StepsDialog::_on_remove_all_steps() {
    ui->stepsListWidget->clear();
    removed_step_id_list.clear();
    for (int p = 0; p < int(updated_step_list.size()); ++p) {
        auto* item = new QListWidgetItem(_get_step_text(updated_step_list, p), ui->stepsListWidget);
        if (p == 0 && _first_is_load_step()) continue;
        _mark_removed(item, p);
    }
    change_made = true;
}

// ---- data-preparation commands ----

void StepsDialog::_update_steps_from_dp() {
    vantoracore::DpParse parsed = vantoracore::WorksheetManager::process_dp_commands(dp_content);
    updated_step_list = std::move(parsed.steps);
    dp_errors = parsed.errors;
    removed_step_id_list.clear();
    change_made = true;
    _display_steps();
    ui->showDPErrorsPushButton->setVisible(!dp_errors.isEmpty());
}

namespace {
// The multi-line text box both command views use.
void set_up_text_box(QInputDialog& input, const QString& title, const QString& label, const QString& text, int w, int h) {
    input.setWindowTitle(title);
    input.setInputMode(QInputDialog::TextInput);
    input.setLabelText(label);
    input.setTextValue(text);
    input.resize(w, h);
    input.setOption(QInputDialog::UsePlainTextEditForTextInput);
}
}  // namespace

void StepsDialog::_on_edit_dp() {
    QInputDialog input(this);
    set_up_text_box(input, QStringLiteral("Excel Data Prep"),
                    QStringLiteral("You can manually edit Data Prep (.dp) commands that has been detected:"), dp_content,
                    600, 500);
    if (input.exec() != QDialog::Accepted) return;
    dp_content = input.textValue();
    _update_steps_from_dp();
    selected_step_id = int(updated_step_list.size()) - 1;
    ui->stepsListWidget->setCurrentRow(selected_step_id, QItemSelectionModel::Select);
    _enable_disable_edit_button();
}

void StepsDialog::_on_show_dp_errors() {
    QInputDialog input(this);
    set_up_text_box(input, QStringLiteral("Excel Data Prep Errors"),
                    QStringLiteral("Following errors happened while processing changes:"), dp_errors, 500, 300);
    input.setCancelButtonText(QString());
    input.exec();
}
