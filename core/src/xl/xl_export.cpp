// File exports of a worksheet: CSV and JSON through DuckDB's COPY, workbooks through libxlsxwriter.
// Every file goes through AtomicFile::Staged, so a failed export leaves the previous file whole.
#include "sources/local_reader.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "util/disk_full.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"
#include "vantoracore/models.h"
#include "worksheet/open_worksheets.h"
#include "xl/xl_common.h"
#include "xl/xlsxwriter_api.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vantoracore {

namespace {

using namespace xl::detail;

// A failure the user can act on: becomes a user error result with this text.
class ExportUserError : public CoreError {
public:
    // The ErrorKind passed here plays no part in the result: export_failure catches this type by
    // class and hands the message to user_fail alone, without the target path, so the text has to
    // make sense by itself.
    explicit ExportUserError(QString msg) : CoreError(ErrorKind::ValueError, std::move(msg)) {}
};

// English grouping whatever the system locale: 1 gives "1 row", 0 gives "0 rows", 1234567 gives
// "1,234,567 rows".
QString rows_text(qint64 n) {
    return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(QLocale(QLocale::English).toString(n));
}

// What an export writes: every row the steps keep, or the worksheet's own frame with the reason why.
struct ExportFrame {
    // What gets written; export_result takes its row count from here too.
    DataFrame df;
    QString fallback_reason;  // non-empty: the in-app frame is written
};

ExportFrame in_app(const DataFrame& df, const QString& reason) { return {df, reason}; }

// Whether a JOIN can find its right side again: a frame it carries, an open worksheet, or a local file.
bool join_right_available(const Step& s, const JoinFrames& frames) {
    // dynamic_cast on a null pointer gives null, so a step without a connection passes both type
    // tests and is decided by the worksheet uuid alone.
    const ConnConfPtr conf = s.conn_conf();
    if (const auto* mem = dynamic_cast<const InMemoryConnConf*>(conf.get()); mem && mem->df.is_valid()) return true;
    // The type of the source is enough here; the file itself is not opened until the steps are
    // replayed.
    if (dynamic_cast<const LocalFileConnConf*>(conf.get())) return true;
    const QString uuid = s.step_params.value(StepParam::RIGHT_WS_UUID).toString();
    return !uuid.isEmpty() && frames.by_ws_uuid.value(uuid).is_valid();
}

// Tries to rebuild the whole result: read the source again without sampling, then replay the steps
// on it. Where that cannot be done it returns the frame on screen with a reason, which
// export_result turns into a warning. It throws in two cases of its own: no valid frame at all, or
// a step that fails during the replay.
ExportFrame full_frame(const Worksheet& ws) {
    const DataFrame df = ws.df();
    if (!df.is_valid()) throw ExportUserError(QStringLiteral("The worksheet has no data to export"));
    const std::vector<Step> steps = ws.step_list();
    const SamplingSettings settings = ws.sampling_settings();
    const DataFrame original = ws.original_df();

    // The loaded data already holds the whole source: the frame on screen is the full result.
    if (original.is_valid() && settings.total_rows && original.row_count() >= *settings.total_rows) return {df, {}};

    // The connection of the load step tells where to read the rows again; without one there is
    // nothing to replay on.
    const ConnConfPtr conn = ws.load_step_conn_conf();
    if (!conn) return in_app(df, QStringLiteral("the worksheet's data source is not known"));

    // Code from a file runs only once the user trusted it; an export never runs it on its own.
    if (ws.has_untrusted_code()) return in_app(df, QStringLiteral("the worksheet's code steps are not trusted yet"));
    // The same frames serve the availability check in the loop and the replay through
    // ctx.join_frames, so a join that passes the check finds what was checked.
    const JoinFrames frames = detail::join_frames_for(ws);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // This test comes first, so a step that the replay leaves out cannot force the fallback
        // even if it is node-only or a join.
        if (Step::skipped_on_replay(s.step_type)) continue;
        if (s.is_node_only())
            return in_app(df, QStringLiteral("step %1 runs only on a Ruzid Ivedur").arg(i + 1));
        if (s.step_type == StepType::JOIN && !join_right_available(s, frames))
            return in_app(df, QStringLiteral("step %1 joins a worksheet that is not open").arg(i + 1));
    }

    // Sampling is switched off in both places that carry it, the settings and the connection. Both
    // are copies, so the worksheet keeps its own sampling after the export.
    SamplingSettings all = settings;
    all.change_with_sampling_technique(QStringLiteral("All"));
    ConnConfPtr reread = conn->clone();
    reread->sampling_method = QStringLiteral("ALL");
    reread->sample_size.reset();

    DataFrame source;
    try {
        if (conn->conn_type == VNTConn::LOCAL_FILE) {
            const auto* local = dynamic_cast<const LocalFileConnConf*>(reread.get());
            // Files of the kind "ws" are not read as a source here; they take the fallback like a
            // connection of an unexpected class.
            if (!local || detail::local_file_kind(local->file_path) == QLatin1String("ws"))
                return in_app(df, QStringLiteral("the data source cannot be read again"));
            source = detail::read_local_file(local->file_path, reread.get(), all, ws.ws_uuid()).df;
        } else if (conn->conn_type == VNTConn::IN_MEMORY) {
            const auto* mem = dynamic_cast<const InMemoryConnConf*>(reread.get());
            if (!mem || !mem->df.is_valid()) return in_app(df, QStringLiteral("the source worksheet is not open"));
            // The frame held by the connection goes through the same sampling step as a file does,
            // with "All" in force, so the two branches give the replay the same kind of input.
            source = detail::sample_frame(mem->df, reread.get(), all, ws.ws_uuid()).df;
        } else {
            return in_app(df, QStringLiteral("the data source is read on a Ruzid Ivedur"));
        }
    } catch (const CoreError& e) {
        // A source that cannot be read falls back to the frame on screen with a warning. This
        // covers reading alone: the replay below sits outside the try, and its failure ends the
        // export.
        return in_app(df, QStringLiteral("the data source could not be read again: %1").arg(e.message()));
    }

