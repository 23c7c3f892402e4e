#pragma once
// The application's own settings file, "app.conf" in the per-user configuration folder.
#include "vantoracore/conf.h"

#include <QString>
#include <chrono>
#include <optional>

// A remembered moment, kept to the microsecond (QDateTime keeps only milliseconds).
using AppDateTime = std::chrono::sys_time<std::chrono::microseconds>;

// Typed settings named section__key. Getters never fail: a missing file, section or key, or a value that
// does not convert, gives the default. Setters write the file before they return and let a write
// failure reach the caller.
class AppConf : public vantoracore::ConfBase {
public:
    AppConf();

    // ~/.config/Vantora AI (the per-user configuration folder of the application), no trailing separator.
    QString get_default_config_dir() const override;
    QString get_conf_file_name() const override;  // "app.conf"

    bool help__development_mode() const;  // read-only

    std::optional<bool> display_welcome_dialog() const;
    void set_display_welcome_dialog(bool value);

    int gpt__max_words() const;  // read-only

    bool gpt__advanced_on() const;
    void set_gpt__advanced_on(bool value);

    std::optional<AppDateTime> last_check_dates__tutorial() const;
    void set_last_check_dates__tutorial(AppDateTime value);

    std::optional<AppDateTime> last_check_dates__node_version() const;
    void set_last_check_dates__node_version(AppDateTime value);

    bool confirmation_settings__warn_for_unsaved_while_closing() const;
    void set_confirmation_settings__warn_for_unsaved_while_closing(bool value);

    bool confirmation_settings__remind_how_k8s_terminal_works() const;
    void set_confirmation_settings__remind_how_k8s_terminal_works(bool value);

    // An empty stored text reads as none. Writes nothing when the value equals what the getter gives.
    std::optional<QString> cloud__last_region_key() const;
    void set_cloud__last_region_key(const QString& value);

    // The text a date is stored as: POSIX seconds, shortest fixed-point digits, ".0" when whole.
    static QString date_text(AppDateTime value);

private:
    bool get_bool(const char* section, const char* key, bool fallback) const;
    std::optional<AppDateTime> get_date(const char* key) const;
    // Sets the key through config and saves the whole file; on a failed save the old value is put back.
    void set_and_save(const QString& section, const QString& key, const QString& text);
};

// The one instance of the process, read from its file on first use.
AppConf& app_options_glbl();
