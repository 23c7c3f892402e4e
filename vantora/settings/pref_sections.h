#pragma once
// The settings dialog's tabs: each lays out one settings page and saves it when the dialog saves.
#include "settings/pref_pages.h"

#include <QFont>
#include <QVBoxLayout>
#include <functional>

class QSpacerItem;

// One tab of the settings dialog. The dialog verifies every tab and saves each one that verifies.
class SettingsTab : public SettingsWidget {
    Q_OBJECT
public:
    explicit SettingsTab(QWidget* parent) : SettingsWidget(parent) {}

    virtual bool verify() = 0;
    virtual void on_save() = 0;
};

// The four ways of going online, with the cluster accounts below them.
class SettingsK8sTab : public SettingsTab {
    Q_OBJECT
public:
    static inline const QString VNT_CLOUD = QStringLiteral("VNT_CLOUD");
    static inline const QString ENT_CLOUD = QStringLiteral("ENT_CLOUD");
    static inline const QString AWS_CLOUD = QStringLiteral("AWS_CLOUD");
    static inline const QString LOCAL_CLOUD = QStringLiteral("LOCAL_CLOUD");

    SettingsK8sTab(QWidget* parent, std::function<void()> on_ui_changed);

    bool verify() override { return true; }
    void on_save() override { k8s_conf_widget->save(); }

    std::function<void()> on_ui_changed;
    QVBoxLayout* main_vertical_layout = nullptr;
    SettingsK8sWidget* k8s_conf_widget = nullptr;
    QFont _regular_option_font;
    QFont _large_option_font;

    void _cloud_type_changed(const QString& new_selection);
    void on_ent_cloud();

private:
    void _create_widgets();
    void _set_option_fonts();
    void _create_event_handlers();
};

// The AWS cloud users; tells the dialog when one was added so it can refit.
class SettingsAWSTab : public SettingsTab {
    Q_OBJECT
public:
    SettingsAWSTab(QWidget* parent, std::function<void()> on_ui_changed);

    bool verify() override { return true; }
    void on_save() override { cloud_user_widget->save(); }

    std::function<void()> on_ui_changed;
    QVBoxLayout* main_vertical_layout = nullptr;
    SettingsAWSUserWidget* cloud_user_widget = nullptr;
    QSpacerItem* spacer = nullptr;

private:
    void _create_widgets();
    void _cloud_user_list_changed();
};

class SettingsContainerTab : public SettingsTab {
    Q_OBJECT
public:
    SettingsContainerTab(QWidget* parent, std::function<void()> on_ui_changed);
    bool verify() override { return true; }
    void on_save() override { container_conf_widget->save(); }

    std::function<void()> on_ui_changed;
    QVBoxLayout* main_vertical_layout = nullptr;
    SettingsContainerWidget* container_conf_widget = nullptr;
};

class SettingsMlflowTab : public SettingsTab {
    Q_OBJECT
public:
    SettingsMlflowTab(QWidget* parent, std::function<void()> on_ui_changed);
    bool verify() override { return true; }
    void on_save() override { mlflow_conf_widget->save(); }

    std::function<void()> on_ui_changed;
    QVBoxLayout* main_vertical_layout = nullptr;
    SettingsMlflowWidget* mlflow_conf_widget = nullptr;
};

// Refuses, with a box naming why, two different proxy passwords or a proxy host or port that cannot be used.
class SettingsNetworkTab : public SettingsTab {
    Q_OBJECT
public:
    SettingsNetworkTab(QWidget* parent, std::function<void()> on_ui_changed);
    bool verify() override;
    void on_save() override { network_widget->save(); }

    std::function<void()> on_ui_changed;
    QVBoxLayout* main_vertical_layout = nullptr;
    SettingsNetworkWidget* network_widget = nullptr;
};

class SettingsGeneralTab : public SettingsTab {
    Q_OBJECT
public:
    SettingsGeneralTab(QWidget* parent, std::function<void()> on_ui_changed);
    bool verify() override { return true; }
    void on_save() override { settings_general_widget->save(); }

    std::function<void()> on_ui_changed;
    QVBoxLayout* main_vertical_layout = nullptr;
    SettingsGeneralWidget* settings_general_widget = nullptr;
};
