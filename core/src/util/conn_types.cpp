/*
 * Answers questions about data source kinds and engine kinds from two constant tables. A data
 * source kind goes through row_of, which uses the enum value as an index; names, and engines in
 * both directions, are found by scanning. Name lookups ignore case and outer spaces. A kind or
 * name without a row throws a KeyError CoreError, so callers never get a default. The lists of all
 * kinds are built from the same tables.
 */
#include "vantoracore/conn_types.h"

#include "vantoracore/errors.h"

#include <array>

namespace vantoracore {

namespace {

// The texts are literals, so a row owns nothing. `name` must be upper case, because lookups
// upper-case their input before comparing.
struct ConnRow {
    VNTConn conn;
    const char* name;
    const char* display;
    // Holds neither folder nor suffix, which get_icon_path adds: "laptop" becomes
    // ":/rc/img/explorer_types/laptop.png".
    const char* icon;  // file name under explorer_types/
    bool relational;
    bool extension;
};

// Kinds without a picture of their own share the nearest one: local data shows the laptop,
// worker files the cloud data picture, a custom database the generic database picture.
constexpr std::array<ConnRow, 23> kConnRows{{
    {VNTConn::LOCAL_FILE, "LOCAL_FILE", "Local File", "laptop", false, false},
    {VNTConn::IN_MEMORY, "IN_MEMORY", "In Memory", "laptop", false, false},
    {VNTConn::NODE_FILE, "NODE_FILE", "Ruzid Ivedur File", "cloud-data", false, false},
    {VNTConn::S3, "S3", "Amazon S3", "s3", false, false},
    {VNTConn::POSTGRESQL, "POSTGRESQL", "PostgreSQL", "postgresql", true, false},
    {VNTConn::COCKROACHDB, "COCKROACHDB", "CockroachDB", "cockroachdb", true, false},
    {VNTConn::REDSHIFT, "REDSHIFT", "Amazon Redshift", "redshift", true, false},
    {VNTConn::MYSQL, "MYSQL", "MySQL", "mysql", true, false},
    {VNTConn::SQLITE, "SQLITE", "SQLite", "sqlite", true, false},
    {VNTConn::MSSQL, "MSSQL", "Microsoft SQL Server", "mssql", true, true},
    {VNTConn::ORACLE, "ORACLE", "Oracle", "oracle", true, true},
    {VNTConn::DB2, "DB2", "IBM Db2", "db2", true, true},
    {VNTConn::TERADATA, "TERADATA", "Teradata", "teradata", true, true},
    {VNTConn::HANA, "HANA", "SAP HANA", "hana", true, true},
    {VNTConn::SNOWFLAKE, "SNOWFLAKE", "Snowflake", "snowflake", true, true},
    {VNTConn::TRINO, "TRINO", "Trino", "trino", true, true},
    {VNTConn::HIVE, "HIVE", "Apache Hive", "hive", true, true},
    {VNTConn::CLOUDERA, "CLOUDERA", "Cloudera", "cloudera", true, true},
    {VNTConn::ATHENA, "ATHENA", "Amazon Athena", "athena", true, true},
    {VNTConn::CUSTOM_DB, "CUSTOM_DB", "Custom Database", "database", true, true},
    {VNTConn::DYNAMODB, "DYNAMODB", "Amazon DynamoDB", "dynamodb", false, true},
    {VNTConn::ELASTICSEARCH, "ELASTICSEARCH", "Elasticsearch", "elasticsearch", false, true},
    {VNTConn::OPENSEARCH, "OPENSEARCH", "OpenSearch", "opensearch", false, true},
}};

// The enum value is the index, so the rows must stand in the order of the enum values, without
// gaps.
const ConnRow& row_of(VNTConn conn) {
    const auto i = static_cast<std::size_t>(conn);
    // The cast turns a negative value into a huge index, so the size test covers both ends: with
    // 23 rows, 23 and -1 both throw. It must come first, as the second test reads the row; that
    // one catches a row out of place.
    if (i >= kConnRows.size() || kConnRows[i].conn != conn)
        throw CoreError(ErrorKind::KeyError, QStringLiteral("Unknown data source kind %1").arg(static_cast<int>(conn)));
    return kConnRows[i];
}

// Scanned rather than indexed, so the order need not follow the enum values, but it is the order
// all_vnt_engs returns.
constexpr std::array<std::pair<VNTEng, const char*>, 6> kEngRows{{
    {VNTEng::AUTO, "AUTO"}, {VNTEng::PANDAS, "PANDAS"}, {VNTEng::DASK, "DASK"},
    {VNTEng::RAPIDS, "RAPIDS"}, {VNTEng::RAPIDS_DASK, "RAPIDS_DASK"}, {VNTEng::SPARK, "SPARK"},
}};

}  // namespace

VNTConnInfo VNTConnInfo::of(VNTConn conn) {
    const ConnRow& r = row_of(conn);
    VNTConnInfo info;
    info.conn = conn;
    info.name = QString::fromLatin1(r.name);
    info.is_relational = r.relational;
    info.is_extension = r.extension;
    // MSSQL gets "mssql"; for a kind that is no extension the field stays as constructed.
    if (r.extension) info.extension_name = info.name.toLower();
    return info;
}

const std::vector<VNTConn>& all_vnt_conns() {
    // Filled once, on the first call, even with several threads calling; the returned reference
    // stays valid afterwards.
    static const std::vector<VNTConn> all = [] {
        std::vector<VNTConn> v;
        for (const ConnRow& r : kConnRows) v.push_back(r.conn);
        return v;
    }();
    return all;
}

QString vnt_conn_name(VNTConn conn) { return QString::fromLatin1(row_of(conn).name); }

VNTConn vnt_conn_from_name(const QString& name) {
    // " mssql " becomes "MSSQL" and matches; an empty name matches no row and throws.
    const QString wanted = name.trimmed().toUpper();
    for (const ConnRow& r : kConnRows)
        if (wanted == QLatin1String(r.name)) return r.conn;
    // Quotes the caller's own spelling, cut to 64 characters to keep the message short.
    throw CoreError(ErrorKind::KeyError, QStringLiteral("Unknown data source kind: %1").arg(name.left(64)));
}

QString VNTConnNames::get_name(VNTConn conn) { return QString::fromUtf8(row_of(conn).display); }

QString VNTConnNames::get_name_with_str(const QString& key) {
    // Member names and extension names differ only in case, so one case-insensitive lookup serves both.
    return get_name(vnt_conn_from_name(key));
}

QString VNTConnIcons::get_icon_path(VNTConn conn) {
    return QStringLiteral(":/rc/img/explorer_types/") + QString::fromLatin1(row_of(conn).icon) + QStringLiteral(".png");
}

const std::vector<VNTEng>& all_vnt_engs() {
    static const std::vector<VNTEng> all = [] {
        std::vector<VNTEng> v;
        for (const auto& r : kEngRows) v.push_back(r.first);
        return v;
    }();
    return all;
}

QString vnt_eng_name(VNTEng eng) {
    for (const auto& r : kEngRows)
        if (r.first == eng) return QString::fromLatin1(r.second);
    throw CoreError(ErrorKind::KeyError, QStringLiteral("Unknown engine kind %1").arg(static_cast<int>(eng)));
}

// The whole name must match: "rapids_dask" gives RAPIDS_DASK, never RAPIDS.
VNTEng vnt_eng_from_name(const QString& name) {
    const QString wanted = name.trimmed().toUpper();
    for (const auto& r : kEngRows)
        if (wanted == QLatin1String(r.second)) return r.first;
    throw CoreError(ErrorKind::KeyError, QStringLiteral("Unknown engine kind: %1").arg(name.left(64)));
}

}  // namespace vantoracore
