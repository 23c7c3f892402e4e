#pragma once
// The dialogs that create and edit a defined connection: object storage (S3) and relational databases.
// The explorer panel runs one modally and, once accepted, reads the four getters and `readonly_check`; the
// dialogs store nothing. The relational dialog builds one row per displayed field of its kind's
// configuration class, so one dialog serves every database kind.
#include "base/vnt_dialog.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/defined_connections.h"

#include <QList>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class WorkerFleetOps;
namespace Ui {
class exp2_bucket_source_form_base;
class exp2_sql_source_form_base;
}  // namespace Ui

// What both dialogs share: the fleet, the connection being edited and the four getters. The shared rows of
// the kind's form are also reachable here, so the caller can read `readonly_check` whatever the kind.
class Exp2ConnDialogBase : public VNTDialog {
    Q_OBJECT
public:
    WorkerFleetOps* worker_fleet = nullptr;
    std::shared_ptr<const vantoracore::DefinedConnection> conn_to_edit;
    bool edit_mode = false;

    QLabel* conn_img_label = nullptr;
    QLabel* conn_title_label = nullptr;
    QComboBox* region_combo = nullptr;
    QLineEdit* conn_name_line_edit = nullptr;
    QCheckBox* readonly_check = nullptr;
    QLineEdit* conn_tree_path_line_edit = nullptr;
    QDialogButtonBox* button_box = nullptr;

    // None when the values make no configuration.
    virtual vantoracore::ConnConfPtr get_conn_conf() { return nullptr; }
    // The region of the current entry; none for "Please select" or no entry.
    virtual vantoracore::CloudRegionPtr get_selected_region() const;
    // As typed, untrimmed.
    virtual QString get_conn_name() const;
    // As typed; none when empty.
    virtual std::optional<QString> get_tree_path() const;
    // The fleet's regions, asked afresh at every read.
    QList<vantoracore::CloudRegionPtr> region_list() const;

    static inline const QString LOAD_REGIONS_ERROR = QStringLiteral(
        "An error occurred while loading cloud regions configuration. \n\nPlease open settings and configure again. "
        "If the problem persists, please close the app, delete .vantora > core.conf file in your home directory and "
        "restart the app.");

protected:
    Exp2ConnDialogBase(QWidget* parent, std::shared_ptr<const vantoracore::DefinedConnection> conn_to_edit);

    // "Please select", then the fleet's regions; the first region current. Never throws: a failure is
    // logged and shown with its trace, and the dialog opens with what was added.
    void _load_regions();
    // The first entry whose region has the same hash_key; unchanged when none does.
    void _set_selected_region(const vantoracore::CloudRegionPtr& region_to_set);
    // Region (matched, then locked), name, path and the read-only box from the edited connection.
    void _populate_shared_rows();
    // The kind's picture, 32 by 32, in conn_img_label.
    void _show_kind_icon(vantoracore::VNTConn kind);

    template <class Form>
    void _take_shared_rows(Form& form) {
        conn_img_label = form.conn_img_label;
        conn_title_label = form.conn_title_label;
        region_combo = form.region_combo;
        conn_name_line_edit = form.conn_name_line_edit;
        readonly_check = form.readonly_check;
        conn_tree_path_line_edit = form.conn_tree_path_line_edit;
    }
};

class Exp2S3ConnDialog : public Exp2ConnDialogBase {
    Q_OBJECT
public:
    static inline const QString SAMPLE_NAME = QStringLiteral("Sample S3 Connection");
    // Offered as the only bucket in debug mode.
    static inline const QString DEV_BUCKET = QStringLiteral("quelmar-sample-data-bucket");

    explicit Exp2S3ConnDialog(QWidget* parent,
                              std::shared_ptr<const vantoracore::DefinedConnection> conn_to_edit = nullptr);
    ~Exp2S3ConnDialog() override;

    std::unique_ptr<Ui::exp2_bucket_source_form_base> ui;

    // A new S3ConnConf from the AWS region, the two keys and the bucket; checks nothing. Without an AWS
    // region (its list failed to load) the region is empty.
    vantoracore::ConnConfPtr get_conn_conf() override;

    void _setup_ui();
    void _set_aws_region(const QString& region_name);
    void _setup_initial_buckets();
    void _populate_ui_with_conn_conf_to_edit();
    void _create_event_handlers();
    void _load_aws_regions();
    void _on_ok();
    void _on_cancel();
    vantoracore::CloudRegionPtr _selected_aws_region() const;
    void _region_changed();
};

class Exp2RelationalConnDialog : public Exp2ConnDialogBase {
    Q_OBJECT
public:
    static constexpr int MAX_WIDTH_FOR_LINE_EDITS = 500;
    static constexpr int STARTING_GRID_ROW_INDEX = 4;

    // Throws when the kind has no configuration class: no dialog is shown then.
    Exp2RelationalConnDialog(QWidget* parent, vantoracore::VNTConn conn_type,
                             std::shared_ptr<const vantoracore::DefinedConnection> conn_to_edit = nullptr);
    ~Exp2RelationalConnDialog() override;

    std::unique_ptr<Ui::exp2_sql_source_form_base> ui;
    vantoracore::VNTConn conn_type;
    QString conn_user_friendly_name;
    vantoracore::ConnConfPtr _initial_conn_conf;
    QList<QLabel*> dynamic_field_labels;
    QList<QLineEdit*> dynamic_field_line_edits;
    int grid_row_index = STARTING_GRID_ROW_INDEX;

    // The configuration from the rows; none after showing why the rows make none.
    vantoracore::ConnConfPtr get_conn_conf() override;

    void _create_event_handlers();
    void _on_ok();
    void _on_cancel();
    bool _validate();
    QString _get_user_friendly_name() const;
    void _populate_ui_with_conn_conf_to_edit();
    // (configuration, none) when the rows are valid, else (none, "<caption> field is not valid.\nError: ...").
    // Shows and logs nothing; a failure of the configuration class reaches the caller.
    std::pair<vantoracore::ConnConfPtr, std::optional<QString>> _create_conn_conf();
    void _setup_ui();
    vantoracore::ConnConfClass _conn_conf_class() const;
};
