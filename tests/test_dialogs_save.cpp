// The save dialog and its form, driven through their widgets, with the save-file dialog and the explorer
// answered by the tests. Also the save modes and the explorer request record.
#include "base/file_dialogs.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "dialogs/dialog_modes.h"
#include "dialogs/save_dialog.h"
#include "dialogs/save_mode.h"
#include "explorer/explore_task.h"
#include "answer_next.h"
#include "explorer_disk_fixture.h"
#include "../vantora/dialogs/ui_ui_save_form.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/worksheet.h"

#include <QtWidgets>
#include <functional>
#include <memory>

using namespace vantoracore;

// The construction table has a SaveMode column, and QtTest keeps table cells as QVariants. This
// declaration makes the enum a type QVariant can hold, so that addColumn<SaveMode> and
// QFETCH(SaveMode, mode) work with the enum itself instead of an int.
Q_DECLARE_METATYPE(SaveMode)

namespace {

// Closes every message box that shows up while it runs, recording text and title.
struct BoxCatcher : QObject {
    // Both lists grow together, one entry per closed box, so texts[i] and titles[i] belong to the
    // same box. Tests read them to see that a refusal was shown, or that none was.
    QStringList texts, titles;
    QTimer timer;
    BoxCatcher() {
        // A modal box runs its own event loop inside the click that opened it, and timers keep
        // firing in that loop. Polling is therefore enough to get the box closed while the test is
        // still blocked in that click.
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A box that was closed but not yet deleted is still listed among the top-level
                // widgets. Without the visibility check a later tick would record it a second time
                // and the counts in the tests would be wrong.
                if (!box || !box->isVisible()) continue;
                texts << box->text();
                titles << box->windowTitle();
                // done() hides the box and ends its event loop, so the dialog code that waited for
                // the user goes on. Text and title are read before this, while the box is certain
                // to exist.
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
};

// Records every explorer request and answers it from a queue (null: cancelled).
struct ExplorerDouble {
    // The first three lists get one entry per request, in order of arrival, and also for a
    // cancelled one. Index 0 is thus the first time the explorer was asked for, and last() the
    // latest.
    QList<Explore2Mode> modes;
    QStringList ok_texts;
    QList<CloudRegionPtr> regions;
    QList<std::shared_ptr<Explore2Result>> answers;
    // Member initializers run before the constructor body, so this holds the runner that was
    // installed before the double took its place.
    Explore2Runner replaced = explore2_runner();
    ExplorerDouble() {
        // The lambda keeps a pointer to this object, so the double must stay alive and at the same
        // address while it is installed. Tests create it as a local before the dialog, which means
        // the dialog is destroyed first.
        explore2_runner() = [this](QWidget*, const std::shared_ptr<Explore2Task>& task) {
            modes << task->mode;
            ok_texts << task->ok_button_text;
            regions << task->region;
            // Answers are used up from the front. A test that queues nothing therefore sees a
            // cancelled explorer, and one that clicks twice must append before the second click.
            return answers.isEmpty() ? nullptr : answers.takeFirst();
        };
    }
    // Other tests drive the actual Exp2Dialog through the same global runner, so the earlier one
    // has to be put back, also when a failed check leaves the test early.
    ~ExplorerDouble() { explore2_runner() = replaced; }
};

// Stands in for the save-file dialog. It records what the dialog asked for and replies with the
// one path in answer; an empty answer is returned as an empty file list, which is how a cancelled
// dialog looks to the caller.
struct FileDialogDouble {
    QString answer;
    QStringList dirs, filters, selected;
    int calls = 0;
    FileDialogDouble() {
        file_dialog_runner() = [this](const FileDialogRequest& request) {
            // Counted before the request is looked at, so a request with another caption or kind
            // still shows up in calls, although it gets an empty answer and leaves the three lists
            // untouched.
            ++calls;
            if (request.caption != QStringLiteral("Save File") || request.kind != FileDialogKind::SAVE_FILE)
                return FileDialogAnswer{};
            dirs << request.dir;
            filters << request.filter;
            selected << request.selected_filter;
            // The filter goes back as it was requested, even when the answered path has another
            // ending. With the worksheet filter selected and "a.csv" answered, the dialog has to
            // tell the type from the path, which is what local_save_path relies on.
            return FileDialogAnswer{answer.isEmpty() ? QStringList() : QStringList{answer}, request.selected_filter};
        };
    }
    // The installed lambda points to this object, so it must not outlive it. The runner is emptied
    // here, not set back to an earlier one as the explorer double does; cleanup() does the same
    // after every test.
    ~FileDialogDouble() { file_dialog_runner() = nullptr; }
};

// Builds a worker record without any cloud access. The region name serves for both arguments of
// AWSRegion. The ready flag is not touched here, so a test that depends on whether the worker runs
// has to set it on the returned node.
CloudNodePtr make_node(const QString& name, const QString& id, const QString& region_name) {
    auto node = std::make_shared<CloudNode>();
    node->name = name;
    node->instance_id = id;
    node->region = std::make_shared<const AWSRegion>(region_name, region_name);
    return node;
}

// A worksheet read on this computer is modelled by a manager with a null node; otherwise its
// worker is "w1" in us-east-1. Tests that expect "w1" in a message or "aws:us-east-1" as a region
// depend on these values.
std::shared_ptr<WorksheetManager> wsm_for(bool local) {
    return std::make_shared<WorksheetManager>(local ? CloudNodePtr() : make_node("w1", "i-1", "us-east-1"));
}

// The local flag goes both to the dialog and to wsm_for, so the two cannot disagree about where
// the worksheet is read. The parent is null, which leaves the returned pointer as the only owner.
// The defaults of 100 rows and tab "sales" appear again in expected values, such as a sample size
// of 100.
std::unique_ptr<SaveDialog> make_dialog(SaveMode mode, bool local = true, qint64 rows = 100,
                                        const QString& tab = QStringLiteral("sales")) {
    return std::make_unique<SaveDialog>(nullptr, local, tab, mode, rows, wsm_for(local));
}

// The folder in which the dialog places its default worksheet path. It is derived from the home
// folder at each call, so expectations follow whatever home the test run uses.
QString app_dir() { return QDir::homePath() + QStringLiteral("/vantora"); }

// Reads the state of the button itself, so it shows the outcome of the dialog's validation without
// having to click OK.
bool ok_enabled(SaveDialog& d) { return d.ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled(); }

}  // namespace

class TestDialogue2Save : public QObject {
    Q_OBJECT
    std::unique_ptr<BoxCatcher> boxes;

private Q_SLOTS:
    // Runs once before all tests. The compiled-in resources are registered before the icon store
    // is reset; later tests require the operation entries, the window and the connection label to
    // have icons that are not null.
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
    }
    // QtTest calls this before each test function and again before each data row. A new catcher
    // every time means the recorded boxes start empty, so a test can compare the whole list.
    void init() {
        boxes = std::make_unique<BoxCatcher>();
    }
    void cleanup() {
        boxes.reset();
        file_dialog_runner() = nullptr;
    }

