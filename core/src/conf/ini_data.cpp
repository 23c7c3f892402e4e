/*
 * Holds an INI document in memory: it is read from bytes, edited, and written back with comments,
 * order and unedited option lines as they were read. Parsing builds sections of entries in file
 * order, with hash indexes that map section names and option keys to vector positions. An edit
 * that changes a value empties that option's raw lines, which tells the writer to build it anew.
 * Methods on an existing object take its lock before touching the document, while the section and
 * document helpers take none and rely on their caller for it.
 */
#include "vantoracore/locks.h"
#include "vantoracore/conf.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace vantoracore {

namespace {

const QString kDefaultSection = QStringLiteral("DEFAULT");

// A comment or blank line, or one key with its value lines.
struct Entry {
    bool is_option = false;
    QString key;        // lower-cased
    QString value;      // as configparser gives it: lines joined with "\n", trailing space removed
    QStringList raw;    // lines as read; empty once the value changed (then the line is written anew)
};

struct Section {
    QString name;
    QString raw_header;  // the header line as read; empty for a new section
    std::vector<Entry> entries;
    QHash<QString, size_t> index;  // key -> its entry: a file of many keys reads in linear time

    // The pointer leads into the vector, so it is good only until entries are next added or
    // removed.
    Entry* find(const QString& key) {
        const auto it = index.constFind(key);
        return it == index.cend() ? nullptr : &entries[*it];
    }
    void append(Entry e) {
        // The size before the push is the slot the entry will get. A key already in the index
        // would be redirected to the new entry, so callers look the key up first.
        if (e.is_option) index.insert(e.key, entries.size());
        entries.push_back(std::move(e));
    }
    // Needed after an insert or erase, which shifts later entries and leaves their indexed
    // positions stale. If a key occurs twice, the first entry wins.
    void reindex() {
        index.clear();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].is_option && !index.contains(entries[i].key)) index.insert(entries[i].key, i);
    }
};

// Settings locks say why they timed out.
class Locker : public TimedLocker {
public:
    explicit Locker(QMutex& m) : TimedLocker(m, QStringLiteral("Settings are busy")) {}
};

QString normalise_key(const QString& key) { return key.trimmed().toLower(); }

// A name must fit on one header line, so line breaks are refused, as are empty names and outer
// whitespace. DEFAULT is refused because get() uses that section as the fallback for the others.
void check_section_name(const QString& section) {
    if (section.trimmed().isEmpty() || section.contains(QLatin1Char('\n')) || section.contains(QLatin1Char('\r')) ||
        section != section.trimmed())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Invalid settings section name"));
    if (section == kDefaultSection)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Invalid settings section name: DEFAULT"));
}

// Expects a key that went through normalise_key(). A '=' or ':' inside it would end the key early
// when read back, and a leading '#' or ';' would turn the line into a comment.
void check_key(const QString& key) {
    static const QRegularExpression bad(QStringLiteral(R"([=:\r\n])"));
    if (key.isEmpty() || key.contains(bad) || key.startsWith(QLatin1Char('#')) || key.startsWith(QLatin1Char(';')) ||
        key.startsWith(QLatin1Char('[')))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Invalid settings key"));
}

// Takes trimmed text, so indented comments count too. A mark later in the line does not: "a = 1 #
// x" has the value "1 # x".
bool is_comment_text(const QString& stripped) {
    return stripped.startsWith(QLatin1Char('#')) || stripped.startsWith(QLatin1Char(';'));
}

// Counts characters, not columns: a tab weighs the same as one space.
int indent_of(const QString& line) {
    int i = 0;
    while (i < line.size() && line.at(i).isSpace()) ++i;
    return i;
}

// "key = value" lines; further lines of the value are indented by a tab, as configparser writes them.
QStringList option_lines(const Entry& e) {
    if (!e.raw.isEmpty()) return e.raw;
    // Splitting an empty value still gives one part, so first() is valid and the line becomes "key
    // = ". The value "a\nb" gives "key = a" and then a tab and "b".
    const QStringList parts = e.value.split(QLatin1Char('\n'));
    QStringList out;
    out << e.key + QStringLiteral(" = ") + parts.first();
    for (int i = 1; i < parts.size(); ++i) out << QLatin1Char('\t') + parts.at(i);
    return out;
}

QString rstrip(const QString& s) {
    int n = s.size();
    while (n > 0 && s.at(n - 1).isSpace()) --n;
    return s.left(n);
}

}  // namespace

struct IniData::Doc {
    QStringList preamble;  // comments and blank lines before the first section
    std::vector<Section> sections;
    QHash<QString, size_t> index;  // name -> its section

    Section* find(const QString& name) {
        const auto it = index.constFind(name);
        return it == index.cend() ? nullptr : &sections[*it];
    }
    const Section* find(const QString& name) const { return const_cast<Doc*>(this)->find(name); }
    // The returned pointer, like earlier ones from find(), may dangle after the next append, since
    // the vector can move its sections.
    Section* append(Section s) {
        index.insert(s.name, sections.size());
        sections.push_back(std::move(s));
        return &sections.back();
    }
    void reindex() {
        index.clear();
        for (size_t i = 0; i < sections.size(); ++i)
            if (!index.contains(sections[i].name)) index.insert(sections[i].name, i);
    }
};

