#include "vantoracore/defined_connections.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/locks.h"
#include "vantoracore/log.h"
#include "vantoracore/secret_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <sys/stat.h>
#include <vector>

namespace vantoracore {

namespace {

constexpr int kStoreVersion = 1;
const QString kArea = QStringLiteral("connections");
const QString kReadOnly = QStringLiteral("This connection is read-only");

Logger& logger() { return log_manager_glbl().get_logger(); }

QStringList secret_field_names(const ConnConf& c) {
    QStringList out;
    for (const ConnField& f : c.fields())
        if (f.secret) out << f.name;
    return out;
}

// A store file that cannot be read as ours: reading shows it, writing is refused so nothing in it is lost.
struct DamagedStore : CoreError {
    explicit DamagedStore(const QString& path)
        : CoreError(ErrorKind::ValueError,
                    QStringLiteral("The saved connections file %1 is damaged; fix or remove it to change connections")
                        .arg(path)) {}
};

// The entries of the store file; none when it does not exist yet. Each entry is checked to read back.
QJsonArray read_entries(const QString& path) {
    QFile f(path);
    if (!f.exists()) return {};
    if (!f.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1: %2").arg(path, f.errorString()));
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) throw DamagedStore(path);
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("version")).toInt(-1) != kStoreVersion) throw DamagedStore(path);
    const QJsonValue list = root.value(QStringLiteral("connections"));
    if (!list.isArray()) throw DamagedStore(path);
    QSet<QString> seen;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject e = v.toObject();
        const QString uuid = e.value(QStringLiteral("uuid")).toString();
        if (!v.isObject() || QUuid::fromString(uuid).isNull() || seen.contains(uuid) ||
            !e.value(QStringLiteral("name")).isString() || !e.value(QStringLiteral("conn_conf")).isObject())
            throw DamagedStore(path);
        seen.insert(uuid);
        try {
            ConnConfFactory::from_dict(e.value(QStringLiteral("conn_conf")).toObject());
        } catch (const CoreError&) {
            throw DamagedStore(path);
        }
    }
    return list.toArray();
}

void write_entries(const QString& path, const QJsonArray& entries) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create %1").arg(dir));
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    QJsonObject root;
    root.insert(QStringLiteral("version"), kStoreVersion);
    root.insert(QStringLiteral("connections"), entries);
    AtomicFile::write(path, QJsonDocument(root).toJson(QJsonDocument::Indented), 0600);
}

int index_of(const QJsonArray& entries, const QString& uuid) {
    for (int i = 0; i < entries.size(); ++i)
        if (entries.at(i).toObject().value(QStringLiteral("uuid")).toString() == uuid) return i;
    return -1;
}

// Moves each non-empty secret field of `dict` into the store, leaving its reference. An empty field keeps the
// reference `old` holds for it, if any. The references made are added to `made`.
void stash_secrets(QJsonObject& dict, const QStringList& names, const QJsonObject& old, QStringList& made,
                   OPResult& result) {
    for (const QString& name : names) {
        const QString value = dict.value(name).toString();
        if (value.isEmpty()) {
            const QString kept = old.value(name).toString();
            if (SecretStore::is_ref(kept)) dict.insert(name, kept);
            else dict.remove(name);
            continue;
        }
        OPResult warning;
        const QString ref = secret_store_glbl().put(kArea, value, &warning);
        made << ref;
        dict.insert(name, ref);
        for (const QString& w : warning.msgs) result.add_warning(w);
        // Every save that keeps a secret in memory says so, not only the process's first.
        if (secret_store_glbl().values_end_with_process() && !result.msgs.contains(MemorySecretBackend::KEPT_UNTIL_EXIT))
            result.add_warning(MemorySecretBackend::KEPT_UNTIL_EXIT);
    }
}

QStringList refs_in(const QJsonObject& dict) {
    QStringList out;
    for (auto it = dict.begin(); it != dict.end(); ++it)
        if (it->isString() && SecretStore::is_ref(it->toString())) out << it->toString();
    return out;
}