    StepContext ctx;
    ctx.ws_uuid = ws.ws_uuid();
    ctx.join_frames = &frames;
    // apply_all sets this to the index of the failing step; the message adds 1, so index 2 is
    // shown as "Step 3", matching the numbering used by the fallback reasons above.
    int failed = -1;
    const StepOutcome out = StepEngine::apply_all(source, steps, ctx, &failed);
    if (!out.op_result.success) {
        const QString why = out.op_result.msg.value_or(QStringLiteral("it failed"));
        // Both values go into one arg() call, which fills the markers in a single pass, so a "%1"
        // inside the step's own message stays as it is. The step number is turned into text first
        // because this form of arg() takes strings only.
        throw ExportUserError(QStringLiteral("Step %1 failed on the whole data: %2").arg(QString::number(failed + 1), why));
    }
    // An empty reason marks the frame as the full result.
    return {out.df, {}};
}

// An empty reason gives a plain success. Otherwise the export still counts as successful but
// carries a warning, with a text that says only the worksheet's rows were written and why.
OPResult export_result(qint64 rows, const QString& path, const QString& fallback_reason) {
    if (fallback_reason.isEmpty())
        return OPResult::ok(QStringLiteral("Exported %1 to %2").arg(rows_text(rows), QFileInfo(path).fileName()));
    OPResult r = OPResult::ok(QStringLiteral("Exported only the worksheet's %1 to %2: %3")
                                  .arg(rows_text(rows), QFileInfo(path).fileName(), fallback_reason));
    r.warning = true;
    return r;
}

// Turns the exception being handled into a result, so that the export methods share one mapping.
// Call it from inside a catch block only: the bare throw below needs a current exception, and
// without one the program terminates.
OPResult export_failure(const QString& path) {
    try {
        throw;
    } catch (const ExportUserError& e) {
        // ExportUserError derives from CoreError, so this handler has to stay ahead of the
        // CoreError one or the user's message would come back as a general failure.
        return OPResult::user_fail(e.message());
    } catch (const TimeoutError&) {
        return OPResult::fail(QStringLiteral("Could not export to %1: the worksheet is busy").arg(path), std::nullopt,
                              OPResultErrorCode::BUSY);
    } catch (const CoreError& e) {
        // A full disk can show up in the details, in the message, or as the fixed words that
        // check() and rewrite_failed() already put there. In each case the result says the same
        // short thing and the details are kept.
        const bool full = tells_disk_full(e.details() + e.message()) || e.message().contains(disk_full_words());
        OPResult r = OPResult::fail(QStringLiteral("Could not export to %1: %2").arg(path, full ? disk_full_words() : e.message()),
                                    e.details().isEmpty() ? std::nullopt : std::optional<QString>(e.details()));
        return r;
    } catch (...) {
        // Whatever is not a CoreError lands here and is logged before it becomes a result.
        log_manager_glbl().get_logger().error(QStringLiteral("Export failed"), true);
        return OPResult::from_exception(QStringLiteral("Could not export to %1").arg(path));
    }
}

// ---- CSV and JSON ----------------------------------------------------------------------------------

QString export_select(const DataFrame& df, const DataFrame::Reading& src, bool bool_as_text) {
    // Ordering by the key fixes the order of the rows in the file, which a bare SELECT would leave
    // open. The three parts are filled in one pass, so a column name that contains "%2" is not
    // taken for a marker.
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(df.text_select_list(bool_as_text), src.from, src.key);
}

void copy_frame(const DataFrame& df, const QString& path, bool json) {
    // Checked before the staged file is created. A frame with columns but no rows does pass.
    if (df.column_count() == 0) throw ExportUserError(QStringLiteral("The worksheet has no columns to export"));
    AtomicFile::Staged staged(path);
    const QString options = json ? QStringLiteral("FORMAT JSON, ARRAY true") : QStringLiteral("FORMAT CSV, HEADER true, DELIMITER ','");
    // The staged path is the layer's own (a hidden sibling of the target), quoted as a literal.
    // No engine temp file beside it (see write_frame_file): the staged file is the only one a killed export leaves.
    const DataFrame::Reading src = df.reading();
    // bool_as_text is the opposite of json: it is set for CSV and not for JSON. The whole select
    // goes into the text in a single arg() call for the same reason as in export_select.
    const QString text =
        QStringLiteral("COPY (%1) TO %2 (%3, USE_TMP_FILE false)").arg(export_select(df, src, !json), sql::literal(staged.temp_path()), options);
    auto lease = engine_glbl().connect();
    lease.execute({text, {}});
    // Reached only after COPY has finished without throwing; until then the target path is
    // untouched.
    staged.commit();
}

