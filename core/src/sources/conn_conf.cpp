/*
 * Turns stored or passed-in connection settings into typed objects and back, for files on this
 * computer, worksheet data in memory and files on a worker. ConnConfFactory picks the class from
 * the dict's conn_type; the object is then filled, mostly through the shared read_common, and
 * to_dict writes the same keys out again. Reading checks only the form of the values, while
 * validate judges whether the result is usable, so an object can exist and still be invalid.
 * Problems travel as a pair of field name and message, and an empty field name means there is
 * none.
 */
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

namespace vantoracore {

namespace {

// An unset optional leaves its key out rather than writing null or empty text. An optional that
// holds an empty string is still written, so unset and empty stay distinct.
void put_optional(QJsonObject& d, const char* key, const std::optional<QString>& v) {
    if (v) d.insert(QLatin1String(key), *v);
}
void put_optional(QJsonObject& d, const char* key, const std::optional<qint64>& v) {
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53 in magnitude.
    if (v) d.insert(QLatin1String(key), static_cast<double>(*v));
}

// A missing key and an explicit null both mean unset. Text is not converted: "100" in quotes
// throws, so callers holding form text must convert it first.
std::optional<qint64> read_int(const QJsonObject& d, const char* key) {
    const QJsonValue v = d.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble()) throw CoreError(ErrorKind::ValueError, QStringLiteral("%1 must be a number").arg(QLatin1String(key)));
    // The cast drops a fraction toward zero, so 10.9 reads as 10.
    return static_cast<qint64>(v.toDouble());
}

// Kept apart from ConnConf::fields so that the derived classes can append these entries after
// their own. An unset value shows as empty text, whereas a sample size of 0 shows as "0", because
// presence is tested and not the number.
std::vector<ConnField> sampling_fields(const ConnConf& c) {
    std::vector<ConnField> out;
    out.push_back({QStringLiteral("sampling_method"), c.sampling_method.value_or(QString()), std::nullopt, false});
    out.push_back({QStringLiteral("sample_size"), c.sample_size ? QString::number(*c.sample_size) : QString(),
                   std::nullopt, false});
    out.push_back({QStringLiteral("sample_size_app"),
                   c.sample_size_app ? QString::number(*c.sample_size_app) : QString(), std::nullopt, false});
    return out;
}

// Reports only the first problem found, the method before the size.
std::pair<QString, QString> check_sampling(const ConnConf& c) {
    if (c.sampling_method) {
        // Upper case is used for the comparison only: "top" passes and stays stored as "top". A
        // method that is set but empty matches none of the four names and is reported, so "no
        // sampling" must be left unset.
        const QString m = c.sampling_method->toUpper();
        if (m != QLatin1String("ALL") && m != QLatin1String("TOP") && m != QLatin1String("BOTTOM") &&
            m != QLatin1String("RANDOM"))
            return {QStringLiteral("sampling_method"), QStringLiteral("Unknown sampling method")};
    }
    // Zero passes, and an unset size is not checked at all.
    if (c.sample_size && *c.sample_size < 0)
        return {QStringLiteral("sample_size"), QStringLiteral("Sample size cannot be negative")};
    return {};
}

// The validate methods call this whatever the outcome, so the test for a real problem has to stay
// here.
void log_invalid(bool log_error, const ConnConf& c, const std::pair<QString, QString>& problem) {
    if (log_error && !problem.first.isEmpty())
        log_manager_glbl().get_logger().error(
            QStringLiteral("Invalid %1 connection, field %2: %3").arg(vnt_conn_name(c.conn_type), problem.first, problem.second));
}

}  // namespace

ConnConf::~ConnConf() = default;

std::vector<ConnField> ConnConf::fields() const { return sampling_fields(*this); }

std::pair<QString, QString> ConnConf::validate(bool log_error) const {
    const auto problem = check_sampling(*this);
    log_invalid(log_error, *this, problem);
    return problem;
}

// to_dict is virtual, so the fields a derived class writes are compared too. Secrets are included,
// so two configurations that differ only in a password are unequal. A field that a class leaves
// out of its dict does not count here.
bool ConnConf::operator==(const ConnConf& other) const {
    return conn_type == other.conn_type && to_dict(SecretPolicy::Include) == other.to_dict(SecretPolicy::Include);
}

