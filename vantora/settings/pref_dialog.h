#pragma once
// The settings dialog: six tabs, verified and saved together; opens on a named tab and can pre-fill a new
// AWS account from an auto-configuration text.
#include "base/vnt_dialog.h"
#include "settings/pref_sections.h"

#include <QList>
#include <QPointer>
#include <memory>
#include <optional>
#include <stdexcept>

namespace Ui {
class SettingsDialog;
}

// A refused auto-configuration text: where and what, never the text itself.
struct AutoConfigError : std::runtime_error {
    AutoConfigError(int line_, QString kind_)
        : std::runtime_error("unusable configuration text"), line(line_), kind(std::move(kind_)) {}
    int line = 0;  // 1-based; 0 when no line can be named
    QString kind;
};

// An auto-configuration text read strictly: the whole text is refused at its first unreadable line, an entry
// before the first header, a repeated section or a repeated key in one section.
class AutoConfigText {
public:
    // Throws AutoConfigError.
    static AutoConfigText read(const QString& text);

    bool has_section(const QString& section) const;
    bool has_key(const QString& section, const QString& key) const;
    // With "%%" and "%(key)s" resolved; throws AutoConfigError for any other "%".
    QString value(const QString& section, const QString& key) const;

private:
    struct Data;
    std::shared_ptr<const Data> d;
};

class SettingsDialog : public VNTDialog {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> auto_config;
        QString view_tab_name;
        bool k8s_required = false;  // accepted; nothing depends on it
    };

    static inline const QString AUTO_CONFIG_SECTION = QStringLiteral("add_cloud_config");

    explicit SettingsDialog(QWidget* parent);
    SettingsDialog(QWidget* parent, Options options);
    ~SettingsDialog() override;

    // The tab deck's creator.
    static QDialog* create(QWidget* parent, const QString& auto_config, const QString& view_tab_name, bool k8s_required);

    std::optional<QString> auto_config;
    std::unique_ptr<Ui::SettingsDialog> ui;
    QList<SettingsTab*> tab_list;
    QPointer<SettingsK8sTab> k8s_tab;
    QPointer<SettingsAWSTab> worker_tab;
    QPointer<SettingsContainerTab> container_tab;
    QPointer<SettingsMlflowTab> mlflow_tab;
    QPointer<SettingsNetworkTab> network_tab;
    QPointer<SettingsGeneralTab> general_tab;

    // The text is applied the first time the dialog becomes visible, whichever pointer show() went through.
    void setVisible(bool visible) override;
    // Never throws: a refused text is logged and told in one box.
    void handle_auto_config();

    void _add_tab(SettingsTab* tab, const QString& tab_name, const std::optional<QString>& icon_path = std::nullopt);
    // Exactly one of the two; std::invalid_argument otherwise.
    void view_tab(QWidget* tab_widget = nullptr, const QString& tab_name = QString());
    // Verifies every tab, saves each that verifies at once, and closes only when all verified.
    void accept() override;
    void _on_ui_changed();
    void _node_home_aws_button_clicked();
    void _node_home_container_button_clicked();

private:
    void _initialize_tabs();
    void _view_built_tab(QWidget* tab, const QString& what);
    bool m_auto_config_applied = false;
};
