// Saved connections and the secret store: round trips per kind, secrets kept only as references, the built-in
// local entry, read-only refusals, damaged store files, many threads, and secrets kept out of the log.
#include "test_common.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/init.h"
#include "vantoracore/secret_store.h"
#include "vantoracore/step.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <atomic>
#include <thread>
#include <vector>

using namespace vantoracore;

namespace {

// The built-in entry keeps one fixed uuid in every region, so the cases below can find it, and try
// to change it, without looking it up first.
const QString kLocalUuid = QStringLiteral("11111111-1111-1111-1111-111111111111");
// Compared in full with the message of a refused change, so a change of wording in the provider
// has to be made here too.
const QString kReadOnly = QStringLiteral("This connection is read-only");

// Builds a bucket source with two secret fields, the secret key and the session token. The token
// may be passed empty to stand for one that is not held. The access key id is not varied: two
// results differ in their secrets alone, which is what the look-alike cases need.
ConnConfPtr s3_conf(const QString& secret, const QString& token) {
    auto c = std::make_shared<S3ConnConf>();
    c->aws_region = QStringLiteral("eu-west-1");
    c->s3_bucket = QStringLiteral("sales-data");
    c->s3_keys = {QStringLiteral("2024/jan.csv")};
    c->aws_access_key_id = QStringLiteral("AKIDEXAMPLE");
    c->aws_secret_access_key = secret;
    c->aws_session_token = token;
    c->endpoint_url = QStringLiteral("http://127.0.0.1:4569");
    return c;
}

// Builds the one database source that most cases share. The argument goes into the password field
// as it is, so callers also pass an empty string (blank field) or a store reference instead of a
// plain value. The object is a RelationalConnConf in every case, which is why callers may use
// static_pointer_cast on the result.
ConnConfPtr pg_conf(const QString& password) {
    auto c = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
    c->host = QStringLiteral("db.internal");
    c->port = 5433;
    c->database = QStringLiteral("shop");
    c->user = QStringLiteral("reader");
    c->password = password;
    c->sql_query = QStringLiteral("SELECT * FROM items");
    return c;
}

// The same configuration with every secret field emptied, as a form sends it when the user left them blank.
ConnConfPtr without_secrets(const ConnConfPtr& c) {
    // Going through the dict also gives a new object, so the caller's configuration keeps its
    // secrets while the result can be changed freely.
    QJsonObject d = c->to_dict(SecretPolicy::Omit);
    return ConnConfFactory::from_dict(d);
}

// A provider of its own, so each case starts from an empty store file.
DefinedConnectionProviderPtr fresh_provider() {
    // The random region name gives the provider a store file no other case has touched. The secret
    // store, the log and the cloud manager stay shared by the whole process, so a case must look
    // up its own references there and not count entries.
    return DefinedConnectionProviderFactory::get_defined_conn_provider(
        std::make_shared<const LocalRegion>(QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

// A file that cannot be opened reads as empty bytes, the same as an empty file. Where that
// difference matters the caller has to check it, as round_trip does before it searches the bytes
// for secrets.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder is made first because a fresh provider may not have written anything yet. QVERIFY
// returns from this helper alone, so after a failed open the calling test goes on, already marked
// as failed. The file is closed when f goes out of scope, before the provider reads it.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The references the store file holds for the connection `uuid`, by field.
QJsonObject stored_conf(const QString& path, const QString& uuid) {
    // Qt's JSON conversions give empty values for the wrong type, so a damaged or absent file
    // falls through to an empty list here instead of needing its own checks.
    const QJsonArray list = QJsonDocument::fromJson(file_bytes(path)).object().value(QStringLiteral("connections")).toArray();
    for (const QJsonValue& v : list)
        if (v.toObject().value(QStringLiteral("uuid")).toString() == uuid)
            return v.toObject().value(QStringLiteral("conn_conf")).toObject();
    // An unknown uuid gives an empty object, so a later value() on it yields an empty string and
    // not a reference.
    return {};
}

// Lists the secret values in the order of fields(), empty ones included. A database without its
// password therefore gives a list holding one empty string, while a kind with no secret fields
// gives an empty list. The expected lists in the data tables rely on both the order and this
// difference.
QStringList secret_values(const ConnConf& c) {
    QStringList out;
    for (const ConnField& f : c.fields())
        if (f.secret) out << f.value;
    return out;
}

}  // namespace

// Qt Test runs initTestCase first and then each slot, once per row of the slot's _data table where
// there is one. Cases are kept apart by a provider for a random region, while the log capture, the
// global secret store and the cloud manager live on from case to case. Hence a case calls mark()
// before it judges log lines, and follows references it made itself.
class TestCoreDefinedConnections : public QObject {
    Q_OBJECT

    vnt_test::LogCapture m_log;

private Q_SLOTS:
    void initTestCase() {
        // Sets the base folder under the home directory; round_trip later checks that store files
        // land in its "connections" subfolder.
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        m_log.start(QDir::homePath() + QStringLiteral("/connections.log"), true);
    }

    void memory_store_basics() {
        // A store of its own: the global one may have warned already in this process.
        SecretStore store;
        m_log.mark();
        OPResult first, second;
        // The result argument is how put reports the missing keyring. Two separate results are
        // passed so that what the first call says cannot be mistaken for what the second one says.
        const QString ref = store.put(QStringLiteral("connections"), QStringLiteral("first-value-1"), &first);
        const QString ref2 = store.put(QStringLiteral("connections"), QStringLiteral("second-value-2"), &second);
        const QString warning = QStringLiteral(
            "Secrets are kept in memory only: no keyring is available; they are lost when the application ends.");
        QVERIFY(first.warning);
        // Keeping a value in memory counts as success with a warning, not as a failure, so a
        // caller that stops on a warning would lose a usable reference.
        QVERIFY(first.success);
        QCOMPARE(first.msgs, QStringList{warning});
        // With nothing to report, put leaves the result in its unknown state. A caller should
        // judge by the returned reference and not expect success to be set on each call.
        QVERIFY(second.is_unknown());  // no second warning
        QVERIFY(!second.warning);
        // The log is held to the same rule as the results: two puts, one line.
        QCOMPARE(m_log.since_mark().count(warning), 1);

        // The form is the prefix and a lower-case uuid without braces, 8 + 36 = 44 characters. The
        // anchors matter: they rule out a reference with part of the value tacked on at either
        // end.
        static const QRegularExpression form(QStringLiteral("^@secret:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY2(form.match(ref).hasMatch(), qPrintable(ref));
        QVERIFY(ref != ref2);
        QCOMPARE(store.get(ref), std::optional<QString>(QStringLiteral("first-value-1")));
        QCOMPARE(store.get(ref2), std::optional<QString>(QStringLiteral("second-value-2")));
        // Removing one reference must leave its neighbour alone, which the second lookup below
        // confirms.
        store.remove(ref);
        QCOMPARE(store.get(ref), std::nullopt);
        QCOMPARE(store.get(ref2), std::optional<QString>(QStringLiteral("second-value-2")));
        QCOMPARE(store.get(QStringLiteral("second-value-2")), std::nullopt);  // a value is not a reference
        // The right prefix is not enough: text after it that was never handed out finds nothing,
        // and the lookup ends quietly with no value.
        QCOMPARE(store.get(QStringLiteral("@secret:not-a-uuid")), std::nullopt);
    }

    void round_trip_data() {
        QTest::addColumn<ConnConfPtr>("conf");
        QTest::addColumn<ConnConfPtr>("edited");
        // The two configurations of a row are built separately on purpose. The columns hold shared
        // pointers, so one object used for both would make the edit in round_trip change the
        // expected values as well.
        QTest::newRow("s3") << s3_conf(QStringLiteral("s3-Secret-Value-7781"), QStringLiteral("s3-Token-Value-1204"))
                            << s3_conf(QStringLiteral("s3-Secret-Value-7781"), QStringLiteral("s3-Token-Value-1204"));
        QTest::newRow("postgresql") << pg_conf(QStringLiteral("pg-Password-5530")) << pg_conf(QStringLiteral("pg-Password-5530"));
        auto sqlite = std::make_shared<RelationalConnConf>(VNTConn::SQLITE);
        sqlite->database = QStringLiteral("/data/shop.sqlite");
        // clone() gives the edited column its own object here too. This row has an empty password,
        // so the loops over secrets skip it and the rest of the path is run without a single
        // reference.
        QTest::newRow("sqlite, no secret") << ConnConfPtr(sqlite) << sqlite->clone();
    }
    // Follows one connection through its whole life: create, list, look into the file, update,
    // read by uuid, resolve, read through a second provider, delete. The order matters, since the
    // references noted from the file after create are looked up again at the end to see that
    // delete cleared them.
    void round_trip() {
        QFETCH(ConnConfPtr, conf);
        QFETCH(ConnConfPtr, edited);
        // The edit changes a field that is not secret.
        if (auto s3 = std::dynamic_pointer_cast<S3ConnConf>(edited)) s3->s3_bucket = QStringLiteral("sales-archive");
        if (auto rel = std::dynamic_pointer_cast<RelationalConnConf>(edited)) rel->sql_query = QStringLiteral("SELECT 1");

        auto p = fresh_provider();
        const IdResult made = p->create(QStringLiteral("Sales"), conf, QStringLiteral("team/a"), true);
        QVERIFY2(made.op_result.success, qPrintable(made.op_result.msg.value_or(QString())));
        QVERIFY(!QUuid::fromString(made.id).isNull());

        ListResult<DefinedConnection> list = p->get_conn_list();
        QVERIFY(list.op_result.success);
        // Two entries: the built-in one, placed first, and the new one. Later counts in this case
        // drop back to one after the delete.
        QCOMPARE(list.items.size(), size_t(2));
        QCOMPARE(list.items[0].uuid, kLocalUuid);
        const DefinedConnection& c = list.items[1];
        QCOMPARE(c.uuid, made.id);
        QCOMPARE(c.name, QStringLiteral("Sales"));
        QCOMPARE(c.tree_path, QStringLiteral("team/a"));
        // The key is the tree path and the name joined by a slash: "team/a" and "Sales" give
        // "team/a/Sales".
        QCOMPARE(c.key, QStringLiteral("team/a/Sales"));
        QVERIFY(c.can_write && c.editable && c.ready);
        QVERIFY(c.missing_secret_fields.isEmpty());
        QVERIFY(*c.conn_conf == *conf);  // secrets resolved
        QVERIFY(c.region && *c.region == *p->region());

        // The file holds references only, and is private.
        const QByteArray bytes = file_bytes(p->store_path());
        // Without this check a missing file would pass the search below, as empty bytes contain no
        // secret.
        QVERIFY(!bytes.isEmpty());
        for (const QString& secret : secret_values(*conf)) {
            if (secret.isEmpty()) continue;
            QVERIFY2(!bytes.contains(secret.toUtf8()), bytes.constData());
        }
        // Taken before the update and kept until after the delete, because the file no longer
        // lists the entry by then and the references could not be read from it.
        const QJsonObject stored = stored_conf(p->store_path(), made.id);
        for (const ConnField& f : conf->fields())
            if (f.secret && !f.value.isEmpty()) QVERIFY(SecretStore::is_ref(stored.value(f.name).toString()));
        // In Qt's permission flags 0x0070 covers the group and 0x0007 everyone else, so the mask
        // must come out empty. Rights of the owner and the current user lie in higher digits and
        // are not tested.
        QCOMPARE(QFile::permissions(p->store_path()) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(p->store_path()).absolutePath(), QDir::homePath() + QStringLiteral("/.vantora/connections"));

        // Name, configuration and tree path change in one call, while the uuid stays the handle
        // for the reads that follow.
        const OPResult upd = p->update(made.id, QStringLiteral("Sales 2"), edited, QStringLiteral("team/b"), true);
        QVERIFY2(upd.success, qPrintable(upd.msg.value_or(QString())));
        const ItemResult<DefinedConnection> got = p->get_conn(made.id);
        QVERIFY(got.op_result.success && got.item);
        QCOMPARE(got.item->name, QStringLiteral("Sales 2"));
        QCOMPARE(got.item->tree_path, QStringLiteral("team/b"));
        QVERIFY(*got.item->conn_conf == *edited);
        // get_conn gives the configuration as it was saved; resolve_secrets is the step that also
        // writes the connection's uuid into it. The comparisons around this call show both: equal
        // to the edited one before, equal again after it only with the id taken out.
        const ConnConfResult read = resolve_secrets(*got.item);
        QVERIFY(read.op_result.success);
        // What is read through it names the connection; the rest is the connection's own.
        QCOMPARE(read.conn_conf->defined_conn_uuid, made.id);
        // The id is cleared so that the comparison below is about the connection's own fields.
        // That spoils this copy for the next step, which is why resolve_secrets is called a second
        // time there.
        read.conn_conf->defined_conn_uuid.clear();
        QVERIFY(*read.conn_conf == *edited);
        // A configuration read so and saved again (its query kept with the connection) leaves the store's entry
        // with its own uuid alone as its identity.
        ConnConfPtr named = resolve_secrets(*got.item).conn_conf;
        QVERIFY(p->update(made.id, QStringLiteral("Sales 2"), named, QStringLiteral("team/b"), true).success);
        // If the id were written into the entry, the entry would name itself inside its own
        // configuration, beside the uuid it already has.
        QVERIFY(!stored_conf(p->store_path(), made.id).contains(QStringLiteral("defined_conn_uuid")));

        // A provider reading the same file (as after a restart) sees the same.
        DefinedConnectionProvider again(p->region());
        // Built directly and not through the factory, so it begins without anything p may hold and
        // has to read the file. The secrets still resolve because the references lead into the
        // store shared by the process.
        QCOMPARE(again.get_conn_list().items.size(), size_t(2));
        QVERIFY(*again.get_conn(made.id).item->conn_conf == *edited);

        const OPResult del = p->delete_conn(made.id);
        QVERIFY(del.success);
        QCOMPARE(p->get_conn_list().items.size(), size_t(1));
        const ItemResult<DefinedConnection> gone = p->get_conn(made.id);
        // A deleted connection is an error with no item, told apart from other failures by its
        // code. Callers must test the item before they use it.
        QVERIFY(gone.op_result.error && !gone.item);
        QCOMPARE(gone.op_result.error_code, std::optional(OPResultErrorCode::NOT_FOUND));
        // Its secrets left the store with it.
        for (const ConnField& f : conf->fields())
            if (f.secret && !f.value.isEmpty()) QCOMPARE(secret_store_glbl().get(stored.value(f.name).toString()), std::nullopt);
    }

    // The local entry is not read from the store file: it is there beside a saved connection, is
    // found by uuid like one, and also shows in a region whose file does not exist. It is neither
    // editable nor writable, unlike the worker entries, which can be written to.
    void built_in_local_entry() {
        auto p = fresh_provider();
        QVERIFY(p->create(QStringLiteral("Db"), pg_conf(QStringLiteral("pw-local-entry-1")), {}, true).op_result.success);
        const ListResult<DefinedConnection> list = p->get_conn_list();
        QCOMPARE(list.items.size(), size_t(2));
        const DefinedConnection& local = list.items.front();
        QCOMPARE(local.uuid, kLocalUuid);
        QCOMPARE(local.name, QStringLiteral("Local Files"));
        QCOMPARE(local.conn_conf->conn_type, VNTConn::LOCAL_FILE);
        QVERIFY(!local.editable);
        QVERIFY(!local.can_write);
        const ItemResult<DefinedConnection> got = p->get_conn(kLocalUuid);
        QVERIFY(got.op_result.success);
        QCOMPARE(got.item->name, QStringLiteral("Local Files"));
        // Listed for every region, with that region.
        auto other = fresh_provider();
        QCOMPARE(other->get_conn_list().items.front().uuid, kLocalUuid);
        // Comparing with the region of the second provider shows that the entry is made for the
        // region asked, not shared from the first listing.
        QVERIFY(*other->get_conn_list().items.front().region == *other->region());
        QVERIFY(!QFile::exists(other->store_path()));  // listing writes nothing
    }

    // Only the built-in entry is not the user's to change.
    void built_in_refusals_data() {
        QTest::addColumn<QString>("op");
        QTest::newRow("update the built-in") << "update_builtin";
        QTest::newRow("delete the built-in") << "delete_builtin";
    }
    // Tries to change the built-in entry while a real connection is saved, so that a refusal which
    // still rewrote the file would show as changed bytes. It has to be a user error with the exact
    // wording, not a "not found".
    void built_in_refusals() {
        QFETCH(QString, op);
        auto p = fresh_provider();
        const IdResult made = p->create(QStringLiteral("Db"), pg_conf(QStringLiteral("pw-read-only-9")), {}, true);
        QVERIFY(made.op_result.success);
        // The snapshot is taken after create and before the refused call; the same bytes are
        // expected once the call has returned.
        const QByteArray before = file_bytes(p->store_path());
        const OPResult r = op == QLatin1String("update_builtin")
                               ? p->update(kLocalUuid, QStringLiteral("Mine"), std::make_shared<LocalFileConnConf>(), {}, true)
                               : p->delete_conn(kLocalUuid);
        QVERIFY(r.error);
        QVERIFY(r.user_error);
        QCOMPARE(r.msg, std::optional(kReadOnly));
        QCOMPARE(file_bytes(p->store_path()), before);
        QCOMPARE(p->get_conn_list().items.size(), size_t(2));
    }

    // Each worker the region's cached list holds gives a built-in worker-files entry after "Local Files":
    // ready as the worker is, the same uuid on every listing, readable by uuid and never the user's to change;
    // a terminated worker gives none, and the entries stay when the store file is damaged.
    void worker_files_entries() {
        auto p = fresh_provider();
        // Puts a worker into the cloud manager's remembered list, from which the listing takes its
        // worker entries. The node carries the random region of this case, so workers remembered
        // here do not turn up in the listings of other cases.
        const auto worker = [&](const QString& id, bool ready, NodeState state) {
            auto n = std::make_shared<CloudNode>();
            n->name = QStringLiteral("Worker ") + id;
            n->instance_id = id;
            n->region = p->region();
            n->ready = ready;
            n->state = state;
            cloud_manager_glbl().remember_node(n);
        };
        worker(QStringLiteral("i-1"), true, NodeState::RUNNING);
        worker(QStringLiteral("i-2"), false, NodeState::STOPPED);
        // The terminated worker is the one that must leave no entry, while the stopped one above
        // still gives an entry that is not ready.
        worker(QStringLiteral("i-3"), false, NodeState::TERMINATED);
        QVERIFY(p->create(QStringLiteral("Db"), pg_conf(QStringLiteral("pw-worker-entries-1")), {}, true).op_result.success);

        const ListResult<DefinedConnection> list = p->get_conn_list();
        QVERIFY(list.op_result.success);
        QStringList names;
        for (const DefinedConnection& c : list.items) names << c.name;
        // The order is part of what is promised: the local entry, then the workers, then saved
        // connections. The loop below relies on it when it takes positions 1 and 2 for i-1 and
        // i-2.
        QCOMPARE(names, (QStringList{"Local Files", "Worker i-1", "Worker i-2", "Db"}));
        for (int i : {1, 2}) {
            const DefinedConnection& c = list.items.at(i);
            QCOMPARE(c.conn_conf->conn_type, VNTConn::NODE_FILE);
            QVERIFY(c.is_worker_node);
            QCOMPARE(c.node_instance_id, i == 1 ? QStringLiteral("i-1") : QStringLiteral("i-2"));
            QCOMPARE(c.ready, i == 1);
            // Two separate rights: can_write is about saving data to the worker, editable about
            // changing the entry itself. A worker entry has the first without the second.
            QVERIFY(c.can_write);
            QVERIFY(!c.editable);
            QVERIFY(*c.region == *p->region());
        }
        const QString uuid = list.items.at(1).uuid;
        QVERIFY(!QUuid::fromString(uuid).isNull());
        // The entry is put together on listing and not saved, yet its uuid must not change between
        // listings, or a uuid kept from one listing would find nothing in the next.
        QCOMPARE(p->get_conn_list().items.at(1).uuid, uuid);
        const ItemResult<DefinedConnection> got = p->get_conn(uuid);
        QVERIFY(got.op_result.success);
        QCOMPARE(got.item->node_instance_id, QStringLiteral("i-1"));

        const QByteArray before = file_bytes(p->store_path());
        // Both calls are made while the list is built, before the loop body runs, so the byte
        // comparison after the loop covers the update and the delete together. The uuid is not in
        // the file, and the answer must still be the read-only refusal.
        for (const OPResult& r : {p->update(uuid, QStringLiteral("Mine"), std::make_shared<NodeFileConnConf>(), {}, true),
                                  p->delete_conn(uuid)}) {
            QVERIFY(r.user_error);
            QCOMPARE(r.msg, std::optional(kReadOnly));
        }
        QCOMPARE(file_bytes(p->store_path()), before);

        {
            // The inner block closes the file, so its bytes are on disk before the provider lists
            // again.
            QFile f(p->store_path());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("{ damaged");
        }
        const ListResult<DefinedConnection> damaged = p->get_conn_list();
        QVERIFY(damaged.op_result.error);
        // Local Files and the two workers are left, 1 + 2 = 3. The saved "Db" drops out because
        // its entry can no longer be read, and the error goes along with the shortened list
        // instead of replacing it.
        QCOMPARE(damaged.items.size(), size_t(3));
    }

    // A read-only connection (no data saved to it) is created, edited and deleted like any other.
    void read_only_connection_life_cycle() {
        auto p = fresh_provider();
        // The last argument becomes can_write. It limits what is saved to the connection, not the
        // entry, so the updates and the delete below must succeed with it false.
        const IdResult made = p->create(QStringLiteral("Ro"), pg_conf(QStringLiteral("pw-read-only-9")), {}, false);
        QVERIFY(made.op_result.success);
        QVERIFY(!p->get_conn(made.id).item->can_write);
        // The blank password is not a wish to erase the stored one; empty_secret_keeps_stored
        // checks that rule in detail.
        QVERIFY(p->update(made.id, QStringLiteral("Ro2"), pg_conf({}), {}, false).success);
        const ItemResult<DefinedConnection> got = p->get_conn(made.id);
        QCOMPARE(got.item->name, QStringLiteral("Ro2"));
        QVERIFY(!got.item->can_write);
        QVERIFY(p->update(made.id, QStringLiteral("Ro2"), pg_conf({}), {}, true).success);
        QVERIFY(p->get_conn(made.id).item->can_write);
        QVERIFY(p->delete_conn(made.id).success);
        QCOMPARE(p->get_conn_list().items.size(), size_t(1));
    }

    void empty_secret_keeps_stored_data() {
        QTest::addColumn<ConnConfPtr>("conf");
        QTest::addColumn<ConnConfPtr>("replaced");
        // Each secret field is filled on both sides, since the test expects a real reference for
        // each one and a new value to replace it.
        QTest::newRow("s3") << s3_conf(QStringLiteral("keep-Secret-3301"), QStringLiteral("keep-Token-3302"))
                            << s3_conf(QStringLiteral("new-Secret-3303"), QStringLiteral("new-Token-3304"));
        QTest::newRow("postgresql") << pg_conf(QStringLiteral("keep-Password-3305")) << pg_conf(QStringLiteral("new-Password-3306"));
    }
    // An update reads an empty secret field as "unchanged" and a filled one as "replace". The
    // first update must leave values and references as they were; the second must store the new
    // values and drop the old ones from the secret store, so that no value remains that nothing
    // refers to.
    void empty_secret_keeps_stored() {
        QFETCH(ConnConfPtr, conf);
        QFETCH(ConnConfPtr, replaced);
        auto p = fresh_provider();
        const IdResult made = p->create(QStringLiteral("Conn"), conf, {}, true);
        QVERIFY(made.op_result.success);
        const QJsonObject first_refs = stored_conf(p->store_path(), made.id);

        // Blank secrets: the stored ones stay, under the same references.
        QVERIFY(p->update(made.id, QStringLiteral("Renamed"), without_secrets(conf), {}, true).success);
        const DefinedConnection kept = *p->get_conn(made.id).item;
        QCOMPARE(kept.name, QStringLiteral("Renamed"));
        QCOMPARE(secret_values(*kept.conn_conf), secret_values(*conf));
        // The whole stored configuration is compared, references included: the update changed the
        // name, which is kept outside it. Storing the same value under a new reference would fail
        // here.
        QCOMPARE(stored_conf(p->store_path(), made.id), first_refs);

        // New secrets replace them; the old values leave the store.
        QVERIFY(p->update(made.id, QStringLiteral("Renamed"), replaced, {}, true).success);
        QCOMPARE(secret_values(*p->get_conn(made.id).item->conn_conf), secret_values(*replaced));
        for (const ConnField& f : conf->fields()) {
            if (!f.secret) continue;
            // Looked up by the reference noted before the updates, because the file now holds the
            // new one.
            const QString old_ref = first_refs.value(f.name).toString();
            QVERIFY(SecretStore::is_ref(old_ref));
            QCOMPARE(secret_store_glbl().get(old_ref), std::nullopt);
        }
    }

    void missing_secret_is_a_user_error_data() {
        QTest::addColumn<bool>("through_provider");
        QTest::newRow("saved connection") << true;
        QTest::newRow("configuration holding a reference") << false;
    }
    // Reaches the same state by two roads: a saved connection whose value is taken out of the
    // store, and a connection put together by hand whose password field holds a dead reference.
    // Both must resolve first and fail afterwards, with the same message naming the connection.
    void missing_secret_is_a_user_error() {
        QFETCH(bool, through_provider);
        const QString password = QStringLiteral("gone-Password-8812");
        DefinedConnection conn;
        if (through_provider) {
            auto p = fresh_provider();
            const IdResult made = p->create(QStringLiteral("Warehouse"), pg_conf(password), {}, true);
            QVERIFY(made.op_result.success);
            const ConnConfResult before = resolve_secrets(*p->get_conn(made.id).item);
            QVERIFY(before.op_result.success);
            QCOMPARE(std::static_pointer_cast<RelationalConnConf>(before.conn_conf)->password, password);
            // The value is gone, as after a restart with memory-only secrets.
            secret_store_glbl().remove(stored_conf(p->store_path(), made.id).value(QStringLiteral("password")).toString());
            // Reading the connection still works with its value gone. The field is named in
            // missing_secret_fields and left empty, so the dead reference does not pass for a
            // password and the connection can still be opened for editing.
            conn = *p->get_conn(made.id).item;
            QCOMPARE(conn.missing_secret_fields, QStringList{QStringLiteral("password")});
            QCOMPARE(std::static_pointer_cast<RelationalConnConf>(conn.conn_conf)->password, QString());
        } else {
            const QString ref = secret_store_glbl().put(QStringLiteral("connections"), password);
            conn.name = QStringLiteral("Warehouse");
            // The reference itself sits in the password field, and resolve_secrets swaps it for
            // the value. The name is set because the error message quotes it.
            conn.conn_conf = pg_conf(ref);
            QCOMPARE(std::static_pointer_cast<RelationalConnConf>(resolve_secrets(conn).conn_conf)->password, password);
            secret_store_glbl().remove(ref);
        }
        const ConnConfResult r = resolve_secrets(conn);
        QVERIFY(r.op_result.error);
        QVERIFY(r.op_result.user_error);
        QCOMPARE(r.op_result.msg, std::optional(QStringLiteral("Credentials for Warehouse are not stored; edit the connection")));
        // On failure no configuration is given back, so nobody can connect with a blank password
        // by overlooking the error.
        QVERIFY(!r.conn_conf);
    }

    // A source read again without the explorer (a worksheet's reconnect or Reload) takes the secrets of the saved
    // connection that reads the same place, whatever it reads there; the rest of its configuration stays its own.
    void source_read_again_takes_its_connection_secrets_data() {
        // Each row pairs a saved connection with a source that has no connection id, so the two
        // can be matched only by the place they read. An empty error column means success, and
        // then the secrets column is compared in full.
        QTest::addColumn<ConnConfPtr>("saved");
        QTest::addColumn<ConnConfPtr>("read_again");
        QTest::addColumn<bool>("value_gone");  // the saved connection's stored value is gone (memory, restarted)
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("error");
        // Makes a source that differs from the saved one in user or port, to show that both count
        // when a source is matched.
        const auto pg = [](const QString& password, const QString& user, int port) {
            auto c = std::static_pointer_cast<RelationalConnConf>(pg_conf(password));
            c->user = user;
            c->port = port;
            return c;
        };
        // What a worksheet holds once its steps came back from the worker: its own query, sampling and id.
        const auto as_worksheet_holds = [](ConnConfPtr c) {
            // The query, or the object key for a bucket, is changed on purpose: what is read there
            // must not hinder the match. The secrets are dropped last, so the "x" and "y" passed
            // in by the rows must not appear in a result.
            if (auto* db = dynamic_cast<RelationalConnConf*>(c.get())) db->sql_query = QStringLiteral("SELECT id FROM items");
            if (auto* bucket = dynamic_cast<S3ConnConf*>(c.get())) bucket->s3_keys = {QStringLiteral("2024/feb.csv")};
            c->sampling_method = QStringLiteral("TOP");
            c->sample_size = 50;
            c->ws_uuid = QStringLiteral("0b7d5f4e-3f55-4d3b-9b1e-2f1f7c1d9a10");
            return without_secrets(c);
        };
        QTest::newRow("database without its password") << pg_conf(QStringLiteral("pg-Saved-4410"))
                                                       << as_worksheet_holds(pg_conf(QStringLiteral("x"))) << false
                                                       << QStringList{QStringLiteral("pg-Saved-4410")} << QString();
        // With a single matching connection its current value wins over the one the source still
        // holds, so a password changed in the connection reaches open worksheets.
        QTest::newRow("password changed in the connection") << pg_conf(QStringLiteral("pg-New-7720"))
                                                            << pg_conf(QStringLiteral("pg-Old-7720")) << false
                                                            << QStringList{QStringLiteral("pg-New-7720")} << QString();
        // No match is not an error. The source resolves with what it holds, here one empty
        // password, hence a list with one empty string and not an empty list.
        QTest::newRow("another user: not its connection")
            << pg_conf(QStringLiteral("pg-Saved-4410")) << as_worksheet_holds(pg(QStringLiteral("x"), QStringLiteral("writer"), 5433))
            << false << QStringList{QString()} << QString();
        QTest::newRow("another port: not its connection")
            << pg_conf(QStringLiteral("pg-Saved-4410")) << as_worksheet_holds(pg(QStringLiteral("x"), QStringLiteral("reader"), 5434))
            << false << QStringList{QString()} << QString();
        QTest::newRow("bucket without its keys")
            << s3_conf(QStringLiteral("s3-Saved-Secret-3"), QStringLiteral("s3-Saved-Token-3"))
            << as_worksheet_holds(s3_conf(QStringLiteral("x"), QStringLiteral("y"))) << false
            << QStringList{QStringLiteral("s3-Saved-Secret-3"), QStringLiteral("s3-Saved-Token-3")} << QString();
        QTest::newRow("stored value gone, none held") << pg_conf(QStringLiteral("pg-Gone-1100"))
                                                      << as_worksheet_holds(pg_conf(QStringLiteral("x"))) << true << QStringList{}
                                                      << QStringLiteral("Credentials for Warehouse are not stored; edit the connection");
        // The same lost value as in the row above, but the source holds a password of its own and
        // goes on with it. The error is kept for the case where neither side has one.
        QTest::newRow("stored value gone, its own held") << pg_conf(QStringLiteral("pg-Gone-1100"))
                                                         << pg_conf(QStringLiteral("pg-Own-2200")) << true
                                                         << QStringList{QStringLiteral("pg-Own-2200")} << QString();
        // This kind has no secret fields, so the expected list is truly empty and a saved database
        // connection in the region must not disturb it.
        QTest::newRow("worker file, no secrets") << pg_conf(QStringLiteral("pg-Saved-4410"))
                                                 << ConnConfPtr(std::make_shared<NodeFileConnConf>(QStringLiteral("/data/a.csv")))
                                                 << false << QStringList{} << QString();
    }
    // Saves the row's connection and a decoy on another host, then resolves the bare source
    // against the region. The decoy has a password too, so matching by kind alone would show as a
    // wrong secret.
    void source_read_again_takes_its_connection_secrets() {
        QFETCH(ConnConfPtr, saved);
        QFETCH(ConnConfPtr, read_again);
        QFETCH(bool, value_gone);
        QFETCH(QStringList, secrets);
        QFETCH(QString, error);
        auto p = fresh_provider();
        const IdResult made = p->create(QStringLiteral("Warehouse"), saved, {}, true);
        QVERIFY(made.op_result.success);
        // Another connection of the region, to somewhere else, is never taken.
        auto elsewhere = std::static_pointer_cast<RelationalConnConf>(pg_conf(QStringLiteral("pg-Elsewhere-9")));
        elsewhere->host = QStringLiteral("other.internal");
        QVERIFY(p->create(QStringLiteral("Other"), elsewhere, {}, true).op_result.success);
        if (value_gone)
            secret_store_glbl().remove(stored_conf(p->store_path(), made.id).value(QStringLiteral("password")).toString());
        // Marked after the connections are saved, so the search at the end looks at the lines of
        // the resolve call alone.
        m_log.mark();
        const ConnConfResult r = resolve_secrets(*read_again, p->region());
        if (!error.isEmpty()) {
            QVERIFY(r.op_result.error);
            QVERIFY(r.op_result.user_error);
            QCOMPARE(r.op_result.msg, std::optional(error));
            return;
        }
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        QVERIFY(r.conn_conf);
        QCOMPARE(secret_values(*r.conn_conf), secrets);
        // Only the secrets came from the connection: what the worksheet reads and how stays its own.
        QCOMPARE(r.conn_conf->to_dict(SecretPolicy::Omit), read_again->to_dict(SecretPolicy::Omit));
        for (const QString& secret : secrets)
            if (!secret.isEmpty()) QVERIFY(!m_log.since_mark().contains(secret));
    }

    // Two saved connections to one server, database and user (one with a stale password): a worksheet opened
    // through one keeps the secrets it holds, whichever was saved first; one it lacks comes only from look-alikes
    // that give the same value.
    void look_alikes_never_lend_their_secrets_data() {
        // Saved connections that read the same place are look-alikes. The first four rows combine
        // which one holds the stale password with which one the worksheet came through, so a rule
        // such as "take the first saved" fails in at least one of them.
        QTest::addColumn<ConnConfPtr>("first");
        QTest::addColumn<ConnConfPtr>("second");
        QTest::addColumn<ConnConfPtr>("read_again");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("error");
        const QString stale = QStringLiteral("pg-Stale-5150"), good = QStringLiteral("pg-Good-6160");
        // Unlike as_worksheet_holds above, this keeps the secrets: these rows are about a source
        // that still has its own.
        const auto worksheet_of = [](ConnConfPtr c) {
            c->sampling_method = QStringLiteral("TOP");
            c->sample_size = 50;
            return c;
        };
        QTest::newRow("through the second, the first stale")
            << pg_conf(stale) << pg_conf(good) << worksheet_of(pg_conf(good)) << QStringList{good} << QString();
        QTest::newRow("through the first, the second stale")
            << pg_conf(good) << pg_conf(stale) << worksheet_of(pg_conf(good)) << QStringList{good} << QString();
        // A stale password is kept as well. The source holds it, and with two look-alikes that
        // disagree there is no telling that the other one is right for this worksheet.
        QTest::newRow("through the second, itself stale")
            << pg_conf(good) << pg_conf(stale) << worksheet_of(pg_conf(stale)) << QStringList{stale} << QString();
        QTest::newRow("through the first, itself stale")
            << pg_conf(stale) << pg_conf(good) << worksheet_of(pg_conf(stale)) << QStringList{stale} << QString();
        // Two matches are no trouble in themselves: they give the same password, so it does not
        // matter which one lends it.
        QTest::newRow("none held, the look-alikes agree")
            << pg_conf(good) << pg_conf(good) << without_secrets(pg_conf(good)) << QStringList{good} << QString();
        // With no password held and two different ones on offer, picking either would be a guess,
        // so the answer is an error that names both connections in the order they were saved.
        QTest::newRow("none held, the look-alikes differ")
            << pg_conf(stale) << pg_conf(good) << without_secrets(pg_conf(good)) << QStringList{}
            << QStringLiteral("The saved connections First, Second read PostgreSQL shop on db.internal with different credentials; "
                              "delete or correct the stale one, or open the worksheet again from its connection");
        // A bucket's secret key held, its session token not: only the look-alike with that key lends its token.
        QTest::newRow("key held, token from the look-alike with that key")
            << s3_conf(QStringLiteral("s3-Other-1"), QStringLiteral("s3-Token-Other-1"))
            << s3_conf(QStringLiteral("s3-Mine-2"), QStringLiteral("s3-Token-Mine-2"))
            << s3_conf(QStringLiteral("s3-Mine-2"), QString())
            << QStringList{QStringLiteral("s3-Mine-2"), QStringLiteral("s3-Token-Mine-2")} << QString();
    }
    // The connections are called First and Second because the expected message quotes these names.
    // The source has no connection id in these rows, so the result rests on the match by place and
    // on the secrets it holds.
    void look_alikes_never_lend_their_secrets() {
        QFETCH(ConnConfPtr, first);
        QFETCH(ConnConfPtr, second);
        QFETCH(ConnConfPtr, read_again);
        QFETCH(QStringList, secrets);
        QFETCH(QString, error);
        auto p = fresh_provider();
        QVERIFY(p->create(QStringLiteral("First"), first, {}, true).op_result.success);
        QVERIFY(p->create(QStringLiteral("Second"), second, {}, true).op_result.success);
        const ConnConfResult r = resolve_secrets(*read_again, p->region());
        if (!error.isEmpty()) {
            QVERIFY(r.op_result.error);
            QVERIFY(r.op_result.user_error);
            QCOMPARE(r.op_result.msg, std::optional(error));
            return;
        }
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        QVERIFY(r.conn_conf);
        QCOMPARE(secret_values(*r.conn_conf), secrets);
        QCOMPARE(r.conn_conf->to_dict(SecretPolicy::Omit), read_again->to_dict(SecretPolicy::Omit));
    }

    // A source opened through a saved connection names it, and every later read (after an export, a worksheet file
    // reopened, a reconnect) takes that connection's secrets alone, whichever look-alike was saved first. Where it
    // cannot give them, the source reads with what it holds; holding nothing, the words name what to fix.
    void named_connection_gives_its_secrets_data() {
        // The source names its connection here, so the rows check that the id decides and not the
        // match by place. The change column tells what happens to that connection between opening
        // and reading again: "edit", "delete", "forget" (its stored value is removed), "elsewhere"
        // (its host changes) or empty for nothing.
        QTest::addColumn<ConnConfPtr>("first");
        QTest::addColumn<ConnConfPtr>("second");
        QTest::addColumn<int>("through");  // 0: the first, 1: the second
        QTest::addColumn<bool>("held");    // the source still holds its secrets
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("error");
        const QString stale = QStringLiteral("pg-Stale-5150"), good = QStringLiteral("pg-Good-6160");
        // Has to be the same text as the password the "edit" branch of the test saves.
        const QString edited = QStringLiteral("pg-Edited-7170");
        const auto pg = [](const QString& pw) { return pg_conf(pw); };
        // The two look-alikes disagree and the source holds nothing, which is an error without an
        // id. With the id the named connection settles it.
        QTest::newRow("through the second, none held") << pg(stale) << pg(good) << 1 << false << QString() << QStringList{good} << QString();
        QTest::newRow("through the first, none held") << pg(good) << pg(stale) << 0 << false << QString() << QStringList{good} << QString();
        QTest::newRow("through the stale one, none held") << pg(stale) << pg(good) << 0 << false << QString() << QStringList{stale} << QString();
        // The connection's present password beats the one still held, so an edit takes effect
        // without opening the worksheet again.
        QTest::newRow("through the second, its password edited since")
            << pg(stale) << pg(good) << 1 << true << QStringLiteral("edit") << QStringList{edited} << QString();
        QTest::newRow("own deleted, the stale look-alike left, its own held")
            << pg(stale) << pg(good) << 1 << true << QStringLiteral("delete") << QStringList{good} << QString();
        // One look-alike is left and would match by place alone, yet its password must not be
        // lent: the source was opened through another connection, and its absence is reported
        // instead.
        QTest::newRow("own deleted, none held")
            << pg(stale) << pg(good) << 1 << false << QStringLiteral("delete") << QStringList{}
            << QStringLiteral("The saved connection the worksheet was opened through (PostgreSQL shop on db.internal) no "
                              "longer exists; open the worksheet again from a saved connection");
        QTest::newRow("own's stored value gone, its own held")
            << pg(stale) << pg(good) << 1 << true << QStringLiteral("forget") << QStringList{good} << QString();
        QTest::newRow("own's stored value gone, none held")
            << pg(stale) << pg(good) << 1 << false << QStringLiteral("forget") << QStringList{}
            << QStringLiteral("Credentials for Second are not stored; edit the connection");
        // The named connection still has a password, but it now belongs to another host. The
        // source keeps its own, and the next row shows that holding none leads to an error and not
        // to a password meant for elsewhere.
        QTest::newRow("own edited to read elsewhere, its own held")
            << pg(stale) << pg(good) << 1 << true << QStringLiteral("elsewhere") << QStringList{good} << QString();
        QTest::newRow("own edited to read elsewhere, none held")
            << pg(stale) << pg(good) << 1 << false << QStringLiteral("elsewhere") << QStringList{}
            << QStringLiteral("The saved connection Second no longer reads PostgreSQL shop on db.internal; correct it, or "
                              "open the worksheet again from a connection that reads it");
        QTest::newRow("bucket through the second, none held")
            << s3_conf(QStringLiteral("s3-Other-1"), QStringLiteral("s3-Token-Other-1"))
            << s3_conf(QStringLiteral("s3-Mine-2"), QStringLiteral("s3-Token-Mine-2")) << 1 << false << QString()
            << QStringList{QStringLiteral("s3-Mine-2"), QStringLiteral("s3-Token-Mine-2")} << QString();
    }
    // Plays a worksheet's life in order: open through a saved connection, set sampling, hand the
    // source over with or without its secrets, change the connection, and only then resolve again
    // by region. The second resolve gets no connection object, just the id inside the source.
    void named_connection_gives_its_secrets() {
        QFETCH(ConnConfPtr, first);
        QFETCH(ConnConfPtr, second);
        QFETCH(int, through);
        QFETCH(bool, held);
        QFETCH(QString, change);
        QFETCH(QStringList, secrets);
        QFETCH(QString, error);
        auto p = fresh_provider();
        const IdResult made_first = p->create(QStringLiteral("First"), first, {}, true);
        const IdResult made_second = p->create(QStringLiteral("Second"), second, {}, true);
        QVERIFY(made_first.op_result.success && made_second.op_result.success);
        const QString own = through == 0 ? made_first.id : made_second.id;
        // Opened as the explorer opens it, then given its own query and sampling.
        const ItemResult<DefinedConnection> saved = p->get_conn(own);
        QVERIFY(saved.item);
        const ConnConfResult opened = resolve_secrets(*saved.item);
        QVERIFY(opened.op_result.success);
        QCOMPARE(opened.conn_conf->defined_conn_uuid, own);
        opened.conn_conf->sampling_method = QStringLiteral("TOP");
        opened.conn_conf->sample_size = 50;
        // As a worker's step list or a worksheet file gives it back: the dict without secrets.
        const ConnConfPtr read_again =
            held ? opened.conn_conf->clone() : ConnConfFactory::from_dict(opened.conn_conf->to_dict(SecretPolicy::Omit));
        // The id has to survive both ways, the clone and the dict without secrets. If the dict
        // dropped it, the rows with nothing held would fall back to the match by place and test
        // something else.
        QCOMPARE(read_again->defined_conn_uuid, own);
        if (change == QLatin1String("delete")) {
            QVERIFY(p->delete_conn(own).success);
        } else if (change == QLatin1String("edit")) {
            // Worked on as a clone so that the saved item stays as it was read; its name is still
            // needed for the update.
            auto pw = std::static_pointer_cast<RelationalConnConf>(saved.item->conn_conf->clone());
            pw->password = QStringLiteral("pg-Edited-7170");
            QVERIFY(p->update(own, saved.item->name, pw, {}, true).success);
        } else if (change == QLatin1String("forget")) {
            // Takes the value out of the secret store and leaves the entry and its reference in
            // the file, the state that memory-only secrets are in after a restart.
            secret_store_glbl().remove(stored_conf(p->store_path(), own).value(QStringLiteral("password")).toString());
        } else if (change == QLatin1String("elsewhere")) {
            auto moved = std::static_pointer_cast<RelationalConnConf>(saved.item->conn_conf->clone());
            // Only the host moves. The clone carries the resolved password along, so the
            // connection is complete and can fail to fit only by its place.
            moved->host = QStringLiteral("other.internal");
            QVERIFY(p->update(own, saved.item->name, moved, {}, true).success);
        }
        m_log.mark();
        const ConnConfResult r = resolve_secrets(*read_again, p->region());
        if (!error.isEmpty()) {
            QVERIFY(r.op_result.error);
            QVERIFY(r.op_result.user_error);
            QCOMPARE(r.op_result.msg, std::optional(error));
            return;
        }
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        QVERIFY(r.conn_conf);
        QCOMPARE(secret_values(*r.conn_conf), secrets);
        // What the source reads and how, and the connection it names, stay its own.
        QCOMPARE(r.conn_conf->to_dict(SecretPolicy::Omit), read_again->to_dict(SecretPolicy::Omit));
        for (const QString& secret : secrets)
            if (!secret.isEmpty()) QVERIFY(!m_log.since_mark().contains(secret));
    }

    // A worksheet file of the previous version names no saved connection: its source is matched by server,
    // database and user as before, and an older reader's dict reads the same with the key added.
    void source_from_an_older_file_is_matched_data() {
        // A filled second password adds a look-alike called Copy, which turns the clear match into
        // a disagreement. The secret column is left empty in that row because the test takes its
        // error branch.
        QTest::addColumn<QString>("second_password");  // empty: one saved connection of that source
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("error");
        QTest::newRow("one connection of that source") << QString() << QStringLiteral("pg-Saved-8180") << QString();
        QTest::newRow("two look-alikes that differ")
            << QStringLiteral("pg-Other-9190") << QString()
            << QStringLiteral("The saved connections Warehouse, Copy read PostgreSQL shop on db.internal with different "
                              "credentials; delete or correct the stale one, or open the worksheet again from its connection");
    }
    // Does two things with one old step: resolves its source through the match by place, and then
    // checks that adding a connection id changes nothing else in the dict. The second part runs
    // for both rows, after either outcome.
    void source_from_an_older_file_is_matched() {
        QFETCH(QString, second_password);
        QFETCH(QString, secret);
        QFETCH(QString, error);
        auto p = fresh_provider();
        QVERIFY(p->create(QStringLiteral("Warehouse"), pg_conf(QStringLiteral("pg-Saved-8180")), {}, true).op_result.success);
        if (!second_password.isEmpty())
            QVERIFY(p->create(QStringLiteral("Copy"), pg_conf(second_password), {}, true).op_result.success);
        // A LOAD step as the previous version wrote it into a worksheet file.
        const QByteArray old_step = R"({"step_type": "LOAD", "run_on_node": false, "step_params": {"CONN_CONF": {
            "conn_type": "POSTGRESQL", "host": "db.internal", "port": 5433, "database": "shop", "user": "reader",
            "schema": "", "options": "", "sql_query": "SELECT * FROM items", "target_table_name": "",
            "ws_uuid": "7b0c2f5e-1111-4222-8333-944455556666", "sampling_method": "TOP", "sample_size": 50}}})";
        // Parsed through Step, the way a worksheet file is read, so the step's own handling of
        // CONN_CONF is covered. The text has neither a password nor a connection id.
        const Step step = Step::from_dict(QJsonDocument::fromJson(old_step).object());
        const ConnConfPtr source = step.conn_conf();
        QVERIFY(source);
        // A missing key must read as an empty id; that is what sends the source to the match by
        // place.
        QVERIFY(source->defined_conn_uuid.isEmpty());
        const ConnConfResult r = resolve_secrets(*source, p->region());
        if (!error.isEmpty()) {
            QVERIFY(r.op_result.user_error);
            QCOMPARE(r.op_result.msg, std::optional(error));
        } else {
            QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
            QCOMPARE(secret_values(*r.conn_conf), QStringList{secret});
            QCOMPARE(r.conn_conf->to_dict(SecretPolicy::Omit), source->to_dict(SecretPolicy::Omit));
        }
        // This version's dict, the connection named, is the same source to a reader that knows no such key.
        ConnConfPtr named = source->clone();
        // A random id that belongs to no saved connection is enough, because this part looks at
        // the dict and does not resolve it.
        named->defined_conn_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonObject dict = named->to_dict(SecretPolicy::Omit);
        QVERIFY(dict.contains(QStringLiteral("defined_conn_uuid")));
        const ConnConfPtr read = ConnConfFactory::from_dict(dict);
        QCOMPARE(read->defined_conn_uuid, named->defined_conn_uuid);
        dict.remove(QStringLiteral("defined_conn_uuid"));
        // With the one key taken out the dicts must be equal. It follows that an empty id is left
        // out when written: the source's own dict would otherwise carry a key that the other one
        // has just lost.
        QCOMPARE(dict, source->to_dict(SecretPolicy::Omit));
    }

    // A worksheet's load step as its worker gives it back (after an export or a worker-only step) holds no secret:
    // it takes the secrets and the connection of the source the worksheet holds, and only of that source.
    void source_back_from_a_worker_keeps_what_it_held_data() {
        // "held" is the source the worksheet has, "back" the one in the step a worker returned. An
        // empty secrets column stands for refusal, where with_held_secrets gives no configuration
        // at all.
        QTest::addColumn<ConnConfPtr>("held");
        QTest::addColumn<ConnConfPtr>("back");
        QTest::addColumn<QStringList>("secrets");  // empty: nothing taken
        // Sets the id on the object it is given and hands the same pointer on, so each row must
        // pass a newly built configuration.
        const auto named = [](ConnConfPtr c, const QString& id) {
            c->defined_conn_uuid = id;
            return c;
        };
        const QString id = QStringLiteral("0d4f7a52-7d8e-4b7a-9f53-2f7c3c1e7b10");
        const QString good = QStringLiteral("pg-Good-6160");
        QTest::newRow("same source, the id kept") << named(pg_conf(good), id) << named(without_secrets(pg_conf(good)), id)
                                                  << QStringList{good};
        QTest::newRow("same source, an agent that drops the id")
            << named(pg_conf(good), id) << without_secrets(pg_conf(good)) << QStringList{good};
        QTest::newRow("an older source naming none") << pg_conf(good) << without_secrets(pg_conf(good)) << QStringList{good};
        // Comes back without an id, so the differing user is the one thing that tells it from the
        // held source.
        auto other_user = std::static_pointer_cast<RelationalConnConf>(without_secrets(pg_conf(good)));
        other_user->user = QStringLiteral("writer");
        QTest::newRow("another user") << named(pg_conf(good), id) << ConnConfPtr(other_user) << QStringList{};
        // The same server, database and user, but the two ids name different connections. The ids
        // win and nothing is taken.
        QTest::newRow("another saved connection")
            << named(pg_conf(good), id) << named(without_secrets(pg_conf(good)), QStringLiteral("9a1c0f6e-0000-4000-8000-000000000001"))
            << QStringList{};
        // A source that returns with its own password is left alone; the held one must not replace
        // it.
        QTest::newRow("secrets of its own") << named(pg_conf(good), id) << named(pg_conf(QStringLiteral("pg-Other-1")), id)
                                            << QStringList{};
        QTest::newRow("bucket") << named(s3_conf(QStringLiteral("s3-Mine-2"), QStringLiteral("s3-Token-2")), id)
                                << named(without_secrets(s3_conf(QStringLiteral("x"), QStringLiteral("y"))), id)
                                << QStringList{QStringLiteral("s3-Mine-2"), QStringLiteral("s3-Token-2")};
    }
    // Works on the two configurations alone, with no provider or saved connection. Whatever is
    // taken comes from the source already held in memory.
    void source_back_from_a_worker_keeps_what_it_held() {
        QFETCH(ConnConfPtr, held);
        QFETCH(ConnConfPtr, back);
        QFETCH(QStringList, secrets);
        const ConnConfPtr kept = with_held_secrets(*back, *held);
        if (secrets.isEmpty()) {
            QVERIFY(!kept);
            return;
        }
        QVERIFY(kept);
        QCOMPARE(secret_values(*kept), secrets);
        QCOMPARE(kept->defined_conn_uuid, held->defined_conn_uuid);
        // The expected dict is the returned one plus the held id, so what the worker sent back
        // about query and sampling must come through unchanged.
        QJsonObject expected = back->to_dict(SecretPolicy::Omit);
        // The test for an empty id is needed: inserting it would add a key that to_dict does not
        // write for a source naming no connection. Where the id came back already, the insert puts
        // the same value again.
        if (!held->defined_conn_uuid.isEmpty()) expected.insert(QStringLiteral("defined_conn_uuid"), held->defined_conn_uuid);
        QCOMPARE(kept->to_dict(SecretPolicy::Omit), expected);
    }

    void damaged_store_not_overwritten_data() {
        // The rows go from text that does not parse, through a wrong top level and a newer
        // version, to entries that cannot be understood. One bad entry is enough to count the
        // whole file as damaged.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not json") << QByteArray("{\"version\": 1, \"connections\": [");
        QTest::newRow("not an object") << QByteArray("[]");
        // Valid JSON with an empty list, refused for its version number alone. Writing to it could
        // lose what a newer program keeps there.
        QTest::newRow("newer version") << QByteArray("{\"version\": 2, \"connections\": []}");
        QTest::newRow("entry without configuration")
            << QByteArray("{\"version\": 1, \"connections\": [{\"uuid\": \"6f1c2d3e-0000-4000-8000-000000000001\", \"name\": \"x\"}]}");
        QTest::newRow("unknown kind")
            << QByteArray("{\"version\": 1, \"connections\": [{\"uuid\": \"6f1c2d3e-0000-4000-8000-000000000001\", "
                          "\"name\": \"x\", \"conn_conf\": {\"conn_type\": \"NO_SUCH_KIND\"}}]}");
    }
    // A store file that cannot be read must survive each attempt to write: listing reports it and
    // still shows the built-in entry, the three writes fail, and the bytes stay as they were. The
    // user gets the path in each message, since removing or mending the file is up to them.
    void damaged_store_not_overwritten() {
        QFETCH(QByteArray, bytes);
        auto p = fresh_provider();
        write_bytes(p->store_path(), bytes);
        // The uuid used in the last two rows, so there update and delete aim at an entry the file
        // really lists.
        const QString existing = QStringLiteral("6f1c2d3e-0000-4000-8000-000000000001");

        const ListResult<DefinedConnection> list = p->get_conn_list();
        QVERIFY(list.op_result.error);
        QVERIFY(list.op_result.user_error);  // the user can fix it
        QVERIFY2(list.op_result.msg->contains(p->store_path()), qPrintable(*list.op_result.msg));
        QCOMPARE(list.items.size(), size_t(1));  // the built-in entry still shows
        QCOMPARE(list.items[0].uuid, kLocalUuid);

        // The three writes run one after another while the list is built. The path in their
        // messages shows that they failed on the damaged file and not because the uuid was
        // unknown.
        const QList<OPResult> writes{p->create(QStringLiteral("New"), pg_conf(QStringLiteral("pw-damaged-1")), {}, true).op_result,
                                     p->update(existing, QStringLiteral("x"), pg_conf({}), {}, true),
                                     p->delete_conn(existing)};
        for (const OPResult& r : writes) {
            QVERIFY(r.error);
            QVERIFY2(r.msg->contains(p->store_path()), qPrintable(*r.msg));
        }
        QCOMPARE(file_bytes(p->store_path()), bytes);

        // Once the user removes the file, saving works again.
        QVERIFY(QFile::remove(p->store_path()));
        // The same provider saves again, so the damage is not remembered once the file is gone; no
        // restart is needed.
        QVERIFY(p->create(QStringLiteral("New"), pg_conf(QStringLiteral("pw-damaged-1")), {}, true).op_result.success);
    }

    // Eight threads each store 400 secrets and then save 4 connections through one shared
    // provider. Afterwards the main thread checks that no reference was given out twice, no value
    // was lost or mixed up, and no connection was dropped by two saves overlapping.
    void many_threads() {
        constexpr int kThreads = 8, kPerThread = 400, kConnsPerThread = 4;
        // Failures are counted and checked after the join, since QVERIFY inside a thread would
        // return from the lambda alone and not end the test.
        std::atomic<int> failures{0};
        // Sized before the threads start. Each thread writes to its own list, so no lock is needed
        // as long as the vector itself does not grow.
        std::vector<QStringList> refs(kThreads);
        auto p = fresh_provider();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs;
            // the rest is shared by reference and stays alive until the join.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    const QString value = QStringLiteral("value-%1-%2").arg(t).arg(i);
                    const QString ref = secret_store_glbl().put(QStringLiteral("connections"), value);
                    refs[t] << ref;
                    if (secret_store_glbl().get(ref) != value) ++failures;
                    // The first value stays readable while every thread keeps writing.
                    if (i > 0 && t > 0 && !refs[t].isEmpty() && !secret_store_glbl().get(refs[t].front())) ++failures;
                }
                for (int i = 0; i < kConnsPerThread; ++i) {
                    const QString pw = QStringLiteral("thread-pw-%1-%2").arg(t).arg(i);
                    if (!p->create(QStringLiteral("c%1-%2").arg(t).arg(i), pg_conf(pw), {}, true).op_result.success) ++failures;
                }
            });
        }
        // The lists in refs may be read only after this point, when no thread writes to them.
        for (auto& th : threads) th.join();
        QCOMPARE(failures.load(), 0);
        // A set drops duplicates, so its size reaches 8 * 400 = 3200 only if each reference was
        // unique.
        QSet<QString> all;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kPerThread; ++i) {
                all.insert(refs[t][i]);
                QCOMPARE(secret_store_glbl().get(refs[t][i]), std::optional(QStringLiteral("value-%1-%2").arg(t).arg(i)));
            }
        }
        QCOMPARE(all.size(), kThreads * kPerThread);
        const ListResult<DefinedConnection> list = p->get_conn_list();
        // The built-in entry and 8 * 4 saved ones make 33. A save that overwrote another thread's
        // entry would leave fewer.
        QCOMPARE(list.items.size(), size_t(1 + kThreads * kConnsPerThread));
        for (size_t i = 1; i < list.items.size(); ++i) {
            // The threads save in no fixed order, so the expected password is worked out from the
            // name: "c3-2" without its first letter is "3-2", which gives "thread-pw-3-2".
            const QString suffix = list.items[i].name.mid(1);
            QCOMPARE(std::static_pointer_cast<RelationalConnConf>(list.items[i].conn_conf)->password,
                     QStringLiteral("thread-pw-") + suffix);
        }
    }

    // Runs create, update, list, resolve and delete with known secrets, then logs a line that
    // quotes them outright. By that time the first password has been replaced and the bucket
    // deleted, so masking has to go on for values that have already left the store.
    void secrets_in_no_log_line() {
        const QString password = QStringLiteral("log-Password-6620");
        const QString key = QStringLiteral("log-Secret-Key-6621");
        m_log.mark();
        auto p = fresh_provider();
        const IdResult a = p->create(QStringLiteral("Pg"), pg_conf(password), {}, true);
        const IdResult b = p->create(QStringLiteral("Bucket"), s3_conf(key, {}), {}, true);
        QVERIFY(a.op_result.success && b.op_result.success);
        // The new password begins with the old one, so the search for the old text at the end
        // would also find the new one in a log line.
        QVERIFY(p->update(a.id, QStringLiteral("Pg 2"), pg_conf(password + QStringLiteral("-next")), {}, true).success);
        for (const DefinedConnection& c : p->get_conn_list().items) QVERIFY(resolve_secrets(c).op_result.success);
        QVERIFY(p->delete_conn(b.id).success);
        // Even a careless line quoting a stored value is masked.
        log_manager_glbl().get_logger().error(QStringLiteral("connecting with ") + password + u' ' + key);
        const QString logged = m_log.since_mark();
        // Shows that the capture did receive the lines of this case; on an empty log the two
        // negative checks below would prove nothing.
        QVERIFY(logged.contains(QStringLiteral("Saved connection Pg")));
        // Each quoted value becomes its own "***" and the text around them stays, so the line is
        // still of use.
        QVERIFY(logged.contains(QStringLiteral("connecting with *** ***")));
        QVERIFY(!logged.contains(password));
        QVERIFY(!logged.contains(key));
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output is included after it;
// without that line the meta-object code for its slots would be missing at link time.
VNT_TEST_MAIN(TestCoreDefinedConnections)
#include "test_core_defined_connections.moc"
