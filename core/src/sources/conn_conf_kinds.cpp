/*
 * Adds the S3 and relational database kinds, and lets a form build any kind that can be defined by
 * hand. A blank object of the wanted kind supplies the field list; ConnConfClass::make checks the
 * form's values against that list, turns them into a dict and sends it through the same readers
 * that stored dicts use. Validation comes last and can be skipped. Secret fields are flagged in
 * the field list and left out of to_dict unless the policy includes them, so the flag and the dict
 * code must change together.
 */
#include "vantoracore/conn_conf_kinds.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace vantoracore {

namespace {

// A missing key and a value that is not text both read as an empty string. Fields that accept
// other JSON types, such as port and s3_keys, therefore need handling of their own.
QString str(const QJsonObject& d, const char* key) { return d.value(QLatin1String(key)).toString(); }

UIMap ui(const char* name, bool required, const char* tip, QString default_value = {}, bool password = false) {
    UIMap m;
    m.visible_name = QString::fromUtf8(name);
    m.is_required = required;
    m.tip = QString::fromUtf8(tip);
    m.default_value = std::move(default_value);
    m.is_password = password;
    return m;
}

void append_sampling(std::vector<ConnField>& out, const ConnConf& c) {
    // The qualified call bypasses virtual dispatch. A plain c.fields() would run the derived
    // override, which calls this function again without end.
    for (auto& f : c.ConnConf::fields()) out.push_back(std::move(f));
}

// Our own checks first, then the sampling fields; the first problem is logged when asked.
std::pair<QString, QString> finish_validate(const ConnConf& c, std::pair<QString, QString> problem, bool log_error) {
    // Qualified for the same reason: the derived validate is what calls this. The base version
    // logs its own finding, so returning at once keeps a problem from being logged twice.
    if (problem.first.isEmpty()) return c.ConnConf::validate(log_error);
    if (log_error)
        log_manager_glbl().get_logger().error(QStringLiteral("Invalid %1 connection, field %2: %3")
                                                  .arg(vnt_conn_name(c.conn_type), problem.first, problem.second));
    return problem;
}

bool is_sqlite(VNTConn k) { return k == VNTConn::SQLITE; }
// Kinds reached through an ODBC data source: `database` holds the DSN or connection string.
bool is_odbc(VNTConn k) { return k == VNTConn::MSSQL || k == VNTConn::CUSTOM_DB; }

}  // namespace

// ---- S3ConnConf

QString S3ConnConf::friendly_desc() const { return QStringLiteral("s3://%1").arg(s3_bucket); }

QString S3ConnConf::friendly_long_desc() const {
    QString t = friendly_desc();
    if (!s3_keys.isEmpty()) t += QStringLiteral(" (%1)").arg(s3_keys.join(QStringLiteral(", ")));
    if (!aws_region.isEmpty()) t += QStringLiteral(" in %1").arg(aws_region);
    return t;
}

// This list also decides which names ConnConfClass::make accepts. path_style is not in it, so a
// form cannot set it; only a dict can.
std::vector<ConnField> S3ConnConf::fields() const {
    std::vector<ConnField> out;
    out.push_back({QStringLiteral("aws_region"), aws_region, ui("Region", false, "The bucket's region, e.g. us-east-1"), false});
    out.push_back({QStringLiteral("s3_bucket"), s3_bucket, ui("Bucket", true, "The bucket's name"), false});
    // Newlines join the keys here because make splits the form's text at newlines again.
    out.push_back({QStringLiteral("s3_keys"), s3_keys.join(QLatin1Char('\n')),
                   ui("Keys", false, "Object keys, one a line"), false});
    out.push_back({QStringLiteral("aws_access_key_id"), aws_access_key_id, ui("Access key id", false, "Empty for a public bucket"), false});
    // The last value marks the field as a secret, which is what makes the saved connections move
    // it into the secret store. The flag passed to ui only describes it as a password for the
    // form.
    out.push_back({QStringLiteral("aws_secret_access_key"), aws_secret_access_key,
                   ui("Secret access key", false, "Kept in the key ring", {}, true), true});
    out.push_back({QStringLiteral("aws_session_token"), aws_session_token,
                   ui("Session token", false, "Only for temporary credentials", {}, true), true});
    out.push_back({QStringLiteral("endpoint_url"), endpoint_url,
                   ui("Endpoint URL", false, "Empty for Amazon S3; an S3-compatible store's address otherwise"), false});
    append_sampling(out, *this);
    return out;
}