IniData::IniData() : d(std::make_unique<Doc>()) {}
IniData::IniData(const IniData& other) : d(std::make_unique<Doc>()) {
    Locker l(other.m_lock);
    *d = *other.d;
}
// The source is copied under its own lock, which is released before this object's lock is taken.
// Holding both could deadlock when two threads assign a = b and b = a.
IniData& IniData::operator=(const IniData& other) {
    if (this == &other) return *this;
    Doc copy;
    {
        Locker l(other.m_lock);
        copy = *other.d;
    }
    Locker l(m_lock);
    *d = std::move(copy);
    return *this;
}
IniData::~IniData() = default;

IniData IniData::parse(const QByteArray& bytes_in, std::vector<ParseIssue>* issues) {
    static const QRegularExpression section_re(QStringLiteral(R"(^\[(.+)\])"));
    static const QRegularExpression option_re(QStringLiteral(R"(^(.*?)\s*([=:])\s*(.*)$)"));

    IniData out;
    Doc& doc = *out.d;
    auto report = [&](int line_number, const char* kind) {
        if (issues) issues->push_back({line_number, QString::fromLatin1(kind)});
    };

    QByteArray bytes = bytes_in;
    // The byte order mark is not remembered, so to_bytes() writes the file without it.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    const QList<QByteArray> raw_lines = bytes.split('\n');

    Section* cur = nullptr;
    Entry* opt = nullptr;           // the option whose value may continue
    QStringList value_parts;        // of opt
    int indent_level = 0;
    QStringList pending;            // comment and blank lines seen while a value may still continue
    std::vector<bool> pending_is_blank;  // blank lines become empty value lines if the value continues

    auto finish_option = [&]() {
        // Runs once the last value line is known. "k =" followed by an indented "v" gives "\nv":
        // the empty first line stays, since only the end is stripped.
        if (opt) opt->value = rstrip(value_parts.join(QLatin1Char('\n')));
        opt = nullptr;
        value_parts.clear();
    };
    auto flush_pending = [&]() {
        for (const QString& p : pending) {
            Entry c;
            c.raw << p;
            if (cur)
                cur->append(c);
            else
                doc.preamble << p;
        }
        pending.clear();
        pending_is_blank.clear();
    };

    const int n = raw_lines.size();
    for (int i = 0; i < n; ++i) {
        const int line_number = i + 1;
        QByteArray rb = raw_lines.at(i);
        // "a\n" splits into "a" and an empty piece, which is not a line of its own. Without this,
        // each read and write would add a blank line.
        if (i == n - 1 && rb.isEmpty()) break;  // text after the last newline
        // Lines are joined with a bare newline on writing, so CRLF input comes out as LF.
        if (rb.endsWith('\r')) rb.chop(1);
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString line = decoder.decode(rb);
        if (decoder.hasError()) {
            report(line_number, "not UTF-8 text");
            continue;
        }
        const QString stripped = line.trimmed();
        const bool comment = is_comment_text(stripped);
        if (stripped.isEmpty() || comment) {
            if (opt) {
                pending << line;
                pending_is_blank.push_back(!comment);
            } else if (cur) {
                Entry c;
                c.raw << line;
                cur->append(c);
            } else {
                doc.preamble << line;
            }
            continue;
        }
        const int cur_indent = indent_of(line);
        // Tested before the header and key patterns, so an indented "[x]" or "a = b" below a key
        // is part of its value.
        if (opt && cur_indent > indent_level) {
            // A continuation: comment lines in between are dropped from the value, blank ones kept.
            for (std::size_t k = 0; k < pending_is_blank.size(); ++k)
                if (pending_is_blank[k]) value_parts << QString();
            // Raw keeps the comments that the value drops. For "k = a", a blank line, an indented
            // "# c" and an indented "b", the value is "a\n\nb" and raw has all four lines.
            opt->raw << pending << line;
            pending.clear();
            pending_is_blank.clear();
            value_parts << stripped;
            continue;
        }
        // The order matters: flushing appends entries, which may move the vector that opt points
        // into, so the value is stored first. Both come before cur can change, so waiting comments
        // stay in the section they were read in.
        finish_option();
        flush_pending();
        indent_level = cur_indent;

        // The match is greedy and open at the end: "[a]b]" names "a]b", and text after the last
        // bracket stays only in the raw header.
        const QRegularExpressionMatch sm = section_re.match(stripped);
        if (sm.hasMatch()) {
            const QString name = sm.captured(1);
            if (Section* existing = doc.find(name)) {
                // Keys below a repeated header join the first block, so nothing is lost.
                report(line_number, "repeated section header");
                cur = existing;
            } else {
                Section s;
                s.name = name;
                s.raw_header = line;
                cur = doc.append(std::move(s));
            }
            continue;
        }
        if (!cur) {
            report(line_number, "text before the first section header");
            continue;
        }
        // The key ends at the first '=' or ':', so "a : b = c" gives key "a" and value "b = c".
        const QRegularExpressionMatch om = option_re.match(stripped);
        if (!om.hasMatch()) {
            report(line_number, "no '=' or ':' between key and value");
            continue;
        }
        const QString key = normalise_key(om.captured(1));
        if (key.isEmpty()) {
            report(line_number, "empty key");
            continue;
        }
        if (cur->find(key)) {
            report(line_number, "repeated key");
            continue;
        }
        Entry e;
        e.is_option = true;
        e.key = key;
        e.raw << line;
        cur->append(std::move(e));
        // Taken after the append, and valid because nothing is added to this section until
        // finish_option() clears it.
        opt = &cur->entries.back();
        value_parts << om.captured(3).trimmed();
    }
    finish_option();
    flush_pending();
    return out;
}

