// The worksheet file: a zip holding manifest.json, worksheet.json and, with data, the frames as Parquet.
#include "vantoracore/worksheet.h"

#include "sources/local_reader.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "util/disk_full.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"
#include "worksheet/open_worksheets.h"
#include "worksheet/ws_loaded.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStorageInfo>
#include <QUuid>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

namespace vantoracore {

namespace {

// Save and open share these names, and open_member looks them up case-sensitively, so changing one
// here makes files already written read as lacking that part.
const QString kManifest = QStringLiteral("manifest.json");
const QString kWorksheet = QStringLiteral("worksheet.json");
const QString kDfData = QStringLiteral("data/df.parquet");
const QString kOriginalData = QStringLiteral("data/original.parquet");

// The kMax limits are compared with a member's declared unpacked size before any of it is
// inflated. The manifest gets 1 MiB.
constexpr qint64 kMaxManifest = 1 << 20;
// Parsing takes over ten times the text in memory: 64 MiB bounds it near 0.9 GB (a real worksheet part is a few MB).
constexpr qint64 kMaxWorksheetJson = 64LL << 20;
// This is 64 GiB; the LL suffix makes the shift 64-bit, as a 32-bit int could not hold the result.
constexpr qint64 kMaxData = 64LL << 30;

using Interrupted = std::function<bool()>;

// Callers reach this with the failing call just behind them, and errno is copied before anything
// else here can overwrite it.
[[noreturn]] void save_error(const QString& text, const QString& details = {}) {
    // Straight after the failed write: a full disk is named, the system's words go to the details.
    const int err = errno;
    // On a full disk the caller's details win over the system's text if there are any. On other
    // errors the errno text is dropped and the details go through as given.
    if (errno_disk_full(err))
        throw CoreError(ErrorKind::OSError, with_disk_full(text), details.isEmpty() ? QString::fromLocal8Bit(std::strerror(err)) : details);
    throw CoreError(ErrorKind::OSError, text, details);
}

// Entries carry rw-r--r--: without mode bits, unzip tools make files nobody can read.
QuaZipNewInfo member_info(const QString& name) {
    QuaZipNewInfo info(name);
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return info;
}

// QuaZip allows one open member per archive at a time, so f has to be closed before the next
// member starts. Closing also flushes the compressor and records the sizes, which is why the zip
// error is read once more after close().
void write_member(QuaZip& zip, const QString& name, const QByteArray& data) {
    QuaZipFile f(&zip);
    if (!f.open(QIODevice::WriteOnly, member_info(name), nullptr, 0, 8 /* deflate */, 6))
        save_error(QStringLiteral("the archive could not be written"));
    if (f.write(data) != data.size()) save_error(QStringLiteral("the archive could not be written"));
    f.close();
    if (f.getZipError() != 0) save_error(QStringLiteral("the archive could not be written"));
}

// The source goes over in pieces of 1 MiB, so memory use does not grow with the size of the frame.
void copy_file_into(QuaZip& zip, const QString& name, const QString& source) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) save_error(QStringLiteral("the data could not be written"));
    QuaZipFile f(&zip);
    // Parquet is compressed already: store it as it is.
    if (!f.open(QIODevice::WriteOnly, member_info(name), nullptr, 0, 0, 0))
        save_error(QStringLiteral("the archive could not be written"));
    QByteArray buf;
    while (!in.atEnd()) {
        buf = in.read(1 << 20);
        // read() gives an empty buffer both at the end and on failure, so only the device's error
        // state tells them apart. An empty source passes through and still makes a member.
        if (buf.isEmpty() && in.error() != QFile::NoError) save_error(QStringLiteral("the data could not be written"));
        if (f.write(buf) != buf.size()) save_error(QStringLiteral("the archive could not be written"));
    }
    f.close();
    if (f.getZipError() != 0) save_error(QStringLiteral("the archive could not be written"));
}

// Sorting by the frame's key puts the rows into the file in the frame's own order, since
// frame_from_parquet reads them back without a sort of its own. The four texts go into one arg()
// call, which fills the markers in a single pass: a column name containing "%2" is left as it is
// instead of being replaced by a later argument.
void copy_frame_to_parquet(const DataFrame& df, const QString& path) {
    auto lease = engine_glbl().connect();
    const DataFrame::Reading src = df.reading();
    // COPY takes no parameters: the path is our own temporary file, written as a literal.
    lease.execute({QStringLiteral("COPY (SELECT %1 FROM %2 ORDER BY %3) TO %4 (FORMAT parquet)")
                       .arg(df.typed_select_list(), src.from, src.key, sql::literal(path)),
                   {}});
}