// The first problem found ends the chain, so the endpoint is examined only when the bucket and the
// key pair have passed.
std::pair<QString, QString> S3ConnConf::validate(bool log_error) const {
    std::pair<QString, QString> problem;
    // One character at each end plus 1 to 61 between them gives the length of 3 to 63. "my-logs"
    // matches, while "ab" is too short and "-logs" starts with a hyphen.
    static const QRegularExpression bucket(QStringLiteral("^[a-z0-9][a-z0-9.\\-]{1,61}[a-z0-9]$"));
    if (s3_bucket.trimmed().isEmpty()) problem = {QStringLiteral("s3_bucket"), QStringLiteral("Please enter a bucket")};
    else if (!bucket.match(s3_bucket).hasMatch())
        problem = {QStringLiteral("s3_bucket"), QStringLiteral("A bucket name has 3 to 63 lower-case letters, digits, dots or hyphens")};
    else if (!aws_secret_access_key.isEmpty() && aws_access_key_id.isEmpty())
        problem = {QStringLiteral("aws_access_key_id"), QStringLiteral("A secret key needs its access key id")};
    else if (!endpoint_url.isEmpty()) {
        // Strict mode makes a malformed address invalid instead of repairing it. An address
        // without a scheme fails as well: in "localhost:9000" the part before the colon is taken
        // as the scheme, which leaves no host.
        const QUrl u(endpoint_url, QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            problem = {QStringLiteral("endpoint_url"), QStringLiteral("The endpoint must be an http or https address")};
        else if (!u.userInfo().isEmpty())
            problem = {QStringLiteral("endpoint_url"), QStringLiteral("Credentials do not belong in the endpoint address")};
    }
    return finish_validate(*this, problem, log_error);
}

QJsonObject S3ConnConf::to_dict(SecretPolicy policy) const {
    QJsonObject d = ConnConf::to_dict(policy);
    d.insert(QStringLiteral("aws_region"), aws_region);
    d.insert(QStringLiteral("s3_bucket"), s3_bucket);
    d.insert(QStringLiteral("s3_keys"), QJsonArray::fromStringList(s3_keys));
    d.insert(QStringLiteral("aws_access_key_id"), aws_access_key_id);
    // Without the secrets these keys are absent, and from_dict reads them as empty. The access key
    // id is not treated as a secret and is written under either policy.
    if (policy == SecretPolicy::Include) {
        d.insert(QStringLiteral("aws_secret_access_key"), aws_secret_access_key);
        d.insert(QStringLiteral("aws_session_token"), aws_session_token);
    }
    // Written under either policy, so a password inside the address would escape the secret
    // handling; validate reports user info in it for that reason.
    if (!endpoint_url.isEmpty()) d.insert(QStringLiteral("endpoint_url"), endpoint_url);
    // Only the value that differs from the reader's default of true is written.
    if (!path_style) d.insert(QStringLiteral("path_style"), false);
    return d;
}

// Fills the object without judging it: an empty or malformed bucket name is accepted here and
// reported by validate.
std::shared_ptr<S3ConnConf> S3ConnConf::from_dict(const QJsonObject& d) {
    auto c = std::make_shared<S3ConnConf>();
    c->read_common(d);
    c->aws_region = str(d, "aws_region");
    c->s3_bucket = str(d, "s3_bucket");
    const QJsonValue keys = d.value(QStringLiteral("s3_keys"));
    // An array gives one key per entry, and an entry that is not text throws. A single text is
    // taken whole as one key, even if it contains a newline. A value of another type leaves the
    // list empty.
    if (keys.isArray()) {
        for (const QJsonValue& k : keys.toArray()) {
            if (!k.isString()) throw CoreError(ErrorKind::ValueError, QStringLiteral("s3_keys must be texts"));
            c->s3_keys << k.toString();
        }
    } else if (keys.isString() && !keys.toString().isEmpty()) {
        c->s3_keys << keys.toString();
    }
    c->aws_access_key_id = str(d, "aws_access_key_id");
    c->aws_secret_access_key = str(d, "aws_secret_access_key");
    c->aws_session_token = str(d, "aws_session_token");
    c->endpoint_url = str(d, "endpoint_url");
    // A missing or non-boolean value counts as true, matching what to_dict leaves out.
    c->path_style = d.value(QStringLiteral("path_style")).toBool(true);
    return c;
}

// ---- RelationalConnConf

int RelationalConnConf::default_port(VNTConn kind) {
    // Zero means the kind has no usual port, and the form then shows no default for it.
    switch (kind) {
    case VNTConn::POSTGRESQL: return 5432;
    case VNTConn::COCKROACHDB: return 26257;
    case VNTConn::REDSHIFT: return 5439;
    case VNTConn::MYSQL: return 3306;
    case VNTConn::MSSQL: return 1433;
    case VNTConn::ORACLE: return 1521;
    default: return 0;
    }
}

// Returns the reason a name is refused, or an empty string when it is acceptable. "orders" passes,
// while "sales.orders" is refused for its dot.
QString RelationalConnConf::check_table_name(const QString& name) {
    const QString t = name.trimmed();
    // This must stay ahead of the front() calls below, which need at least one character.
    if (t.isEmpty()) return QStringLiteral("Please enter a table name");
    if (t != name) return QStringLiteral("A table name cannot start or end with spaces");
    // The size counts UTF-16 units, so a character outside the basic plane counts as two.
    if (name.size() > 63) return QStringLiteral("A table name has at most 63 characters");
    // Drivers take a name that starts with a quote as already quoted, and split names at dots.
    if (name.front() == u'"' || name.front() == u'`' || name.front() == u'[')
        return QStringLiteral("A table name cannot start with a quote or a bracket");
    if (name.contains(u'.')) return QStringLiteral("A table name cannot contain a dot; the schema has its own field");
    // The format category covers invisible characters such as the zero-width joiner, which would
    // make two different names look alike.
    for (const QChar ch : name)
        if (ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
            return QStringLiteral("A table name cannot contain control characters");
    return {};
}

QString RelationalConnConf::friendly_desc() const {
    const QString kind = VNTConnNames::get_name(conn_type);
    // Shows the file name alone; the long description has the full path.
    if (is_sqlite(conn_type)) return QStringLiteral("%1 %2").arg(kind, QFileInfo(database).fileName());
    if (is_odbc(conn_type)) return kind;  // the connection string may carry credentials
    return QStringLiteral("%1 %2 on %3").arg(kind, database, host);
}

// The saved connections write this text to the log, so the password and the options are left out,
// and for ODBC kinds the database text too, as it may be a whole connection string.
QString RelationalConnConf::friendly_long_desc() const {
    const QString kind = VNTConnNames::get_name(conn_type);
    if (is_sqlite(conn_type)) return QStringLiteral("%1 %2").arg(kind, database);
    if (is_odbc(conn_type)) return user.isEmpty() ? kind : QStringLiteral("%1 as %2").arg(kind, user);
    QString t = QStringLiteral("%1 %2 on %3").arg(kind, database, host);
    // A port of 0 stands for "not set" and is not shown.
    if (port > 0) t += QStringLiteral(":%1").arg(port);
    if (!user.isEmpty()) t += QStringLiteral(" as %1").arg(user);
    return t;
}

std::vector<ConnField> RelationalConnConf::fields() const {
    // Only kinds reached by host name must have a host. The field is listed for the others too,
    // but as optional.
    const bool server = !is_sqlite(conn_type) && !is_odbc(conn_type);
    const int dport = default_port(conn_type);
    std::vector<ConnField> out;
    out.push_back({QStringLiteral("host"), host, ui("Host", server, "The database server's name or address"), false});
    // An unset port appears as an empty value with the usual port as its default: for MySQL that
    // is an empty text beside "3306".
    out.push_back({QStringLiteral("port"), port > 0 ? QString::number(port) : QString(),
                   ui("Port", false, "Empty for the usual port", dport > 0 ? QString::number(dport) : QString()), false});
    const char* db_tip = is_sqlite(conn_type) ? "The database file"
                         : is_odbc(conn_type) ? "The ODBC data source name or connection string"
                                              : "The database's name";
    out.push_back({QStringLiteral("database"), database, ui("Database", true, db_tip), false});
    out.push_back({QStringLiteral("user"), user, ui("User", false, "The user to sign in as"), false});
    out.push_back({QStringLiteral("password"), password, ui("Password", false, "Kept in the key ring", {}, true), true});
    out.push_back({QStringLiteral("schema"), schema, ui("Schema", false, "Where tables are written; empty for the default"), false});
    out.push_back({QStringLiteral("options"), options, ui("Options", false, "Driver connect options, separated by ;"), false});
    out.push_back({QStringLiteral("sql_query"), sql_query, ui("SQL query", false, "One SELECT statement"), false});
    // back() is the sql_query entry only because this line directly follows its push; a field
    // added in between would be hidden instead.
    out.back().ui_map->auto_display = false;  // the source's query editor sets it, not the connection form
    out.push_back({QStringLiteral("target_table_name"), target_table_name, ui("Target table", false, "The table data is saved to"), false});
    append_sampling(out, *this);
    return out;
}

std::pair<QString, QString> RelationalConnConf::validate(bool log_error) const {
    std::pair<QString, QString> problem;
    // The kind is checked first because the later tests depend on it. Port 0 passes the range test
    // below, since it stands for an unset port, and a database is required for all relational
    // kinds.
    const VNTConnInfo info = VNTConnInfo::of(conn_type);
    if (!info.is_relational)
        problem = {QStringLiteral("conn_type"), QStringLiteral("%1 is not a relational database").arg(VNTConnNames::get_name(conn_type))};
    else if (!is_sqlite(conn_type) && !is_odbc(conn_type) && host.trimmed().isEmpty())
        problem = {QStringLiteral("host"), QStringLiteral("Please enter the database server")};
    else if (port < 0 || port > 65535)
        problem = {QStringLiteral("port"), QStringLiteral("A port is a number from 1 to 65535")};
    else if (database.trimmed().isEmpty())
        problem = {QStringLiteral("database"), is_sqlite(conn_type) ? QStringLiteral("Please choose the database file")
                                                                    : QStringLiteral("Please enter the database")};
    else if (!target_table_name.isEmpty()) {
        // An empty target table is allowed; the name is checked only once one is set.
        const QString why = check_table_name(target_table_name);
        if (!why.isEmpty()) problem = {QStringLiteral("target_table_name"), why};
    }
    return finish_validate(*this, problem, log_error);
}

QJsonObject RelationalConnConf::to_dict(SecretPolicy policy) const {
    QJsonObject d = ConnConf::to_dict(policy);
    d.insert(QStringLiteral("host"), host);
    d.insert(QStringLiteral("port"), port);
    d.insert(QStringLiteral("database"), database);
    d.insert(QStringLiteral("user"), user);
    // The password is the only field of this class that depends on the policy. The rest are
    // written even when empty or zero.
    if (policy == SecretPolicy::Include) d.insert(QStringLiteral("password"), password);
    d.insert(QStringLiteral("schema"), schema);
    d.insert(QStringLiteral("options"), options);
    d.insert(QStringLiteral("sql_query"), sql_query);
    d.insert(QStringLiteral("target_table_name"), target_table_name);
    return d;
}

std::shared_ptr<RelationalConnConf> RelationalConnConf::from_dict(const QJsonObject& d) {
    // The kind comes from the dict itself, so conn_type has to be present and name a relational
    // database. This is settled before an object of that kind is made.
    const VNTConn kind = vnt_conn_from_name(str(d, "conn_type"));
    if (!VNTConnInfo::of(kind).is_relational)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("%1 is not a relational database").arg(vnt_conn_name(kind)));
    auto c = std::make_shared<RelationalConnConf>(kind);
    c->read_common(d);
    c->host = str(d, "host");
    const QJsonValue p = d.value(QStringLiteral("port"));
    // Stored dicts hold the port as a number, while make passes the form's text, so both are
    // accepted. "5433" becomes 5433 and "abc" throws; a missing, null or empty port leaves the
    // member as constructed. The range is left to validate, so 70000 is read without complaint and
    // reported there.
    if (p.isDouble()) c->port = p.toInt();
    else if (p.isString() && !p.toString().isEmpty()) {
        bool ok = false;
        c->port = p.toString().toInt(&ok);
        if (!ok) throw CoreError(ErrorKind::ValueError, QStringLiteral("port must be a number"));
    } else if (!p.isUndefined() && !p.isNull() && !(p.isString()))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("port must be a number"));
    c->database = str(d, "database");
    c->user = str(d, "user");
    c->password = str(d, "password");
    c->schema = str(d, "schema");
    c->options = str(d, "options");
    c->sql_query = str(d, "sql_query");
    c->target_table_name = str(d, "target_table_name");
    return c;
}