void remove_refs(const QStringList& refs) {
    for (const QString& r : refs) secret_store_glbl().remove(r);
}

// The stored dict with its references replaced by their values; fields whose value is gone read empty and
// are named in `missing`.
ConnConfPtr resolve_dict(QJsonObject dict, QStringList& missing) {
    const ConnConfPtr with_refs = ConnConfFactory::from_dict(dict);
    bool changed = false;
    for (const QString& name : secret_field_names(*with_refs)) {
        const QString text = dict.value(name).toString();
        if (!SecretStore::is_ref(text)) continue;
        const std::optional<QString> value = secret_store_glbl().get(text);
        if (!value) missing << name;
        dict.insert(name, value.value_or(QString()));
        changed = true;
    }
    return changed ? ConnConfFactory::from_dict(dict) : with_refs;
}

// Where the connection sits in the explorer's tree: its folder path, then its name, parts joined by "/".
QString connection_key(const QString& tree_path, const QString& name) {
    QString folders = tree_path;
    while (folders.startsWith(u'/')) folders.remove(0, 1);
    while (folders.endsWith(u'/')) folders.chop(1);
    return folders.isEmpty() ? name : folders + u'/' + name;
}

DefinedConnection from_entry(const QJsonObject& e, const CloudRegionPtr& region) {
    DefinedConnection c;
    c.uuid = e.value(QStringLiteral("uuid")).toString();
    c.name = e.value(QStringLiteral("name")).toString();
    c.tree_path = e.value(QStringLiteral("tree_path")).toString();
    c.can_write = e.value(QStringLiteral("can_write")).toBool(true);
    c.region = region;
    c.ready = true;
    c.conn_conf = resolve_dict(e.value(QStringLiteral("conn_conf")).toObject(), c.missing_secret_fields);
    c.key = connection_key(c.tree_path, c.name);
    return c;
}

DefinedConnection local_files(const CloudRegionPtr& region) {
    DefinedConnection c;
    c.uuid = DefinedConnectionProvider::LOCAL_FILES_UUID;
    c.name = DefinedConnectionProvider::LOCAL_FILES_NAME;
    c.region = region;
    c.conn_conf = std::make_shared<LocalFileConnConf>();
    c.key = c.name;
    c.can_write = false;
    c.editable = false;
    c.ready = true;
    return c;
}

// One built-in worker-files connection per worker the region's cached list holds (never asks the provider:
// listing must stay quick); its uuid follows the region and the worker, so it is the same on every listing.
QString worker_files_uuid(const CloudRegionPtr& region, const QString& instance_id) {
    static const QUuid ns = QUuid::fromString(QStringLiteral("{5b0d7e0e-63a4-4c1b-9d43-6a0cf1e4a7c2}"));
    return QUuid::createUuidV5(ns, region->hash_key() + u'/' + instance_id).toString(QUuid::WithoutBraces);
}

std::vector<DefinedConnection> worker_files(const CloudRegionPtr& region) {
    std::vector<DefinedConnection> out;
    if (!region) return out;
    for (const CloudNodePtr& node : cloud_manager_glbl().get_node_list(region)) {
        if (!node || node->instance_id.isEmpty() || node->state == NodeState::TERMINATED ||
            node->state == NodeState::SHUTTING_DOWN)
            continue;
        DefinedConnection c;
        c.uuid = worker_files_uuid(region, node->instance_id);
        c.name = node->name.isEmpty() ? node->instance_id : node->name;
        c.key = c.name;
        c.region = region;
        c.conn_conf = std::make_shared<NodeFileConnConf>();
        c.is_worker_node = true;
        c.node_instance_id = node->instance_id;
        c.ready = node->ready;
        c.editable = false;
        out.push_back(std::move(c));
    }
    return out;
}

bool is_built_in(const CloudRegionPtr& region, const QString& conn_uuid) {
    if (conn_uuid == DefinedConnectionProvider::LOCAL_FILES_UUID) return true;
    for (const DefinedConnection& c : worker_files(region))
        if (c.uuid == conn_uuid) return true;
    return false;
}