// Shared body of the CSV and JSON exports. The frame is rebuilt inside the try as well, so a
// missing frame or a failed step becomes a result just like a write error.
OPResult export_flat(const WorksheetManager& wsm, const QString& path, bool json) {
    try {
        const ExportFrame f = full_frame(*wsm.ws());
        copy_frame(f.df, path, json);
        return export_result(f.df.row_count(), path, f.fallback_reason);
    } catch (...) {
        return export_failure(path);
    }
}

// ---- Workbooks -------------------------------------------------------------------------------------

void check(lxw_error err, const QString& what) {
    // Turns the writer's error codes into exceptions; `what` names the place in the sheet and ends
    // up in the message or the details.
    if (err == LXW_NO_ERROR) return;
    // This code is about the user's data and not about the file, so it becomes a user error with
    // the same wording as write_text.
    if (err == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
        throw ExportUserError(QStringLiteral("A text in %1 is longer than the %2 characters a spreadsheet cell holds")
                                  .arg(what, QString::number(MAX_CELL_CHARS)));
    const int sys = errno;  // the writer's own codes do not tell a full disk from other faults
    // The short disk-full words go into the message and the technical texts into the details,
    // where export_failure keeps them.
    if (errno_disk_full(sys))
        throw CoreError(ErrorKind::OSError, disk_full_words(),
                        QStringLiteral("%1: %2: %3").arg(what, QString::fromUtf8(xlsxwriter().lxw_strerror(err)),
                                                         QString::fromLocal8Bit(std::strerror(sys))));
    throw CoreError(ErrorKind::OSError, QStringLiteral("the workbook could not be written"),
                    QStringLiteral("%1: %2").arg(what, QString::fromUtf8(xlsxwriter().lxw_strerror(err))));
}

// A number cell the writer's own text ("%.16G") would not read back as the same double, with the shortest text
// that does; put into the sheet's XML once the workbook is closed.
struct ExactCell {
    QByteArray ref;   // "B2"
    QByteArray text;  // "3.3499999999999996"
};

QByteArray cell_ref(lxw_row_t r, lxw_col_t c) {
    QByteArray letters;
    // Column letters are base 26 without a zero digit, hence the n - 1 in both places. For c = 27,
    // n is 28: 27 % 26 gives "B", n becomes 27 / 26 = 1 and gives "A", so the result is "AB". c =
    // 25 gives "Z" and stops.
    for (unsigned n = c + 1; n > 0; n = (n - 1) / 26) letters.prepend(static_cast<char>('A' + (n - 1) % 26));
    // Rows count from 0 in the writer and from 1 in a reference, so (1, 1) is "B2".
    return letters + QByteArray::number(static_cast<qulonglong>(r) + 1);
}

// Whether the writer's 16 significant digits carry `d` whole.
bool sixteen_digits_exact(double d) {
    // Formats the number the way the writer does and reads it back. 3.3499999999999996 comes out
    // as "3.35", which is a different double, so it is not exact; 0.5 is. Both calls follow the
    // same C locale, so the decimal mark does not disturb the comparison.
    char text[40];
    std::snprintf(text, sizeof text, "%.16G", d);
    return std::strtod(text, nullptr) == d;
}

QByteArray shortest_text(double d) {
    char text[40];
    // to_chars gives the fewest digits that read back as the same double, and it ignores the
    // locale, so the decimal mark is the point that the sheet's XML needs. The longest such text
    // for a double is 24 characters, well within the buffer.
    const auto res = std::to_chars(text, text + sizeof text, d);
    return QByteArray(text, static_cast<qsizetype>(res.ptr - text));
}

// Failure path for the copying and zipping steps, which report no writer code. errno is taken
// before the message is built, so building it cannot change the value.
[[noreturn]] void rewrite_failed(const QString& what) {
    const int sys = errno;
    if (errno_disk_full(sys))
        throw CoreError(ErrorKind::OSError, disk_full_words(),
                        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(sys))));
    throw CoreError(ErrorKind::OSError, QStringLiteral("the workbook could not be written"), what);
}

// A short write counts as a failure, since the rest of the data would be missing from the entry.
// Size 0 is skipped, which lets callers pass empty ranges.
void write_all(QIODevice& out, const char* data, qsizetype size, const QString& what) {
    if (size > 0 && out.write(data, size) != size) rewrite_failed(what);
}

