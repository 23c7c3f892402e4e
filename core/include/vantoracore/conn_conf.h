#pragma once
// Where a worksheet's data comes from (a connection configuration) and which engine a worker should use.
#include "vantoracore/conn_types.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/text_encoding.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantoracore {

// Whether secret fields are written by to_dict: omitted for files, step dicts, exports and logs.
enum class SecretPolicy { Omit, Include };

// How a field is shown in a connection form.
struct UIMap {
    QString visible_name;
    bool is_required = false;
    QString default_value, tip;
    bool is_password = false, auto_display = true;
};

struct ConnField {
    QString name, value;
    std::optional<UIMap> ui_map;
    bool secret = false;
};

class ConnConf;
using ConnConfPtr = std::shared_ptr<ConnConf>;

class ConnConf {  // one thread at a time: clone before handing over
public:
    explicit ConnConf(VNTConn type) : conn_type(type) {}
    virtual ~ConnConf();

    VNTConn conn_type;
    QString ws_uuid;
    // The saved connection (its uuid) the source was opened through; empty for a built-in one, a source typed in
    // and dicts saved before it was kept. Later reads take their secrets from that connection alone.
    QString defined_conn_uuid;
    std::optional<QString> sampling_method;  // ALL | TOP | BOTTOM | RANDOM, case-insensitive
    std::optional<qint64> sample_size, sample_size_app;
    // How the load split and decoded a text source (a CSV, TSV or TXT file or bucket object), recorded with the
    // step for code that reads the source again; absent for other kinds and in dicts saved before it was kept.
    // Only the readers' own separators and encodings are accepted from a dict.
    std::optional<QChar> text_separator;
    std::optional<TextEncoding> text_encoding;

    virtual QString friendly_desc() const = 0;       // never secrets
    virtual QString friendly_long_desc() const = 0;  // never secrets
    virtual std::vector<ConnField> fields() const;   // declaration order; the sampling fields last
    // (field, message) of the first problem, ("", "") when valid; values are never echoed.
    virtual std::pair<QString, QString> validate(bool log_error = false) const;
    virtual ConnConfPtr clone() const = 0;
    virtual bool operator==(const ConnConf& other) const;
    bool operator!=(const ConnConf& other) const { return !(*this == other); }
    virtual QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const;

    bool is_local() const { return conn_type == VNTConn::LOCAL_FILE || conn_type == VNTConn::IN_MEMORY; }
    void read_common(const QJsonObject& d);  // ws_uuid and the sampling fields from a dict

protected:
    ConnConf(const ConnConf&) = default;
    ConnConf& operator=(const ConnConf&) = default;
};

// A file on this machine: CSV/TXT (separator detected), TSV, JSON, Parquet, XLSX or a worksheet file.
class LocalFileConnConf : public ConnConf {
public:
    explicit LocalFileConnConf(QString file_path = {}, std::optional<QString> sampling_method = {},
                               std::optional<qint64> sample_size = {});
    QString file_path;
    // How a text file was read, recorded by the load so a replay reads it the same way; absent in files
    // saved before it was recorded (the bytes decide then). An unknown value in a dict is refused.
    std::optional<TextEncoding> encoding;

    QString friendly_desc() const override;       // the file name
    QString friendly_long_desc() const override;  // the full path
    std::vector<ConnField> fields() const override;
    // Only an existing, readable, regular local file (symbolic links resolved); no URL scheme.
    std::pair<QString, QString> validate(bool log_error = false) const override;
    ConnConfPtr clone() const override { return std::make_shared<LocalFileConnConf>(*this); }
    QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const override;
    static std::shared_ptr<LocalFileConnConf> from_dict(const QJsonObject& d);

    // The path with a URL-like scheme ("http://", "s3://", "file:") refused: true when it names a local path.
    static bool is_plain_local_path(const QString& path);
};

// A frame already in this process, e.g. another worksheet's data.
class InMemoryConnConf : public ConnConf {
public:
    explicit InMemoryConnConf(DataFrame df = {}, QString ws_uuid = {});
    DataFrame df;

    QString friendly_desc() const override;
    QString friendly_long_desc() const override;
    std::pair<QString, QString> validate(bool log_error = false) const override;
    ConnConfPtr clone() const override { return std::make_shared<InMemoryConnConf>(*this); }
    bool operator==(const ConnConf& other) const override;
    // Stored as {"conn_type":"IN_MEMORY","ws_uuid":...}: the frame itself never goes into a dict.
    QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const override;
};

// A file on a worker; read there.
class NodeFileConnConf : public ConnConf {
public:
    explicit NodeFileConnConf(QString file_path = {});
    QString file_path;

    QString friendly_desc() const override;
    QString friendly_long_desc() const override;
    std::vector<ConnField> fields() const override;
    std::pair<QString, QString> validate(bool log_error = false) const override;
    ConnConfPtr clone() const override { return std::make_shared<NodeFileConnConf>(*this); }
    QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const override;
};

struct ConnConfFactory {
    // A QVariant holding a ConnConfPtr (returned as is) or a dict (QVariantMap / QJsonObject) with "conn_type".
    // KeyError for an unknown or missing kind, ValueError for a malformed dict.
    static ConnConfPtr create_or_get(const QVariant& value);
    static ConnConfPtr from_dict(const QJsonObject& d);
};

// The engine a worker should use; execution here is always DuckDB.
struct EngConf {
    VNTEng eng_type = VNTEng::AUTO;
    EngConf() = default;
    explicit EngConf(VNTEng type) : eng_type(type) {}
    bool operator==(const EngConf& o) const { return eng_type == o.eng_type; }
    bool operator!=(const EngConf& o) const { return !(*this == o); }
    QJsonObject to_dict() const;
    static EngConf from_dict(const QJsonObject& d);  // KeyError for an unknown engine
};

}  // namespace vantoracore

Q_DECLARE_METATYPE(vantoracore::ConnConfPtr)
Q_DECLARE_METATYPE(vantoracore::EngConf)
