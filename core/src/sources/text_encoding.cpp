#include "vantoracore/text_encoding.h"

#include "sources/file_scan.h"
#include "vantoracore/errors.h"
#include "vantoracore/work_shares.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace vantoracore {

namespace {

constexpr qint64 kBlock = 4 * 1024 * 1024;
constexpr qint64 kParallelPart = 8 * 1024 * 1024;  // below this a thread costs more than it saves

// Windows-1252 for 0x80-0x9F; the five bytes it leaves undefined keep their Latin-1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t cp1252_unit(uchar b) { return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : char16_t(b); }

// Length of the UTF-8 sequence starting at p[0..n): > 0 valid, 0 invalid, -1 cut short by the end.
int utf8_sequence(const uchar* p, qint64 n) {
    const uchar b = p[0];
    if (b < 0x80) return 1;
    int len;
    uchar lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) { len = 3; lo = 0xA0; }
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) { len = 3; hi = 0x9F; }
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) { len = 4; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    for (int i = 1; i < len; ++i) {
        if (i >= n) return -1;
        const uchar c = p[i];
        if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
    }
    return len;
}

// Validates p[0..n). Returns false at the first invalid sequence; `cut` gets the length of a sequence cut
// short by the end (it continues in the next block).
bool utf8_valid(const uchar* p, qint64 n, qint64& cut) {
    qint64 i = 0;
    cut = 0;
    while (i < n) {
        // Plain ASCII 32 bytes at a time: most files are mostly ASCII.
        while (i + 32 <= n) {
            quint64 w[4];
            std::memcpy(w, p + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int len = utf8_sequence(p + i, n - i);
        if (len == 0) return false;
        if (len < 0) {
            cut = n - i;
            return true;
        }
        i += len;
    }
    return true;
}

bool has_c1(const uchar* p, qint64 n) {
    for (qint64 i = 0; i < n; ++i)
        if (p[i] >= 0x80 && p[i] <= 0x9F) return true;
    return false;
}

bool is_control(char16_t u) {
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f' && u != u'\v') || u == 0x7F;
}

// The first block judged: NUL and control bytes at 5 % or more of it mean binary data (random bytes hold
// about 11 %, text next to none).
void judge_head(const QByteArray& head, TextCheck& c) {
    qint64 n = 0, control = 0;
    auto count = [&](char16_t u) {
        ++n;
        if (u == 0) c.has_nul = true;
        if (is_control(u)) ++control;
    };
    if (c.encoding == TextEncoding::Utf16) {
        const auto* p = reinterpret_cast<const uchar*>(head.constData());
        for (qsizetype i = c.bom ? 2 : 0; i + 1 < head.size(); i += 2)
            count(c.utf16_big_endian ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i + 1] << 8 | p[i]));
    } else {
        for (char ch : head) count(static_cast<uchar>(ch));
    }
    c.looks_like_text = n == 0 || control * 20 < n;
}

// UTF-16 without a byte order mark, as its ASCII characters show it: a NUL in the same half of at least half
// the units (separators, digits and line breaks are ASCII) and in the other half of none but the halves of
// surrogate pairs of that order (a character past U+FFFF such as U+1F600 is D83D DE00, whose second unit holds a
// NUL on the other side). A lone surrogate holding such a NUL still tells against the order. 1 big-endian, -1
// little-endian, 0 neither.
int utf16_without_bom(const QByteArray& head) {
    const qsizetype units = std::min<qsizetype>(head.size(), kTextHeadBlock) / 2;
    if (units < 4) return 0;
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    // The unit at i in either order; its kind of surrogate (1 high, 2 low, 0 none).
    const auto unit = [&](qsizetype i, bool big) { return big ? char16_t(p[2 * i] << 8 | p[2 * i + 1]) : char16_t(p[2 * i + 1] << 8 | p[2 * i]); };
    const auto paired = [&](qsizetype i, bool big) {
        const char16_t u = unit(i, big);
        if (QChar::isHighSurrogate(u)) return i + 1 < units ? QChar::isLowSurrogate(unit(i + 1, big)) : head.size() > 2 * units;  // its pair past the block
        if (QChar::isLowSurrogate(u)) return i > 0 && QChar::isHighSurrogate(unit(i - 1, big));
        return false;
    };
    qsizetype high = 0, low = 0;  // NUL first (big-endian ASCII), NUL second (little-endian ASCII)
    qsizetype high_paired = 0, low_paired = 0;  // of those, halves of a surrogate pair read little- / big-endian
    for (qsizetype i = 0; i < units; ++i) {
        const bool a = p[2 * i] == 0, b = p[2 * i + 1] == 0;
        if (a && !b) {
            ++high;
            if (paired(i, false)) ++high_paired;
        } else if (b && !a) {
            ++low;
            if (paired(i, true)) ++low_paired;
        } else if (a && b) {
            return 0;  // U+0000 is no character of a text
        }
    }
    if (low * 2 >= units && high == high_paired) return -1;
    if (high * 2 >= units && low == low_paired) return 1;
    return 0;
}

// The byte order mark decides UTF-16; UTF-8's mark is only noted.
void read_bom(const QByteArray& head, TextCheck& c) {
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        c.encoding = TextEncoding::Utf16;
        c.bom = true;
        c.utf16_big_endian = head.startsWith("\xFE\xFF");
    } else if (head.startsWith("\xEF\xBB\xBF")) {
        c.bom = true;
    } else if (const int order = utf16_without_bom(head)) {
        c.encoding = TextEncoding::Utf16;
        c.utf16_big_endian = order > 0;
    }
}

// ---- detected encodings: uchardet names them, ICU decodes them

struct Detected {
    TextEncoding encoding;
    const char* icu_name;       // ICU's converter: the Windows code page each family is written in today
    const char* label;          // for people
    const char* uchardet[2];    // what uchardet calls the family
};
constexpr Detected kDetected[] = {
    {TextEncoding::ShiftJis, "windows-31j", "Shift_JIS", {"SHIFT_JIS", nullptr}},
    {TextEncoding::EucJp, "EUC-JP", "EUC-JP", {"EUC-JP", nullptr}},
    {TextEncoding::Gb18030, "GB18030", "GB18030", {"GB18030", "GB2312"}},
    {TextEncoding::Big5, "windows-950-2000", "Big5", {"BIG5", nullptr}},
    {TextEncoding::EucKr, "windows-949-2000", "EUC-KR", {"EUC-KR", "UHC"}},
};

const Detected* detected_of(TextEncoding e) {
    for (const Detected& d : kDetected)
        if (d.encoding == e) return &d;
    return nullptr;
}

const char* icu_name(TextEncoding e) {
    const Detected* d = detected_of(e);
    return d ? d->icu_name : nullptr;
}

// Bytes the detector looks at, from the line before the first non-ASCII byte: enough for its statistics.
constexpr qint64 kDetectBytes = 256 * 1024;

