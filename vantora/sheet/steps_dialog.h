#pragma once
// The step list editor: shows a worksheet's recorded steps with their icons, lets the user strike steps out
// and edit load, filter, formula, code and SQL steps, and on OK hands the edited copy back to its owner.
// With data-preparation commands it lists the steps they describe instead. It never changes the worksheet.
#include "base/vnt_dialog.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListWidgetItem;

namespace Ui {
class ui_step_editor_form;
}

class StepsDialog : public VNTDialog {
    Q_OBJECT
public:
    using OnOk = std::function<void(StepsDialog*)>;

    // A non-empty dp_content opens the data-preparation mode: the list shows the steps the commands
    // describe instead of original_step_list.
    StepsDialog(QWidget* parent, const std::vector<vantoracore::Step>& original_step_list, OnOk on_ok = {},
                const QString& tab_name = QString(), std::optional<int> tab_id = std::nullopt,
                const QString& dp_content = QString(), const QString& dp_error_and_warning = QString());
    ~StepsDialog() override;

    std::unique_ptr<Ui::ui_step_editor_form> ui;
    OnOk _on_ok;  // called once, after OK, with the dialog
    std::vector<vantoracore::Step> updated_step_list;  // a deep copy; steps clone their connections
    std::vector<int> removed_step_id_list;             // positions into updated_step_list, ascending
    std::optional<int> parent_tab_id;
    QString dp_content;
    QString dp_errors;  // what the latest processing of dp_content reported
    int selected_step_id = -1;  // position of the current entry, -1 for none
    // Read back by the owner after OK.
    bool change_made = false;
    bool load_step_changed = false;  // the load step got another source; change_made stays as it was
    vantoracore::CloudNodePtr load_step_new_node;
    QString udf_codes;  // the user-defined function code of the formula step opened last
    std::optional<vantoracore::SamplingSettings> sampling_settings;
    // How the worksheet's rows were read ("10,000 of 200,000 rows (sample: top)"); the load step's editor shows it.
    QString loaded_rows_note;

    // "<position + 1>) <display name>": the current-row handler reads the position back from the number.
    static QString _get_step_text(const std::vector<vantoracore::Step>& step_list, int step_id);
    QIcon _get_icon(const vantoracore::Step& step);

    // Compacts the list (the struck-out steps leave it only now), accepts, then calls _on_ok.
    void accept() override;

private:
    void _update_new_steps();
    void _enable_disable_edit_button();
    void _on_steps_list_current_item_changed(QListWidgetItem* current);
    void _on_view_edit();
    void _edit_load_step();
    void _edit_text_step();
    void _on_display_udf_code();
    void _display_steps();
    void _mark_removed(QListWidgetItem* item, int row);
    void _on_remove_step();
    void _on_remove_all_steps();
    bool _first_is_load_step() const;
    void _on_edit_dp();
    void _update_steps_from_dp();
    void _on_show_dp_errors();
};
