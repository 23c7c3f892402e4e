// Code export: the worker writes a worksheet's steps as code; the pandas and Dask code, run by /usr/bin/python3
// on the same file, gives the frame the grid shows, and the other engines' code compiles and names every step.
#include "test_common.h"
#include "real_worker.h"
#include "codegen_cases.h"
#include "codepage_words.h"
#include "model_registry_fixture.h"
#include "pg_fixture.h"
#include "s3_fixture.h"
#include "special_files.h"
#include "test_shard.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/codegen.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/models.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/regions.h"
#include "vantoracore/sql.h"
#include "vantoracore/step.h"
#include "vantoracore/text_encoding.h"
#include "vantoracore/worksheet.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringConverter>
#include <functional>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <csignal>
#include <unistd.h>

using namespace vantoracore;

namespace {

using vnt_test::grid_json;


using PyRun = vnt_test::Run;

// /usr/bin/python3 with `args`. A run past its bound is ended with every child it started (cluster workers), and
// its words say so: the command, the case, how long, the output so far (tests/test_bounds.h).
PyRun run_python(const QStringList& args, const QString& cwd = {}, int timeout_ms = vnt_test::ms(240000),
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    return vnt_test::run_process(QStringLiteral("/usr/bin/python3"), args, timeout_ms, {.cwd = cwd, .env = env});
}

// The exported pipeline of an engine folder run by the harness ("pandas" or "dask").
PyRun run_harness(const QString& dir, const QString& mode = QStringLiteral("pandas"),
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    return run_python({QStringLiteral("-c"), QString::fromUtf8(vnt_test::kHarness), dir, mode}, {}, vnt_test::ms(240000), env);
}

// Numbers may differ in the last digits of aggregated floats; texts compare exactly.
bool same_cell(const QJsonValue& a, const QJsonValue& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    const QString x = a.toString(), y = b.toString();
    if (x == y) return true;
    bool okx = false, oky = false;
    const double dx = x.toDouble(&okx), dy = y.toDouble(&oky);
    if (!okx || !oky) return false;
    return std::fabs(dx - dy) <= 1e-9 * std::max(std::fabs(dx), std::fabs(dy));
}

QString row_key(const QJsonArray& row) { return QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)); }

// A frame as "columns|...", then each row as "a|b|c" (a missing value as NA), every text exactly.
QString frame_lines(const QJsonObject& frame) {
    QStringList cols;
    for (const QJsonValue& c : frame.value(QStringLiteral("columns")).toArray()) cols << c.toString();
    QStringList out{cols.join(QLatin1Char('|'))};
    for (const QJsonValue& row : frame.value(QStringLiteral("rows")).toArray()) {
        QStringList cells;
        for (const QJsonValue& v : row.toArray()) cells << (v.isNull() ? QStringLiteral("NA") : v.toString());
        out << cells.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char('\n'));
}

// frame_lines texts that differ at most by `rel` (relative) in their numbers: empty, else the first difference.
QString lines_apart(const QString& got, const QString& want, double rel) {
    const QStringList a = got.split(QLatin1Char('\n')), b = want.split(QLatin1Char('\n'));
    if (a.size() != b.size()) return QStringLiteral("%1 lines != %2").arg(a.size()).arg(b.size());
    for (qsizetype r = 0; r < a.size(); ++r) {
        const QStringList x = a[r].split(QLatin1Char('|')), y = b[r].split(QLatin1Char('|'));
        bool same = x.size() == y.size();
        for (qsizetype c = 0; same && c < x.size(); ++c) {
            bool okx = false, oky = false;
            const double dx = x[c].toDouble(&okx), dy = y[c].toDouble(&oky);
            same = x[c] == y[c] || (okx && oky && std::fabs(dx - dy) <= rel * std::max(std::fabs(dx), std::fabs(dy)));
        }
        if (!same) return QStringLiteral("%1 != %2").arg(a[r], b[r]);
    }
    return {};
}

// Empty when equal, else the first difference.
QString compare_frames(const QJsonObject& want, const QJsonObject& got, bool keep_order) {
    if (want.value("columns") != got.value("columns"))
        return QStringLiteral("columns %1 != %2").arg(row_key(want.value("columns").toArray()), row_key(got.value("columns").toArray()));
    if (want.value("dtypes") != got.value("dtypes"))
        return QStringLiteral("dtypes %1 != %2").arg(row_key(want.value("dtypes").toArray()), row_key(got.value("dtypes").toArray()));
    QJsonArray a = want.value("rows").toArray(), b = got.value("rows").toArray();
    if (a.size() != b.size()) return QStringLiteral("%1 rows != %2 rows").arg(a.size()).arg(b.size());
    QList<QJsonArray> ra, rb;
    for (const QJsonValue& v : a) ra << v.toArray();
    for (const QJsonValue& v : b) rb << v.toArray();
    if (!keep_order) {
        const auto less = [](const QJsonArray& x, const QJsonArray& y) { return row_key(x) < row_key(y); };
        std::sort(ra.begin(), ra.end(), less);
        std::sort(rb.begin(), rb.end(), less);
    }
    for (qsizetype r = 0; r < ra.size(); ++r)
        for (qsizetype c = 0; c < ra[r].size(); ++c)
            if (!same_cell(ra[r][c], rb[r][c]))
                return QStringLiteral("row %1: %2 != %3").arg(r).arg(row_key(ra[r]), row_key(rb[r]));
    return {};
}

std::vector<Step> steps_of(const QByteArray& json) {
    std::vector<Step> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json).array()) out.push_back(Step::from_dict(v.toObject()));
    return out;
}

QString local_home_of(const CloudNodePtr& node) {
    NodeProvider* provider = provider_for(node->region);
    return provider ? provider->local_home(*node) : QString();
}

QStringList files_under(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

// A CSV with names that need quoting, unicode, missing values and an int column that widens.
const QByteArray kPeople =
    "name,age,city,score,joined,\"say \"\"hi\"\"\",\"a]b\"\n"
    "Ana,34,Oslo,7.5,2023-01-05,x,1\n"
    "Bo,,Rome,3.25,2023-03-10,y,2\n"
    "Ça,51,Oslo,,2022-12-31,x,3\n"
    "Dé,28,Kraków,9.0,2024-02-29,z,4\n"
    "Eve,42,,6.0,2021-07-01,y,5\n"
    "Finn,34,Rome,8.5,2023-01-05,x,6\n";

// Rows a classifier separates: two numbers, a text and a yes/no target; the names need care in a model.conf.
QByteArray classified_rows() {
    QByteArray csv = "Age,a=b,50%,y\n";
    for (int i = 0; i < 160; ++i) {
        const double x1 = ((i * 37) % 101) / 10.0 - 5.0, x2 = ((i * 53) % 89) / 9.0 - 4.5;
        csv += QByteArray::number(x1) + ',' + QByteArray::number(x2) + ',' + "pqr"[i % 3] + ',' + (x1 + x2 > 0 ? "yes" : "no") + '\n';
    }
    return csv;
}
const QByteArray kClassified = classified_rows();

}  // namespace