// A streaming decoder over one ICU converter; a sequence cut at the end of a block waits for the next.
class IcuDecoder {
public:
    // `strict`: an invalid sequence stops decoding (failed() then answers true) instead of becoming U+FFFD.
    IcuDecoder(TextEncoding e, bool strict) {
        UErrorCode err = U_ZERO_ERROR;
        m_conv = ucnv_open(icu_name(e), &err);
        if (U_FAILURE(err)) {
            m_conv = nullptr;
            throw CoreError(ErrorKind::ValueError, QStringLiteral("the text encoding %1 is not available").arg(text_encoding_name(e)));
        }
        if (strict) {
            err = U_ZERO_ERROR;
            ucnv_setToUCallBack(m_conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        }
    }
    ~IcuDecoder() {
        if (m_conv) ucnv_close(m_conv);
    }
    IcuDecoder(const IcuDecoder&) = delete;
    IcuDecoder& operator=(const IcuDecoder&) = delete;

    QString decode(const char* p, qint64 n, bool last) {
        QString out;
        const char* src = p;
        const char* const end = p + n;
        std::vector<UChar> buf(static_cast<size_t>(std::min<qint64>(n, 1 << 20)) * 2 + 16);
        while (!m_failed) {
            UChar* target = buf.data();
            UErrorCode err = U_ZERO_ERROR;
            ucnv_toUnicode(m_conv, &target, buf.data() + buf.size(), &src, end, nullptr, last, &err);
            out.append(reinterpret_cast<const QChar*>(buf.data()), target - buf.data());
            if (err == U_BUFFER_OVERFLOW_ERROR) continue;
            if (U_FAILURE(err)) m_failed = true;
            break;
        }
        return out;
    }
    bool failed() const { return m_failed; }

private:
    UConverter* m_conv = nullptr;
    bool m_failed = false;
};

// Leading bytes of p[0..n) below 0x80, eight at a time.
qint64 ascii_prefix(const uchar* p, qint64 n) {
    qint64 i = 0;
    while (i + 8 <= n) {
        quint64 w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// ASCII kept around bytes above 0x7F in the detector's sample: back to the line's start, on to its end.
constexpr qint64 kSampleContext = 4096;

// Reads [at, at + len) of a text into buf; fewer bytes when the text changed under the check.
using ReadAt = std::function<qint64(char* buf, qint64 len, qint64 at)>;

[[noreturn]] void changed_under_check();

// The detector's sample of a text of n bytes: the lines holding bytes above 0x7F, each from its start (at most
// kSampleContext before its first such byte) to its end (at most kSampleContext after its last one), in
// order, until kDetectBytes are taken or the text ends. ASCII lines are left out: a CJK header or one field in
// a long ASCII file is decided on itself, not drowned in digits, and few bytes spread over a file are decided
// on all of them. Read in pieces of kFilePiece; `high`, when given, tells which pieces hold such a byte
// (the others are read only to finish a line).
QByteArray detect_sample(qint64 n, const ReadAt& read, const std::vector<char>* high = nullptr) {
    using detail::kFilePiece;
    QByteArray sample;
    std::vector<char> buf(static_cast<size_t>(std::min(n, kFilePiece)));
    bool in_line = false;     // inside a line being taken
    qint64 last_high = 0;     // where its last byte above 0x7F is
    qint64 taken_to = 0;      // end of what was taken last: the next line's context starts there at the earliest
    const qint64 pieces = (n + kFilePiece - 1) / kFilePiece;
    for (qint64 piece = 0; piece < pieces && sample.size() < kDetectBytes; ++piece) {
        if (!in_line && high && !(*high)[static_cast<size_t>(piece)]) continue;
        const qint64 at = piece * kFilePiece, m = std::min(kFilePiece, n - at);
        if (read(buf.data(), m, at) < m) changed_under_check();
        const auto* p = reinterpret_cast<const uchar*>(buf.data());
        for (qint64 i = 0; i < m && sample.size() < kDetectBytes;) {
            if (!in_line) {
                i += ascii_prefix(p + i, m - i);
                if (i == m) break;
                const qint64 first = at + i, from = std::max(taken_to, first - kSampleContext);
                QByteArray before(static_cast<qsizetype>(first - from), Qt::Uninitialized);
                if (!before.isEmpty() && read(before.data(), before.size(), from) < before.size()) changed_under_check();
                sample += before.mid(before.lastIndexOf('\n') + 1);
                in_line = true;
                last_high = first;
            }
            qint64 j = i;
            bool ended = false;
            for (; j < m; ++j) {
                const uchar b = p[j];
                if (b >= 0x80) {
                    last_high = at + j;
                } else if (b == '\n') {
                    ++j;
                    ended = true;
                    break;
                } else if (at + j - last_high > kSampleContext) {
                    ended = true;
                    break;
                }
            }
            sample.append(reinterpret_cast<const char*>(p + i), static_cast<qsizetype>(j - i));
            if (ended) {
                in_line = false;
                taken_to = at + j;
                if (!sample.endsWith('\n')) sample += '\n';
            }
            i = j;
        }
    }
    return sample;
}

QByteArray detect_sample(const uchar* p, qint64 n) {
    return detect_sample(n, [p](char* buf, qint64 len, qint64 at) {
        std::memcpy(buf, p + at, static_cast<size_t>(len));
        return len;
    });
}

// What uchardet names the sample ("WINDOWS-1251", "SHIFT_JIS", ...; empty for nothing). Asked once a sample:
// the multi-byte families and the single-byte pages below are both taken from its one answer.
QByteArray uchardet_answer(const QByteArray& sample) {
    uchardet_t det = uchardet_new();
    if (!det) return {};
    QByteArray name;
    if (uchardet_handle_data(det, sample.constData(), static_cast<size_t>(sample.size())) == 0) {
        uchardet_data_end(det);
        name = QByteArray(uchardet_get_charset(det));
    }
    uchardet_delete(det);
    return name;
}

// The multi-byte family of uchardet's answer; nullopt for any other answer (the single-byte pages have a rule of
// their own, below).
std::optional<TextEncoding> uchardet_family(const QByteArray& answer) {
    for (const Detected& d : kDetected)
        for (const char* alias : d.uchardet)
            if (alias && !answer.isEmpty() && qstricmp(answer.constData(), alias) == 0) return d.encoding;
    return std::nullopt;
}

// The sample decoded in `e`; null when it holds an invalid sequence (one cut at the sample's end is fine).
std::optional<QString> decode_strict(TextEncoding e, const QByteArray& sample) {
    try {
        IcuDecoder dec(e, true);
        QString text = dec.decode(sample.constData(), sample.size(), false);
        if (dec.failed()) return std::nullopt;
        return text;
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

bool is_cjk_letter(char32_t u) {
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0x3040 && u <= 0x30FF) || (u >= 0xAC00 && u <= 0xD7AF) || (u >= 0x3130 && u <= 0x318F) || u >= 0x20000;
}

// The share of the text's non-ASCII characters that are CJK letters not set between two ASCII letters (a
// Western word read in a CJK family, "M黮ler", has its odd letter there; half-width kana are not counted).
double cjk_letter_share(const QString& text) {
    const QList<uint> u = text.toUcs4();
    qsizetype other = 0, cjk = 0;
    const auto latin = [&](qsizetype i) { return i >= 0 && i < u.size() && u[i] < 0x80 && QChar::isLetter(u[i]); };
    for (qsizetype i = 0; i < u.size(); ++i) {
        if (u[i] < 0x80) continue;
        if (is_cjk_letter(u[i]) && !(latin(i - 1) && latin(i + 1))) ++cjk;
        else ++other;
    }
    return cjk + other ? double(cjk) / double(cjk + other) : 0.0;
}

// How many fields (between separators and line breaks) hold only characters of one kind (spaces and quotes
// aside).
template <typename Kind>
int fields_of(const QString& text, Kind kind) {
    int n = 0;
    bool all = true, any = false;
    const QList<uint> u = text.toUcs4();
    for (qsizetype i = 0; i <= u.size(); ++i) {
        const uint c = i < u.size() ? u[i] : '\n';
        if (c == ',' || c == ';' || c == '\t' || c == '|' || c == '\n' || c == '\r') {
            if (all && any) ++n;
            all = true;
            any = false;
        } else if (c != ' ' && c != '"') {
            any = true;
            all = all && kind(c);
        }
    }
    return n;
}

// Fields of CJK letters and nothing else: words of a CJK text; a Western text read in a CJK family rarely
// makes two.
int cjk_fields(const QString& text) { return fields_of(text, [](uint c) { return is_cjk_letter(c); }); }

// Samples shorter than this give uchardet too few pairs for its statistics (1 to 4 lines often get nothing
// or a single-byte guess): the families' readings are weighed instead.
constexpr qsizetype kShortSample = 16 * 1024;
constexpr double kMostlyCjk = 0.8;

bool is_kana(char32_t u);

// Full-width kana in the text.
qsizetype kana_count(const QString& text) {
    const QList<uint> u = text.toUcs4();
    return std::count_if(u.begin(), u.end(), [](uint c) { return is_kana(c); });
}

// ---- how common a reading's characters are in its script

namespace frequent {
#include "cjk_frequent.inc"
}

enum class Script { Japanese, Simplified, Traditional, Korean };

Script script_of(TextEncoding e) {
    switch (e) {
    case TextEncoding::Gb18030: return Script::Simplified;
    case TextEncoding::Big5: return Script::Traditional;
    case TextEncoding::EucKr: return Script::Korean;
    default: return Script::Japanese;
    }
}

bool is_japanese_family(TextEncoding e) { return e == TextEncoding::ShiftJis || e == TextEncoding::EucJp; }

// Each script's most frequent characters by rank, most frequent 0.
const QHash<char32_t, int>& frequent_ranks(Script s) {
    static const std::array<QHash<char32_t, int>, 4> ranks = [] {
        std::array<QHash<char32_t, int>, 4> out;
        const char8_t* lists[] = {frequent::kJapanese, frequent::kSimplified, frequent::kTraditional, frequent::kKorean};
        for (size_t i = 0; i < out.size(); ++i) {
            const QList<uint> u = QString::fromUtf8(reinterpret_cast<const char*>(lists[i])).toUcs4();
            for (qsizetype r = 0; r < u.size(); ++r) out[i].insert(u[r], int(r));
        }
        return out;
    }();
    return ranks[static_cast<size_t>(s)];
}

bool is_hanzi(char32_t u) { return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x20000 && u <= 0x3FFFF); }

// The letters a text of the script writes: hanzi (Korean's hanja too), with kana in Japanese and hangul
// syllables in Korean. Compatibility ideographs, half-width kana and lone jamo are no such letters.
bool is_letter_of(Script s, char32_t u) {
    if (is_hanzi(u)) return true;
    if (s == Script::Japanese) return u >= 0x3040 && u <= 0x30FF;
    if (s == Script::Korean) return u >= 0xAC00 && u <= 0xD7A3;
    return false;
}

// What a reading in `e` costs, a mean over its characters above 0x7F: log2(1 + rank / 32) for one of its
// script's most frequent characters (0 for the commonest, 6 at rank 2047), 8 for another letter of the script,
// 10 for anything else (signs, half-width kana, kana in a Chinese reading). A word of real text is common
// characters; its bytes read in another family are rare ones, or letters of another script: `高雄` in Big5
// reads `蔼动` in GB18030 and `값땡` in EUC-KR, `부산` in EUC-KR `何魂` in GB18030, `臺中市` in Big5 `籓いカ`.
double reading_cost(TextEncoding e, const QString& text) {
    const Script script = script_of(e);
    const QHash<char32_t, int>& ranks = frequent_ranks(script);
    double sum = 0;
    qsizetype n = 0;
    for (const uint u : text.toUcs4()) {
        if (u < 0x80) continue;
        ++n;
        if (const auto it = ranks.constFind(u); it != ranks.cend()) sum += std::log2(1.0 + it.value() / 32.0);
        else sum += is_letter_of(script, u) ? 8.0 : 10.0;
    }
    return n ? sum / double(n) : 10.0;
}

// `answer`: uchardet's over the sample. `lone_field`: the last try takes one field of CJK letters, not two, where
// that text holds kana.
std::optional<TextEncoding> detect_multibyte(const QByteArray& sample, const QByteArray& answer, bool lone_field) {
    if (sample.isEmpty()) return std::nullopt;
    if (const auto found = uchardet_family(answer); found && decode_strict(*found, sample)) return found;
    if (sample.size() >= kShortSample) return std::nullopt;
    // A short sample: of the families that decode it into mostly CJK letters with two fields of them (one
    // with kana in a Japanese family, above), the one whose reading is the most common characters of its
    // script (the first listed on a tie). Kana in a Chinese reading are no sign of a Japanese text. uchardet
    // over the sample repeated weighs letters common to several families alike (`부산,대구` in EUC-KR as GB18030).
    std::optional<TextEncoding> best;
    double best_cost = 0;
    for (const Detected& d : kDetected) {
        const auto text = decode_strict(d.encoding, sample);
        if (!text) continue;
        const bool one_field = lone_field && is_japanese_family(d.encoding) && kana_count(*text) >= 2;
        if (cjk_fields(*text) < (one_field ? 1 : 2) || cjk_letter_share(*text) < kMostlyCjk) continue;
        const double cost = reading_cost(d.encoding, *text);
        if (!best || cost < best_cost) {
            best = d.encoding;
            best_cost = cost;
        }
    }
    return best;
}

bool is_kana(char32_t u) { return (u >= 0x3040 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF); }
bool is_half_width_kana(char32_t u) { return u >= 0xFF61 && u <= 0xFF9F; }
// Signs Windows' Shift-JIS (CP932) writes and GB18030 reads as other letters: the fullwidth tilde (0x8160),
// the NEC row of circled digits, Roman numerals and unit squares (0x8740-0x879C), and the IBM rows.
bool is_shift_jis_sign(char32_t u) {
    return u == 0xFF5E || (u >= 0x2460 && u <= 0x2473) || (u >= 0x2160 && u <= 0x217F) || (u >= 0x3300 && u <= 0x33FF) ||
           (u >= 0x3231 && u <= 0x3239) || u == 0x2116 || u == 0x2121 || u == 0xFFE2 || u == 0xFFE4;
}

// A Japanese reading of a Shift-JIS sample: it holds kana (full width; half width too when `half_width`) or
// signs only Shift-JIS writes, and its non-ASCII characters are mostly those and CJK letters, not set
// between two ASCII letters. A Chinese text read as Shift-JIS turns into half-width kana and stray kanji.
bool reads_as_japanese(const QString& text, bool half_width) {
    const QList<uint> u = text.toUcs4();
    qsizetype good = 0, other = 0, marks = 0;
    const auto latin = [&](qsizetype i) { return i >= 0 && i < u.size() && u[i] < 0x80 && QChar::isLetter(u[i]); };
    for (qsizetype i = 0; i < u.size(); ++i) {
        if (u[i] < 0x80) continue;
        const bool mark = is_kana(u[i]) || is_shift_jis_sign(u[i]) || (half_width && is_half_width_kana(u[i]));
        marks += mark;
        if ((mark || is_cjk_letter(u[i])) && !(latin(i - 1) && latin(i + 1))) ++good;
        else ++other;
    }
    return marks > 0 && double(good) / double(good + other) >= kMostlyCjk;
}

// Fields of half-width kana and nothing else: words of an old Japanese export.
int half_width_kana_fields(const QString& text) { return fields_of(text, [](uint c) { return is_half_width_kana(c); }); }

// Shift-JIS over what the detector found (GB18030, or nothing: Windows-1252) when the sample decodes in it
// and reads as Japanese there: GB18030 decodes most Shift-JIS bytes, and a short file of half-width kana
// gives the detector nothing to go on.
std::optional<TextEncoding> prefer_shift_jis(const QByteArray& sample, std::optional<TextEncoding> found) {
    if (sample.isEmpty() || (found && *found != TextEncoding::Gb18030)) return found;
    const auto text = decode_strict(TextEncoding::ShiftJis, sample);
    if (!text) return found;
    if (found) return reads_as_japanese(*text, false) ? std::optional(TextEncoding::ShiftJis) : found;
    return half_width_kana_fields(*text) >= 2 && reads_as_japanese(*text, true) ? std::optional(TextEncoding::ShiftJis) : found;
}

// A Windows-1252 letter: 1 a capital (À-Þ but ×, Š Œ Ž Ÿ), 2 a small one (ß-ÿ but ÷, š œ ž), else 0.
int western_letter(uchar b) {
    if (b >= 0xC0) return b == 0xD7 || b == 0xF7 ? 0 : b <= 0xDE ? 1 : 2;
    if (b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9F) return 1;
    if (b == 0x9A || b == 0x9C || b == 0x9E) return 2;
    return 0;
}

// Windows-1252 signs a Western text writes next to ASCII: € ‚ „ … † ‡ ‰ ‹ › quotes, dashes, • ™, and Latin-1's
// ¡-¿ but the rare ¤ ¦ ¨ ¬ ¯ ¸.
bool western_sign(uchar b) {
    if (b >= 0xA0 && b <= 0xBF) return b != 0xA4 && b != 0xA6 && b != 0xA8 && b != 0xAC && b != 0xAF && b != 0xB8;
    return b == 0x80 || b == 0x82 || (b >= 0x84 && b <= 0x87) || b == 0x89 || b == 0x8B || (b >= 0x91 && b <= 0x97) ||
           b == 0x99 || b == 0x9B;
}

// Whether the bytes read as a Western text in Windows-1252: every run of bytes above 0x7F is one letter or
// sign, or letters with no small one before a capital ("ÄÖÜ", "ää", "Éé"; never "äÖ"). A CJK text read so
// soon has signs or mixed-case letters inside its runs; capitals and short fields of Latin-1 read as valid
// double-byte pairs of a CJK family as well, which alone proves nothing.
bool reads_as_western(const QByteArray& sample) {
    const auto* p = reinterpret_cast<const uchar*>(sample.constData());
    const qint64 n = sample.size();
    for (qint64 i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        qint64 j = i;
        while (j < n && p[j] >= 0x80) ++j;
        if (j - i == 1) {
            if (!western_letter(p[i]) && !western_sign(p[i])) return false;
        } else {
            int before = 1;
            for (qint64 k = i; k < j; ++k) {
                const int letter = western_letter(p[k]);
                if (letter == 0 || letter < before) return false;
                before = letter;
            }
        }
        i = j;
    }
    return true;
}

// The first field holding a byte above 0x7F, as Windows-1252 and as `e` read it.
std::pair<QString, QString> first_field_both_ways(const QByteArray& sample, TextEncoding e) {
    const auto is_edge = [](char ch) { return ch == ',' || ch == ';' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '"'; };
    qsizetype i = 0;
    while (i < sample.size() && static_cast<uchar>(sample[i]) < 0x80) ++i;
    qsizetype from = i, to = i;
    while (from > 0 && !is_edge(sample[from - 1])) --from;
    while (to < sample.size() && !is_edge(sample[to])) ++to;
    const QByteArray field = sample.mid(from, std::min<qsizetype>(to - from, 64));
    QString other;
    try {
        other = IcuDecoder(e, false).decode(field.constData(), field.size(), true);
    } catch (const CoreError&) {
    }
    return {QString::fromUtf8(windows1252_to_utf8(field)).trimmed(), other.trimmed()};
}

// Words of a decoded text: runs between ASCII characters other than letters and digits (separators, quotes,
// JSON's punctuation). Calls `word(from, to)` for each run holding a character above 0x7F.
template <typename Word>
void non_ascii_words(const QList<uint>& u, Word word) {
    qsizetype from = 0;
    bool high = false;
    for (qsizetype i = 0; i <= u.size(); ++i) {
        const bool edge = i == u.size() || (u[i] < 0x80 && !QChar::isLetterOrNumber(u[i]));
        if (!edge) {
            high = high || u[i] >= 0x80;
            continue;
        }
        if (high) word(from, i);
        from = i + 1;
        high = false;
    }
}

// Words of CJK letters and nothing else (JSON's names and values counted too, unlike cjk_fields).
int cjk_words(const QString& text) {
    const QList<uint> u = text.toUcs4();
    int n = 0;
    non_ascii_words(u, [&](qsizetype from, qsizetype to) {
        n += std::all_of(u.begin() + from, u.begin() + to, [](uint c) { return is_cjk_letter(c); });
    });
    return n;
}

bool is_japanese_letter(char32_t u) { return is_kana(u) || (is_cjk_letter(u) && !(u >= 0xAC00 && u <= 0xD7AF) && !(u >= 0x3130 && u <= 0x318F)); }

// Signs of Shift-JIS's first rows a Japanese word carries beside its letters: CJK and full-width punctuation,
// quotes, dashes, arrows, maths, box drawing, shapes, and the Latin-1 signs those rows hold (° ± × ÷ § ¶).
bool is_japanese_sign(char32_t u) {
    return is_shift_jis_sign(u) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF01 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6) ||
           (u >= 0x2010 && u <= 0x203B) || (u >= 0x2190 && u <= 0x22FF) || (u >= 0x2500 && u <= 0x257F) || (u >= 0x25A0 && u <= 0x266F) ||
           u == 0xA7 || u == 0xA8 || u == 0xB0 || u == 0xB1 || u == 0xB4 || u == 0xB6 || u == 0xD7 || u == 0xF7;
}

// Japanese words in Shift-JIS, however few: every word holding a byte above 0x7F reads there as kana, kanji
// and Japanese signs (ASCII digits beside them), at least one holds a letter, and some double-byte pair leads
// with 0x81-0x9F and is not two Windows-1252 signs. Those rows hold the kana and the common kanji; the other
// families write their text in 0xA1-0xFE, which Shift-JIS reads as half-width kana, and Western text in
// 0xE0-0xFF (small letters) or as sign pairs (`“”` is a kanji too). Decides a header word or one late word
// (`都市`, `東京`) that uchardet, with too few pairs, leaves unnamed.
bool reads_as_japanese_words(const QByteArray& sample) {
    const auto* p = reinterpret_cast<const uchar*>(sample.constData());
    bool jis_row = false;
    for (qsizetype i = 0; i < sample.size() && !jis_row;) {
        const uchar b = p[i];
        if (b <= 0x80 || (b >= 0xA0 && b <= 0xDF) || b >= 0xFD) {  // one byte in Shift-JIS
            ++i;
            continue;
        }
        if (b <= 0x9F && i + 1 < sample.size() && !(western_sign(b) && western_sign(p[i + 1]))) jis_row = true;
        i += 2;
    }
    if (!jis_row) return false;
    const auto text = decode_strict(TextEncoding::ShiftJis, sample);
    if (!text) return false;
    const QList<uint> u = text->toUcs4();
    bool all = true, letter = false;
    non_ascii_words(u, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            letter = letter || is_japanese_letter(u[i]);
            all = all && (is_japanese_letter(u[i]) || is_japanese_sign(u[i]) || (u[i] >= '0' && u[i] <= '9'));
        }
    });
    return all && letter;
}

