// Model records: the configuration file, the model record's JSON and step forms, the search and metadata answers.
#include "test_common.h"
#include "core_error_of.h"
#include "real_worker.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/core_def.h"
#include "vantoracore/models.h"
#include "vantoracore/secret_store.h"
#include "vantoracore/step.h"
#include "vantoracore/xlsx.h"

#include <QJsonDocument>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cmath>

using namespace vantoracore;

namespace {

// Creates the parent folders first, so callers can name a path in a folder that does not exist
// yet. An existing file is overwritten, which the tests use to change a finished model. A failed
// QVERIFY leaves just this helper; the calling test runs on.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A finished model folder as a build leaves it (the fitted pipeline stands in as bytes: nothing loads it here).
QString make_model_folder(const QString& dir, const QString& name, const QString& run_id = {}) {
    // The files are written before finish_model_folder runs, because the record it leaves is
    // checked against them later: changing pipeline.joblib afterwards makes read_finished_model
    // answer "a file of the model was changed".
    write_file(dir + QStringLiteral("/pipeline.joblib"), QByteArray("fitted ") + name.toUtf8());
    write_file(dir + QStringLiteral("/prepare.vnt"), QByteArray("worksheet of ") + name.toUtf8());
    write_file(dir + QStringLiteral("/experiments/model.log"), "2026-01-01 10:00:00 - done\n");
    ModelConfig c;
    c.model_name = name;
    c.target = QStringLiteral("churned");
    c.state = CoreDef::MODEL_STATE_COMPLETED;
    c.log_exp_full_final_run_id = run_id;
    // Two levels of JSON: the signature is an object whose "inputs" is itself a JSON text.
    // Unescaped once, it reads [{"name": "age", "type": "double"}], which the metadata test parses
    // a second time to find "age".
    c.model_signature_json = QStringLiteral("{\"inputs\": \"[{\\\"name\\\": \\\"age\\\", \\\"type\\\": \\\"double\\\"}]\"}");
    const OPResult r = finish_model_folder(dir, c.to_dict());
    // An empty string means the folder could not be finished, so callers check isEmpty() before
    // they use the path.
    return r.success ? dir : QString();
}

// Rewrites one key of a registered version's meta.json and keeps the others as they were. The
// version must be registered already, since the file is opened for reading first; it is closed in
// between because the same QFile is opened again for writing.
void set_stage(const QString& version_dir, const QString& stage) {
    QFile f(version_dir + QStringLiteral("/meta.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QJsonObject meta = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    meta.insert(QStringLiteral("stage"), stage);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(meta).toJson());
}

QString b64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

// Deterministic sets: two numbers and a text; a class split by x1 + x2, or a linear value with a little noise.
double x1_of(int i) { return (i * 37 % 101) / 10.0 - 5.0; }
double x2_of(int i) { return (i * 53 % 97) / 10.0 - 4.8; }
// The last term is the noise, from 0 to 0.04. For i = 4: 3 * -0.3 - 2 * -3.0 + 0.01 * 3 = 5.13.
// Tests call this again to work out what a trivial predictor would score, so it must stay the
// formula behind the regression column.
double linear_of(int i) { return 3 * x1_of(i) - 2 * x2_of(i) + 0.01 * (i * 7 % 5); }
// The same columns serve both problem types; just y differs. Row 4 as a class is
// "-0.3,-3,b,2024-01-05,no", since -0.3 + -3.0 is not above 0. The date column is there to be left
// out by a build, which one test looks for in the log.
QByteArray model_csv(bool classification, int rows) {
    QByteArray csv = "x1,x2,cat,when,y\n";
    for (int i = 0; i < rows; ++i) {
        const QByteArray y = classification ? QByteArray(x1_of(i) + x2_of(i) > 0 ? "yes" : "no")
                                            : QByteArray::number(linear_of(i), 'g', 12);
        // The day is 1 + i % 28, padded to two digits, so it stays within 01 to 28 and is a valid
        // January date for any row count.
        csv += QByteArray::number(x1_of(i)) + ',' + QByteArray::number(x2_of(i)) + ',' + "abc"[i % 3] + ",2024-01-" +
               QByteArray::number(1 + i % 28).rightJustified(2, '0') + ',' + y + '\n';
    }
    return csv;
}

// Sets just what a build request needs here: name, target and problem type. The other fields keep
// the defaults of ModelConfig, and tests change them one by one afterwards. The target is "y", the
// last column of model_csv.
ModelConfig model_config(const QString& name, const QString& problem_type) {
    ModelConfig c;
    c.model_name = name;
    c.target = QStringLiteral("y");
    c.problem_type = problem_type;
    return c;
}

// What a caller sees of a build: the answers of the status checks it polls, as the result dialog polls them.
struct BuildWatch {
    // The configuration from the latest answer, so after a finished build it holds the final
    // state, score and errors.
    ModelConfig config;
    QByteArray log;            // the pieces read by offset, joined
    // One entry for each status check, the final one included, in the order of the answers.
    QList<int> percents;
    // Answers that came before the completed state. A value above 0 shows that the worker answers
    // while it builds.
    int checks_while_running = 0;
};

// Starts a build and polls it to its end, filling out as it goes. A failed check in here returns
// to the caller without ending the test, so callers look at QTest::currentTestFailed() before they
// trust the contents of out. A build that ends with errors in its configuration still counts as
// finished.
void follow_build(WorksheetManager& wsm, const ModelConfig& config, BuildWatch* out) {
    const auto send = [&](const Request& r) { return wsm.api_manager().get_response(r, wsm.webs_client()); };
    CreateModelRequest create;
    create.model_config = config;
    const CreateModelResponse first = CreateModelResponse::from_response(*send(create));
    QVERIFY2(first.op_result.success, qPrintable(first.op_result.msg.value_or(QString())));
    // The first answer must come before the build is done: creating a model starts the work and
    // does not wait for it.
    QVERIFY(first.model_config.state != CoreDef::MODEL_STATE_COMPLETED);
    // The folder is named as the worker sees it, under NODE_HOME_PATH. To open it from the test,
    // that prefix has to be replaced by the home folder which WorkerFixture::home_of returns.
    QVERIFY(first.model_config.model_dir.startsWith(CoreDef::NODE_HOME_PATH + QStringLiteral("/models/")));
    CreateModelRequest check;
    // Status checks send the configuration from the first answer, not the caller's, because that
    // one has the model folder filled in.
    check.model_config = first.model_config;
    check.status_check = true;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < vnt_test::ms(240000)) {
        const CreateModelResponse r = CreateModelResponse::from_response(*send(check));
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        // The log piece is taken before the state is looked at below. Otherwise the piece that
        // arrives with the completed state would be lost and the joined log would end short of the
        // file.
        out->log += r.current_log.toUtf8();
        // The offset counts UTF-8 bytes, not characters. With 100 bytes reported and a new piece
        // of 30 bytes the answer must say 130, and the next check sends 130 so that nothing is
        // read twice or skipped.
        QCOMPARE(r.last_reported_log_byte, check.last_reported_log_byte + r.current_log.toUtf8().size());
        check.last_reported_log_byte = r.last_reported_log_byte;
        out->percents << r.model_config.percent_complete;
        out->config = r.model_config;
        if (r.model_config.state == CoreDef::MODEL_STATE_COMPLETED) return;
        ++out->checks_while_running;
        QTest::qWait(100);
    }
    // Reached just by running out of time, as the loop returns by itself once the build is
    // completed.
    QFAIL("the build did not finish well within the suite's time-out");
}

// Gives an empty array for a file that cannot be opened as well as for an empty one. The /proc
// readers depend on that, since a process can end between the listing and the read.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Processes under `root` (children, grandchildren ...), from /proc.
QList<qint64> descendants_of(qint64 root) {
    // Maps each process to its parent. It is filled from one pass over /proc, which is not a
    // snapshot: processes may start or end while it runs.
    QHash<qint64, qint64> parent;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // Process folders in /proc have numeric names; other entries such as "sys" fail the
        // conversion and are skipped.
        if (!ok) continue;
        const QByteArray stat = read_all(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name stands in parentheses and may itself hold spaces or ')', so the split
        // starts after the last ')'. "42 (a) b) S 7 42" leaves "S 7 42", where field 1 is the
        // parent, 7. An empty stat leaves a single empty field and is dropped by the size check
        // below.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) parent.insert(pid, fields[1].toLongLong());
    }
    QList<qint64> out;
    // Climbs from each process through its parents until it meets root. With 300 under 200 under
    // 100 and root 100, the walk for 300 goes 200, 100 and matches. A parent not in the map reads
    // as 0 and ends the walk; the limit of 64 hops ends it should reused process ids form a loop.
    for (auto it = parent.begin(); it != parent.end(); ++it)
        for (qint64 p = it.value(), hops = 0; p > 1 && hops < 64; p = parent.value(p, 0), ++hops)
            if (p == root) {
                out << it.key();
                break;
            }
    return out;
}

// Sends the whole step list as a reset batch and waits until the session is free; the failures it reported.
QStringList run_batch(WorksheetManager& wsm, std::vector<Step> steps) {
    RunArgs args;
    // The list is taken by value and moved on, so a caller's vector is copied at the call and
    // stays usable.
    args.step_list = std::move(steps);
    args.reset_steps = true;
    args.user_issued = true;
    const OPResult sent = wsm.run_step_list_on_node(args);
    // Failures to send and time-outs come back as entries of the same list as the step issues. An
    // empty list therefore means that the batch was sent, ended and reported nothing.
    if (!sent.success) return {sent.msg.value_or(QStringLiteral("not sent"))};
    QElapsedTimer t;
    t.start();
    // A state hands its issues over once: a busy state read as the run ends may carry them.
    QStringList out;
    while (t.elapsed() < vnt_test::ms(120000)) {
        const ResponsePtr r = wsm.api_manager().get_response(GetWSStateRequest(), wsm.webs_client());
        const GetWSStateResponse s = GetWSStateResponse::from_response(*r);
        // Collected before the busy test below, on busy and free answers alike, because an issue
        // is not repeated in a later state.
        for (const QString& v : s.async_op_issues_json_list) out << OPResult::from_json(v).msg.value_or(QString());
        // Both conditions are needed: an answer that failed does not tell whether the session is
        // free, so polling goes on after it.
        if (r->op_result.success && !s.busy) return out;
        QThread::msleep(20);
    }
    return {QStringLiteral("still busy")};
}

// The sheet's rows as LibreOffice computes them: a private profile that recalculates every formula on load
// (it keeps the cached values otherwise), converted to CSV. Empty when soffice is missing or fails.
QList<QStringList> recalculated_rows(const QString& xlsx, const QString& work) {
    // The profile lives in the work folder, so the recalculation setting touches no other
    // LibreOffice profile and the run does not depend on the settings of the user who runs the
    // tests.
    const QString profile = work + QStringLiteral("/lo-profile");
    QDir().mkpath(profile + QStringLiteral("/user"));
    QFile reg(profile + QStringLiteral("/user/registrymodifications.xcu"));
    if (!reg.open(QIODevice::WriteOnly)) return {};
    reg.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)");
    // Closed before soffice starts, so that the buffered settings are on disk when it reads its
    // profile.
    reg.close();
    const vnt_test::Run lo = vnt_test::run_process(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + profile, QStringLiteral("--headless"),
                                         QStringLiteral("--convert-to"), QStringLiteral("csv"), QStringLiteral("--outdir"), work, xlsx},
                                                   vnt_test::ms(180000), {.cwd = work});
    if (!lo.ok()) {
        qWarning("soffice failed: %s", qPrintable(lo.failure()));
        return {};
    }
    QList<QStringList> rows;
    // soffice names its output after the input: check.xlsx becomes check.csv in the work folder.
    // Two workbooks with the same base name share that file, so the rows have to be read before
    // the next conversion.
    const QByteArray csv = read_all(work + u'/' + QFileInfo(xlsx).completeBaseName() + QStringLiteral(".csv"));
    // A plain split, with no handling of quoted fields: a cell that holds a comma or a line break
    // would shift the columns. Quote signs stay in the text as CSV writes them. The header is row
    // 0 of the result.
    for (const QString& line : QString::fromUtf8(csv).split(u'\n', Qt::SkipEmptyParts)) rows << line.split(u',');
    return rows;
}

