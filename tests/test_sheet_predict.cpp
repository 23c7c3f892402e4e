// The worksheet's Predict command through the real tab on a real local worker: a model built there and
// registered into a file tracking store; its model.conf downloaded to this computer and its
// models:/<name>/latest URI each add a prediction column. Cancel, "No model selected", the Missing Feature
// question, the tracking page asked for from the model search, and a worksheet without a worker.
#include "model_registry_fixture.h"
#include "predict_probe.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "file_dialog_answer.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "dialogs/predict_dialog.h"
#include "dialogs/search_models_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_model_search_form.h"
#include "ui_ui_predict_form.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::FileDialogAnswerer;
using vnt_test::ModalWatcher;

namespace {

// build_model registers under this name and the tests look the model up by it, so both sides have
// to read this constant. The blank in it travels in the URI as it is: "models:/Sheet
// Predictor/latest".
const QString kModel = QStringLiteral("Sheet Predictor");

// Runs `action` once `ready` holds, polling on the event loop (answers inside modal dialogs).
void when(std::function<bool()> ready, std::function<void()> action, int tries = 3000) {
    // A try is one 20 ms single shot, so the default 3000 tries poll for about a minute. When they
    // run out, `action` runs although `ready` still says no, so `action` has to check for itself
    // that what it needs is there. The lambda holds copies because when() has long returned by the
    // time the timer fires.
    QTimer::singleShot(20, qApp, [ready, action, tries] {
        if (ready() || tries <= 0) action();
        else when(ready, action, tries - 1);
    });
}

// The NODE_PREDICT steps of every RunStepsRequest the worker received, in order.
std::vector<Step> sent_predictions(const vnt_test::RequestLog& worker) {
    // Reads the recorded requests, not the worksheet, so a test sees what the worker was asked to
    // do even if the result was dropped later. A prediction sent again in a later request is
    // listed again. A body without step_dict_list reads as an empty array and adds nothing.
    std::vector<Step> out;
    for (const QJsonObject& body : worker.request_bodies(QStringLiteral("RunStepsRequest")))
        for (const QJsonValue& d : body.value(QStringLiteral("step_dict_list")).toArray()) {
            const Step s = Step::from_dict(d.toObject());
            // Steps of other types in the same request are skipped, so an index into the result is
            // not a position in the worksheet's step list.
            if (s.step_type == StepType::NODE_PREDICT) out.push_back(s);
        }
    return out;
}

}  // namespace