// Only widened columns are recorded: {a: true, b: false} becomes {"a": true}. A column missing
// from the record therefore reads back as not widened.
QJsonObject widening_dict(const DataFrame& df) {
    QJsonObject o;
    const auto w = df.widening();
    for (auto it = w.begin(); it != w.end(); ++it)
        if (it.value()) o.insert(it.key(), true);
    return o;
}

// The member holding a JOIN's right frame. Only a well-formed uuid in its usual form names one: the
// name never takes free text from a step.
QString join_member_name(const QString& ws_uuid) {
    // fromString() also accepts braces and capital letters, while toString() gives lower case
    // without braces. Comparing the two turns down the other spellings, so one uuid has one member
    // name. The empty result means "no member", and join_right_uuids drops such uuids.
    const QUuid u = QUuid::fromString(ws_uuid);
    if (u.isNull() || u.toString(QUuid::WithoutBraces) != ws_uuid) return {};
    return QStringLiteral("data/join_%1.parquet").arg(ws_uuid);
}

// The right worksheets' uuids of the JOIN steps that can name a member, first-seen order, no repeats.
QStringList join_right_uuids(const std::vector<Step>& steps) {
    // Save and open both derive the list from the steps, so they arrive at the same member names
    // without the file having to list them. Steps joining A, B and A again give [A, B].
    QStringList out;
    for (const Step& s : steps) {
        if (s.step_type != StepType::JOIN) continue;
        const QString uuid = s.step_params.value(StepParam::RIGHT_WS_UUID).toString();
        if (!join_member_name(uuid).isEmpty() && !out.contains(uuid)) out << uuid;
    }
    return out;
}

// The right frame a JOIN step joins with now: the frame the step carries, an open worksheet's, or the
// one this worksheet kept from its file (the lookup of the step engine, in its order).
DataFrame join_right_frame(const std::vector<Step>& steps, const QString& uuid, const JoinFrames& open,
                           const QHash<QString, DataFrame>& kept) {
    // All JOIN steps with this uuid are tried, and the first one carrying a valid frame wins. If
    // no place has one, the result is an invalid frame, which the caller has to test for.
    for (const Step& s : steps) {
        if (s.step_type != StepType::JOIN || s.step_params.value(StepParam::RIGHT_WS_UUID).toString() != uuid) continue;
        const ConnConfPtr conf = s.conn_conf();
        // mem points into the object conf holds, so conf has to stay alive until the frame has
        // been copied out.
        if (const auto* mem = dynamic_cast<const InMemoryConnConf*>(conf.get()); mem && mem->df.is_valid()) return mem->df;
    }
    if (const DataFrame f = open.by_ws_uuid.value(uuid); f.is_valid()) return f;
    return kept.value(uuid);
}

QJsonArray steps_to_json(const std::vector<Step>& steps) {
    QJsonArray a;
    for (const Step& s : steps) a.append(s.to_dict());
    return a;
}

// ---- reading

[[noreturn]] void hostile(const QString& text) { throw detail::SourceError(text); }

// Rounds up to whole MiB: 1 byte gives 1, and 1,048,577 bytes give 2.
QString mib(qint64 bytes) { return QString::number(std::max<qint64>(1, (bytes + (1 << 20) - 1) >> 20)); }

// Both numbers come from the archive's own records, so they are claims until the bytes have been
// counted.
struct MemberSize {
    qint64 declared = 0, packed = 0;
};

// What a member may inflate to: its declared size must stay within the ratio to its packed size (small members
// pass at any ratio), so a few packed bytes can never claim gigabytes.
qint64 inflate_allowance(qint64 packed) {
    // The larger of the two limits applies: a member of a few packed bytes gets the fixed
    // allowance, a big one gets its packed size times the ratio. The cast makes the product
    // 64-bit.
    return std::max<qint64>(WorksheetManager::WS_FILE_RATIO_FREE_BYTES,
                            packed * static_cast<qint64>(WorksheetManager::WS_FILE_MAX_INFLATE_RATIO));
}