// A Western-looking reading that no Western text writes: a capital right after a small letter (`“sŽs`, the
// Shift-JIS `都市`), a sign between two letters (other than an apostrophe, a dash, a middle dot or an ordinal),
// or an opening quote not closed in its field.
bool odd_for_western(const QByteArray& sample) {
    const auto* p = reinterpret_cast<const uchar*>(sample.constData());
    const qsizetype n = sample.size();
    const auto small = [](uchar b) { return (b >= 'a' && b <= 'z') || western_letter(b) == 2; };
    const auto letter = [](uchar b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || western_letter(b) != 0; };
    const auto field_end = [](uchar b) { return b == ',' || b == ';' || b == '\t' || b == '\n' || b == '\r' || b == '"'; };
    for (qsizetype i = 0; i < n; ++i) {
        const uchar b = p[i];
        if (b < 0x80) continue;
        const bool after_letter = i > 0 && letter(p[i - 1]), before_letter = i + 1 < n && letter(p[i + 1]);
        if (western_letter(b) == 1 && i > 0 && small(p[i - 1])) return true;
        const bool joins = b == 0x91 || b == 0x92 || b == 0x96 || b == 0x97 || b == 0xAA || b == 0xAD || b == 0xB7 || b == 0xBA;
        if (western_sign(b) && !joins && after_letter && before_letter) return true;
        if (b == 0x93 || b == 0x84) {  // “ and „ close with ” or “
            qsizetype j = i + 1;
            while (j < n && !field_end(p[j]) && p[j] != 0x94 && p[j] != 0x93) ++j;
            if (j == n || field_end(p[j])) return true;
        }
    }
    return false;
}