// ---- factory

namespace detail {
// Returns null for a kind without a reader here, and callers turn that into a KeyError. The
// relational reader takes its kind from the dict and not from the argument, so both must name the
// same one.
ConnConfPtr conn_conf_kind_from_dict(VNTConn kind, const QJsonObject& d) {
    if (kind == VNTConn::S3) return S3ConnConf::from_dict(d);
    if (VNTConnInfo::of(kind).is_relational) return RelationalConnConf::from_dict(d);
    return nullptr;
}
}  // namespace detail

namespace {

// Makes an object just to ask it for its fields. Its exception also serves the saved connections
// as the test for kinds that cannot be saved, so a new kind that users may define needs a case
// here.
ConnConfPtr blank_of(VNTConn kind) {
    switch (kind) {
    case VNTConn::LOCAL_FILE: return std::make_shared<LocalFileConnConf>();
    case VNTConn::NODE_FILE: return std::make_shared<NodeFileConnConf>();
    case VNTConn::S3: return std::make_shared<S3ConnConf>();
    default:
        if (VNTConnInfo::of(kind).is_relational) return std::make_shared<RelationalConnConf>(kind);
        throw CoreError(ErrorKind::KeyError, QStringLiteral("%1 connections cannot be defined").arg(vnt_conn_name(kind)));
    }
}

}  // namespace