// False means only that the member is absent, which lets callers treat some parts as optional; any
// other trouble throws. All size checks come before f.open(), so a refused member is not inflated
// at all. On true, f stands at the member's first byte.
bool open_member(QuaZip& zip, const QString& name, qint64 cap, QuaZipFile& f, MemberSize* size = nullptr) {
    if (!zip.setCurrentFile(name, QuaZip::csSensitive)) return false;
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) hostile(QStringLiteral("the worksheet file is damaged"));
    // The archive stores unsigned 64-bit sizes. One too big for qint64 turns negative here and is
    // caught by the tests below zero.
    const auto declared = static_cast<qint64>(info.uncompressedSize);
    const auto packed = static_cast<qint64>(info.compressedSize);
    const QIODevice* archive = zip.getIoDevice();
    // A member cannot be packed into more bytes than the whole archive has. This must come before
    // the ratio test, because an overstated packed size would raise the allowance worked out from
    // it.
    if (packed < 0 || (archive && packed > archive->size())) hostile(QStringLiteral("the worksheet file is damaged"));
    if (declared < 0 || declared > cap)
        hostile(QStringLiteral("the worksheet file holds a part that is too large (%1)").arg(name));
    if (declared > inflate_allowance(packed))
        hostile(QStringLiteral("its part %1 would unpack to %2 MB from %3 bytes, more than %4 times its size: the file is "
                               "damaged or was not written by Vantora AI")
                    .arg(name, mib(declared), QString::number(packed), QString::number(WorksheetManager::WS_FILE_MAX_INFLATE_RATIO)));
    if (!f.open(QIODevice::ReadOnly)) hostile(QStringLiteral("the worksheet file is damaged"));
    if (size) *size = {declared, packed};
    return true;
}

// An absent member gives nullopt, while an empty one gives an empty array; callers word their
// errors by that difference.
std::optional<QByteArray> read_member(QuaZip& zip, const QString& name, qint64 cap) {
    QuaZipFile f(&zip);
    MemberSize size;
    if (!open_member(zip, name, cap, f, &size)) return std::nullopt;
    // Never more than the declared size: the inflater is not trusted to stop there.
    QByteArray data = f.read(size.declared + 1);
    // One byte more than declared was asked for, so an overlong member shows itself: with 500
    // declared, getting 501 bytes means damage.
    if (data.size() > size.declared) hostile(QStringLiteral("the worksheet file is damaged (%1 is longer than it says)").arg(name));
    f.close();
    // The checksum of a fully read member is compared at close, so a mismatch becomes visible only
    // here.
    if (f.getZipError() != 0) hostile(QStringLiteral("the worksheet file is damaged"));
    return data;
}

// Copies a data member to our own staging folder; nothing is ever written to a path named by the archive. The
// declared size must fit the ratio and the folder's free space before a byte is written, and the bytes that
// come out are counted against it while inflating; the caller's staging folder goes on any failure.
bool extract_member(QuaZip& zip, const QString& name, const QString& target, const Interrupted& interrupted) {
    QuaZipFile f(&zip);
    MemberSize size;
    if (!open_member(zip, name, kMaxData, f, &size)) return false;
    const QString folder = QFileInfo(target).absolutePath();
    QStorageInfo storage(folder);
    // -1 stands for "unknown" and switches the space test off, so a volume that cannot be queried
    // does not block opening.
    const qint64 free_bytes = storage.isValid() ? storage.bytesAvailable() : -1;
    // A margin stays free for everything else on that disk.
    const qint64 margin = std::max<qint64>(64LL << 20, storage.bytesTotal() / 100);
    // The margin is 1% of the disk but at least 64 MiB. On a 500 GB disk it is 5 GB, so a 3 GB
    // member needs 8 GB free. With less free space than the margin the right side is negative and
    // even an empty member is refused.
    if (free_bytes >= 0 && size.declared > free_bytes - margin)
        hostile(QStringLiteral("there is not enough free space in %1 to unpack its data (%2 MB needed, %3 MB free)")
                    .arg(folder, mib(size.declared), mib(std::max<qint64>(0, free_bytes))));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly)) hostile(QStringLiteral("a temporary file could not be written"));
    qint64 total = 0;
    while (true) {
        // Asked before each piece of up to 1 MiB, so a cancelled open stops soon even within a
        // huge member. InterruptedError keeps a cancellation apart from a damaged file.
        if (interrupted && interrupted()) throw InterruptedError();
        // Asks for one byte beyond what is still due. For 2,500,000 declared bytes, two full reads
        // leave 402,848, so the third asks for 402,849. Once everything has arrived it asks for a
        // single byte: nothing back is the proper end, and one byte back means the member is too
        // long.
        const QByteArray buf = f.read(std::min<qint64>(1 << 20, size.declared - total + 1));
        if (buf.isEmpty()) break;
        total += buf.size();
        if (total > size.declared) hostile(QStringLiteral("the worksheet file is damaged (%1 is longer than it says)").arg(name));
        if (out.write(buf) != buf.size()) hostile(QStringLiteral("a temporary file could not be written (%1)").arg(out.errorString()));
    }
    f.close();
    // The loop also ends when a read fails or the member stops early, and the comparison with the
    // declared size catches both. The output file closes as it leaves scope, so the caller can
    // read the target straight after the return.
    if (f.getZipError() != 0 || total != size.declared) hostile(QStringLiteral("the worksheet file is damaged"));
    return true;
}