// A CJK family that reads the sample as CJK words where Windows-1252 is kept: one word of CJK letters is
// enough, as this only names the other reading. A word's bytes are often all CJK letters in several
// families: of those whose text is mostly CJK letters, the one whose reading is the most common characters of
// its script (the first listed on a tie). uchardet, over a word repeated, names a family by letters common to
// many (`高雄` and `부산` as GB18030).
std::optional<TextEncoding> fitting_family(const QByteArray& sample) {
    std::optional<TextEncoding> best;
    double best_cost = 0;
    for (const Detected& d : kDetected) {
        const auto text = decode_strict(d.encoding, sample);
        if (!text || cjk_words(*text) < 1 || cjk_letter_share(*text) < kMostlyCjk) continue;
        const double cost = reading_cost(d.encoding, *text);
        if (!best || cost < best_cost) {
            best = d.encoding;
            best_cost = cost;
        }
    }
    return best;
}

// ---- single-byte code pages of other scripts: uchardet names them, ICU's tables decode them

enum class Letters { Latin, Cyrillic, Greek, Hebrew, Arabic };

struct SingleByte {
    TextEncoding encoding;
    const char* name;      // recorded, a Python codec name
    const char* label;     // for people, and uchardet's name, case aside
    const char* icu_name;  // ICU's converter
    int family;            // the pages of one script's languages, look-alikes of each other (0: Windows-1252)
    Letters letters;
    bool iso;              // an ISO-8859 page: 0x80-0x9F are control characters there
};

constexpr SingleByte kSingleByte[] = {
    {TextEncoding::Windows1251, "windows-1251", "Windows-1251", "windows-1251", 1, Letters::Cyrillic, false},
    {TextEncoding::Koi8R, "koi8-r", "KOI8-R", "KOI8-R", 1, Letters::Cyrillic, false},
    {TextEncoding::Iso8859_5, "iso-8859-5", "ISO-8859-5", "ISO-8859-5", 1, Letters::Cyrillic, true},
    {TextEncoding::Windows1250, "windows-1250", "Windows-1250", "windows-1250", 2, Letters::Latin, false},
    {TextEncoding::Iso8859_2, "iso-8859-2", "ISO-8859-2", "ISO-8859-2", 2, Letters::Latin, true},
    {TextEncoding::Windows1253, "windows-1253", "Windows-1253", "windows-1253", 3, Letters::Greek, false},
    {TextEncoding::Iso8859_7, "iso-8859-7", "ISO-8859-7", "ISO-8859-7", 3, Letters::Greek, true},
    {TextEncoding::Windows1254, "windows-1254", "Windows-1254", "windows-1254", 4, Letters::Latin, false},
    {TextEncoding::Iso8859_9, "iso-8859-9", "ISO-8859-9", "ISO-8859-9", 4, Letters::Latin, true},
    {TextEncoding::Windows1255, "windows-1255", "Windows-1255", "windows-1255", 5, Letters::Hebrew, false},
    {TextEncoding::Iso8859_8, "iso-8859-8", "ISO-8859-8", "ISO-8859-8", 5, Letters::Hebrew, true},
    {TextEncoding::Windows1256, "windows-1256", "Windows-1256", "windows-1256", 6, Letters::Arabic, false},
    {TextEncoding::Iso8859_6, "iso-8859-6", "ISO-8859-6", "ISO-8859-6", 6, Letters::Arabic, true},
    {TextEncoding::Windows1257, "windows-1257", "Windows-1257", "windows-1257", 7, Letters::Latin, false},
    {TextEncoding::Iso8859_13, "iso-8859-13", "ISO-8859-13", "ISO-8859-13", 7, Letters::Latin, true},
};
// Windows-1252 read by the same measure, as the other reading of a Latin text.
constexpr SingleByte kWestern{TextEncoding::Windows1252, "windows-1252", "Windows-1252", "windows-1252", 0, Letters::Latin, false};

const SingleByte* single_byte_of(TextEncoding e) {
    for (const SingleByte& p : kSingleByte)
        if (p.encoding == e) return &p;
    return e == TextEncoding::Windows1252 ? &kWestern : nullptr;
}

// A page's 256 characters, from ICU's own table: exact, as Python's codecs of the same names read them. A byte
// the page leaves undefined keeps its Latin-1 code point, as Windows-1252's five do (the exported code's error
// handler does the same); such bytes and control characters above 0x7F are no text's letters.
// What a byte is to a word of the page's text (read_in).
enum ByteClass : uchar {
    kEdge,        // ends a word: an ASCII character other than a letter or digit, a space or a dash
    kAsciiUpper,
    kAsciiLower,
    kSkip,        // a digit, a mark, a modifier letter: no letter, no sign
    kUndefined,   // a byte the page leaves undefined
    kUpper,       // a letter of the page's script
    kLower,
    kCaseless,
    kForeign,     // a letter of another script
    kPunct,
    kSign,
    kControl,
};

struct PageTable {
    std::array<char16_t, 256> unit{};
    std::array<bool, 256> undefined{};
    std::array<std::array<char, 4>, 256> utf8{};  // each byte's character as UTF-8, its length last
    std::array<uchar, 256> cls{};                 // ByteClass
    std::array<bool, 256> opens{}, closes{}, joins{};  // an opening quote or bracket; a closing one, a full stop, a
                                                       // superscript; an apostrophe or middle dot
};

bool of_letters(QChar c, Letters l);

void classify(const SingleByte& page, PageTable& t) {
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80) {
            t.cls[b] = b >= 'A' && b <= 'Z' ? kAsciiUpper : b >= 'a' && b <= 'z' ? kAsciiLower : b >= '0' && b <= '9' ? kSkip : kEdge;
            continue;
        }
        if (t.undefined[b]) {
            t.cls[b] = kUndefined;
            continue;
        }
        const QChar c(t.unit[b]);
        const QChar::Category k = c.category();
        if (k == QChar::Separator_Space || k == QChar::Punctuation_Dash) t.cls[b] = kEdge;
        else if (c.isLetter() && k != QChar::Letter_Modifier) t.cls[b] = !of_letters(c, page.letters) ? kForeign : c.isUpper() ? kUpper : c.isLower() ? kLower : kCaseless;
        else if (c.isMark() || k == QChar::Letter_Modifier || k == QChar::Number_DecimalDigit) t.cls[b] = kSkip;
        else if (k == QChar::Other_Control) t.cls[b] = kControl;
        else t.cls[b] = c.isPunct() ? kPunct : kSign;
        t.opens[b] = k == QChar::Punctuation_Open || k == QChar::Punctuation_InitialQuote;
        t.closes[b] = k == QChar::Punctuation_Close || k == QChar::Punctuation_FinalQuote || k == QChar::Punctuation_Other || k == QChar::Number_Other;
        t.joins[b] = c == QChar(0x2019) || c == QChar(0x00B7);
    }
}

const PageTable& page_table(const SingleByte& page) {
    static std::mutex lock;
    static std::array<std::unique_ptr<PageTable>, std::size(kSingleByte) + 1> tables;
    const std::size_t at = &page == &kWestern ? std::size(kSingleByte) : static_cast<std::size_t>(&page - kSingleByte);
    std::lock_guard<std::mutex> hold(lock);
    if (tables[at]) return *tables[at];
    auto t = std::make_unique<PageTable>();
    if (&page == &kWestern) {
        for (int b = 0; b < 256; ++b) {
            t->unit[b] = cp1252_unit(static_cast<uchar>(b));
            t->undefined[b] = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        }
    } else {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* conv = ucnv_open(page.icu_name, &err);
        if (U_FAILURE(err))
            throw CoreError(ErrorKind::ValueError, QStringLiteral("the text encoding %1 is not available").arg(QString::fromLatin1(page.name)));
        for (int b = 0; b < 256; ++b) {
            ucnv_reset(conv);
            err = U_ZERO_ERROR;
            ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
            const char in = static_cast<char>(b);
            const char* src = &in;
            UChar out[4];
            UChar* target = out;
            err = U_ZERO_ERROR;
            ucnv_toUnicode(conv, &target, out + 4, &src, &in + 1, nullptr, true, &err);
            const bool defined = U_SUCCESS(err) && target == out + 1;
            t->unit[b] = defined ? char16_t(out[0]) : char16_t(b);
            t->undefined[b] = b >= 0x80 && (!defined || (out[0] >= 0x80 && out[0] <= 0x9F));
        }
        ucnv_close(conv);
    }
    for (int b = 0; b < 256; ++b) {
        const QByteArray u = QString(QChar(t->unit[b])).toUtf8();
        std::memcpy(t->utf8[b].data(), u.constData(), static_cast<size_t>(u.size()));
        t->utf8[b][3] = static_cast<char>(u.size());
    }
    classify(page, *t);
    tables[at] = std::move(t);
    return *tables[at];
}