// The policy goes unnamed because none of the fields written here depends on it; derived classes
// with secrets apply it to their own fields.
QJsonObject ConnConf::to_dict(SecretPolicy) const {
    QJsonObject d;
    d.insert(QStringLiteral("conn_type"), vnt_conn_name(conn_type));
    // Empty ids are left out, and read_common turns a missing key back into an empty string, so
    // the round trip loses nothing.
    if (!ws_uuid.isEmpty()) d.insert(QStringLiteral("ws_uuid"), ws_uuid);
    if (!defined_conn_uuid.isEmpty()) d.insert(QStringLiteral("defined_conn_uuid"), defined_conn_uuid);
    put_optional(d, "sampling_method", sampling_method);
    put_optional(d, "sample_size", sample_size);
    put_optional(d, "sample_size_app", sample_size_app);
    if (text_separator) d.insert(QStringLiteral("text_separator"), QString(*text_separator));
    if (text_encoding) d.insert(QStringLiteral("text_encoding"), text_encoding_name(*text_encoding));
    return d;
}

// Meant for a freshly made object: the ids and sizes are overwritten even when their keys are
// missing, but the method, separator and encoding keep their earlier values in that case.
void ConnConf::read_common(const QJsonObject& d) {
    ws_uuid = d.value(QStringLiteral("ws_uuid")).toString();
    defined_conn_uuid = d.value(QStringLiteral("defined_conn_uuid")).toString();
    const QJsonValue m = d.value(QStringLiteral("sampling_method"));
    // A method of another JSON type is ignored, unlike the sizes below, which throw for one.
    if (m.isString()) sampling_method = m.toString();
    sample_size = read_int(d, "sample_size");
    sample_size_app = read_int(d, "sample_size_app");
    if (d.contains(QStringLiteral("text_separator"))) {
        const QString sep = d.value(QStringLiteral("text_separator")).toString();
        // The length test must come first, since contains looks for a substring: an empty text or
        // ",;" would otherwise count as found. A key that is present but null reads as empty text
        // and throws here too.
        if (sep.size() != 1 || !QStringLiteral(",;\t|").contains(sep))
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The data source names an unknown text separator"));
        text_separator = sep[0];
    }
    if (d.contains(QStringLiteral("text_encoding"))) {
        text_encoding = text_encoding_from_name(d.value(QStringLiteral("text_encoding")).toString());
        // An unknown name throws instead of falling back to unset. The member has already been
        // cleared by then, so the object should be dropped after the exception.
        if (!text_encoding) throw CoreError(ErrorKind::ValueError, QStringLiteral("The data source names an unknown text encoding"));
    }
}

// ---- LocalFileConnConf

LocalFileConnConf::LocalFileConnConf(QString path, std::optional<QString> method, std::optional<qint64> size)
    : ConnConf(VNTConn::LOCAL_FILE), file_path(std::move(path)) {
    // Sampling members belong to the base class, so they cannot be set in this constructor's
    // initializer list.
    sampling_method = std::move(method);
    sample_size = size;
}

QString LocalFileConnConf::friendly_desc() const { return QFileInfo(file_path).fileName(); }
QString LocalFileConnConf::friendly_long_desc() const { return file_path; }

std::vector<ConnField> LocalFileConnConf::fields() const {
    std::vector<ConnField> out;
    out.push_back({QStringLiteral("file_path"), file_path,
                   UIMap{QStringLiteral("File path"), true, {}, QStringLiteral("A file on this computer")}, false});
    for (auto& f : sampling_fields(*this)) out.push_back(std::move(f));
    return out;
}

bool LocalFileConnConf::is_plain_local_path(const QString& path) {
    // "C:" style drive letters do not occur here; any other "scheme:" prefix is a URL.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
    return !path.isEmpty() && !scheme.match(path).hasMatch() && !path.contains(QChar(0));
}