// Copies a sheet's XML, giving each listed cell (in the order the writer wrote them) its exact value text.
void patch_sheet(QIODevice& in, QIODevice& out, const std::vector<ExactCell>& cells, const QString& what) {
    QByteArray buf;
    qsizetype pos = 0;  // bytes before pos are written
    bool eof = false;
    const auto fill = [&] {
        // Drops what is already written and appends up to 1 MiB. The unwritten tail moves to the
        // front, so a cell split between two reads becomes whole again; an empty read marks the
        // end of the input.
        buf.remove(0, pos);
        pos = 0;
        const QByteArray more = in.read(qint64(1) << 20);
        if (more.isEmpty()) eof = true;
        buf += more;
    };
    size_t next = 0;
    while (next < cells.size()) {
        // The closing quote belongs to the search text: without it, B2 would also match B20.
        const QByteArray needle = "<c r=\"" + cells[next].ref + '"';
        const qsizetype at = buf.indexOf(needle, pos);
        // Each search starts where the last one matched, and a miss is passed on as -1, so end is
        // valid only if the cell, its <v> and its </v> are all in the buffer.
        const qsizetype v = at < 0 ? -1 : buf.indexOf("<v>", at);
        const qsizetype end = v < 0 ? -1 : buf.indexOf("</v>", v);
        if (end < 0) {
            if (eof) throw CoreError(ErrorKind::OSError, QStringLiteral("the workbook could not be written"),
                                     QStringLiteral("%1: cell %2 not found").arg(what, QString::fromLatin1(cells[next].ref)));
            // Keep a tail that may hold the start of the cell.
            const qsizetype keep = at >= 0 ? buf.size() - at : std::min<qsizetype>(buf.size() - pos, needle.size());
            // Writes all but the kept tail. If the cell was not seen, the tail is as long as the
            // needle: `<c r="B2"` has 9 bytes, so of 1000 unwritten bytes 991 go out. If its start
            // was seen, everything from there on is kept until the closing </v> arrives.
            write_all(out, buf.constData() + pos, buf.size() - keep - pos, what);
            pos = buf.size() - keep;
            fill();
            continue;
        }
        // The 3 is the length of "<v>". For `<c r="B2"><v>3.35</v>` this writes up to and
        // including <v>, then the exact text follows, and pos jumps to </v>, so the old "3.35" is
        // dropped.
        write_all(out, buf.constData() + pos, v + 3 - pos, what);
        write_all(out, cells[next].text.constData(), cells[next].text.size(), what);
        pos = end;
        ++next;
    }
    // With no cells left to change, the rest of the buffer and then the rest of the input pass
    // through unchanged.
    write_all(out, buf.constData() + pos, buf.size() - pos, what);
    while (!eof) {
        const QByteArray more = in.read(qint64(1) << 20);
        if (more.isEmpty()) break;
        write_all(out, more.constData(), more.size(), what);
    }
}

// Writes `target` again from the workbook at `source`, the sheets' listed cells with their exact texts.
void rewrite_with_exact_cells(const QString& source, const QString& target,
                              const std::vector<std::vector<ExactCell>>& per_sheet) {
    // A zip entry cannot be changed in place once its size changes, so the archive is built anew,
    // entry by entry and in the same order. Source and target must be different files, because the
    // target is created while the source is being read.
    QuaZip in(source);
    if (!in.open(QuaZip::mdUnzip)) rewrite_failed(QStringLiteral("the written workbook could not be read"));
    QuaZip out(target);
    // Set before the archive is created, so that large entries are allowed from the first one on.
    out.setZip64Enabled(true);
    if (!out.open(QuaZip::mdCreate)) rewrite_failed(QStringLiteral("the workbook"));
    for (bool more = in.goToFirstFile(); more; more = in.goToNextFile()) {
        const QString name = in.getCurrentFileName();
        // Bound to the archive's current entry, so it is made inside the loop, after the step to
        // the next file.
        QuaZipFile from(&in);
        if (!from.open(QIODevice::ReadOnly)) rewrite_failed(QStringLiteral("the written workbook's ") + name);
        QuaZipFile to(&out);
        QuaZipNewInfo info(name);
        if (!to.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION))
            rewrite_failed(QStringLiteral("the workbook's ") + name);
        const std::vector<ExactCell>* cells = nullptr;
        // The index in per_sheet is the sheet's position: 0 belongs to sheet1.xml. Sheets without
        // listed cells stay null here and are copied as they are.
        for (size_t i = 0; i < per_sheet.size(); ++i)
            if (name == QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1) && !per_sheet[i].empty()) cells = &per_sheet[i];
        if (cells) {
            patch_sheet(from, to, *cells, name);
        } else {
            for (QByteArray chunk = from.read(qint64(1) << 20); !chunk.isEmpty(); chunk = from.read(qint64(1) << 20))
                write_all(to, chunk.constData(), chunk.size(), name);
        }
        // Closed before the loop moves on, since the archive works on one open entry at a time.
        from.close();
        to.close();
        // Compressed data may still be flushed by close(), so an error can appear only now. The
        // same holds for the archive as a whole below, whose directory is written when it closes.
        if (to.getZipError() != UNZ_OK) rewrite_failed(QStringLiteral("the workbook's ") + name);
    }
    out.close();
    if (out.getZipError() != UNZ_OK) rewrite_failed(QStringLiteral("the workbook"));
}