// The bytes as UTF-8, one character a byte (at most three bytes each).
QByteArray single_byte_to_utf8(const PageTable& t, const char* p, qint64 n) {
    QByteArray out(static_cast<qsizetype>(n * 3), Qt::Uninitialized);
    char* o = out.data();
    for (qint64 i = 0; i < n;) {
        const qint64 ascii = ascii_prefix(reinterpret_cast<const uchar*>(p + i), n - i);
        std::memcpy(o, p + i, static_cast<size_t>(ascii));
        o += ascii;
        i += ascii;
        for (; i < n && static_cast<uchar>(p[i]) >= 0x80; ++i) {
            const std::array<char, 4>& u = t.utf8[static_cast<uchar>(p[i])];
            std::memcpy(o, u.data(), 3);
            o += u[3];
        }
    }
    out.truncate(o - out.data());
    return out;
}

QString single_byte_text(const PageTable& t, const QByteArray& bytes) {
    QString s(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(s.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = t.unit[static_cast<uchar>(bytes[i])];
    return s;
}

bool of_letters(QChar c, Letters l) {
    switch (l) {
    case Letters::Latin: return c.script() == QChar::Script_Latin;
    case Letters::Cyrillic: return c.script() == QChar::Script_Cyrillic;
    case Letters::Greek: return c.script() == QChar::Script_Greek;
    case Letters::Hebrew: return c.script() == QChar::Script_Hebrew;
    case Letters::Arabic: return c.script() == QChar::Script_Arabic;
    }
    return false;
}

// How a page reads the sample, word by word: runs between ASCII characters other than letters and digits,
// spaces and dashes of the page. A word holding a byte above 0x7F is good when it is letters of the page's
// script (ASCII ones count in a Latin page only) in one of a word's cases (small, capitals, or a capital and
// small ones; an apostrophe or a middle dot joins two such), opening quotes and brackets before them and
// closing ones, full stops, superscripts and the like after them (`«Ромашка»`, `м²`); odd when it holds
// anything else beside its letters: a sign, a control character, a byte the page leaves undefined, another
// script's letter, a closing quote before them, mixed cases. A word of signs and digits alone (`№5`, `20°`,
// `€`) is neither. A text read in the wrong page of its script soon has such words: a Windows-1251 text in
// KOI8-R has its capitals and small letters swapped (`мОСКВА`), in ISO-8859-5 signs among mixed cases; an
// ISO-8859-2 Polish `ą` is `±` in Windows-1250, a Windows-1253 `Ά` a closing quote in ISO-8859-7 (`’γιος`),
// an ISO-8859-7 one `¶` in Windows-1253.
struct PageReading {
    int good = 0, odd = 0;
    int distinct = 0;                      // good words told apart, up to kSingleByteWords
    qint64 letters = 0, high_letters = 0;  // the good words' letters, and those above 0x7F
    qint64 high = 0, high_of_script = 0;   // letters, signs, controls above 0x7F in words, and the script's letters of them
    bool differs = false;                  // a byte of the sample reads otherwise in Windows-1252
    // Letters of one script: four in five letters and signs above 0x7F the script's letters, one word in twenty
    // odd at most, and in a Latin page at least half of the good words' letters ASCII (another script read in
    // a Latin page is all accented letters, `Ñàíêò-Ïåòåðáóðã`).
    bool fits(const SingleByte& page) const {
        return good > 0 && odd * 20 <= good && high_of_script * 5 >= high * 4 &&
               (page.letters != Letters::Latin || high_letters * 2 <= letters);
    }
};


// Good words a sample needs, told apart (a word repeated down a column is one), before a page of a Latin
// script is taken where Windows-1252 reads the bytes as well: on fewer, uchardet names Western text as Central
// European or Baltic now and then (Spanish and Nordic names as Windows-1250 in 3 of 5 400 tables of 10-40 rows
// below 24 such words, none at 24 and above), and a Turkish, Czech or Lithuanian text reads in Windows-1252 as
// Western letters (`Ýstanbul`, `Dvoøáková`), so the bytes cannot tell.
constexpr int kSingleByteWords = 24;

PageReading read_in(const SingleByte& page, const QByteArray& sample) {
    const PageTable& t = page_table(page);
    const PageTable& western = page_table(kWestern);
    PageReading r;
    std::array<quint64, kSingleByteWords> seen{};  // the good words told apart, by their bytes' hash
    const auto* p = reinterpret_cast<const uchar*>(sample.constData());
    const qsizetype n = sample.size();
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] >= 0x80 && t.unit[p[i]] != western.unit[p[i]]) {
            r.differs = true;
            break;
        }
    const bool latin = page.letters == Letters::Latin;
    for (qsizetype i = 0; i < n;) {
        if (t.cls[p[i]] == kEdge) {
            ++i;
            continue;
        }
        qsizetype j = i;
        bool high = false;
        for (; j < n && t.cls[p[j]] != kEdge; ++j) high = high || p[j] >= 0x80;
        if (!high) {
            i = j;
            continue;
        }
        // Quotes and brackets opening the word, and those closing it with full stops and the like, are no part of it.
        qsizetype from = i, to = j;
        while (from < to && t.opens[p[from]]) ++from;
        while (to > from && t.closes[p[to - 1]]) --to;
        bool bad = false, signs = false;  // not text at all; signs beside letters
        qint64 letters = 0, high_letters = 0;
        int upper = 0, lower = 0;  // of the part since the last joiner
        bool first_upper = false;
        const auto end_part = [&] {
            bad = bad || (upper > 0 && lower > 0 && !(upper == 1 && first_upper));
            upper = lower = 0;
        };
        const auto cased = [&](bool is_upper) {
            if (upper + lower == 0) first_upper = is_upper;
            (is_upper ? upper : lower) += 1;
        };
        for (qsizetype k = from; k < to; ++k) {
            const uchar b = p[k];
            switch (t.cls[b]) {
            case kAsciiUpper:
            case kAsciiLower:
                ++letters;
                bad = bad || !latin;
                cased(t.cls[b] == kAsciiUpper);
                break;
            case kUpper:
            case kLower:
            case kCaseless:
                ++r.high;
                ++r.high_of_script;
                ++letters;
                ++high_letters;
                if (t.cls[b] != kCaseless) cased(t.cls[b] == kUpper);
                break;
            case kUndefined:
            case kForeign:
            case kControl:
                ++r.high;
                bad = true;
                break;
            case kPunct:
            case kSign:
                // An apostrophe or a middle dot between two letters joins two parts of a word (`d’Artagnan`, `l·l`).
                if (t.joins[b] && k > from && k + 1 < to) {
                    end_part();
                    break;
                }
                if (t.cls[b] == kSign) ++r.high;
                signs = true;
                break;
            default: break;  // a digit, a mark
            }
        }
        end_part();
        if (bad || (signs && letters > 0)) {
            ++r.odd;
        } else if (letters > 0) {
            ++r.good;
            r.letters += letters;
            r.high_letters += high_letters;
            if (r.distinct < kSingleByteWords) {
                quint64 h = 1469598103934665603ull;  // FNV-1a
                for (qsizetype k = from; k < to; ++k) h = (h ^ p[k]) * 1099511628211ull;
                if (std::find(seen.begin(), seen.begin() + r.distinct, h) == seen.begin() + r.distinct) seen[static_cast<size_t>(r.distinct++)] = h;
            }
        }
        i = j;
    }
    return r;
}

// The single-byte page the sample reads in: uchardet's answer, or the page of its family (one script's
// look-alikes) whose reading has fewer odd words (the answer first on a tie); an ISO-8859 page only where the
// text holds no byte 0x80-0x9F (control characters there, letters and signs in the Windows page).
struct SingleByteFit {
    const SingleByte* page = nullptr;  // null: uchardet named none of these pages
    PageReading reading;
    bool fits = false;                 // its reading is letters of one script
    bool western = false;              // Windows-1252 reads it as well, as Latin letters
    std::vector<const SingleByte*> others;  // look-alikes that read it as well
};

SingleByteFit single_byte_fit(const QByteArray& sample, const QByteArray& answer, bool c1) {
    SingleByteFit out;
    const SingleByte* named = nullptr;
    for (const SingleByte& p : kSingleByte)
        if (!answer.isEmpty() && qstricmp(answer.constData(), p.label) == 0) named = &p;
    if (!named) return out;
    try {
        std::vector<std::pair<const SingleByte*, PageReading>> readings;
        readings.emplace_back(named, PageReading{});
        for (const SingleByte& p : kSingleByte)
            if (p.family == named->family && &p != named) readings.emplace_back(&p, PageReading{});
        if (c1) std::erase_if(readings, [](const auto& r) { return r.first->iso; });
        for (auto& [page, reading] : readings) reading = read_in(*page, sample);
        std::stable_sort(readings.begin(), readings.end(), [](const auto& a, const auto& b) { return a.second.odd < b.second.odd; });
        out.page = readings.front().first;
        out.reading = readings.front().second;
        out.fits = out.reading.fits(*out.page);
        const PageReading western = read_in(kWestern, sample);
        out.western = western.fits(kWestern) && western.odd <= out.reading.odd;
        for (std::size_t i = 1; i < readings.size(); ++i)
            if (readings[i].second.fits(*readings[i].first) && readings[i].second.odd <= out.reading.odd) out.others.push_back(readings[i].first);
    } catch (const CoreError&) {
        out = SingleByteFit{};  // a page ICU does not have
    }
    return out;
}