// Text checks run before any disk access, and sampling is looked at only once the file itself
// passes. The answer describes the disk at this moment, so opening the file later can still fail.
std::pair<QString, QString> LocalFileConnConf::validate(bool log_error) const {
    std::pair<QString, QString> problem;
    const QString field = QStringLiteral("file_path");
    if (file_path.trimmed().isEmpty()) {
        problem = {field, QStringLiteral("Please choose a file")};
    } else if (!is_plain_local_path(file_path)) {
        problem = {field, QStringLiteral("Only files on this computer can be opened here")};
    } else {
        const QFileInfo fi(file_path);
        // The canonical path has symbolic links resolved and is empty when the target is missing.
        // The checks below therefore judge the file a link leads to, not the link.
        const QString canonical = fi.canonicalFilePath();
        if (!fi.exists() || canonical.isEmpty()) problem = {field, QStringLiteral("The file does not exist")};
        else if (!QFileInfo(canonical).isFile()) problem = {field, QStringLiteral("The path is not a regular file")};
        else if (!QFileInfo(canonical).isReadable()) problem = {field, QStringLiteral("The file cannot be opened for reading")};
    }
    if (problem.first.isEmpty()) problem = check_sampling(*this);
    log_invalid(log_error, *this, problem);
    return problem;
}

QJsonObject LocalFileConnConf::to_dict(SecretPolicy policy) const {
    QJsonObject d = ConnConf::to_dict(policy);
    d.insert(QStringLiteral("file_path"), file_path);
    // This key is separate from the text_encoding that the base class writes, and a dict may carry
    // both.
    if (encoding) d.insert(QStringLiteral("encoding"), text_encoding_name(*encoding));
    return d;
}

// A missing file_path gives an empty path without an error here; validate reports it later.
std::shared_ptr<LocalFileConnConf> LocalFileConnConf::from_dict(const QJsonObject& d) {
    auto c = std::make_shared<LocalFileConnConf>(d.value(QStringLiteral("file_path")).toString());
    c->read_common(d);
    if (d.contains(QStringLiteral("encoding"))) {
        const QJsonValue v = d.value(QStringLiteral("encoding"));
        // A value that is not text becomes unset, so it ends in the same exception as an unknown
        // name.
        c->encoding = v.isString() ? text_encoding_from_name(v.toString()) : std::nullopt;
        // Only a value of the fixed list ever reaches a reader.
        if (!c->encoding)
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The data source names an unknown text encoding"));
    }
    return c;
}

// ---- InMemoryConnConf

InMemoryConnConf::InMemoryConnConf(DataFrame frame, QString uuid) : ConnConf(VNTConn::IN_MEMORY), df(std::move(frame)) {
    ws_uuid = std::move(uuid);
}

QString InMemoryConnConf::friendly_desc() const { return QStringLiteral("Worksheet data"); }
QString InMemoryConnConf::friendly_long_desc() const {
    return ws_uuid.isEmpty() ? friendly_desc() : QStringLiteral("Worksheet data (%1)").arg(ws_uuid);
}

// The frame is checked before sampling, so a missing frame hides any sampling problem.
std::pair<QString, QString> InMemoryConnConf::validate(bool log_error) const {
    std::pair<QString, QString> problem;
    if (!df.is_valid()) problem = {QStringLiteral("df"), QStringLiteral("The worksheet data is not available")};
    else problem = check_sampling(*this);
    log_invalid(log_error, *this, problem);
    return problem;
}

// The dict of this class holds only the kind and the worksheet id, so the table name is compared
// on top. Rows are not compared. A configuration of another class makes the cast null and the
// result false.
bool InMemoryConnConf::operator==(const ConnConf& other) const {
    const auto* o = dynamic_cast<const InMemoryConnConf*>(&other);
    return o && ConnConf::operator==(other) && df.table_name() == o->df.table_name();
}

// Neither the data nor the sampling settings are written. An object read back from this dict
// starts with a default DataFrame, and the caller has to supply the real one.
QJsonObject InMemoryConnConf::to_dict(SecretPolicy) const {
    QJsonObject d;
    d.insert(QStringLiteral("conn_type"), vnt_conn_name(conn_type));
    d.insert(QStringLiteral("ws_uuid"), ws_uuid);
    return d;
}

// ---- NodeFileConnConf

NodeFileConnConf::NodeFileConnConf(QString path) : ConnConf(VNTConn::NODE_FILE), file_path(std::move(path)) {}

