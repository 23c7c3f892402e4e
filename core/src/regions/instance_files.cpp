// Per-worker files: the shell script a terminal runs to open a shell on a worker, and its certificates.
#include "vantoracore/regions.h"

#include "vantoracore/conf.h"
#include "vantoracore/container.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/paths.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

#include <sys/stat.h>

namespace vantoracore {

namespace {

// Single quotes for sh: the text as one argument whatever it holds.
QString sh_quote(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

bool is_host_name(const QString& dns) {
    static const QRegularExpression label(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
    if (dns.isEmpty() || dns.size() > 253) return false;
    for (const QString& part : dns.split(QLatin1Char('.')))
        if (!label.match(part).hasMatch()) return false;
    return true;
}

bool is_host(const QString& dns) {
    QHostAddress ip;
    // An address as the user would type it: no scope ids, no surrounding spaces.
    if (!dns.contains(QLatin1Char('%')) && dns.trimmed() == dns && ip.setAddress(dns)) return true;
    return is_host_name(dns);
}

}  // namespace

QString InstanceFilesManager::instances_dir() { return CoreDef::home_dir() + QStringLiteral("/instances"); }

namespace {
// The uuid names a folder, so it must be its own safe file name.
void check_instance_id(const QString& uuid) {
    if (uuid.isEmpty() || FileNameUtil::safe_component(uuid) != uuid)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Not a Ruzid Ivedur id"));
}

// `<instances>/<uuid>`, made 0700 (and its parent).
QString instance_folder(const QString& uuid) {
    check_instance_id(uuid);
    const QString root = InstanceFilesManager::instances_dir();
    const QString folder = root + QLatin1Char('/') + uuid;
    if (!QDir().mkpath(folder)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make the folder"), folder);
    ::chmod(QFile::encodeName(root).constData(), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}
}  // namespace

QString InstanceFilesManager::save_certificates(const QString& uuid, const QString& srv_rootCA_pem,
                                                const QString& app_user_pem, const QString&) {
    const QString folder = instance_folder(uuid);
    AtomicFile::write(folder + QStringLiteral("/srv_rootCA.pem"), srv_rootCA_pem.toUtf8(), 0600);
    AtomicFile::write(folder + QStringLiteral("/app_user.pem"), app_user_pem.toUtf8(), 0600);
    return folder;
}

QString InstanceFilesManager::save_ssh_connection_file(const QString& uuid, const QString& dns, bool is_local_container,
                                                       const QString& container_id) {
    check_instance_id(uuid);
    QString command;
    if (is_local_container) {
        static const QRegularExpression id_re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{12,64}")));
        if (!id_re.match(container_id).hasMatch())
            throw CoreError(ErrorKind::ValueError, QStringLiteral("Not a container id"));
        const QString engine = core_conf_glbl().container__engine();
        const QString program = ContainerHelper::engine_program(engine);
        if (program.isEmpty())
            throw CoreError(ErrorKind::NotConfigured, QStringLiteral("The container engine (%1) is not installed").arg(engine));
        command = QStringLiteral("exec %1 exec -it %2 /bin/sh").arg(sh_quote(program), sh_quote(container_id));
    } else {
        if (!is_host(dns)) throw CoreError(ErrorKind::ValueError, QStringLiteral("Not a host name or IP address"));
        command = QStringLiteral("exec ssh -o StrictHostKeyChecking=yes -- %1").arg(sh_quote(QStringLiteral("ubuntu@") + dns));
    }
    const QString folder = instance_folder(uuid);
    const QString path = folder + QStringLiteral("/connect.sh");
    AtomicFile::write(path, (QStringLiteral("#!/bin/sh\n") + command + QLatin1Char('\n')).toUtf8(), 0700);
    return path;
}

}  // namespace vantoracore