// The first field that `a` and `b` read apart, in both readings, for the note.
std::pair<QString, QString> first_field_read_apart(const QByteArray& sample, const SingleByte& a, const SingleByte& b) {
    const PageTable &ta = page_table(a), &tb = page_table(b);
    const auto is_edge = [](char ch) { return ch == ',' || ch == ';' || ch == '\t' || ch == '|' || ch == '\n' || ch == '\r' || ch == '"'; };
    for (qsizetype from = 0; from < sample.size();) {
        qsizetype to = from;
        bool apart = false;
        while (to < sample.size() && !is_edge(sample[to])) {
            const uchar c = static_cast<uchar>(sample[to++]);
            apart = apart || ta.unit[c] != tb.unit[c];
        }
        if (apart) {
            const QByteArray field = sample.mid(from, std::min<qsizetype>(to - from, 64));
            return {single_byte_text(ta, field).trimmed(), single_byte_text(tb, field).trimmed()};
        }
        from = to + 1;
    }
    return {};
}

// The note's other reading: `other` reads the sample as well as `chosen`, and differently.
bool tell_other_page(const QByteArray& sample, const SingleByte& chosen, const SingleByte& other, TextCheck& c) {
    auto [as_chosen, as_other] = first_field_read_apart(sample, chosen, other);
    if (as_chosen.isEmpty()) return false;
    c.also_fits = other.encoding;
    c.also_fits_as_chosen = as_chosen;
    c.also_fits_as_other = as_other;
    return true;
}

// Takes the single-byte page of another script where its reading is letters of one script, reads some byte
// otherwise than Windows-1252 (a page that reads the bytes as Windows-1252 does is no reason to leave it), and
// the sample holds enough words or Windows-1252 reads it worse; tells the other reading that fits as well (a
// look-alike first, then Windows-1252). False: Windows-1252 and the multi-byte rules decide, as before.
bool settle_single_byte(const QByteArray& sample, const SingleByteFit& fit, TextCheck& c) {
    if (!fit.page || !fit.fits || !fit.reading.differs || (fit.western && fit.reading.distinct < kSingleByteWords)) return false;
    c.encoding = fit.page->encoding;
    c.has_c1_bytes = false;
    for (const SingleByte* other : fit.others)
        if (tell_other_page(sample, *fit.page, *other, c)) return true;
    if (fit.western) tell_other_page(sample, *fit.page, kWestern, c);
    return true;
}

// The first field holding a byte above 0x7F, as `chosen` and as `other` read it, for the note.
void tell_other_reading(const QByteArray& sample, TextEncoding chosen, TextEncoding other, TextCheck& c) {
    const TextEncoding cjk = chosen == TextEncoding::Windows1252 ? other : chosen;
    auto [western, as_cjk] = first_field_both_ways(sample, cjk);
    c.also_fits = other;
    c.also_fits_as_chosen = chosen == TextEncoding::Windows1252 ? western : as_cjk;
    c.also_fits_as_other = chosen == TextEncoding::Windows1252 ? as_cjk : western;
}

// Not UTF-8 and no byte order mark: a single-byte page of another script uchardet names, where it reads as
// that script's letters (settle_single_byte); else a detected multi-byte encoding, else today's Windows-1252.
// Where the bytes read as a Western text, Windows-1252 stays, unless they are Japanese words in Shift-JIS and
// odd for a Western text. Whenever two readings fit, the one not chosen is told.
void settle_legacy(const QByteArray& sample, TextCheck& c) {
    const QByteArray answer = sample.isEmpty() ? QByteArray() : uchardet_answer(sample);
    const SingleByteFit single = single_byte_fit(sample, answer, c.has_c1_bytes);
    if (settle_single_byte(sample, single, c)) return;
    // One field with kana decides where the bytes are no Western text (one Japanese field in a long ASCII
    // file); a Western-looking text is only told the other reading.
    const bool western = reads_as_western(sample);
    const auto e = prefer_shift_jis(sample, detect_multibyte(sample, answer, !western));
    // Japanese words in Shift-JIS over a Western reading no Western text writes, or where nothing was found.
    const bool open_to_words = western ? odd_for_western(sample) : !e;
    if (open_to_words && reads_as_japanese_words(sample)) {
        c.encoding = TextEncoding::ShiftJis;
        c.has_c1_bytes = false;
        if (western) tell_other_reading(sample, TextEncoding::ShiftJis, TextEncoding::Windows1252, c);
        return;
    }
    if (e && !western) {
        c.encoding = *e;
        c.has_c1_bytes = false;
        return;
    }
    if (const auto other = e ? e : fitting_family(sample)) tell_other_reading(sample, TextEncoding::Windows1252, *other, c);
    else if (single.fits) tell_other_page(sample, kWestern, *single.page, c);
}

void settle_legacy(const uchar* p, qint64 n, TextCheck& c) { settle_legacy(detect_sample(p, n), c); }

// The file cut short under a check: its pieces are read, never mapped (a mapped file cut short ends the process).
[[noreturn]] void changed_under_check() {
    throw CoreError(ErrorKind::OSError, QStringLiteral("the file changed while it was read"));
}

// Threads for a scan of n bytes: below kParallelPart a thread costs more than it saves.
std::size_t scan_threads(qint64 n) {
    return static_cast<std::size_t>(std::clamp<qint64>(n / kParallelPart, 1, 16));
}

// Whether bytes [0, n) of `fd` are valid UTF-8, and whether bytes [0, size) (size >= n) hold `word` when it
// is not empty: one reading of each piece on several threads serves both, as the copy out of the page cache
// costs more than either scan over a piece still in the core's cache. Each piece reads on past its end to
// finish its last sequence (3 bytes) and a word starting in it, and leaves the continuation bytes at its start
// to the piece before. `whole`: n is the file's end, where a cut sequence is invalid. Once the bytes are found
// not to be UTF-8 the search stops too: `holds` is then known only if the word was already found.
struct Utf8AndWord {
    bool utf8 = true;
    std::optional<bool> holds;
    std::optional<bool> finer;  // a time finer than a microsecond (detail::finer_time_at), when searched
};

Utf8AndWord utf8_and_word_file(int fd, qint64 n, bool whole, qint64 size, const QByteArray& word, bool finer_times = false,
                               PieceSearch* also = nullptr) {
    using namespace detail;
    const bool search = !word.isEmpty();
    if (!search && !also) size = n;
    const qint64 utf8_span = kFilePiece + 3, word_span = kFilePiece + word.size() - 1, finer_span = kFilePiece + kFinerTimeBytes - 1;
    const qint64 span = std::max({utf8_span, search ? word_span : 0, search && finer_times ? finer_span : 0});
    const std::size_t pieces = static_cast<std::size_t>((size + kFilePiece - 1) / kFilePiece), threads = scan_threads(size);
    std::vector<PieceBuffer> bufs;
    bufs.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) bufs.emplace_back(span);
    std::atomic<bool> invalid{false}, cut_short{false}, found{false}, finer_found{false};
    const bool all = run_pieces(pieces, threads, [&](std::size_t i, std::size_t worker) {
        char* buf = bufs[worker].data();
        if (!buf) throw CoreError(ErrorKind::OSError, QStringLiteral("the file cannot be read"), QStringLiteral("out of memory"));
        const qint64 begin = static_cast<qint64>(i) * kFilePiece;
        // What this piece needs: its UTF-8 part (below n) and, while the word is not found, its search part.
        const qint64 utf8_want = begin < n ? std::min(utf8_span, n - begin) : 0;
        const qint64 word_want = search && !found.load(std::memory_order_relaxed) ? std::min(word_span, size - begin) : 0;
        const qint64 finer_want = search && finer_times && !finer_found.load(std::memory_order_relaxed) ? std::min(finer_span, size - begin) : 0;
        const qint64 also_want = also ? std::min(kFilePiece, size - begin) : 0;  // every piece, whole
        const qint64 want = std::max({utf8_want, word_want, finer_want, also_want});
        if (want <= 0) return false;  // past the check with the word already found
        const qint64 got = read_at(fd, buf, want, begin);
        if (got < want) {
            cut_short = true;
            return false;
        }
        const auto* p = reinterpret_cast<const uchar*>(buf);
        if (utf8_want > 0) {
            qint64 k = 0;
            while (i > 0 && k < 3 && k < utf8_want && (p[k] & 0xC0) == 0x80) ++k;
            qint64 cut = 0;
            // A sequence cut at the end of what was read is the next piece's, unless the file ends there.
            if (!utf8_valid(p + k, utf8_want - k, cut) || (cut > 0 && whole && begin + utf8_want == n)) {
                invalid = true;
                return false;
            }
        }
        for (qint64 at = 0; word_want > 0 && at + word.size() <= word_want;) {
            const void* hit = std::memchr(buf + at, word[0], static_cast<size_t>(word_want - word.size() + 1 - at));
            if (!hit) break;
            at = static_cast<const char*>(hit) - buf;
            if (std::memcmp(buf + at, word.constData(), static_cast<size_t>(word.size())) == 0) {
                found = true;
                break;
            }
            ++at;
        }
        for (qint64 at = 0; finer_want > 0 && at + kFinerTimeBytes <= finer_want;) {
            const void* hit = std::memchr(buf + at, ':', static_cast<size_t>(finer_want - kFinerTimeBytes + 1 - at));
            if (!hit) break;
            at = static_cast<const char*>(hit) - buf;
            if (finer_time_at(buf + at)) {
                finer_found = true;
                break;
            }
            ++at;
        }
        if (also) also->visit(fd, buf, got, i);  // last: it may read on into the buffer
        return true;
    });
    if (also) also->whole = all && !invalid && !cut_short;
    if (cut_short) changed_under_check();
    Utf8AndWord out;
    out.utf8 = !invalid;
    if (found) out.holds = true;
    else if (search && !invalid) out.holds = false;
    if (finer_found) out.finer = true;
    else if (search && finer_times && !invalid) out.finer = false;
    return out;
}