// A list or a bare value at the top level counts as damage too, since the callers look values up
// by key.
QJsonObject parse_object(const QByteArray& bytes, const QString& what) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw detail::SourceError(QStringLiteral("its %1 is damaged").arg(what), err.errorString());
    return doc.object();
}

// A list of the worksheet part; absent reads as empty. A list longer than `cap` is refused before any entry is
// converted.
QJsonArray capped_list(const QJsonObject& w, const QString& key, int cap, const QString& what) {
    // Absent and null both give an empty list, but any other type is an error, because toArray()
    // would quietly turn it into an empty list and lose the content. A list of exactly `cap`
    // entries passes.
    const QJsonValue v = w.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray()) hostile(QStringLiteral("its %1 are damaged (not a list)").arg(what));
    const QJsonArray a = v.toArray();
    if (a.size() > cap)
        hostile(QStringLiteral("it holds %1 %2, more than the %3 a worksheet file may hold").arg(QString::number(a.size()), what, QString::number(cap)));
    return a;
}

// The saved view entries made to fit the frame: one per column in frame order, keeping the saved flags and width
// of its first entry by that name; entries naming no column go, indices become 0..n-1.
std::vector<ColViewStat> fitted_views(const DataFrame& df, const std::vector<ColViewStat>& saved) {
    // The map points into `saved`, and the result is built in a vector of its own, so a caller may
    // assign it back to the list it passed in. Filling the map from the back lets the first of
    // several equal names overwrite the later ones. For columns a, b, c and saved entries c, x, a,
    // a, the result is the first a, a default b and the saved c, numbered 0, 1, 2.
    QHash<QString, const ColViewStat*> by_name;
    by_name.reserve(static_cast<qsizetype>(saved.size()));
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) by_name.insert(it->col_name, &*it);  // the first one wins
    std::vector<ColViewStat> out;
    const QStringList cols = df.columns();
    out.reserve(static_cast<size_t>(cols.size()));
    for (int i = 0; i < cols.size(); ++i) {
        ColViewStat v;
        if (const ColViewStat* s = by_name.value(cols[i])) v = *s;
        v.col_name = cols[i];
        v.view_index = i;
        out.push_back(v);
    }
    return out;
}

// Here the path can be bound as a parameter, unlike in the COPY that wrote the file. The widening
// record is handed over separately, keyed by column name.
DataFrame frame_from_parquet(const QString& path, const QJsonObject& widened, const Interrupted& interrupted) {
    auto lease = engine_glbl().connect();
    MaterializeOptions opts;
    opts.interrupted = interrupted;
    for (auto it = widened.begin(); it != widened.end(); ++it) opts.widened.insert(it.key(), it.value().toBool());
    return engine_glbl().materialize(lease, {QStringLiteral("SELECT * FROM read_parquet($1)"), {Value::from_text(path)}},
                                     opts);
}

}  // namespace