// Owns one workbook while it is written. Sheets come from sheet(), cells are written row by row,
// and close() finishes the file and then repairs the numbers that number() noted. Call close()
// before the staged file is committed; a Book destroyed without it closes the workbook but leaves
// those numbers unrepaired and reports no error.
class Book {
public:
    Book(const QString& path, const QString& tmpdir)
        : m_path(path), m_tmpdir(QFile::encodeName(tmpdir)), m_folder(tmpdir) {
        lxw_workbook_options opts{};
        // Rows are flushed to a temporary file instead of being kept, so within one sheet they
        // have to be written from top to bottom. The order is per sheet, which lets write_prep
        // switch between two sheets.
        opts.constant_memory = LXW_TRUE;
        // Points into the member and not into a temporary, so the path stays alive as long as the
        // Book.
        opts.tmpdir = m_tmpdir.data();
        opts.use_zip64 = LXW_TRUE;
        m_wb = xlsxwriter().workbook_new_opt(QFile::encodeName(path).constData(), &opts);
        if (!m_wb) throw CoreError(ErrorKind::OSError, QStringLiteral("the workbook could not be created"));
        m_date = xlsxwriter().workbook_add_format(m_wb);
        xlsxwriter().format_set_num_format(m_date, "yyyy-mm-dd hh:mm:ss");
        m_day = xlsxwriter().workbook_add_format(m_wb);
        xlsxwriter().format_set_num_format(m_day, "yyyy-mm-dd");
    }
    ~Book() {
        if (m_wb) xlsxwriter().workbook_close(m_wb);  // only after a failure; the staged file is then removed
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    lxw_worksheet* sheet(const QString& name) {
        lxw_worksheet* ws = xlsxwriter().workbook_add_worksheet(m_wb, name.toUtf8().constData());
        if (!ws) throw CoreError(ErrorKind::OSError, QStringLiteral("the workbook could not be written"));
        // Both lists grow together: the position of a sheet here is its index in m_exact.
        m_sheets.push_back(ws);
        m_exact.emplace_back();
        return ws;
    }
    // A number cell, read back as the very double: the writer's text where it carries it, else the shortest exact one.
    void number(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, double d, lxw_format* format, const QString& where) {
        // Expects a finite number and a sheet made by this Book's sheet(), since the search below
        // takes the sheet's position as an index.
        check(xlsxwriter().worksheet_write_number(ws, r, c, d, format), where);
        if (sixteen_digits_exact(d)) return;
        const auto it = std::find(m_sheets.begin(), m_sheets.end(), ws);
        // Appended in the order of the calls, which is the order patch_sheet relies on; callers
        // write a row's cells from left to right.
        m_exact[static_cast<size_t>(it - m_sheets.begin())].push_back({cell_ref(r, c), shortest_text(d)});
    }
    lxw_format* date_format() const { return m_date; }
    lxw_format* date_only_format() const { return m_day; }
    void close() {
        lxw_workbook* wb = m_wb;
        // Cleared before closing, because workbook_close frees the workbook even when it fails.
        // Otherwise the destructor would close it a second time if anything below throws.
        m_wb = nullptr;
        const lxw_error err = xlsxwriter().workbook_close(wb);
        qint64 free = 0;
        // The writer's code may not name a full disk, so the free space of the target folder is
        // looked at as well. A text that is too long is left out of this, as it has nothing to do
        // with space.
        if (err != LXW_NO_ERROR && err != LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED && nearly_full(m_folder, &free))
            throw CoreError(ErrorKind::OSError, disk_full_words(),
                            QStringLiteral("the workbook: %1 (%2 bytes free)").arg(QString::fromUtf8(xlsxwriter().lxw_strerror(err)), QString::number(free)));
        check(err, QStringLiteral("the workbook"));
        // Most of the extra cost of exact numbers is avoided here: if no cell was noted, the file
        // stays as the writer made it.
        if (std::all_of(m_exact.begin(), m_exact.end(), [](const auto& cells) { return cells.empty(); })) return;
        // The written file is read from a private copy while the staged path (kept, with its lock) is written anew.
        StagingDir dir(QStringLiteral("xlsx-exact"));
        const QString copy = dir.file_path(QStringLiteral("written.xlsx"));
        if (!QFile::copy(m_path, copy)) rewrite_failed(QStringLiteral("a copy of the workbook"));
        rewrite_with_exact_cells(copy, m_path, m_exact);
    }

private:
    // The staged path, which close() writes a second time if there are numbers to repair.
    QString m_path;
    QByteArray m_tmpdir;
    QString m_folder;
    // Null once close() has begun; the destructor reads this as nothing left to do.
    lxw_workbook* m_wb = nullptr;
    lxw_format* m_date = nullptr;
    lxw_format* m_day = nullptr;  // cells of a date-only column
    std::vector<lxw_worksheet*> m_sheets;           // in the order added: sheetN.xml is the Nth
    std::vector<std::vector<ExactCell>> m_exact;    // per sheet, in write order
};

void write_text(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const QString& text, const QString& where) {
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two.
    if (text.size() > MAX_CELL_CHARS)
        throw ExportUserError(QStringLiteral("A text in %1 is longer than the %2 characters a spreadsheet cell holds")
                                  .arg(where, QString::number(MAX_CELL_CHARS)));
    // Empty text writes no cell at all, so in the sheet it looks the same as a null.
    if (text.isEmpty()) return;
    check(xlsxwriter().worksheet_write_string(ws, r, c, text.toUtf8().constData(), nullptr), where);
}

// One cell as the spreadsheet's own type: numbers, booleans and dates stay typed; texts are strings.
void write_value(Book& book, lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const Value& v, const QString& where) {
    switch (v.kind()) {
    case Value::Kind::Null: return;
    case Value::Kind::Bool: check(xlsxwriter().worksheet_write_boolean(ws, r, c, v.as_bool() ? 1 : 0, nullptr), where); return;
    case Value::Kind::Int:
    case Value::Kind::UInt: {
        const double d = v.kind() == Value::Kind::Int ? static_cast<double>(v.as_int()) : static_cast<double>(v.as_uint());
        if (std::fabs(d) <= MAX_EXACT_INT) book.number(ws, r, c, d, nullptr, where);
        else write_text(ws, r, c, v.text(), where);
        return;
    }
    case Value::Kind::Double: {
        const double d = v.as_double();
        // A sheet has no number form for NaN or infinity, so these are written as their text.
        if (std::isfinite(d)) book.number(ws, r, c, d, nullptr, where);
        else write_text(ws, r, c, v.text(), where);
        return;
    }
    case Value::Kind::Timestamp:
    case Value::Kind::TimestampTZ: {
        // Noon on 1970-01-02 is 129600000000 microseconds, or 1.5 days, and gives 25570.5. Dates
        // do not go through book.number(): 16 digits leave about 11 decimals of a day for present
        // dates, which is finer than the millisecond that serial_to_micros rounds to.
        const double serial = micros_to_serial(v.micros());
        if (serial >= MIN_DATE_SERIAL && serial < 2958466.0)
            check(xlsxwriter().worksheet_write_number(ws, r, c, serial,
                                                      v.is_date_only() ? book.date_only_format() : book.date_format()),
                  where);
        else
            write_text(ws, r, c, v.text(), where);
        return;
    }
    // Kinds without a cell type of their own keep their content as text.
    default: write_text(ws, r, c, v.text(), where); return;
    }
}

QString column_where(const QString& name) { return QStringLiteral("column %1").arg(name); }

// The size limits are checked before anything is created. A row count at the limit still fits,
// because the header takes the one row left over.
void write_plain(const DataFrame& df, const QString& path) {
    const qint64 n = df.row_count();
    const int ncols = df.column_count();
    if (n > xl::MAX_SHEET_DATA_ROWS)
        throw ExportUserError(QStringLiteral("The data has %1 rows, more than the 1,048,575 a spreadsheet sheet holds")
                                  .arg(QLocale(QLocale::English).toString(n)));
    if (ncols > LXW_COL_MAX)
        throw ExportUserError(QStringLiteral("The data has %1 columns, more than the 16,384 a spreadsheet sheet holds")
                                  .arg(QLocale(QLocale::English).toString(ncols)));
    AtomicFile::Staged staged(path);
    {
        // The inner block ends the Book before the commit. When something throws, the Book goes
        // first and closes its file, and the staged file is dropped after it.
        Book book(staged.temp_path(), staged.folder_path());
        lxw_worksheet* ws = book.sheet(QStringLiteral("Sheet1"));
        for (int c = 0; c < ncols; ++c) write_text(ws, 0, static_cast<lxw_col_t>(c), df.columns()[c], QStringLiteral("the header"));
        // Rows outside, columns inside: the writer needs the rows in order, and the noted exact
        // cells need the same order as the XML. Data row r lands in sheet row r + 1, below the
        // header.
        for (qint64 r = 0; r < n; ++r)
            for (int c = 0; c < ncols; ++c)
                write_value(book, ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), df.value(r, c),
                            column_where(df.columns()[c]));
        book.close();
    }
    staged.commit();
}

