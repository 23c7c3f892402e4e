// Reading and saving sources on a worker: worker files through the local readers and writers (the path gated
// onto the worker's home), buckets through a download into the session's tmp, databases through Qt SQL.
#include "sources/worker_sources.h"

#include "sources/s3_client.h"
#include "sources/frame_writer.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/paths.h"
#include "vantoracore/relational.h"

#include <QDir>
#include <QFileInfo>

namespace vantoracore::worker_sources {

namespace {

// A worker path as a local path; the gate's refusals become read errors in the user's words. A link is refused in
// the gate's own words (link_refusal): it may well lie under the home.
QString local_path_of(const QString& node_path) {
    try {
        return NodeHome::to_local(node_path);
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::NotConfigured) throw;
        if (e.kind() == ErrorKind::PermissionError) throw detail::SourceError(e.message());
        throw detail::SourceError(QStringLiteral("the path is not under the Ruzid Ivedur's home"), e.message());
    }
}

// An error about a file in the worker's home, in the worker's own words: the paths it names are worker paths, as
// the user gave them, never where the home lies on the worker's host.
QString in_worker_words(QString text) {
    const QString home = NodeHome::local_home();
    if (home.isEmpty()) return text;
    for (const QString& h : {QDir::cleanPath(home), QFileInfo(home).canonicalFilePath()})
        if (!h.isEmpty() && h != CoreDef::NODE_HOME_PATH) text.replace(h + QLatin1Char('/'), CoreDef::NODE_HOME_PATH + QLatin1Char('/'));
    return text;
}

// Writes the frame to a local file of the worker; its errors name worker paths.
void write_worker_file(const DataFrame& df, const QString& local, const std::function<bool()>& interrupted) {
    try {
        detail::write_frame_file(df, local, interrupted);
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        throw CoreError(e.kind(), in_worker_words(e.message()), in_worker_words(e.details()));
    }
}

QString result_reason(const OPResult& r) {
    QString reason = r.msg.value_or(QStringLiteral("the database could not be read"));
    if (reason.endsWith(u'.')) reason.chop(1);
    return reason;
}

}  // namespace

detail::SourceRead read(const ConnConf& conn, const SamplingSettings& settings, const QString& ws_uuid,
                        const std::function<bool()>& interrupted) {
    if (const auto* file = dynamic_cast<const NodeFileConnConf*>(&conn)) {
        const QString local = local_path_of(file->file_path);
        require_regular_file(local, file->file_path);
        if (detail::local_file_kind(local) == QLatin1String("ws"))
            throw detail::SourceError(QStringLiteral("a worksheet file is opened in the application, not read on a Ruzid Ivedur"));
        try {
            return detail::read_local_file(local, &conn, settings, ws_uuid, interrupted);
        } catch (const InterruptedError&) {
            throw;
        } catch (const detail::SourceError& e) {
            // The reader's and the engine's own words name the file where the home lies on the host.
            throw detail::SourceError(in_worker_words(e.message()), in_worker_words(e.details()));
        } catch (const CoreError& e) {
            throw CoreError(e.kind(), in_worker_words(e.message()), in_worker_words(e.details()));
        }
    }
    if (const auto* rel = dynamic_cast<const RelationalConnConf*>(&conn)) {
        const RelationalRead rr = read_relational(*rel);
        if (!rr.op_result.success) {
            // The driver's reason (already redacted) and a missing driver's ModuleNotFoundError stay in the details.
            QStringList details;
            if (rr.op_result.details) details << *rr.op_result.details;
            details << rr.op_result.msgs;
            throw detail::SourceError(result_reason(rr.op_result), details.join(u'\n'));
        }
        detail::SourceRead out = detail::sample_frame(rr.df, &conn, settings, ws_uuid, interrupted);
        if (rr.op_result.warning) out.warnings = rr.op_result.msgs;
        return out;
    }
    if (const auto* bucket = dynamic_cast<const S3ConnConf*>(&conn)) {
        if (bucket->s3_keys.size() != 1)
            throw detail::SourceError(bucket->s3_keys.isEmpty() ? QStringLiteral("no object of the bucket was chosen")
                                                               : QStringLiteral("choose one object of the bucket to read"));
        const QString key = bucket->s3_keys.front();
        StagingDir staging(QStringLiteral("s-download"));
        // The reader goes by the suffix: the local copy keeps the object's last name.
        const QString local = staging.file_path(FileNameUtil::safe_component(key.section(u'/', -1)));
        try {
            s3::download_object(*bucket, key, local, interrupted);
        } catch (const InterruptedError&) {
            throw;
        } catch (const CoreError& e) {
            throw detail::SourceError(e.message(), e.details());
        }
        detail::SourceRead out = detail::read_local_file(local, &conn, settings, ws_uuid, interrupted);
        out.size_in_bytes = QFileInfo(local).size();
        return out;
    }
    throw detail::SourceError(QStringLiteral("%1 is not read on a Ruzid Ivedur").arg(VNTConnNames::get_name(conn.conn_type)));
}

void save(const DataFrame& df, const ConnConf& target, const std::function<bool()>& interrupted) {
    if (const auto* file = dynamic_cast<const NodeFileConnConf*>(&target)) {
        QString local;
        try {
            local = NodeHome::to_local(file->file_path);
        } catch (const CoreError& e) {
            if (e.kind() == ErrorKind::NotConfigured || e.kind() == ErrorKind::PermissionError) throw;  // a link: its own words
            throw CoreError(ErrorKind::PermissionError, QStringLiteral("the path is not under the Ruzid Ivedur's home"), e.message());
        }
        write_worker_file(df, local, interrupted);
        return;
    }
    if (const auto* rel = dynamic_cast<const RelationalConnConf*>(&target)) {
        RelationalWriteOptions opts;
        // The application is the gate: it sends a table save only for a connection the user may write to.
        opts.can_write = true;
        const OPResult r = save_frame_to_table(*rel, df, opts);
        if (!r.success) throw CoreError(ErrorKind::ValueError, result_reason(r), r.details.value_or(QString()));
        return;
    }
    if (const auto* bucket = dynamic_cast<const S3ConnConf*>(&target)) {
        if (bucket->s3_keys.size() != 1) throw CoreError(ErrorKind::ValueError, QStringLiteral("choose one object key to save to"));
        const QString key = bucket->s3_keys.front();
        StagingDir staging(QStringLiteral("s-upload"));
        const QString local = staging.file_path(FileNameUtil::safe_component(key.section(u'/', -1)));
        write_worker_file(df, local, interrupted);
        s3::upload_object(*bucket, local, key);
        return;
    }
    throw CoreError(ErrorKind::ValueError,
                    QStringLiteral("%1 is not a target a Ruzid Ivedur saves to").arg(VNTConnNames::get_name(target.conn_type)));
}

}  // namespace vantoracore::worker_sources