// A user error for what the caller passed, empty when it can be saved.
// `can_write` says whether data may be saved to the connection; a read-only connection is still the user's to edit.
QString check_input(const QString& name, const ConnConfPtr& conf) {
    if (name.trimmed().isEmpty()) return QStringLiteral("Please enter a name for the connection");
    if (!conf) return QStringLiteral("Please choose what the connection reads");
    try {
        ConnConfClassFactory::get_conn_conf_class(conf->conn_type);
    } catch (const CoreError&) {
        return QStringLiteral("Connections of this kind cannot be saved");
    }
    return {};
}

OPResult error_result(const QString& what, const CoreError& e) {
    if (dynamic_cast<const DamagedStore*>(&e)) return OPResult::user_fail(e.message());
    if (e.kind() == ErrorKind::TimeoutError)
        return OPResult::fail(QStringLiteral("Saved connections are busy; please try again"), e.message(),
                              OPResultErrorCode::BUSY);
    return OPResult::fail(what, e.message());
}

// The key a configuration names its saved connection by; the store's entries hold it as their own uuid only.
const QString kOwnKey = QStringLiteral("defined_conn_uuid");

}  // namespace

bool is_saved(const DefinedConnection& conn) {
    return !conn.uuid.isEmpty() && !conn.is_worker_node && conn.uuid != DefinedConnectionProvider::LOCAL_FILES_UUID;
}

QString DefinedConnection::friendly_desc() const {
    if (!conn_conf) return name;
    return QStringLiteral("%1 (%2)").arg(name, conn_conf->friendly_desc());
}

ConnConfResult resolve_secrets(const DefinedConnection& conn) {
    ConnConfResult out;
    const QString missing_text =
        QStringLiteral("Credentials for %1 are not stored; edit the connection").arg(conn.name);
    if (!conn.conn_conf) {
        out.op_result = OPResult::fail(QStringLiteral("The connection %1 has no data source").arg(conn.name));
        return out;
    }
    if (!conn.missing_secret_fields.isEmpty()) {
        out.op_result = OPResult::user_fail(missing_text);
        return out;
    }
    try {
        bool has_refs = false;
        for (const ConnField& f : conn.conn_conf->fields()) has_refs = has_refs || (f.secret && SecretStore::is_ref(f.value));
        if (!has_refs) {
            out.conn_conf = conn.conn_conf->clone();
        } else {
            // A configuration that still holds references (made elsewhere than the provider) is resolved here.
            QStringList missing;
            out.conn_conf = resolve_dict(conn.conn_conf->to_dict(SecretPolicy::Include), missing);
            if (!missing.isEmpty()) {
                out.conn_conf.reset();
                out.op_result = OPResult::user_fail(missing_text);
                return out;
            }
        }
        // What is read through a saved connection names it: every later read takes its secrets from that one.
        if (is_saved(conn)) out.conn_conf->defined_conn_uuid = conn.uuid;
        out.op_result = OPResult::ok();
    } catch (const CoreError& e) {
        out.op_result = error_result(QStringLiteral("Could not read the connection %1").arg(conn.name), e);
    }
    return out;
}