    void from_value_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");  // -1: fails
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("3") << 3 << 3;
        // This row and the next lie just outside the two ends of the valid range 0 to 3, so an
        // off-by-one in either bound would be noticed.
        QTest::newRow("-1") << -1 << -1;
        QTest::newRow("4") << 4 << -1;
    }
    void from_value() {
        QFETCH(int, value);
        QFETCH(int, expected);
        if (expected >= 0) {
            QCOMPARE(static_cast<int>(::save_mode_from_value(value)), expected);
            // The overload that takes a SaveMode hands a valid mode back unchanged, so callers may
            // pass either an int or the enum.
            QCOMPARE(::save_mode_from_value(static_cast<SaveMode>(value)), static_cast<SaveMode>(value));
            return;
        }
        try {
            ::save_mode_from_value(value);
            // Reached only when the call did not throw. A CoreError skips it and lands in the
            // handler, where both the kind and the exact wording, for example "4 is not a valid
            // save mode", are checked.
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
            QCOMPARE(e.message(), QString::number(value) + QStringLiteral(" is not a valid save mode"));
        }
    }

    // The modes must come in the order of their values, because the operation combo uses that
    // order for its entries and tests select an operation by index, 2 for export and 3 for
    // applying steps.
    void save_modes_order() {
        const auto modes = all_save_modes();
        // QCOMPARE wants the same type on both sides, hence the size_t around the literal.
        QCOMPARE(modes.size(), size_t(4));
        QCOMPARE(modes.front(), SaveMode::SAVE);
        QCOMPARE(modes.back(), SaveMode::APPLY_STEPS);
        QVERIFY(CloudWorkerConfigTask::DEFAULT != CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        QCOMPARE(static_cast<int>(CloudWorkerConfigTask::DEFAULT), 0);
    }

    // In each row exactly one of load, can_write and select_path is true. The connections start
    // hidden only for loading, where there is no target to choose.
    void explore2_task_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("load");
        QTest::addColumn<bool>("can_write");
        QTest::addColumn<bool>("select_path");
        QTest::addColumn<bool>("initial_visible");
        QTest::newRow("LOAD") << 1 << true << false << false << false;
        QTest::newRow("SAVE") << 2 << false << true << false << true;
        QTest::newRow("SELECT_PATH") << 3 << false << false << true << true;
    }
    void explore2_task() {
        QFETCH(int, mode);
        const Explore2Task task(static_cast<Explore2Mode>(mode));
        // A new task has the text "Load" and no region whatever its mode, also for saving. The
        // caller has to set both; the export tests below check that the dialog sends "Select
        // output" and a region.
        QCOMPARE(task.ok_button_text, QStringLiteral("Load"));
        QVERIFY(!task.region);
        QTEST(task.load(), "load");
        QTEST(task.can_write(), "can_write");
        QTEST(task.select_path(), "select_path");
        QTEST(task.initial_connections_visibility(), "initial_visible");
    }

    // The real explorer behind the output browse: a folder picked in the disk tree, a file name typed after it.
    void export_data_output_through_the_explorer() {
        const QString folder = QDir::homePath() + QStringLiteral("/vantora/exports");
        // The folder has to be on the disk before the explorer opens, or its tree would have no
        // row to click. mkpath also succeeds when the folder is already there, so repeated runs
        // and the order of tests do not matter.
        QVERIFY(QDir().mkpath(folder));
        auto d = make_dialog(SaveMode::EXPORT_DATA);
        QString title;
        bool picked = false;
        // The handler is set up before the click because the click does not return until the
        // explorer is closed. It captures the locals by reference, which works as they are still
        // in scope for the whole time the click blocks.
        vnt_test::answer_next<Exp2Dialog>([&](Exp2Dialog* explorer) {
            title = explorer->windowTitle();
            Exp2LocalFileConnMgr* source = vnt_test::local_source_of(explorer);
            // Without a local source there is nothing to drive, so the explorer is closed to let
            // the click return. picked then stays false and the test fails at the check below
            // instead of hanging.
            if (!source) return explorer->reject();
            picked = vnt_test::click_disk_row(source->tree_nav_widget(), folder);
            // Typed after the row click, so the complete file path is what OK sends, not the
            // folder that was just selected.
            vnt_test::type_selected_key(source, folder + QStringLiteral("/out.csv"));
            vnt_test::press_source_button(source, QDialogButtonBox::Ok);
        });
        d->ui->output_conn_browse_button->click();
        QVERIFY(picked);
        QCOMPARE(title, QStringLiteral("Data Output Connection"));
        // The result is cast to the local kind to reach file_path; a destination of another kind
        // would give null here and fail on the next line.
        auto out = std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf());
        QVERIFY(out);
        QCOMPARE(out->file_path, folder + QStringLiteral("/out.csv"));
        QCOMPARE(d->ui->output_conn_summary_label->text(), folder + QStringLiteral("/out.csv"));
        QVERIFY(ok_enabled(*d));

        // Cancel in the explorer keeps the destination.
        vnt_test::answer_next<Exp2Dialog>([](Exp2Dialog* explorer) {
            Exp2LocalFileConnMgr* source = vnt_test::local_source_of(explorer);
            if (!source) return explorer->reject();
            vnt_test::press_source_button(source, QDialogButtonBox::Cancel);
        });
        d->ui->output_conn_browse_button->click();
        QCOMPARE(std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf())->file_path,
                 folder + QStringLiteral("/out.csv"));
    }

    // OK on a local export checks the file's type first: one the export cannot write is refused in a box and
    // the dialog stays open; an ending in other letter case is still its type.
    void export_ok_checks_the_type_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("csv") << "out.csv" << true;
        QTest::newRow("csv upper case") << "out.CSV" << true;
        QTest::newRow("json upper case") << "out.JSON" << true;
        QTest::newRow("tsv") << "out.tsv" << false;
        QTest::newRow("txt") << "out.txt" << false;
        QTest::newRow("parquet") << "out.Parquet" << false;
        QTest::newRow("worksheet") << "out.vnt" << false;
    }
    // Works in two stages. First a path is picked through the explorer, which takes any of these
    // endings; then the save dialog is executed and OK is pressed, and only there the type is
    // judged. The pick must have been stored in both cases, so a refusal is known to come from OK.
    void export_ok_checks_the_type() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const QString folder = QDir::homePath() + QStringLiteral("/vantora/exports");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + name;
        auto d = make_dialog(SaveMode::EXPORT_DATA);
        vnt_test::answer_next<Exp2Dialog>([&](Exp2Dialog* explorer) {
            Exp2LocalFileConnMgr* source = vnt_test::local_source_of(explorer);
            if (!source) return explorer->reject();
            vnt_test::click_disk_row(source->tree_nav_widget(), folder);
            vnt_test::type_selected_key(source, path);
            vnt_test::press_source_button(source, QDialogButtonBox::Ok);
            // If the explorer did not accept the typed path it would still be open and block the
            // browse click for good. Rejecting it lets the test go on to the check for out, which
            // prints the recorded box texts.
            if (explorer->isVisible()) explorer->reject();
        });
        d->ui->output_conn_browse_button->click();
        auto out = std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf());
        QVERIFY2(out, qPrintable(boxes->texts.join(" | ")));
        QCOMPARE(out->file_path, path);
        bool open_after_ok = false;
        // A zero timer fires once the event loop of exec() is running, so the lambda acts on the
        // open dialog. With the dialog as context the call is dropped if the dialog is gone before
        // the timer fires.
        QTimer::singleShot(0, d.get(), [&] {
            d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            // The click on OK returns only after a refusal box has been closed by the catcher, so
            // visibility now tells the two outcomes apart. A dialog left open is cancelled,
            // because exec() would otherwise never return.
            open_after_ok = d->isVisible();
            if (open_after_ok) d->ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        const int result = d->exec();
        QCOMPARE(result == QDialog::Accepted, accepted);
        // Checked apart from the result, since a refused OK and a plain close both end as Rejected
        // here. Only this flag shows that the dialog stayed open for another choice.
        QCOMPARE(open_after_ok, !accepted);
        if (accepted)
            QVERIFY2(boxes->texts.isEmpty(), qPrintable(boxes->texts.join(" | ")));
        else
            QCOMPARE(boxes->texts, QStringList{QStringLiteral("Exporting to file type not implemented: ") + path +
                                                QStringLiteral("\nData can be exported to files ending in .csv, .xlsx or .json.")});
    }

    // OK on an export picked in the explorer checks that the worksheet can write there: a worksheet without a
    // worker writes files on this computer only, a file on another worker needs that worker running and a
    // file name. A refusal says why in a box and keeps the dialog open; OK on a reachable pick accepts.
    void export_ok_checks_the_destination_data() {
        // An empty refusal means that OK accepts. The other rows hold the complete text of the
        // box, including worker name and path, so a change in the wording has to be made here as
        // well.
        QTest::addColumn<bool>("local");          // the worksheet has no worker
        QTest::addColumn<QString>("picked_on");   // "w1" (the worksheet's worker), "w2" (another, running),
                                                  // "w2 stopped", "" (no worker)
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusal");     // empty: accepted
        QTest::newRow("own worker") << false << "w1" << "/home/ubuntu/a.csv" << "";
        QTest::newRow("another worker") << false << "w2" << "/home/ubuntu/a.csv" << "";
        // A worker file picked without naming a worker counts as a file on the worksheet's own
        // worker. The route table below states the same rule with its "no worker named" row.
        QTest::newRow("picked without a worker") << false << "" << "/home/ubuntu/a.csv" << "";
        QTest::newRow("another worker, stopped")
            << false << "w2 stopped" << "/home/ubuntu/a.csv"
            << "w2 is not running, so the exported data cannot be copied there.\nStart it, or choose a destination "
               "on w1, where the worksheet's data is.";
        // The trailing slash is what makes this path a folder. The worker is running in this row,
        // so the refusal can only come from the missing file name.
        QTest::newRow("another worker, a folder")
            << false << "w2" << "/home/ubuntu/out/" << "Please choose a file name for the export on w2, not a folder.";
        QTest::newRow("worksheet without worker")
            << true << "w2" << "/home/ubuntu/a.csv"
            << "This worksheet is read in the application, not on a Ruzid Ivedur: its data can be exported to a file "
               "on this computer only.\nTo write to /home/ubuntu/a.csv on w2, load the data on a Ruzid Ivedur first.";
    }
    // The explorer is replaced by the double, so the destination can be on a worker that does not
    // exist. The pick is stored first, then OK is pressed inside exec() in the same way as in the
    // file type test.
    void export_ok_checks_the_destination() {
        QFETCH(bool, local);
        QFETCH(QString, picked_on);
        QFETCH(QString, path);
        QFETCH(QString, refusal);
        ExplorerDouble explorer;
        auto d = make_dialog(SaveMode::EXPORT_DATA, local);
        CloudNodePtr node;
        // Uses the node of the dialog's own worksheet manager, so the picked worker and the
        // worksheet's worker are the same object. The case of an equal but separate record is left
        // to export_route.
        if (picked_on == QLatin1String("w1")) node = d->wsm->node();
        if (picked_on.startsWith(QLatin1String("w2"))) {
            node = make_node("w2", "i-2", "us-east-1");
            // "w2" gives a running worker and "w2 stopped" one that is not ready. Both names begin
            // with "w2", so the node is built by the same branch and the flag is the only
            // difference between the rows.
            node->ready = !picked_on.endsWith(QLatin1String("stopped"));
        }
        // A pick without a worker has no region of its own to offer, so the local region is
        // passed. The cast gives both sides of the conditional the same pointer type.
        const CloudRegionPtr region = node ? node->region : CloudRegionPtr(std::make_shared<const LocalRegion>());
        explorer.answers << std::make_shared<Explore2Result>(std::make_shared<NodeFileConnConf>(path), region, node);
        d->ui->output_conn_browse_button->click();
        // The worker of the pick is remembered next to the destination, null included. The check
        // on OK needs it, because the path alone does not say on which machine the file is.
        QCOMPARE(d->output_node, node);
        bool open_after_ok = false;
        QTimer::singleShot(0, d.get(), [&] {
            d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            open_after_ok = d->isVisible();
            if (open_after_ok) d->ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        const int result = d->exec();
        QCOMPARE(result == QDialog::Accepted, refusal.isEmpty());
        QCOMPARE(open_after_ok, !refusal.isEmpty());
        QCOMPARE(boxes->texts, refusal.isEmpty() ? QStringList() : QStringList{refusal});
    }

    // Where an accepted export goes, by the same rule the export job follows, and how the reports name it.
    void export_route_data() {
        QTest::addColumn<QString>("output");      // "local", "node", "bucket"
        QTest::addColumn<QString>("picked_on");   // "w1", "w2", ""
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("file_node");
        QTest::addColumn<QString>("place");
        using K = SaveDialog::ExportRoute::Kind;
        QTest::newRow("local file") << "local" << "" << int(K::LOCAL_FILE) << "" << "/tmp/a.csv on this computer";
        QTest::newRow("own worker") << "node" << "w1" << int(K::ON_DATA_WORKER) << "w1" << "/home/ubuntu/a.csv on w1";
        QTest::newRow("no worker named") << "node" << "" << int(K::ON_DATA_WORKER) << "w1" << "/home/ubuntu/a.csv on w1";
        QTest::newRow("another worker") << "node" << "w2" << int(K::COPIED_TO_WORKER) << "w2" << "/home/ubuntu/a.csv on w2";
        // A worker is picked here as well, but a bucket is not a place on a worker's disk. The
        // worksheet's worker writes it directly, so the route names no file node. The empty place
        // tells the test to build the expected text from the bucket's own description.
        QTest::newRow("bucket") << "bucket" << "w2" << int(K::ON_DATA_WORKER) << "" << "";
    }
    // The route is computed by a static function from three inputs: the worksheet's worker, the
    // destination and the worker picked with it. No dialog is needed, so the rule can be checked
    // for each combination by itself.
    void export_route() {
        QFETCH(QString, output);
        QFETCH(QString, picked_on);
        const CloudNodePtr w1 = make_node("w1", "i-1", "us-east-1");
        const CloudNodePtr w2 = make_node("w2", "i-2", "us-east-1");
        // Needed for the last check of this test: export_refusal turns down another worker that is
        // not running, so without this the "another worker" row would get a refusal.
        w2->ready = true;
        // The same worker as its own record again (a refresh makes a new one): still the worksheet's worker.
        const CloudNodePtr w1_again = make_node("w1", "i-1", "us-east-1");
        ConnConfPtr out;
        // At most one of these three conditions holds for a row, so out ends up as the connection
        // of the kind named in the output column.
        if (output == QLatin1String("local")) out = std::make_shared<LocalFileConnConf>("/tmp/a.csv");
        if (output == QLatin1String("node")) out = std::make_shared<NodeFileConnConf>("/home/ubuntu/a.csv");
        if (output == QLatin1String("bucket")) {
            auto bucket = std::make_shared<S3ConnConf>();
            bucket->s3_bucket = QStringLiteral("b1");
            bucket->s3_keys = QStringList{QStringLiteral("k/a.csv")};
            out = bucket;
        }
        // "w1" selects the second record, not the w1 passed as the worksheet's worker. A
        // comparison by pointer would take it for another worker and answer COPIED_TO_WORKER,
        // while the table expects ON_DATA_WORKER.
        const CloudNodePtr picked = picked_on == QLatin1String("w1") ? w1_again : picked_on == QLatin1String("w2") ? w2 : nullptr;
        const SaveDialog::ExportRoute route = SaveDialog::export_route(w1, out, picked);
        QTEST(int(route.kind), "kind");
        // A route without a file node is turned into an empty string, so it can be compared with
        // the empty cell of the table.
        QTEST(route.file_node ? route.file_node->name : QString(), "file_node");
        QFETCH(QString, place);
        // A bucket or a database is named by its own description, written through the worksheet's worker.
        QCOMPARE(route.place, place.isEmpty() ? out->friendly_long_desc() + QStringLiteral(" through w1") : place);
        // Every row describes an export that is allowed, so the refusal check must have nothing to
        // object to. This keeps the route and the refusal rules in step.
        QVERIFY(!SaveDialog::export_refusal(w1, out, picked));
    }

    // Looks at the bare form, before SaveDialog fills the combo, hides rows or sets texts. Texts
    // such as "conn_img" and "warning_label" are placeholders that the dialog replaces or hides,
    // so they are right here and would be wrong in an open save dialog.
    void form_widgets() {
        QDialog dialog;
        Ui::ui_save_form form;
        form.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("SaveDialog2"));
        QCOMPARE(dialog.size(), QSize(500, 399));
        QCOMPARE(dialog.minimumSize(), QSize(500, 0));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Save"));
        QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(form.operation_combo->count(), 0);
        QCOMPARE(form.operation_combo->currentIndex(), -1);
        QCOMPARE(form.include_data_sampling_combo->count(), 4);
        // The order matters beyond the look: the dialog's tests choose by index, with 1 for the
        // top rows, 2 for the bottom rows and 3 for no data.
        const QStringList items = {"Include All", "Include Top", "Include Bottom", "Do not include data"};
        for (int i = 0; i < 4; ++i) QCOMPARE(form.include_data_sampling_combo->itemText(i), items[i]);
        QCOMPARE(form.include_data_sampling_combo->currentIndex(), 0);
        QVERIFY(form.include_data_rows_edit->text().isEmpty());
        // The field accepts any text as far as the form is concerned. Bad input is caught by the
        // dialog, which disables OK, as rows_not_a_number_keeps_ok_disabled shows.
        QVERIFY(!form.include_data_rows_edit->validator());
        QCOMPARE(form.include_data_rows_edit->maximumWidth(), 70);
        QCOMPARE(form.advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(form.advanced_button->isCheckable() && !form.advanced_button->isChecked());
        QCOMPARE(form.advanced_button->styleSheet(), QStringLiteral("border: none;"));
        QCOMPARE(form.advanced_button->text(), QStringLiteral("Advanced Options"));
        QCOMPARE(form.advanced_button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(form.include_data_frame_horizontal_layout->contentsMargins(), QMargins(20, 0, 0, 0));
        QCOMPARE(form.output_conn_frame_horizontal_layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(form.input_conn_img_label->text(), QStringLiteral("conn_img"));
        QCOMPARE(form.output_conn_summary_label->text(), QStringLiteral("Please click ... to select"));
        QVERIFY(form.output_conn_summary_label->wordWrap());
        QCOMPARE(form.output_conn_edit->placeholderText(),
                 QStringLiteral("Please type file path to save or click ... to select"));
        QCOMPARE(form.input_conn_browse_button->toolTip(), QStringLiteral("Select Data"));
        QCOMPARE(form.output_conn_browse_button->text(), QStringLiteral("..."));
        QCOMPARE(form.input_data_label->text(), QStringLiteral("Input Data Source:"));
        QCOMPARE(form.output_data_label->text(), QStringLiteral("Output Data Destination:"));
        QCOMPARE(form.include_data_rows_label->text(),
                 QStringLiteral("original and final rows in the saved worksheet"));
        QCOMPARE(form.cloud_node_label->text(), QStringLiteral("cloud_node_label"));
        QCOMPARE(form.warning_label->text(), QStringLiteral("warning_label"));
        QVERIFY(form.warning_label->toolTip().isEmpty());
        QCOMPARE(form.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // Nothing hidden by the form.
        for (QWidget* w : dialog.findChildren<QWidget*>()) QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
        // Top-level column order.
        const QStringList column = {"horizontalLayout", "", "advanced_button", "include_data_frame",
                                    "input_data_label", "input_conn_frame", "output_data_label",
                                    "output_conn_frame", "", "cloud_node_label", "", "warning_label", "",
                                    "buttonBox"};
        QCOMPARE(form.verticalLayout->count(), column.size());
        for (int i = 0; i < column.size(); ++i) {
            QLayoutItem* item = form.verticalLayout->itemAt(i);
            const QString name = item->widget()   ? item->widget()->objectName()
                                 : item->layout() ? item->layout()->objectName()
                                                  : QString();
            QCOMPARE(name, column[i]);
        }
        // Focus chain follows creation order.
        const QStringList chain = {"operation_combo", "advanced_button", "include_data_sampling_combo",
                                   "include_data_rows_edit", "input_conn_browse_button", "output_conn_edit",
                                   "output_conn_browse_button"};
        // Walks the focus chain from the first control and stops only at names from the list that
        // can take focus, so labels, frames and inner widgets are passed over. The chain is a
        // ring, so a wrong order stops at another listed name and fails the comparison instead of
        // looping on.
        QWidget* w = form.operation_combo;
        for (int i = 1; i < chain.size(); ++i) {
            do { w = w->nextInFocusChain(); } while (w->focusPolicy() == Qt::NoFocus || !chain.contains(w->objectName()));
            QCOMPARE(w->objectName(), chain[i]);
        }
    }

    void form_button_box_ends_exec_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    // The form alone must connect the button box to the dialog's accept and reject, as there is no
    // SaveDialog here to do it. The timer clicks the button once exec() is running.
    void form_button_box_ends_exec() {
        QFETCH(int, button);
        QDialog dialog;
        Ui::ui_save_form form;
        form.setupUi(&dialog);
        QTimer::singleShot(0, &dialog, [&] {
            form.buttonBox->button(static_cast<QDialogButtonBox::StandardButton>(button))->click();
        });
        QTEST(dialog.exec(), "result");
    }

    void construction_data() {
        QTest::addColumn<SaveMode>("mode");
        QTest::addColumn<bool>("local");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("rows_text");
        QTest::addColumn<QString>("include_text");
        QTest::addColumn<bool>("advanced_open");
        // advanced, include frame, edit, out summary, input row, cloud note
        QTest::addColumn<QString>("visible");
        QTest::newRow("save local 0") << SaveMode::SAVE << true << qint64(0) << "Save Worksheet" << "0"
                                      << "Include All" << false << "101000";
        // Exactly 50000 rows still means that everything is included. One row more, as in the next
        // entry, changes the choice to "Include Top", limits the count to 50000 and opens the
        // advanced options so that the user sees it.
        QTest::newRow("save_as worker 50000") << SaveMode::SAVE_AS << false << qint64(50000) << "Save Worksheet"
                                              << "50000" << "Include All" << false << "101000";
        QTest::newRow("save local 50001") << SaveMode::SAVE << true << qint64(50001) << "Save Worksheet" << "50000"
                                          << "Include Top" << true << "111000";
        QTest::newRow("export local") << SaveMode::EXPORT_DATA << true << qint64(50) << "Export Data" << "50"
                                      << "Include All" << false << "001000";
        // Size limit and visibility are independent. The advanced options count as open because of
        // the 50001 rows, although an export shows neither the button nor the include frame.
        QTest::newRow("export worker 50001") << SaveMode::EXPORT_DATA << false << qint64(50001) << "Export Data"
                                             << "50000" << "Include Top" << true << "000100";
        QTest::newRow("apply worker") << SaveMode::APPLY_STEPS << false << qint64(10) << "Apply Steps" << "10"
                                      << "Include All" << false << "000111";
        // Applying steps is not possible on a worksheet read from local files, so the dialog
        // starts as a Save dialog instead and everything expected here is that of Save.
        QTest::newRow("apply local falls back") << SaveMode::APPLY_STEPS << true << qint64(10) << "Save Worksheet"
                                                << "10" << "Include All" << false << "101000";
    }
    void construction() {
        QFETCH(SaveMode, mode);
        QFETCH(bool, local);
        QFETCH(qint64, rows);
        QFETCH(QString, visible);
        auto d = make_dialog(mode, local, rows);
        QTEST(d->windowTitle(), "title");
        QTEST(d->ui->include_data_rows_edit->text(), "rows_text");
        QTEST(d->ui->include_data_sampling_combo->currentText(), "include_text");
        QTEST(d->advanced_options_on(), "advanced_open");
        QVERIFY(d->include_data);
        // The three flags exclude one another, and the two ways of saving share one of them. The
        // sum is 1 for every row, also after the fallback from Apply Steps.
        QCOMPARE(int(d->save_mode) + int(d->export_data_mode) + int(d->apply_steps_mode), 1);
        QCOMPARE(d->ui->operation_combo->count(), 4);
        const QList<QWidget*> ws = {d->ui->advanced_button,           d->ui->include_data_frame,
                                    d->ui->output_conn_edit,          d->ui->output_conn_summary_label,
                                    d->ui->input_conn_browse_button,  d->ui->cloud_node_label};
        // The dialog is not shown in this test, so the explicit hidden state is compared, not
        // visibility. The order of ws has to match the order of the characters in the table.
        for (int i = 0; i < ws.size(); ++i)
            QVERIFY2(ws[i]->isHidden() == (visible[i] == QLatin1Char('0')), qPrintable(ws[i]->objectName()));
        QVERIFY(d->ui->warning_label->isHidden());
        QVERIFY(d->ui->output_conn_img_label->isHidden());
        QVERIFY(!d->ui->output_data_label->isHidden());
        QVERIFY(ok_enabled(*d));
        // The only combination that raises a box while the dialog is being built. In all other
        // rows a box of any kind is an error.
        const bool refused = local && mode == SaveMode::APPLY_STEPS;
        QCOMPARE(boxes->texts.size(), refused ? 1 : 0);
        if (refused) {
            QVERIFY(boxes->texts[0].startsWith(
                "Applying steps to a different data source is not supported for Local Files.\n\nPlease read"));
            // After the fallback the combo stands on Save as well, not only the title. The path
            // field is empty and there is no destination, unlike a dialog opened for Save from the
            // start.
            QCOMPARE(d->ui->operation_combo->currentIndex(), 0);
            QVERIFY(d->ui->output_conn_edit->text().isEmpty());
            QVERIFY(!d->output_conn_conf());
        }
    }

    void operation_combo_entries() {
        auto d = make_dialog(SaveMode::SAVE);
        const QStringList texts = {"Save Worksheet", "Save Worksheet As", "Export Data",
                                   "Apply Steps to another Data Source"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(d->ui->operation_combo->itemText(i), texts[i]);
            // The stored data of an entry equals its index, and both equal the value of the
            // SaveMode. That is why tests, and code reading the entry's data, can turn a selection
            // into a mode directly.
            QCOMPARE(d->ui->operation_combo->itemData(i).toInt(), i);
            QVERIFY(!d->ui->operation_combo->itemIcon(i).isNull());
        }
        QVERIFY(!d->windowIcon().isNull());
    }

    void default_path_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("file");  // empty: no default
        QTest::newRow("plain") << "sales" << "sales.vnt";
        QTest::newRow("suffix kept") << "sales.vnt" << "sales.vnt";
        // The check for an existing suffix respects letter case, so ".VNT" is not taken for the
        // worksheet ending and ".vnt" is added after it.
        QTest::newRow("suffix other case") << "sales.VNT" << "sales.VNT.vnt";
        QTest::newRow("separator") << "a/b" << "a_b.vnt";
        // Two rules act together: the separator becomes an underscore, which gives ".._x", and
        // leading dots are dropped, which leaves "_x". A tab name can therefore not lead out of
        // the application folder or create a hidden file.
        QTest::newRow("parent") << "../x" << "_x.vnt";
        QTest::newRow("hidden") << ".h" << "h.vnt";
        QTest::newRow("backslash and control") << "a\\b\tc" << "a_b_c.vnt";
        // Once the leading dots are gone no name is left, so no path is proposed at all instead of
        // a file called just ".vnt".
        QTest::newRow("only dots") << ".." << "";
    }
    void default_path() {
        QFETCH(QString, tab);
        QFETCH(QString, file);
        auto d = make_dialog(SaveMode::SAVE_AS, true, 10, tab);
        // Opening the dialog is enough to have the folder on the disk. This is checked before the
        // early return, so it also covers the row that gets no default path.
        QVERIFY(QDir(app_dir()).exists());
        if (file.isEmpty()) {
            QVERIFY(d->ui->output_conn_edit->text().isEmpty());
            QVERIFY(!d->output_conn_conf());
            return;
        }
        const QString path = app_dir() + "/" + file;
        QCOMPARE(d->ui->output_conn_edit->text(), path);
        auto out = std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf());
        QVERIFY(out);
        QCOMPARE(out->file_path, path);
        // A default path comes with the sampling set as well. Ten rows are under the limit, so the
        // method is ALL and the size is the full row count.
        QCOMPARE(out->sampling_method.value_or(QString()), QStringLiteral("ALL"));
        QCOMPARE(out->sample_size.value_or(-1), qint64(10));
        // With the field emptied, the preset itself.
        d->ui->output_conn_edit->clear();
        QCOMPARE(std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf())->file_path, path);
    }

    // An export must be given its destination by the user. The test covers a dialog opened for
    // export and one switched to export after it had a Save preset, since the second could carry
    // the old path along.
    void export_has_no_preset() {
        auto d = make_dialog(SaveMode::EXPORT_DATA);
        QVERIFY(d->ui->output_conn_edit->text().isEmpty());
        QVERIFY(!d->output_conn_conf());
        // Switching from Save to Export empties the path and the worker note; the Save preset is not an export
        // destination.
        auto s = make_dialog(SaveMode::SAVE);
        s->ui->cloud_node_label->setText("note");
        // Index 2 is Export Data. Changing the combo from code runs the same switch as a choice by
        // the user.
        s->ui->operation_combo->setCurrentIndex(2);
        QCOMPARE(s->windowTitle(), QStringLiteral("Export Data"));
        QVERIFY(s->ui->output_conn_edit->text().isEmpty());
        QVERIFY(s->ui->cloud_node_label->text().isEmpty());
        QVERIFY(!s->output_conn_conf());
        // A path typed for export on a local-file worksheet is the destination.
        QTest::keyClicks(s->ui->output_conn_edit, "/tmp/out.csv");
        auto out = std::dynamic_pointer_cast<LocalFileConnConf>(s->output_conn_conf());
        QVERIFY(out);
        QCOMPARE(out->file_path, QStringLiteral("/tmp/out.csv"));
    }

    void include_data_data() {
        // choice is the index in the sampling combo: 0 all, 1 top, 2 bottom, 3 no data. The limit
        // of 50000 applies to top and bottom only, so 60000 rows give "50000" for those but
        // "60000" for all.
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("rows_text");
        QTest::addColumn<bool>("include");
        QTest::addColumn<QString>("method");
        QTest::newRow("800 top") << qint64(800) << 1 << "800" << true << "TOP";
        QTest::newRow("800 bottom") << qint64(800) << 2 << "800" << true << "BOTTOM";
        // Without data the count becomes "0" while the method still reads "ALL". The method alone
        // does not tell that nothing is saved; include_data has to be looked at with it.
        QTest::newRow("800 none") << qint64(800) << 3 << "0" << false << "ALL";
        QTest::newRow("60000 top") << qint64(60000) << 1 << "50000" << true << "TOP";
        QTest::newRow("60000 bottom") << qint64(60000) << 2 << "50000" << true << "BOTTOM";
        QTest::newRow("60000 all") << qint64(60000) << 0 << "60000" << true << "ALL";
        QTest::newRow("50000 top") << qint64(50000) << 1 << "50000" << true << "TOP";
    }
    void include_data() {
        QFETCH(qint64, rows);
        QFETCH(int, choice);
        QFETCH(bool, include);
        auto d = make_dialog(SaveMode::SAVE, true, rows);
        // With 60000 rows the options are already open, and another press would close them. The
        // press is therefore made only for dialogs that start with the options closed.
        if (!d->advanced_options_on()) QTest::mousePress(d->ui->advanced_button, Qt::LeftButton);
        QVERIFY(d->advanced_options_on());
        QVERIFY(!d->ui->include_data_frame->isHidden());
        d->ui->include_data_rows_edit->setText("123");  // a typed count is replaced by the next choice
        // The index has to change for the combo to report a choice. Going to another entry first
        // makes sure of that: with 60000 rows the combo already stands on 1, so setting 1 directly
        // would leave the typed "123" in place.
        d->ui->include_data_sampling_combo->setCurrentIndex(choice == 0 ? 1 : 0);
        d->ui->include_data_sampling_combo->setCurrentIndex(choice);
        QTEST(d->ui->include_data_rows_edit->text(), "rows_text");
        QCOMPARE(d->include_data, include);
        QTEST(d->_get_include_data_sampling_combo_value(), "method");
        // Without data a row count has no meaning, so the field and its label disappear and the
        // warning takes over. Exactly one of the two sides is shown.
        QCOMPARE(d->ui->include_data_rows_edit->isHidden(), !include);
        QCOMPARE(d->ui->include_data_rows_label->isHidden(), !include);
        QCOMPARE(d->ui->warning_label->isHidden(), include);
        if (!include) {
            QVERIFY(d->ui->warning_label->text().startsWith("Warning: If you do not include any data"));
            // Closing the options hides the warning; include_data stays false.
            QTest::mousePress(d->ui->advanced_button, Qt::LeftButton);
            QVERIFY(!d->advanced_options_on());
            QVERIFY(d->ui->warning_label->isHidden());
            QVERIFY(!d->include_data);
        }
    }

    void rows_not_a_number_keeps_ok_disabled_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("digits") << "120" << true;
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("letters") << "abc" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("negative") << "-5" << false;
        QTest::newRow("blank") << " 12" << false;
        // These are digits in the Unicode sense, and a test with QChar::isDigit would let them
        // pass. Only the plain digits 0 to 9 are accepted.
        QTest::newRow("arabic-indic") << QString::fromUtf8("\u0661\u0662") << false;
        // All 24 characters are digits, but the number does not fit into 64 bits, where the
        // largest value has 19 digits. Being made of digits is not enough; the conversion has to
        // succeed too.
        QTest::newRow("too long") << "123456789012345678901234" << false;
    }
    // OK follows the row field while it changes, without a click or a loss of focus. An unusable
    // text does not lock the dialog, as the second half shows.
    void rows_not_a_number_keeps_ok_disabled() {
        QFETCH(QString, text);
        auto d = make_dialog(SaveMode::SAVE);
        d->ui->include_data_rows_edit->setText(text);
        QTEST(ok_enabled(*d), "ok");
        // Choosing a row rule writes a valid number again.
        d->ui->include_data_sampling_combo->setCurrentIndex(1);
        QVERIFY(ok_enabled(*d));
    }

    void advanced_button_toggles_on_press() {
        auto d = make_dialog(SaveMode::SAVE);
        QVERIFY(!d->advanced_options_on());
        QVERIFY(d->ui->include_data_frame->isHidden());
        QTest::mousePress(d->ui->advanced_button, Qt::LeftButton);
        // The release must not toggle again. If it did, the options would be closed once more by
        // the time of the checks below.
        QTest::mouseRelease(d->ui->advanced_button, Qt::LeftButton);
        QCOMPARE(d->ui->advanced_button->arrowType(), Qt::DownArrow);
        QVERIFY(!d->ui->include_data_frame->isHidden());
        QTest::mousePress(d->ui->advanced_button, Qt::LeftButton);
        QCOMPARE(d->ui->advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(d->ui->include_data_frame->isHidden());
    }

    // The fallback goes to Save, not back to the export that was active before. The selection
    // changes a second time while the first change is being handled, and still only one box may
    // appear.
    void apply_steps_picked_on_local_file_falls_back() {
        auto d = make_dialog(SaveMode::EXPORT_DATA);
        d->ui->operation_combo->setCurrentIndex(3);
        QCOMPARE(boxes->texts.size(), 1);
        QCOMPARE(d->ui->operation_combo->currentIndex(), 0);
        QVERIFY(d->save_mode);
        QCOMPARE(d->windowTitle(), QStringLiteral("Save Worksheet"));
    }

    void local_save_path_data() {
        // In the edit column "DEFAULT" stands for the path the dialog proposed on opening, and an
        // empty string for a cleared field. An empty answer is a cancelled file dialog, an empty
        // error means that no box is shown.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("error");
        const QString dir = QStringLiteral("/tmp/vnt-save-test");
        const QString parquet = QStringLiteral("Parquet files need to be processed on a Ruzid Ivedur. \n"
                                               "Please select a Ruzid Ivedur file as data destination");
        const QString not_written = QStringLiteral("Exporting to file type not implemented: ");
        const QString the_types = QStringLiteral("\nData can be exported to files ending in .csv, .xlsx or .json.");
        QTest::newRow("worksheet") << dir + "/a.vnt" << "Save Worksheet" << dir + "/a.vnt" << "";
        QTest::newRow("csv") << dir + "/a.csv" << "Export Data" << dir + "/a.csv" << "";
        QTest::newRow("csv upper case") << dir + "/a.CSV" << "Export Data" << dir + "/a.CSV" << "";
        QTest::newRow("xlsx") << dir + "/a.Xlsx" << "Export Data" << dir + "/a.Xlsx" << "";
        QTest::newRow("json") << dir + "/a.json" << "Export Data" << dir + "/a.json" << "";
        // Not a worksheet file, and no type the export writes.
        QTest::newRow("suffix other case") << dir + "/a.VNT" << "Export Data" << "" << not_written + dir + "/a.VNT" + the_types;
        // Parquet has a message of its own, and a box title of its own, because such files can be
        // written on a worker. The endings below are just not supported by the export.
        QTest::newRow("parquet") << dir + "/a.parquet" << "Export Data" << "" << parquet;
        QTest::newRow("parquet upper case") << dir + "/a.PARQUET" << "Export Data" << "" << parquet;
        QTest::newRow("csv part") << dir + "/a.part" << "Export Data" << "" << not_written + dir + "/a.part" + the_types;
        QTest::newRow("tsv") << dir + "/a.tsv" << "Export Data" << "" << not_written + dir + "/a.tsv" + the_types;
        QTest::newRow("cancel") << "" << "Save Worksheet" << "DEFAULT" << "";
    }
    // A save on this computer uses the plain file dialog, and the ending of the chosen path
    // decides what happens: ".vnt" stays with Save, any other ending switches to Export, and an
    // ending the export cannot write clears the field again.
    void local_save_path() {
        QFETCH(QString, answer);
        QFETCH(QString, edit);
        QFETCH(QString, error);
        FileDialogDouble files;
        files.answer = answer;
        ExplorerDouble explorer;
        // A marker to tell whether the setting was written. It is global and outlives the dialog,
        // so it has to be set here for every row.
        app_status_glbl().last_used_folder = QStringLiteral("unchanged");
        auto d = make_dialog(SaveMode::SAVE);
        const QString default_path = d->ui->output_conn_edit->text();
        d->ui->output_conn_browse_button->click();
        QCOMPARE(files.calls, 1);
        QVERIFY(explorer.modes.isEmpty());
        // The file dialog starts at the complete default path and not just at its folder, so the
        // proposed file name is filled in for the user.
        QCOMPARE(files.dirs[0], default_path);
        QCOMPARE(files.filters[0], QStringLiteral("Vantora AI Worksheet (*.vnt);; Comma Separated (*.csv);; Excel "
                                                  "(*.xlsx);; Parquet (*.parquet);; Csv Part (*.part);; JavaScript "
                                                  "Object Notation (*.json);;"));
        QCOMPARE(files.selected[0], QStringLiteral("Vantora AI Worksheet (*.vnt)"));
        QTEST(d->windowTitle(), "title");
        QCOMPARE(d->ui->output_conn_edit->text(), edit == "DEFAULT" ? default_path : edit);
        // The folder is remembered for a refused file as well, because the user did go there. Only
        // a cancelled dialog leaves the setting alone.
        QCOMPARE(app_status_glbl().last_used_folder,
                 answer.isEmpty() ? QStringLiteral("unchanged") : QStringLiteral("/tmp/vnt-save-test"));
        if (!error.isEmpty()) {
            QCOMPARE(boxes->texts, QStringList{error});
            if (answer.endsWith(".parquet", Qt::CaseInsensitive))
                QCOMPARE(boxes->titles, QStringList{QStringLiteral("Ruzid Ivedur needed")});
            // After a refusal neither the chosen file nor the earlier Save preset may be left over
            // as the destination, or OK could write to a place the user did not choose.
            QVERIFY(!d->output_conn_conf());
            return;
        }
        QVERIFY(boxes->texts.isEmpty());
        if (!answer.isEmpty()) {
            QCOMPARE(d->ui->output_conn_summary_label->text(), answer);
            auto out = std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf());
            QVERIFY(out);
            QCOMPARE(out->file_path, answer);
            // The size comes from the 100 rows that make_dialog passes by default, so the sampling
            // is applied to a browsed path just as to the default one.
            QCOMPARE(out->sample_size.value_or(-1), qint64(100));
        }
    }

    void export_explorer_requests_data() {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("region");
        QTest::newRow("local machine") << true << "local";
        QTest::newRow("worker region") << false << "aws:us-east-1";
    }
    // An export asks the explorer, not the file dialog, whether the worksheet is local or on a
    // worker; only the region it opens in differs. After that the test follows how picked and
    // typed paths replace each other.
    void export_explorer_requests() {
        QFETCH(bool, local);
        ExplorerDouble explorer;
        auto d = make_dialog(SaveMode::EXPORT_DATA, local);
        d->ui->output_conn_browse_button->click();  // cancelled
        QCOMPARE(explorer.modes, QList<Explore2Mode>{Explore2Mode::SAVE});
        QCOMPARE(explorer.ok_texts, QStringList{"Select output"});
        QVERIFY(explorer.regions[0]);
        // The key of the local region may have more text after "local", so it is reduced to that
        // word. The worker's region is compared in full.
        QTEST(explorer.regions[0]->hash_key().startsWith("local") ? QStringLiteral("local")
                                                                  : explorer.regions[0]->hash_key(),
              "region");
        QVERIFY(!d->output_conn_conf());
        // A confirmed pick is the destination; a later typed path wins over it, a later pick wins again.
        auto pick = std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>("/data/picked.csv"),
                                                     std::make_shared<const LocalRegion>());
        explorer.answers << pick;
        d->ui->output_conn_browse_button->click();
        // Compares pointers: the dialog hands out the very object that came from the explorer.
        // That is how the test tells the pick from a path that was merely rebuilt from the text
        // field.
        QCOMPARE(d->output_conn_conf(), pick->conn_conf);
        QCOMPARE(d->ui->output_conn_summary_label->text(), QStringLiteral("/data/picked.csv"));
        QVERIFY(!d->ui->output_conn_summary_label->isHidden());
        QVERIFY(d->ui->output_conn_edit->isHidden());
        QVERIFY(!d->ui->output_conn_img_label->isHidden());
        QVERIFY(!d->ui->output_conn_img_label->pixmap().isNull());
        // The field is hidden after a pick but still counts. A change of its text takes over as
        // the destination, so the latest action wins, not the kind of source.
        d->ui->output_conn_edit->setText("/tmp/typed.csv");
        QCOMPARE(std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf())->file_path,
                 QStringLiteral("/tmp/typed.csv"));
        explorer.answers << pick;
        d->ui->output_conn_browse_button->click();
        QCOMPARE(d->output_conn_conf(), pick->conn_conf);
        // Back to Save: never the explorer's pick.
        d->ui->operation_combo->setCurrentIndex(0);
        auto saved = std::dynamic_pointer_cast<LocalFileConnConf>(d->output_conn_conf());
        QVERIFY(!saved || saved->file_path.endsWith(CoreDef::APP_FILE_TYPE));
    }

    // Follows one dialog through the whole sequence: output refused without an input, input
    // picked, output picked with another engine, then with the same engine on another worker. The
    // input decides where and with what the steps run, so the note and both warnings are derived
    // from it.
    void apply_steps_explorer() {
        ExplorerDouble explorer;
        auto d = make_dialog(SaveMode::APPLY_STEPS, false);
        // Output before input.
        d->ui->output_conn_browse_button->click();
        QCOMPARE(boxes->texts, QStringList{"Please select input data source first"});
        // The box replaces the explorer; it must not be opened and then discarded.
        QVERIFY(explorer.modes.isEmpty());

        const CloudNodePtr in_node = make_node("alpha", "i-1", "eu-west-1");
        const CloudNodePtr out_node = make_node("beta", "i-2", "eu-west-1");
        auto in_conf = std::make_shared<LocalFileConnConf>("/in/data.csv");
        // The fourth argument carries the engine. The dialog puts it into the note together with
        // the worker's name, and later compares it with the engine of the output.
        explorer.answers << std::make_shared<Explore2Result>(in_conf, in_node->region, in_node,
                                                             std::make_shared<EngConf>(VNTEng::DASK));
        d->ui->input_conn_browse_button->click();
        QCOMPARE(explorer.modes.last(), Explore2Mode::SELECT_PATH);
        QCOMPARE(explorer.ok_texts.last(), QStringLiteral("Select input"));
        QCOMPARE(explorer.regions.last()->hash_key(), QStringLiteral("aws:us-east-1"));  // the worksheet's worker
        QCOMPARE(d->input_conn_conf(), ConnConfPtr(in_conf));
        QCOMPARE(d->ui->input_conn_summary_label->text(), QStringLiteral("/in/data.csv"));
        QVERIFY(!d->ui->input_conn_img_label->isHidden());
        QCOMPARE(d->ui->cloud_node_label->text(),
                 QStringLiteral("alpha Ruzid Ivedur and DASK data processing engine will be used to apply steps."));
        QVERIFY(d->ui->warning_label->isHidden());

        // Output on another worker with another engine: the engine warning replaces the worker warning.
        explorer.answers << std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>("/out/x.csv"),
                                                             out_node->region, out_node,
                                                             std::make_shared<EngConf>(VNTEng::SPARK));
        d->ui->output_conn_browse_button->click();
        QCOMPARE(explorer.modes.last(), Explore2Mode::SAVE);
        QCOMPARE(explorer.ok_texts.last(), QStringLiteral("Select output"));
        // The output explorer opens in the region of the chosen input, eu-west-1, although the
        // worksheet's own worker is in us-east-1. The input explorer above still started from the
        // worksheet's region.
        QCOMPARE(explorer.regions.last(), in_node->region);
        QVERIFY(!d->ui->warning_label->isHidden());
        QCOMPARE(d->ui->warning_label->text(),
                 QStringLiteral("Warning: Data processing engines are different. \nSource: DASK (will be used)\n"
                                "Destination: SPARK (will be ignored)"));

        // Same engine, other worker: the worker warning.
        explorer.answers << std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>("/out/y.csv"),
                                                             out_node->region, out_node,
                                                             std::make_shared<EngConf>(VNTEng::DASK));
        d->ui->output_conn_browse_button->click();
        // Engine and worker both differed in the pick before, and only the engine was reported.
        // Now the engines agree, so the difference in workers becomes visible.
        QCOMPARE(d->ui->warning_label->text(),
                 QStringLiteral("Warning: Data source and destination Ruzid Ivedurs are different. \nSource: alpha "
                                "(will be used)\nDestination: beta (will be ignored)"));

        // The input only counts while Apply Steps is chosen; switching back restores it.
        d->ui->operation_combo->setCurrentIndex(2);
        // The input is only masked by the mode, not deleted, which is why it can come back
        // unchanged after the next switch.
        QVERIFY(!d->input_conn_conf());
        d->ui->operation_combo->setCurrentIndex(3);
        QCOMPARE(d->input_conn_conf(), ConnConfPtr(in_conf));
    }

    // The result has neither a node nor an engine. The dialog must cope with both being null: the
    // note stays empty instead of showing a sentence with gaps, and no warning appears.
    void input_without_worker_keeps_note() {
        ExplorerDouble explorer;
        auto d = make_dialog(SaveMode::APPLY_STEPS, false);
        explorer.answers << std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>("/in/a.csv"),
                                                             std::make_shared<const LocalRegion>());
        d->ui->input_conn_browse_button->click();
        QVERIFY(d->ui->cloud_node_label->text().isEmpty());
        QVERIFY(d->ui->warning_label->isHidden());
    }

    // Null hides the label and removes its placeholder text, so nothing remains if the label is
    // shown again later. A connection shows it with an icon of at most 32 by 32 pixels, small
    // enough for the row.
    void conn_img_label() {
        QLabel label("x");
        SaveDialog::_handle_conn_img_label(nullptr, &label);
        QVERIFY(label.isHidden());
        QVERIFY(label.text().isEmpty());
        SaveDialog::_handle_conn_img_label(std::make_shared<LocalFileConnConf>("/a.csv"), &label);
        QVERIFY(!label.isHidden());
        QVERIFY(!label.pixmap().isNull());
        QVERIFY(label.pixmap().width() <= 32 && label.pixmap().height() <= 32);
    }

    void get_app_path_creates_once() {
        // The folder is removed to start from nothing; this also deletes the exports folder of
        // earlier tests, which create it again when they need it. The second call meets an
        // existing folder and must give the same path.
        QDir(app_dir()).removeRecursively();
        QCOMPARE(SaveDialog::_get_app_path(), app_dir());
        QVERIFY(QDir(app_dir()).exists());
        QCOMPARE(SaveDialog::_get_app_path(), app_dir());
    }

    void combo_selection_by_conn_kind() {
        QComboBox combo;
        combo.addItem("local", QVariant::fromValue(VNTConn::LOCAL_FILE));
        combo.addItem("s3", QVariant::fromValue(VNTConn::S3));
        combo.setCurrentIndex(0);
        SaveDialog::_set_combo_selected_data(&combo, VNTConn::S3);
        QCOMPARE(combo.currentIndex(), 1);
        // MYSQL has no entry in this combo. Setting an unknown kind leaves the selection as it
        // was, while _update_data_combo, further down, clears it to -1. The two helpers are not
        // interchangeable.
        SaveDialog::_set_combo_selected_data(&combo, VNTConn::MYSQL);
        QCOMPARE(combo.currentIndex(), 1);
        // Created only now, so the earlier changes are not counted. Updating to the kind that is
        // already selected must stay silent, or handlers attached to the combo would run for no
        // change.
        QSignalSpy spy(&combo, &QComboBox::currentIndexChanged);
        SaveDialog::_update_data_combo(&combo, VNTConn::S3);
        QCOMPARE(spy.count(), 0);
        SaveDialog::_update_data_combo(&combo, VNTConn::LOCAL_FILE);
        QCOMPARE(combo.currentIndex(), 0);
        SaveDialog::_update_data_combo(&combo, VNTConn::MYSQL);
        QCOMPARE(combo.currentIndex(), -1);
    }

    void ok_and_cancel_end_exec_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    // Complements the test of the bare form: here OK passes through the checks of SaveDialog
    // before the dialog closes. The default path for "sales" is a valid worksheet destination, so
    // OK is accepted without a box.
    void ok_and_cancel_end_exec() {
        QFETCH(int, button);
        auto d = make_dialog(SaveMode::SAVE);
        QTimer::singleShot(0, d.get(), [&] {
            d->ui->buttonBox->button(static_cast<QDialogButtonBox::StandardButton>(button))->click();
        });
        QTEST(d->exec(), "result");
    }
};

// The moc output is included after this line because the test class with its Q_OBJECT is defined
// in a source file. Its meta-object is how QtTest finds the private slots and their _data partners
// by name.
VNT_TEST_MAIN(TestDialogue2Save)
#include "test_dialogs_save.moc"
