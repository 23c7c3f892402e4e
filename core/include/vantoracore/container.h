#pragma once
// Local worker container images: which image tag this application version should run, and whether a
// newer worker exists that needs a newer application.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vantoracore {

class ContainerHelper {
public:
    // (tag to use, version of a newer worker this application cannot use, if any)
    using ImageTags = std::pair<QString, std::optional<QString>>;
    using Factory = std::function<std::unique_ptr<ContainerHelper>()>;

    static constexpr int COMMAND_TIMEOUT_MS = 5000;

    // Cheap: takes a snapshot of the configured engine ("docker" or "podman") and runs nothing.
    ContainerHelper();
    virtual ~ContainerHelper();

    QString engine;

    // The engine answers `<engine> info` within COMMAND_TIMEOUT_MS.
    virtual bool container_is_running();

    // The worker image's tags that the engine lists locally; none when the engine is missing, fails or
    // does not answer within COMMAND_TIMEOUT_MS.
    virtual std::optional<QStringList> list_vnt_container_image_versions();

    // The newest listed tag with the application's major.minor version, else "latest"; the second value
    // is the newest listed version with a higher major version, if any. ("latest", none) when no engine
    // lists images. Tags that are not versions (such as "latest") are skipped.
    virtual ImageTags get_image_tags(const QString& app_version);

    // Pure rule behind get_image_tags, for the listed tags.
    static ImageTags pick_image_tags(const QString& app_version, const QStringList& tags);

    // Opens a terminal running `<engine> pull <ref>:<tag>`, detached, so the user sees the download. engine is
    // "docker" or "podman", ref the worker image, tag an image tag; anything else throws ValueError. Throws
    // NotConfigured when no terminal program is installed.
    static void pull_image(const QString& engine, const QString& ref, const QString& tag);
    // The same from a shown command text, accepted only as exactly `<docker|podman> pull <worker image>:<tag>`.
    static void pull_image(const QString& command_text);

    // Image tags: [A-Za-z0-9_][A-Za-z0-9_.-]{0,127}.
    static bool is_valid_tag(const QString& tag);
    // The engine program's absolute path now (PATH is read at each call); empty when it is not installed.
    static QString engine_program(const QString& engine);

    // One engine command by absolute program path with an argument list, its environment carrying the proxy
    // only for itself, killed after timeout_ms.
    struct EngineRun {
        enum Outcome { OK, NOT_STARTED, TIMED_OUT, FAILED } outcome = NOT_STARTED;
        QByteArray out;
        QString err;  // why it did not start, or the start of its standard error
    };
    static EngineRun run_engine_command(const QString& program, const QStringList& args, int timeout_ms);

    // Every helper the application makes comes from here, so tests can put their own in place.
    static std::unique_ptr<ContainerHelper> create();
    // An empty factory restores the default.
    static void set_factory(Factory factory);
};

}  // namespace vantoracore
