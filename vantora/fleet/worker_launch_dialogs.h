#pragma once
// The two dialogs that configure a new worker before the fleet launches it: one for a cloud-account
// region, one for a cluster region. Both only collect choices; the fleet reads them after an accepted exec().
#include "base/vnt_dialog.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/cloud.h"
#include "vantoracore/regions.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <memory>
#include <optional>
#include <vector>

class Ui_CloudLaunchDialog;
class Ui_K8sLaunchDialog;
namespace vantoracore {
class UserNodeConf;
}

Q_DECLARE_METATYPE(vantoracore::InstanceTemplate)
Q_DECLARE_METATYPE(vantoracore::CloudInstanceTypeDef)

struct WorkerNodeNamer {
    // The name prefix and the core's last automatic number plus one.
    static QString get_auto_node_name();
};

// Shared by both dialogs: the fields and checks that do not depend on the region's kind.
class WorkerLaunchDialogBase : public VNTDialog {
    Q_OBJECT
public:
    explicit WorkerLaunchDialogBase(QWidget* parent);

    vantoracore::UserNodeConf* user_node_conf = nullptr;

    // Loads the shutdown switch and minutes from the stored setting.
    static void adjust_auto_shutdown(QCheckBox* check, QLineEdit* minutes);
    // The value an OK stores: the minutes when switched on and all ASCII digits, else -1.
    static int auto_shutdown_minutes_of(const QCheckBox* check, const QLineEdit* minutes);
    // Shortest text that reads back as the value; integral values without a fraction.
    static QString number_text(double value);

protected:
    // True when the chosen version needs a newer application; set by the version check.
    bool m_version_incompatible = false;

    void compare_version_and_warn(QLabel* warning, QDialogButtonBox* buttons, const vantoracore::InstanceTemplate* chosen);
    virtual bool advanced_options_on() const = 0;
    virtual void on_advanced_button() = 0;
    // OK is enabled from every condition at once, so the last handler to run cannot undo another's refusal.
    virtual void update_ok_button() = 0;
};

class CloudLaunchDialog final : public WorkerLaunchDialogBase {
    Q_OBJECT
public:
    CloudLaunchDialog(QWidget* parent, vantoracore::CloudRegionPtr region,
                      std::vector<vantoracore::InstanceTemplate> instance_templates);
    ~CloudLaunchDialog() override;

    std::unique_ptr<Ui_CloudLaunchDialog> ui;
    bool _region_default = false;  // the region's offered types name a default
    vantoracore::CloudRegionPtr region;

    std::optional<vantoracore::CloudInstanceTypeDef> selected_cloud_instance_type_def() const;
    std::optional<vantoracore::InstanceTemplate> selected_instance_template() const;
    // None when the field is not a whole number; the fleet's interface reads -1 then.
    std::optional<int> entered_disk_size_value() const;
    int entered_disk_size() const { return entered_disk_size_value().value_or(-1); }
    QString entered_name() const;

    bool advanced_options_on() const override;
    // Short text names a list entry; long text is the rich-text feature list.
    static QString get_instance_type_text(const vantoracore::CloudInstanceTypeDef& t, bool long_text = false);
    static QString gpu_model(const QString& instance_type);

private:
    std::vector<vantoracore::InstanceTemplate> _instance_templates;
    std::vector<vantoracore::CloudInstanceFamily> _families;

    void on_advanced_button() override;
    void update_ok_button() override;
    void _update_widget_visibility();
    void _set_defaults();
    void _load_instance_families();
    void _create_event_handlers();
    void _instance_family_changed();
    void _load_instance_types(const std::vector<vantoracore::CloudInstanceTypeDef>& types);
    void _instance_type_changed();
    void _populate_instance_template_combobox();
    std::vector<vantoracore::InstanceTemplate> _get_prepared_instance_templates() const;
    void _instance_template_changed();
    void _on_ok();
};

class K8sLaunchDialog final : public WorkerLaunchDialogBase {
    Q_OBJECT
public:
    static inline const QString USE_LARGER_CAPACITY = QStringLiteral("Larger capacity");

    K8sLaunchDialog(QWidget* parent, vantoracore::CloudRegionPtr region,
                    std::vector<vantoracore::InstanceTemplate> instance_templates,
                    std::vector<vantoracore::CloudInstanceTypeDef> instance_types,
                    std::optional<QString> subtitle = std::nullopt, bool highlight_subtitle = true,
                    std::optional<QString> extension_requested = std::nullopt);
    ~K8sLaunchDialog() override;

    std::unique_ptr<Ui_K8sLaunchDialog> ui;
    vantoracore::CloudRegionPtr region;
    std::optional<QString> extension;

    std::optional<vantoracore::InstanceTemplate> selected_instance_template() const;
    QString entered_name() const;
    std::optional<vantoracore::CloudInstanceTypeDef> selected_instance_type() const;

    bool advanced_options_on() const override;
    bool has_extension() const { return extension && !extension->isEmpty(); }
    static QString get_instance_type_text(const vantoracore::CloudInstanceTypeDef& t);
    // Readable text of an image reference; an unknown extension key is capitalised and logged.
    QString get_instance_template_user_friendly_text(const QString& template_id) const;
    // The extension key of a template's image; none for a plain worker or an image without a tag.
    static std::optional<QString> get_extension_name(const vantoracore::InstanceTemplate& t);
    QString get_extension_friendly_name(const QString& key) const;

private:
    std::vector<vantoracore::InstanceTemplate> _instance_templates;
    std::vector<vantoracore::CloudInstanceTypeDef> _instance_types;
    std::optional<QString> _subtitle;
    bool _highlight_subtitle = true;
    std::optional<QString> _extension_requested;

    void on_advanced_button() override;
    void update_ok_button() override;
    void _update_widget_visibility();
    void _create_event_handlers();
    void _set_defaults();
    void _load_instance_templates();
    void _load_instance_types();
    void _instance_type_changed();
    void _instance_template_changed();
    void _update_extensions(const vantoracore::InstanceTemplate& chosen);
    void _handle_extras();
    void _set_auto_node_name();
    void _on_ok();
};

// Puts the real dialogs behind the fleet's launch seam.
void register_worker_launch_dialogs();
