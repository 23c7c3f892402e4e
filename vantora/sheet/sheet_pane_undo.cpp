// Undo, redo and the step list editor: undo and redo re-run steps instead of restoring stored states.
#include "sheet/sheet_pane.h"

#include "base/message_box.h"
#include "sheet/steps_dialog.h"

#include "vantoracore/log.h"
#include "vantoracore/step.h"

using vantoracore::Step;
using vantoracore::StepParam;

void WSTab::on_undo() {
    if (!_ws_ready_check()) return;
    const std::vector<Step> steps = wsm->ws()->step_list();
    const size_t n = steps.size();
    if (n == 0) {
        message_box->error(QStringLiteral("No Steps found to undo."));
        return;
    }
    if (n == 1 && Step::is_load_step(steps.front().step_type)) {
        message_box->error(QStringLiteral("Cannot undo first data loading step."), {.user_error = true});
        return;
    }
    std::vector<Step> rerun;
    for (size_t i = 0; i + 1 < n; ++i)
        if (!Step::is_load_step(steps[i].step_type)) rerun.push_back(steps[i]);
    undo_step_list.push_back(steps.back());
    save_selected_columns();
    wsm->add_sys_log_success(QStringLiteral("Undo step requested, applying all steps from start"));
    _run_step_list(rerun, true, true);
}

void WSTab::on_redo() {
    if (!_ws_ready_check()) return;
    if (undo_step_list.empty()) {
        message_box->error(QStringLiteral("No Steps found to redo."), {.user_error = true});
        return;
    }
    const Step step = undo_step_list.back();
    undo_step_list.pop_back();
    wsm->add_sys_log_success(QStringLiteral("Redo step requested"));
    _run_step(step, true);
}

void WSTab::on_steps() {
    if (!_ws_ready_check()) return;
    QPointer<WSTab> self(this);
    StepsDialog dialogue(
        main_frame(), wsm->ws()->step_list(),
        [self](StepsDialog* d) {
            if (self) self->_on_step_editor_ok(d);
        },
        QString(), tab_id);
    dialogue.loaded_rows_note = loaded_rows_text();
    dialogue.exec();
}

void WSTab::_on_step_editor_ok(StepsDialog* dialogue) {
    if (!dialogue) return;
    if (dialogue->load_step_changed) {
        vantoracore::SamplingSettings sampling = sampling_settings().value_or(vantoracore::SamplingSettings());
        if (dialogue->sampling_settings && !(*dialogue->sampling_settings == sampling))
            sampling = *dialogue->sampling_settings;
        const std::vector<Step>& updated = dialogue->updated_step_list;
        vantoracore::ConnConfPtr connection;
        std::vector<Step> existing_steps;
        if (!updated.empty()) {
            connection = updated.front().step_params.value(StepParam::CONN_CONF).value<vantoracore::ConnConfPtr>();
            existing_steps.assign(updated.begin() + 1, updated.end());
        }
        _start_reconfigure_worksheet_thread(connection, sampling, dialogue->load_step_new_node, existing_steps);
        return;
    }
    if (dialogue->change_made) {
        std::vector<Step> steps;
        for (const Step& step : dialogue->updated_step_list)
            if (!Step::is_load_step(step.step_type)) steps.push_back(step);
        wsm->add_sys_log_success(QStringLiteral("Steps changed, applying new steps again"));
        _run_step_list(steps, false, true);
    }
}

std::function<int(StepsDialog&)> WSTab::steps_dialog_exec = [](StepsDialog& dialog) { return dialog.exec(); };

void WSTab::_handle_dp_file(const QString& dp_content, const std::optional<QString>& dp_error_and_warning) {
    // An empty command file has nothing to show.
    if (dp_content.isEmpty()) return;
    StepsDialog dialogue(main_frame(), wsm->ws()->step_list(), {}, tab_name(), std::nullopt, dp_content,
                         dp_error_and_warning.value_or(QString()));
    if (steps_dialog_exec(dialogue) != QDialog::Accepted || !dialogue.change_made) return;
    _run_step_list(dialogue.updated_step_list, false, false);
}
