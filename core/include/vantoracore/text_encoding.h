#pragma once
// How the bytes of a text file (CSV, TSV, TXT, JSON) are read: valid UTF-8 as UTF-8, a UTF-16 byte order mark
// as UTF-16; anything else as the single-byte code page of another script uchardet names where the bytes read
// there as that script's letters (Cyrillic, Central European, Greek, Turkish, Hebrew, Arabic, Baltic), as the
// East Asian multi-byte encoding uchardet names when the bytes decode cleanly in it (through ICU) and do not
// read as Western text, as Shift-JIS when they are Japanese words there (a header word, one late field) and no
// Western text, else as Windows-1252. Decided on the lines that hold bytes above 0x7F. The same rule serves
// file loads, pasted text and previews.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QIODevice;

namespace vantoracore {

// The fixed list of encodings a LOAD step may record; nothing else ever reaches a reader.
enum class TextEncoding {
    Utf8, Utf16, Windows1252, ShiftJis, EucJp, Gb18030, Big5, EucKr,
    // Single-byte code pages of other scripts, and their ISO-8859 look-alikes.
    Windows1250, Windows1251, Windows1253, Windows1254, Windows1255, Windows1256, Windows1257,
    Koi8R, Iso8859_2, Iso8859_5, Iso8859_6, Iso8859_7, Iso8859_8, Iso8859_9, Iso8859_13
};

// The recorded value, also a Python codec name: "utf-8", "utf-16", "windows-1252", the Windows code pages
// of the detected families: "cp932" (Shift_JIS), "euc_jp", "gb18030" (which reads GBK), "cp950" (Big5),
// "cp949" (EUC-KR), and the single-byte pages "windows-1250" ... "windows-1257", "koi8-r", "iso-8859-2",
// "iso-8859-5" ... "iso-8859-9", "iso-8859-13".
QString text_encoding_name(TextEncoding e);
std::optional<TextEncoding> text_encoding_from_name(const QString& name);  // exact recorded values only

struct TextCheck {
    TextEncoding encoding = TextEncoding::Utf8;
    bool bom = false;                   // a byte order mark leads the bytes
    bool utf16_big_endian = false;      // with Utf16
    bool looks_like_text = true;        // false: the first block is mostly NUL or control bytes
    bool has_nul = false;               // a NUL byte in the first block
    bool has_c1_bytes = false;          // Windows1252: bytes 0x80-0x9F occur (they differ from Latin-1)
    bool fully_checked = true;          // false: only the first kTextCheckLimit bytes were checked
    // Where two encodings read the bytes about as well (a CJK family's letters and Windows-1252's Latin letters
    // or signs; two single-byte pages' letters), the one not chosen, with the first field they read apart in
    // both readings.
    std::optional<TextEncoding> also_fits;
    QString also_fits_as_chosen, also_fits_as_other;
};

// Bytes of the first block the "looks like text" rule judges.
inline constexpr qint64 kTextHeadBlock = 64 * 1024;
// A file is checked whole up to this size; beyond it only this many leading bytes.
inline constexpr qint64 kTextCheckLimit = qint64(512) * 1024 * 1024;

// Streams the file (never held whole in memory). Throws CoreError (OSError) when it cannot be read.
TextCheck check_text_file(const QString& path);
// The same check, and in the same reading of the bytes whether the whole file holds `word` (its bytes as they
// stand): `holds` is set when that is known, which it is not when the bytes are not UTF-8 (unless the word was
// found before) or hold a UTF-16 byte order mark. With `holds_finer_times`, whether the bytes hold a time of
// more than six fraction digits (":ss.fffffff"), known as `holds` is.
// With `also`, a search of the caller's own in the same reading: see PieceSearch.
struct PieceSearch;
TextCheck check_text_file(const QString& path, const QByteArray& word, std::optional<bool>& holds,
                          std::optional<bool>* holds_finer_times = nullptr, PieceSearch* also = nullptr);
// A search run in the check's reading of the bytes: `visit` is called from the check's threads once for each
// piece of 256 KiB of the whole file (whatever its size), with the bytes read there: `have` of them from the
// piece's start in `buf`, which holds a piece at least and may be read on into. `whole` turns true when every
// piece was visited, which it does not when the bytes are found not to be UTF-8 or hold a UTF-16 byte order mark.
struct PieceSearch {
    std::function<void(int fd, char* buf, qint64 have, std::size_t piece)> visit;
    bool whole = false;
};
// Whether every byte of the file, at any size, is valid UTF-8 (a byte order mark is). Streamed on several
// threads. Throws CoreError (OSError) when it cannot be read.
bool text_file_is_utf8(const QString& path);
// The same rule on bytes in memory. `complete` false: the bytes are a head cut anywhere, so a multi-byte
// sequence cut at the end is not held against UTF-8.
TextCheck check_text_bytes(const QByteArray& bytes, bool complete = true);

// Decodes bytes (a whole text or a head of one, e.g. for a preview) by the rule above; a byte order mark
// is dropped and a sequence cut at the end of a head is left out.
struct DecodedText {
    QString text;
    TextCheck check;
};
DecodedText decode_text_bytes(const QByteArray& bytes, bool complete = true);

// The encoding's usual name for people: "UTF-8", "Windows-1252", "Shift_JIS", "GB18030", "Windows-1251",
// "KOI8-R", "ISO-8859-5", ...
QString text_encoding_label(TextEncoding e);

// For the activity log, when `check.also_fits`: which encoding was chosen, what the other one would read and
// how to have the text read so.
QString text_encoding_choice_note(const TextCheck& check);

// True for the encodings decoded through ICU's converters (the detected multi-byte ones).
bool is_detected_encoding(TextEncoding e);
// True for the single-byte code pages of other scripts (decoded through ICU's table of each, one character a
// byte, its undefined bytes as their Latin-1 code points, as Windows-1252's five).
bool is_single_byte_page(TextEncoding e);

// Windows-1252 bytes to UTF-8 (the five undefined bytes 0x81 0x8D 0x8F 0x90 0x9D map as in Latin-1).
QByteArray windows1252_to_utf8(const QByteArray& bytes);

// Writes the file as UTF-8 (no byte order mark) to `to`, decoding it as `check` says, streamed. Throws
// CoreError (OSError) when either file cannot be read or written.
void transcode_text_file(const QString& from, const TextCheck& check, const QString& to);

// The first line (pandas' count: line breaks outside quotes, blank lines counted but not compared) whose
// number of fields differs from the header's; with `Longer`, the first with more fields (pandas pads a shorter
// one with missing values and refuses only these), `shorter` telling whether one with fewer came before it.
struct RaggedLine {
    qint64 line = 0;
    int expected = 0, seen = 0;
    QString text() const;  // "Expected 3 fields in line 5, saw 4"
};
enum class RaggedRows { Any, Longer };
std::optional<RaggedLine> find_ragged_line(QIODevice& in, QChar delimiter, RaggedRows rows = RaggedRows::Any, bool* shorter = nullptr);

// Line breaks outside quotes, a quote opening a value after `delimiter` (null: any of , ; tab |) or a break
// (pandas' rule: LF, CR LF and a lone CR each end a line; breaks inside quotes are
// part of the value). `kinds` has a bit per kind seen (1 LF, 2 CR LF, 4 lone CR); `quote_open` when the text
// ends inside quotes.
// `blank_lines`: a line holds nothing but spaces and tabs (a tab only when `delimiter` is known and another),
// which pandas' read_csv skips (skip_blank_lines) as it skips an empty one.
struct LineBreaks {
    int kinds = 0;
    bool quote_open = false;
    bool blank_lines = false;
    bool mixed() const { return kinds != 0 && (kinds & (kinds - 1)) != 0; }
};
LineBreaks scan_line_breaks(QIODevice& in, QChar delimiter);
// `in` written to `out` with every break outside quotes as LF (the bytes otherwise as they are), and the
// lines pandas skips as `blanks` says: kept, emptied (the lines still counted) or dropped. `blank_lines`: whether a line was emptied or dropped. False when `out` refuses a write.
enum class BlankLineCopy { Keep, Empty, Drop };
bool write_with_lf_breaks(QIODevice& in, QIODevice& out, QChar delimiter, BlankLineCopy blanks = BlankLineCopy::Keep,
                          bool* blank_lines = nullptr);

}  // namespace vantoracore