namespace {

// Where a configuration reads from, without what it reads there: a worksheet's source and the saved connection
// it was opened through differ in their query, keys, table, sampling, worksheet and text reading.
QJsonObject source_of(const ConnConf& c) {
    QJsonObject d = c.to_dict(SecretPolicy::Omit);
    for (const char* key : {"sql_query", "target_table_name", "s3_keys", "sampling_method", "sample_size",
                            "sample_size_app", "ws_uuid", "text_separator", "text_encoding", "defined_conn_uuid"})
        d.remove(QLatin1String(key));
    return d;
}

bool holds_own_secrets(const ConnConf& c, const QStringList& names) {
    const QJsonObject d = c.to_dict(SecretPolicy::Include);
    for (const QString& name : names) {
        const QString value = d.value(name).toString();
        if (value.isEmpty() || SecretStore::is_ref(value)) return false;
    }
    return true;
}

bool holds_a_secret(const ConnConf& c, const QStringList& names) {
    const QJsonObject d = c.to_dict(SecretPolicy::Include);
    for (const QString& name : names)
        if (!d.value(name).toString().isEmpty()) return true;
    return false;
}

// `conn` with the secret fields `fields` taken from `from`.
ConnConfResult with_secrets_of(const ConnConf& conn, const QJsonObject& from, const QStringList& fields) {
    QJsonObject dict = conn.to_dict(SecretPolicy::Include);
    for (const QString& name : fields) dict.insert(name, from.value(name));
    ConnConfResult out;
    out.conn_conf = ConnConfFactory::from_dict(dict);
    out.op_result = OPResult::ok();
    return out;
}

// A configuration that names the saved connection it was opened through reads with that connection's current
// secrets (a password edited there since), and with none of any other's. Where that connection cannot give them
// (deleted, edited to read elsewhere, its stored secret gone, the store unreadable) the configuration reads with
// what it holds; holding nothing, the words name what to fix. `self` is the configuration as its own connection.
ConnConfResult resolve_through_own(const ConnConf& conn, const CloudRegionPtr& region, const QStringList& names,
                                   const DefinedConnection& self) {
    const auto held_or = [&](OPResult why) {
        if (holds_a_secret(conn, names)) return resolve_secrets(self);
        ConnConfResult out;
        out.op_result = std::move(why);
        return out;
    };
    ItemResult<DefinedConnection> found;
    try {
        found = DefinedConnectionProviderFactory::get_defined_conn_provider(region)->get_conn(conn.defined_conn_uuid);
    } catch (const CoreError& e) {
        found.op_result = error_result(QStringLiteral("Could not read the saved connections"), e);
    }
    if (!found.op_result.success || !found.item) {
        if (found.op_result.error_code == OPResultErrorCode::NOT_FOUND)
            return held_or(OPResult::user_fail(QStringLiteral("The saved connection the worksheet was opened through (%1) "
                                                              "no longer exists; open the worksheet again from a saved "
                                                              "connection")
                                                   .arg(self.name)));
        logger().warning(QStringLiteral("The saved connection of %1 could not be read: %2")
                             .arg(self.name, found.op_result.msg.value_or(QString())));
        return held_or(found.op_result);
    }
    const DefinedConnection& saved = *found.item;
    if (!saved.conn_conf || saved.conn_conf->conn_type != conn.conn_type || source_of(*saved.conn_conf) != source_of(conn))
        return held_or(OPResult::user_fail(QStringLiteral("The saved connection %1 no longer reads %2; correct it, or open "
                                                          "the worksheet again from a connection that reads it")
                                               .arg(saved.name, self.name)));
    const ConnConfResult resolved = resolve_secrets(saved);
    if (!resolved.op_result.success || !resolved.conn_conf) return held_or(resolved.op_result);
    return with_secrets_of(conn, resolved.conn_conf->to_dict(SecretPolicy::Include), names);
}

}  // namespace

