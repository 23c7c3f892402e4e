#include "vantoracore/file_transfer.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/export_request.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace vantoracore {

namespace {

enum class Side { LOCAL, NODE, CLOUD };

Side side_of(const ConnConf* conn_conf) {
    if (!conn_conf) throw CoreError(ErrorKind::ValueError, QStringLiteral("A file transfer needs both of its sides"));
    switch (conn_conf->conn_type) {
        case VNTConn::LOCAL_FILE: return Side::LOCAL;
        case VNTConn::NODE_FILE: return Side::NODE;
        case VNTConn::S3: return Side::CLOUD;
        default: break;
    }
    throw CoreError(ErrorKind::ValueError,
                    QStringLiteral("Files cannot be transferred with ") + vnt_conn_name(conn_conf->conn_type));
}

class NoChannel : public FileTransferChannel {
public:
    FileStatus upload_file(const CloudNodePtr&, const QString&, const QString&) override {
        throw CoreError(ErrorKind::NotConfigured,
                        QStringLiteral("File transfer to a Ruzid Ivedur is not available in this version"));
    }
};

struct ChannelSlot {
    QMutex mutex;
    std::shared_ptr<FileTransferChannel> builtin = std::make_shared<NoChannel>();
    std::shared_ptr<FileTransferChannel> current = builtin;
};

ChannelSlot& channel_slot() {
    static ChannelSlot slot;
    return slot;
}

std::shared_ptr<FileTransferChannel> current_channel() {
    ChannelSlot& slot = channel_slot();
    QMutexLocker l(&slot.mutex);
    return slot.current;
}

struct DefaultConfSlot {
    QMutex mutex;
    CloudConfPtr conf;
};

DefaultConfSlot& default_conf_slot() {
    static DefaultConfSlot slot;
    return slot;
}

bool bad_component(const QString& part) {
    return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
           part.contains(QLatin1Char('\\')) || part.contains(QChar(0)) ||
           (part.size() >= 2 && part.at(1) == QLatin1Char(':') && part.at(0).isLetter());
}

}  // namespace

// ---- transfer kind and channel ----------------------------------------------------------------------------

FileTransferType file_transfer_type(const FileTransferDef& def) {
    const Side from = side_of(def.source_conn_conf.get());
    const Side to = side_of(def.target_conn_conf.get());
    if (from == Side::LOCAL && to == Side::NODE) return FileTransferType::LOCAL_TO_NODE;
    if (from == Side::NODE && to == Side::LOCAL) return FileTransferType::NODE_TO_LOCAL;
    if (from == Side::LOCAL && to == Side::CLOUD) return FileTransferType::LOCAL_TO_CLOUD;
    if (from == Side::CLOUD && to == Side::LOCAL) return FileTransferType::CLOUD_TO_LOCAL;
    if (from == Side::NODE && to == Side::CLOUD) return FileTransferType::NODE_TO_CLOUD;
    if (from == Side::CLOUD && to == Side::NODE) return FileTransferType::CLOUD_TO_NODE;
    if (from == Side::LOCAL && to == Side::LOCAL) return FileTransferType::LOCAL_TO_LOCAL;
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Files cannot be transferred between these two sides"));
}

FileTransferChannel::~FileTransferChannel() = default;

FileTransferChannel& file_transfer_channel_glbl() {
    // The slot keeps the channel alive; a test swaps it only while no transfer runs.
    return *current_channel();
}

namespace testing {
void set_file_transfer_channel(std::shared_ptr<FileTransferChannel> channel) {
    ChannelSlot& slot = channel_slot();
    QMutexLocker l(&slot.mutex);
    slot.current = channel ? std::move(channel) : slot.builtin;
}

void set_default_cloud_conf(CloudConfPtr conf) {
    DefaultConfSlot& slot = default_conf_slot();
    QMutexLocker l(&slot.mutex);
    slot.conf = std::move(conf);
}
}  // namespace testing

// ---- runner -----------------------------------------------------------------------------------------------

FileTransferManager::FileTransferManager(FileTransferDef def, ProgressFn progress_cb)
    : m_def(std::move(def)), m_progress(std::move(progress_cb)) {}

