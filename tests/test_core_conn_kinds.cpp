// Connection kinds beyond local files: S3 and relational configurations, their dicts, forms and checks.
#include "test_common.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"

#include <QDir>
#include <QJsonDocument>

using namespace vantoracore;

namespace {

// The leak checks search whole JSON texts and descriptions for these two strings. They hold only
// letters, digits and a hyphen, so JSON escaping leaves them as they are and contains() can find
// them.
const QString kSecret = QStringLiteral("s3cr3t-Value-9931");
const QString kToken = QStringLiteral("t0ken-Value-4417");

// Returns a new object on each call, so a test can spoil one field without touching another row.
// class_factory_make() and descriptions() expect these exact values, so a change here must be
// repeated there.
std::shared_ptr<S3ConnConf> s3() {
    auto c = std::make_shared<S3ConnConf>();
    c->aws_region = QStringLiteral("eu-west-1");
    c->s3_bucket = QStringLiteral("sales-data");
    c->s3_keys = {QStringLiteral("2024/jan.csv"), QStringLiteral("2024/feb.parquet")};
    c->aws_access_key_id = QStringLiteral("AKIAEXAMPLE");
    c->aws_secret_access_key = kSecret;
    c->aws_session_token = kToken;
    c->endpoint_url = QStringLiteral("http://127.0.0.1:4569");
    c->sampling_method = QStringLiteral("TOP");
    c->sample_size = 500;
    return c;
}

// Port 5433 differs from the form's default of 5432, so a port lost on the way shows up as an
// inequality instead of passing by luck. The sampling fields keep their defaults, which
// class_factory_make() relies on.
std::shared_ptr<RelationalConnConf> pg() {
    auto c = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
    c->host = QStringLiteral("db.internal");
    c->port = 5433;
    c->database = QStringLiteral("shop");
    c->user = QStringLiteral("reader");
    c->password = kSecret;
    c->schema = QStringLiteral("public");
    c->options = QStringLiteral("sslmode=require");
    c->sql_query = QStringLiteral("SELECT * FROM orders");
    c->target_table_name = QStringLiteral("orders_copy");
    return c;
}

// Turns the whole dict into one text, so a secret is found under whatever key or nesting level it
// might turn up.
QString json(const QJsonObject& d) { return QString::fromUtf8(QJsonDocument(d).toJson(QJsonDocument::Compact)); }

}  // namespace