ConnConfResult resolve_secrets(const ConnConf& conn, const CloudRegionPtr& region) {
    const QStringList names = secret_field_names(conn);
    DefinedConnection own;
    own.name = conn.friendly_desc();
    own.conn_conf = conn.clone();
    if (names.isEmpty()) return resolve_secrets(own);
    // Matching by source below serves only a configuration that names no saved connection (one saved before they
    // were named, or a source typed in).
    if (!conn.defined_conn_uuid.isEmpty()) return resolve_through_own(conn, region, names, own);
    std::optional<ConnConfResult> refused;
    struct Alike {
        QString name;
        QJsonObject secrets;
    };
    std::vector<Alike> alike;  // the saved connections reading the same source, in creation order
    try {
        const QJsonObject wanted = source_of(conn);
        const ListResult<DefinedConnection> saved =
            DefinedConnectionProviderFactory::get_defined_conn_provider(region)->get_conn_list();
        for (const DefinedConnection& c : saved.items) {
            if (c.is_worker_node || !c.conn_conf || c.conn_conf->conn_type != conn.conn_type || source_of(*c.conn_conf) != wanted)
                continue;
            ConnConfResult resolved = resolve_secrets(c);
            if (!resolved.op_result.success) {
                if (!refused) refused = std::move(resolved);
                continue;
            }
            alike.push_back({c.name, resolved.conn_conf->to_dict(SecretPolicy::Include)});
        }
    } catch (const CoreError& e) {
        logger().warning(QStringLiteral("The saved connections could not be searched for %1: %2").arg(own.name, e.message()));
    }
    if (alike.empty()) {
        // A connection whose stored secret is gone (kept in memory by an earlier run) says so, unless the
        // configuration still holds its own.
        if (refused && !holds_own_secrets(conn, names)) return *refused;
        return resolve_secrets(own);
    }
    const auto with_secrets = [&](const QJsonObject& from, const QStringList& fields) {
        return with_secrets_of(conn, from, fields);
    };
    // The one connection of that source is the worksheet's own: its current secrets win (a password edited there
    // since the worksheet was opened).
    if (alike.size() == 1) return with_secrets(alike.front().secrets, names);
    // Look-alikes (the same server, database and user saved twice, one perhaps stale) never lend each other
    // theirs: the configuration keeps the secrets it holds, and one it lacks is taken only where the look-alikes
    // that agree with what it holds give the same value.
    const ConnConfResult held = resolve_secrets(own);
    if (!held.op_result.success || !held.conn_conf) return held;
    const QJsonObject mine = held.conn_conf->to_dict(SecretPolicy::Include);
    QStringList lacking;
    for (const QString& name : names)
        if (mine.value(name).toString().isEmpty()) lacking << name;
    if (lacking.isEmpty()) return held;
    std::vector<const Alike*> agreeing;
    for (const Alike& a : alike) {
        bool agrees = true;
        for (const QString& name : names)
            if (!lacking.contains(name) && a.secrets.value(name) != mine.value(name)) agrees = false;
        if (agrees) agreeing.push_back(&a);
    }
    if (agreeing.empty()) return held;
    bool differ = false;
    QStringList which;
    for (const Alike* a : agreeing) {
        which << a->name;
        for (const QString& name : lacking) differ = differ || a->secrets.value(name) != agreeing.front()->secrets.value(name);
    }
    if (differ) {
        ConnConfResult out;
        out.op_result = OPResult::user_fail(QStringLiteral("The saved connections %1 read %2 with different credentials; "
                                                           "delete or correct the stale one, or open the worksheet again "
                                                           "from its connection")
                                                .arg(which.join(QStringLiteral(", ")), own.name));
        return out;
    }
    return with_secrets(agreeing.front()->secrets, lacking);
}

ConnConfPtr with_held_secrets(const ConnConf& back, const ConnConf& held) {
    if (back.conn_type != held.conn_type) return nullptr;
    const QStringList names = secret_field_names(back);
    if (names.isEmpty() || holds_a_secret(back, names) || !holds_a_secret(held, names)) return nullptr;
    if (!back.defined_conn_uuid.isEmpty() && back.defined_conn_uuid != held.defined_conn_uuid) return nullptr;
    if (source_of(back) != source_of(held)) return nullptr;
    ConnConfPtr out = with_secrets_of(back, held.to_dict(SecretPolicy::Include), names).conn_conf;
    out->defined_conn_uuid = held.defined_conn_uuid;
    return out;
}

DefinedConnectionProvider::DefinedConnectionProvider(CloudRegionPtr region) : m_region(std::move(region)) {}

QString DefinedConnectionProvider::store_path() const {
    // Percent-encoding keeps distinct regions in distinct files ("local_container:x" and "local:container_x"
    // would meet under a plain replacement); a name too long for a file falls back to its SHA-256.
    QString file = QString::fromLatin1(QUrl::toPercentEncoding(m_region->hash_key(), {}, ".~"));
    if (file.toUtf8().size() > 120)
        file = QStringLiteral("h-") +
               QString::fromLatin1(QCryptographicHash::hash(m_region->hash_key().toUtf8(), QCryptographicHash::Sha256).toHex());
    return CoreDef::home_dir() + QStringLiteral("/connections/") + file + QStringLiteral(".json");
}