QString FileTransferManager::target_path_for(const QString& source_path, const QString& cut, const QString& target_dir) {
    const QString source = QDir::cleanPath(QFileInfo(source_path).absoluteFilePath());
    QString rest = source;
    if (!cut.isEmpty()) {
        const QString base = QDir::cleanPath(QFileInfo(cut).absoluteFilePath());
        const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
        if (!source.startsWith(prefix))
            throw CoreError(ErrorKind::ValueError, QStringLiteral("File is not under the folder to leave out: ") + source);
        rest = source.mid(prefix.size());
    }
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (rest.isEmpty() || rest.startsWith(QLatin1Char('/')))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("No file name left for the target: ") + source);
    for (const QString& part : parts)
        if (bad_component(part)) throw CoreError(ErrorKind::ValueError, QStringLiteral("Unsafe file name: ") + rest);
    if (target_dir.isEmpty() || !target_dir.startsWith(QLatin1Char('/')))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The target folder must be an absolute worker path"));
    for (const QString& part : target_dir.mid(1).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (bad_component(part)) throw CoreError(ErrorKind::ValueError, QStringLiteral("Unsafe target folder: ") + target_dir);
    QString dir = target_dir;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    return dir + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

OPResult FileTransferManager::get_ready() {
    handler.source_file_status_list.clear();
    handler.target_file_status_list.clear();
    m_ready = false;
    QString problem;
    try {
        if (file_transfer_type(m_def) != FileTransferType::LOCAL_TO_NODE)
            problem = QStringLiteral("Only uploads from this machine to a Ruzid Ivedur are available in this version");
        else if (!m_def.target_node)
            problem = QStringLiteral("No Ruzid Ivedur to upload to");
    } catch (const CoreError& e) {
        problem = e.message();
    }
    for (const QString& path : m_def.source_path_list) {
        const QFileInfo info(path);
        FileStatus status{info.absoluteFilePath(), info.isFile() ? info.size() : 0,
                          info.isFile() ? info.lastModified().toSecsSinceEpoch() : 0};
        handler.source_file_status_list.push_back(status);
        if (!problem.isEmpty()) continue;
        if (!info.isFile()) {
            problem = QStringLiteral("No such file: ") + path;
            continue;
        }
        try {
            target_path_for(path, m_def.source_path_to_cut, m_def.target_dir_path);
        } catch (const CoreError& e) {
            problem = e.message();
        }
    }
    if (problem.isEmpty() && m_def.source_path_list.isEmpty()) problem = QStringLiteral("No files to transfer");
    if (!problem.isEmpty()) return OPResult::fail(problem);
    m_ready = true;
    return OPResult::ok();
}

void FileTransferManager::transfer() {
    if (!m_ready) {
        const OPResult ready = get_ready();
        if (!ready.success) throw CoreError(ErrorKind::ValueError, ready.msg.value_or(QStringLiteral("Transfer not ready")));
    }
    handler.target_file_status_list.clear();
    const std::shared_ptr<FileTransferChannel> channel = current_channel();
    for (const FileStatus& source : handler.source_file_status_list) {
        if (m_cancel) throw CoreError(ErrorKind::OSError, QStringLiteral("File transfer cancelled"));
        const QString target = target_path_for(source.file_path, m_def.source_path_to_cut, m_def.target_dir_path);
        FileStatus done = channel->upload_file(m_def.target_node, source.file_path, target);
        if (done.file_path.isEmpty()) done.file_path = target;
        handler.target_file_status_list.push_back(done);
        if (m_progress) m_progress(source.file_path, source.file_size);
    }
}

// ---- accounts ---------------------------------------------------------------------------------------------

CloudConfPtr CloudConfManager::get_default_cloud_conf() {
    DefaultConfSlot& slot = default_conf_slot();
    QMutexLocker l(&slot.mutex);
    return slot.conf;
}

ConnConfPtr copy_with_credentials(const ConnConf& conn_conf, const CloudAuth& /*cloud_auth*/) { return conn_conf.clone(); }

// ---- export request ---------------------------------------------------------------------------------------

QJsonObject ExportDataRequest::body() const {
    QJsonObject d;
    d.insert(QStringLiteral("source_conn_conf"), source_conn_conf ? QJsonValue(source_conn_conf->to_dict()) : QJsonValue());
    d.insert(QStringLiteral("conn_conf"), conn_conf ? QJsonValue(conn_conf->to_dict()) : QJsonValue());
    d.insert(QStringLiteral("eng_conf"), eng_conf ? QJsonValue(eng_conf->to_dict()) : QJsonValue());
    d.insert(QStringLiteral("step_dict_list"), step_dict_list ? QJsonValue(*step_dict_list) : QJsonValue());
    return d;
}

// Downloads use the transfer's worker-to-local leg.
DownloadResult APIManager::download_files(const DownloadArgs&) {
    throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Ruzid Ivedur requests are not available in this version"));
}

}  // namespace vantoracore