// Works in stages: check the target, copy the state under the lock, check the limits, write a
// temporary archive, commit. Failures are thrown, and save_ws turns them into a result.
void WorksheetManager::save_ws_simple(ConnConfPtr conn_conf, bool include_data) {
    // The cast gives null for a null pointer as well as for another kind of connection, so both
    // are refused here.
    const auto* local = dynamic_cast<const LocalFileConnConf*>(conn_conf.get());
    if (!local || local->file_path.trimmed().isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("A worksheet is saved to a file on this computer"));
    if (!LocalFileConnConf::is_plain_local_path(local->file_path))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("A worksheet is saved to a file on this computer"));
    const QString target = QFileInfo(local->file_path).absoluteFilePath();

    // The open worksheets first: their locks are taken one by one, never under this worksheet's.
    const JoinFrames open_frames = include_data ? detail::open_join_frames() : JoinFrames{};

    // One consistent snapshot of the worksheet.
    QJsonObject ws_json;
    // Whatever the file needs from the guarded members is copied out in one go. The slow work,
    // Parquet and zip, runs on these copies after the unlock, so it does not hold up other users
    // of the worksheet.
    DataFrame df, original;
    std::vector<Step> steps;
    QHash<QString, DataFrame> kept_frames;
    {
        const auto& w = *m_ws;
        // Waits at most three seconds for the lock. This stands before the try block because the
        // handler there unlocks, and after a timeout this thread does not hold the mutex.
        if (!w.m_mutex.tryLock(3000)) throw TimeoutError();
        try {
            df = w.m_df;
            original = w.m_original_df;
            steps = w.m_step_list;
            kept_frames = w.m_join_frames;
            ws_json.insert(QStringLiteral("uuid"), w.m_ws_uuid);
            ws_json.insert(QStringLiteral("sampling_settings"), w.m_sampling_settings.to_dict());
            ws_json.insert(QStringLiteral("steps"), steps_to_json(w.m_step_list));
            QJsonArray views;
            // Past the cap a file keeps no view state (a reopen lays the columns out afresh) rather than being refused.
            if (w.m_col_view_stat_list.size() <= static_cast<size_t>(WS_FILE_MAX_VIEWS))
                for (const auto& v : w.m_col_view_stat_list) views.append(v.to_dict());
            ws_json.insert(QStringLiteral("col_view_stat_list"), views);
            QJsonArray activity;
            for (const auto& a : w.m_activity_log_list) activity.append(a.to_dict());
            ws_json.insert(QStringLiteral("activity_log_list"), activity);
            // A step that is not set is written as null. The reader takes only objects here, so
            // null comes back as "no such step".
            ws_json.insert(QStringLiteral("export_data_step"),
                           w.m_export_data_step ? QJsonValue(w.m_export_data_step->to_dict()) : QJsonValue());
            ws_json.insert(QStringLiteral("build_model_step"),
                           w.m_build_model_step ? QJsonValue(w.m_build_model_step->to_dict()) : QJsonValue());
        } catch (...) {
            // The mutex is unlocked by hand, so each way out of the block has to do it; a
            // to_dict() that throws would otherwise leave the worksheet locked.
            w.m_mutex.unlock();
            throw;
        }
        w.m_mutex.unlock();
    }
    // A file this version could not open again is never written.
    if (steps.size() > static_cast<size_t>(WS_FILE_MAX_STEPS))
        save_error(QStringLiteral("Could not write %1: the worksheet has %2 steps, more than the %3 a worksheet file may hold")
                       .arg(target, QString::number(steps.size()), QString::number(WS_FILE_MAX_STEPS)));
    ws_json.insert(QStringLiteral("tab_name"), tab_name());
    // A request for data is dropped when the frame is invalid or has no columns. Such a file opens
    // by the other route, reading the source again and replaying the steps.
    const bool with_data = include_data && df.is_valid() && df.column_count() > 0;
    if (with_data) {
        ws_json.insert(QStringLiteral("df_widening"), widening_dict(df));
        if (original.is_valid()) ws_json.insert(QStringLiteral("original_widening"), widening_dict(original));
    }
    // A JOIN's right frame goes with the data, so the steps can run again once that worksheet is closed.
    std::vector<std::pair<QString, DataFrame>> join_frames;
    if (with_data) {
        QJsonObject join_widening;
        for (const QString& uuid : join_right_uuids(steps)) {
            const DataFrame f = join_right_frame(steps, uuid, open_frames, kept_frames);
            // A right frame that cannot be found does not stop the save; its member is simply left
            // out, and opening copes with that. A frame without columns would give the COPY an
            // empty select list.
            if (!f.is_valid() || f.column_count() == 0) continue;
            join_frames.emplace_back(uuid, f);
            join_widening.insert(uuid, widening_dict(f));
        }
        if (!join_frames.empty()) ws_json.insert(QStringLiteral("join_widening"), join_widening);
    }
    // include_data records what the file really holds, not what the caller asked for: open_ws_file
    // treats a set flag without the main frame as an error.
    QJsonObject manifest;
    manifest.insert(QStringLiteral("format"), WS_FILE_FORMAT);
    manifest.insert(QStringLiteral("version"), WS_FILE_VERSION);
    manifest.insert(QStringLiteral("include_data"), with_data);

    const QByteArray ws_text = QJsonDocument(ws_json).toJson(QJsonDocument::Indented);
    // Measured on the finished text, indentation included, as that is the size the reader will
    // check. It comes before the temporary file is made, so a refusal leaves nothing to clear up.
    if (ws_text.size() > kMaxWorksheetJson)
        save_error(QStringLiteral("Could not write %1: its worksheet part would take %2 MB, more than the %3 MB a worksheet file may hold")
                       .arg(target, QString::number(ws_text.size() >> 20), QString::number(kMaxWorksheetJson >> 20)));

    // What earlier saves killed mid-way left behind goes first (only unlocked leftovers of this application).
    AtomicFile::sweep_stale(target);
    AtomicFile::Staged staged(target, 0644);
    {
        // The inner block ends the life of the QuaZip object, and with it its hold on the
        // temporary file, before commit() runs.
        QuaZip zip(staged.temp_path());
        if (!zip.open(QuaZip::mdCreate)) save_error(QStringLiteral("Could not write %1").arg(target));
        try {
            write_member(zip, kManifest, QJsonDocument(manifest).toJson(QJsonDocument::Indented));
            write_member(zip, kWorksheet, ws_text);
            if (with_data) {
                // The Parquet files are written here first and then copied into the archive, so
                // saving with data needs room for both for a while. The folder has to last until
                // the final copy is done.
                const StagingDir tmp(QStringLiteral("ws-save"));
                const QString df_path = tmp.file_path(QStringLiteral("df.parquet"));
                copy_frame_to_parquet(df, df_path);
                copy_file_into(zip, kDfData, df_path);
                if (original.is_valid() && original.column_count() > 0) {
                    const QString orig_path = tmp.file_path(QStringLiteral("original.parquet"));
                    copy_frame_to_parquet(original, orig_path);
                    copy_file_into(zip, kOriginalData, orig_path);
                }
                // The temporary files are named by position; only the member name inside the
                // archive carries the uuid.
                for (size_t i = 0; i < join_frames.size(); ++i) {
                    const QString join_path = tmp.file_path(QStringLiteral("join_%1.parquet").arg(i));
                    copy_frame_to_parquet(join_frames[i].second, join_path);
                    copy_file_into(zip, join_member_name(join_frames[i].first), join_path);
                }
            }
        } catch (const CoreError& e) {
            // The archive is closed before the error travels on. A full disk can show in two ways:
            // in the details the engine gives while writing Parquet, or in a message save_error
            // has already worded. Either way the user gets the plain disk-full words after the
            // target's name.
            zip.close();
            const bool full = tells_disk_full(e.details()) || e.message().contains(disk_full_words());
            throw CoreError(ErrorKind::OSError,
                            QStringLiteral("Could not write %1: %2").arg(target, full ? disk_full_words() : e.message()), e.details());
        }
        // close() writes the zip's central directory, without which the archive cannot be opened.
        // That write can fail too, so the error is checked before the commit.
        zip.close();
        if (zip.getZipError() != 0) save_error(QStringLiteral("Could not write %1").arg(target));
    }
    // Reached only when nothing above has thrown, so a half-written archive is not committed.
    staged.commit();
}