// The sample written for the round trip, with the frame's row position as its first column.
DataFrame prep_sample(const DataFrame& df, const QString& sampling_method, qint64 sample_size, const QString& ws_uuid,
                      QString* key_name) {
    // An empty result means that the name is not a known technique; the message repeats at most 20
    // characters of it.
    const QString technique = SamplingSettings::normalize_technique(sampling_method);
    if (technique.isEmpty())
        throw ExportUserError(QStringLiteral("Unknown sampling method %1; use All, Top, Bottom or Random").arg(sampling_method.left(20)));
    // "All" takes no size, so any number is accepted with it; the max() below then lifts a 0 or a
    // negative size to 1 for the settings.
    if (technique != QLatin1String("All") && sample_size < 1)
        throw ExportUserError(QStringLiteral("The sample size must be at least 1"));
    SamplingSettings s;
    s.sampling_technique = technique;
    s.sample_size_app = static_cast<double>(std::max<qint64>(sample_size, 1));
    const SamplingPlan plan = resolve_sampling(nullptr, s, df.row_count());

    // Picks a name that none of the columns has; the caller gets it back through key_name to find
    // the key in the sample.
    const QString key = sql::unused_name(QStringLiteral("__vnt_key"), df.columns());
    *key_name = key;
    // The key is selected from the frame's own order key, so each sampled row still tells its
    // position in the full frame. The comma is added only if there are columns to follow.
    const QString select = QStringLiteral("%1 AS %2").arg(df.order_key(), sql::ident(key)) +
                           (df.column_count() ? QStringLiteral(", ") + df.select_list() : QString());
    MaterializeOptions opts;
    // Keeps the sample in the worksheet's row order, whichever rows the sampling picked.
    opts.order_by = df.order_key();
    opts.widened = df.widening();
    auto lease = engine_glbl().connect();
    return engine_glbl().materialize(
        lease, {sampling_sql(plan, df.table_ref(), select, df.order_key(), df.row_count(), ws_uuid), {}}, opts);
}

