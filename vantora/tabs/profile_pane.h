#pragma once
// The profile tab: waits on its own worker session for the report a worker writes for a worksheet, downloads
// it into a private folder, shows it in a sandboxed page (no script, no file or remote access) and saves copies.
#include "tabs/browser_tab.h"

#include <QPointer>
#include <QString>
#include <optional>

namespace vantoracore {
class APIManager;
}

// Waits for <uuid>.html (or the worker's <uuid>.failed note) and downloads the report. Polls every 3 s on the
// job clock, gives up after 30 minutes, stops within 200 ms of an interruption, and always ends the session it
// made.
class DownloadProfileThread : public VNThread {
    Q_OBJECT
public:
    static constexpr double SLEEP_TO_RECHECK_PROFILE = 3;
    static constexpr double WAIT_LIMIT_SEC = 30 * 60;

    DownloadProfileThread(QObject* parent, vantoracore::CloudNodePtr node, const QString& profile_uuid,
                          const QString& tab_name, OnFinished on_finished = {},
                          std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    vantoracore::CloudNodePtr node;
    vantoracore::APIManager* api_manager = nullptr;
    QString profile_uuid;
    QString tab_name;
    std::optional<QString> temp_file;
    int status_checks = 0;  // status requests sent

    // The private folder downloads land in: <TEMP_FOLDER>/profiles, 0700. OSError when it cannot be made private.
    static QString private_download_dir();

protected:
    void _run() override;
};

class ProfileTab : public WebPageTab {
    Q_OBJECT
public:
    ProfileTab(int tab_id, const QString& tab_name, vantoracore::CloudNodePtr cloud_node, const QString& profile_uuid,
               TabState state = TabState::UNKNOWN, const QString& tool_tip = QString());
    static std::unique_ptr<Tab> create(const TabSpec& spec);

    QPointer<DownloadProfileThread> download_profile_thread;
    vantoracore::CloudNodePtr cloud_node;
    QString profile_uuid;
    std::optional<QString> profile_to_display;

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void save(const QString& mode = QStringLiteral("save")) override;
    std::optional<QIcon> icon() const override;
    QStringList get_main_frame_actions_to_hide() const override;
    QString page_name() const override;
    QString loading_msg() const override;
    void _create_widgets() override;

    void download_profile();
    void _on_download_profile_finished();
};