// One agent and one registered model serve the whole class, because building the model is the slow
// part; initTestCase makes both. init gives each case a new recording worker, API manager and
// harness, so a case counts requests from zero. The usual path of a case is worker_tab, then
// on_predict_dialog to plant the answer, then predict, then a look at the sent steps and the new
// column. The answer has to be planted before the command is triggered, because the dialog is
// modal.
class TestSheetPredict : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    // Launched once and shared by the cases. The case that kills an agent launches its own node,
    // so this one stays up for the cases after it.
    vantoracore::CloudNodePtr agent;
    std::unique_ptr<vnt_test::SheetHarness> h;
    // Shared with `scoped`, which puts it in the application's way, while the tests keep this
    // pointer to read its log.
    std::shared_ptr<vnt_test::RecordingWorker> worker;
    std::unique_ptr<vnt_test::ScopedApiManager> scoped;
    // Holds the tracking store and the downloaded model.conf. It lives as long as the test object,
    // since the tracking URI and local_conf both point into it.
    QTemporaryDir tmp;
    QString local_conf;  // the built model's model.conf, copied to this computer

    // A temporary path /tmp/t gives "file:/tmp/t/store". The core configuration, the registration
    // and the expected step parameter all take the text from here, so they can be compared as
    // plain strings.
    QString tracking() const { return QStringLiteral("file:") + tmp.path() + QStringLiteral("/store"); }

    // Puts a CSV of 60 rows on the agent, opens a tab on it and gives the tab back once it can
    // take a command. Any failure on the way gives null, which the callers check first. The 60 is
    // the row count agrees() expects.
    WSTab* worker_tab() {
        const QString node_path = vnt_test::put_worker_csv(agent, vnt_test::model_csv(60));
        if (node_path.isEmpty()) return nullptr;
        WSTab* tab = h->make_tab(std::make_shared<vantoracore::NodeFileConnConf>(node_path), agent, QStringLiteral("Churn data"));
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab, 60000)) return nullptr;
        // Loaded data is not enough: the predict action is disabled while the tab is busy, so a
        // trigger sent too early would do nothing.
        return vnt_test::settled(tab, 60000) ? tab : nullptr;
    }

    // Every row predicted with one of the label's values, and the model right on most rows (the classes are
    // split by a line the model can learn).
    static bool agrees(WSTab* tab, const QString& column) {
        const QStringList predicted = vnt_test::column_texts(vnt_test::df(tab), column);
        const QStringList actual = vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("y"));
        // Both sizes are checked before the loop, which indexes the two lists up to 59. The number
        // has to change together with the one in worker_tab.
        if (predicted.size() != 60 || actual.size() != 60) return false;
        // The allowed labels are the values found in the y column, so a prediction with another
        // text fails at once, however many other rows are right.
        const QSet<QString> labels(actual.begin(), actual.end());
        int right = 0;
        for (int i = 0; i < 60; ++i) {
            if (!labels.contains(predicted[i])) return false;
            right += predicted[i] == actual[i];
        }
        // 48 of 60 rows is 80 percent: 48 hits pass and 47 fail. The margin is there because a
        // trained model need not get each row near the dividing line right.
        return right >= 48;
    }

    // Goes through the command's own action, as a click in the menu does. A disabled action
    // ignores trigger(), which is why the busy case calls on_predict() itself.
    static void predict(WSTab* tab) { tab->_find_action(QStringLiteral("predict"))->popup_action->trigger(); }

    // Answers the prediction dialog once: `act` gets it the first time it is the innermost modal dialog.
    static void on_predict_dialog(ModalWatcher& watcher, std::function<void(PredictDialog*)> act) {
        // Shared, because the stored function is copied and outlives this call; all copies have to
        // see the same flag. Planting a new answer starts with a new flag.
        auto done = std::make_shared<bool>(false);
        watcher.other = [act, done](QWidget* w) {
            auto* d = qobject_cast<PredictDialog*>(w);
            if (!d) return;
            // The watcher polls and meets the same open dialog again and again. Without the flag,
            // `act` would be queued once per poll and would type and click several times.
            if (*done) return;
            *done = true;
            // Later, not inside the watcher's poll: boxes the answer opens need the next polls.
            QPointer<PredictDialog> dialog(d);
            // With the dialog as the timer's context, the call is dropped if the dialog is
            // destroyed before the event loop gets to it.
            QTimer::singleShot(0, d, [act, dialog] {
                if (dialog) act(dialog);
            });
        };
    }

    // A real click on OK, not accept(), so whatever the dialog ties to the button runs too.
    static void press_ok(PredictDialog* d) { QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton); }

    // Ctrl+P by the registered model's URI: Load, then OK with the label once Load is done; true once the column
    // came.
    static bool predict_by_uri(WSTab* tab, const QString& label) {
        // `label` must not be a column of the tab yet: the wait below ends as soon as a column of
        // that name exists, so an old one would pass for the new prediction.
        ModalWatcher watcher;
        on_predict_dialog(watcher, [label](PredictDialog* d) {
            // Typed as key events, as a user would enter it. Unlike setText(), this also makes the
            // line edit report the text as edited.
            QTest::keyClicks(d->ui->model_path_line_edit, QStringLiteral("models:/") + kModel + QStringLiteral("/latest"));
            QTest::mouseClick(d->ui->load_model_button, Qt::LeftButton);
            QPointer<PredictDialog> dialog(d);
            // The Load button being enabled again is the sign that loading has ended. A dialog
            // that is gone ends the wait as well, so the poll does not run for its full minute,
            // and the action then returns at once.
            when([dialog] { return !dialog || dialog->ui->load_model_button->isEnabled(); }, [dialog, label] {
                if (!dialog) return;
                dialog->ui->predicted_label_name_line_edit->setText(label);
                press_ok(dialog);
            });
        });
        predict(tab);
        // The result is kept and not returned at once, so that the tab still settles and the boxes
        // are still logged when the column does not come.
        const bool came = QTest::qWaitFor([&] { return vnt_test::columns(tab).contains(label); }, vnt_test::ms(120000));
        if (!vnt_test::settled(tab, 120000)) return false;
        for (const BoxSeen& b : watcher.boxes) qWarning("%s: %s", qPrintable(b.title), qPrintable(b.text));
        // The column alone does not count as success: a message box shown on the way makes the
        // result false too.
        return came && watcher.boxes.isEmpty();
    }

    // Builds the model on the worker and registers it, as the Model command's road leaves it.
    void build_model() {
        // Works on a WorksheetManager of its own, without a tab. It runs from initTestCase, before
        // init() has installed a recording worker, so the training requests do not show up in a
        // case's counts. The model learns from 200 generated rows, the tabs later predict 60.
        auto wsm = std::make_shared<vantoracore::WorksheetManager>(agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, vnt_test::model_csv(200)).success);
        const auto send = [&](const vantoracore::Request& r) { return wsm->api_manager().get_response(r, wsm->webs_client()); };
        vantoracore::CreateModelRequest create;
        create.model_config.model_name = kModel;
        create.model_config.target = QStringLiteral("y");
        create.model_config.problem_type = QStringLiteral("CLASSIFICATION");
        create.model_config.limit_to_models = QStringLiteral("lr");
        // The first request starts the training. Its answer carries the configuration the worker
        // filled in, and the status checks have to send that one, not the one written above.
        const auto first = vantoracore::CreateModelResponse::from_response(*send(create));
        QVERIFY2(first.op_result.success, qPrintable(first.op_result.msg.value_or(QString())));
        vantoracore::CreateModelRequest check;
        check.model_config = first.model_config;
        // The same request type serves for starting and for asking; this flag makes it a question
        // about the running build.
        check.status_check = true;
        vantoracore::ModelConfig done;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < vnt_test::ms(240000)) {
            const auto r = vantoracore::CreateModelResponse::from_response(*send(check));
            QVERIFY(r.op_result.success);
            // Each check sends back the log position the last answer reported, so the next one
            // goes on from there.
            check.last_reported_log_byte = r.last_reported_log_byte;
            // Any other state keeps the loop going until the time is up. `done` then still has its
            // default state, and the check after the loop fails with the errors text.
            if (r.model_config.state == vantoracore::CoreDef::MODEL_STATE_COMPLETED) {
                done = r.model_config;
                break;
            }
            QTest::qWait(300);
        }
        QVERIFY2(done.state == vantoracore::CoreDef::MODEL_STATE_COMPLETED && done.errors.isEmpty(), qPrintable(done.errors));
        vantoracore::RegisterModelRequest reg;
        // Registers the folder the worker reported for the finished model, in the same store that
        // the URI cases search.
        reg.model_dir = done.model_dir;
        reg.mlflow_tracking_uri = tracking();
        const auto registered = send(reg);
        QVERIFY2(registered->op_result.success, qPrintable(registered->op_result.msg.value_or(QString())));
        // The model folder's configuration, downloaded to this computer.
        const QString on_worker = vnt_test::WorkerFixture::home_of(agent) +
                                  done.model_dir.mid(vantoracore::CoreDef::NODE_HOME_PATH.size()) + QStringLiteral("/model.conf");
        local_conf = tmp.path() + QStringLiteral("/downloads/model.conf");
        QVERIFY(QDir().mkpath(QFileInfo(local_conf).path()));
        // A plain file copy can stand for the download because the agent runs on this machine: the
        // path's node home prefix is swapped for the agent's real folder. QFile::copy refuses an
        // existing target, so this works once per temporary folder.
        QVERIFY(QFile::copy(on_worker, local_conf));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        workers.init(false);
        agent = workers.launch(QStringLiteral("predict sheet"));
        QVERIFY(agent);
        QVERIFY(QDir().mkpath(tmp.path() + QStringLiteral("/store")));
        // Set for the whole process. uri_adds_column expects exactly this URI in the step it
        // sends, though nobody types it into the dialog.
        vantoracore::core_conf_glbl().set_mlflow__db_conn_str(tracking());
        build_model();
    }
    void cleanupTestCase() { workers.stop_all(); }
    void init() {
        worker = std::make_shared<vnt_test::RecordingWorker>();
        // Installed before the harness makes a tab, so the load requests of the tabs are recorded
        // as well.
        scoped = std::make_unique<vnt_test::ScopedApiManager>(worker);
        h = std::make_unique<vnt_test::SheetHarness>();
        // With a region listed the fleet counts as online. The offline case takes this away again
        // with testing_reset().
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
    }
    void cleanup() {
        // The reverse of init: the tabs go first, while the API manager they talk to is still in
        // place.
        h.reset();
        scoped.reset();
        worker.reset();
        worker_fleet_glbl().testing_reset();
    }

    void local_conf_adds_column() {
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        // Has to exist before the command runs: the pick button opens a file dialog, and this
        // object answers it with local_conf.
        FileDialogAnswerer files(QStringList{local_conf});
        ModalWatcher watcher;
        on_predict_dialog(watcher, [](PredictDialog* d) {
            // Entry 1 of the combo is the model file on this computer; the pick button then asks
            // for a file and not for a registered model.
            d->ui->model_location_combo->setCurrentIndex(1);
            QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton);
            d->ui->predicted_label_name_line_edit->setText(QStringLiteral("y_from_file"));
            press_ok(d);
        });
        predict(tab);
        QVERIFY(vnt_test::settled(tab, 120000));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        const std::vector<Step> sent = sent_predictions(*worker);
        QCOMPARE(sent.size(), size_t(1));
        // The step names the file by its path on this computer, exactly as it was picked.
        QCOMPARE(sent[0].step_params.value(StepParam::NODE_MODEL_CONF_PATH).toString(), local_conf);
        QCOMPARE(sent[0].step_params.value(StepParam::NEW_COLUMN_NAME).toString(), QStringLiteral("y_from_file"));
        // The model's features in the model's order. The target column y is in the worksheet too,
        // but must not be among them.
        QCOMPARE(sent[0].step_params.value(StepParam::COLUMN_LIST).toStringList(), (QStringList{"x1", "x2", "cat"}));
        QVERIFY(vnt_test::columns(tab).contains(QStringLiteral("y_from_file")));
        QVERIFY2(agrees(tab, QStringLiteral("y_from_file")), qPrintable(vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("y_from_file")).join(',')));
        QCOMPARE(vnt_test::steps(tab).back().step_type, StepType::NODE_PREDICT);
        // Searches the whole log, because other entries may stand before or after the one for this
        // step. It must be a system entry with the step's own friendly name.
        bool logged = false;
        for (const auto& entry : tab->wsm->ws()->activity_log_list())
            logged = logged || (entry.is_sys_log && entry.activity_text == sent[0].get_friendly_name());
        QVERIFY(logged);
    }

    // The plain URI is loaded first and then replaced by a padded one before OK, so the clean-up
    // of the text is tested at the moment the step is made.
    void uri_adds_column() {
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        ModalWatcher watcher;
        on_predict_dialog(watcher, [](PredictDialog* d) {
            QTest::keyClicks(d->ui->model_path_line_edit, QStringLiteral("models:/") + kModel + QStringLiteral("/latest"));
            QTest::mouseClick(d->ui->load_model_button, Qt::LeftButton);
            QPointer<PredictDialog> dialog(d);
            when([dialog] { return !dialog || dialog->ui->load_model_button->isEnabled(); }, [dialog] {
                if (!dialog) return;
                // Quotes and blanks around the URI go; an empty label becomes "prediction".
                dialog->ui->model_path_line_edit->setText(QStringLiteral("  \"models:/") + kModel + QStringLiteral("/latest'  "));
                dialog->ui->predicted_label_name_line_edit->clear();
                press_ok(dialog);
            });
        });
        predict(tab);
        // front() below needs at least one recorded prediction, so the test waits here until the
        // step has left.
        QTRY_VERIFY_WITH_TIMEOUT(!sent_predictions(*worker).empty(), 60000);
        QVERIFY(vnt_test::settled(tab, 120000));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        const Step sent = sent_predictions(*worker).front();
        QCOMPARE(sent.step_params.value(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI).toString(), tracking());
        // The typed text had blanks on both sides, a double quote in front and a single quote
        // behind. None of them may reach the worker, even though the quotes do not match.
        QCOMPARE(sent.step_params.value(StepParam::NODE_MODEL_MLFLOW_MODEL_URI).toString(), QStringLiteral("models:/") + kModel + QStringLiteral("/latest"));
        QCOMPARE(sent.step_params.value(StepParam::NEW_COLUMN_NAME).toString(), QStringLiteral("prediction"));
        QCOMPARE(sent.step_params.value(StepParam::COLUMN_LIST).toStringList(), (QStringList{"x1", "x2", "cat"}));
        QVERIFY2(agrees(tab, QStringLiteral("prediction")), qPrintable(vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("prediction")).join(',')));
    }

    // The worker's agent killed (SIGKILL) and started again: the worksheet's session went with it. Load in the
    // prediction dialog makes the session again (the source read there anew, the earlier prediction sent again),
    // so the model's features come and the new prediction goes with them.
    void uri_after_the_agent_restarted() {
        const vantoracore::CloudNodePtr node = workers.launch(QStringLiteral("restarted"));
        QVERIFY(node);
        const QString node_path = vnt_test::put_worker_csv(node, vnt_test::model_csv(60));
        QVERIFY(!node_path.isEmpty());
        WSTab* tab = h->make_tab(std::make_shared<vantoracore::NodeFileConnConf>(node_path), node, QStringLiteral("Restarted data"));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, 60000));
        QVERIFY(vnt_test::settled(tab, 60000));
        QVERIFY(predict_by_uri(tab, QStringLiteral("before")));
        // Taken before the kill, to compare with the session made afterwards.
        const QString old_session = tab->wsm->worker_uuid();

        const qint64 pid = vnt_test::WorkerFixture::agent_pid(node);
        // The pid is checked first because kill() with 0 or a negative number signals a whole
        // group of processes. Waiting for the death keeps start_node() from meeting the old
        // process.
        QVERIFY(pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 && vnt_test::WorkerFixture::wait_dead(pid, 10000));
        vantoracore::APIManager& api = vantoracore::api_manager_glbl();
        QVERIFY(api.start_node({node}).success);
        QVERIFY(api.wait_until_node_to_be_ready({node, std::chrono::seconds(30)}));

        // Making the session again may send the first prediction once more, so the test asks for
        // more steps than before and not for exactly one.
        const size_t sent_before = sent_predictions(*worker).size();
        QVERIFY(predict_by_uri(tab, QStringLiteral("after")));
        // An empty id would also differ from the old one, so both conditions are needed to show
        // that a new session exists.
        QVERIFY(!tab->wsm->worker_uuid().isEmpty() && tab->wsm->worker_uuid() != old_session);
        const std::vector<Step> sent = sent_predictions(*worker);
        QVERIFY(sent.size() > sent_before);
        QCOMPARE(sent.back().step_params.value(StepParam::NEW_COLUMN_NAME).toString(), QStringLiteral("after"));
        QCOMPARE(sent.back().step_params.value(StepParam::COLUMN_LIST).toStringList(), (QStringList{"x1", "x2", "cat"}));
        // Both predictions stand on the fresh session, in order.
        const std::vector<Step> steps = vnt_test::steps(tab);
        // The load and the two predictions make three. The check also keeps the index size() - 2
        // below in range.
        QVERIFY(steps.size() >= 3);
        QCOMPARE(steps[steps.size() - 2].step_params.value(StepParam::NEW_COLUMN_NAME).toString(), QStringLiteral("before"));
        QCOMPARE(steps.back().step_params.value(StepParam::NEW_COLUMN_NAME).toString(), QStringLiteral("after"));
        // The earlier column is checked again because it was worked out anew in the fresh session.
        QVERIFY(agrees(tab, QStringLiteral("before")));
        QVERIFY(agrees(tab, QStringLiteral("after")));
    }

    void refusals_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("box_title");
        QTest::addColumn<QString>("box_text");
        // An empty title stands for "no box may appear"; refusals() tests for that and skips the
        // wait for a box.
        QTest::newRow("cancel") << "cancel" << "" << "";
        QTest::newRow("no model selected") << "local ok" << "Model error" << "An error occurred:\n\nNo model selected";
        QTest::newRow("missing feature, No") << "missing no" << "Missing Feature"
                                             << "Some features are not provided and the prediction will most likely fail. \n\n"
                                                "Continue predicting?";
    }
    void refusals() {
        QFETCH(QString, how);
        QFETCH(QString, box_title);
        QFETCH(QString, box_text);
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        // A refused prediction must leave no trace, so the steps and the activity entries are
        // counted before the command and compared after it.
        const size_t steps_before = vnt_test::steps(tab).size();
        const size_t activities_before = tab->wsm->ws()->activity_log_list().size();
        FileDialogAnswerer files(QStringList{local_conf});
        ModalWatcher watcher;
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        on_predict_dialog(watcher, [how](PredictDialog* d) {
            if (how == QLatin1String("cancel")) {
                QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                return;
            }
            // "local ok" goes from here straight to OK without picking a file, which leaves no
            // model selected.
            d->ui->model_location_combo->setCurrentIndex(1);
            if (how == QLatin1String("missing no")) {
                QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton);
                // Index 1 is the second feature, x2; the empty name takes its column away and
                // brings up the question on OK.
                QVERIFY(vnt_test::choose_feature_column(d, 1, QString()));
            }
            press_ok(d);
        });
        predict(tab);
        if (!box_title.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
            QCOMPARE(watcher.boxes[0].title, box_title);
            QCOMPARE(watcher.boxes[0].text, box_text);
        }
        // The counts are compared after the tab has settled, so that a request sent late would
        // still be noticed.
        QVERIFY(vnt_test::settled(tab, 60000));
        QVERIFY(sent_predictions(*worker).empty());
        QCOMPARE(vnt_test::steps(tab).size(), steps_before);
        QCOMPARE(tab->wsm->ws()->activity_log_list().size(), activities_before);
        if (box_title.isEmpty()) VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // Yes to the Missing Feature question: the step goes with the feature's place kept empty.
    void missing_feature_yes() {
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        FileDialogAnswerer files(QStringList{local_conf});
        ModalWatcher watcher;
        // Yes goes to the expected question alone; other boxes get NoButton.
        watcher.answer = [](const BoxSeen& box) {
            return box.title == QLatin1String("Missing Feature") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        on_predict_dialog(watcher, [](PredictDialog* d) {
            d->ui->model_location_combo->setCurrentIndex(1);
            QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton);
            QVERIFY(vnt_test::choose_feature_column(d, 1, QString()));
            d->ui->predicted_label_name_line_edit->setText(QStringLiteral("partial"));
            press_ok(d);
        });
        predict(tab);
        QTRY_VERIFY_WITH_TIMEOUT(!sent_predictions(*worker).empty(), 60000);
        QVERIFY(vnt_test::settled(tab, 120000));
        // value(0) gives an empty record when no box came, so the comparison fails with a message
        // where an index would assert.
        QCOMPARE(watcher.boxes.value(0).title, QStringLiteral("Missing Feature"));
        // The list pairs columns with features by position. Dropping x2 would move "cat" to the
        // second place, so the empty text holds it.
        QCOMPARE(sent_predictions(*worker).front().step_params.value(StepParam::COLUMN_LIST).toStringList(),
                 (QStringList{"x1", "", "cat"}));
    }

    // The location combo is left at its first entry, so the pick button opens the model search and
    // not a file dialog. The page is asked for from there.
    void tracking_page_from_search() {
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        const size_t steps_before = vnt_test::steps(tab).size();
        // Spies on the application's signal, so the request for the page is checked without a
        // browser.
        QSignalSpy pages(app_status_glbl().signals.get(), &SignalRegistry::_on_open_ext_svc_web_page);
        ModalWatcher watcher;
        // The prediction dialog is met again by later polls; the flag makes sure the pick button
        // is pressed once.
        auto searched = std::make_shared<bool>(false);
        watcher.other = [searched](QWidget* w) {
            if (auto* s = qobject_cast<SearchModelsDialog*>(w)) {
                QTimer::singleShot(0, s, [s] { QTest::mouseClick(s->ui->open_mlflow_ui_button, Qt::LeftButton); });
                return;
            }
            auto* d = qobject_cast<PredictDialog*>(w);
            if (!d || *searched) return;
            *searched = true;
            // Later, not inside the watcher's poll: the search dialog it opens needs the next polls.
            QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton); });
        };
        predict(tab);
        QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 1, 20000);
        QCOMPARE(pages[0][0].toString(), QStringLiteral("mlflow"));
        QCOMPARE(pages[0][1].value<vantoracore::CloudNodePtr>(), agent);
        QCOMPARE(pages[0][2].toString(), agent->name + QStringLiteral(" MLflow"));
        QCOMPARE(pages[0][3].toString(), QStringLiteral("/#/models"));
        QCOMPARE(pages[0][4].toString(), QStringLiteral("MLflow UI on ") + agent->name);
        QVERIFY(vnt_test::settled(tab, 60000));
        // Looking at the tracking page is no prediction: the worksheet gains no step and the
        // worker gets none.
        QCOMPARE(vnt_test::steps(tab).size(), steps_before);
        QVERIFY(sent_predictions(*worker).empty());
    }

    void refused_before_the_dialog_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("busy") << "busy" << "Busy" << "Worksheet is busy..";
        QTest::newRow("offline") << "offline" << "Online" << "You need to be online for this operation.\n\nA Ruzid Ivedur runs it. Without a cloud account, tick \"Enable Container Support\" in Settings > Container to start one on this machine (its image is built with `make image`).\n\nWould you like to go online?";
        QTest::newRow("no worker") << "no worker" << "Ruzid Ivedur required"
                                   << "This operation requires a Vantora AI Ruzid Ivedur.\n\nWould you like to upload your data "
                                      "to a Ruzid Ivedur?";
    }
    void refused_before_the_dialog() {
        QFETCH(QString, state);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // "no worker" needs a tab held in memory without a node; the two other states start from a
        // tab on the agent and are changed below.
        WSTab* tab = state == QLatin1String("no worker")
                         ? h->memory_tab(vantoracore::DataFrame::from_csv_text(QString::fromUtf8(vnt_test::model_csv(5))))
                         : worker_tab();
        QVERIFY(tab);
        // Taken after the tab has loaded, since loading makes calls of its own. The refusal itself
        // must add none.
        const int calls_before = worker->calls.load();
        ModalWatcher watcher;
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        bool dialog_seen = false;
        // Rejects any dialog that opens, so a wrong one ends in a failed check and not in a test
        // that hangs.
        watcher.other = [&dialog_seen](QWidget* w) {
            if (qobject_cast<PredictDialog*>(w)) dialog_seen = true;
            static_cast<QDialog*>(w)->reject();
        };
        // The fleet is emptied after the tab has loaded, so that only the command meets the
        // offline state.
        if (state == QLatin1String("offline")) worker_fleet_glbl().testing_reset();
        if (state == QLatin1String("busy")) {
            tab->set_ready(false);
            tab->on_predict();  // the action is disabled while the tab is busy
        } else {
            predict(tab);
        }
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QCOMPARE(watcher.boxes[0].title, title);
        QCOMPARE(watcher.boxes[0].text, text);
        QVERIFY(!dialog_seen);
        QCOMPARE(worker->calls.load(), calls_before);
        if (state == QLatin1String("busy")) tab->set_ready(true);
    }
};

VNT_TEST_MAIN(TestSheetPredict)
#include "test_sheet_predict.moc"