// Writes three sheets in one pass: the editable data, the meta sheet, and the original values that
// edits can be compared with. The key in column 0 links a data row to its original, even after the
// rows are sorted in the spreadsheet.
void write_prep(const DataFrame& df, const QString& ws_uuid, const QString& path, const QString& sampling_method,
                qint64 sample_size) {
    QString key;
    const DataFrame sample = prep_sample(df, sampling_method, sample_size, ws_uuid, &key);
    const qint64 n = sample.row_count();
    const int ncols = df.column_count();
    // Two rows of the sheet hold the ids and the headers.
    if (n > xl::MAX_SHEET_DATA_ROWS - 1)
        throw ExportUserError(QStringLiteral("The sample has %1 rows, more than the 1,048,574 a prepared spreadsheet holds")
                                  .arg(QLocale(QLocale::English).toString(n)));
    // The extra one is the key column.
    if (ncols + 1 > LXW_COL_MAX)
        throw ExportUserError(QStringLiteral("The data has %1 columns, more than a spreadsheet sheet holds")
                                  .arg(QLocale(QLocale::English).toString(ncols)));
    // Looked up by name in the sample; in the sheets the key stands in column 0.
    const int key_col = sample.column_index(key);

    AtomicFile::Staged staged(path);
    {
        Book book(staged.temp_path(), staged.folder_path());
        // The order of these calls fixes the file names inside the workbook: data is sheet1.xml,
        // meta sheet2.xml and orig sheet3.xml.
        lxw_worksheet* data = book.sheet(xl::DATA_SHEET);
        lxw_worksheet* meta = book.sheet(xl::META_SHEET);
        lxw_worksheet* orig = book.sheet(xl::ORIG_SHEET);

        // Data: a hidden row of column ids, the headers with an autofilter, a hidden key column.
        lxw_row_col_options hidden{};
        hidden.hidden = 1;
        check(xlsxwriter().worksheet_set_row_opt(data, 0, LXW_DEF_ROW_HEIGHT, nullptr, &hidden), QStringLiteral("the id row"));
        check(xlsxwriter().worksheet_set_column_opt(data, 0, 0, LXW_DEF_COL_WIDTH, nullptr, &hidden), QStringLiteral("the key column"));
        // Constant memory writes rows strictly in order.
        write_text(data, 0, 0, xl::ROW_KEY, QStringLiteral("the id row"));
        // Ids are built from the column's position, so they do not depend on the header text below
        // them.
        for (int c = 0; c < ncols; ++c)
            write_text(data, 0, static_cast<lxw_col_t>(c + 1), xl::COL_ID_PREFIX + QString::number(c), QStringLiteral("the id row"));
        write_text(data, 1, 0, xl::ROW_KEY, QStringLiteral("the header"));
        for (int c = 0; c < ncols; ++c)
            write_text(data, 1, static_cast<lxw_col_t>(c + 1), df.columns()[c], QStringLiteral("the header"));
        // Covers the header in row 1 and the data in rows 2 to n + 1. Three data rows give rows 1
        // to 4; with none, the range is the header alone.
        check(xlsxwriter().worksheet_autofilter(data, 1, 0, static_cast<lxw_row_t>(n + 1), static_cast<lxw_col_t>(ncols)),
              QStringLiteral("the autofilter"));

        // _vnt_meta: where the sheet came from and the column types that decide how edits are read.
        write_text(meta, 0, 0, QStringLiteral("ws_uuid"), QStringLiteral("the meta sheet"));
        write_text(meta, 0, 1, ws_uuid, QStringLiteral("the meta sheet"));
        write_text(meta, 1, 0, QStringLiteral("format"), QStringLiteral("the meta sheet"));
        check(xlsxwriter().worksheet_write_number(meta, 1, 1, 1, nullptr), QStringLiteral("the meta sheet"));
        write_text(meta, 2, 0, QStringLiteral("rows"), QStringLiteral("the meta sheet"));
        check(xlsxwriter().worksheet_write_number(meta, 2, 1, static_cast<double>(n), nullptr), QStringLiteral("the meta sheet"));
        write_text(meta, 3, 0, QStringLiteral("col_id"), QStringLiteral("the meta sheet"));
        write_text(meta, 3, 1, QStringLiteral("col_name"), QStringLiteral("the meta sheet"));
        write_text(meta, 3, 2, QStringLiteral("dtype"), QStringLiteral("the meta sheet"));
        for (int c = 0; c < ncols; ++c) {
            // Rows 0 to 2 hold name and value pairs and row 3 the headings, so the columns start
            // at row 4; column 2 is described in row 6.
            const auto r = static_cast<lxw_row_t>(4 + c);
            check(xlsxwriter().worksheet_write_number(meta, r, 0, c, nullptr), QStringLiteral("the meta sheet"));
            write_text(meta, r, 1, df.columns()[c], QStringLiteral("the meta sheet"));
            write_text(meta, r, 2, df.dtype_name(c), QStringLiteral("the meta sheet"));
        }

        // _vnt_orig: the exported values as exact texts, keyed like the data rows.
        write_text(orig, 0, 0, xl::ROW_KEY, QStringLiteral("the original values"));
        for (int c = 0; c < ncols; ++c)
            write_text(orig, 0, static_cast<lxw_col_t>(c + 1), df.columns()[c], QStringLiteral("the original values"));

        std::vector<int> cols(static_cast<size_t>(ncols));
        // Positions in the sample differ from those in df because of the added key column. They
        // are looked up once here instead of for each cell.
        for (int c = 0; c < ncols; ++c) cols[static_cast<size_t>(c)] = sample.column_index(df.columns()[c]);
        for (qint64 r = 0; r < n; ++r) {
            const double k = static_cast<double>(sample.value(r, key_col).as_int());
            // Data has two rows above its values and the original sheet one, so sample row 0 goes
            // to row 2 there and to row 1 here.
            const auto dr = static_cast<lxw_row_t>(r + 2), orr = static_cast<lxw_row_t>(r + 1);
            check(xlsxwriter().worksheet_write_number(data, dr, 0, k, nullptr), QStringLiteral("the key column"));
            check(xlsxwriter().worksheet_write_number(orig, orr, 0, k, nullptr), QStringLiteral("the original values"));
            for (int c = 0; c < ncols; ++c) {
                const int sc = cols[static_cast<size_t>(c)];
                const QString where = column_where(df.columns()[c]);
                write_value(book, data, dr, static_cast<lxw_col_t>(c + 1), sample.value(r, sc), where);
                // The original is stored as text and not as a typed cell, so number and date
                // formats cannot change it. A null leaves the cell blank.
                if (!sample.is_null(r, sc)) write_text(orig, orr, static_cast<lxw_col_t>(c + 1), sample.value_text(r, sc), where);
            }
        }
        xlsxwriter().worksheet_activate(data);
        xlsxwriter().worksheet_hide(meta);
        xlsxwriter().worksheet_hide(orig);
        book.close();
    }
    staged.commit();
}

}  // namespace

