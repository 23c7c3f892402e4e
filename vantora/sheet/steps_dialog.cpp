#include "sheet/steps_dialog.h"

#include "base/message_box.h"
#include "ui_ui_step_editor_form.h"

#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"

#include <QFont>
#include <QInputDialog>
#include <QListWidgetItem>
#include <QPushButton>
#include <algorithm>

using vantoracore::Step;

StepsDialog::StepsDialog(QWidget* parent_, const std::vector<Step>& original_step_list_, OnOk on_ok_,
                         const QString& tab_name_, std::optional<int> tab_id_, const QString& dp_content_,
                         const QString& dp_error_and_warning_)
    : VNTDialog(parent_),
      original_step_list(original_step_list_),
      updated_step_list(original_step_list_),
      on_ok(std::move(on_ok_)),
      tab_name(tab_name_),
      tab_id(tab_id_),
      dp_content(dp_content_),
      dp_error_and_warning(dp_error_and_warning_),
      ui(std::make_unique<Ui::ui_step_editor_form>()) {
    ui->setupUi(this);
    // Editing a step needs the explorer, which is not offered from this editor yet.
    ui->viewEditStepPushButton->setVisible(false);
    ui->showDPErrorsPushButton->setVisible(false);
    connect(ui->removeStep, &QPushButton::clicked, this, [this] { _on_remove_step(); });
    if (dp_content.isEmpty()) {
        connect(ui->removeAllSteps, &QPushButton::clicked, this, [this] { _on_remove_all_steps(); });
        ui->editDPPushButton->setVisible(false);
        _fill_list();
        return;
    }
    // Data-preparation commands: the list shows only the steps the commands describe.
    setWindowTitle(QStringLiteral("Detected Data Prep steps for %1").arg(tab_name));
    ui->removeAllSteps->setVisible(false);
    connect(ui->editDPPushButton, &QPushButton::clicked, this, [this] { _on_edit_dp(); });
    connect(ui->showDPErrorsPushButton, &QPushButton::clicked, this, [this] { _on_show_dp_errors(); });
    _update_steps_from_dp();
}

void StepsDialog::_update_steps_from_dp() {
    const vantoracore::DpParse parsed = vantoracore::WorksheetManager::process_dp_commands(dp_content);
    updated_step_list = parsed.steps;
    dp_errors = parsed.errors;
    removed_step_id_list.clear();
    change_made = true;
    _fill_list();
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
}

void StepsDialog::_on_show_dp_errors() {
    QInputDialog input(this);
    set_up_text_box(input, QStringLiteral("Excel Data Prep Errors"),
                    QStringLiteral("Following errors happened while processing changes:"), dp_errors, 500, 300);
    input.setCancelButtonText(QString());
    input.exec();
}

StepsDialog::~StepsDialog() = default;

bool StepsDialog::_first_is_load_step() const {
    return !updated_step_list.empty() && Step::is_load_step(updated_step_list.front().step_type);
}

void StepsDialog::_fill_list() {
    ui->stepsListWidget->clear();
    for (size_t p = 0; p < updated_step_list.size(); ++p)
        new QListWidgetItem(QString::number(p + 1) + QStringLiteral(") ") + updated_step_list[p].get_friendly_name(),
                            ui->stepsListWidget);
    if (!updated_step_list.empty()) ui->stepsListWidget->setCurrentRow(int(updated_step_list.size()) - 1);
}

void StepsDialog::_mark_removed(int row) {
    QListWidgetItem* item = ui->stepsListWidget->item(row);
    if (!item) return;
    QFont font = item->font();
    font.setStrikeOut(true);
    item->setFont(font);
    item->setForeground(QColor(QStringLiteral("red")));
    item->setSelected(false);
    if (std::find(removed_step_id_list.begin(), removed_step_id_list.end(), row) == removed_step_id_list.end()) {
        removed_step_id_list.push_back(row);
        std::sort(removed_step_id_list.begin(), removed_step_id_list.end());
    }
}

void StepsDialog::_on_remove_step() {
    if (ui->stepsListWidget->selectedItems().isEmpty()) {
        message_box->error(QStringLiteral("Please select a step to remove."), {.user_error = true});
        return;
    }
    const int row = ui->stepsListWidget->currentRow();
    if (row == 0 && _first_is_load_step()) {
        message_box->error(QStringLiteral("Cannot remove data loading step."), {.user_error = true});
        return;
    }
    if (row < 0) return;
    _mark_removed(row);
    if (row + 1 < ui->stepsListWidget->count())
        ui->stepsListWidget->setCurrentRow(row + 1, QItemSelectionModel::Select);
    change_made = true;
}

void StepsDialog::_on_remove_all_steps() {
    removed_step_id_list.clear();
    _fill_list();
    ui->stepsListWidget->setCurrentRow(-1);
    for (int p = 0; p < int(updated_step_list.size()); ++p) {
        if (p == 0 && _first_is_load_step()) continue;
        _mark_removed(p);
    }
    change_made = true;
}

void StepsDialog::set_load_step_source(const vantoracore::ConnConfPtr& conn_conf, const vantoracore::CloudNodePtr& node,
                                       const std::optional<vantoracore::SamplingSettings>& sampling) {
    if (!conn_conf || !_first_is_load_step()) return;
    Step& load_step = updated_step_list.front();
    const vantoracore::ConnConfPtr recorded = load_step.conn_conf();
    if (recorded && *recorded == *conn_conf) return;
    load_step_changed = true;
    load_step_new_node = node;
    sampling_settings = sampling;
    load_step.step_params.insert(vantoracore::StepParam::CONN_CONF, QVariant::fromValue(conn_conf));
    change_made = true;
}

void StepsDialog::accept() {
    // The struck-out steps leave the list only now; Cancel drops every mark.
    if (!removed_step_id_list.empty()) {
        std::vector<Step> kept;
        for (int p = 0; p < int(updated_step_list.size()); ++p)
            if (std::find(removed_step_id_list.begin(), removed_step_id_list.end(), p) == removed_step_id_list.end())
                kept.push_back(updated_step_list[p]);
        updated_step_list = std::move(kept);
        removed_step_id_list.clear();
    }
    VNTDialog::accept();
    if (on_ok) on_ok(this);
}
