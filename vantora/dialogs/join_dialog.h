#pragma once
// Sets up a join of the current worksheet (left) with another open worksheet (right). After an accepted
// exec() the join command reads the form's widgets: the join style's text, the current data of
// left_col_combo, right_col_combo and right_ws_combo (empty data: nothing chosen), suffix_edit and
// add_summary_check.
#include "base/vnt_dialog.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class join_dialog;
}
namespace vantoracore {
class WorksheetManager;
}

class JoinDialog : public VNTDialog {
    Q_OBJECT
public:
    static inline const QString PLEASE_SELECT = QStringLiteral("Please Select");

    // wsm_list: the managers of the open worksheet tabs, the left worksheet's own among them (found by
    // tab_name). selected_col_name: the left key column to pre-select, or none.
    JoinDialog(QWidget* parent, const QString& tab_name,
               std::vector<std::shared_ptr<vantoracore::WorksheetManager>> wsm_list,
               const std::optional<QString>& selected_col_name = std::nullopt);
    ~JoinDialog() override;

    std::unique_ptr<Ui::join_dialog> ui;
    std::vector<std::shared_ptr<vantoracore::WorksheetManager>> wsm_list;
    QString tab_name;
    QString tab_name_to_display;
    bool left_wsm_is_on_node = false;
    // The documentation page the help question offers; only http and https addresses are opened.
    QString help_page_url;

    // Open exactly while the Advanced Options arrow points down.
    bool advanced_options_on() const;
    void _on_advanced_button();
    void _on_help_button();

    // A tab name of 20 or more characters: its first 20 and "..".
    static QString shorten_tab_name(const QString& name);

private:
    void _left_column_changed();
    void _right_worksheet_changed();
};
