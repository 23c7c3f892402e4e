#include "vantoracore/container.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QVersionNumber>

namespace vantoracore {

namespace {

QMutex& factory_lock() {
    static QMutex m;
    return m;
}

ContainerHelper::Factory& factory_slot() {
    static ContainerHelper::Factory f;
    return f;
}

// A plain dotted version with at least major and minor, nothing after it.
std::optional<QVersionNumber> parse_version(const QString& text) {
    qsizetype suffix = -1;
    const QVersionNumber v = QVersionNumber::fromString(text, &suffix);
    if (v.isNull() || suffix != text.size() || v.segmentCount() < 2) return std::nullopt;
    return v;
}

}  // namespace

ContainerHelper::ContainerHelper() {
    try {
        engine = core_conf_glbl().container__engine();
    } catch (...) {
        engine.clear();  // an unreadable setting means no engine to ask
    }
}

ContainerHelper::~ContainerHelper() = default;

std::optional<QStringList> ContainerHelper::list_vnt_container_image_versions() {
    if (engine != QLatin1String("docker") && engine != QLatin1String("podman")) return std::nullopt;
    QProcess proc;
    proc.setProgram(engine);
    proc.setArguments({QStringLiteral("images"), QStringLiteral("--format"), QStringLiteral("{{.Tag}}"),
                       DeploymentUrls::WORKER_IMAGE_REF});
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start();
    if (!proc.waitForStarted(COMMAND_TIMEOUT_MS)) return std::nullopt;
    if (!proc.waitForFinished(COMMAND_TIMEOUT_MS)) {
        proc.kill();
        proc.waitForFinished(1000);
        return std::nullopt;
    }
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) return std::nullopt;
    QStringList tags;
    const QString out = QString::fromUtf8(proc.readAllStandardOutput());
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString tag = line.trimmed();
        if (!tag.isEmpty() && tag != QLatin1String("<none>")) tags.append(tag);
    }
    return tags;
}

ContainerHelper::ImageTags ContainerHelper::get_image_tags(const QString& app_version) {
    const std::optional<QStringList> tags = list_vnt_container_image_versions();
    if (!tags || tags->isEmpty()) return {QStringLiteral("latest"), std::nullopt};
    return pick_image_tags(app_version, *tags);
}

ContainerHelper::ImageTags ContainerHelper::pick_image_tags(const QString& app_version, const QStringList& tags) {
    ImageTags result{QStringLiteral("latest"), std::nullopt};
    const std::optional<QVersionNumber> app = parse_version(app_version);
    if (!app) return result;
    std::optional<QVersionNumber> best_suitable, best_newer;
    for (const QString& tag : tags) {
        const std::optional<QVersionNumber> v = parse_version(tag);
        if (!v) continue;
        if (v->majorVersion() == app->majorVersion() && v->minorVersion() == app->minorVersion()) {
            if (!best_suitable || *v > *best_suitable) {
                best_suitable = v;
                result.first = tag;
            }
        } else if (v->majorVersion() > app->majorVersion()) {
            if (!best_newer || *v > *best_newer) {
                best_newer = v;
                result.second = tag;
            }
        }
    }
    return result;
}

std::unique_ptr<ContainerHelper> ContainerHelper::create() {
    Factory f;
    {
        QMutexLocker lock(&factory_lock());
        f = factory_slot();
    }
    if (f) return f();
    return std::make_unique<ContainerHelper>();
}

void ContainerHelper::set_factory(Factory factory) {
    QMutexLocker lock(&factory_lock());
    factory_slot() = std::move(factory);
}

}  // namespace vantoracore