// Lets the test cases write parameters by name, as in {"COLUMN_LIST", ...}; each name is turned
// into its StepParam key here.
Step predict_step(const QVariantMap& params) {
    Step::Params p;
    for (auto it = params.begin(); it != params.end(); ++it) p.insert(step_param_from_name(it.key()), it.value());
    return Step(StepType::NODE_PREDICT, p);
}

}  // namespace

// The tests fall into two groups. Some call the library directly on temporary folders; the others
// launch a worker through the shared fixture, load a small table and send requests to it. Tests do
// not build on each other's results, so each launches its own node and names its own models. The
// fixture is set up before the first test and stops the workers after the last.
class TestCoreModels : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;

private Q_SLOTS:
    void initTestCase() { workers.init(); }
    void cleanupTestCase() { workers.stop_all(); }

    void conf_round_trip_data() {
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QStringList>("helps");
        QTest::newRow("case kept") << QStringList{"Age", "Income"} << QStringList{"Years", "Per year, in EUR"};
        // The signs '=', ':' and '%' could be taken for syntax in a configuration file. The last
        // help is empty on purpose: it must come back as an empty entry, or the helps would no
        // longer line up with the features.
        QTest::newRow("separators in names") << QStringList{"a=b", "c:d", "50%"} << QStringList{"x = y", "50% of it", ""};
        QTest::newRow("unicode and comment signs") << QStringList{"Größe", "#id", ";x"} << QStringList{"in cm", "", "; not a comment"};
    }
    // Writes a configuration with to_text, reads it back and compares field by field. The reading
    // side gets the text directly first, then the same text through a file.
    void conf_round_trip() {
        QFETCH(QStringList, features);
        QFETCH(QStringList, helps);
        ModelConfParser conf;
        conf.name = QStringLiteral("Churn model");
        conf.desc = QStringLiteral("Who leaves = who pays 100%");
        conf.contact = QStringLiteral("ana@example.org");
        conf.predicted_label_name = QStringLiteral("Churned");
        conf.model_dir = QStringLiteral("/home/ubuntu/models/churn_model/v1");
        conf.features_list = features;
        conf.features_help_list = helps;
        const QString text = conf.to_text();

        // No file exists at this path. The parser works on the text it is given, and the path is
        // just a name here.
        const ModelConfParser back(QStringLiteral("/x/model.conf"), text);
        QVERIFY2(back.verify_model_conf().isEmpty(), qPrintable(back.verify_model_conf().join(u';')));
        QCOMPARE(back.name, conf.name);
        QCOMPARE(back.desc, conf.desc);
        QCOMPARE(back.contact, conf.contact);
        QCOMPARE(back.predicted_label_name, conf.predicted_label_name);
        QCOMPARE(back.model_dir, conf.model_dir);
        QCOMPARE(back.features_list, features);
        QCOMPARE(back.features_help_list, helps);

        // The same from the file when no text is given.
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("m.conf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        // Closing flushes the text to disk; the parser opens the file by name on the next line and
        // would otherwise find it incomplete.
        f.close();
        QCOMPARE(ModelConfParser(f.fileName()).features_list, features);
    }

    void conf_verify_lists_what_is_missing() {
        const ModelConfParser empty(QStringLiteral("m.conf"), QStringLiteral("[model]\n"));
        QCOMPARE(empty.verify_model_conf(),
                 (QStringList{"The model has no name", "The model has no predicted label name", "The model lists no features",
                              "The model names neither a model folder nor a model URI"}));
        // The feature keys are numbered f1, f2, f3 and reading stops at the first number that is
        // absent. Here f1 gives "a", f2 is present but blank and gives "", f3 is absent, so f4 is
        // never reached and the list is ("a", "").
        const ModelConfParser gap(QStringLiteral("m.conf"),
                                  QStringLiteral("[model]\nname = m\npredicted_label_name = p\nmodel_uri = models:/m/1\n"
                                                 "[features]\nf1 = a\nf2 =\nf4 = lost after a gap\n"));
        QCOMPARE(gap.features_list, (QStringList{"a", ""}));
        // The message counts from 1, like the keys. The model URI alone satisfies the location
        // check, as the other message list above shows that a folder or a URI will do.
        QCOMPARE(gap.verify_model_conf(), QStringList{"Feature 2 has no name"});
        // A help text with a line break stays on its line.
        ModelConfParser multi;
        multi.name = QStringLiteral("m");
        multi.predicted_label_name = QStringLiteral("p");
        multi.model_uri = QStringLiteral("models:/m/1");
        multi.features_list = QStringList{QStringLiteral("a")};
        // Written as it is, "second" would land on a line of its own and break the format, so the
        // line break becomes a space: "first second".
        multi.features_help_list = QStringList{QStringLiteral("first\nsecond")};
        QCOMPARE(ModelConfParser(QString(), multi.to_text()).features_help_list, QStringList{"first second"});
    }

    void conf_refuses_what_is_not_a_conf() {
        // Three ways to lack a [model] section: no section at all, a section of another name, and
        // no text. A file holding just "[model]" is accepted by the parser and its gaps are left
        // to verify_model_conf.
        for (const QString& text : {QStringLiteral("just words"), QStringLiteral("[other]\nname = x\n"), QStringLiteral("")}) {
            const auto e = vnt_test::error_of([&] { ModelConfParser(QStringLiteral("m.conf"), text); });
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::ValueError);
        }
        // A file that cannot be read gives the same error kind as a malformed one, so callers
        // handle both in one place.
        const auto missing = vnt_test::error_of([] { ModelConfParser(QStringLiteral("/nonexistent/m.conf")); });
        QVERIFY(missing);
        QCOMPARE(missing->kind(), ErrorKind::ValueError);
    }

    void model_config_json_and_step_forms() {
        ModelConfig c;
        // Quotes and a non-ASCII letter in the name check the escaping on the way through JSON.
        c.model_name = QStringLiteral("Churn \"v\" ü");
        c.target = QStringLiteral("churned");
        c.problem_type = QStringLiteral("CLASSIFICATION");
        c.re_sample_size = 5000;
        c.limit_to_models = QStringLiteral("lr, dt");
        c.build_for_excel = true;
        c.excel_rows_to_export = 42;
        c.score = 0.93;
        c.log_db_conn_str = QStringLiteral("postgresql://u:pw@h/db");
        // The secret has to be included explicitly for a full round trip. With the default policy
        // of to_dict the address is dropped and the comparison below would fail.
        const QString json = QString::fromUtf8(QJsonDocument(c.to_dict(SecretPolicy::Include)).toJson());
        QCOMPARE(ModelConfig::from_json(json), c);

        // Files and step dicts never carry the tracking database's address, only a secret reference.
        QVERIFY(!QJsonDocument(c.to_dict()).toJson().contains("pw"));
        Step step(StepType::NODE_MODEL_BUILD, {{StepParam::MODEL_CONF, QVariant::fromValue(c)}});
        const QJsonObject d = step.to_dict();
        QVERIFY(!QJsonDocument(d).toJson().contains("pw"));
        const Step back = Step::from_dict(d);
        // The parameter must come back as a ModelConfig, not as a plain map; the
        // value<ModelConfig>() call below needs the type to be right.
        QCOMPARE(back.step_params.value(StepParam::MODEL_CONF).metaType(), QMetaType::fromType<ModelConfig>());
        ModelConfig expected = c;
        expected.log_db_conn_str.clear();
        QCOMPARE(back.step_params.value(StepParam::MODEL_CONF).value<ModelConfig>(), expected);
        // Writing the step out must not clear the address in the step itself, as the running
        // session still needs it.
        QCOMPARE(step.step_params.value(StepParam::MODEL_CONF).value<ModelConfig>().log_db_conn_str, c.log_db_conn_str);
        // A value that is a reference to the secret store is not a secret, so it survives the same
        // conversion that drops a plain address, and the step compares equal after the round trip.
        c.log_db_conn_str = SecretStore::REF_PREFIX + QStringLiteral("0b6f4c1e-0000-4000-8000-000000000001");
        const Step with_ref(StepType::NODE_MODEL_BUILD, {{StepParam::MODEL_CONF, QVariant::fromValue(c)}});
        QCOMPARE(Step::from_dict(with_ref.to_dict()), with_ref);

        // The wire form of a build request carries the address; its body does not.
        CreateModelRequest request;
        request.model_config.log_db_conn_str = QStringLiteral("postgresql://u:pw@h/db");
        QVERIFY(!QJsonDocument(request.body()).toJson().contains("pw"));
        QVERIFY(QJsonDocument(request.wire_body()).toJson().contains("pw"));
    }

    void model_config_from_json_refuses_non_objects_data() {
        QTest::addColumn<QString>("json");
        // The four rows differ in kind: no text, valid JSON that is an array, JSON cut off after a
        // key, and valid JSON that is a bare string. Each must raise an error instead of giving a
        // default configuration.
        QTest::newRow("empty") << QString();
        QTest::newRow("array") << QStringLiteral("[1]");
        QTest::newRow("broken") << QStringLiteral("{\"model_name\": ");
        QTest::newRow("text") << QStringLiteral("\"x\"");
    }
    void model_config_from_json_refuses_non_objects() {
        QFETCH(QString, json);
        const auto e = vnt_test::error_of([&] { ModelConfig::from_json(json); });
        QVERIFY(e);
        QCOMPARE(e->kind(), ErrorKind::ValueError);
    }

    void algorithm_lists_hold_keys_and_labels() {
        for (const QStringList& list : {CoreDef::MODEL_CLASSIFICATION_ALGO_LIST, CoreDef::MODEL_REGRESSION_ALGO_LIST}) {
            QCOMPARE(list.size(), 5);
            // The form is a lower-case key, " - " and a label, as in "lr - Logistic Regression".
            // The part before the dash is the key that limit_to_models takes, for example "lr,
            // dt", so a changed entry changes what users can ask for.
            for (const QString& entry : list) QVERIFY(QRegularExpression(QStringLiteral("^[a-z]+ - \\S")).match(entry).hasMatch());
        }
        QCOMPARE(CoreDef::MODEL_CLASSIFICATION_ALGO_LIST.first(), QStringLiteral("lr - Logistic Regression"));
        QCOMPARE(CoreDef::MODEL_REGRESSION_ALGO_LIST.first(), QStringLiteral("lr - Linear Regression"));
    }

    void search_and_meta_answers_read_back() {
        // The staging version is left unset on purpose, to see that a stage without a version
        // stays empty on the other side and does not turn into version 0.
        ModelSearchResult r;
        r.model_name = QStringLiteral("Churn");
        r.latest_v = 3;
        r.latest_v_timestamp = 1681234567000;
        r.latest_prod_v = 2;
        r.latest_prod_timestamp = 1681234000000;
        Response response;
        response.op_result = OPResult::ok();
        // The answer wraps its list in an object under "results"; a bare array would not be read.
        response.body = QJsonObject{{QStringLiteral("results"), QJsonArray{r.to_dict()}}};
        const SearchModelsResponse s = SearchModelsResponse::from_response(response);
        QCOMPARE(s.model_search_results.results.size(), size_t(1));
        const ModelSearchResult& got = s.model_search_results.results.front();
        QCOMPARE(got.model_name, r.model_name);
        QCOMPARE(got.latest_v, r.latest_v);
        QCOMPARE(got.latest_v_timestamp, r.latest_v_timestamp);
        QVERIFY(!got.latest_staging_v);
        QCOMPARE(got.latest_prod_v, r.latest_prod_v);

        Response meta;
        // Here the worksheet is present but empty, which must be told apart from an answer without
        // the key: the first gives an optional that holds an empty text, the second, checked on an
        // empty Response below, gives no value.
        meta.body = QJsonObject{{QStringLiteral("model_config_json"), QStringLiteral("{}")}, {QStringLiteral("prepare_ws_b64"), QString()}};
        const GetModelMetaResponse m = GetModelMetaResponse::from_response(meta);
        QCOMPARE(m.model_config_json, std::optional<QString>(QStringLiteral("{}")));
        QVERIFY(m.prepare_ws_b64 && m.prepare_ws_b64->isEmpty());
        QVERIFY(!GetModelMetaResponse::from_response(Response{}).prepare_ws_b64);

        // Request bodies name the tracking store's scheme only; the wire carries the whole address.
        SearchModelsRequest search;
        search.mlflow_tracking_uri = QStringLiteral("postgresql://u:pw@h/db");
        QCOMPARE(search.body().value(QStringLiteral("mlflow_tracking_uri")).toString(), QStringLiteral("postgresql:"));
        QCOMPARE(search.wire_body().value(QStringLiteral("mlflow_tracking_uri")).toString(), *search.mlflow_tracking_uri);
        QCOMPARE(search.body().value(QStringLiteral("max_results")).toInt(), 100);
        GetModelMetaRequest get;
        get.mlflow_tracking_uri = QStringLiteral("file:/srv/reg");
        get.model_uri = QStringLiteral("models:/Churn/latest");
        QCOMPARE(get.wire_body().value(QStringLiteral("model_uri")).toString(), get.model_uri);
        QCOMPARE(get.body().value(QStringLiteral("mlflow_tracking_uri")).toString(), QStringLiteral("file:"));
    }

    void model_short_names() {
        // Runs of other characters become one '_' and letters are lowered, so the two blanks
        // before the 2 give a single '_'. The name serves as a folder name.
        QCOMPARE(model_short_name(QStringLiteral("Churn Model  2")), QStringLiteral("churn_model_2"));
        // "../" collapses into one '_' and the second '/' into another, giving "_über_x": no path
        // separator or ".." is left, and letters outside ASCII are kept. An empty name gives "_",
        // so that a folder name always exists.
        QCOMPARE(model_short_name(QStringLiteral("../Über/x")), QStringLiteral("_über_x"));
        QCOMPARE(model_short_name(QString()), QStringLiteral("_"));
    }

    void tracking_store_location() {
        QTemporaryDir dir;
        const QString home = dir.path();
        // With no address, or a blank one as on the next line, the store is the default folder
        // under the given home.
        QCOMPARE(resolve_tracking_store(std::nullopt, home).path, home + QStringLiteral("/.vantora/registry"));
        QCOMPARE(resolve_tracking_store(QStringLiteral(" "), home).path, home + QStringLiteral("/.vantora/registry"));
        QCOMPARE(resolve_tracking_store(QStringLiteral("file:") + home + QStringLiteral("/reg/"), home).path, home + QStringLiteral("/reg"));
        QCOMPARE(resolve_tracking_store(QStringLiteral("file://") + home + QStringLiteral("/reg"), home).path, home + QStringLiteral("/reg"));

        const TrackingStore pg = resolve_tracking_store(QStringLiteral("postgresql://u:pw@h/db"), home);
        QVERIFY(!pg.op_result.success);
        // The error code tells callers that the store is not set up here, as opposed to a
        // malformed address. The message names the scheme alone, and the check below makes sure
        // that the password does not appear anywhere in the result.
        QCOMPARE(pg.op_result.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
        QCOMPARE(pg.op_result.msg, std::optional<QString>(QStringLiteral("Tracking server postgresql is not supported by this Ruzid Ivedur")));
        QVERIFY(!QJsonDocument(pg.op_result.to_json()).toJson().contains("pw"));

        // A file store needs an absolute path without ".."; an address with nothing after "file:"
        // is refused too and does not fall back to the default store.
        for (const QString& bad : {QStringLiteral("file:relative/reg"), QStringLiteral("file:/a/../b"), QStringLiteral("file:")})
            QVERIFY2(!resolve_tracking_store(bad, home).op_result.success, qPrintable(bad));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/real")));
        // The store itself would be link/reg, which does not exist. It is refused because a folder
        // above it is a symbolic link, so the check has to look at the whole path and not just at
        // its last part.
        QVERIFY(QFile::link(home + QStringLiteral("/real"), home + QStringLiteral("/link")));
        QVERIFY(!resolve_tracking_store(QStringLiteral("file:") + home + QStringLiteral("/link/reg"), home).op_result.success);
    }

    void export_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << QStringLiteral("sales_v1.2-final") << true;
        // 64 characters is the longest name accepted; the next row, with 65, is the first length
        // refused.
        QTest::newRow("64") << QString(64, u'a') << true;
        QTest::newRow("65") << QString(65, u'a') << false;
        QTest::newRow("parent") << QStringLiteral("../x") << false;
        QTest::newRow("separator") << QStringLiteral("a/b") << false;
        // Made up of allowed characters, yet refused, so the check cannot rest on the character
        // set alone.
        QTest::newRow("dots") << QStringLiteral("..") << false;
        QTest::newRow("blank") << QStringLiteral("a b") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void export_names() {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        const OPResult r = check_export_name(name);
        QCOMPARE(r.success, ok);
        if (!ok) QCOMPARE(r.msg, std::optional<QString>(QStringLiteral("Export name may use letters, digits, '_', '.' and '-' (at most 64)")));
    }

    void only_finished_unchanged_folders_register() {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("store"));
        const QString model = make_model_folder(dir.filePath(QStringLiteral("m/v1")), QStringLiteral("Churn Model"));
        QVERIFY(!model.isEmpty());
        QVERIFY(read_finished_model(model));

        const RegisterResult first = register_model_folder(store, model);
        QVERIFY2(first.op_result.success, qPrintable(first.op_result.msg.value_or(QString())));
        // Versions count from 1. Registering the same unchanged folder again makes version 2
        // instead of returning the first, as the next lines check.
        QCOMPARE(first.meta.value(QStringLiteral("version")).toInt(), 1);
        const RegisterResult second = register_model_folder(store, model);
        QCOMPARE(second.meta.value(QStringLiteral("version")).toInt(), 2);
        QVERIFY(QFileInfo::exists(store + QStringLiteral("/churn_model/2/experiments/model.log")));
        QVERIFY(read_finished_model(store + QStringLiteral("/churn_model/2")));
        // JSON numbers are doubles. Milliseconds since 1970 are around 1.7e12, far below 2^53, so
        // the cast back to an integer is exact.
        const qint64 created = static_cast<qint64>(second.meta.value(QStringLiteral("created_ms")).toDouble());
        QVERIFY(qAbs(created - QDateTime::currentMSecsSinceEpoch()) < 60000);

        // A changed pipeline, a missing file and an unfinished record are refused and never copied.
        write_file(model + QStringLiteral("/pipeline.joblib"), "tampered");
        QString why;
        QVERIFY(!read_finished_model(model, &why));
        QCOMPARE(why, QStringLiteral("a file of the model was changed"));
        QVERIFY(!register_model_folder(store, model).op_result.success);
        const QString killed = dir.filePath(QStringLiteral("m/v2"));
        // A record such as a stopped build leaves: it names the model but says "finished": false.
        // It must be refused for that reason, which the message below spells out.
        write_file(killed + QStringLiteral("/model.json"), R"({"finished": false, "model_config": {"model_name": "Churn Model"}, "files": {}})");
        const RegisterResult refused = register_model_folder(store, killed);
        QVERIFY(!refused.op_result.success);
        QCOMPARE(refused.op_result.msg, std::optional<QString>(QStringLiteral("This model cannot be registered: the model build did not finish")));
        // Counts version folders. Two registrations succeeded and two were refused, so there must
        // be exactly 2, with no half-copied third.
        QCOMPARE(QDir(store + QStringLiteral("/churn_model")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    }

    void search_and_metadata_over_the_store() {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("store"));
        const QStringList names{"Churn Model", "Größe Schätzer", "Credit risk"};
        for (const QString& name : names) {
            // The run id is derived from the short name, for example "run-credit_risk", so that
            // the URI cases below can look a version up by its run.
            const QString folder = make_model_folder(dir.filePath(model_short_name(name)), name, QStringLiteral("run-") + model_short_name(name));
            QVERIFY(register_model_folder(store, folder).op_result.success);
            QTest::qWait(5);  // distinct creation times order the answer
        }
        const QString churn = dir.filePath(QStringLiteral("churn_model"));
        QVERIFY(register_model_folder(store, churn).op_result.success);  // Churn v2, now the newest
        // Marks version 1, not the newest, so that "latest" and "production" lead to different
        // versions and cannot be mixed up unnoticed.
        set_stage(store + QStringLiteral("/churn_model/1"), QStringLiteral("Production"));

        const auto names_of = [](const SearchResult& r) {
            QStringList out;
            for (const ModelSearchResult& m : r.results.results) out << m.model_name;
            return out;
        };
        // Newest registration first: Churn Model got its second version last, then comes Credit
        // risk, then Größe Schätzer.
        QCOMPARE(names_of(search_registered_models(store, QString(), 100)), (QStringList{"Churn Model", "Credit risk", "Größe Schätzer"}));
        QCOMPARE(names_of(search_registered_models(store, QStringLiteral("CHURN"), 100)), QStringList{"Churn Model"});
        QCOMPARE(names_of(search_registered_models(store, QStringLiteral("größe"), 100)), QStringList{"Größe Schätzer"});
        // The letter "r" is in all three names, so the limit of 2 does the cutting. The two newest
        // must remain, which shows that sorting comes before cutting.
        QCOMPARE(names_of(search_registered_models(store, QStringLiteral("r"), 2)), (QStringList{"Churn Model", "Credit risk"}));
        // A store folder that does not exist is an empty store, not an error.
        QVERIFY(search_registered_models(dir.filePath(QStringLiteral("none")), QString(), 100).results.results.empty());

        const ModelSearchResult c = search_registered_models(store, QStringLiteral("churn"), 1).results.results.front();
        QCOMPARE(c.latest_v, std::optional<qint64>(2));
        QCOMPARE(c.latest_prod_v, std::optional<qint64>(1));
        QVERIFY(!c.latest_staging_v);
        QVERIFY(*c.latest_v_timestamp >= *c.latest_prod_timestamp);
        // Guards the unit: a time in seconds, around 1.7e9, would be far below the milliseconds of
        // 2015, around 1.4e12.
        QVERIFY(*c.latest_prod_timestamp > QDateTime(QDate(2015, 1, 1), QTime(0, 0)).toMSecsSinceEpoch());

        struct Case {
            QString uri;
            QString version_dir;  // empty: refused
        };
        // A model is found by its name in any letter case, or by its folder name written exactly.
        // "Churn_Model" is neither, so it is refused. A stage without a version, an unknown
        // version number, a run URI without the part after the run id and a foreign scheme are
        // refused as well.
        const std::vector<Case> cases{{"models:/Churn Model/latest", "churn_model/2"},
                                      {"models:/churn model/production", "churn_model/1"},
                                      {"models:/Churn Model/1", "churn_model/1"},
                                      // The name as the model's folder shows it finds the same model.
                                      {"models:/churn_model/latest", "churn_model/2"},
                                      {"models:/churn_model/production", "churn_model/1"},
                                      {"models:/Churn_Model/latest", ""},
                                      {"runs:/run-credit_risk/model", "credit_risk/1"},
                                      {"models:/Churn Model/staging", ""},
                                      {"models:/Churn Model/7", ""},
                                      {"models:/Nope/latest", ""},
                                      {"runs:/run-credit_risk", ""},
                                      {"s3://x", ""}};
        for (const Case& k : cases) {
            const ModelMetaResult m = registered_model_meta(store, k.uri);
            // One comparison covers both kinds of case: success is expected exactly when a version
            // folder is given.
            QVERIFY2(m.op_result.success == !k.version_dir.isEmpty(), qPrintable(k.uri));
            if (k.version_dir.isEmpty()) continue;
            QCOMPARE(m.version_dir, store + u'/' + k.version_dir);
            const ModelConfig config = ModelConfig::from_json(m.model_config_json);
            QVERIFY(!config.model_name.isEmpty());
            QVERIFY(m.prepare_ws_b64);
            // The worksheet travels as Base64. Decoding it must give the bytes make_model_folder
            // wrote for this model, which also shows that the file belongs to the version found.
            QCOMPARE(QByteArray::fromBase64(m.prepare_ws_b64->toLatin1()), QByteArray("worksheet of ") + config.model_name.toUtf8());
            // The signature's "inputs" is a JSON text of [{"name","type"}], not an array.
            const QJsonValue inputs = QJsonDocument::fromJson(config.model_signature_json.toUtf8()).object().value(QStringLiteral("inputs"));
            QVERIFY(inputs.isString());
            QCOMPARE(QJsonDocument::fromJson(inputs.toString().toUtf8()).array().at(0).toObject().value(QStringLiteral("name")).toString(),
                     QStringLiteral("age"));
        }
    }

    void builds_report_progress_and_score_data() {
        QTest::addColumn<QString>("problem_type");
        QTest::addRow("classification") << QStringLiteral("CLASSIFICATION");
        QTest::addRow("regression") << QStringLiteral("REGRESSION");
    }
    void builds_report_progress_and_score() {
        QFETCH(QString, problem_type);
        const bool classification = problem_type == QLatin1String("CLASSIFICATION");
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto wsm = std::make_shared<WorksheetManager>(node);
        QVERIFY(vnt_test::load_on_worker(*wsm, model_csv(classification, 600)).success);
        BuildWatch watch;
        ModelConfig config = model_config(QStringLiteral("Churn Risk"), problem_type);
        // Asks for the explanation; the importances.json file checked below belongs to it.
        config.explain = true;
        // The worker has no GPU, so the request must lead to a log line and a CPU build, not to an
        // error.
        config.use_gpu = true;
        follow_build(*wsm, config, &watch);
        // A failed check inside follow_build returned here, not out of the test, and watch may
        // then be half filled.
        if (QTest::currentTestFailed()) return;
        const ModelConfig& done = watch.config;
        // A completed state alone does not mean success, as builds with refused data complete too;
        // the error text tells them apart.
        QVERIFY2(done.errors.isEmpty(), qPrintable(done.errors));
        QVERIFY(done.score);
        if (classification) {
            QVERIFY2(*done.score >= 0.9, qPrintable(QString::number(*done.score)));
        } else {
            // Better than always predicting the mean.
            double mean = 0, mae_of_mean = 0;
            // The mean needs its own loop before the error can be summed against it. Both loops
            // divide by 600, the row count loaded above, so the two numbers must change together.
            for (int i = 0; i < 600; ++i) mean += linear_of(i) / 600;
            for (int i = 0; i < 600; ++i) mae_of_mean += std::abs(linear_of(i) - mean) / 600;
            // For regression the score is an error, so lower is better, the reverse of the
            // classification branch. It must be under half the mean absolute error of a predictor
            // that answers the mean for each row.
            QVERIFY2(*done.score < mae_of_mean / 2, qPrintable(QStringLiteral("%1 vs %2").arg(*done.score).arg(mae_of_mean)));
        }
        QCOMPARE(done.percent_complete, 100);
        // Progress may stand still between two checks but must not go back. The loop starts at 1
        // because each value is compared with the one before it.
        for (qsizetype i = 1; i < watch.percents.size(); ++i) QVERIFY(watch.percents[i] >= watch.percents[i - 1]);
        QVERIFY(watch.checks_while_running > 0);  // answered while the session was busy building
        QCOMPARE(done.short_model_name, QStringLiteral("churn_risk"));
        QCOMPARE(done.version_name, QStringLiteral("v1"));

        const QString home = vnt_test::WorkerFixture::home_of(node);
        const QString dir = home + QStringLiteral("/models/churn_risk/v1");
        // Byte for byte equality shows that the pieces read by offset neither overlap nor leave
        // gaps.
        QCOMPARE(watch.log, read_all(dir + QStringLiteral("/experiments/model.log")));
        const QStringList lines = QString::fromUtf8(watch.log).split(u'\n', Qt::SkipEmptyParts);
        // Requires a time stamp, " - " and some text, as in "2026-01-01 10:00:00 - done". A
        // message spanning several lines would fail, since its second line has no stamp.
        static const QRegularExpression line_form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - \\S"));
        for (const QString& l : lines) QVERIFY2(line_form.match(l).hasMatch(), qPrintable(l));
        QVERIFY(watch.log.contains("No GPU on this Ruzid Ivedur; building on CPU"));
        QVERIFY(watch.log.contains("Date and time columns left out: when"));
        QCOMPARE(done.summary.split(u'\n').last(), lines.last());
        QVERIFY(read_finished_model(dir));
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/experiments/importances.json")));
        // The notebook is valid and reloads the data the worksheet loaded.
        QProcess validate;
        validate.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"), QStringLiteral("import nbformat, sys; nb = nbformat.read(sys.argv[1], as_version=4); "
                                                             "nbformat.validate(nb); print(nb.cells[2].source)"),
                        dir + u'/' + CoreDef::MODEL_NOTEBOOK_NAME});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(validate, vnt_test::ms(60000)));
        QCOMPARE(validate.exitCode(), 0);
        // The script prints the source of the third cell, which must load from the data folder by
        // the path the worker uses.
        QVERIFY(validate.readAllStandardOutput().contains(CoreDef::NODE_HOME_PATH.toUtf8() + "/data/"));
        const ModelConfParser conf(dir + QStringLiteral("/model.conf"));
        // The features are the columns of the table without the target y and without the date
        // column when, in table order. The signature below must count the same three.
        QCOMPARE(conf.features_list, (QStringList{"x1", "x2", "cat"}));
        QCOMPARE(conf.model_dir, done.model_dir);
        const QJsonObject signature = QJsonDocument::fromJson(done.model_signature_json.toUtf8()).object();
        QVERIFY(signature.value(QStringLiteral("inputs")).isString());
        QCOMPARE(QJsonDocument::fromJson(signature.value(QStringLiteral("inputs")).toString().toUtf8()).array().size(), 3);
    }

    void builds_the_data_refuses_end_finished_with_errors_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("error");
        // One valid key next to the unknown one does not save the build: the whole list is
        // refused.
        QTest::addRow("unknown key") << QStringLiteral("lr, xgb") << true << QStringLiteral("Unknown algorithm: xgb");
        // The limit is empty, so the default algorithms stay. What stops this build is that the
        // full model is switched off and no Excel model is asked for.
        QTest::addRow("nothing to build") << QString() << false
                                          << QStringLiteral("Nothing to build: choose a full-featured or an Excel model");
    }
    void builds_the_data_refuses_end_finished_with_errors() {
        QFETCH(QString, limit);
        QFETCH(bool, full);
        QFETCH(QString, error);
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto wsm = std::make_shared<WorksheetManager>(node);
        QVERIFY(vnt_test::load_on_worker(*wsm, model_csv(true, 60)).success);
        ModelConfig config = model_config(QStringLiteral("Refused"), QStringLiteral("CLASSIFICATION"));
        if (!limit.isEmpty()) config.limit_to_models = limit;
        config.build_full_fledged = full;
        BuildWatch watch;
        follow_build(*wsm, config, &watch);
        if (QTest::currentTestFailed()) return;
        // The requests themselves succeed, as follow_build checks on each answer. The refusal
        // shows in the errors text of a completed configuration, so a caller has to read both the
        // state and the errors.
        QCOMPARE(watch.config.state, CoreDef::MODEL_STATE_COMPLETED);
        QCOMPARE(watch.config.errors, error);
        QVERIFY(!watch.config.score);
        // Never listed or used: the folder holds no finished record.
        QVERIFY(!read_finished_model(vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/models/refused/v1")));
    }

    void spreadsheet_models_recalculate_to_their_predictions() {
        QTemporaryDir work;
        // The profile really recalculates: a workbook whose cached value is wrong shows the computed one.
        write_model_workbook(work.path() + QStringLiteral("/check.xlsx"),
                             QJsonObject{{"header", QJsonArray{"x", "p"}},
                                         {"rows", QJsonArray{QJsonObject{{"cells", QJsonArray{2}}, {"formula", "A2*3"}, {"cached", 0}}}}});
        // The cell holds 2 and the formula is A2*3, with a cached value of 0. If LibreOffice kept
        // the cached value this would read "0" and the comparisons further down would prove
        // nothing.
        const QList<QStringList> check = recalculated_rows(work.path() + QStringLiteral("/check.xlsx"), work.path());
        // value() gives an empty text when a row or column is absent, so a missing soffice fails
        // this comparison instead of reading past the end of the list.
        QCOMPARE(check.value(1).value(1), QStringLiteral("6"));

        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto wsm = std::make_shared<WorksheetManager>(node);
        // Texts with a quote and a leading "=" stay texts in the formulas; a missing number takes the median.
        QByteArray csv = "x1,x2,cat,y,v\n";
        for (int i = 0; i < 300; ++i) {
            // Written as CSV fields: the second one, with its outer quotes and doubled inner
            // quote, loads as b"q.
            const char* cats[] = {"a", "\"b\"\"q\"", "=c"};
            // Row 4 has no x1, but its y and v still come from the hidden value -0.3. The column v
            // adds 4 for the rows whose text is "=c", so a formula that compares that text wrongly
            // shows up as an error of about 4.
            csv += (i == 4 ? QByteArray() : QByteArray::number(x1_of(i))) + ',' + QByteArray::number(x2_of(i)) + ',' + cats[i % 3] + ',' +
                   (x1_of(i) + x2_of(i) > 0 ? "yes" : "no") + ',' + QByteArray::number(linear_of(i) + (i % 3 == 2 ? 4 : 0), 'g', 12) + '\n';
        }
        QVERIFY(vnt_test::load_on_worker(*wsm, csv).success);
        for (const QString& target : {QStringLiteral("y"), QStringLiteral("v")}) {
            const bool classification = target == QLatin1String("y");
            ModelConfig config = model_config(QStringLiteral("Sheet ") + target, classification ? QStringLiteral("CLASSIFICATION")
                                                                                               : QStringLiteral("REGRESSION"));
            config.target = target;
            // The full model is off and the Excel model on, so the build's outcome is in
            // excel_score and excel_errors.
            config.build_full_fledged = false;
            config.build_for_excel = true;
            config.excel_rows_to_export = 20;
            BuildWatch watch;
            follow_build(*wsm, config, &watch);
            if (QTest::currentTestFailed()) return;
            QVERIFY2(watch.config.errors.isEmpty() && watch.config.excel_errors.isEmpty(),
                     qPrintable(watch.config.errors + watch.config.excel_errors));
            QVERIFY(watch.config.excel_score);
            if (classification) QVERIFY(*watch.config.excel_score >= 0.85);
            // Translates the worker's path to the test's view: the NODE_HOME_PATH prefix is cut
            // off and the node's real home folder put in front.
            const QString dir = vnt_test::WorkerFixture::home_of(node) + watch.config.model_dir.mid(CoreDef::NODE_HOME_PATH.size());
            // The predictions the build stored next to the workbook. They are the reference for
            // the values LibreOffice computes from the formulas.
            const QJsonArray expected = QJsonDocument::fromJson(read_all(dir + QStringLiteral("/experiments/excel_model.json")))
                                            .object().value(QStringLiteral("rows")).toArray();
            QCOMPARE(expected.size(), 20);
            const QList<QStringList> rows = recalculated_rows(dir + u'/' + CoreDef::XL_MODEL_FILE_NAME, work.path());
            // One header row and the 20 exported rows. The count is checked first because the loop
            // below indexes rows[r + 1] directly.
            QCOMPARE(rows.size(), 21);
            for (int r = 0; r < 20; ++r) {
                const QJsonValue cached = expected[r].toObject().value(QStringLiteral("cached"));
                // The prediction is the last column, and the header shifts the rows by one: entry
                // 0 of the reference belongs to CSV row 1. Reading from the end also keeps the
                // test independent of how many features come before.
                const QString got = rows[r + 1].last();
                if (cached.isString()) {
                    QCOMPARE(got, cached.toString());
                } else {
                    bool ok = false;
                    const double v = got.toDouble(&ok);
                    // The tolerance is relative, with a floor for small values: for 50 it is 5e-5,
                    // for 0.2 it stays at 1e-6. Class labels above must match exactly instead.
                    QVERIFY2(ok && std::abs(v - cached.toDouble()) <= 1e-6 * std::max(1.0, std::abs(cached.toDouble())),
                             qPrintable(QStringLiteral("row %1: %2 vs %3").arg(r).arg(got).arg(cached.toDouble())));
                }
            }
        }
    }

    void a_killed_session_leaves_no_child_and_no_listed_model() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto wsm = std::make_shared<WorksheetManager>(node);
        // Many more rows than in the other tests: the build must still be running when its python
        // process is looked for and the session is killed.
        QVERIFY(vnt_test::load_on_worker(*wsm, model_csv(true, 60000)).success);
        const qint64 agent = vnt_test::WorkerFixture::agent_pid(node);
        CreateModelRequest create;
        create.model_config = model_config(QStringLiteral("Killed"), QStringLiteral("CLASSIFICATION"));
        create.model_config.limit_to_models = QStringLiteral("knn,rf");
        QVERIFY(wsm->api_manager().get_response(create, wsm->webs_client())->op_result.success);
        // The session is the agent's child; the build's python runs under it.
        QList<qint64> sessions, below;
        QElapsedTimer t;
        t.start();
        // Polls until a python process shows up below the agent, since the build request returns
        // before the process is started.
        while (below.isEmpty() && t.elapsed() < vnt_test::ms(60000)) {
            QTest::qWait(50);
            // Both lists are rebuilt on each round, so they describe one pass over /proc and hold
            // no process ids from an earlier one.
            sessions.clear();
            below.clear();
            for (qint64 pid : descendants_of(agent)) {
                const QByteArray cmd = read_all(QStringLiteral("/proc/%1/cmdline").arg(pid));
                // The session is tested for first, so a command line that holds both names counts
                // as a session and not as a python child.
                if (cmd.contains("vantora-worker")) sessions << pid;
                else if (cmd.contains("python")) below << pid;
            }
        }
        QVERIFY(!below.isEmpty());
        // Exactly one session must be there, or the kill below could hit the wrong one and leave
        // the build running.
        QCOMPARE(sessions.size(), 1);
        ::kill(static_cast<pid_t>(sessions.first()), SIGKILL);
        // SIGKILL cannot be caught, so the session gets no chance to clean up. The python
        // processes checked next must end all the same.
        QVERIFY(vnt_test::WorkerFixture::wait_dead(sessions.first(), 10000));
        for (qint64 pid : below) QVERIFY2(vnt_test::WorkerFixture::wait_dead(pid, 10000), qPrintable(QString::number(pid)));
        const QString dir = vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/models/killed/v1");
        // The folder was started and stays behind. What keeps it from being used is that it has no
        // finished record, which the next line checks.
        QVERIFY(QFileInfo::exists(dir));
        QVERIFY(!read_finished_model(dir));
    }

    void predictions_by_uri_and_by_conf() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto wsm = std::make_shared<WorksheetManager>(node);
        QVERIFY(vnt_test::load_on_worker(*wsm, model_csv(true, 400)).success);
        BuildWatch watch;
        ModelConfig config = model_config(QStringLiteral("Predictor"), QStringLiteral("CLASSIFICATION"));
        config.limit_to_models = QStringLiteral("lr");
        // Makes the build log its run; the run id used in the runs:/ URI below comes from it.
        config.log_experiments = true;
        follow_build(*wsm, config, &watch);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(watch.config.errors.isEmpty(), qPrintable(watch.config.errors));
        const auto send = [&](const Request& r) { return wsm->api_manager().get_response(r, wsm->webs_client()); };
        RegisterModelRequest reg;
        reg.model_dir = watch.config.model_dir;
        QVERIFY(send(reg)->op_result.success);
        // The build's run finds the registered version.
        QVERIFY(!watch.config.log_exp_id.isEmpty());
        GetModelMetaRequest by_run;
        by_run.model_uri = QStringLiteral("runs:/%1/model").arg(watch.config.log_exp_full_final_run_id);
        const GetModelMetaResponse meta = GetModelMetaResponse::from_response(*send(by_run));
        QVERIFY2(meta.op_result.success, qPrintable(meta.op_result.msg.value_or(QString())));
        QCOMPARE(ModelConfig::from_json(*meta.model_config_json).model_name, QStringLiteral("Predictor"));

        // The workbook of a built model, from its model.conf on the worker, on the session's rows.
        const XlModelResult xl = export_to_xl_model(*wsm, watch.config.model_dir + QStringLiteral("/model.conf"),
                                                    QStringLiteral("/nowhere/mine.xlsx"), 10);
        QVERIFY2(xl.op_result.success, qPrintable(xl.op_result.msg.value_or(QString())));
        // The target folder /nowhere does not have to exist: the workbook is written below the
        // worker's exports folder, and the answer names that path.
        QVERIFY(xl.node_xl_path && xl.node_xl_path->startsWith(CoreDef::NODE_HOME_PATH + QStringLiteral("/exports/")));
        const XlsxTable sheet = read_xlsx(vnt_test::WorkerFixture::home_of(node) + xl.node_xl_path->mid(CoreDef::NODE_HOME_PATH.size()));
        // The session holds 400 rows, but the export was asked for 10. The prediction column comes
        // last and is named after the target, y_predicted.
        QCOMPARE(sheet.row_count, qint64(10));
        QCOMPARE(sheet.columns.back().name, QStringLiteral("y_predicted"));
        // Exporting must leave the model folder as it was; a changed file of the model would make
        // read_finished_model refuse it.
        QVERIFY(read_finished_model(vnt_test::WorkerFixture::home_of(node) + watch.config.model_dir.mid(CoreDef::NODE_HOME_PATH.size())));
        const XlModelResult none = export_to_xl_model(*wsm, CoreDef::NODE_HOME_PATH + QStringLiteral("/models/nothing/model.conf"),
                                                      QStringLiteral("/nowhere/mine.xlsx"), 10);
        QCOMPARE(none.op_result.msg.value_or(QString()), QStringLiteral("No built model found for model.conf on this Ruzid Ivedur"));

        const QVariantList features{QStringLiteral("x1"), QStringLiteral("x2"), QStringLiteral("cat")};
        struct Case {
            const char* what;
            QVariantMap params;
            // Empty means that the step must succeed. The loop below sorts the cases by this
            // field.
            QString error;
        };
        // The path the worker knows, so it is passed on as it is and not translated to the test's
        // view.
        const QString conf_path = watch.config.model_dir + QStringLiteral("/model.conf");
        // In the first case x1 matches, while the blank entry and "nope" match no feature, so x2
        // and cat are reported. "replaces" has to stay last: it overwrites cat, which the two
        // steps before it read as a feature.
        const std::vector<Case> cases = {
            {"missing features", {{"NODE_MODEL_CONF_PATH", conf_path}, {"COLUMN_LIST", QVariantList{"x1", "", "nope"}}, {"NEW_COLUMN_NAME", "p"}},
             QStringLiteral("Missing features: x2, cat")},
            {"no name", {{"NODE_MODEL_CONF_PATH", conf_path}, {"COLUMN_LIST", features}, {"NEW_COLUMN_NAME", ""}},
             QStringLiteral("Please name the prediction column")},
            {"unknown model", {{"NODE_MODEL_MLFLOW_MODEL_URI", "models:/Nobody/latest"}, {"COLUMN_LIST", features}, {"NEW_COLUMN_NAME", "p"}},
             QStringLiteral("Model models:/Nobody/latest is not on this Ruzid Ivedur")},
            {"by uri", {{"NODE_MODEL_MLFLOW_MODEL_URI", "models:/Predictor/latest"}, {"COLUMN_LIST", features}, {"NEW_COLUMN_NAME", "by_uri"}}, {}},
            {"by conf", {{"NODE_MODEL_CONF_PATH", conf_path}, {"COLUMN_LIST", features}, {"NEW_COLUMN_NAME", "by_conf"}}, {}},
            {"replaces", {{"NODE_MODEL_CONF_PATH", conf_path}, {"COLUMN_LIST", features}, {"NEW_COLUMN_NAME", "cat"}}, {}},
        };
        std::vector<Step> good;
        for (const Case& c : cases) {
            if (c.error.isEmpty()) {
                // The good steps are gathered and sent as one batch, because each batch resets the
                // session's steps and separate batches would wipe out the columns of the previous
                // one.
                good.push_back(predict_step(c.params));
                continue;
            }
            // Each failing step runs in a batch of its own, so exactly one issue is expected and
            // it belongs to this case.
            const QStringList issues = run_batch(*wsm, {predict_step(c.params)});
            QCOMPARE(issues.size(), 1);
            QVERIFY2(issues[0].contains(c.error), qPrintable(issues[0]));
        }
        const QStringList issues = run_batch(*wsm, good);
        QVERIFY2(issues.isEmpty(), qPrintable(issues.join(u'\n')));
        GetDFRequest all;
        all.sampling_method = QStringLiteral("All");
        const DataFrame df = wsm->api_manager().get_df(all, wsm->webs_client()).df.value_or(DataFrame());
        const int y = df.column_index(QStringLiteral("y")), by_uri = df.column_index(QStringLiteral("by_uri")),
                  by_conf = df.column_index(QStringLiteral("by_conf")), cat = df.column_index(QStringLiteral("cat"));
        QVERIFY(by_uri >= 0 && by_conf >= 0);
        // The table has five columns, and by_uri and by_conf make seven. A count of 8 would mean
        // that the third prediction was added beside cat.
        QCOMPARE(df.columns().size(), 7);  // "cat" replaced in place, not added
        int right = 0;
        for (qint64 i = 0; i < df.row_count(); ++i) {
            // Both ways of naming the model must reach the same one, so the predictions agree row
            // by row. The replaced cat column must hold them too, though it was itself an input of
            // that step.
            QCOMPARE(df.value_text(i, by_uri), df.value_text(i, by_conf));
            QCOMPARE(df.value_text(i, cat), df.value_text(i, by_conf));
            right += df.value_text(i, by_uri) == df.value_text(i, y);
        }
        // With 400 rows, at least 360 predictions must match the class in y. An empty table would
        // pass this line, but the column checks above would have failed on it.
        QVERIFY2(right >= 0.9 * df.row_count(), qPrintable(QString::number(right)));
    }

    void the_worker_answers_the_store_requests() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto wsm = std::make_shared<WorksheetManager>(node);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a,b\n1,x\n").success);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        // Places a finished model directly in the node's home folder, so this test needs no build.
        QVERIFY(!make_model_folder(home + QStringLiteral("/models/churn/v1"), QStringLiteral("Churn")).isEmpty());
        const auto send = [&](const Request& r) { return wsm->api_manager().get_response(r, wsm->webs_client()); };

        RegisterModelRequest reg;
        // The same folder as above, named by the path the worker uses.
        reg.model_dir = CoreDef::NODE_HOME_PATH + QStringLiteral("/models/churn/v1");
        for (int expected : {1, 2}) {
            const ResponsePtr r = send(reg);
            QVERIFY2(r->op_result.success, qPrintable(r->op_result.msg.value_or(QString())));
            QCOMPARE(r->body.value(QStringLiteral("meta")).toObject().value(QStringLiteral("version")).toInt(), expected);
        }
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/.vantora/registry/churn/2/model.json")));
        // Registering is limited to the models folder. The second path starts with the right
        // prefix but leaves it through "..", so comparing the start of the text is not enough.
        for (const QString& outside : {CoreDef::NODE_HOME_PATH + QStringLiteral("/data"), CoreDef::NODE_HOME_PATH + QStringLiteral("/models/../data"),
                                       QStringLiteral("/etc")}) {
            reg.model_dir = outside;
            QVERIFY2(!send(reg)->op_result.success, qPrintable(outside));
        }

        SearchModelsRequest search;
        // The filter travels as Base64. "HUR" is found inside "Churn" whatever the letter case.
        search.filter_string_b64 = b64(QStringLiteral("HUR"));
        const ResponsePtr searched = send(search);
        const SearchModelsResponse found = SearchModelsResponse::from_response(*searched);
        QVERIFY(found.op_result.success);
        QCOMPARE(found.model_search_results.results.size(), size_t(1));
        QCOMPARE(found.model_search_results.results.front().latest_v, std::optional<qint64>(2));

        GetModelMetaRequest meta;
        // Asks for version 1 although 2 exists. The same request is sent again at the end with an
        // explicit store address.
        meta.model_uri = QStringLiteral("models:/Churn/1");
        const GetModelMetaResponse got = GetModelMetaResponse::from_response(*send(meta));
        QVERIFY(got.op_result.success);
        QCOMPARE(ModelConfig::from_json(*got.model_config_json).model_name, QStringLiteral("Churn"));

        // A store the worker cannot serve names its scheme, never the address.
        search.mlflow_tracking_uri = QStringLiteral("postgresql://u:pw@h/db");
        const ResponsePtr refused = send(search);
        QVERIFY(!refused->op_result.success);
        QCOMPARE(refused->op_result.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
        QCOMPARE(refused->op_result.msg, std::optional<QString>(QStringLiteral("Tracking server postgresql is not supported by this Ruzid Ivedur")));
        QVERIFY(!QJsonDocument(refused->op_result.to_json()).toJson().contains("pw"));
        // The request's own body must hide the password as well, not just the answer.
        QVERIFY(!QJsonDocument(search.body()).toJson().contains("pw"));
        // A file store elsewhere on the worker's machine.
        meta.mlflow_tracking_uri = QStringLiteral("file:") + home + QStringLiteral("/.vantora/registry");
        QVERIFY(send(meta)->op_result.success);
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the output of moc is included here,
// after the class definition it refers to.
VNT_TEST_MAIN(TestCoreModels)
#include "test_core_models.moc"