// Callers get a result instead of an exception. A CoreError keeps its message, and its details are
// passed only when not empty; anything else gets the general text.
OPResult WorksheetManager::save_ws(ConnConfPtr conn_conf, bool include_data) {
    try {
        save_ws_simple(std::move(conn_conf), include_data);
        return OPResult::ok();
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().error(QStringLiteral("Could not save the worksheet"), true);
        return OPResult::fail(e.message(), e.details().isEmpty() ? std::nullopt : std::optional<QString>(e.details()));
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Could not save the worksheet"), true);
        return OPResult::from_exception(QStringLiteral("Could not save the worksheet"));
    }
}

// Fills `out` step by step and throws on the way, so after an exception it holds a partial
// worksheet that must not be used. With data, the frames come straight from the file; without, the
// source is read again and the steps are replayed.
OPResult WorksheetManager::open_ws_file(const QString& path, Loaded& out) const {
    const QFileInfo fi(path);
    if (!LocalFileConnConf::is_plain_local_path(path) || !fi.exists())
        throw detail::SourceError(QStringLiteral("the file does not exist"));
    if (!fi.isFile()) throw detail::SourceError(QStringLiteral("it is not a regular file"));
    {
        // zip.open() only reports failure, so this separate try lets a file that cannot be read be
        // told apart from one that is not a zip.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) throw detail::SourceError(QStringLiteral("the file cannot be opened for reading"));
    }
    QuaZip zip(fi.canonicalFilePath());
    if (!zip.open(QuaZip::mdUnzip)) throw detail::SourceError(QStringLiteral("it is not a worksheet file (not a zip archive)"));

    // The manifest comes first under its small cap, so a foreign zip is turned away before the
    // much larger worksheet part is unpacked and parsed.
    const auto manifest_bytes = read_member(zip, kManifest, kMaxManifest);
    if (!manifest_bytes) throw detail::SourceError(QStringLiteral("it is not a worksheet file (no manifest)"));
    const QJsonObject manifest = parse_object(*manifest_bytes, QStringLiteral("manifest"));
    if (manifest.value(QStringLiteral("format")).toString() != WS_FILE_FORMAT)
        throw detail::SourceError(QStringLiteral("it is not a worksheet file"));
    // A missing version, or one that is not a whole number, becomes 0 and is refused below as
    // damage.
    const int version = manifest.value(QStringLiteral("version")).toInt(0);
    if (version > WS_FILE_VERSION)
        throw detail::SourceError(QStringLiteral("it was saved by a newer version of Vantora AI (format %1)").arg(version));
    if (version < 1) throw detail::SourceError(QStringLiteral("its manifest is damaged"));
    const bool include_data = manifest.value(QStringLiteral("include_data")).toBool(false);

    const auto ws_bytes = read_member(zip, kWorksheet, kMaxWorksheetJson);
    if (!ws_bytes) throw detail::SourceError(QStringLiteral("the worksheet part is missing"));
    const QJsonObject w = parse_object(*ws_bytes, QStringLiteral("worksheet part"));

    out.from_file = true;
    out.ws_uuid = w.value(QStringLiteral("uuid")).toString();
    out.tab_name = w.value(QStringLiteral("tab_name")).toString();
    const QJsonValue sampling = w.value(QStringLiteral("sampling_settings"));
    try {
        // toObject() would turn a text or a number into an empty record without complaint, so
        // wrong types are refused first. Absent and null are let through as an empty record.
        if (!sampling.isUndefined() && !sampling.isNull() && !sampling.isObject())
            throw CoreError(ErrorKind::ValueError, QStringLiteral("not a record"));
        out.sampling = SamplingSettings::from_dict(sampling.toObject());
    } catch (const CoreError& e) {
        throw detail::SourceError(QStringLiteral("its sampling settings are damaged"), e.message());
    }
    const QJsonArray steps = capped_list(w, QStringLiteral("steps"), WS_FILE_MAX_STEPS, QStringLiteral("steps"));
    const QJsonArray views = capped_list(w, QStringLiteral("col_view_stat_list"), WS_FILE_MAX_VIEWS, QStringLiteral("column view entries"));
    try {
        out.steps.reserve(static_cast<size_t>(steps.size()));
        for (const QJsonValue& s : steps) {
            if (!s.isObject()) throw CoreError(ErrorKind::ValueError, QStringLiteral("A step is not a dict"));
            out.steps.push_back(Step::from_dict(s.toObject()));
        }
        if (w.value(QStringLiteral("export_data_step")).isObject())
            out.export_step = Step::from_dict(w.value(QStringLiteral("export_data_step")).toObject());
        if (w.value(QStringLiteral("build_model_step")).isObject())
            out.build_step = Step::from_dict(w.value(QStringLiteral("build_model_step")).toObject());
    } catch (const detail::SourceError&) {
        // Caught ahead of CoreError so that a SourceError keeps its own text instead of the
        // general one about damaged steps.
        throw;
    } catch (const CoreError& e) {
        throw detail::SourceError(QStringLiteral("its steps are damaged"), e.message());
    }
    // View entries are handled leniently: one that is not an object is converted from an empty
    // record, and fitted_views later drops those that name no column of the frame.
    for (const QJsonValue& v : views) out.views.push_back(ColViewStat::from_dict(v.toObject()));
    for (const QJsonValue& a : w.value(QStringLiteral("activity_log_list")).toArray())
        out.activity.push_back(ActivityLog::from_dict(a.toObject()));
    const Interrupted interrupted = out.interrupted;
    // An empty callback means the open cannot be cancelled, so it is tested before the call.
    auto check_interrupted = [&] {
        if (interrupted && interrupted()) throw InterruptedError();
    };
    check_interrupted();

    if (include_data) {
        // The optional lets a failure to create the folder be caught on its own while the folder
        // still lives to the end of this branch.
        std::optional<StagingDir> staging;
        try {
            staging.emplace(QStringLiteral("ws-open"));
        } catch (const CoreError& e) {
            throw detail::SourceError(e.message());
        }
        const StagingDir& tmp = *staging;
        const QString df_path = tmp.file_path(QStringLiteral("df.parquet"));
        // The main frame is required once the manifest promises data; the original and the JOIN
        // frames below may be absent.
        if (!extract_member(zip, kDfData, df_path, interrupted)) throw detail::SourceError(QStringLiteral("its data is missing"));
        try {
            out.df = frame_from_parquet(df_path, w.value(QStringLiteral("df_widening")).toObject(), interrupted);
            QFile::remove(df_path);  // read into the engine: the disk holds one member at a time
            const QString orig_path = tmp.file_path(QStringLiteral("original.parquet"));
            if (extract_member(zip, kOriginalData, orig_path, interrupted)) {
                out.original_df = frame_from_parquet(orig_path, w.value(QStringLiteral("original_widening")).toObject(), interrupted);
                QFile::remove(orig_path);
            } else {
                // A save without a usable original frame writes no member for it, and the main
                // frame then serves as both.
                out.original_df = out.df;
            }
            // Right frames of the JOIN steps, found by the names their uuids give; a missing one is fine
            // (the right worksheet was not open at save time).
            const QJsonObject join_widening = w.value(QStringLiteral("join_widening")).toObject();
            // The list comes from the steps just read, not from the archive's contents, so a JOIN
            // member no step refers to is ignored.
            const QStringList uuids = join_right_uuids(out.steps);
            for (int i = 0; i < uuids.size(); ++i) {
                const QString join_path = tmp.file_path(QStringLiteral("join_%1.parquet").arg(i));
                if (extract_member(zip, join_member_name(uuids[i]), join_path, interrupted)) {
                    out.join_frames.insert(uuids[i], frame_from_parquet(join_path, join_widening.value(uuids[i]).toObject(), interrupted));
                    QFile::remove(join_path);
                }
            }
        } catch (const detail::SourceError&) {
            throw;
        } catch (const InterruptedError&) {
            throw;
        } catch (const CoreError& e) {
            // The engine's full text goes to the log, and the user sees a summary of it. The
            // details are preferred over the message when there are any.
            const QString engine_text = e.details().isEmpty() ? e.message() : e.details();
            log_manager_glbl().get_logger().warning(QStringLiteral("The data of worksheet file %1 could not be read: %2").arg(path, engine_text));
            throw detail::SourceError(QStringLiteral("its data is damaged"), detail::summarize_duckdb_error(engine_text));
        }
        out.views = fitted_views(out.df, out.views);
        return OPResult::ok();
    }

    // Without data: read the source again, then the steps after LOAD.
    ConnConfPtr source;
    for (const Step& s : out.steps)
        if (Step::is_load_step(s.step_type)) {
            source = s.conn_conf();
            break;
        }
    // Covers both a worksheet without a load step and a load step that yields no connection.
    if (!source) throw detail::SourceError(QStringLiteral("it names no data source"));
    const auto* local = dynamic_cast<const LocalFileConnConf*>(source.get());
    // A source that is not a local file is refused either way; m_node only decides which reason is
    // given.
    if (!local) {
        if (!m_node) throw detail::SourceError(QStringLiteral("its data source needs a Ruzid Ivedur"));
        throw detail::SourceError(QStringLiteral("its data source cannot be read again in this version"));
    }
    // This keeps opening one level deep: a worksheet file cannot lead on to another one, or to
    // itself.
    if (detail::local_file_kind(local->file_path) == QLatin1String("ws"))
        throw detail::SourceError(QStringLiteral("its data source is itself a worksheet file"));
    detail::SourceRead read;
    try {
        // A temporary from app_read_of() lives until the whole call has ended, so the raw pointer
        // stays valid throughout the read. If the file gave no uuid, the current worksheet's is
        // used.
        read = detail::read_local_file(local->file_path, m_on_node ? source.get() : app_read_of(*source).get(), out.sampling,
                                       out.ws_uuid.isEmpty() ? m_ws->ws_uuid() : out.ws_uuid, interrupted);
    } catch (const detail::SourceError& e) {
        throw detail::SourceError(QStringLiteral("its data source %1 could not be read: %2").arg(local->file_path, e.message()),
                                  e.details());
    }
    // Both frames start as the freshly read source, before the replay below. The totals are
    // replaced as well, since the source may have changed since the save.
    out.df = read.df;
    out.original_df = read.df;
    out.sampling.total_rows = read.total_rows;
    out.sampling.total_size_in_bytes = read.size_in_bytes;
    check_interrupted();
    OPResult r = replay_steps_after_reopen(out);
    check_interrupted();
    // Fitted only after the replay, because the steps can change which columns the frame has. The
    // replay's result is returned as it is, so a failure there reaches the caller.
    out.views = fitted_views(out.df, out.views);
    return r;
}

}  // namespace vantoracore
