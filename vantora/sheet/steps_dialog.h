#pragma once
// The step list editor: shows a worksheet's recorded steps, lets the user strike steps out, and on OK hands
// the edited copy back to its owner. With data-preparation commands it lists the steps they describe instead.
// Until the explorer is reachable from here, a new source for the load step is set through
// set_load_step_source (what the explorer's result carries).
#include "base/vnt_dialog.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class ui_step_editor_form;
}

class StepsDialog : public VNTDialog {
    Q_OBJECT
public:
    using OnOk = std::function<void(StepsDialog*)>;

    StepsDialog(QWidget* parent, const std::vector<vantoracore::Step>& original_step_list, OnOk on_ok = {},
                const QString& tab_name = QString(), std::optional<int> tab_id = std::nullopt,
                const QString& dp_content = QString(), const QString& dp_error_and_warning = QString());
    ~StepsDialog() override;

    // Read back by the owner after OK.
    std::vector<vantoracore::Step> original_step_list;
    std::vector<vantoracore::Step> updated_step_list;  // a deep copy; steps clone their connections
    bool change_made = false;
    bool load_step_changed = false;
    vantoracore::CloudNodePtr load_step_new_node;
    std::optional<vantoracore::SamplingSettings> sampling_settings;

    std::vector<int> removed_step_id_list;  // positions into updated_step_list, ascending
    OnOk on_ok;
    QString tab_name;
    std::optional<int> tab_id;
    QString dp_content;
    QString dp_error_and_warning;
    QString dp_errors;  // what the latest processing of dp_content refused
    std::unique_ptr<Ui::ui_step_editor_form> ui;

    // The explorer's answer for the load step: ignored when the connection equals the recorded one.
    void set_load_step_source(const vantoracore::ConnConfPtr& conn_conf, const vantoracore::CloudNodePtr& node,
                              const std::optional<vantoracore::SamplingSettings>& sampling);

    void accept() override;

private:
    void _fill_list();
    void _mark_removed(int row);
    void _on_remove_step();
    void _on_remove_all_steps();
    bool _first_is_load_step() const;
    void _update_steps_from_dp();
    void _on_edit_dp();
    void _on_show_dp_errors();
};