class TestCoreCodegen : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;
    CloudNodePtr node;
    QTemporaryDir scratch;

    // The grid's frame: the CSV loaded here with every row, the steps run locally. Empty when a step failed, whose
    // message goes to `failure`.
    QJsonObject grid_frame(const QByteArray& csv, const std::vector<Step>& steps, const QString& suffix = QStringLiteral(".csv"),
                           QString* failure = nullptr) {
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size()) return {};
        f.close();
        WorksheetManager wsm({}, every_row());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        const OPResult loaded = wsm.load(args);
        if (!loaded.success) {
            qWarning("local load failed: %s", qPrintable(loaded.msg.value_or(QString())));
            return {};
        }
        if (!steps.empty()) {
            RunArgs run;
            run.step_list = steps;
            for (const OPResult& r : wsm.run_step_list(run))
                if (!r.success) {
                    if (failure) *failure = r.msg.value_or(QString());
                    else qWarning("local step failed: %s", qPrintable(r.msg.value_or(QString())));
                    return {};
                }
        }
        return grid_json(wsm.ws()->df());
    }

    // The worksheet the manager holds on the worker, exported as the application asks for it.
    static ResponsePtr request_export(WorksheetManager& wsm, const QString& engine, const QString& export_name, const QString& ws_name,
                                      const std::optional<QString>& dag_flow = std::nullopt, const QStringList& templates = {},
                                      const QJsonObject& join_exports = {}) {
        GenerateCodeRequest request;
        request.engine = engine;
        request.template_list = templates.isEmpty() ? QStringList{QStringLiteral("PYTHON_LIB")} : templates;
        request.worksheet_name = ws_name;
        request.dag_flow = dag_flow;
        request.app_user_name = QStringLiteral("tester");
        request.export_name = export_name;
        request.params = QJsonObject{{QStringLiteral("region_name"), QStringLiteral("local")}};
        if (!join_exports.isEmpty()) request.join_export_step_dicts = join_exports;
        return wsm.api_manager().get_response(request, wsm.webs_client());
    }

    static SamplingSettings every_row() {
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        return all;
    }

    // `csv` loaded by the worker session of `wsm`, then `steps` run there: the first failure, else success.
    static OPResult load_and_run(WorksheetManager& wsm, const QByteArray& csv, const std::vector<Step>& steps, bool user_issued = false) {
        const OPResult loaded = vnt_test::load_on_worker(wsm, csv);
        if (!loaded.success || steps.empty()) return loaded;
        RunArgs run;
        run.step_list = steps;
        run.user_issued = user_issued;
        return wsm.run_step_list_on_node(run);
    }

    std::unique_ptr<vnt_test::S3Fixture> s3;  // started by the first bucket case
    std::unique_ptr<vnt_test::PgFixture> pg;  // started by the first database case

    // The throw-away server, started once: empty when it runs, else why not.
    QString database() {
        if (!pg) pg = std::make_unique<vnt_test::PgFixture>();
        return pg->error();
    }

    ConnConfPtr pg_source(const QString& query) const {
        auto db = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        db->host = pg->host();
        db->port = pg->port();
        db->database = pg->database();
        db->user = pg->user();
        db->password = pg->password();
        db->sql_query = query;
        return db;
    }

    // A worksheet loaded on the worker from `source` and exported for each engine (export name <prefix>_<engine>);
    // the frame the worker holds, every row, in `grid`. Empty when a step failed.
    bool export_source_on_worker(const ConnConfPtr& source, const QStringList& engines, const QString& prefix, QJsonObject* grid) {
        WorksheetManager wsm(node, every_row());
        LoadArgs args;
        args.conn_conf = source;
        const OPResult loaded = wsm.load(args);
        if (!loaded.success) {
            qWarning("worker load failed: %s %s", qPrintable(loaded.msg.value_or(QString())), qPrintable(loaded.details.value_or(QString())));
            return false;
        }
        for (const QString& engine : engines) {
            const ResponsePtr response = request_export(wsm, engine, prefix + QLatin1Char('_') + engine.toLower(), QStringLiteral("source"));
            if (!response->op_result.success) {
                qWarning("export failed: %s", qPrintable(response->op_result.msg.value_or(QString())));
                return false;
            }
        }
        GetDFRequest all_rows;
        all_rows.sampling_method = QStringLiteral("All");
        *grid = grid_json(wsm.api_manager().get_df(all_rows, wsm.webs_client()).df.value_or(DataFrame()));
        return true;
    }

    // One exported source among several run in one python process per engine (a Dask cluster is started once).
    struct SourceCase {
        QString label;
        QString prefix;      // export names <prefix>_pandas and <prefix>_dask
        QJsonObject want;    // the worker's frame
        QString needs;       // a Python package pandas needs for this kind, whose absence the code must name
    };
    void run_exports_against(const std::vector<SourceCase>& cases, const QProcessEnvironment& env) {
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            QStringList args{QStringLiteral("-c"), vnt_test::batch_harness(), mode};
            for (const SourceCase& c : cases)
                args << local_home_of(node) + QStringLiteral("/exports/") + c.prefix + QLatin1Char('_') + mode + QLatin1Char('/') + mode;
            const PyRun r = run_python(args, {}, vnt_test::ms(240000), env);
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            QCOMPARE(lines.size(), qsizetype(cases.size()));
            for (size_t i = 0; i < cases.size(); ++i) {
                const SourceCase& c = cases[i];
                const QJsonObject got = QJsonDocument::fromJson(lines[qsizetype(i)]).object();
                const QString label = mode + QStringLiteral(", ") + c.label + QStringLiteral(": ");
                const bool can = c.needs.isEmpty() || run_python({QStringLiteral("-c"), QStringLiteral("import ") + c.needs}).exit_code == 0;
                if (!can) {
                    const QString error = got.value(QStringLiteral("error")).toString();
                    QVERIFY2(error.contains(QStringLiteral("Reading this file needs the %1 Python package").arg(c.needs)), qPrintable(label + error));
                    continue;
                }
                QVERIFY2(!got.contains(QStringLiteral("error")), qPrintable(label + got.value(QStringLiteral("error")).toString()));
                const QString diff = compare_frames(c.want, got, mode == QLatin1String("pandas"));
                QVERIFY2(diff.isEmpty(), qPrintable(label + diff));
            }
        }
    }

    ModelConfig classifier;  // built once on the worker by built_classifier()
    QString classifier_run_id;  // its second registration's run, by registered_classifier()

    QString node_local(const QString& node_path) { return local_home_of(node) + node_path.mid(CoreDef::NODE_HOME_PATH.size()); }

    // The CSV loaded here and exported with one more step, without a worker: the export named "refused" of the
    // worksheet "people" under `home`.
    codegen::CodegenResult generate_locally(const QByteArray& csv, const Step& step, const QString& home,
                                            const QString& engine = QStringLiteral("PANDAS")) {
        return generate_locally(csv, std::vector<Step>{step}, home, engine);
    }
    codegen::CodegenResult generate_locally(const QByteArray& csv, const std::vector<Step>& steps, const QString& home,
                                            const QString& engine) {
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size()) return {};
        f.close();
        WorksheetManager wsm;
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        if (!wsm.load(args).success) return {};
        return generate_from(wsm, steps, path, home, engine, QStringLiteral("refused"), QStringLiteral("people"));
    }

    // The worksheet `wsm` loaded from the local file `path`, its steps and then `more`, exported without a worker.
    static codegen::CodegenResult generate_from(WorksheetManager& wsm, const std::vector<Step>& more, const QString& path, const QString& home,
                                                const QString& engine, const QString& export_name, const QString& ws_name) {
        codegen::CodegenRequest request;
        request.engine = engine;
        request.template_list = {QStringLiteral("PYTHON_LIB")};
        request.export_name = export_name;
        request.worksheet.name = ws_name;
        request.worksheet.steps = wsm.ws()->step_list();
        request.worksheet.steps.insert(request.worksheet.steps.end(), more.begin(), more.end());
        const DataFrame loaded = wsm.ws()->original_df();
        request.worksheet.take_loaded_columns(loaded);
        request.worksheet.local_source_path = path;
        request.local_home = home;
        return codegen::generate_code(request);
    }

    // A classifier the core built on the worker from kClassified ("Exported predictor", logistic regression).
    ModelConfig built_classifier() {
        if (!classifier.model_dir.isEmpty()) return classifier;
        WorksheetManager builder(node);
        if (!vnt_test::load_on_worker(builder, kClassified).success) return {};
        const auto send = [&](const Request& r) { return builder.api_manager().get_response(r, builder.webs_client()); };
        CreateModelRequest create;
        create.model_config.model_name = QStringLiteral("Exported predictor");
        create.model_config.target = QStringLiteral("y");
        create.model_config.problem_type = QStringLiteral("CLASSIFICATION");
        create.model_config.limit_to_models = QStringLiteral("lr");
        const CreateModelResponse first = CreateModelResponse::from_response(*send(create));
        if (!first.op_result.success) return {};
        CreateModelRequest check;
        check.model_config = first.model_config;
        check.status_check = true;
        ModelConfig built;
        const int bound = vnt_test::within_watchdog(vnt_test::ms(240000));
        QElapsedTimer waited;
        waited.start();
        for (QDeadlineTimer deadline(bound); !deadline.hasExpired(); QTest::qWait(100)) {
            built = CreateModelResponse::from_response(*send(check)).model_config;
            if (built.state == CoreDef::MODEL_STATE_COMPLETED) break;
        }
        if (built.state != CoreDef::MODEL_STATE_COMPLETED) {
            vnt_test::warn_bound(vnt_test::bound_words(QStringLiteral("the model build's status checks"), QStringLiteral("in state '%1'").arg(built.state),
                                                       waited.elapsed(), bound));
            return {};
        }
        if (!built.errors.isEmpty()) {
            qWarning("the model build failed: %s", qPrintable(built.errors));
            return {};
        }
        classifier = built;
        return classifier;
    }

    // The classifier registered twice into the worker's own store, the first version in Production; the second
    // registration's run id.
    QString registered_classifier() {
        if (!classifier_run_id.isEmpty()) return classifier_run_id;
        const ModelConfig built = built_classifier();
        if (built.model_dir.isEmpty()) return {};
        const QString store = local_home_of(node) + QStringLiteral("/.vantora/registry");
        const RegisterResult first = register_model_folder(store, node_local(built.model_dir));
        const RegisterResult second = register_model_folder(store, node_local(built.model_dir));
        if (!first.op_result.success || !second.op_result.success) return {};
        if (!vnt_test::set_stage(store + QStringLiteral("/exported_predictor/1"), QStringLiteral("Production"))) return {};
        classifier_run_id = second.meta.value(QStringLiteral("run_id")).toString();
        return classifier_run_id;
    }

    static Step predict_by_uri(const QString& uri) {
        return Step(StepType::NODE_PREDICT, {{StepParam::NODE_MODEL_MLFLOW_MODEL_URI, uri},
                                             {StepParam::COLUMN_LIST, QVariantList{"Age", "a=b", "50%"}},
                                             {StepParam::NEW_COLUMN_NAME, QStringLiteral("p")}});
    }

    // The worksheet on the worker with the same steps, exported for `engine`; the engine folder.
    QString export_on_worker(const QByteArray& csv, const std::vector<Step>& steps, const QString& engine,
                             const QString& export_name, QStringList templates = {}, OPResult* result = nullptr,
                             QStringList* paths = nullptr, const QString& ws_name = QStringLiteral("people"),
                             const std::optional<QString>& dag_flow = std::nullopt, QJsonObject* grid = nullptr,
                             const QJsonObject& join_exports = {}) {
        WorksheetManager wsm(node, every_row());
        const OPResult ran = load_and_run(wsm, csv, steps);
        if (!ran.success) {
            qWarning("worker load or steps failed: %s", qPrintable(ran.msg.value_or(QString())));
            return {};
        }
        const ResponsePtr response = request_export(wsm, engine, export_name, ws_name, dag_flow, templates, join_exports);
        if (result) *result = response->op_result;
        if (!response->op_result.success) return {};
        if (grid) {
            // The frame the worker holds after the steps (the export is queued behind the run), every row.
            GetDFRequest all_rows;
            all_rows.sampling_method = QStringLiteral("All");
            *grid = grid_json(wsm.api_manager().get_df(all_rows, wsm.webs_client()).df.value_or(DataFrame()));
        }
        const QStringList got = GenerateCodeResponse::from_response(*response).generated_file_paths;
        if (paths) *paths = got;
        return local_home_of(node) + QStringLiteral("/exports/") + export_name + QLatin1Char('/') + engine.toLower();
    }

    // The steps exported for pandas and for Dask, each run: the first engine whose frame is not the grid's `want`
    // (or that `more` finds wanting) with what differs; empty when both agree.
    QString exported_frames_differ(const QByteArray& csv, const std::vector<Step>& steps, const QJsonObject& want, const QString& name,
                                   const std::function<QString(const QJsonObject&)>& more = {}) {
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            const QString dir = export_on_worker(csv, steps, engine, name + QLatin1Char('_') + engine.toLower());
            if (dir.isEmpty()) return engine + QStringLiteral(": the export failed");
            const bool dask = engine == QLatin1String("DASK");
            const PyRun r = run_harness(dir, dask ? QStringLiteral("dask") : QStringLiteral("pandas"));
            if (r.exit_code != 0) return engine + QStringLiteral(": ") + QString::fromUtf8(r.err.right(1200));
            const QJsonObject got = QJsonDocument::fromJson(r.out).object();
            QString diff = compare_frames(want, got, !dask);
            if (diff.isEmpty() && more) diff = more(got);
            if (!diff.isEmpty()) return engine + QStringLiteral(": ") + diff;
        }
        return {};
    }

    // The source file the exported worksheet module in `dir` reads, given `csv` instead.
    bool rewrite_source(const QString& dir, const QByteArray& csv) {
        QFile module(dir + QStringLiteral("/vnt_ws_people.py"));
        if (!module.open(QIODevice::ReadOnly)) return false;
        const auto m = QRegularExpression(QStringLiteral("\nSOURCE_PATH = '([^']+)'\n")).match(QString::fromUtf8(module.readAll()));
        if (!m.hasMatch()) return false;
        QFile source(node_local(m.captured(1)));
        return source.open(QIODevice::WriteOnly | QIODevice::Truncate) && source.write(csv) == csv.size();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(scratch.isValid());
        workers.init();
        node = workers.launch();
        QVERIFY(node);
        const PyRun probe = run_python({QStringLiteral("-c"), QStringLiteral("import pandas, dask.distributed, nbformat, pyflakes")});
        QVERIFY2(probe.exit_code == 0, probe.err.constData());
    }
    void cleanupTestCase() {
        workers.stop_all();
        s3.reset();
        pg.reset();
    }
    void init() { VNT_SKIP_OTHER_SHARDS(); }

    void literals_and_identifiers_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << QStringLiteral("it's \"x\"");
        QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc # not a comment");
        QTest::newRow("backslash") << QStringLiteral("C:\\temp\\");
        QTest::newRow("unicode") << QStringLiteral("Kraków ✓ \U0001F600");
        QTest::newRow("closing bracket") << QStringLiteral("a]b')");
    }
    void literals_and_identifiers() {
        QFETCH(QString, text);
        const QString lit = codegen::py_literal(text);
        QVERIFY(!lit.contains(QLatin1Char('\n')) && !lit.contains(QLatin1Char('\r')));
        const PyRun r = run_python({QStringLiteral("-c"), QStringLiteral("import sys; sys.stdout.buffer.write((%1).encode('utf-8'))").arg(lit)});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(QString::fromUtf8(r.out), text);
        QCOMPARE(codegen::sql_ident(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
        QCOMPARE(codegen::sql_ident(QStringLiteral("a`b"), codegen::SqlDialect::Spark), QStringLiteral("`a``b`"));
    }

    void pandas_code_gives_the_grid_frame_data() { vnt_test::add_step_tables(); }
    void pandas_code_gives_the_grid_frame() {
        QFETCH(QByteArray, steps);
        QFETCH(bool, sorted);
        const std::vector<Step> list = steps_of(steps);
        const QJsonObject want = grid_frame(kPeople, list);
        QVERIFY(!want.isEmpty());
        const QString dir = export_on_worker(kPeople, list, QStringLiteral("PANDAS"), QStringLiteral("pd_case"));
        QVERIFY(!dir.isEmpty());
        const PyRun r = run_harness(dir);
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QJsonObject got = QJsonDocument::fromJson(r.out).object();
        const QString diff = compare_frames(want, got, true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        Q_UNUSED(sorted);
    }

    void every_catalogue_function_gives_the_grid_values_data() { vnt_test::add_function_table(); }
    void every_catalogue_function_gives_the_grid_values() {
        QFETCH(QString, formula);
        const std::vector<Step> list{Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("out")},
                                                                   {StepParam::FORMULA_EXPRESSION, formula}})};
        const QJsonObject want = grid_frame(kPeople, list);
        QVERIFY(!want.isEmpty());
        const QString dir = export_on_worker(kPeople, list, QStringLiteral("PANDAS"), QStringLiteral("fn_case"));
        QVERIFY(!dir.isEmpty());
        const PyRun r = run_harness(dir);
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void dask_code_on_a_cluster_gives_the_grid_frame_data() { vnt_test::add_step_tables(); }
    void dask_code_on_a_cluster_gives_the_grid_frame() {
        QFETCH(QByteArray, steps);
        QFETCH(bool, sorted);
        const std::vector<Step> list = steps_of(steps);
        const QJsonObject want = grid_frame(kPeople, list);
        QVERIFY(!want.isEmpty());
        const QString dir = export_on_worker(kPeople, list, QStringLiteral("DASK"), QStringLiteral("dask_case"));
        QVERIFY(!dir.isEmpty());
        const PyRun r = run_harness(dir, QStringLiteral("dask"));
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        // The file was read in several partitions, so the steps really ran spread out.
        QVERIFY2(QRegularExpression(QStringLiteral("partitions=([2-9]|\\d\\d)")).match(QString::fromUtf8(r.err)).hasMatch(),
                 r.err.right(600).constData());
        const QJsonObject got = QJsonDocument::fromJson(r.out).object();
        const QString diff = compare_frames(want, got, sorted);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Exported Dask pipelines run at the same time on one cluster, as a team's cluster or two deployed pipelines
    // on a schedule meet them: the same pipeline in several clients (one of them in two threads), another
    // pipeline under the same worksheet name, and that one again with a helper file changed, standing for
    // another version of the helpers (a function the workers run renamed). Each run gives the grid's frame;
    // once its clients have gone, nothing of any run is left on the workers (path, finders, modules, files) or
    // in the scheduler's plugins, and a run after all of them still gives its frame.
    void dask_runs_side_by_side_on_one_cluster() {
        const std::vector<Step> first = steps_of(vnt_test::kSideBySideFirst), second = steps_of(vnt_test::kSideBySideSecond);
        const QJsonObject want_first = grid_frame(kPeople, first), want_second = grid_frame(kPeople, second);
        QVERIFY(!want_first.isEmpty() && !want_second.isEmpty());
        const QString a = export_on_worker(kPeople, first, QStringLiteral("DASK"), QStringLiteral("side_first"));
        const QString b = export_on_worker(kPeople, second, QStringLiteral("DASK"), QStringLiteral("side_second"));
        const QString c = export_on_worker(kPeople, second, QStringLiteral("DASK"), QStringLiteral("side_second_changed"));
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty());
        {
            QFile forms(c + QStringLiteral("/vnt_export/dask_forms.py"));
            QVERIFY(forms.open(QIODevice::ReadOnly));
            QByteArray text = forms.readAll();
            forms.close();
            // Its definition and its use.
            QVERIFY2(text.count("_number_part") >= 2, "the helper the workers run to number rows was not found");
            text.replace("_number_part", "_number_rows_part");
            QVERIFY(forms.open(QIODevice::WriteOnly | QIODevice::Truncate) && forms.write(text) == text.size());
        }
        const PyRun r = run_python({QStringLiteral("-c"), vnt_test::side_by_side_harness(), QStringLiteral("2"), QStringLiteral("first=") + a,
                                    QStringLiteral("second=") + b, QStringLiteral("changed=") + c},
                                   scratch.path(), vnt_test::ms(600000));
        QVERIFY2(r.exit_code == 0, r.err.right(2000).constData());
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QVERIFY2(lines.size() == 2 * 5 + 1 + 1, r.out.right(2000).constData());  // two rounds of five runs, the last run, the states
        const QHash<QString, QJsonObject> want{{QStringLiteral("first"), want_first}, {QStringLiteral("second"), want_second},
                                               {QStringLiteral("changed"), want_second}};
        QStringList failed;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QJsonObject run = QJsonDocument::fromJson(lines[i]).object();
            const QString label = run.value(QStringLiteral("label")).toString();
            QVERIFY2(want.contains(label), lines[i].constData());
            const QString diff = run.contains(QStringLiteral("error")) ? run.value(QStringLiteral("error")).toString()
                                                                       : compare_frames(want[label], run.value(QStringLiteral("frame")).toObject(), false);
            if (!diff.isEmpty()) failed << QStringLiteral("run %1 (%2): %3").arg(i + 1).arg(label, diff.left(300));
        }
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("%1 of %2 runs: ").arg(failed.size()).arg(lines.size() - 1) + failed.join(QStringLiteral("; "))));
        const QJsonObject states = QJsonDocument::fromJson(lines.last()).object();
        const auto text = [](const QJsonValue& v) { return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)); };
        QVERIFY(states.value(QStringLiteral("before")).toObject().contains(QStringLiteral("workers")));
        QCOMPARE(text(states.value(QStringLiteral("after_rounds"))), text(states.value(QStringLiteral("before"))));
        QCOMPARE(text(states.value(QStringLiteral("after_last"))), text(states.value(QStringLiteral("before"))));
    }

    void join_flows_run_the_right_worksheet_first_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<QString>("key");
        QTest::newRow("left") << QStringLiteral("left") << false << QStringLiteral("name");
        QTest::newRow("inner") << QStringLiteral("inner") << true << QStringLiteral("name");
        QTest::newRow("right") << QStringLiteral("right") << false << QStringLiteral("name");
        QTest::newRow("outer") << QStringLiteral("outer") << true << QStringLiteral("name");
        // The city repeats on both sides, its keys come back in another order than they first appear on the
        // left, and some match nothing on either side: the order each kind of join gives rows is seen whole.
        QTest::newRow("left, repeated keys") << QStringLiteral("left") << true << QStringLiteral("city");
        QTest::newRow("inner, repeated keys") << QStringLiteral("inner") << false << QStringLiteral("city");
        QTest::newRow("right, repeated keys") << QStringLiteral("right") << true << QStringLiteral("city");
        QTest::newRow("outer, repeated keys") << QStringLiteral("outer") << false << QStringLiteral("city");
    }
    void join_flows_run_the_right_worksheet_first() {
        QFETCH(QString, technique);
        QFETCH(bool, summary);
        QFETCH(QString, key);
        const QByteArray orders = key == QLatin1String("name")
                                      ? QByteArray("order,name,amount,city\n1,Ana,10,x\n2,Bo,5,y\n3,Zed,7,z\n4,Ana,1,w\n5,,2,v\n")
                                      : QByteArray("order,name,amount,city\n1,Ana,10,Rome\n2,Bo,5,Oslo\n3,Zed,7,Paris\n4,Ana,1,Rome\n"
                                                   "5,Cy,2,Oslo\n6,Di,4,Kraków\n7,Ed,3,Lima\n8,Fa,6,Rome\n");
        // The right worksheet: the people table with a filter, exported first under the same name.
        const std::vector<Step> right_steps = steps_of(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[age] > 0 or col[score] > 0"}}])J");
        const QString export_name = QStringLiteral("flow_") + technique + QLatin1Char('_') + key;
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")})
            QVERIFY(!export_on_worker(kPeople, right_steps, engine, export_name, {}, nullptr, nullptr,
                                      QStringLiteral("people"), QStringLiteral("people >> orders")).isEmpty());
        // The grid: the right side is the people file with the same filter run first.
        const QJsonObject right_grid = grid_frame(kPeople, right_steps);
        QVERIFY(!right_grid.isEmpty());
        const QString right_csv = scratch.filePath(QStringLiteral("right_%1_%2.csv").arg(technique, key));
        {
            // The filtered people as a file the local join reads (same rows the right worksheet shows).
            QFile f(right_csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray text = "name,age,city,score,joined,\"say \"\"hi\"\"\",\"a]b\"\n";
            for (const QJsonValue& row : right_grid.value("rows").toArray()) {
                QStringList cells;
                for (const QJsonValue& v : row.toArray()) {
                    QString t = v.toString();
                    if (t.endsWith(QLatin1String(".0"))) t.chop(2);
                    cells << t;
                }
                text += cells.join(QLatin1Char(',')).toUtf8() + '\n';
            }
            f.write(text);
        }
        const auto join_step = [&](const ConnConfPtr& conf) {
            Step s(StepType::JOIN, {{StepParam::RIGHT_WS_NAME, QStringLiteral("people")},
                                    {StepParam::RIGHT_WS_UUID, QStringLiteral("people-uuid")},
                                    {StepParam::LEFT_KEY_COLUMN_NAME, key},
                                    {StepParam::RIGHT_KEY_COLUMN_NAME, key},
                                    {StepParam::JOIN_TECHNIQUE, technique},
                                    {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_p")},
                                    {StepParam::JOIN_SUMMARY_COLUMN, summary}});
            s.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(conf));
            return s;
        };
        const QJsonObject want = grid_frame(orders, {join_step(std::make_shared<LocalFileConnConf>(right_csv))});
        QVERIFY(!want.isEmpty());
        // On the worker the join step names the people file; the exported code takes the flow's frame instead.
        const QString people_path = vnt_test::put_worker_csv(node, kPeople);
        QVERIFY(!people_path.isEmpty());
        // Dask in the grid's order too: the join restores it by the row numbers both sides carry.
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            const QString dir = export_on_worker(orders, {join_step(std::make_shared<NodeFileConnConf>(people_path))}, engine,
                                                 export_name, {}, nullptr, nullptr, QStringLiteral("orders"), QStringLiteral("people >> orders"));
            QVERIFY(!dir.isEmpty());
            const PyRun r = run_harness(dir, engine.toLower());
            QVERIFY2(r.exit_code == 0, qPrintable(engine + QString::fromUtf8(r.err.right(1200))));
            const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
            QVERIFY2(diff.isEmpty(), qPrintable(engine + QStringLiteral(": ") + diff));
        }
    }

    void a_join_outside_the_flow_reads_the_right_worksheets_export_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("left csv") << QStringLiteral("left") << false << QStringLiteral(".csv");
        QTest::newRow("outer csv") << QStringLiteral("outer") << true << QStringLiteral(".csv");
        QTest::newRow("inner tsv") << QStringLiteral("inner") << false << QStringLiteral(".tsv");
        QTest::newRow("right json") << QStringLiteral("right") << false << QStringLiteral(".json");
    }
    void a_join_outside_the_flow_reads_the_right_worksheets_export() {
        QFETCH(QString, technique);
        QFETCH(bool, summary);
        QFETCH(QString, suffix);
        const QByteArray orders = "order,name,amount,city\n1,Ana,10,x\n2,Bo,5,y\n3,Zed,7,z\n4,Ana,1,w\n5,,2,v\n";
        const std::vector<Step> right_steps = steps_of(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[score] > 5"}}])J");
        // The right worksheet on the worker, filtered, its export step run there: the file the join reads.
        const QString saved_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/saved_") +
                                   QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix;
        Step save(StepType::SAVE);
        save.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<NodeFileConnConf>(saved_path))));
        const QString saved_local = local_home_of(node) + saved_path.mid(CoreDef::NODE_HOME_PATH.size());
        {
            WorksheetManager right(node, every_row());
            std::vector<Step> steps = right_steps;
            steps.push_back(save);
            const OPResult ran = load_and_run(right, kPeople, steps, true);
            QVERIFY2(ran.success, qPrintable(ran.msg.value_or(QString())));
            // The session runs the batch after answering; the file appears whole (staged write).
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(saved_local).isFile(), qPrintable(saved_local), 60000);
        }

        // The grid: the left worksheet joined to the file the right worksheet wrote.
        const auto join_step = [&](const ConnConfPtr& conf) {
            Step s(StepType::JOIN, {{StepParam::RIGHT_WS_NAME, QStringLiteral("people")},
                                    {StepParam::RIGHT_WS_UUID, QStringLiteral("people-uuid")},
                                    {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("name")},
                                    {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("name")},
                                    {StepParam::JOIN_TECHNIQUE, technique},
                                    {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_p")},
                                    {StepParam::JOIN_SUMMARY_COLUMN, summary}});
            s.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(conf));
            return s;
        };
        const QJsonObject want = grid_frame(orders, {join_step(std::make_shared<LocalFileConnConf>(saved_local))});
        QVERIFY(!want.isEmpty());

        // Exported alone (no flow, no right module in the folder): the code reads the saved file.
        const QString people_path = vnt_test::put_worker_csv(node, kPeople);
        QVERIFY(!people_path.isEmpty());
        const QString export_name = QStringLiteral("saved_") + technique + suffix.mid(1);
        QString dir;
        for (const QString& engine : {QStringLiteral("DASK"), QStringLiteral("PANDAS")}) {
            dir = export_on_worker(orders, {join_step(std::make_shared<NodeFileConnConf>(people_path))}, engine,
                                   export_name, {}, nullptr, nullptr, QStringLiteral("orders"), std::nullopt, nullptr,
                                   QJsonObject{{QStringLiteral("people-uuid"), save.to_dict()}});
            QVERIFY(!dir.isEmpty());
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/vnt_ws_people.py")));
            const PyRun r = run_harness(dir, engine.toLower());
            QVERIFY2(r.exit_code == 0, qPrintable(engine + QString::fromUtf8(r.err.right(1200))));
            const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
            QVERIFY2(diff.isEmpty(), qPrintable(engine + QStringLiteral(": ") + diff));
        }

        // The file gone: the code says which worksheet's export it could not read.
        QVERIFY(QFile::remove(saved_local));
        const PyRun gone = run_harness(dir);
        QVERIFY(gone.exit_code != 0);
        QVERIFY2(gone.err.contains("Right worksheet people was exported to"), gone.err.right(600).constData());
    }

    void a_join_without_its_right_worksheet_names_it() {
        Step s(StepType::JOIN, {{StepParam::RIGHT_WS_NAME, QStringLiteral("Missing Sheet")},
                                {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("name")},
                                {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("name")},
                                {StepParam::JOIN_TECHNIQUE, QStringLiteral("left")}});
        const QString people_path = vnt_test::put_worker_csv(node, kPeople);
        s.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<NodeFileConnConf>(people_path))));
        const QString dir = export_on_worker(kPeople, {s}, QStringLiteral("PANDAS"), QStringLiteral("lonely"));
        QVERIFY(!dir.isEmpty());
        const PyRun r = run_harness(dir);
        QVERIFY(r.exit_code != 0);
        QVERIFY2(r.err.contains("Right worksheet Missing_Sheet is not in this export"), r.err.right(600).constData());
    }

    void other_engines_compile_and_mark_every_step_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("spark") << QStringLiteral("SPARK");
        QTest::newRow("rapids") << QStringLiteral("RAPIDS");
        QTest::newRow("rapids dask") << QStringLiteral("RAPIDS_DASK");
        QTest::newRow("pandas") << QStringLiteral("PANDAS");
        QTest::newRow("dask") << QStringLiteral("DASK");
    }
    void other_engines_compile_and_mark_every_step() {
        QFETCH(QString, engine);
        const QByteArray steps = vnt_test::kEveryKindSteps;
        const QString export_name = QStringLiteral("all_") + engine.toLower();
        QStringList paths;
        const QString dir = export_on_worker(kPeople, steps_of(steps), engine, export_name,
                                             {QStringLiteral("PYTHON_LIB"), QStringLiteral("JUPYTER"), QStringLiteral("AIRFLOW")}, nullptr, &paths);
        QVERIFY(!dir.isEmpty());
        const QString home = local_home_of(node);
        for (const QString& p : paths) {
            QVERIFY2(p.startsWith(CoreDef::NODE_HOME_PATH + QLatin1Char('/')), qPrintable(p));
            QVERIFY2(QFileInfo::exists(home + p.mid(CoreDef::NODE_HOME_PATH.size())), qPrintable(p));
        }
        // The helper package is named once, by its folder; its files are not listed one by one.
        const QString package = CoreDef::NODE_HOME_PATH + QStringLiteral("/exports/%1/%2/vnt_export").arg(export_name, engine.toLower());
        QCOMPARE(paths.count(package), qsizetype(1));
        for (const QString& p : paths) QVERIFY2(!p.startsWith(package + QLatin1Char('/')), qPrintable(p));
        const QString module = dir + QStringLiteral("/vnt_ws_people.py");
        const QString dag_id = export_name;
        const QString dag = dir + QStringLiteral("/dags/") + dag_id + QStringLiteral(".py");
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/dags/") + dag_id + QStringLiteral(".py")));
        QStringList checked{module, dir + QStringLiteral("/pipeline.py"), dag};
        for (const QString& file : core_py_package(QStringLiteral("vnt_export"))) checked << dir + QLatin1Char('/') + file;
        QVERIFY(checked.contains(dir + QStringLiteral("/vnt_export/__init__.py")));
        for (const QString& file : checked) {
            const PyRun compiled = run_python({QStringLiteral("-m"), QStringLiteral("py_compile"), file});
            QVERIFY2(compiled.exit_code == 0, compiled.err.constData());
            const PyRun flakes = run_python({QStringLiteral("-m"), QStringLiteral("pyflakes"), file});
            QVERIFY2(flakes.exit_code == 0, (flakes.out + flakes.err).constData());
        }
        QFile f(module);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        for (const QByteArray marker : {"STEP_1 = \"LOAD\"", "STEP_2 = \"RUN_FILTER\"", "STEP_3 = \"RUN_FORMULA\"", "STEP_4 = \"SORT\"",
                                        "STEP_5 = \"RENAME_COLUMN\"", "STEP_6 = \"DELETE_COLUMNS\"", "STEP_7 = \"ONE_HOT\"", "STEP_8 = \"RUN_CODE\"",
                                        "STEP_9 = \"RENAME_COLUMNS\"", "STEP_10 = \"UPDATE_VALUES\"", "STEP_11 = \"CHANGE_COLUMN_TYPE\"",
                                        "STEP_12 = \"CATEGORICAL_MAP\"", "STEP_13 = \"SPLIT_COLUMN\"", "STEP_14 = \"HANDLE_MISSING\"",
                                        "STEP_15 = \"NODE_RUN_SQL\"", "STEP_16 = \"GROUP_BY\""})
            QVERIFY2(text.contains(marker), marker.constData());
        const QByteArray dag_text = [&] { QFile d(dag); return d.open(QIODevice::ReadOnly) ? d.readAll() : QByteArray(); }();
        QVERIFY(dag_text.contains("DAG_ID = '" + dag_id.toUtf8() + "'"));
        // No half-written file is left behind.
        for (const QString& p : files_under(dir)) QVERIFY2(!p.endsWith(QLatin1String(".part")), qPrintable(p));
    }

    void the_workflow_service_finds_the_dag() {
        const QString dir = export_on_worker(kPeople, {}, QStringLiteral("DASK"), QStringLiteral("nightly.run-1"), {QStringLiteral("AIRFLOW")});
        QVERIFY(!dir.isEmpty());
        const QString home = local_home_of(node);
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/dags/nightly.run-1.py")));
        // The worker's workflow service, started on the worker home, knows the DAG by its id.
        QTemporaryDir svc;
        const QString port_file = svc.filePath(QStringLiteral("port"));
        const QString config = svc.filePath(QStringLiteral("workflow.json"));
        {
            QFile c(config);
            QVERIFY(c.open(QIODevice::WriteOnly));
            c.write(R"({"token":"wf-token-1"})");
        }
        QProcess proc;
        proc.start(QFileInfo(QStringLiteral(VNT_WORKER_EXE)).path() + QStringLiteral("/vantora-stubsvc"),
                   {QStringLiteral("--kind"), QStringLiteral("workflow"), QStringLiteral("--home"), home, QStringLiteral("--port-file"), port_file,
                    QStringLiteral("--config"), config});
        VNT_VERIFY_WAIT(vnt_test::wait_started(proc, vnt_test::ms(30000)));
        int port = 0;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            QFile p(port_file);
            return p.open(QIODevice::ReadOnly) && (port = p.readAll().trimmed().toInt()) > 0;
        }(), 30000);
        QNetworkAccessManager net;
        const auto get = [&](const QString& id) {
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/dags/%2").arg(port).arg(id)));
            request.setRawHeader("X-Vantora-Token", "wf-token-1");
            QNetworkReply* reply = net.get(request);
            vnt_test::wait_for([reply] { return reply->isFinished(); }, vnt_test::ms(60000), QStringLiteral("the answer to GET ") + request.url().toString());
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
            reply->deleteLater();
            return std::make_pair(status, body);
        };
        // By the export's name, the id the application opens the workflow page with.
        const auto [status, body] = get(QStringLiteral("nightly.run-1"));
        QCOMPARE(status, 200);
        QCOMPARE(body.value(QStringLiteral("dag_id")).toString(), QStringLiteral("nightly.run-1"));
        QCOMPARE(get(QStringLiteral("nightly.run-1_DASK")).first, 404);
        proc.kill();
        VNT_VERIFY_WAIT(vnt_test::wait_finished(proc, vnt_test::ms(30000)));
    }

    void notebooks_validate_and_run_to_the_grid_frame() {
        const std::vector<Step> list = steps_of(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[age] >= 34"}},
            {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"s2","FORMULA_EXPRESSION":"col[score] * 2"}}])J");
        const QJsonObject want = grid_frame(kPeople, list);
        QVERIFY(!want.isEmpty());
        const QString dir = export_on_worker(kPeople, list, QStringLiteral("PANDAS"), QStringLiteral("nb_case"), {QStringLiteral("JUPYTER")});
        QVERIFY(!dir.isEmpty());
        // Validated by nbformat, then its code cells run in order in the notebook's folder.
        const QString script = QStringLiteral(
            "import json, sys, nbformat\n"
            "nb = nbformat.read(sys.argv[1], as_version=4)\n"
            "nbformat.validate(nb)\n"
            "ns = {}\n"
            "for cell in nb.cells:\n"
            "    if cell.cell_type == 'code':\n"
            "        exec(compile(cell.source, 'cell', 'exec'), ns)\n"
            "df = ns['df']\n") + QString::fromUtf8(vnt_test::kHarness).section(QStringLiteral("if mode == 'dask':"), 0, 0)
                                     .section(QStringLiteral("import pipeline"), 1) +
            QStringLiteral("\ndump(df)\n");
        const QString prelude = QStringLiteral("import math, os\nimport pandas as pd\n");
        const PyRun r = run_python({QStringLiteral("-c"), prelude + script, dir + QStringLiteral("/people.ipynb")}, dir);
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void secrets_stay_out_of_generated_files_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("save_keys");
        QTest::newRow("pandas, keys kept") << QStringLiteral("PANDAS") << true;
        QTest::newRow("spark, keys kept") << QStringLiteral("SPARK") << true;
        QTest::newRow("dask, keys not asked for") << QStringLiteral("DASK") << false;
    }
    void secrets_stay_out_of_generated_files() {
        QFETCH(QString, engine);
        QFETCH(bool, save_keys);
        const QString password = QStringLiteral("pw-Secret-42");
        const QString key_id = QStringLiteral("AKIAEXAMPLEKEY77"), secret = QStringLiteral("wJalr/Secret+Key\"x");
        auto db = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        db->host = QStringLiteral("db.example");
        db->database = QStringLiteral("shop");
        db->user = QStringLiteral("reader");
        db->password = password;
        db->target_table_name = QStringLiteral("sales \"2024\"");
        codegen::CodegenRequest r;
        r.engine = engine;
        r.template_list = {QStringLiteral("PYTHON_LIB"), QStringLiteral("JUPYTER"), QStringLiteral("AIRFLOW")};
        r.export_name = QStringLiteral("secrets");
        r.worksheet.name = QStringLiteral("sales");
        r.worksheet.steps = {Step(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(db))}}),
                             Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 1")}})};
        r.worksheet.loaded_columns = {{QStringLiteral("id"), QStringLiteral("int64")}, {QStringLiteral("amount"), QStringLiteral("float64")}};
        r.save_cloud_credentials = save_keys;
        r.params = QJsonObject{{QStringLiteral("access_key_id"), key_id}, {QStringLiteral("secret_access_key"), secret}};
        QTemporaryDir home;
        r.local_home = home.path();
        const codegen::CodegenResult out = codegen::generate_code(r);
        QVERIFY2(out.op_result.success, qPrintable(out.op_result.msg.value_or(QString())));
        const QString dir = home.path() + QStringLiteral("/exports/secrets/") + engine.toLower();
        const QString env = dir + QStringLiteral("/.env");
        QCOMPARE(QFileInfo::exists(env), save_keys);
        if (save_keys) {
            QCOMPARE(QFileInfo(env).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                     QFileDevice::Permissions());
            QCOMPARE(out.op_result.msgs, QStringList{QStringLiteral("Cloud credentials were written to /home/ubuntu/exports/secrets/%1/.env").arg(engine.toLower())});
            // The code reads the keys back from that file.
            const PyRun back = run_python({QStringLiteral("-c"),
                                           QStringLiteral("import os, sys; sys.path.insert(0, sys.argv[1]); import vnt_export as vx; "
                                                          "vx.load_env_file(os.path.join(sys.argv[1], 'x.py')); "
                                                          "sys.stdout.write(os.environ['AWS_ACCESS_KEY_ID'] + '|' + os.environ['AWS_SECRET_ACCESS_KEY'])"),
                                           dir});
            QCOMPARE(QString::fromUtf8(back.out), key_id + QLatin1Char('|') + secret);
        } else {
            QVERIFY(out.op_result.msgs.isEmpty());
        }
        // The connection is saved without its password; the code names the variable that holds it.
        QFile conn(dir + QStringLiteral("/connections.json"));
        QVERIFY(conn.open(QIODevice::ReadOnly));
        QVERIFY(conn.readAll().contains("VANTORA_SALES_PASSWORD"));
        for (const QString& file : files_under(home.path())) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            QVERIFY2(!bytes.contains(password.toUtf8()), qPrintable(file));
            if (file != env) {
                QVERIFY2(!bytes.contains(key_id.toUtf8()), qPrintable(file));
                QVERIFY2(!bytes.contains("wJalr/Secret"), qPrintable(file));
            }
            if (file.endsWith(QLatin1String(".py"))) {
                const PyRun flakes = run_python({QStringLiteral("-m"), QStringLiteral("pyflakes"), file});
                QVERIFY2(flakes.exit_code == 0, (flakes.out + flakes.err).constData());
            }
        }
    }

    void sql_steps_need_the_duckdb_package() {
        Step sql(StepType::NODE_RUN_SQL, {{StepParam::CODE_BLOCK_IS_ENCODED, false},
                                          {StepParam::CODE_BLOCK, QStringLiteral("SELECT name, score * 2 AS double_score FROM df WHERE score > 5")}});
        const QString dir = export_on_worker(kPeople, {sql}, QStringLiteral("PANDAS"), QStringLiteral("sql_case"));
        QVERIFY(!dir.isEmpty());
        const PyRun r = run_harness(dir);
        const bool has_duckdb = run_python({QStringLiteral("-c"), QStringLiteral("import duckdb")}).exit_code == 0;
        if (has_duckdb) {
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QJsonObject got = QJsonDocument::fromJson(r.out).object();
            QCOMPARE(got.value("columns").toArray(), (QJsonArray{QStringLiteral("name"), QStringLiteral("double_score")}));
        } else {
            // Without the package the step says what it needs; nothing else stands in for it.
            QVERIFY(r.exit_code != 0);
            QVERIFY2(r.err.contains("This step needs the duckdb Python package"), r.err.right(600).constData());
        }
    }

    // Kinds the worker computes in its python child: the exported helper fills the same values.
    void worker_only_missing_value_steps_give_the_grid_frame_data() {
        QTest::addColumn<QByteArray>("steps");
        QTest::newRow("inferred, every column") << QByteArray(R"J([{"step_type":"NODE_HANDLE_MISSING_INFER","step_params":{"COLUMN_LIST":[]}}])J");
        QTest::newRow("inferred, listed") << QByteArray(R"J([{"step_type":"NODE_HANDLE_MISSING_INFER","step_params":{"COLUMN_LIST":["score","city"]}}])J");
        QTest::newRow("polynomial, every column") << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":[],"HANDLE_MISSING_TECHNIQUE":"polynomial"}}])J");
        QTest::newRow("polynomial after a sort") << QByteArray(R"J([{"step_type":"SORT","step_params":{"COLUMN_LIST":["name"],"ASCENDING_LIST":[false]}},{"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":["age"],"HANDLE_MISSING_TECHNIQUE":"polynomial"}}])J");
    }
    void worker_only_missing_value_steps_give_the_grid_frame() {
        QFETCH(QByteArray, steps);
        QJsonObject want;
        const QString dir = export_on_worker(kPeople, steps_of(steps), QStringLiteral("PANDAS"), QStringLiteral("fill_case"), {},
                                             nullptr, nullptr, QStringLiteral("people"), std::nullopt, &want);
        QVERIFY(!dir.isEmpty());
        // The grid filled something: the case is not a copy of the loaded frame.
        QVERIFY(!compare_frames(want, grid_frame(kPeople, {}), true).isEmpty());
        const PyRun r = run_harness(dir);
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A model built by the core on the worker, then a prediction with it: the exported helper predicts the same
    // values from the same folder, and refuses the folder once a file of it changed.
    void prediction_with_a_worker_built_model_gives_the_grid_frame() {
        const ModelConfig built = built_classifier();
        QVERIFY(!built.model_dir.isEmpty());
        Step predict(StepType::NODE_PREDICT, {{StepParam::NODE_MODEL_CONF_PATH, built.model_dir + QStringLiteral("/model.conf")},
                                              {StepParam::COLUMN_LIST, QVariantList{"Age", "a=b", "50%"}},
                                              {StepParam::NEW_COLUMN_NAME, QStringLiteral("predicted y")}});
        QJsonObject want;
        const QString dir = export_on_worker(kClassified, {predict}, QStringLiteral("PANDAS"), QStringLiteral("predict_case"), {}, nullptr,
                                             nullptr, QStringLiteral("scored"), std::nullopt, &want);
        QVERIFY(!dir.isEmpty());
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/vnt_models.py")));
        QCOMPARE(want.value("columns").toArray().last().toString(), QStringLiteral("predicted y"));
        const PyRun r = run_harness(dir);
        QVERIFY2(r.exit_code == 0, r.err.right(300).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        // A changed model file is never loaded by the exported code either (the file is put back afterwards).
        QFile pipe(node_local(built.model_dir) + QStringLiteral("/model.joblib"));
        QVERIFY(pipe.open(QIODevice::ReadWrite));
        const QByteArray original = pipe.readAll();
        QVERIFY(pipe.write("\n") == 1);
        pipe.close();
        const PyRun changed = run_harness(dir);
        QVERIFY(pipe.open(QIODevice::WriteOnly | QIODevice::Truncate) && pipe.write(original) == original.size());
        pipe.close();
        QVERIFY(changed.exit_code != 0);
        QVERIFY2(changed.err.contains("This model cannot be used: a file of the model was changed"), changed.err.right(600).constData());
    }

    // A prediction that names a registered model: the exported code finds the version in the store when it runs,
    // as the worker found it, and predicts what the worker predicted.
    void predictions_by_a_registered_model_give_the_grid_frame_data() {
        QTest::addColumn<QString>("uri");
        QTest::newRow("latest") << QStringLiteral("models:/Exported predictor/latest");
        QTest::newRow("name in another case, a number") << QStringLiteral("models:/EXPORTED PREDICTOR/1");
        QTest::newRow("a stage") << QStringLiteral("models:/Exported predictor/Production");
        QTest::newRow("a run") << QStringLiteral("runs:/<run>/model");
    }
    void predictions_by_a_registered_model_give_the_grid_frame() {
        QFETCH(QString, uri);
        const QString run_id = registered_classifier();
        QVERIFY(!run_id.isEmpty());
        uri.replace(QStringLiteral("<run>"), run_id);
        QJsonObject want;
        const QString dir = export_on_worker(kClassified, {predict_by_uri(uri)}, QStringLiteral("PANDAS"), QStringLiteral("registered_case"), {},
                                             nullptr, nullptr, QStringLiteral("scored"), std::nullopt, &want);
        QVERIFY(!dir.isEmpty());
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/vnt_models.py")));
        const PyRun r = run_harness(dir);
        QVERIFY2(r.exit_code == 0, r.err.right(600).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // The store the exported code reads: VANTORA_TRACKING_URI names another one (file: only, its address never
    // shown), and the registered version's files are checked there too.
    void registered_models_come_from_the_store_the_code_is_given() {
        QVERIFY(!registered_classifier().isEmpty());
        const Step step = predict_by_uri(QStringLiteral("models:/Exported predictor/latest"));
        QJsonObject want;
        const QString dir = export_on_worker(kClassified, {step}, QStringLiteral("PANDAS"), QStringLiteral("store_case"), {}, nullptr,
                                             nullptr, QStringLiteral("scored"), std::nullopt, &want);
        QVERIFY(!dir.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

        env.insert(QStringLiteral("VANTORA_TRACKING_URI"), QStringLiteral("postgresql://u:pw@h/db"));
        const PyRun refused = run_harness(dir, QStringLiteral("pandas"), env);
        QVERIFY(refused.exit_code != 0);
        QVERIFY2(refused.err.contains("Tracking server postgresql is not supported by the exported code"), refused.err.right(600).constData());
        QVERIFY(!refused.err.contains("pw@") && !refused.out.contains("pw@"));

        // A copy of the store elsewhere, named by the variable.
        const QString copy = scratch.filePath(QStringLiteral("store_copy"));
        QVERIFY(run_python({QStringLiteral("-c"), QStringLiteral("import shutil, sys; shutil.copytree(sys.argv[1], sys.argv[2])"),
                            local_home_of(node) + QStringLiteral("/.vantora/registry"), copy}).exit_code == 0);
        env.insert(QStringLiteral("VANTORA_TRACKING_URI"), QStringLiteral("file:") + copy);
        const PyRun r = run_harness(dir, QStringLiteral("pandas"), env);
        QVERIFY2(r.exit_code == 0, r.err.right(600).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        QFile pipe(copy + QStringLiteral("/exported_predictor/2/model.joblib"));
        QVERIFY(pipe.open(QIODevice::Append) && pipe.write("\n") == 1);
        pipe.close();
        const PyRun changed = run_harness(dir, QStringLiteral("pandas"), env);
        QVERIFY(changed.exit_code != 0);
        QVERIFY2(changed.err.contains("This model cannot be used: a file of the model was changed"), changed.err.right(600).constData());

        // The worker read the model from a store of the user's choosing: the answer says the code needs it named.
        Step named = step;
        named.step_params.insert(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI, QStringLiteral("file:") + local_home_of(node) + QStringLiteral("/.vantora/registry"));
        OPResult answer;
        QVERIFY(!export_on_worker(kClassified, {named}, QStringLiteral("PANDAS"), QStringLiteral("named_store_case"), {}, &answer, nullptr,
                                  QStringLiteral("scored")).isEmpty());
        QCOMPARE(answer.msgs, QStringList{QStringLiteral("The exported code reads registered models from the tracking store VANTORA_TRACKING_URI "
                                                         "names (file:<folder>); set it before running the code")});
        QString generated;
        for (const QString& file : files_under(local_home_of(node) + QStringLiteral("/exports/named_store_case"))) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            generated += QString::fromUtf8(f.readAll());
        }
        QVERIFY(!generated.contains(local_home_of(node) + QStringLiteral("/.vantora/registry")));
    }

    // A model build step in exported code builds what the worker built: a new version folder the worker itself
    // accepts (its record, sums and model.conf), the same score, workbook formulas and predictions.
    void a_model_build_step_builds_the_workers_model() {
        ModelConfig config;
        config.model_name = QStringLiteral("Exported build");
        config.target = QStringLiteral("y");
        config.problem_type = QStringLiteral("CLASSIFICATION");
        config.limit_to_models = QStringLiteral("lr,dt");
        config.build_for_excel = true;
        config.excel_rows_to_export = 20;
        config.log_experiments = true;
        const Step build(StepType::NODE_MODEL_BUILD, {{StepParam::MODEL_CONF, QVariant::fromValue(config)}});
        QJsonObject want;
        const QString dir = export_on_worker(kClassified, {build}, QStringLiteral("PANDAS"), QStringLiteral("build_case"), {QStringLiteral("PYTHON_LIB"), QStringLiteral("JUPYTER")},
                                             nullptr, nullptr, QStringLiteral("trained"), std::nullopt, &want);
        QVERIFY(!dir.isEmpty());
        const QString root = local_home_of(node) + QStringLiteral("/models/exported_build");
        QVERIFY(read_finished_model(root + QStringLiteral("/v1")));  // the worker's own build step
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/v2")));
        const PyRun r = run_harness(dir);
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        QString why;
        const auto worker = read_finished_model(root + QStringLiteral("/v1"));
        const auto exported = read_finished_model(root + QStringLiteral("/v2"), &why);
        QVERIFY2(worker && exported, qPrintable(why));
        const ModelConfig a = model_config_from_dict(*worker), b = model_config_from_dict(*exported);
        QVERIFY(a.score && b.score);
        QVERIFY(std::fabs(*a.score - *b.score) <= 1e-9);
        QVERIFY(a.score >= 0.9);
        QCOMPARE(b.excel_score.has_value(), a.excel_score.has_value());
        QCOMPARE(b.model_dir, QStringLiteral("/home/ubuntu/models/exported_build/v2"));
        QCOMPARE(b.version_name, QStringLiteral("v2"));
        QCOMPARE(b.state, CoreDef::MODEL_STATE_COMPLETED);
        QCOMPARE(b.model_signature_json, a.model_signature_json);
        QVERIFY(b.errors.isEmpty() && b.excel_errors.isEmpty());
        QVERIFY(!b.log_exp_id.isEmpty() && !b.log_exp_full_final_run_id.isEmpty());
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/v2/experiments/run.json")));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/v2/") + CoreDef::MODEL_NOTEBOOK_NAME));
        const ModelConfParser conf_a(root + QStringLiteral("/v1/model.conf")), conf_b(root + QStringLiteral("/v2/model.conf"));
        QCOMPARE(conf_b.features_list, (QStringList{"Age", "a=b", "50%"}));
        QCOMPARE(conf_b.features_list, conf_a.features_list);
        QCOMPARE(conf_b.model_dir, b.model_dir);
        QVERIFY(conf_b.verify_model_conf().isEmpty());

        // The workbooks hold the same formulas (texts are cells, never formula text).
        const PyRun formulas = run_python({QStringLiteral("-c"),
                                           QStringLiteral("import re, sys, zipfile\n"
                                                          "for p in sys.argv[1:]:\n"
                                                          "    x = zipfile.ZipFile(p).read('xl/worksheets/sheet1.xml').decode('utf-8')\n"
                                                          "    print(len(re.findall('<f>', x)), hash(tuple(re.findall('<f>(.*?)</f>', x))))"),
                                           root + QStringLiteral("/v1/model.xlsx"), root + QStringLiteral("/v2/model.xlsx")});
        QCOMPARE(formulas.exit_code, 0);
        const QStringList lines = QString::fromUtf8(formulas.out).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], lines[0]);
        QVERIFY(lines[0].startsWith(QStringLiteral("20 ")));

        // The worker predicts the same with the exported build's model as with its own.
        const auto predicted = [&](const QString& version) {
            const Step p(StepType::NODE_PREDICT, {{StepParam::NODE_MODEL_CONF_PATH, QStringLiteral("/home/ubuntu/models/exported_build/%1/model.conf").arg(version)},
                                                  {StepParam::COLUMN_LIST, QVariantList{"Age", "a=b", "50%"}},
                                                  {StepParam::NEW_COLUMN_NAME, QStringLiteral("p")}});
            QJsonObject grid;
            export_on_worker(kClassified, {p}, QStringLiteral("PANDAS"), QStringLiteral("check_") + version, {}, nullptr, nullptr,
                             QStringLiteral("scored"), std::nullopt, &grid);
            return grid;
        };
        const QJsonObject by_worker = predicted(QStringLiteral("v1")), by_export = predicted(QStringLiteral("v2"));
        QVERIFY(!by_worker.value("rows").toArray().isEmpty());
        QCOMPARE(by_export, by_worker);
    }

    // A build the settings or data refuse stops the exported run with the build's own words and leaves its folder
    // unfinished, so nothing ever lists or loads it.
    void failed_model_builds_stop_the_exported_run_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown algorithm") << QStringLiteral("lr,zz") << true << QStringLiteral("Unknown algorithm: zz");
        QTest::newRow("nothing to build") << QString() << false << QStringLiteral("Nothing to build: choose a full-featured or an Excel model");
    }
    void failed_model_builds_stop_the_exported_run() {
        QFETCH(QString, limit);
        QFETCH(bool, full);
        QFETCH(QString, error);
        ModelConfig config;
        config.model_name = QStringLiteral("Refused build");
        config.target = QStringLiteral("y");
        config.problem_type = QStringLiteral("CLASSIFICATION");
        if (!limit.isEmpty()) config.limit_to_models = limit;
        config.build_full_fledged = full;
        const QString home = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const codegen::CodegenResult result =
            generate_locally(kClassified, Step(StepType::NODE_MODEL_BUILD, {{StepParam::MODEL_CONF, QVariant::fromValue(config)}}), home);
        QVERIFY2(result.op_result.success, qPrintable(result.op_result.msg.value_or(QString())));
        const PyRun r = run_harness(home + QStringLiteral("/exports/refused/pandas"));
        QVERIFY(r.exit_code != 0);
        QVERIFY2(r.err.contains(error.toUtf8()), r.err.right(600).constData());
        QString why;
        QVERIFY(QFileInfo(home + QStringLiteral("/models/refused_build/v1")).isDir());
        QVERIFY(!read_finished_model(home + QStringLiteral("/models/refused_build/v1"), &why));
        QCOMPARE(why, QStringLiteral("the folder holds no model record"));
    }

    // Every engine's module calls the same build helper; the code and the shipped model module pass the checkers.
    void model_build_steps_compile_for_every_engine_data() { other_engines_compile_and_mark_every_step_data(); }
    void model_build_steps_compile_for_every_engine() {
        QFETCH(QString, engine);
        ModelConfig config;
        config.model_name = QStringLiteral("Any engine");
        config.target = QStringLiteral("y");
        config.problem_type = QStringLiteral("CLASSIFICATION");
        const QString home = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const codegen::CodegenResult result =
            generate_locally(kClassified, Step(StepType::NODE_MODEL_BUILD, {{StepParam::MODEL_CONF, QVariant::fromValue(config)}}), home, engine);
        QVERIFY2(result.op_result.success, qPrintable(result.op_result.msg.value_or(QString())));
        const QString dir = home + QStringLiteral("/exports/refused/") + engine.toLower();
        for (const QString& file : {dir + QStringLiteral("/vnt_ws_people.py"), dir + QStringLiteral("/vnt_models.py")}) {
            const PyRun compiled = run_python({QStringLiteral("-m"), QStringLiteral("py_compile"), file});
            QVERIFY2(compiled.exit_code == 0, compiled.err.constData());
            const PyRun flakes = run_python({QStringLiteral("-m"), QStringLiteral("pyflakes"), file});
            QVERIFY2(flakes.exit_code == 0, (flakes.out + flakes.err).constData());
        }
        QFile f(dir + QStringLiteral("/vnt_ws_people.py"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("STEP_2 = \"NODE_MODEL_BUILD\""));
        QVERIFY(text.contains("vx.build_model(df, "));
    }

    // The helper's own gate on the folder a prediction names: under the home's models/, no way out of it.
    void predictions_load_models_only_from_model_folders_data() {
        QTest::addColumn<QString>("model_dir");
        QTest::newRow("outside models") << QStringLiteral("/home/ubuntu/data");
        QTest::newRow("climbs out") << QStringLiteral("/home/ubuntu/models/../data");
        QTest::newRow("another root") << QStringLiteral("/tmp/models/x");
        QTest::newRow("no such folder") << QStringLiteral("/home/ubuntu/models/nobody/v1");
    }
    void predictions_load_models_only_from_model_folders() {
        QFETCH(QString, model_dir);
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/exports/x/pandas")));
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/data")));
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/exports/x/pandas/vnt_export")));
        const QStringList helpers = core_py_package(QStringLiteral("vnt_export"));
        QVERIFY(helpers.contains(QStringLiteral("vnt_export/__init__.py")));
        for (const QString& file : helpers)
            QVERIFY(QFile::copy(QStringLiteral(":/vantoracore/py/") + file, home.path() + QStringLiteral("/exports/x/pandas/") + file));
        const QString here = home.path() + QStringLiteral("/exports/x/pandas/m.py");
        const PyRun r = run_python({QStringLiteral("-c"),
                                    QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import vnt_export as vx\n"
                                                   "try:\n    vx.model_folder(sys.argv[2], sys.argv[3])\nexcept ValueError as e:\n    print(e)"),
                                    home.path() + QStringLiteral("/exports/x/pandas"), model_dir, here});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(QString::fromUtf8(r.out).trimmed(), QStringLiteral("This model cannot be used: the folder is not a model folder of this home"));
    }

    // Model steps the export cannot use are refused when the code is made, in the worker's own words.
    void unusable_model_steps_are_refused_data() {
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<QString>("error");
        QTest::newRow("model build without settings") << QByteArray(R"J({"step_type":"NODE_MODEL_BUILD","step_params":{}})J")
                                                      << QStringLiteral("The model step has no model settings");
        QTest::newRow("model build without a name")
            << QByteArray(R"J({"step_type":"NODE_MODEL_BUILD","step_params":{"MODEL_CONF":{"model_name":"  ","target":"age"}}})J")
            << QStringLiteral("Please name the model");
        QTest::newRow("prediction by an unknown registered model")
            << QByteArray(R"J({"step_type":"NODE_PREDICT","step_params":{"NODE_MODEL_MLFLOW_MODEL_URI":"models:/Churn/latest","COLUMN_LIST":["age"],"NEW_COLUMN_NAME":"p"}})J")
            << QStringLiteral("Model models:/Churn/latest is not on this Ruzid Ivedur");
        QTest::newRow("prediction from a tracking server")
            << QByteArray("{\"step_type\":\"NODE_PREDICT\",\"step_params\":{\"NODE_MODEL_MLFLOW_MODEL_URI\":\"models:/Churn/latest\","
                          "\"NODE_MODEL_MLFLOW_TRACKING_URI\":\"postgresql://u:pw@h/db\",\"COLUMN_LIST\":[\"age\"],\"NEW_COLUMN_NAME\":\"p\"}}")
            << QStringLiteral("Tracking server postgresql is not supported by this Ruzid Ivedur");
        QTest::newRow("prediction by a missing model")
            << QByteArray(R"J({"step_type":"NODE_PREDICT","step_params":{"NODE_MODEL_CONF_PATH":"/home/ubuntu/models/nobody/v1/model.conf","COLUMN_LIST":["age"],"NEW_COLUMN_NAME":"p"}})J")
            << QStringLiteral("Model model.conf is not on this Ruzid Ivedur");
        QTest::newRow("prediction by a conf outside the home")
            << QByteArray(R"J({"step_type":"NODE_PREDICT","step_params":{"NODE_MODEL_CONF_PATH":"/home/ubuntu/../etc/model.conf","COLUMN_LIST":["age"],"NEW_COLUMN_NAME":"p"}})J")
            << QStringLiteral("Model model.conf is not on this Ruzid Ivedur");
        QTest::newRow("prediction without a column name")
            << QByteArray(R"J({"step_type":"NODE_PREDICT","step_params":{"NODE_MODEL_CONF_PATH":"/home/ubuntu/models/a/v1/model.conf","COLUMN_LIST":["age"],"NEW_COLUMN_NAME":" "}})J")
            << QStringLiteral("Please name the prediction column");
    }
    void unusable_model_steps_are_refused() {
        QFETCH(QByteArray, step);
        QFETCH(QString, error);
        // Such steps cannot run here without their models: the export is asked straight, after the load.
        const QString home = scratch.filePath(QStringLiteral("refused_home"));
        const codegen::CodegenResult result = generate_locally(kPeople, Step::from_dict(QJsonDocument::fromJson(step).object()), home);
        QVERIFY(!result.op_result.success);
        QCOMPARE(result.op_result.msg.value_or(QString()), error);
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/exports/refused/pandas/vnt_ws_people.py")));
        QVERIFY(!QString::fromUtf8(QJsonDocument(QJsonObject{{"msgs", QJsonArray::fromStringList(result.op_result.msgs)}}).toJson()).contains("pw@"));
    }

    // A pipe, a socket, a device or a link where an exported file goes: the export is refused in the worker's words
    // and the node left as it was (a save by rename would replace it; run as root, one replaced /dev/null).
    void exported_files_never_replace_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void exported_files_never_replace_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString rel = QStringLiteral("exports/refused/pandas/vnt_ws_people.py");
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("exports/refused/pandas"))));
        const QString path = home.filePath(rel);
        const QString why = vnt_test::make_special_file(kind, path);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const codegen::CodegenResult result = generate_locally(kPeople, std::vector<Step>{}, home.path(), QStringLiteral("PANDAS"));
        QVERIFY(!result.op_result.success);
        QCOMPARE(result.op_result.msg.value_or(QString()),
                 QStringLiteral("Could not write %1/%2: it is not a regular file").arg(CoreDef::NODE_HOME_PATH, rel));
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
        const QStringList left = QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), kind == QLatin1String("a link to a pipe") ? 2 : 1);
    }

    // Worksheets named like modules the code (or pandas, or Dask) imports, and like the export's own files: all
    // exported into one folder and run as one flow, so any module one of them replaced would break the run.
    void worksheets_named_like_modules_run_to_the_grid_frame_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("pandas") << QStringLiteral("PANDAS");
        QTest::newRow("dask") << QStringLiteral("DASK");
    }
    void worksheets_named_like_modules_run_to_the_grid_frame() {
        QFETCH(QString, engine);
        static const QStringList names{"csv", "random", "string", "typing", "copy", "decimal", "numbers", "pickle", "warnings",
                                       "inspect", "enum", "token", "keyword", "select", "six", "pytz", "dateutil", "pandas",
                                       "numpy", "dask", "pipeline", "vnt_export", "__init__"};
        const std::vector<Step> list = steps_of(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[age] > 30"}}])J");
        const QJsonObject want = grid_frame(kPeople, list);
        QVERIFY(!want.isEmpty());
        WorksheetManager wsm(node, every_row());
        QVERIFY(load_and_run(wsm, kPeople, list).success);
        const QString export_name = QStringLiteral("modules_") + engine.toLower();
        for (const QString& name : names) {
            const ResponsePtr response = request_export(wsm, engine, export_name, name, names.join(QStringLiteral(" >> ")));
            QVERIFY2(response->op_result.success, qPrintable(name + QStringLiteral(": ") + response->op_result.msg.value_or(QString())));
        }
        const QString dir = local_home_of(node) + QStringLiteral("/exports/") + export_name + QLatin1Char('/') + engine.toLower();
        QCOMPARE(QFile(dir + QStringLiteral("/__init__.py")).size(), qint64(strlen("# Exported worksheet code.\n")));
        const PyRun r = run_harness(dir, engine == QLatin1String("DASK") ? QStringLiteral("dask") : QStringLiteral("pandas"));
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), engine != QLatin1String("DASK"));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Files whose text the loader must split and decode as the grid did, and texts the pipeline's output file must
    // give back as they are: pandas and Dask code against the grid, and the file `pipeline.py --output` writes.
    void files_come_back_as_the_grid_holds_them_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<bool>("texts_only");
        QTest::newRow("header with more semicolons than commas")
            << QByteArray("a;b;c,d;e,n\nx;1,y;2,3\nz,w;v,4\nq;r;s,t,5\n") << false;
        QTest::newRow("texts with a bare CR") << QByteArray("note,tag\n\"x\ry\",a\n\"p\rq\r\",b\nplain,\"c\rd\"\n") << true;
        // Dask reads blocks split at line breaks: one inside quotes must not split a row.
        QTest::newRow("quoted line breaks") << QByteArray("note,n\n\"line one\nline two, still\",1\nplain,2\n\"x\ny\n\nz\",3\n\"a \"\"q\"\"\nb\",4\nlast,5\n")
                                            << false;
        // Headers the grid names otherwise than pandas: the code takes the grid's names.
        QTest::newRow("unnamed index column") << QByteArray(",a,b\n0,1,x\n1,2,y\n") << false;
        QTest::newRow("empty trailing name") << QByteArray("a,b,\n1,x,\n2,y,3\n") << false;
        QTest::newRow("blank after the separator") << QByteArray("a, b\n1, x\n2,y\n") << false;
        QTest::newRow("repeated names") << QByteArray("a,a,a.1,a\n1,2,3,4\n5,6,7,8\n") << false;
        // Line breaks of several kinds, as pandas reads them.
        QTest::newRow("crlf, last line lf") << QByteArray("a,b\r\n1,x\n") << false;
        QTest::newRow("lone cr inside crlf") << QByteArray("a,b\r\n1,x\r2,y\r\n3,z\n") << false;
    }
    void files_come_back_as_the_grid_holds_them() {
        QFETCH(QByteArray, csv);
        QFETCH(bool, texts_only);
        const QJsonObject want = grid_frame(csv, {});
        QVERIFY(!want.isEmpty());
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            const QString dir = export_on_worker(csv, {}, engine, QStringLiteral("texts_") + engine.toLower());
            QVERIFY(!dir.isEmpty());
            const bool dask = engine == QLatin1String("DASK");
            const PyRun r = run_harness(dir, dask ? QStringLiteral("dask") : QStringLiteral("pandas"));
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), !dask);
            QVERIFY2(diff.isEmpty(), qPrintable(engine + QStringLiteral(": ") + diff));
            // The result file read back as texts holds the grid's texts (both engines write it with the same line).
            if (!texts_only || dask) continue;
            const QString out = scratch.filePath(QStringLiteral("out_%1.csv").arg(engine));
            const PyRun written = run_python({dir + QStringLiteral("/pipeline.py"), QStringLiteral("--output"), out});
            QVERIFY2(written.exit_code == 0, written.err.right(1200).constData());
            const PyRun back = run_python({QStringLiteral("-c"), QString::fromUtf8(vnt_test::kHarness).section(QStringLiteral("if mode == 'dask':"), 0, 0)
                                                                      .remove(QStringLiteral("import pipeline\n")) +
                                                                  QStringLiteral("dump(pd.read_csv(sys.argv[3], dtype=object))\n"),
                                           dir, QStringLiteral("pandas"), out});
            QVERIFY2(back.exit_code == 0, back.err.right(1200).constData());
            diff = compare_frames(want, QJsonDocument::fromJson(back.out).object(), true);
            QVERIFY2(diff.isEmpty(), qPrintable(engine + QStringLiteral(" output file: ") + diff));
        }
    }

    // The code takes the source's columns by the names its header has now (by the load's naming rule): columns
    // that moved or came in never move data; a column the worksheet loaded and the source lost stops the run.
    void the_source_is_read_by_its_header_names_data() {
        QTest::addColumn<QByteArray>("loaded");
        QTest::addColumn<QByteArray>("later");
        QTest::addColumn<QString>("error");  // empty: the grid's frame of `loaded`
        QTest::newRow("reordered") << QByteArray("a,b\n1,x\n2,y\n") << QByteArray("b,a\nx,1\ny,2\n") << QString();
        QTest::newRow("gained a column") << QByteArray("a,b\n1,x\n2,y\n") << QByteArray("a,b,c\n1,x,9\n2,y,8\n") << QString();
        QTest::newRow("gained one in front of repeated names") << QByteArray("a,a\n1,2\n3,4\n") << QByteArray("x,a,a\n0,1,2\n0,3,4\n")
                                                               << QString();
        QTest::newRow("padded and blank names") << QByteArray(" a,,b\n1,2,x\n") << QByteArray("b,,a \nx,2,1\n") << QString();
        QTest::newRow("lost a column") << QByteArray("a,b\n1,x\n2,y\n") << QByteArray("a\n1\n2\n")
                                       << QStringLiteral("has no column b, which the worksheet loaded");
        // A boolean column (one missing) that now holds a word neither true nor false.
        QTest::newRow("a word among booleans") << QByteArray("a,b\ntrue,x\nNA,y\n") << QByteArray("a,b\ntrue,x\nmaybe,y\n")
                                               << QStringLiteral("Column a holds maybe, which is neither true nor false");
    }
    void the_source_is_read_by_its_header_names() {
        QFETCH(QByteArray, loaded);
        QFETCH(QByteArray, later);
        QFETCH(QString, error);
        const QJsonObject want = grid_frame(loaded, {});
        QVERIFY(!want.isEmpty());
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            const QString dir = export_on_worker(loaded, {}, engine, QStringLiteral("moved_") + engine.toLower());
            QVERIFY(!dir.isEmpty());
            QFile module(dir + QStringLiteral("/vnt_ws_people.py"));
            QVERIFY(module.open(QIODevice::ReadOnly));
            const auto m = QRegularExpression(QStringLiteral("\nSOURCE_PATH = '([^']+)'\n")).match(QString::fromUtf8(module.readAll()));
            QVERIFY(m.hasMatch());
            QFile source(node_local(m.captured(1)));
            QVERIFY(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(source.write(later), later.size());
            source.close();
            const bool dask = engine == QLatin1String("DASK");
            const PyRun r = run_harness(dir, dask ? QStringLiteral("dask") : QStringLiteral("pandas"));
            if (!error.isEmpty()) {
                QVERIFY2(r.exit_code != 0, r.out.constData());
                QVERIFY2(r.err.contains(error.toUtf8()), r.err.right(1200).constData());
                continue;
            }
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), !dask);
            QVERIFY2(diff.isEmpty(), qPrintable(engine + QStringLiteral(": ") + diff));
        }
    }

    // Values pandas and Dask compute otherwise than the grid unless the code says how.
    void text_values_come_out_as_the_grid_gives_them_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("steps");
        QTest::newRow("group-by min and max of text with missing values")
            << QByteArray("k,t\n1,b\n1,\n2,a\n2,c\n3,\n1,a\n")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"t":["min","max"]}}}])J");
        // Floats once a group leaves int64, as the grid gives them (pandas and Dask would wrap the integers).
        QTest::newRow("group-by sum and prod of integers past int64")
            << QByteArray("k,v,w\na,100000000,4611686018427387904\na,100000000,4611686018427387904\na,100000000,1\nb,3,3\n")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"v":["prod","sum"],"w":["sum","prod","max"]}}}])J");
        QTest::newRow("the five bytes windows-1252 leaves undefined")
            << QByteArray("a,b\n1,x\x81y\n2,\x80\x9d\n3,\x8d\x8f\x90\n4,caf\xe9\n") << QByteArray("[]");
        // A Russian table in Windows-1251, its undefined byte 0x98 among the names: as the load reads it.
        QTest::newRow("windows-1251 with its undefined byte")
            << QByteArray(vnt_test::python_encoded(vnt_test::codepage_rows("ru", 40), QStringLiteral("cp1251")) + "41,\x98,x\x98y,1.5\n")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["city"],"GROUP_BY_AGG_DICT":{"amount":["sum"],"name":["min"]}}}])J");
        // Rows with fewer fields than the header, read with the missing fields empty (the last without a line end).
        QTest::newRow("short rows") << QByteArray("a,b,c\n1,x\n2,y,3.5\n4\n5,z") << QByteArray("[]");
        // Read in its own order, not the machine's.
        QTest::newRow("utf-16 big-endian without a byte order mark")
            << QByteArray("\0a\0,\0b\0\n\0001\0,\0x\0\n\0002\0,\0y\0\n", 24) << QByteArray("[]");
        QTest::newRow("TO_TEXT of an int column with a missing value")
            << QByteArray("n,m\n8,1\n,2\n3,3\n-4,4\n")
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"t","FORMULA_EXPRESSION":"TO_TEXT(col[n])"}}])J");
        QTest::newRow("APPEND of an int column with a missing value")
            << QByteArray("n,m\n8,1\n,2\n-3,3\n")
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"t","FORMULA_EXPRESSION":"APPEND(col[n], 'x', col[m])"}}])J");
        // One blank before a quote is skipped, two are kept with the quotes.
        QTest::newRow("a quoted text after a blank") << QByteArray("a,b\n1, \"x\"\n2, y\n3,  \"p\"\n4, \"p, \"\"q\"\"\"\n") << QByteArray("[]");
        // A quote inside an unquoted field opens nothing: the quoted fields after it read as the grid reads them.
        QTest::newRow("stray quote, then a blank and a quote") << QByteArray("n,s\n5\" pipe,x\n6, \"y\"\n") << QByteArray("[]");
        QTest::newRow("stray quote, then a quoted separator")
            << QByteArray("n,s\n5\" pipe,x\n6, \"y\"\n7, \"z, w\"\n") << QByteArray("[]");
        QTest::newRow("stray quotes at a field's end, blanks after a closing quote")
            << QByteArray("n,s\n1,x\"\n2, \"y\"  \n3,\"a\" \n4,\"p\nq\"\n") << QByteArray("[]");
        // Repeated and suffixed names as the load names them, by the same rule.
        QTest::newRow("header a,a_1,a") << QByteArray("a,a_1,a\n1,2,3\n4,5,6\n") << QByteArray("[]");
        QTest::newRow("header a_1,a,a") << QByteArray("a_1,a,a\n1,2,3\n") << QByteArray("[]");
        QTest::newRow("header b,b_1,b,b_1") << QByteArray("b,b_1,b,b_1\n1,2,3,4\n") << QByteArray("[]");
        QTest::newRow("header of names met in other cases")
            << QByteArray("A,a,a_1,A_1,x,x,x_1,x\n1,2,3,4,5,6,7,8\n") << QByteArray("[]");
        QTest::newRow("header of non-ASCII letters in two cases") << QByteArray("\xc3\x84,\xc3\xa4\n1,2\n") << QByteArray("[]");
        // pandas' spellings of infinity as a column's first value: float64, and a numeric filter works on it.
        for (const char* first : {"inf", "-inf", "Infinity", "-Infinity", "INF", "+inf"})
            QTest::newRow(qPrintable(QStringLiteral("%1 first, then numbers").arg(QLatin1String(first))))
                << QByteArray("x,y\n") + first + QByteArray(",1\n2.5,2\nnan,3\n-7,4\n")
                << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] > 0"}}])J");
        QTest::newRow("infinity spellings only, and missing values")
            << QByteArray("x,y\nInfinity,1\n-inf,2\nNA,3\nnan,4\n")
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] < 0"}}])J");
        // Times of day as the file writes them, in the grid and the code alike: the filter keeps the same row.
        QTest::newRow("times of day, filtered by a text")
            << QByteArray("t,n\n9:05,1\n23:59,2\n10:00:00.1234567,3\n09:05:00,4\n")
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == '9:05' or col[t] == '10:00:00.1234567'"}}])J");
        QTest::newRow("upper-case UUIDs, filtered by a text")
            << QByteArray("u,n\n550E8400-E29B-41D4-A716-446655440000,1\n550e8400-e29b-41d4-a716-446655440000,2\n")
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[u] == '550E8400-E29B-41D4-A716-446655440000'"}}])J");
        // A number past the double's range keeps the column's texts (pandas' reading); the code no longer stops on it.
        QTest::newRow("a number past the double's range")
            << QByteArray("x,y\n1e400,1\n2.5,2\n-1e400,3\n")
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] != '2.5'"}}])J");
        QTest::newRow("IFBLANK of an int column with a missing value")
            << QByteArray("n,m\n8,1\n,2\n3,3\n")
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"t","FORMULA_EXPRESSION":"IFBLANK(col[n], -1)"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"u","FORMULA_EXPRESSION":"TO_TEXT(IFBLANK(col[n], -1))"}}])J");
    }
    void text_values_come_out_as_the_grid_gives_them() {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, steps);
        const std::vector<Step> list = steps_of(steps);
        const QJsonObject want = grid_frame(csv, list);
        QVERIFY(!want.isEmpty());
        // Texts as they are: compare_frames takes "8" and "8.0" for the same number.
        const auto texts = [](const QJsonObject& frame) {
            const QJsonArray dtypes = frame.value(QStringLiteral("dtypes")).toArray();
            QStringList rows;
            for (const QJsonValue& row : frame.value(QStringLiteral("rows")).toArray()) {
                QJsonArray kept;
                for (qsizetype c = 0; c < dtypes.size(); ++c)
                    if (dtypes[c].toString() == QLatin1String("object")) kept << row.toArray().at(c);
                rows << row_key(kept);
            }
            rows.sort();
            return rows;
        };
        const QStringList want_texts = texts(want);
        const QString diff = exported_frames_differ(csv, list, want, QStringLiteral("values"), [&](const QJsonObject& got) {
            const QStringList got_texts = texts(got);
            return got_texts == want_texts ? QString() : QStringLiteral("texts %1, the grid's %2").arg(got_texts.join(QLatin1Char(';')), want_texts.join(QLatin1Char(';')));
        });
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A boolean column that held a missing value is object in the grid (True, False and missing): the code reads
    // the readers' true/false words back so in any case, a missing word or blank anywhere (past the sniffer's
    // sample too), and the steps after the load take them as the grid does.
    void booleans_with_a_missing_value_are_the_grids_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("steps");
        const QByteArray words("b,n\nTRUE,1\nfalse,2\nNA,3\nyes,4\nNo,5\n,6\nt,7\nF,8\ntRuE,9\nFALSE,10\nN/A,11\nTrue,12\n");
        QTest::newRow("words in any case, loaded") << words << QByteArray("[]");
        QTest::newRow("filter on the column")
            << words << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[b] == True"}}])J");
        QTest::newRow("filter on its missing values")
            << words << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[b] != False"}}])J");
        QTest::newRow("group-by keyed by the column")
            << words << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["b"],"GROUP_BY_AGG_DICT":{"n":["sum","count"]}}}])J");
        QTest::newRow("sort by the column")
            << words << QByteArray(R"J([{"step_type":"SORT","step_params":{"COLUMN_LIST":["b","n"],"ASCENDING_LIST":[false,true]}}])J");
        // The sample's words alone, then a missing word, a blank and the words DuckDB takes past it.
        QByteArray late("b,n\n");
        for (int r = 0; r < 20480; ++r) late += (r % 3 ? "true," : "False,") + QByteArray::number(r) + '\n';
        late += "NA,20480\n1,20481\n0,20482\ny,20483\n,20484\nN,20485\nYES,20486\n";
        QTest::newRow("missing past the sample, then sorted") << late
            << QByteArray(R"J([{"step_type":"SORT","step_params":{"COLUMN_LIST":["b","n"],"ASCENDING_LIST":[true,false]}}])J");
        QTest::newRow("missing past the sample, filtered")
            << late << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] >= 20470"}}])J");
    }
    void booleans_with_a_missing_value_are_the_grids() {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, steps);
        // The grid's load: b is object of booleans, one missing at least.
        const QJsonObject loaded = grid_frame(csv, {});
        QCOMPARE(loaded.value(QStringLiteral("dtypes")).toArray().at(0).toString(), QStringLiteral("object"));
        int missing = 0;
        for (const QJsonValue& row : loaded.value(QStringLiteral("rows")).toArray()) {
            const QJsonValue b = row.toArray().at(0);
            if (b.isNull()) ++missing;
            else QVERIFY2(b.toString() == QLatin1String("True") || b.toString() == QLatin1String("False"), qPrintable(b.toString()));
        }
        QVERIFY(missing >= 2);
        const std::vector<Step> list = steps_of(steps);
        const QJsonObject want = grid_frame(csv, list);
        QVERIFY(!want.isEmpty());
        // Dtypes and texts exactly: "True" is not "TRUE", a missing value not "None".
        const QString diff = exported_frames_differ(csv, list, want, QStringLiteral("flags"));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Group-by names that meet a key, and integer aggregates near int64's edges: the exported pandas and Dask code
    // gives the grid's columns, order and every value exactly (no tolerance: a float sum there would differ), and
    // where the grid's deviation is only close to the exact value, that value rounded once; a formula's integer
    // sum past int64 is refused by all three in the same words.
    void group_by_names_and_integer_aggregates_are_the_grids_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QString>("want");  // the grid's columns, then each row, as "a|b|c"
        // The grid's value only within 1e-6 of `want` (which the exported code gives), not equal to it. Integer
        // deviations and variances are equal: both round the exact value once.
        QTest::addColumn<bool>("grid_close");
        QTest::addColumn<QString>("error");  // the words the grid refuses the steps with, and the exported runs stop with
        QTest::newRow("a key named like its sum")
            << QByteArray("x_sum,x\n2,10\n1,5\n2,7\n")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["x_sum"],"GROUP_BY_AGG_DICT":{"x":["sum"]}}}])J")
            << "x_sum|x_sum_1\n1|5\n2|17" << false << QString();
        QTest::newRow("a key named like a sum in another case")
            << QByteArray("A_sum,a\n2,1\n1,9\n2,3\n")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["A_sum"],"GROUP_BY_AGG_DICT":{"a":["sum","count"]}}}])J")
            << "A_sum|a_sum_1|a_count\n1|9|1\n2|4|2" << false << QString();
        QByteArray threes("k,v\n");
        for (int i = 0; i < 39; ++i) threes += "a,3\n";
        threes += "b,2\n";
        QTest::newRow("a product of 3^39") << threes
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"v":["prod"]}}}])J")
            << "k|v_prod\na|4052555153018976267\nb|2" << false << QString();
        QTest::newRow("a sum past int64 in one group")
            << QByteArray("k,v\na,4611686018427387904\na,4611686018427387904\na,1025\na,1024\nb,9007199254740993\nb,1\n")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"v":["sum","prod"]}}}])J")
            << "k|v_sum|v_prod\na|9.223372036854778e+18|2.2322523270013563e+43\nb|9007199254740994.0|9007199254740992.0" << false << QString();
        QTest::newRow("a sum of exactly 2^63 - 1")
            << QByteArray("k,v\na,4611686018427387904\na,4611686018427387903\nb,-4611686018427387904\nb,-4611686018427387904\n")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"v":["sum"]}}}])J")
            << "k|v_sum\na|9223372036854775807\nb|-9223372036854775808" << false << QString();
        vnt_test::add_integer_aggregate_rows();
    }
    void group_by_names_and_integer_aggregates_are_the_grids() {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, steps);
        QFETCH(QString, want);
        QFETCH(bool, grid_close);
        QFETCH(QString, error);
        const std::vector<Step> list = steps_of(steps);
        QString refused;
        const QJsonObject grid = grid_frame(csv, list, QStringLiteral(".csv"), &refused);
        if (!error.isEmpty()) {
            QVERIFY(grid.isEmpty());
            QCOMPARE(refused, error);
            // The worksheet saw all but the last row, whose sum fits; the exported code then meets the whole source.
            const QByteArray sample = csv.left(csv.lastIndexOf('\n', csv.size() - 2) + 1);
            for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
                const QString dir = export_on_worker(sample, list, engine, QStringLiteral("past_") + engine.toLower());
                QVERIFY(!dir.isEmpty());
                QVERIFY(rewrite_source(dir, csv));
                const PyRun r = run_harness(dir, engine.toLower());
                QVERIFY2(r.exit_code != 0, r.out.constData());
                QVERIFY2(r.err.contains(error.toUtf8()), r.err.right(1200).constData());
            }
            return;
        }
        QVERIFY(!grid.isEmpty());
        if (grid_close) {
            const QString apart = lines_apart(frame_lines(grid), want, 1e-6);
            QVERIFY2(apart.isEmpty(), qPrintable(apart));
        } else {
            QCOMPARE(frame_lines(grid), want);
        }
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            const QString dir = export_on_worker(csv, list, engine, QStringLiteral("totals_") + engine.toLower());
            QVERIFY(!dir.isEmpty());
            const PyRun r = run_harness(dir, engine == QLatin1String("DASK") ? QStringLiteral("dask") : QStringLiteral("pandas"));
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QJsonObject got = QJsonDocument::fromJson(r.out).object();
            QCOMPARE(got.value(QStringLiteral("dtypes")), grid.value(QStringLiteral("dtypes")));
            QCOMPARE(frame_lines(got), want);  // Dask's groups come sorted by key too
        }
    }

    // Times finer than a microsecond, which the grid's load cuts to it (and says so): the exported pandas and Dask
    // code cuts them the same way, so times a few nanoseconds apart are one group key there too, and a time just
    // before 1970 falls to the microsecond below as the file's digits are cut.
    void times_finer_than_a_microsecond_are_the_grids_data() {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QString>("want");  // the grid's frame (frame_lines), which the exported code gives
        QTest::newRow("group-by keyed by the times")
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["t"],"GROUP_BY_AGG_DICT":{"v":["sum","count"]}}}])J")
            << "t|v_sum|v_count\n1969-12-31 23:59:59.999999|7|2\n2020-01-01 00:00:00|3|2\n2020-01-01 00:00:01.500000|5|1";
        // Equal times, then by v (kept, the nanoseconds would put b first).
        QTest::newRow("sorted by the times, then v")
            << QByteArray(R"J([{"step_type":"SORT","step_params":{"COLUMN_LIST":["t","v"],"ASCENDING_LIST":[false,true]}}])J")
            << "k|t|v\nc|2020-01-01 00:00:01.500000|5\na|2020-01-01 00:00:00|1\nb|2020-01-01 00:00:00|2\n"
               "a|1969-12-31 23:59:59.999999|3\nb|1969-12-31 23:59:59.999999|4";
    }
    void times_finer_than_a_microsecond_are_the_grids() {
        QFETCH(QByteArray, steps);
        QFETCH(QString, want);
        const QByteArray csv("k,t,v\na,2020-01-01 00:00:00.000000100,1\nb,2020-01-01 00:00:00.0000009,2\n"
                             "a,1969-12-31 23:59:59.9999999,3\nb,1969-12-31 23:59:59.999999,4\nc,2020-01-01 00:00:01.5,5\n");
        const std::vector<Step> list = steps_of(steps);
        const QJsonObject grid = grid_frame(csv, list);
        QVERIFY(!grid.isEmpty());
        QCOMPARE(frame_lines(grid), want);
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            const QString dir = export_on_worker(csv, list, engine, QStringLiteral("finer_") + engine.toLower());
            QVERIFY(!dir.isEmpty());
            const PyRun r = run_harness(dir, engine.toLower());
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QJsonObject got = QJsonDocument::fromJson(r.out).object();
            QCOMPARE(got.value(QStringLiteral("dtypes")), grid.value(QStringLiteral("dtypes")));
            QCOMPARE(frame_lines(got), want);
        }
    }

    // Every pair of the group-by's aggregation kinds, and all of them at once, over each column kind and over every
    // kind in one step: the exported pandas and Dask code gives the grid's frame (its columns, dtypes and values), and
    // where the grid refuses an aggregation of a column kind, the exported run stops with the grid's words. Dask reads
    // the file in many blocks, so the partial results of several partitions meet; one process and one cluster per
    // engine run the whole list.
    void group_bys_of_any_aggregation_mix_are_the_grids_data() {
        QTest::addColumn<QStringList>("columns");  // the columns each group-by aggregates
        QTest::newRow("integer") << QStringList{"i"};
        QTest::newRow("unsigned") << QStringList{"u"};
        QTest::newRow("float") << QStringList{"f"};
        QTest::newRow("true/false") << QStringList{"b"};
        QTest::newRow("timestamp") << QStringList{"t"};
        QTest::newRow("every kind at once") << QStringList{"i", "u", "f", "b", "t"};
    }
    void group_bys_of_any_aggregation_mix_are_the_grids() {
        QFETCH(QStringList, columns);
        // Three groups and a row without a key; the unsigned column is one because of its values past int64 (all
        // in group c), the float one has a blank.
        QByteArray csv("k,i,u,f,b,t\n");
        for (int r = 0; r < 36; ++r) {
            const char key = "abc"[(r * 7) % 3];
            const qint64 i = (r * 7919) % 2001 - 1000;
            const QByteArray u = key == 'c' ? QByteArray::number(quint64(1) << 63 | quint64((r * 131) % 977)) : QByteArray::number((r * 37) % 1000);
            const QByteArray f = r == 5 ? QByteArray() : QByteArray::number(((r * 4817) % 1999) / 16.0 - 60.0, 'g', 17);
            const QByteArray t = QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc())
                                       .addSecs(qint64(r) * 86399 + (r * 5023) % 3600)
                                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                       .toUtf8();
            csv += QByteArray(r == 17 ? "" : QByteArray(1, key)) + ',' + QByteArray::number(i) + ',' + u + ',' + f + ',' + (r % 3 == 1 || r % 5 == 0 ? "true" : "false") + ',' + t + '\n';
        }
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(csv) == csv.size());
        }
        WorksheetManager wsm({}, every_row());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        QVERIFY(wsm.load(args).success);
        const DataFrame loaded = wsm.ws()->original_df();
        QStringList kinds;
        for (int c = 0; c < loaded.column_count(); ++c) kinds << loaded.dtype_name(c);
        QCOMPARE(kinds, (QStringList{"object", "int64", "uint64", "float64", "bool", "datetime64[ns]"}));

        static const QStringList codes{"sum", "mean", "median", "min", "max", "count", "std", "var", "prod", "skew", "mad"};
        QList<QStringList> sets;
        for (int a = 0; a < codes.size(); ++a)
            for (int b = a + 1; b < codes.size(); ++b) sets << QStringList{codes[a], codes[b]};
        sets << codes;
        struct Case {
            QString label, refused;
            QJsonObject want;
        };
        std::vector<Case> cases;
        QTemporaryDir home;
        for (qsizetype n = 0; n < sets.size(); ++n) {
            // Beside other kinds, the timestamps take only what the grid computes of them: the refusals are the
            // timestamp column's own rows.
            QJsonObject dict;
            for (const QString& column : columns) {
                QStringList taken = sets[n];
                if (column == QLatin1String("t") && columns.size() > 1)
                    taken.removeIf([](const QString& c) { return c != QLatin1String("min") && c != QLatin1String("max") && c != QLatin1String("count"); });
                if (!taken.isEmpty()) dict.insert(column, QJsonArray::fromStringList(taken));
            }
            const QJsonObject step{{QStringLiteral("step_type"), QStringLiteral("GROUP_BY")},
                                   {QStringLiteral("step_params"), QJsonObject{{QStringLiteral("COLUMN_LIST"), QJsonArray{QStringLiteral("k")}},
                                                                               {QStringLiteral("GROUP_BY_AGG_DICT"), dict}}}};
            const std::vector<Step> list{Step::from_dict(step)};
            Case c{sets[n].join(QLatin1Char('+')), {}, {}};
            c.want = grid_frame(csv, list, QStringLiteral(".csv"), &c.refused);
            QVERIFY2(!c.want.isEmpty() || !c.refused.isEmpty(), qPrintable(c.label));
            for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
                const codegen::CodegenResult out =
                    generate_from(wsm, list, path, home.path(), engine, QStringLiteral("mix_%1").arg(n), QStringLiteral("mix"));
                QVERIFY2(out.op_result.success, qPrintable(c.label + QStringLiteral(": ") + out.op_result.msg.value_or(QString())));
            }
            cases.push_back(c);
        }
        QStringList faults;
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            QStringList run{QStringLiteral("-c"), vnt_test::batch_harness(300), mode};
            for (size_t n = 0; n < cases.size(); ++n) run << home.path() + QStringLiteral("/exports/mix_%1/%2").arg(QString::number(n), mode);
            const PyRun r = run_python(run, {}, vnt_test::ms(600000));
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            QCOMPARE(lines.size(), qsizetype(cases.size()));
            for (size_t n = 0; n < cases.size(); ++n) {
                const Case& c = cases[n];
                const QJsonObject got = QJsonDocument::fromJson(lines[qsizetype(n)]).object();
                const QString error = got.value(QStringLiteral("error")).toString();
                QString fault;
                if (!c.refused.isEmpty())
                    fault = error.contains(c.refused) ? QString() : QStringLiteral("the grid refuses (%1), the code gives %2").arg(c.refused, error.isEmpty() ? QStringLiteral("a frame") : error);
                else
                    fault = !error.isEmpty() ? error : compare_frames(c.want, got, true);
                if (!fault.isEmpty()) faults << mode + QStringLiteral(", ") + c.label + QStringLiteral(": ") + fault;
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults:\n").arg(faults.size()) + faults.mid(0, 40).join(QLatin1Char('\n'))));
    }

    // A group-by whose key holds most rows, with the aggregations that need a group's rows together (median, skew, mad,
    // a text's min and max) beside others: the Dask code works the heavy group out across the partitions instead of
    // sending it whole to one worker, and gives the grid's frame, as the pandas code does. The threshold is lowered
    // so that these few rows take that road (and the median's selection takes several rounds); the run says how many
    // heavy groups it found.
    void group_bys_of_a_heavy_key_are_the_grids_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("blanks");  // blank keys, and missing values in the heavy group
        QTest::newRow("one text key") << QStringList{"k"} << false;
        QTest::newRow("two keys, one heavy pair") << QStringList{"k", "n"} << false;
        QTest::newRow("blank keys and missing values") << QStringList{"k"} << true;
    }
    void group_bys_of_a_heavy_key_are_the_grids() {
        QFETCH(QStringList, keys);
        QFETCH(bool, blanks);
        // 240 rows, three in four of key h; the others spread over four keys, each too small for the heavy road.
        QByteArray csv("k,n,i,f,t,b\n");
        for (int r = 0; r < 240; ++r) {
            const bool heavy = r % 4 != 0;
            const QByteArray key = blanks && r % 17 == 5 ? QByteArray() : heavy ? QByteArray("h") : QByteArray(1, "abcd"[(r / 4) % 4]);
            const qint64 i = (r * 7919) % 201 - 60;
            const bool missing = (blanks && heavy && r % 3 == 0) || r % 23 == 7;
            // a skewed float column: cubes of spread values
            const double x = ((r * 4817) % 1999) / 100.0 - 6.0;
            const QByteArray f = missing ? QByteArray() : QByteArray::number(x * x * x / 7.0, 'g', 17);
            const QByteArray t = missing ? QByteArray() : "w" + QByteArray::number((r * 131) % 997);
            csv += key + ',' + QByteArray::number(r % 7 == 0 ? 2 : 1) + ',' + QByteArray::number(i) + ',' + f + ',' + t + ',' +
                   ((r * 13) % 5 < 2 ? "true" : "false") + '\n';
        }
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(csv) == csv.size());
        }
        WorksheetManager wsm({}, every_row());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        QVERIFY(wsm.load(args).success);

        const std::vector<std::pair<QString, QByteArray>> mixes{
            {QStringLiteral("median and mean"), R"J({"f":["median","mean"]})J"},
            {QStringLiteral("integer median, skew, mad, sum, std"), R"J({"i":["median","skew","mad","sum","std"]})J"},
            {QStringLiteral("float skew, mad, median"), R"J({"f":["skew","mad","median"]})J"},
            {QStringLiteral("text min, max, count; true/false median"), R"J({"t":["min","max","count"],"b":["median","mean"]})J"},
            {QStringLiteral("every kind"), R"J({"f":["sum","mean","median","min","max","count","std","var","skew","mad"],"t":["max"],"i":["median"]})J"}};
        std::vector<QJsonObject> want;
        QTemporaryDir home;
        for (size_t n = 0; n < mixes.size(); ++n) {
            const QJsonObject step{{QStringLiteral("step_type"), QStringLiteral("GROUP_BY")},
                                   {QStringLiteral("step_params"), QJsonObject{{QStringLiteral("COLUMN_LIST"), QJsonArray::fromStringList(keys)},
                                                                               {QStringLiteral("GROUP_BY_AGG_DICT"), QJsonDocument::fromJson(mixes[n].second).object()}}}};
            const std::vector<Step> list{Step::from_dict(step)};
            want.push_back(grid_frame(csv, list));
            QVERIFY2(!want.back().isEmpty(), qPrintable(mixes[n].first));
            for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
                const codegen::CodegenResult out =
                    generate_from(wsm, list, path, home.path(), engine, QStringLiteral("heavy_%1").arg(n), QStringLiteral("heavy"));
                QVERIFY2(out.op_result.success, qPrintable(mixes[n].first + QStringLiteral(": ") + out.op_result.msg.value_or(QString())));
            }
        }
        // A group of more than 16 rows and of more than a result partition's share is heavy; the median's values are
        // sent to the client once 8 or fewer are left.
        const QString setup = QStringLiteral(
            "import vnt_export.dask_forms as forms\n"
            "forms.HEAVY_GROUP_ROWS, forms._GATHER_VALUES = 16, 8\n"
            "found = forms._heavy_keys\n"
            "def counted(*args):\n"
            "    heavy = found(*args)\n"
            "    sys.stderr.write('heavy groups: %d\\n' % (0 if heavy is None else len(heavy)))\n"
            "    return heavy\n"
            "forms._heavy_keys = counted\n");
        QStringList faults;
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            QStringList run{QStringLiteral("-c"), vnt_test::batch_harness(400, setup), mode};
            for (size_t n = 0; n < mixes.size(); ++n) run << home.path() + QStringLiteral("/exports/heavy_%1/%2").arg(QString::number(n), mode);
            const PyRun r = run_python(run, {}, vnt_test::ms(300000));
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            QCOMPARE(lines.size(), qsizetype(mixes.size()));
            for (size_t n = 0; n < mixes.size(); ++n) {
                const QJsonObject got = QJsonDocument::fromJson(lines[qsizetype(n)]).object();
                const QString error = got.value(QStringLiteral("error")).toString();
                const QString fault = !error.isEmpty() ? error : compare_frames(want[n], got, true);
                if (!fault.isEmpty()) faults << mode + QStringLiteral(", ") + mixes[n].first + QStringLiteral(": ") + fault;
            }
            if (mode == QLatin1String("dask")) {
                // Every run found the heavy group: key h (for two keys, its pair with 1, and perhaps the one with 2).
                const QRegularExpression counts(QStringLiteral("heavy groups: (\\d+)"));
                QList<int> found;
                for (auto m = counts.globalMatch(QString::fromUtf8(r.err)); m.hasNext();) found << m.next().captured(1).toInt();
                QCOMPARE(found.size(), qsizetype(mixes.size()));
                for (const int heavy : found) QVERIFY2(heavy == 1 || (keys.size() == 2 && heavy == 2), qPrintable(QString::number(heavy)));
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The words of the grid's refusal that the exported run stops with: on Dask a type change stops in the first
    // partition that fails, with that partition's count and value (core/src/codegen/README.md).
    static QString refusal_words(const QString& grid, const QString& mode) {
        static const QRegularExpression counted(QStringLiteral("^Cannot convert \\d+ values of (column .* to .*), e\\.g\\. '.*'$"));
        const auto m = counted.match(grid);
        if (mode != QLatin1String("dask") || !m.hasMatch()) return grid;
        return m.captured(1);
    }

    // Steps that meet a blank in each kind of column (filters against BLANK and lists, fills, value changes, type
    // changes, categorical maps and one-hot), each pipeline run in the grid and in its exported pandas and Dask code:
    // the same columns, dtypes, values and row order; where the grid refuses a step, the export is refused or the run
    // stops, in the grid's words. Dask reads the file in blocks of a line or two, so partitions hold a column's blanks
    // alone. One process and one cluster per engine run a row's pipelines.
    void steps_over_blanks_are_the_grids_data() { vnt_test::add_blank_step_tables(); }
    void steps_over_blanks_are_the_grids() {
        QFETCH(QByteArrayList, pipelines);
        const QByteArray& csv = vnt_test::kBlanks;
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(csv) == csv.size());
        }
        WorksheetManager wsm({}, every_row());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        QVERIFY(wsm.load(args).success);
        QStringList kinds;
        const DataFrame loaded = wsm.ws()->original_df();
        for (int c = 0; c < loaded.column_count(); ++c) kinds << loaded.dtype_name(c);
        QCOMPARE(kinds, (QStringList{"int64", "float64", "float64", "object", "object", "datetime64[ns]", "datetime64[ns]"}));
        struct Case {
            QString label, refused;
            QJsonObject want;
            QStringList not_exported;  // engines whose export was refused, with the words
        };
        std::vector<Case> cases;
        QStringList faults;
        QTemporaryDir home;
        for (qsizetype n = 0; n < pipelines.size(); ++n) {
            const std::vector<Step> list = steps_of(pipelines[n]);
            Case c{QString::fromUtf8(pipelines[n]), {}, {}, {}};
            c.want = grid_frame(csv, list, QStringLiteral(".csv"), &c.refused);
            QVERIFY2(!c.want.isEmpty() || !c.refused.isEmpty(), qPrintable(c.label));
            for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
                const codegen::CodegenResult out =
                    generate_from(wsm, list, path, home.path(), engine, QStringLiteral("blanks_%1").arg(n), QStringLiteral("blanks"));
                if (out.op_result.success) continue;
                const QString words = out.op_result.msg.value_or(QString());
                c.not_exported << engine;
                if (c.refused.isEmpty() || !words.contains(c.refused))
                    faults << engine + QStringLiteral(", ") + c.label + QStringLiteral(": the export is refused (%1), the grid gives %2")
                                                                      .arg(words, c.refused.isEmpty() ? QStringLiteral("a frame") : c.refused);
            }
            cases.push_back(c);
        }
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            QStringList run{QStringLiteral("-c"), vnt_test::batch_harness(64), mode};
            std::vector<size_t> ran;
            for (size_t n = 0; n < cases.size(); ++n) {
                if (cases[n].not_exported.contains(mode.toUpper())) continue;
                ran.push_back(n);
                run << home.path() + QStringLiteral("/exports/blanks_%1/%2").arg(QString::number(n), mode);
            }
            if (ran.empty()) continue;
            const PyRun r = run_python(run, {}, vnt_test::ms(600000));
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            QCOMPARE(lines.size(), qsizetype(ran.size()));
            for (size_t k = 0; k < ran.size(); ++k) {
                const Case& c = cases[ran[k]];
                const QJsonObject got = QJsonDocument::fromJson(lines[qsizetype(k)]).object();
                const QString error = got.value(QStringLiteral("error")).toString();
                QString fault;
                if (!c.refused.isEmpty())
                    fault = error.contains(refusal_words(c.refused, mode)) ? QString()
                                                      : QStringLiteral("the grid refuses (%1), the code gives %2").arg(c.refused, error.isEmpty() ? QStringLiteral("a frame") : error);
                else
                    fault = !error.isEmpty() ? error : compare_frames(c.want, got, true);
                if (!fault.isEmpty()) faults << mode + QStringLiteral(", ") + c.label + QStringLiteral(": ") + fault;
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults:\n").arg(faults.size()) + faults.mid(0, 60).join(QLatin1Char('\n'))));
    }

    // A date-time text outside pandas' years, which the grid holds, stops the exported run in words (a difference
    // kept on purpose: core/src/codegen/README.md).
    void dates_pandas_cannot_hold_stop_the_exported_run() {
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(vnt_test::kBlanks) == vnt_test::kBlanks.size());
        }
        WorksheetManager wsm({}, every_row());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        QVERIFY(wsm.load(args).success);
        const QList<std::pair<QByteArray, QString>> cases{
            {vnt_test::one_step("HANDLE_MISSING", {{"COLUMN_LIST", QJsonArray{"d"}}, {"HANDLE_MISSING_TECHNIQUE", "custom"}, {"HANDLE_MISSING_CUSTOM_VALUE", "3000-01-01"}}),
             QStringLiteral("The date-time '3000-01-01' is outside the years pandas holds (1677 to 2262)")},
            {vnt_test::one_step("UPDATE_VALUES", {{"COLUMN_NAME", "dt"}, {"OLD_VALUE", QJsonValue()}, {"NEW_VALUE", "1600-02-29 12:00:00"}}),
             QStringLiteral("The date-time '1600-02-29 12:00:00' is outside the years pandas holds (1677 to 2262)")}};
        QTemporaryDir home;
        for (qsizetype n = 0; n < cases.size(); ++n) {
            const std::vector<Step> list = steps_of(cases[n].first);
            QVERIFY2(!grid_frame(vnt_test::kBlanks, list).isEmpty(), cases[n].first.constData());
            for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")})
                QVERIFY(generate_from(wsm, list, path, home.path(), engine, QStringLiteral("years_%1").arg(n), QStringLiteral("years")).op_result.success);
        }
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            QStringList run{QStringLiteral("-c"), vnt_test::batch_harness(64), mode};
            for (qsizetype n = 0; n < cases.size(); ++n) run << home.path() + QStringLiteral("/exports/years_%1/%2").arg(QString::number(n), mode);
            const PyRun r = run_python(run, {}, vnt_test::ms(300000));
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            QCOMPARE(lines.size(), cases.size());
            for (qsizetype n = 0; n < cases.size(); ++n) {
                const QString error = QJsonDocument::fromJson(lines[n]).object().value(QStringLiteral("error")).toString();
                QVERIFY2(error.contains(cases[n].second), qPrintable(mode + QStringLiteral(": ") + QString::fromUtf8(lines[n])));
            }
        }
    }

    // A database table named alone is quoted by each kind's own dialect when the code runs (a MySQL name in double
    // quotes would be a string there); the exported text holds no quoting of its own.
    void table_names_are_quoted_by_the_databases_dialect() {
        struct Kind {
            VNTConn conn;
            QString quoted;
        };
        const std::vector<Kind> kinds{{VNTConn::POSTGRESQL, "\"sales \"\"q1\"\"\".\"order`s\""},
                                      {VNTConn::REDSHIFT, "\"sales \"\"q1\"\"\".\"order`s\""},
                                      {VNTConn::MYSQL, "`sales \"q1\"`.`order``s`"},
                                      {VNTConn::SQLITE, "\"sales \"\"q1\"\"\".\"order`s\""},
                                      {VNTConn::MSSQL, "[sales \"q1\"].[order`s]"},
                                      {VNTConn::ORACLE, "\"sales \"\"q1\"\"\".\"order`s\""}};
        QTemporaryDir home;
        QStringList dirs;
        for (const Kind& k : kinds) {
            auto db = std::make_shared<RelationalConnConf>(k.conn);
            db->host = QStringLiteral("db.example");
            db->database = QStringLiteral("shop");
            db->schema = QStringLiteral("sales \"q1\"");
            db->target_table_name = QStringLiteral("order`s");
            codegen::CodegenRequest r;
            r.engine = QStringLiteral("PANDAS");
            r.template_list = {QStringLiteral("PYTHON_LIB")};
            r.export_name = QStringLiteral("quoted_") + vnt_conn_name(k.conn).toLower();
            r.worksheet.name = QStringLiteral("orders");
            r.worksheet.steps = {Step(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(db))}})};
            r.worksheet.loaded_columns = {{QStringLiteral("id"), QStringLiteral("int64")}};
            r.local_home = home.path();
            const codegen::CodegenResult out = codegen::generate_code(r);
            QVERIFY2(out.op_result.success, qPrintable(out.op_result.msg.value_or(QString())));
            dirs << home.path() + QStringLiteral("/exports/") + r.export_name + QStringLiteral("/pandas");
        }
        // Each module's statement, compiled by its driver's dialect (no database, no driver module needed).
        const PyRun r = run_python(QStringList{QStringLiteral("-c"),
                                    QStringLiteral("import importlib, sys\n"
                                                   "from sqlalchemy.engine import make_url\n"
                                                   "for d in sys.argv[1:]:\n"
                                                   "    sys.path.insert(0, d)\n"
                                                   "    for m in [m for m in sys.modules if m in ('vnt_ws_orders', 'vnt_export') or m.startswith('vnt_export.')]:\n"
                                                   "        sys.modules.pop(m, None)\n"
                                                   "    m = importlib.import_module('vnt_ws_orders')\n"
                                                   "    dialect = make_url(m.SOURCE_DRIVER + '://').get_dialect()()\n"
                                                   "    stmt = m.vx.table_statement(m.SOURCE_SCHEMA, m.SOURCE_TABLE)\n"
                                                   "    print(' '.join(str(stmt.compile(dialect=dialect)).split()))\n"
                                                   "    sys.path.remove(d)\n")} + dirs);
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QStringList lines = QString::fromUtf8(r.out).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), qsizetype(kinds.size()));
        for (size_t i = 0; i < kinds.size(); ++i)
            QCOMPARE(lines[qsizetype(i)], QStringLiteral("SELECT * FROM ") + kinds[i].quoted);
    }

    // The load keeps the separator and encoding it read a text file with, in the step's connection and through its
    // dict (a worksheet file); a dict naming other values is refused, so only the readers' own reach exported code.
    void the_load_records_how_it_read_the_text_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("semicolons, windows-1252") << QByteArray("a;b\nJos\xe9;1\n") << ";" << "windows-1252";
        QTest::newRow("commas past a header of semicolons") << QByteArray("a;b;c,d;e,n\nx;1,y;2,3\nz,w;v,4\n") << "," << "utf-8";
        QTest::newRow("pipes") << QByteArray("a|b\n1|2\n") << "|" << "utf-8";
        // The separator is found from the header where it alone joins the names, else asked of the sniffer.
        QTest::newRow("commas inside a header of semicolons") << QByteArray("a,b;c;d\n1;2;3\n4;5;6\n") << ";" << "utf-8";
        QTest::newRow("a quoted name holding a semicolon") << QByteArray("\"a;b\",c\n1,2\n") << "," << "utf-8";
        QTest::newRow("one column") << QByteArray("a\n1\n2\n") << "," << "utf-8";
        QTest::newRow("pipes, CRLF") << QByteArray("a|b\r\n1|2\r\n") << "|" << "utf-8";
        // read_csv trims the names and names an empty one itself: the header no longer shows them joined.
        QTest::newRow("spaces around a name") << QByteArray(" a ;b\n1;2\n") << ";" << "utf-8";
        QTest::newRow("an empty name") << QByteArray(";x;y\n1;2;3\n") << ";" << "utf-8";
    }
    void the_load_records_how_it_read_the_text() {
        QFETCH(QByteArray, csv);
        QFETCH(QString, separator);
        QFETCH(QString, encoding);
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(csv) == csv.size());
        f.close();
        WorksheetManager wsm;
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        QVERIFY(wsm.load(args).success);
        const ConnConfPtr recorded = wsm.ws()->step_list().front().conn_conf();
        QVERIFY(recorded && recorded->text_separator && recorded->text_encoding);
        QCOMPARE(QString(*recorded->text_separator), separator);
        QCOMPARE(text_encoding_name(*recorded->text_encoding), encoding);
        const QJsonObject d = wsm.ws()->step_list().front().to_dict();
        const ConnConfPtr back = Step::from_dict(d).conn_conf();
        QCOMPARE(back->text_separator, recorded->text_separator);
        QCOMPARE(back->text_encoding, recorded->text_encoding);
        for (const auto& [key, value] : {std::pair{"text_separator", ";;"}, std::pair{"text_separator", "x"}, std::pair{"text_encoding", "latin-9"}}) {
            QJsonObject conn = recorded->to_dict();
            conn.insert(QLatin1String(key), QString::fromLatin1(value));
            try {
                ConnConfFactory::from_dict(conn);
                QFAIL(qPrintable(QStringLiteral("%1 %2 was accepted").arg(QLatin1String(key), QLatin1String(value))));
            } catch (const CoreError& e) {
                QVERIFY2(e.message().startsWith(QStringLiteral("The data source names an unknown text ")), qPrintable(e.message()));
            }
        }
    }

    // Sources the exported code cannot read are refused when the code is made, naming the kind.
    void sources_the_code_cannot_read_are_refused_data() {
        QTest::addColumn<QByteArray>("conn");
        QTest::addColumn<QString>("error");
        QTest::newRow("a database kind without a dialect")
            << QByteArray(R"J({"conn_type":"SNOWFLAKE","host":"h","database":"d","user":"u","sql_query":"SELECT 1"})J")
            << QStringLiteral("Code export does not read SNOWFLAKE sources");
        QTest::newRow("another one") << QByteArray(R"J({"conn_type":"DB2","host":"h","database":"d","user":"u","sql_query":"SELECT 1"})J")
                                     << QStringLiteral("Code export does not read DB2 sources");
        QTest::newRow("a worker's JSON file") << QByteArray(R"J({"conn_type":"NODE_FILE","file_path":"/home/ubuntu/data/x.json"})J")
                                              << QStringLiteral("Code export reads CSV and text files only");
    }
    void sources_the_code_cannot_read_are_refused() {
        QFETCH(QByteArray, conn);
        QFETCH(QString, error);
        QTemporaryDir home;
        codegen::CodegenRequest r;
        r.engine = QStringLiteral("PANDAS");
        r.template_list = {QStringLiteral("PYTHON_LIB")};
        r.export_name = QStringLiteral("refused_source");
        r.worksheet.name = QStringLiteral("src");
        r.worksheet.steps = {Step(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfFactory::from_dict(
                                                                               QJsonDocument::fromJson(conn).object()))}})};
        r.worksheet.loaded_columns = {{QStringLiteral("id"), QStringLiteral("int64")}};
        r.local_home = home.path();
        const codegen::CodegenResult out = codegen::generate_code(r);
        QVERIFY(!out.op_result.success);
        QCOMPARE(out.op_result.msg.value_or(QString()), error);
        QVERIFY(files_under(home.path()).isEmpty());
    }

    // Values past the engine's sample (its first 20 480 rows) that the kind it chose from them cannot hold: the
    // column takes the kind that holds them, as pandas reads the file, locally, on a worker and in the exported
    // pandas and Dask code.
    void late_values_take_the_kind_that_holds_them_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reader");  // pandas' own read of the file
        const auto records = [](const char* open, const char* sep, const char* close, const std::function<QByteArray(int)>& price) {
            QByteArray out = open;
            for (int i = 0; i < 30'000; ++i)
                out += (i ? QByteArray(sep) : QByteArray()) + "{\"id\":" + QByteArray::number(i) + ",\"price\":" + price(i) +
                       ",\"name\":\"item " + QByteArray::number(i % 7) + "\"}";
            return out + close;
        };
        const auto cents = [](int i) -> QByteArray {
            if (i == 25'000) return "38.71";
            if (i == 29'000) return "-0.4";
            return QByteArray::number(i % 50);
        };
        QByteArray csv = "id,price,name,qty\n";
        for (int i = 0; i < 30'000; ++i)
            csv += QByteArray::number(i) + ',' + cents(i) + ",\"item, " + QByteArray::number(i % 7) + "\"," +
                   (i == 27'000 ? QByteArray("1e3") : QByteArray::number(i % 3)) + '\n';
        QTest::newRow("csv, cents and an exponent past row 20 480") << ".csv" << csv << "pd.read_csv(path)";
        // No late value, over many of the scan's pieces: lines that end in "True"/"False" (an 'e' before each
        // break) stay integers.
        QByteArray plain = "id,amount,flag\n";
        for (int i = 0; i < 40'000; ++i)
            plain += QByteArray::number(i) + ',' + QByteArray::number(i % 97) + ".5," + (i % 3 ? "True" : "False") + '\n';
        QTest::newRow("csv, whole numbers beside floats and booleans") << ".csv" << plain << "pd.read_csv(path)";
        // Codes with a radix prefix, first and past the sample, among whole numbers: text, as pandas reads them.
        QByteArray codes = "id,code\n1,0x1F\n";
        for (int i = 2; i < 30'000; ++i) codes += QByteArray::number(i) + ',' + (i == 25'000 ? QByteArray("0xFF") : QByteArray::number(i % 90)) + '\n';
        QTest::newRow("csv, hex codes among whole numbers") << ".csv" << codes << "pd.read_csv(path)";
        QByteArray late_hex = "id,code\n";
        for (int i = 0; i < 30'000; ++i) late_hex += QByteArray::number(i) + ',' + (i == 25'000 ? QByteArray("0x80070005") : QByteArray::number(i % 90)) + '\n';
        QTest::newRow("csv, a hex code past row 20 480") << ".csv" << late_hex << "pd.read_csv(path)";
        // A one-column file's blank lines are no rows to pandas.
        QByteArray blanks = "n\n";
        for (int i = 0; i < 30'000; ++i) blanks += QByteArray::number(i) + (i % 5000 ? "\n" : "\n\n  \n");
        QTest::newRow("csv, one column with blank lines") << ".csv" << blanks << "pd.read_csv(path)";
        QTest::newRow("json lines with a text field") << ".json" << records("", "\n", "\n", cents) << "pd.read_json(path, lines=True)";
        QTest::newRow("json array with a text field") << ".json" << records("[", ",", "]", cents) << "pd.read_json(path)";
        // Whole numbers written as floats past the sample: pandas keeps the field int64, and so does the grid.
        QTest::newRow("json lines, late whole floats")
            << ".json" << records("", "\n", "\n", [](int i) { return i == 25'000 ? QByteArray("1e3") : i == 26'000 ? QByteArray("2.0") : QByteArray::number(i % 50); })
            << "pd.read_json(path, lines=True)";
        QTest::newRow("json lines, a late uint64")
            << ".json" << records("", "\n", "\n", [](int i) { return i == 25'000 ? QByteArray("9223372036854775808") : QByteArray::number(i); })
            << "pd.read_json(path, lines=True)";
    }
    void late_values_take_the_kind_that_holds_them() {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, content);
        QFETCH(QString, reader);
        QString failure;
        const QJsonObject local = grid_frame(content, {}, suffix, &failure);
        QVERIFY2(!local.isEmpty(), qPrintable(failure));
        // pandas' own read of the same bytes.
        const QString path = scratch.filePath(QStringLiteral("late_pandas") + suffix);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        const PyRun own = run_python({QStringLiteral("-c"), QStringLiteral("import json, math, sys\nimport pandas as pd\npath = sys.argv[1]\n") +
                                                                vnt_test::harness_helpers() + QStringLiteral("dump(%1)\n").arg(reader),
                                      path});
        QVERIFY2(own.exit_code == 0, own.err.right(1200).constData());
        QString diff = compare_frames(QJsonDocument::fromJson(own.out).object(), local, true);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("pandas against the grid: ") + diff));
        // On a worker, and the code exported there (code export reads a worker's CSV and text files).
        const QString name = QStringLiteral("late_") + QString::fromLatin1(QTest::currentDataTag())
                                                           .replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("_"));
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/") + name + suffix;
        QVERIFY(vnt_test::put_worker_file(node, node_path, content));
        SourceCase c{QString::fromLatin1(QTest::currentDataTag()), name, {}, {}};
        if (suffix != QLatin1String(".csv")) {
            WorksheetManager wsm(node, every_row());
            LoadArgs args;
            args.conn_conf = std::make_shared<NodeFileConnConf>(node_path);
            const OPResult loaded = wsm.load(args);
            QVERIFY2(loaded.success, qPrintable(loaded.msg.value_or(QString())));
            GetDFRequest all_rows;
            all_rows.sampling_method = QStringLiteral("All");
            diff = compare_frames(local, grid_json(wsm.api_manager().get_df(all_rows, wsm.webs_client()).df.value_or(DataFrame())), true);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("worker against the local grid: ") + diff));
            return;
        }
        QVERIFY(export_source_on_worker(std::make_shared<NodeFileConnConf>(node_path), {QStringLiteral("PANDAS"), QStringLiteral("DASK")}, c.prefix, &c.want));
        diff = compare_frames(local, c.want, true);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("worker against the local grid: ") + diff));
        run_exports_against({c}, QProcessEnvironment::systemEnvironment());
    }

    // A bucket worksheet of each kind the worker reads by suffix: its exported pandas and Dask code reads the object
    // from the bucket the same way (the recorded separator and encoding too). Files a case writes: parquet (by the
    // engine), latin (Windows-1252 by semicolons), xlsx (a hidden sheet first; blank cells and a text "NA"), late_json
    // (JSON lines whose last record, the 30 001st, alone has a key: past the engine's sample, a column all the same).
    void bucket_objects_of_each_kind_give_the_grid_frame() {
        struct Kind {
            QString label, key, file, needs;
        };
        const std::vector<Kind> kinds{{"tsv", "in/basic.tsv", "src_basic.tsv", ""},
                                      {"text by semicolons", "in/semi.TXT", "src_semicolon.txt", ""},
                                      {"csv in windows-1252, by semicolons", "in/latin.csv", "latin", ""},
                                      {"json records", "in/records.json", "src_records.json", ""},
                                      {"json lines", "in/lines.json", "src_lines.json", ""},
                                      {"json lines, a key first in the last record", "in/late.json", "late_json", ""},
                                      {"parquet", "in/sales.parquet", "parquet", "pyarrow"},
                                      {"xlsx, its first sheet hidden", "deep/er/book.xlsx", "xlsx", "openpyxl"}};
        if (!s3) s3 = std::make_unique<vnt_test::S3Fixture>();
        QVERIFY2(s3->error().isEmpty(), qPrintable(s3->error()));
        std::vector<SourceCase> cases;
        for (const Kind& kind : kinds) {
            QString path = vnt_test::fixture(kind.file);
            if (!kind.file.contains(QLatin1Char('.'))) path = scratch.filePath(QStringLiteral("bucket.") + kind.file);
            if (kind.file == QLatin1String("xlsx")) {
                const PyRun made = run_python({QStringLiteral("-c"), QStringLiteral(
                    "import datetime, sys, xlsxwriter\n"
                    "wb = xlsxwriter.Workbook(sys.argv[1])\n"
                    "notes, data = wb.add_worksheet('Notes'), wb.add_worksheet('Data')\n"
                    "notes.write(0, 0, 'not the data')\n"
                    "data.activate()\n"
                    "notes.hide()\n"
                    "at = wb.add_format({'num_format': 'yyyy-mm-dd hh:mm:ss'})\n"
                    "clock, hours = wb.add_format({'num_format': 'h:mm'}), wb.add_format({'num_format': '[h]:mm'})\n"
                    "rows = [('id', 'price', 'name', 'flag', 'when', 'start', 'took', 'ratio', 'code'),\n"
                    "        (1, 1.5, 'apple', True, datetime.datetime(2023, 4, 5, 13, 45), 0.3854166666666667, 0.0625, 2.5, '12'),\n"
                    "        (2, None, 'NA', False, datetime.datetime(2023, 4, 6), 0.5, 1.25, '=1/0', '7'),\n"
                    "        (3, 3.25, None, True, datetime.datetime(2024, 2, 29, 8, 30, 15), None, 0.5, 4, '40')]\n"
                    "for r, row in enumerate(rows):\n"
                    "    for c, v in enumerate(row):\n"
                    "        if isinstance(v, datetime.datetime):\n"
                    "            data.write_datetime(r, c, v, at)\n"
                    "        elif r and c in (5, 6) and v is not None:\n"
                    "            data.write_number(r, c, v, clock if c == 5 else hours)\n"
                    "        elif v == '=1/0':\n"
                    "            data.write_formula(r, c, v, None, '#DIV/0!')\n"
                    "        elif r and c == 8:\n"
                    "            data.write_string(r, c, v)\n"
                    "        elif v is not None:\n"
                    "            data.write(r, c, v)\n"
                    "wb.close()\n"), path});
                QVERIFY2(made.exit_code == 0, made.err.constData());
            } else if (kind.file == QLatin1String("latin")) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("name;city;n\nJos\xe9;Montr\xe9" "al;1\nZo\xeb;K\xf6ln;2\n");
            } else if (kind.file == QLatin1String("late_json")) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                QByteArray lines;
                for (int i = 1; i <= 30'001; ++i)
                    lines += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"n" + QByteArray::number(i) + "\"" +
                             (i == 30'001 ? ",\"extra\":\"late\"" : "") + "}\n";
                QCOMPARE(f.write(lines), lines.size());
            } else if (kind.file == QLatin1String("parquet")) {
                ConnLease lease = engine_glbl().connect();
                lease.execute({QStringLiteral("COPY (SELECT i AS id, i * 1.5 AS price, 'item ' || i AS name, i % 2 = 0 AS even, "
                                              "TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (i) HOUR AS at FROM range(0, 50) t(i)) "
                                              "TO %1 (FORMAT parquet)").arg(sql::literal(path)),
                               {}});
            }
            const QString put = s3->put({{kind.key, path}});
            QVERIFY2(put.isEmpty(), qPrintable(put));
            SourceCase c{kind.label, QStringLiteral("bucket_%1").arg(cases.size()), {}, kind.needs};
            QVERIFY2(export_source_on_worker(std::make_shared<S3ConnConf>(s3->conn({kind.key})), {QStringLiteral("PANDAS"), QStringLiteral("DASK")},
                                             c.prefix, &c.want), qPrintable(kind.label));
            QVERIFY2(!c.want.value("rows").toArray().isEmpty(), qPrintable(kind.label));
            if (kind.file == QLatin1String("late_json"))
                QCOMPARE(c.want.value("columns").toArray(), QJsonArray({"id", "name", "extra"}));
            // As read_excel: times of day as their text, a duration past a day a date-time, an error cell missing,
            // numbers stored as text int64.
            if (kind.file == QLatin1String("xlsx")) {
                QCOMPARE(c.want.value("dtypes").toArray().at(5).toString(), QStringLiteral("object"));
                QCOMPARE(c.want.value("dtypes").toArray().at(7).toString(), QStringLiteral("float64"));
                QCOMPARE(c.want.value("dtypes").toArray().at(8).toString(), QStringLiteral("int64"));
                QCOMPARE(c.want.value("rows").toArray().at(0).toArray().at(5).toString(), QStringLiteral("09:15:00"));
                QCOMPARE(c.want.value("rows").toArray().at(1).toArray().at(6).toString(), QStringLiteral("1900-01-01 06:00:00"));
                QVERIFY(c.want.value("rows").toArray().at(1).toArray().at(7).isNull());
            }
            cases.push_back(c);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QString::fromLatin1(vnt_test::S3Fixture::kKeyId));
        env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), QString::fromLatin1(vnt_test::S3Fixture::kSecret));
        run_exports_against(cases, env);
    }

    // Database worksheets, read by a table's query and by a query of its own (":x" and "%" in it, a trailing ";"):
    // the exported code runs the query the worker ran, handed to the driver as written, and pins the worker's types.
    void database_worksheets_give_the_grid_frame() {
        QVERIFY2(database().isEmpty(), qPrintable(database()));
        const QString made = pg->exec({QStringLiteral("CREATE TABLE \"Sales Items\" (id integer, big bigint, \"Label\" text, price numeric(10,2), "
                                                      "ratio double precision, at timestamp, flag boolean)"),
                                       QStringLiteral("INSERT INTO \"Sales Items\" VALUES (1, 10000000000, 'a''b', 1.50, 0.25, '2024-01-02 03:04:05', true), "
                                                      "(2, NULL, NULL, NULL, NULL, NULL, NULL), (3, 7, 'Kraków', 99.99, -1.5, '2023-12-31 23:59:59', false)")});
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const std::vector<std::pair<QString, QString>> queries{
            {QStringLiteral("a table"), QStringLiteral("SELECT * FROM \"Sales Items\"")},
            {QStringLiteral("a query of its own"),
             QStringLiteral("SELECT id, \"Label\" || ':x %' AS tag, price * 2 AS twice, at, flag FROM \"Sales Items\" "
                            "WHERE coalesce(\"Label\", '') NOT LIKE '%:never%' ORDER BY id DESC;")}};
        std::vector<SourceCase> cases;
        for (const auto& [label, query] : queries) {
            SourceCase c{label, QStringLiteral("db_%1").arg(cases.size()), {}, {}};
            QVERIFY2(export_source_on_worker(pg_source(query), {QStringLiteral("PANDAS"), QStringLiteral("DASK")}, c.prefix, &c.want), qPrintable(label));
            QCOMPARE(c.want.value("rows").toArray().size(), 3);
            // The password only from the variable the code names; nothing of it in the files.
            for (const QString& file : files_under(local_home_of(node) + QStringLiteral("/exports/") + c.prefix + QStringLiteral("_pandas"))) {
                QFile f(file);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY2(!f.readAll().contains(pg->password().toUtf8()), qPrintable(file));
            }
            cases.push_back(c);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTORA_SOURCE_PASSWORD"), pg->password());
        run_exports_against(cases, env);
    }

    // A database read by the Dask code in ranges of row positions, each range by a worker: the client runs only
    // the row count, and the frame is the grid's in its order (rows stored out of their id order, ties of a
    // query's ORDER BY in the scan's order), with every digit of a wide decimal, microseconds and bytes as the
    // grid shows them; the pandas code gives the same values.
    void dask_code_reads_a_database_in_ranges_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rows");  // per partition
        QTest::newRow("a table") << QStringLiteral("SELECT * FROM ledger") << 700;
        QTest::newRow("a query, ties of its order") << QStringLiteral("SELECT id, grp, big, amount * 2 AS twice, at, raw, note FROM ledger "
                                                                      "WHERE id % 7 <> 0 ORDER BY grp DESC;") << 450;
    }
    void dask_code_reads_a_database_in_ranges() {
        QFETCH(QString, query);
        QFETCH(int, rows);
        QVERIFY2(database().isEmpty(), qPrintable(database()));
        // Ids 1..3000 in a shuffled order of storage (7919 is prime to 3001).
        const QString made = pg->exec({QStringLiteral("CREATE TABLE IF NOT EXISTS ledger (id integer, grp integer, amount numeric(10,2), "
                                                      "big numeric(30,2), at timestamp, raw bytea, note text)"),
                                       QStringLiteral("INSERT INTO ledger SELECT i, i % 5, i * 1.25, 12345678901234567890.12 + i, "
                                                      "timestamp '2024-01-02 03:04:05.123456' + i * interval '1.000007 second', "
                                                      "decode(lpad(to_hex(i % 256), 2, '0') || '27005c0a', 'hex'), "
                                                      "CASE WHEN i % 11 = 0 THEN NULL ELSE 'n' || i END "
                                                      "FROM (SELECT (g * 7919) % 3001 AS i FROM generate_series(1, 3000) g) s "
                                                      "WHERE NOT EXISTS (SELECT 1 FROM ledger)")});
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString prefix = QStringLiteral("ranges_%1").arg(rows);
        SourceCase c{QString::fromLatin1(QTest::currentDataTag()), prefix, {}, {}};
        QVERIFY(export_source_on_worker(pg_source(query), {QStringLiteral("PANDAS"), QStringLiteral("DASK")}, prefix, &c.want));
        const QJsonArray want_rows = c.want.value("rows").toArray();
        QVERIFY(want_rows.size() > 2000);
        QVERIFY2(want_rows.first().toArray().first().toString() != QLatin1String("1"), "the rows came in id order");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTORA_SOURCE_PASSWORD"), pg->password());
        run_exports_against({c}, env);

        const PyRun r = run_python({QStringLiteral("-c"), vnt_test::database_ranges_harness(),
                                    local_home_of(node) + QStringLiteral("/exports/") + prefix + QStringLiteral("_dask/dask"), QString::number(rows)},
                                   {}, vnt_test::ms(240000), env);
        QVERIFY2(r.exit_code == 0, r.err.right(2000).constData());
        QVERIFY2(r.err.contains("partitions=" + QByteArray::number((want_rows.size() + rows - 1) / rows) + '\n'), r.err.right(600).constData());
        QVERIFY2(r.err.contains("client counts=1\n"), r.err.right(600).constData());
        QVERIFY2(!r.err.contains("client read:"), r.err.right(1200).constData());
        const QString diff = compare_frames(c.want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void export_names_are_refused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("../x");
        QTest::newRow("separator") << QStringLiteral("a/b");
        QTest::newRow("65 characters") << QString(65, u'e');
        QTest::newRow("empty") << QString();
    }
    void export_names_are_refused() {
        QFETCH(QString, name);
        OPResult result;
        const QString dir = export_on_worker(kPeople, {}, QStringLiteral("PANDAS"), name, {}, &result);
        QVERIFY(dir.isEmpty());
        QVERIFY(!result.success);
        QCOMPARE(result.msg.value_or(QString()), QStringLiteral("Export name may use letters, digits, '_', '.' and '-' (at most 64)"));
        // Nothing was written outside the exports folder.
        QVERIFY(!QFileInfo::exists(local_home_of(node) + QStringLiteral("/x")));
        QVERIFY(!QFileInfo::exists(local_home_of(node) + QStringLiteral("/exports/a")));
    }

    // A table larger than each worker's memory, read by a client whose address space cannot hold it: the Dask code
    // of distributed steps gives the grid's frame, and no step gathers the frame into the client.
    void dask_code_runs_on_a_table_larger_than_its_processes_data() {
        QTest::addColumn<QByteArray>("steps");
        QTest::newRow("filter, fill, codes, column-wide value, sort") << QByteArray(R"J([
            {"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[y] < 900"}},
            {"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":["x"],"HANDLE_MISSING_TECHNIQUE":"average"}},
            {"step_type":"CATEGORICAL_MAP","step_params":{"COLUMN_NAME":"grp","COLUMN_SUFFIX":"_code"}},
            {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"dev","FORMULA_EXPRESSION":"col[y] - COL_MEAN(col[x])"}},
            {"step_type":"SORT","step_params":{"COLUMN_LIST":["k","grp"],"ASCENDING_LIST":[false,true]}},
            {"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[y] == 3 or col[y] == 500"}}])J");
        QTest::newRow("z-score, median, one-hot, group by") << QByteArray(R"J([
            {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"z","FORMULA_EXPRESSION":"ZSCORE(col[x]) + COL_MEDIAN(col[y])"}},
            {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"band","FORMULA_EXPRESSION":"IF(col[y] > 500, 'high', 'low')"}},
            {"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"band"}},
            {"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["grp","k"],"GROUP_BY_AGG_DICT":{"x":["mean","sum","std"],"z":["max"],"band_high":["sum"],"y":["count","min"]}}}])J");
    }
    void dask_code_runs_on_a_table_larger_than_its_processes() {
        QFETCH(QByteArray, steps);
        // 2M rows: about 80 MB of text, 320 MB as a pandas frame; each worker may use 300 MB.
        const QString csv = scratch.filePath(QStringLiteral("big.csv"));
        if (!QFileInfo::exists(csv)) {
            const PyRun made = run_python({QStringLiteral("-c"), QString::fromUtf8(vnt_test::kBigTable), csv, QStringLiteral("2000000")});
            QVERIFY2(made.exit_code == 0, made.err.right(1200).constData());
        }
        WorksheetManager wsm({}, every_row());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(csv);
        QVERIFY(wsm.load(args).success);
        RunArgs run;
        run.step_list = steps_of(steps);
        for (const OPResult& r : wsm.run_step_list(run)) QVERIFY2(r.success, qPrintable(r.msg.value_or(QString())));
        const QJsonObject want = grid_json(wsm.ws()->df());
        QVERIFY(want.value("rows").toArray().size() > 1000);

        QTemporaryDir home;
        const codegen::CodegenResult out = generate_from(wsm, {}, csv, home.path(), QStringLiteral("DASK"), QStringLiteral("big"), QStringLiteral("big"));
        QVERIFY2(out.op_result.success, qPrintable(out.op_result.msg.value_or(QString())));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
        env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
        const PyRun r = run_python({QStringLiteral("-c"), vnt_test::big_data_harness(), home.path() + QStringLiteral("/exports/big/dask"), csv},
                                   {}, 600000, env);
        QVERIFY2(r.exit_code == 0, r.err.right(2000).constData());
        QVERIFY2(r.err.contains("the whole table does not fit in the client"), r.err.right(600).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // The Dask code of every step kind: no step computes the frame into the client, except the kinds
    // core/src/codegen/README.md lists as gathering (code, SQL, the worker's curve and neighbour fills, a column-wide value
    // over another one), and each of those says so where it is defined. The dask_cudf code shares those forms
    // (there is no GPU here to run it).
    void dask_steps_gather_only_where_listed_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("Dask") << QStringLiteral("DASK");
        QTest::newRow("RAPIDS with Dask") << QStringLiteral("RAPIDS_DASK");
    }
    void dask_steps_gather_only_where_listed() {
        QFETCH(QString, engine);
        QByteArray list = vnt_test::kEveryKindSteps;
        list.chop(1);
        list += R"J(,
            {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"d","FORMULA_EXPRESSION":"col[score] - COL_MEDIAN(col[score]) + ZSCORE(col[score])"}},
            {"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"dd","FORMULA_EXPRESSION":"COL_MAX(col[score] - COL_MEAN(col[score]))"}},
            {"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":["score"],"HANDLE_MISSING_TECHNIQUE":"polynomial"}},
            {"step_type":"NODE_HANDLE_MISSING_INFER","step_params":{"COLUMN_LIST":["score"]}},
            {"step_type":"HANDLE_MISSING","step_params":{"COLUMN_LIST":["score"],"HANDLE_MISSING_TECHNIQUE":"minimum"}},
            {"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"who","SPLIT_USING":"n","NUMBER_OF_SPLITS":2}},
            {"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"other","LEFT_KEY_COLUMN_NAME":"who_code","RIGHT_KEY_COLUMN_NAME":"who_code","JOIN_TECHNIQUE":"outer"}}])J";
        const QList<int> gathering{8, 15, 18, 19, 20};
        const std::vector<Step> steps = steps_of(list);
        QCOMPARE(steps.size(), size_t(22));
        QTemporaryDir home;
        const codegen::CodegenResult out = generate_locally(kPeople, steps, home.path(), engine);
        QVERIFY2(out.op_result.success, qPrintable(out.op_result.msg.value_or(QString())));
        QFile m(home.path() + QStringLiteral("/exports/refused/%1/vnt_ws_people.py").arg(engine.toLower()));
        QVERIFY(m.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(m.readAll());
        const PyRun flakes = run_python({QStringLiteral("-m"), QStringLiteral("pyflakes"), m.fileName()});
        QVERIFY2(flakes.exit_code == 0, (flakes.out + flakes.err).constData());
        // Each step's functions (step_N and the rows function it hands to the partitions) end at the next
        // unindented line.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (int n = 2; n <= 23; ++n) {
            const QRegularExpression head(QStringLiteral("^def step_%1(_rows)?\\(").arg(n));
            bool found = false;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (!head.match(lines[i]).hasMatch()) continue;
                found = true;
                for (qsizetype j = i + 1; j < lines.size() && (lines[j].isEmpty() || lines[j].startsWith(QLatin1Char(' '))); ++j)
                    QVERIFY2(!lines[j].contains(QLatin1String(".compute(")), qPrintable(QStringLiteral("step %1: %2").arg(n).arg(lines[j])));
            }
            QVERIFY2(found, qPrintable(QStringLiteral("step %1 has no function").arg(n)));
            const bool gathers = text.contains(QStringLiteral("    df = whole(df, step_%1)  # gathers\n").arg(n));
            QVERIFY2(gathers == gathering.contains(n), qPrintable(QStringLiteral("step %1 gathers: %2").arg(n).arg(gathers)));
            if (gathers)
                QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\n# This step gathers every row into this process: [^\\n]+\\.\ndef step_%1\\(").arg(n))),
                         qPrintable(QStringLiteral("step %1 does not say that it gathers").arg(n)));
        }
        QCOMPARE(text.count(QStringLiteral("whole(df, step_")), qsizetype(gathering.size()));
    }

    // A JSON object of a bucket is decoded in the encoding its load recorded (the exported pandas and Dask loads
    // share the reader), not as UTF-8.
    void json_objects_are_read_in_their_recorded_encoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("windows-1252 records") << QByteArray("[{\"name\": \"Jos\xe9\", \"n\": 1}, {\"name\": \"K\xf6ln\", \"n\": 2}]") << "windows-1252";
        // Made in the test: UTF-16 with its byte order mark, one record per line.
        QTest::newRow("utf-16 lines") << QByteArray() << "utf-16";
    }
    void json_objects_are_read_in_their_recorded_encoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoding);
        if (bytes.isEmpty()) {
            const QString text = QStringLiteral("{\"name\": \"Jos\u00e9\", \"n\": 1}\n{\"name\": \"K\u00f6ln\", \"n\": 2}\n");
            bytes = QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        const QString path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        QTemporaryDir home;
        const codegen::CodegenResult made = generate_locally(kPeople, Step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QStringList{"age"}}}), home.path());
        QVERIFY2(made.op_result.success, qPrintable(made.op_result.msg.value_or(QString())));
        const PyRun r = run_python({QStringLiteral("-c"), QStringLiteral(
                                        "import sys\nsys.path.insert(0, sys.argv[1])\nimport vnt_export as vx\n"
                                        "df = vx.read_object_file(sys.argv[2], [('name', 'object'), ('n', 'int64')], ',', sys.argv[3])\n"
                                        "sys.stdout.buffer.write('|'.join('%s=%d' % (a, b) for a, b in zip(df['name'], df['n'])).encode('utf-8'))\n"),
                                    home.path() + QStringLiteral("/exports/refused/pandas"), path, encoding});
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("Jos\u00e9=1|K\u00f6ln=2"));
    }

    // A UTF-16 file reads every value as its text in UTF-8 does, on a worker as here, and the exported pandas and
    // Dask code read it as the grid: a value past the sniffer's rows (a fraction in a whole-number column, a whole
    // number past int64, one past 64 bits), either order, marked or not, tab separated as a spreadsheet's
    // "Unicode Text" export. Over 256 KB Dask's own byte sample and blocks cut units in two; the texts of a marked
    // file hold U+0A17 U+4E00, whose bytes in little-endian order hold a line break's byte pair across two units
    // (a file without a mark holds no NUL byte where its ASCII characters have none: U+4E01 there).
    void utf16_files_read_as_their_utf8_text_data() {
        QTest::addColumn<QString>("late");  // column v at row 5/6 of `rows` (the others: i % 50)
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("form");  // "le" or "be", then " mark" when the file has one
        QTest::addColumn<QString>("dtype");  // column v's
        QTest::newRow("a fraction, little-endian with a mark") << QStringLiteral("12.99") << 30'000 << QStringLiteral("le mark") << QStringLiteral("float64");
        QTest::newRow("a fraction, big-endian") << QStringLiteral("12.99") << 30'000 << QStringLiteral("be") << QStringLiteral("float64");
        QTest::newRow("a whole number past int64, big-endian with a mark")
            << QStringLiteral("9223372036854775808") << 30'000 << QStringLiteral("be mark") << QStringLiteral("uint64");
        QTest::newRow("a whole number past 64 bits, little-endian")
            << QStringLiteral("123456789012345678901234567890") << 30'000 << QStringLiteral("le") << QStringLiteral("object");
        // About 11 MB: Dask reads it in blocks of 4 MB (the least its exported code takes on a cluster of two threads).
        QTest::newRow("a fraction in 11 MB, little-endian with a mark") << QStringLiteral("12.99") << 300'000 << QStringLiteral("le mark")
                                                                       << QStringLiteral("float64");
        QTest::newRow("a fraction in 11 MB, big-endian") << QStringLiteral("12.99") << 300'000 << QStringLiteral("be") << QStringLiteral("float64");
        QTest::newRow("a whole number past 64 bits in 11 MB, big-endian with a mark")
            << QStringLiteral("123456789012345678901234567890") << 300'000 << QStringLiteral("be mark") << QStringLiteral("object");
    }
    void utf16_files_read_as_their_utf8_text() {
        QFETCH(QString, late);
        QFETCH(int, rows);
        QFETCH(QString, form);
        QFETCH(QString, dtype);
        const bool mark = form.endsWith(QLatin1String("mark"));
        const QString cjk = mark ? QStringLiteral("\u0a17\u4e00") : QStringLiteral("\u0a17\u4e01");
        QString text = QStringLiteral("id\tv\tname\n");
        for (int i = 0; i < rows; ++i)
            text += QString::number(i) + u'\t' + (i == rows / 6 * 5 ? late : QString::number(i % 50)) +
                    QStringLiteral("\tcaf\u00e9 %1 %2\n").arg(cjk).arg(i % 7);
        QStringEncoder to(form.startsWith(QLatin1String("be")) ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                          mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        const QByteArray bytes = to.encode(text);
        const QJsonObject want = grid_frame(text.toUtf8(), {});
        QVERIFY(!want.isEmpty());
        QCOMPARE(want.value(QStringLiteral("dtypes")).toArray().at(1).toString(), dtype);
        const QString local = compare_frames(want, grid_frame(bytes, {}), true);
        QVERIFY2(local.isEmpty(), qPrintable(QStringLiteral("loaded here: ") + local));
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            QJsonObject on_worker;
            const QString dir = export_on_worker(bytes, {}, engine, QStringLiteral("utf16_") + engine.toLower(), {}, nullptr, nullptr,
                                                 QStringLiteral("people"), std::nullopt, &on_worker);
            QVERIFY(!dir.isEmpty());
            const QString worker = compare_frames(want, on_worker, true);
            QVERIFY2(worker.isEmpty(), qPrintable(QStringLiteral("loaded on the worker: ") + worker));
            const bool dask = engine == QLatin1String("DASK");
            // At the exported code's own partition size: the harness's 64 bytes would make a partition of every line.
            const PyRun r = run_python({QStringLiteral("-c"), QString::fromUtf8(vnt_test::kHarness).replace(QStringLiteral("module.PARTITION_BYTES = 64"), QStringLiteral("pass")),
                                        dir, dask ? QStringLiteral("dask") : QStringLiteral("pandas")},
                                       {}, vnt_test::ms(240000));
            QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
            QVERIFY2(diff.isEmpty(), qPrintable(engine + QStringLiteral(": ") + diff));
            if (dask) {
                const auto parts = QRegularExpression(QStringLiteral("partitions=([0-9]+)")).match(QString::fromUtf8(r.err));
                QVERIFY2(parts.hasMatch(), r.err.right(600).constData());
                QCOMPARE(parts.captured(1).toLongLong(), (bytes.size() - 1) / (4 << 20) + 1);
            }
        }
    }

    void a_windows_1252_file_is_read_with_its_encoding() {
        QByteArray csv = "name,city\nJos\xe9,Montr\xe9" "al\nZo\xeb,K\xf6ln\n";
        const QJsonObject want = grid_frame(csv, {});
        QVERIFY(!want.isEmpty());
        const QString dir = export_on_worker(csv, {}, QStringLiteral("PANDAS"), QStringLiteral("latin"));
        QVERIFY(!dir.isEmpty());
        const PyRun r = run_harness(dir);
        QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
        const QString diff = compare_frames(want, QJsonDocument::fromJson(r.out).object(), true);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
};

VNT_TEST_MAIN(TestCoreCodegen)
#include "test_core_codegen.moc"
