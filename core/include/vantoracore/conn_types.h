#pragma once
// Kinds of data source and of execution engine, with their names, display names and icons.
#include <QMetaType>
#include <QString>
#include <vector>

namespace vantoracore {

enum class VNTConn {
    LOCAL_FILE, IN_MEMORY,                      // read on this machine
    NODE_FILE, S3,                              // read on a worker
    POSTGRESQL, COCKROACHDB, REDSHIFT, MYSQL, SQLITE,
    MSSQL, ORACLE, DB2, TERADATA, HANA, SNOWFLAKE, TRINO, HIVE, CLOUDERA, ATHENA, CUSTOM_DB,
    DYNAMODB, ELASTICSEARCH, OPENSEARCH
};

// Facts about one kind. Extension kinds need a driver that a worker may not carry.
struct VNTConnInfo {
    VNTConn conn = VNTConn::LOCAL_FILE;
    QString name;  // the member name, e.g. "LOCAL_FILE"
    bool is_relational = false;
    bool is_extension = false;
    QString extension_name;  // lower-case member name for extension kinds, empty otherwise

    // KeyError for a value that is not a member.
    static VNTConnInfo of(VNTConn conn);
};

const std::vector<VNTConn>& all_vnt_conns();
QString vnt_conn_name(VNTConn conn);                // "S3"; KeyError when unknown
VNTConn vnt_conn_from_name(const QString& name);     // case-insensitive; KeyError when unknown

struct VNTConnNames {
    // Display name of a kind ("PostgreSQL"); KeyError when unknown.
    static QString get_name(VNTConn conn);
    // Same from a key: the member name in any case or the extension name ("mssql"); KeyError when unknown.
    static QString get_name_with_str(const QString& key);
};

struct VNTConnIcons {
    // Resource path of the kind's picture under ":/rc/img/explorer_types/"; KeyError when unknown.
    static QString get_icon_path(VNTConn conn);
};

// Engine a worksheet asks for. It travels to the worker and into exported code; execution here is DuckDB.
enum class VNTEng { AUTO, PANDAS, DASK, RAPIDS, RAPIDS_DASK, SPARK };

const std::vector<VNTEng>& all_vnt_engs();
QString vnt_eng_name(VNTEng eng);              // "RAPIDS_DASK"; KeyError when unknown
VNTEng vnt_eng_from_name(const QString& name);  // case-insensitive; KeyError when unknown

}  // namespace vantoracore

Q_DECLARE_METATYPE(vantoracore::VNTConn)
Q_DECLARE_METATYPE(vantoracore::VNTEng)