namespace {
std::function<void(const QString&)>& defined_conn_fault() {
    static std::function<void(const QString&)> fault;
    return fault;
}
// A test's fault for this operation, if one is set (it may throw or wait).
void fault_point(const QString& op) {
    if (const auto& fault = defined_conn_fault()) fault(op);
}
}  // namespace

void testing::set_defined_conn_fault(std::function<void(const QString& op)> fault) { defined_conn_fault() = std::move(fault); }

ListResult<DefinedConnection> DefinedConnectionProvider::get_conn_list() {
    fault_point(QStringLiteral("list"));
    ListResult<DefinedConnection> out;
    out.items.push_back(local_files(m_region));
    for (DefinedConnection& c : worker_files(m_region)) out.items.push_back(std::move(c));
    const std::size_t built_in = out.items.size();
    try {
        TimedLocker lk(m_lock, QStringLiteral("Saved connections are busy"));
        for (const QJsonValue& v : read_entries(store_path())) out.items.push_back(from_entry(v.toObject(), m_region));
        out.op_result = OPResult::ok();
    } catch (const CoreError& e) {
        out.items.resize(built_in);
        out.op_result = error_result(QStringLiteral("Could not read the saved connections"), e);
        logger().error(QStringLiteral("Listing saved connections: %1").arg(e.message()));
    }
    return out;
}

ItemResult<DefinedConnection> DefinedConnectionProvider::get_conn(const QString& conn_uuid) {
    fault_point(QStringLiteral("get"));
    ItemResult<DefinedConnection> out;
    if (conn_uuid == LOCAL_FILES_UUID) {
        out.item = local_files(m_region);
        out.op_result = OPResult::ok();
        return out;
    }
    for (DefinedConnection& c : worker_files(m_region)) {
        if (c.uuid != conn_uuid) continue;
        out.item = std::move(c);
        out.op_result = OPResult::ok();
        return out;
    }
    try {
        TimedLocker lk(m_lock, QStringLiteral("Saved connections are busy"));
        const QJsonArray entries = read_entries(store_path());
        const int i = index_of(entries, conn_uuid);
        if (i < 0) {
            out.op_result = OPResult::fail(QStringLiteral("This connection no longer exists"), {},
                                           OPResultErrorCode::NOT_FOUND);
            return out;
        }
        out.item = from_entry(entries.at(i).toObject(), m_region);
        out.op_result = OPResult::ok();
    } catch (const CoreError& e) {
        out.op_result = error_result(QStringLiteral("Could not read the saved connections"), e);
    }
    return out;
}

IdResult DefinedConnectionProvider::create(const QString& name, ConnConfPtr conn_conf, const QString& tree_path,
                                           bool can_write) {
    fault_point(QStringLiteral("create"));
    IdResult out;
    if (const QString problem = check_input(name, conn_conf); !problem.isEmpty()) {
        out.op_result = OPResult::user_fail(problem);
        return out;
    }
    QStringList made;
    try {
        TimedLocker lk(m_lock, QStringLiteral("Saved connections are busy"));
        QJsonArray entries = read_entries(store_path());
        out.op_result = OPResult::ok();
        QJsonObject dict = conn_conf->to_dict(SecretPolicy::Include);
        stash_secrets(dict, secret_field_names(*conn_conf), {}, made, out.op_result);
        dict.remove(kOwnKey);  // the entry's own uuid is its identity
        QJsonObject e;
        out.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.insert(QStringLiteral("uuid"), out.id);
        e.insert(QStringLiteral("name"), name.trimmed());
        e.insert(QStringLiteral("tree_path"), tree_path);
        e.insert(QStringLiteral("can_write"), can_write);
        e.insert(QStringLiteral("conn_conf"), dict);
        entries.append(e);
        write_entries(store_path(), entries);
        logger().info(QStringLiteral("Saved connection %1: %2").arg(name.trimmed(), conn_conf->friendly_long_desc()));
    } catch (const CoreError& e) {
        remove_refs(made);
        out.id.clear();
        out.op_result = error_result(QStringLiteral("Could not save the connection"), e);
        logger().error(QStringLiteral("Saving connection %1: %2").arg(name.trimmed(), e.message()));
    }
    return out;
}