// Bytes [0, n) of `fd` on several threads: whether they hold one of Windows-1252's 0x80-0x9F, and which
// pieces of kFilePiece hold any byte above 0x7F (the detector's sample reads only those and their lines).
struct HighBytes {
    bool c1 = false;
    std::vector<char> pieces;
};

HighBytes high_bytes_file(int fd, qint64 n) {
    using namespace detail;
    const std::size_t pieces = static_cast<std::size_t>((n + kFilePiece - 1) / kFilePiece), threads = scan_threads(n);
    std::vector<PieceBuffer> bufs;
    bufs.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) bufs.emplace_back(kFilePiece);
    HighBytes out;
    out.pieces.assign(pieces, 0);
    std::atomic<bool> c1{false}, cut_short{false};
    run_pieces(pieces, threads, [&](std::size_t i, std::size_t worker) {
        char* buf = bufs[worker].data();
        if (!buf) throw CoreError(ErrorKind::OSError, QStringLiteral("the file cannot be read"), QStringLiteral("out of memory"));
        const qint64 begin = static_cast<qint64>(i) * kFilePiece, want = std::min(kFilePiece, n - begin);
        if (read_at(fd, buf, want, begin) < want) {
            cut_short = true;
            return false;
        }
        const auto* p = reinterpret_cast<const uchar*>(buf);
        const qint64 first = ascii_prefix(p, want);
        if (first < want) {
            out.pieces[i] = 1;
            if (!c1.load(std::memory_order_relaxed) && has_c1(p + first, want - first)) c1 = true;
        }
        return true;
    });
    if (cut_short) changed_under_check();
    out.c1 = c1;
    return out;
}

// settle_legacy over bytes [0, n) of `fd`: the sample reads only the pieces that hold bytes above 0x7F.
void settle_legacy_file(int fd, qint64 n, const HighBytes& high, TextCheck& c) {
    const QByteArray sample =
        detect_sample(n, [fd](char* buf, qint64 len, qint64 at) { return detail::read_at(fd, buf, len, at); }, &high.pieces);
    settle_legacy(sample, c);
}

[[noreturn]] void io_error(const QString& what, const QFileDevice& f) {
    throw CoreError(ErrorKind::OSError, what, f.errorString());
}

}  // namespace

QString text_encoding_name(TextEncoding e) {
    switch (e) {
    case TextEncoding::Utf8: return QStringLiteral("utf-8");
    case TextEncoding::Utf16: return QStringLiteral("utf-16");
    case TextEncoding::Windows1252: return QStringLiteral("windows-1252");
    case TextEncoding::ShiftJis: return QStringLiteral("cp932");
    case TextEncoding::EucJp: return QStringLiteral("euc_jp");
    case TextEncoding::Gb18030: return QStringLiteral("gb18030");
    case TextEncoding::Big5: return QStringLiteral("cp950");
    case TextEncoding::EucKr: return QStringLiteral("cp949");
    default: break;
    }
    if (const SingleByte* p = single_byte_of(e)) return QString::fromLatin1(p->name);
    return QStringLiteral("utf-8");
}

std::optional<TextEncoding> text_encoding_from_name(const QString& name) {
    for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16, TextEncoding::Windows1252, TextEncoding::ShiftJis,
                           TextEncoding::EucJp, TextEncoding::Gb18030, TextEncoding::Big5, TextEncoding::EucKr})
        if (name == text_encoding_name(e)) return e;
    for (const SingleByte& p : kSingleByte)
        if (name == QLatin1String(p.name)) return p.encoding;
    return std::nullopt;
}

bool is_detected_encoding(TextEncoding e) { return icu_name(e) != nullptr; }

bool is_single_byte_page(TextEncoding e) { return e != TextEncoding::Windows1252 && single_byte_of(e) != nullptr; }

QString text_encoding_choice_note(const TextCheck& check) {
    if (!check.also_fits) return {};
    const QString chosen = text_encoding_label(check.encoding), other = text_encoding_label(*check.also_fits);
    return QStringLiteral("%1 was chosen, though %2 fits the file's bytes about as well (\"%3\" would read \"%4\" in %2). "
                          "To have the text read as %2, save the file as UTF-8 and load it again.")
        .arg(chosen, other, check.also_fits_as_chosen, check.also_fits_as_other);
}

QString text_encoding_label(TextEncoding e) {
    switch (e) {
    case TextEncoding::Utf8: return QStringLiteral("UTF-8");
    case TextEncoding::Utf16: return QStringLiteral("UTF-16");
    case TextEncoding::Windows1252: return QStringLiteral("Windows-1252");
    default: break;
    }
    if (const Detected* d = detected_of(e)) return QString::fromLatin1(d->label);
    return QString::fromLatin1(single_byte_of(e)->label);
}

TextCheck check_text_bytes(const QByteArray& bytes, bool complete) {
    TextCheck c;
    read_bom(bytes, c);
    judge_head(bytes.left(kTextHeadBlock), c);
    if (c.encoding == TextEncoding::Utf16) return c;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    qint64 cut = 0;
    if (!utf8_valid(p, bytes.size(), cut) || (complete && cut > 0)) {
        c.encoding = TextEncoding::Windows1252;
        c.has_c1_bytes = has_c1(p, bytes.size());
        settle_legacy(p, bytes.size(), c);
    }
    return c;
}

namespace {

TextCheck check_text_file_searching(const QString& path, const QByteArray& word, std::optional<bool>* holds,
                                    std::optional<bool>* finer = nullptr, PieceSearch* also = nullptr) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) io_error(QStringLiteral("the file cannot be opened for reading"), f);
    const QByteArray head = f.read(kTextHeadBlock);
    TextCheck c;
    read_bom(head, c);
    judge_head(head, c);
    if (c.encoding == TextEncoding::Utf16) return c;
    // Read in pieces on several threads, never mapped: a mapped file cut short while it is read ends the
    // process. A file cut short here is an error (the load tells what happened from its own descriptor).
    const qint64 size = f.size(), checked = std::min(size, kTextCheckLimit);
    if (checked > 0) {
        const int fd = f.handle();
        const Utf8AndWord scan = utf8_and_word_file(fd, checked, checked == size, size, word, finer != nullptr, also);
        if (holds) *holds = scan.holds;
        if (finer) *finer = scan.finer;
        if (!scan.utf8) {
            c.encoding = TextEncoding::Windows1252;
            const HighBytes high = high_bytes_file(fd, checked);
            c.has_c1_bytes = high.c1;
            settle_legacy_file(fd, checked, high, c);
        }
    } else if (holds && !word.isEmpty()) {
        *holds = false;  // an empty file
        if (finer) *finer = false;
    }
    if (also && size == 0) also->whole = true;
    c.fully_checked = checked == size;
    return c;
}

}  // namespace

TextCheck check_text_file(const QString& path) { return check_text_file_searching(path, {}, nullptr); }

bool text_file_is_utf8(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) io_error(QStringLiteral("the file cannot be opened for reading"), f);
    const qint64 size = f.size();
    return size == 0 || utf8_and_word_file(f.handle(), size, true, size, {}).utf8;
}

TextCheck check_text_file(const QString& path, const QByteArray& word, std::optional<bool>& holds,
                          std::optional<bool>* holds_finer_times, PieceSearch* also) {
    holds.reset();
    if (holds_finer_times) holds_finer_times->reset();
    if (also) also->whole = false;
    return check_text_file_searching(path, word, &holds, holds_finer_times, also);
}

QByteArray windows1252_to_utf8(const QByteArray& bytes) {
    QString s(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(s.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = cp1252_unit(static_cast<uchar>(bytes[i]));
    return s.toUtf8();
}

DecodedText decode_text_bytes(const QByteArray& bytes, bool complete) {
    DecodedText d;
    d.check = check_text_bytes(bytes, complete);
    switch (d.check.encoding) {
    case TextEncoding::Utf16: {
        QStringDecoder dec(d.check.utf16_big_endian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                           QStringConverter::Flag::Stateless);
        d.text = dec.decode(bytes.mid(d.check.bom ? 2 : 0));
        break;
    }
    case TextEncoding::Utf8: {
        qint64 cut = 0;
        utf8_valid(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), cut);
        const qsizetype start = d.check.bom ? 3 : 0;
        d.text = QString::fromUtf8(bytes.mid(start, bytes.size() - start - cut));
        break;
    }
    case TextEncoding::Windows1252: d.text = QString::fromUtf8(windows1252_to_utf8(bytes)); break;
    default:
        if (is_single_byte_page(d.check.encoding)) d.text = single_byte_text(page_table(*single_byte_of(d.check.encoding)), bytes);
        else d.text = IcuDecoder(d.check.encoding, false).decode(bytes.constData(), bytes.size(), complete);
        break;
    }
    return d;
}

void transcode_text_file(const QString& from, const TextCheck& check, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) io_error(QStringLiteral("the file cannot be opened for reading"), in);
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly)) io_error(QStringLiteral("a temporary copy could not be written"), out);
    std::optional<QStringDecoder> utf16;
    std::optional<IcuDecoder> detected;
    const PageTable* page = nullptr;
    try {
        if (is_detected_encoding(check.encoding)) detected.emplace(check.encoding, false);
        else if (is_single_byte_page(check.encoding)) page = &page_table(*single_byte_of(check.encoding));
    } catch (const CoreError& e) {
        throw CoreError(ErrorKind::OSError, e.message());
    }
    if (check.encoding == TextEncoding::Utf16) {
        utf16.emplace(check.utf16_big_endian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        if (check.bom) in.read(2);
    } else if (check.encoding == TextEncoding::Utf8 && check.bom) {
        in.read(3);
    }
    while (true) {
        const QByteArray block = in.read(kBlock);
        const bool last = block.isEmpty();
        if (last && !detected) break;
        QByteArray utf8;
        switch (check.encoding) {
        case TextEncoding::Utf16: utf8 = QString(utf16->decode(block)).toUtf8(); break;
        case TextEncoding::Windows1252: utf8 = windows1252_to_utf8(block); break;
        case TextEncoding::Utf8: utf8 = block; break;
        default: utf8 = page ? single_byte_to_utf8(*page, block.constData(), block.size()) : detected->decode(block.constData(), block.size(), last).toUtf8(); break;
        }
        if (out.write(utf8) != utf8.size()) io_error(QStringLiteral("a temporary copy could not be written"), out);
        if (last) break;
    }
    if (in.error() != QFileDevice::NoError) io_error(QStringLiteral("the file cannot be read"), in);
    if (!out.commit()) io_error(QStringLiteral("a temporary copy could not be written"), out);
}