QByteArray IniData::to_bytes() const {
    Locker l(m_lock);
    QStringList lines = d->preamble;
    for (const Section& s : d->sections) {
        // A section made by add_section() gets a blank line before it, unless it comes first or
        // the line above is already blank.
        if (s.raw_header.isEmpty()) {
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
            lines << QLatin1Char('[') + s.name + QLatin1Char(']');
        } else {
            lines << s.raw_header;
        }
        for (const Entry& e : s.entries) lines << (e.is_option ? option_lines(e) : e.raw);
    }
    if (lines.isEmpty()) return {};
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

QStringList IniData::sections() const {
    Locker l(m_lock);
    QStringList out;
    for (const Section& s : d->sections)
        if (s.name != kDefaultSection) out << s.name;
    return out;
}

bool IniData::has_section(const QString& section) const {
    Locker l(m_lock);
    return section != kDefaultSection && d->find(section) != nullptr;
}

void IniData::add_section(const QString& section) {
    check_section_name(section);
    Locker l(m_lock);
    if (d->find(section)) return;
    Section s;
    s.name = section;
    d->append(std::move(s));
}

bool IniData::remove_section(const QString& section) {
    Locker l(m_lock);
    for (auto it = d->sections.begin(); it != d->sections.end(); ++it)
        if (it->name == section) {
            d->sections.erase(it);
            d->reindex();
            return true;
        }
    return false;
}

// Lists the section's own keys in file order. Keys that get() would find through DEFAULT are left
// out.
QStringList IniData::options(const QString& section) const {
    Locker l(m_lock);
    const Section* s = d->find(section);
    if (!s || section == kDefaultSection)
        throw CoreError(ErrorKind::KeyError, QStringLiteral("No settings section [%1]").arg(section));
    QStringList out;
    for (const Entry& e : s->entries)
        if (e.is_option) out << e.key;
    return out;
}

// Also true for a key that only DEFAULT has, as long as the section itself exists. The lock is
// taken inside get().
bool IniData::has_option(const QString& section, const QString& key) const { return get(section, key).has_value(); }

std::optional<QString> IniData::get(const QString& section, const QString& key) const {
    const QString k = normalise_key(key);
    Locker l(m_lock);
    Section* s = d->find(section);
    if (!s) return std::nullopt;
    if (const Entry* e = s->find(k)) return e->value;
    // Reached only when the section lacks the key, so its own value hides the one in DEFAULT, even
    // if it is empty.
    if (Section* def = d->find(kDefaultSection))
        if (const Entry* e = def->find(k)) return e->value;
    return std::nullopt;
}

void IniData::set(const QString& section, const QString& key, const QString& raw_text) {
    const QString k = normalise_key(key);
    check_key(k);
    Locker l(m_lock);
    Section* s = d->find(section);
    if (!s) throw CoreError(ErrorKind::KeyError, QStringLiteral("No settings section [%1]").arg(section));
    if (Entry* e = s->find(k)) {
        // Setting the same value keeps the line as typed: "Width : 5" set to "5" is untouched, but
        // set to "6" it is written as "width = 6".
        if (e->value != raw_text || e->raw.isEmpty()) {
            e->value = raw_text;
            e->raw.clear();
        }
        return;
    }
    Entry e;
    e.is_option = true;
    e.key = k;
    e.value = raw_text;
    // A new key goes after the last key of its section, before any trailing comments or blank lines. Searched
    // from the end and appended without a re-index when nothing trails, so writing n keys stays linear.
    auto pos = s->entries.end();
    while (pos != s->entries.begin() && !(pos - 1)->is_option) --pos;
    // With entries a, b and a blank line, pos stops at the blank one, so the new key lands between
    // b and it.
    if (pos == s->entries.end()) {
        s->append(std::move(e));
        return;
    }
    s->entries.insert(pos, e);
    s->reindex();
}

// Removes the section's own entry with its raw lines. A key of the same name in DEFAULT stays, and
// get() then returns that one.
bool IniData::remove_option(const QString& section, const QString& key) {
    const QString k = normalise_key(key);
    Locker l(m_lock);
    Section* s = d->find(section);
    if (!s) return false;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
        if (it->is_option && it->key == k) {
            s->entries.erase(it);
            s->reindex();
            return true;
        }
    return false;
}

void IniData::clear() {
    Locker l(m_lock);
    *d = Doc();
}

}  // namespace vantoracore
