#pragma once
// The dialog behind Save, Save As, Export Data and Apply Steps: it collects the operation, the input and
// output, and how much data a saved worksheet carries. The worksheet tab does the saving.
#include "base/vnt_dialog.h"
#include "dialogs/dialog_modes.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_types.h"

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
struct Explore2Result;
namespace Ui {
class ui_save_form;
}
namespace vantoracore {
class WorksheetManager;
}

class SaveDialog : public VNTDialog {
    Q_OBJECT
public:
    SaveDialog(QWidget* parent, bool is_local_file, const QString& tab_name, SaveMode save_mode, qint64 row_count,
               std::shared_ptr<vantoracore::WorksheetManager> wsm);
    ~SaveDialog() override;

    std::unique_ptr<Ui::ui_save_form> ui;
    bool is_local_file = false;
    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    QString tab_name;
    qint64 row_count = 0;
    vantoracore::ConnConfPtr _input_conn_conf;
    vantoracore::CloudRegionPtr _input_region;
    vantoracore::CloudNodePtr input_node;
    std::shared_ptr<vantoracore::EngConf> input_eng_conf;
    vantoracore::ConnConfPtr _output_conn_conf;
    vantoracore::CloudNodePtr output_node;
    std::shared_ptr<vantoracore::EngConf> output_eng_conf;
    bool save_mode = false;
    bool export_data_mode = false;
    bool apply_steps_mode = false;
    bool include_data = true;

    // The input picked for Apply Steps; none while another operation is chosen.
    vantoracore::ConnConfPtr input_conn_conf() const;
    // The destination that fits the chosen operation, or none.
    vantoracore::ConnConfPtr output_conn_conf() const;

    bool advanced_options_on() const;
    void _on_advanced_button();
    void _update_mode(SaveMode mode);
    void _set_defaults(SaveMode mode);
    void _on_ok();

    void _set_operation_combo_with_mode(SaveMode mode);
    static QString _get_app_path();
    void _include_data_sampling_combo_changed();
    void _handle_widget_visibility();
    void _operation_changed();
    void _display_warning(const QString& warning);
    void _hide_warning();
    QString _get_include_data_sampling_combo_value() const;
    void _include_data_changed();

    std::optional<QString> _show_local_file_dialog();
    void _start_explore(bool is_input, vantoracore::CloudRegionPtr region = nullptr);
    void _handle_local_save();
    static void _handle_conn_img_label(const vantoracore::ConnConfPtr& conn_conf, QLabel* img_label);
    void _explore2_task_complete(bool is_input, const Explore2Result& explore2_result);
    void _input_conn_browse_button_clicked();
    void _output_conn_browse_button_clicked();

    static void _update_data_combo(QComboBox* data_combo, vantoracore::VNTConn conn_type);
    void _populate_combos();
    void _populate_operation_combo();
    static QString _get_save_mode_combo_text(SaveMode save_mode);
    QIcon _get_save_mode_combo_icon(SaveMode save_mode) const;
    static void _set_combo_selected_data(QComboBox* data_combo, vantoracore::VNTConn conn_type_to_select);

    // Where an export writes, one rule for the dialog and the export job. The data lives where the worksheet
    // reads it: a local file is written here, any other destination by the worksheet's worker; a file chosen on
    // another worker is written on the worksheet's worker and then copied across.
    struct ExportRoute {
        enum class Kind { LOCAL_FILE, ON_DATA_WORKER, COPIED_TO_WORKER };
        Kind kind = Kind::LOCAL_FILE;
        vantoracore::CloudNodePtr file_node;  // the worker the file ends up on; none for other destinations
        QString place;                        // how the reports name it, e.g. "/home/ubuntu/a.csv on w1"
    };
    // data_node: the worksheet's worker (none: read in the application); output_node: the worker the
    // destination was picked on (none: not picked on one).
    static ExportRoute export_route(const vantoracore::CloudNodePtr& data_node, const vantoracore::ConnConfPtr& output,
                                    const vantoracore::CloudNodePtr& output_node);
    // Why the export cannot write there, or none when it can.
    static std::optional<QString> export_refusal(const vantoracore::CloudNodePtr& data_node,
                                                 const vantoracore::ConnConfPtr& output,
                                                 const vantoracore::CloudNodePtr& output_node);
    // How the reports name a worker.
    static QString node_words(const vantoracore::CloudNode& node);

    // Why a local file of this name cannot be exported to (its ending, in any letter case, is none of .csv,
    // .xlsx and .json), naming the types that can, or none when it can.
    static std::optional<QString> local_export_refusal(const QString& path);

    // Whether the rows field holds a whole number >= 0 (ASCII digits only).
    static bool is_valid_row_count(const QString& text);
    // The tab name reduced to one file-name component; empty when nothing usable is left.
    static QString safe_file_name(const QString& name);

private:
    void _update_ok_enabled();

    vantoracore::ConnConfPtr _default_output_conn_conf;  // the Save preset
    bool _output_from_explorer = false;                   // _output_conn_conf came from the explorer
    quint64 _output_pick_serial = 0;                      // when the explorer output was confirmed
    quint64 _output_edit_serial = 0;                      // when the path field last got a non-empty text
    quint64 _serial = 0;
};
