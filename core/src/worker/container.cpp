#include "vantoracore/container.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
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

bool known_engine(const QString& engine) {
    return engine == QLatin1String("docker") || engine == QLatin1String("podman");
}

// Runs the engine with these arguments; its standard output, or none when it is missing, fails or is slow.
std::optional<QByteArray> run_engine(const QString& engine, const QStringList& args, int timeout_ms) {
    const QString program = ContainerHelper::engine_program(engine);
    if (program.isEmpty()) return std::nullopt;
    ContainerHelper::EngineRun run = ContainerHelper::run_engine_command(program, args, timeout_ms);
    if (run.outcome != ContainerHelper::EngineRun::OK) return std::nullopt;
    return std::move(run.out);
}

}  // namespace

ContainerHelper::EngineRun ContainerHelper::run_engine_command(const QString& program, const QStringList& args,
                                                               int timeout_ms) {
    EngineRun run;
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    // The proxy reaches the engine through its own environment only, never the application's.
    proc.setProcessEnvironment(CoreConf::container_cli_environment(QProcessEnvironment::systemEnvironment()));
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start();
    if (!proc.waitForStarted(timeout_ms)) {
        run.err = proc.errorString();
        return run;
    }
    if (!proc.waitForFinished(timeout_ms)) {
        proc.kill();
        proc.waitForFinished(1000);
        run.outcome = EngineRun::TIMED_OUT;
        return run;
    }
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        run.outcome = EngineRun::FAILED;
        run.err = QString::fromUtf8(proc.readAllStandardError().left(4096)).trimmed();
        return run;
    }
    run.outcome = EngineRun::OK;
    run.out = proc.readAllStandardOutput();
    return run;
}

bool ContainerHelper::is_valid_tag(const QString& tag) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}")));
    return re.match(tag).hasMatch();
}

QString ContainerHelper::engine_program(const QString& engine) {
    if (!known_engine(engine)) return {};
    return QStandardPaths::findExecutable(engine);
}

bool ContainerHelper::container_is_running() {
    return run_engine(engine, {QStringLiteral("info")}, COMMAND_TIMEOUT_MS).has_value();
}

void ContainerHelper::pull_image(const QString& engine, const QString& ref, const QString& tag) {
    if (!known_engine(engine))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown container engine: %1").arg(engine));
    if (ref != DeploymentUrls::WORKER_IMAGE_REF)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Only the Ruzid Ivedur image can be pulled"));
    if (!is_valid_tag(tag)) throw CoreError(ErrorKind::ValueError, QStringLiteral("Not an image tag"));
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (terminal.isEmpty())
        throw CoreError(ErrorKind::NotConfigured, QStringLiteral("No terminal program is installed to show the download"));
    // No registry publishes the worker image: a pull that fails says how to build it. The engine and the image
    // reach the shell as its arguments, never as script text.
    static const QString script = QStringLiteral(
        "\"$1\" pull \"$2\" && exit 0; echo; "
        "echo 'The Ruzid Ivedur image could not be pulled: no registry publishes it.'; "
        "echo 'Build it on this computer instead: run \"make image\" in the application'\\''s source folder.'; "
        "echo 'Press Enter to close this window.'; read _");
    if (!start_detached_from_launcher(terminal, {QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                                 QStringLiteral("sh"), engine, ref + QLatin1Char(':') + tag}))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not open a terminal for the download"));
}

void ContainerHelper::pull_image(const QString& command_text) {
    const QStringList parts = command_text.split(QLatin1Char(' '));
    const QString prefix = DeploymentUrls::WORKER_IMAGE_REF + QLatin1Char(':');
    if (parts.size() != 3 || !known_engine(parts[0]) || parts[1] != QLatin1String("pull") || !parts[2].startsWith(prefix) ||
        !is_valid_tag(parts[2].mid(prefix.size())))
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("Not a pull command for the Ruzid Ivedur image: expected \"docker pull %1<tag>\"").arg(prefix));
    pull_image(parts[0], DeploymentUrls::WORKER_IMAGE_REF, parts[2].mid(prefix.size()));
}

ContainerHelper::ContainerHelper() {
    try {
        engine = core_conf_glbl().container__engine();
    } catch (...) {
        engine.clear();  // an unreadable setting means no engine to ask
    }
}

ContainerHelper::~ContainerHelper() = default;

std::optional<QStringList> ContainerHelper::list_vnt_container_image_versions() {
    const std::optional<QByteArray> out =
        run_engine(engine, {QStringLiteral("images"), QStringLiteral("--format"), QStringLiteral("{{.Tag}}"),
                            DeploymentUrls::WORKER_IMAGE_REF},
                   COMMAND_TIMEOUT_MS);
    if (!out) return std::nullopt;
    QStringList tags;
    for (const QString& line : QString::fromUtf8(*out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString tag = line.trimmed();
        if (is_valid_tag(tag)) tags.append(tag);  // drops "<none>" and anything not a tag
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