ConnConfClass ConnConfClassFactory::get_conn_conf_class(VNTConn kind) {
    // The list comes from an object of the actual kind because relational fields vary with it:
    // whether the host is required, the default port and the database tip. The blank object is
    // dropped on return.
    const ConnConfPtr blank = blank_of(kind);
    ConnConfClass c;
    c.kind = kind;
    c.fields = blank->fields();
    return c;
}

ConnConfClass ConnConfClassFactory::get_conn_conf_class(const QString& kind) {
    return get_conn_conf_class(vnt_conn_from_name(kind));
}

// Throws on an unknown field, on a number that does not parse and, unless bypassed, on the first
// validation problem. Bypassing skips only that last check. The values come from a hash, so with
// several bad entries it is not fixed which one is reported.
ConnConfPtr ConnConfClass::make(const QHash<QString, QString>& values, bool bypass_validation) const {
    // Every field travels through the kind's dict reader, so a form and a stored dict give the same object.
    QJsonObject d;
    d.insert(QStringLiteral("conn_type"), vnt_conn_name(kind));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The readers ignore keys they do not know, so without this check a misspelt field name
        // would be lost silently. It also stops a form from replacing conn_type, which is not a
        // listed field.
        const bool known = std::any_of(fields.begin(), fields.end(), [&](const ConnField& f) { return f.name == it.key(); });
        if (!known)
            throw CoreError(ErrorKind::KeyError, QStringLiteral("%1 has no field %2").arg(vnt_conn_name(kind), it.key()));
        const QString& v = it.value();
        if (it.key() == QLatin1String("sample_size") || it.key() == QLatin1String("sample_size_app")) {
            // Blank text means unset, so the key is left out and reads back as no value.
            if (v.trimmed().isEmpty()) continue;
            bool ok = false;
            const qint64 n = v.trimmed().toLongLong(&ok);
            if (!ok) throw CoreError(ErrorKind::ValueError, QStringLiteral("%1 must be a whole number").arg(it.key()));
            // read_int accepts only JSON numbers, hence the conversion: " 500 " is stored as 500,
            // whereas "1.5" has already thrown above.
            d.insert(it.key(), static_cast<double>(n));
        } else if (it.key() == QLatin1String("sampling_method")) {
            // An inserted empty text would count as a set method, and validation would reject it
            // as unknown.
            if (!v.isEmpty()) d.insert(it.key(), v);
        } else if (it.key() == QLatin1String("s3_keys")) {
            QJsonArray keys;
            // Trimming also drops lines made only of spaces and a carriage return at a line's end:
            // "a.csv", a blank line and " b.csv " give two keys, a.csv and b.csv.
            for (const QString& k : v.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!k.trimmed().isEmpty()) keys.append(k.trimmed());
            d.insert(it.key(), keys);
        } else {
            // Other fields pass through as typed, without trimming. This includes port, whose text
            // the relational reader converts.
            d.insert(it.key(), v);
        }
    }
    ConnConfPtr out;
    // The two file kinds have their readers behind ConnConfFactory; the function in detail does
    // not know them and would return null.
    switch (kind) {
    case VNTConn::LOCAL_FILE:
    case VNTConn::NODE_FILE: out = ConnConfFactory::from_dict(d); break;
    default: out = detail::conn_conf_kind_from_dict(kind, d); break;
    }
    if (!out) throw CoreError(ErrorKind::KeyError, QStringLiteral("%1 connections cannot be defined").arg(vnt_conn_name(kind)));
    if (!bypass_validation) {
        // Validation sees the finished object, so the same rules apply to a form as to a stored
        // configuration. The exception puts the field before the message, as in "host: Please
        // enter the database server".
        const auto [field, message] = out->validate();
        if (!field.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("%1: %2").arg(field, message));
    }
    return out;
}

}  // namespace vantoracore