QString NodeFileConnConf::friendly_desc() const {
    // Works on the text only: "/data/in.csv" gives "in.csv", a name without a slash is returned
    // whole, and "/data/" gives an empty text.
    const int slash = file_path.lastIndexOf(u'/');
    return slash >= 0 ? file_path.mid(slash + 1) : file_path;
}
QString NodeFileConnConf::friendly_long_desc() const { return file_path; }

std::vector<ConnField> NodeFileConnConf::fields() const {
    std::vector<ConnField> out;
    out.push_back({QStringLiteral("file_path"), file_path,
                   UIMap{QStringLiteral("File path"), true, {}, QStringLiteral("A file on the worker")}, false});
    for (auto& f : sampling_fields(*this)) out.push_back(std::move(f));
    return out;
}

std::pair<QString, QString> NodeFileConnConf::validate(bool log_error) const {
    std::pair<QString, QString> problem;
    // Only an empty path is caught; nothing here looks for the file on disk, as LocalFileConnConf
    // does.
    if (file_path.trimmed().isEmpty()) problem = {QStringLiteral("file_path"), QStringLiteral("Please choose a file")};
    else problem = check_sampling(*this);
    log_invalid(log_error, *this, problem);
    return problem;
}

QJsonObject NodeFileConnConf::to_dict(SecretPolicy policy) const {
    QJsonObject d = ConnConf::to_dict(policy);
    d.insert(QStringLiteral("file_path"), file_path);
    return d;
}

// ---- factory

ConnConfPtr ConnConfFactory::from_dict(const QJsonObject& d) {
    // The kind decides which reader runs, so a dict without it cannot be read and throws a
    // KeyError naming the key.
    const QJsonValue kind = d.value(QStringLiteral("conn_type"));
    if (!kind.isString()) throw CoreError(ErrorKind::KeyError, QStringLiteral("conn_type"));
    const VNTConn type = vnt_conn_from_name(kind.toString());
    switch (type) {
    case VNTConn::LOCAL_FILE: return LocalFileConnConf::from_dict(d);
    case VNTConn::IN_MEMORY: {
        // Reads just what the in-memory to_dict writes, so sampling keys in the dict are ignored.
        auto c = std::make_shared<InMemoryConnConf>(DataFrame(), d.value(QStringLiteral("ws_uuid")).toString());
        return c;
    }
    case VNTConn::NODE_FILE: {
        auto c = std::make_shared<NodeFileConnConf>(d.value(QStringLiteral("file_path")).toString());
        c->read_common(d);
        return c;
    }
    default:
        // A null pointer means that no reader exists for the kind, while a bad value inside a
        // known kind throws from the reader itself.
        if (ConnConfPtr c = detail::conn_conf_kind_from_dict(type, d)) return c;
        throw CoreError(ErrorKind::KeyError,
                        QStringLiteral("Connection kind %1 is not available").arg(vnt_conn_name(type)));
    }
}

// A configuration passed in as a pointer comes back as the same shared object, not a copy, so
// changes to the result reach the caller's object. Dicts, maps and JSON text each make a new one.
ConnConfPtr ConnConfFactory::create_or_get(const QVariant& value) {
    // The exact type comparison keeps out values that could merely be converted to the pointer
    // type.
    if (value.canConvert<ConnConfPtr>() && value.metaType() == QMetaType::fromType<ConnConfPtr>())
        return value.value<ConnConfPtr>();
    if (value.metaType() == QMetaType::fromType<QJsonObject>()) return from_dict(value.toJsonObject());
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) return from_dict(QJsonObject::fromVariantMap(value.toMap()));
    if (value.metaType() == QMetaType::fromType<QString>()) {
        // Text that does not parse, or that holds an array, gives a document without an object and
        // falls through to the exception below.
        const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
        if (doc.isObject()) return from_dict(doc.object());
    }
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Not a connection configuration"));
}

// ---- EngConf

QJsonObject EngConf::to_dict() const {
    QJsonObject d;
    d.insert(QStringLiteral("eng_type"), vnt_eng_name(eng_type));
    return d;
}

EngConf EngConf::from_dict(const QJsonObject& d) {
    // A missing engine name reaches the lookup as an empty string.
    return EngConf(vnt_eng_from_name(d.value(QStringLiteral("eng_type")).toString()));
}

}  // namespace vantoracore