QString RaggedLine::text() const {
    return QStringLiteral("Expected %1 fields in line %2, saw %3").arg(QString::number(expected), QString::number(line), QString::number(seen));
}

std::optional<RaggedLine> find_ragged_line(QIODevice& in, QChar delimiter, RaggedRows rows, bool* shorter) {
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    const char16_t delim = delimiter.unicode();
    State state = State::FieldStart;
    qint64 line = 1;
    int fields = 1, header = -1;
    bool empty_line = true, after_cr = false;
    std::optional<RaggedLine> found;
    // A line ends: blank lines count but are not compared (pandas skips them).
    auto end_line = [&] {
        if (!empty_line) {
            if (header < 0) header = fields;
            else if (fields > header || (fields < header && rows == RaggedRows::Any)) found = RaggedLine{line, header, fields};
            else if (fields < header && shorter) *shorter = true;
        }
        ++line;
        fields = 1;
        state = State::FieldStart;
        empty_line = true;
    };
    while (!found) {
        const QByteArray block = in.read(kBlock);
        if (block.isEmpty()) break;
        const auto* p = reinterpret_cast<const uchar*>(block.constData());
        const qsizetype n = block.size();
        for (qsizetype i = 0; i < n && !found; ++i) {
            const char16_t u = p[i];
            if (after_cr) {
                after_cr = false;
                if (u == u'\n') continue;  // CR LF is one break
            }
            const bool nl = u == u'\n' || u == u'\r';
            switch (state) {
            case State::Quoted:
                if (u == u'"') state = State::QuoteInQuoted;
                continue;  // breaks inside quotes are part of the value
            case State::QuoteInQuoted:
                if (u == u'"') {
                    state = State::Quoted;
                    continue;
                }
                [[fallthrough]];
            case State::Unquoted:
                if (u == delim) {
                    ++fields;
                    state = State::FieldStart;
                } else if (nl) {
                    after_cr = u == u'\r';
                    end_line();
                } else {
                    state = State::Unquoted;
                }
                continue;
            case State::FieldStart:
                if (nl) {
                    after_cr = u == u'\r';
                    end_line();
                    continue;
                }
                empty_line = false;
                if (u == u'"') state = State::Quoted;
                else if (u == delim) ++fields;
                else state = State::Unquoted;
                continue;
            }
        }
    }
    if (!found && state != State::Quoted && !(state == State::FieldStart && empty_line)) end_line();
    return found;
}

namespace {

// What the line a break ends held (pandas' skip_blank_lines drops the first two kinds).
enum LineHeld { kNothing = 0, kBlanks = 1, kContent = 2 };

// A unit pandas takes for a blank at a line's start: a space or a tab that is not the separator (a tab
// counts only when the separator is known to be another).
bool blank_unit(char16_t u, QChar delimiter) {
    if (u == u' ') return delimiter.unicode() != u' ';
    return u == u'\t' && !delimiter.isNull() && delimiter.unicode() != u'\t';
}

// Walks the units of a text, telling `on_break(index in block, kind, held)` of each break outside quotes (kind 1
// LF, 2 the LF of a CR LF, 4 a CR; a CR LF gives 4 then 2; `held`: what the line it ends held, for kinds 1 and 4)
// and `on_block(block, size)` after each block. `open_line`: what the text's last line holds after its last break.
template <class OnBreak, class OnBlock>
bool walk_line_breaks(QIODevice& in, QChar delimiter, bool& quote_open, OnBreak on_break, OnBlock on_block,
                      LineHeld* open_line = nullptr) {
    const char16_t delim = delimiter.unicode();
    auto is_delim = [&](char16_t u) {
        return delimiter.isNull() ? (u == u',' || u == u';' || u == u'\t' || u == u'|') : u == delim;
    };
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    State state = State::FieldStart;
    bool after_cr = false;
    LineHeld line = kNothing;
    // Bytes that end a stretch of a field's plain bytes (8-bit text): breaks and separators.
    std::array<bool, 256> stops{};
    stops['\n'] = stops['\r'] = true;
    for (const char16_t d : {u',', u';', u'\t', u'|'})
        if (is_delim(d)) stops[d] = true;
    if (!delimiter.isNull() && delim < 256) stops[delim] = true;
    for (;;) {
        const QByteArray block = in.read(kBlock);
        if (block.isEmpty()) break;
        const qsizetype n = block.size();
        const auto* p = reinterpret_cast<const uchar*>(block.constData());
        for (qsizetype i = 0; i < n; ++i) {
            if (state == State::Unquoted && line == kContent && !after_cr) {
                while (i < n && !stops[p[i]]) ++i;  // nothing there changes the state
                if (i == n) break;
            } else if (state == State::Quoted) {
                const void* q = std::memchr(p + i, '"', static_cast<std::size_t>(n - i));
                if (!q) break;
                i = static_cast<const uchar*>(q) - p;
            }
            const char16_t u = p[i];
            const bool cr_before = after_cr;
            after_cr = false;
            if (state == State::Quoted) {
                if (u == u'"') state = State::QuoteInQuoted;
                continue;
            }
            if (state == State::QuoteInQuoted && u == u'"') {
                state = State::Quoted;
                continue;
            }
            if (u == u'\n') {
                on_break(i, cr_before ? 2 : 1, line);
                state = State::FieldStart;
                line = kNothing;
                continue;
            }
            if (u == u'\r') {
                on_break(i, 4, line);
                after_cr = true;
                state = State::FieldStart;
                line = kNothing;
                continue;
            }
            if (line != kContent) line = blank_unit(u, delimiter) ? kBlanks : kContent;
            if (is_delim(u)) {
                state = State::FieldStart;
            } else if (state == State::FieldStart && u == u'"') {
                state = State::Quoted;
            } else {
                state = State::Unquoted;
            }
        }
        if (!on_block(block, n)) return false;
    }
    quote_open = state == State::Quoted;
    if (open_line) *open_line = line;
    return true;
}

}  // namespace

LineBreaks scan_line_breaks(QIODevice& in, QChar delimiter) {
    LineBreaks out;
    bool pending_cr = false;  // a CR whose next unit is not seen yet (a CR LF's LF comes right after it)
    LineHeld last = kNothing;
    walk_line_breaks(
        in, delimiter, out.quote_open,
        [&](qsizetype, int kind, LineHeld line) {
            if (kind == 2) {
                out.kinds |= 2;
                pending_cr = false;
                return;
            }
            if (line == kBlanks) out.blank_lines = true;
            if (pending_cr) out.kinds |= 4;
            pending_cr = kind == 4;
            if (kind == 1) out.kinds |= 1;
        },
        [&](const QByteArray&, qsizetype) { return true; }, &last);
    if (pending_cr) out.kinds |= 4;
    if (last == kBlanks) out.blank_lines = true;
    return out;
}

bool write_with_lf_breaks(QIODevice& in, QIODevice& out, QChar delimiter, BlankLineCopy blanks, bool* blank_lines) {
    bool blank_seen = false;
    bool quote_open = false;
    struct Break {
        qsizetype at;
        int kind;
        LineHeld line;
    };
    std::vector<Break> breaks;  // of the block being walked
    // The open line's units from earlier blocks, while it holds blanks only (it may yet be a blank line).
    QByteArray held;
    bool open_content = false;  // the open line holds more, its units so far written
    LineHeld last = kNothing;
    const bool ok = walk_line_breaks(
        in, delimiter, quote_open, [&](qsizetype i, int kind, LineHeld line) { breaks.push_back({i, kind, line}); },
        [&](const QByteArray& block, qsizetype n) {
            QByteArray kept;
            kept.reserve(n + held.size());
            qsizetype from = 0;
            for (const Break& b : breaks) {
                if (b.kind == 2) {  // the LF of a CR LF: the CR ended the line
                    from = b.at + 1;
                    continue;
                }
                const bool blank = b.line != kContent && blanks != BlankLineCopy::Keep;
                blank_seen = blank_seen || (blank && (blanks == BlankLineCopy::Drop || b.line == kBlanks));
                if (!blank) {
                    kept += held;
                    kept.append(block.constData() + from, b.at - from);
                    kept += '\n';
                } else if (blanks == BlankLineCopy::Empty) {
                    kept += '\n';
                }
                held.clear();
                open_content = false;
                from = b.at + 1;
            }
            breaks.clear();
            // The rest opens the next line: held back while it is blanks only.
            const QByteArrayView rest(block.constData() + from, n - from);
            if (!open_content && blanks != BlankLineCopy::Keep &&
                std::all_of(rest.begin(), rest.end(), [&](char c) { return blank_unit(char16_t(uchar(c)), delimiter); })) {
                held += rest;
            } else {
                kept += held;
                kept += rest;
                held.clear();
                open_content = true;
            }
            return out.write(kept) == kept.size();
        },
        &last);
    // A last line of blanks without a break is a blank line too.
    if (last == kBlanks && blanks != BlankLineCopy::Keep) blank_seen = true;
    if (blank_lines) *blank_lines = blank_seen;
    if (ok && last != kBlanks && !held.isEmpty()) return out.write(held) == held.size();
    return ok;
}

}  // namespace vantoracore