OPResult DefinedConnectionProvider::update(const QString& conn_uuid, const QString& name, ConnConfPtr conn_conf,
                                           const QString& tree_path, bool can_write) {
    fault_point(QStringLiteral("update"));
    if (is_built_in(m_region, conn_uuid)) return OPResult::user_fail(kReadOnly);
    if (const QString problem = check_input(name, conn_conf); !problem.isEmpty())
        return OPResult::user_fail(problem);
    QStringList made;
    try {
        TimedLocker lk(m_lock, QStringLiteral("Saved connections are busy"));
        QJsonArray entries = read_entries(store_path());
        const int i = index_of(entries, conn_uuid);
        if (i < 0)
            return OPResult::fail(QStringLiteral("This connection no longer exists"), {}, OPResultErrorCode::NOT_FOUND);
        QJsonObject e = entries.at(i).toObject();
        const QJsonObject old = e.value(QStringLiteral("conn_conf")).toObject();
        OPResult result = OPResult::ok();
        QJsonObject dict = conn_conf->to_dict(SecretPolicy::Include);
        stash_secrets(dict, secret_field_names(*conn_conf), old, made, result);
        dict.remove(kOwnKey);  // the entry's own uuid is its identity
        e.insert(QStringLiteral("name"), name.trimmed());
        e.insert(QStringLiteral("tree_path"), tree_path);
        e.insert(QStringLiteral("can_write"), can_write);
        e.insert(QStringLiteral("conn_conf"), dict);
        entries.replace(i, e);
        write_entries(store_path(), entries);
        // Values replaced by new ones are no longer referenced.
        const QStringList kept = refs_in(dict);
        QStringList dropped;
        for (const QString& r : refs_in(old))
            if (!kept.contains(r)) dropped << r;
        remove_refs(dropped);
        logger().info(QStringLiteral("Updated connection %1: %2").arg(name.trimmed(), conn_conf->friendly_long_desc()));
        return result;
    } catch (const CoreError& e) {
        remove_refs(made);
        logger().error(QStringLiteral("Updating connection %1: %2").arg(name.trimmed(), e.message()));
        return error_result(QStringLiteral("Could not save the connection"), e);
    }
}

OPResult DefinedConnectionProvider::delete_conn(const QString& conn_uuid) {
    fault_point(QStringLiteral("delete"));
    if (is_built_in(m_region, conn_uuid)) return OPResult::user_fail(kReadOnly);
    try {
        TimedLocker lk(m_lock, QStringLiteral("Saved connections are busy"));
        QJsonArray entries = read_entries(store_path());
        const int i = index_of(entries, conn_uuid);
        if (i < 0)
            return OPResult::fail(QStringLiteral("This connection no longer exists"), {}, OPResultErrorCode::NOT_FOUND);
        const QJsonObject e = entries.at(i).toObject();
        entries.removeAt(i);
        write_entries(store_path(), entries);
        remove_refs(refs_in(e.value(QStringLiteral("conn_conf")).toObject()));
        logger().info(QStringLiteral("Deleted connection %1").arg(e.value(QStringLiteral("name")).toString()));
        return OPResult::ok();
    } catch (const CoreError& e) {
        logger().error(QStringLiteral("Deleting a connection: %1").arg(e.message()));
        return error_result(QStringLiteral("Could not delete the connection"), e);
    }
}

DefinedConnectionProviderPtr DefinedConnectionProviderFactory::get_defined_conn_provider(CloudRegionPtr region) {
    if (!region) region = std::make_shared<const LocalRegion>();
    static QMutex lock;
    static QHash<QString, DefinedConnectionProviderPtr> providers;
    TimedLocker lk(lock, QStringLiteral("Saved connections are busy"));
    DefinedConnectionProviderPtr& p = providers[region->hash_key()];
    if (!p) p = std::make_shared<DefinedConnectionProvider>(std::move(region));
    return p;
}

}  // namespace vantoracore