// Failures come back inside the result; export_flat catches them.
OPResult WorksheetManager::export_to_csv(const QString& export_file_path) const {
    return export_flat(*this, export_file_path, false);
}

OPResult WorksheetManager::export_to_json(const QString& export_file_path) const {
    return export_flat(*this, export_file_path, true);
}

OPResult WorksheetManager::export_to_xl(const QString& export_file_path, const QString& sampling_method,
                                        qint64 sample_size, bool for_xl_prep) const {
    try {
        if (for_xl_prep) {
            // The preparation export takes the frame on screen as it is, with no replay on the
            // whole source, and samples from it. sampling_method and sample_size matter in this
            // branch only.
            const DataFrame df = m_ws->df();
            if (!df.is_valid()) throw ExportUserError(QStringLiteral("The worksheet has no data to export"));
            // The lambda borrows local variables by reference, and the catch below is what turns
            // its exceptions into a result, so the call must be over before this scope ends.
            xl::detail::on_writer_thread([&] { write_prep(df, m_ws->ws_uuid(), export_file_path, sampling_method, sample_size); });
            return OPResult::ok(QStringLiteral("Exported the worksheet for spreadsheet data preparation to %1")
                                    .arg(QFileInfo(export_file_path).fileName()));
        }
        const ExportFrame f = full_frame(*m_ws);
        xl::detail::on_writer_thread([&] { write_plain(f.df, export_file_path); });
        return export_result(f.df.row_count(), export_file_path, f.fallback_reason);
    } catch (...) {
        return export_failure(export_file_path);
    }
}

// Has no result to return and no catch: an exception goes on to the caller, and the staged file is
// then not committed.
void write_model_workbook(const QString& path, const QJsonObject& model) {
    // Rows of feature cells and one formula each, caching the value the Python model computed; names and values
    // are cells, never formula text (the formula came from the build, where texts are Excel literals).
    xl::detail::on_writer_thread([&] {
        AtomicFile::Staged staged(path);
        {
            Book book(staged.temp_path(), staged.folder_path());
            lxw_worksheet* ws = book.sheet(QStringLiteral("Model"));
            const QJsonArray header = model.value(QStringLiteral("header")).toArray();
            for (int c = 0; c < header.size(); ++c)
                write_text(ws, 0, static_cast<lxw_col_t>(c), header[c].toString(), QStringLiteral("the header"));
            const QJsonArray rows = model.value(QStringLiteral("rows")).toArray();
            for (int r = 0; r < rows.size(); ++r) {
                const QJsonObject row = rows[r].toObject();
                const QJsonArray cells = row.value(QStringLiteral("cells")).toArray();
                const auto at = static_cast<lxw_row_t>(r + 1);
                for (int c = 0; c < cells.size(); ++c) {
                    const QJsonValue v = cells[c];
                    // Other JSON kinds, such as null or a boolean, write nothing, yet they still
                    // take up their column, so the cells after them keep their places.
                    if (v.isDouble())
                        book.number(ws, at, static_cast<lxw_col_t>(c), v.toDouble(), nullptr, QStringLiteral("a cell"));
                    else if (v.isString())
                        write_text(ws, at, static_cast<lxw_col_t>(c), v.toString(), QStringLiteral("a cell"));
                }
                // The model stores the formula without its leading "=", which is added here.
                const QByteArray formula = (u'=' + row.value(QStringLiteral("formula")).toString()).toUtf8();
                // The formula comes right after the row's own cells: with three cells it stands in
                // column D.
                const auto col = static_cast<lxw_col_t>(cells.size());
                const QJsonValue cached = row.value(QStringLiteral("cached"));
                // A number is cached as a number; anything else goes in as text, which is empty if
                // the row has no cached value.
                if (cached.isDouble())
                    check(xlsxwriter().worksheet_write_formula_num(ws, at, col, formula.constData(), nullptr, cached.toDouble()),
                          QStringLiteral("a formula"));
                else
                    check(xlsxwriter().worksheet_write_formula_str(ws, at, col, formula.constData(), nullptr,
                                                                   cached.toString().toUtf8().constData()),
                          QStringLiteral("a formula"));
            }
            book.close();
        }
        staged.commit();
    });
}

}  // namespace vantoracore
