#pragma once
// Connections the user saved by name (S3 buckets, databases, worker folders), one store file per region.
// Secret fields are kept in the secret store; the file holds only their references.
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/op_result.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vantoracore {

struct DefinedConnection {
    QString uuid, name, key, tree_path;  // key: "<tree_path>/<name>" (the name alone without a path)
    CloudRegionPtr region;
    ConnConfPtr conn_conf;  // secrets resolved; a secret the store no longer holds reads empty
    bool can_write = true, editable = true, is_worker_node = false, ready = false;
    QString node_instance_id;
    // Secret fields whose stored value is gone (e.g. kept in memory by an earlier run): loading refuses them.
    QStringList missing_secret_fields;

    QString friendly_desc() const;  // "<name> (<connection>)", never secrets
};

// The configuration to read `conn` with, its secrets resolved: a user error "Credentials for <name> are not
// stored; edit the connection" when one is gone. Every reader of a saved connection goes through here.
struct ConnConfResult {
    ConnConfPtr conn_conf;
    OPResult op_result;
};
// A saved connection's configuration names it (`ConnConf::defined_conn_uuid`); built-in ones do not.
ConnConfResult resolve_secrets(const DefinedConnection& conn);
bool is_saved(const DefinedConnection& conn);  // one the user saved, not a built-in one
// A configuration read without the explorer (every load of a worksheet on its worker: another worker, other
// sampling, fresh data for a worksheet file, a reconnect, Reload) with the secrets of the saved connection of
// `region` that reads the same source (kind, server, database, user and the like; the query, keys, table,
// sampling and worksheet aside), resolved through the overload above. A step list that came back from a worker,
// or from a worksheet file, carries no secrets. Without such a connection the configuration keeps its own values,
// references resolved. A configuration that names its saved connection takes the secrets of that one alone, else
// keeps those it holds; matching by source is only for one that names none. Reads the store file and the secret
// store: job threads only.
ConnConfResult resolve_secrets(const ConnConf& conn, const CloudRegionPtr& region);

// `back` (a worksheet's source as its worker gives it back: no secrets) with the secrets and the saved connection
// of `held`, the worksheet's own source, when both read the same source through the same saved connection (or
// `back` names none); null otherwise, or when `back` holds secrets itself or `held` holds none.
ConnConfPtr with_held_secrets(const ConnConf& back, const ConnConf& held);

class DefinedConnectionProvider {  // thr: S
public:
    static inline const QString LOCAL_FILES_UUID = QStringLiteral("11111111-1111-1111-1111-111111111111");
    static inline const QString LOCAL_FILES_NAME = QStringLiteral("Local Files");

    explicit DefinedConnectionProvider(CloudRegionPtr region);

    // The built-in "Local Files" first, then one built-in worker-files connection (`NodeFileConnConf`, named
    // like the worker, ready while it is) per worker of the region's cached list, then the saved ones in the
    // order they were created. A damaged store file gives an error result naming it (and the built-in entries
    // alone). Built-in entries are read-only.
    ListResult<DefinedConnection> get_conn_list();
    IdResult create(const QString& name, ConnConfPtr conn_conf, const QString& tree_path, bool can_write);
    // An empty secret field keeps the stored value.
    OPResult update(const QString& conn_uuid, const QString& name, ConnConfPtr conn_conf, const QString& tree_path,
                    bool can_write);
    ItemResult<DefinedConnection> get_conn(const QString& conn_uuid);
    OPResult delete_conn(const QString& conn_uuid);

    CloudRegionPtr region() const { return m_region; }
    QString store_path() const;  // <home>/connections/<region's hash key, encoded as a file name>.json

private:
    CloudRegionPtr m_region;
    QMutex m_lock;  // one read-modify-write of the store file at a time
};
using DefinedConnectionProviderPtr = std::shared_ptr<DefinedConnectionProvider>;

struct DefinedConnectionProviderFactory {
    // One provider per region (by hash key); no region = this machine's.
    static DefinedConnectionProviderPtr get_defined_conn_provider(CloudRegionPtr region);
};

namespace testing {
// Tests: called with the operation's name ("list", "create", "update", "get", "delete") as each provider
// operation starts, so a test can make the store raise or stall; empty function: none.
void set_defined_conn_fault(std::function<void(const QString& op)> fault);
}  // namespace testing

}  // namespace vantoracore
