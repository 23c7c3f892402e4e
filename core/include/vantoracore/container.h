#pragma once
// Local worker container images: which image tag this application version should run, and whether a
// newer worker exists that needs a newer application.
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

    // The worker image's tags that the engine lists locally; none when the engine is missing, fails or
    // does not answer within COMMAND_TIMEOUT_MS.
    virtual std::optional<QStringList> list_vnt_container_image_versions();

    // The newest listed tag with the application's major.minor version, else "latest"; the second value
    // is the newest listed version with a higher major version, if any. ("latest", none) when no engine
    // lists images. Tags that are not versions (such as "latest") are skipped.
    virtual ImageTags get_image_tags(const QString& app_version);

    // Pure rule behind get_image_tags, for the listed tags.
    static ImageTags pick_image_tags(const QString& app_version, const QStringList& tags);

    // Every helper the application makes comes from here, so tests can put their own in place.
    static std::unique_ptr<ContainerHelper> create();
    // An empty factory restores the default.
    static void set_factory(Factory factory);
};

}  // namespace vantoracore