// The data-driven tests take their rows from the _data slot of the same name. Valid configurations
// come from s3() and pg(), and both the dict factory and the form factory are held to operator==
// against them, so a field that one of these paths drops shows up as an inequality. The validation
// rows mostly start from a valid configuration and spoil one field.
class TestCoreConnKinds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, before the first test function and its data.
    void initTestCase() { vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora")); }

    void dict_round_trip_data() {
        // The column type is the base pointer, and Qt Test wants the streamed value to have
        // exactly that type. This is why the rows wrap s3() and pg() in ConnConfPtr.
        QTest::addColumn<ConnConfPtr>("conf");
        QTest::addColumn<QStringList>("secret_fields");
        QTest::newRow("s3") << ConnConfPtr(s3()) << QStringList{"aws_secret_access_key", "aws_session_token"};
        QTest::newRow("postgresql") << ConnConfPtr(pg()) << QStringList{"password"};
        // The one row whose secret field is empty. Leaving secrets out loses nothing here, so it
        // covers the equal branch of the partial comparison below.
        auto lite = std::make_shared<RelationalConnConf>(VNTConn::SQLITE);
        lite->database = QStringLiteral("/data/shop.sqlite");
        QTest::newRow("sqlite") << ConnConfPtr(lite) << QStringList{"password"};
    }

    void dict_round_trip() {
        QFETCH(ConnConfPtr, conf);
        QFETCH(QStringList, secret_fields);
        // With secrets (worker requests): the whole object comes back, through either factory entry.
        const QJsonObject full = conf->to_dict(SecretPolicy::Include);
        const ConnConfPtr back = ConnConfFactory::from_dict(full);
        QCOMPARE(back->conn_type, conf->conn_type);
        QVERIFY(*back == *conf);
        // The second entry takes a QVariant, so the dict goes through a QVariantMap first. Numbers
        // such as sample_size 500 must survive that change of type too.
        QVERIFY(*ConnConfFactory::create_or_get(QVariant(full.toVariantMap())) == *conf);
        QVERIFY(*conf->clone() == *conf);
        // Without (files, logs): no secret key and no secret value anywhere.
        const QJsonObject omitted = conf->to_dict();
        // The key itself must be absent, even where its value is empty: the sqlite row has no
        // password, yet "password" may not appear in its dict.
        for (const QString& f : secret_fields) QVERIFY2(!omitted.contains(f), qPrintable(f));
        QVERIFY(!json(omitted).contains(kSecret));
        QVERIFY(!json(omitted).contains(kToken));
        const ConnConfPtr partial = ConnConfFactory::from_dict(omitted);
        const auto fields = conf->fields();
        // Worked out from the configuration's own field list: true for s3 and postgresql, whose
        // secrets are filled, false for sqlite.
        const bool has_secret = std::any_of(fields.begin(), fields.end(), [](const ConnField& f) { return f.secret && !f.value.isEmpty(); });
        // For s3 and postgresql this also shows that operator== looks at the secrets. If it
        // skipped them, the partial copy would compare equal and the row would fail.
        QCOMPARE(*partial == *conf, !has_secret);  // equal only when there was no secret to leave out
        // Descriptions never carry secrets either.
        QVERIFY(!conf->friendly_desc().contains(kSecret));
        QVERIFY(!conf->friendly_long_desc().contains(kSecret));
        // A clone is independent.
        ConnConfPtr copy = conf->clone();
        copy->ws_uuid = QStringLiteral("other");
        QVERIFY(*copy != *conf);
    }

    // The short form leaves out port, user, region and keys, and the long form adds them. The
    // texts are compared whole, so punctuation counts, such as the comma and blank between the two
    // S3 keys.
    void descriptions() {
        QCOMPARE(s3()->friendly_desc(), QStringLiteral("s3://sales-data"));
        QCOMPARE(s3()->friendly_long_desc(), QStringLiteral("s3://sales-data (2024/jan.csv, 2024/feb.parquet) in eu-west-1"));
        QCOMPARE(pg()->friendly_desc(), QStringLiteral("PostgreSQL shop on db.internal"));
        QCOMPARE(pg()->friendly_long_desc(), QStringLiteral("PostgreSQL shop on db.internal:5433 as reader"));
    }

    // Empty field and message stand for a valid configuration. The last column holds a piece of
    // the entered value that the message must not repeat, and stays empty where there is nothing
    // to look for.
    void validate_data() {
        QTest::addColumn<ConnConfPtr>("conf");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("never_echoed");
        QTest::newRow("s3 valid") << ConnConfPtr(s3()) << "" << "" << "";
        auto no_bucket = s3();
        no_bucket->s3_bucket.clear();
        QTest::newRow("s3 no bucket") << ConnConfPtr(no_bucket) << "s3_bucket" << "Please enter a bucket" << "";
        auto bad_bucket = s3();
        // Eleven characters, so the length is within 3 to 63. The capitals, the underscore and the
        // exclamation mark are what make it invalid.
        bad_bucket->s3_bucket = QStringLiteral("Bad_Bucket!");
        QTest::newRow("s3 bad bucket") << ConnConfPtr(bad_bucket) << "s3_bucket"
                                       << "A bucket name has 3 to 63 lower-case letters, digits, dots or hyphens" << "Bad_Bucket!";
        auto creds_url = s3();
        // Puts the secret in the user:password part of the URL. A message that quoted the address
        // would show the password, hence kSecret in the last column.
        creds_url->endpoint_url = QStringLiteral("http://me:") + kSecret + QStringLiteral("@127.0.0.1:9000");
        QTest::newRow("s3 credentials in endpoint") << ConnConfPtr(creds_url) << "endpoint_url"
                                                    << "Credentials do not belong in the endpoint address" << kSecret;
        auto ftp = s3();
        ftp->endpoint_url = QStringLiteral("ftp://127.0.0.1");
        QTest::newRow("s3 endpoint scheme") << ConnConfPtr(ftp) << "endpoint_url"
                                            << "The endpoint must be an http or https address" << "ftp://";
        // Only the key id is emptied while the secret key stays. The error names the empty field,
        // the one the user has to fill in, and not the secret.
        auto lonely_secret = s3();
        lonely_secret->aws_access_key_id.clear();
        QTest::newRow("s3 secret without key id") << ConnConfPtr(lonely_secret) << "aws_access_key_id"
                                                  << "A secret key needs its access key id" << kSecret;
        QTest::newRow("pg valid") << ConnConfPtr(pg()) << "" << "" << "";
        auto no_host = pg();
        // Two blanks count as no host, so a check for an empty string alone would not be enough.
        no_host->host = QStringLiteral("  ");
        QTest::newRow("pg no host") << ConnConfPtr(no_host) << "host" << "Please enter the database server" << "";
        auto port = pg();
        // The number must reach validate() unshortened. Cut to 16 bits, 70000 would become 4464
        // and pass as a valid port.
        port->port = 70000;
        QTest::newRow("pg port") << ConnConfPtr(port) << "port" << "A port is a number from 1 to 65535" << "70000";
        auto table = pg();
        table->target_table_name = QStringLiteral("\"x\"");
        QTest::newRow("pg quoted table") << ConnConfPtr(table) << "target_table_name"
                                         << "A table name cannot start with a quote or a bracket" << "\"x\"";
        // Counterpart of the row above: only a quote or bracket at the start is refused, and one
        // further inside the name is accepted.
        auto quote_inside = pg();
        quote_inside->target_table_name = QStringLiteral("a\"b");
        QTest::newRow("pg quote inside table") << ConnConfPtr(quote_inside) << "" << "" << "";
        // Nothing but the kind is set, and the complaint is about the database file, not about the
        // host that a server connection needs.
        auto lite = std::make_shared<RelationalConnConf>(VNTConn::SQLITE);
        QTest::newRow("sqlite no file") << ConnConfPtr(lite) << "database" << "Please choose the database file" << "";
        // Host and database are filled in so that neither of them can be the reason for the
        // refusal. What remains is the kind itself, named in the message by its display name.
        auto not_relational = std::make_shared<RelationalConnConf>(VNTConn::DYNAMODB);
        not_relational->host = QStringLiteral("h");
        not_relational->database = QStringLiteral("d");
        QTest::newRow("not relational") << ConnConfPtr(not_relational) << "conn_type"
                                        << "Amazon DynamoDB is not a relational database" << "";
        auto sampling = pg();
        sampling->sampling_method = QStringLiteral("SOMETIMES");
        QTest::newRow("sampling") << ConnConfPtr(sampling) << "sampling_method" << "Unknown sampling method" << "SOMETIMES";
    }

    void validate() {
        QFETCH(ConnConfPtr, conf);
        QFETCH(QString, field);
        QFETCH(QString, message);
        QFETCH(QString, never_echoed);
        const auto [got_field, got_message] = conf->validate(true);
        QCOMPARE(got_field, field);
        QCOMPARE(got_message, message);
        // The guard is needed because every string contains the empty string: without it, each row
        // with an empty last column would fail.
        if (!never_echoed.isEmpty()) QVERIFY(!got_message.contains(never_echoed));
    }

    // The names are listed in form order, and the test compares them in that order, so moving a
    // field in a form means moving it here.
    void class_factory_fields_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("port_default");
        const QStringList sampling{"sampling_method", "sample_size", "sample_size_app"};
        const QStringList relational =
            QStringList{"host", "port", "database", "user", "password", "schema", "options", "sql_query", "target_table_name"} + sampling;
        QTest::newRow("postgresql") << "POSTGRESQL" << relational << "5432";
        QTest::newRow("mysql any case") << "mysql" << relational << "3306";
        // SQLite shares the relational field list, port included, but its port has an empty
        // default instead of a number.
        QTest::newRow("sqlite") << "SQLITE" << relational << "";
        QTest::newRow("extension name") << "mssql" << relational << "1433";
        QTest::newRow("s3") << "S3"
                            << QStringList{"aws_region", "s3_bucket", "s3_keys", "aws_access_key_id", "aws_secret_access_key",
                                           "aws_session_token", "endpoint_url"} + sampling
                            << "";
        // This kind has no port field, so the port comparison never runs for the row and its empty
        // default is a filler.
        QTest::newRow("local file") << "LOCAL_FILE" << QStringList{"file_path"} + sampling << "";
    }

    void class_factory_fields() {
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        QFETCH(QString, port_default);
        const ConnConfClass cls = ConnConfClassFactory::get_conn_conf_class(kind);
        QStringList got;
        for (const ConnField& f : cls.fields) {
            got << f.name;
            // Secret fields and only they are password inputs.
            if (f.ui_map) QCOMPARE(f.ui_map->is_password, f.secret);
            // The default is compared as the text a form would show, "5432" for PostgreSQL and ""
            // for SQLite. The port field is taken to have a ui_map.
            if (f.name == QLatin1String("port")) QCOMPARE(f.ui_map->default_value, port_default);
        }
        QCOMPARE(got, names);
    }

    void class_factory_make() {
        const ConnConfClass cls = ConnConfClassFactory::get_conn_conf_class(VNTConn::POSTGRESQL);
        // Form values arrive as texts, so "5433" has to become the number 5433 for the result to
        // equal pg(). Fields left out of the map, here the sampling ones, must end up with the
        // same defaults as in pg().
        const ConnConfPtr made = cls.make({{"host", "db.internal"}, {"port", "5433"}, {"database", "shop"}, {"user", "reader"},
                                           {"password", kSecret}, {"schema", "public"}, {"options", "sslmode=require"},
                                           {"sql_query", "SELECT * FROM orders"}, {"target_table_name", "orders_copy"}});
        QVERIFY(*made == *pg());

        // The key text splits at line ends into four pieces, two of them empty: the blank line and
        // the piece after the last newline. Both are dropped, which leaves the two keys of s3().
        const ConnConfPtr bucket = ConnConfClassFactory::get_conn_conf_class(VNTConn::S3).make(
            {{"aws_region", "eu-west-1"}, {"s3_bucket", "sales-data"}, {"s3_keys", "2024/jan.csv\n\n2024/feb.parquet\n"},
             {"aws_access_key_id", "AKIAEXAMPLE"}, {"aws_secret_access_key", kSecret}, {"aws_session_token", kToken},
             {"endpoint_url", "http://127.0.0.1:4569"}, {"sampling_method", "TOP"}, {"sample_size", "500"}});
        QVERIFY(*bucket == *s3());

        // Invalid values: refused unless validation is bypassed (a form saved half-filled).
        try {
            cls.make({{"host", "db.internal"}});
            QFAIL("a PostgreSQL connection without database must be refused");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
            // The refusal joins the field name and the validation text with a colon, so the field
            // stays known although only one message travels with the exception.
            QCOMPARE(e.message(), QStringLiteral("database: Please enter the database"));
        }
        // The same incomplete map is accepted once the second argument is true, and the value that
        // was given is kept.
        const ConnConfPtr draft = cls.make({{"host", "db.internal"}}, true);
        // The cast is unchecked. It holds because the class was asked for with POSTGRESQL, whose
        // objects are RelationalConnConf.
        QCOMPARE(std::static_pointer_cast<RelationalConnConf>(draft)->host, QStringLiteral("db.internal"));
    }

    void class_factory_refusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<ErrorKind>("error");
        QTest::newRow("unknown kind") << "NOPE" << "" << "" << ErrorKind::KeyError;
        QTest::newRow("in memory") << "IN_MEMORY" << "" << "" << ErrorKind::KeyError;
        QTest::newRow("not relational extension") << "dynamodb" << "" << "" << ErrorKind::KeyError;
        QTest::newRow("unknown field") << "POSTGRESQL" << "hots" << "x" << ErrorKind::KeyError;
        // The text starts with digits, so a parser that stops at the first bad character would
        // accept it as 54. The whole text has to be a number.
        QTest::newRow("port not a number") << "POSTGRESQL" << "port" << "54x" << ErrorKind::ValueError;
        QTest::newRow("size not a number") << "S3" << "sample_size" << "many" << ErrorKind::ValueError;
    }

    void class_factory_refusals() {
        QFETCH(QString, kind);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(ErrorKind, error);
        try {
            const ConnConfClass cls = ConnConfClassFactory::get_conn_conf_class(kind);
            // Validation is switched off on purpose: an unknown field name or a text that is no
            // number must be refused even for a half-filled draft.
            cls.make({{field, value}}, true);
            QFAIL("must be refused");
        } catch (const CoreError& e) {
            QCOMPARE(error_kind_name(e.kind()), error_kind_name(error));
        }
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included here,
// after the class. The included name follows the name of this source file.
VNT_TEST_MAIN(TestCoreConnKinds)
#include "test_core_conn_kinds.moc"
