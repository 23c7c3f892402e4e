// The model search dialog against a real local worker whose tracking store the test writes with the core's own
// registration: rows and version cells, the version choices, the filter sent, failures, a second search while one
// runs (the request held on its way), and a dialog closed while its search runs.
#include "box_log.h"
#include "model_registry_fixture.h"
#include "test_common.h"

#include "dialogs/search_models_dialog.h"

#include "vantoracore/core_def.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_model_search_form.h"

#include <QTemporaryDir>
#include <QtWidgets>
#include <ctime>

using vnt_test::BoxLog;

namespace {

// Drives the model search dialog through its widgets, against a tracking store on disk that
// initTestCase() fills once with five versions of three models. Each case opens its own dialog
// under a new main window, and searches go through one gated worker that can hold a request on its
// way, so a case can act while a search runs. The helpers build the expected texts from the
// store's own files, as registration times are known only at run time. The worker's request log
// grows from case to case, so counts are relative or depend on the order of the cases.
qint64 created_ms(const QString& version_dir) {
    QFile f(version_dir + QStringLiteral("/meta.json"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // JSON numbers are read as doubles. A time in milliseconds has about 13 digits, well within
    // the 53 bits a double holds exactly, so nothing is lost in the cast.
    return static_cast<qint64>(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("created_ms")).toDouble());
}

// The cell of a version registered at `ms` (the suite runs in UTC).
QString cell(int version, qint64 ms) {
    // For version 3 at 1681234567890 this gives " 3  (Apr 11 2023 17:36) ", with the trailing
    // blank that the dialog writes too. The C locale keeps month names in English whatever the
    // machine's settings.
    return QStringLiteral(" %1  ").arg(version) +
           QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), QStringLiteral("(MMM dd yyyy HH:mm) "));
}

// The four columns are the name, then the latest, staging and production versions, as the Churn
// row in rows_and_choices() shows.
QStringList row_texts(QTreeWidgetItem* item) {
    QStringList out;
    for (int c = 0; c < 4; ++c) out << item->text(c);
    return out;
}

QStringList combo_items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

}  // namespace

// The store, the worker and the worksheet manager live for the whole suite; the main window and
// the dialog live for one case. A case that sets held_type must clear it and release the worker,
// or the searches of later cases would hang.
class TestSearchModelsDialog : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    vantoracore::CloudNodePtr agent;
    std::shared_ptr<vnt_test::GatedWorker> worker;
    std::unique_ptr<vnt_test::ScopedApiManager> scoped;
    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    std::unique_ptr<QWidget> main_window;
    QTemporaryDir tmp;
    // Directories of the registered versions, used to set stages and to read creation times. An
    // empty string means that the registration failed.
    QString churn_v1, churn_v2, churn_v3, sales_v1, staged_v1;

    QString store() const { return tmp.path() + QStringLiteral("/store"); }
    QString tracking() const { return QStringLiteral("file:") + store(); }

    // Without a URI the suite's own store is searched. The dialog must be shown, since isVisible()
    // is false for widgets in a hidden window and the cases rely on it.
    std::unique_ptr<SearchModelsDialog> make_dialog(std::optional<QString> uri = {}) {
        auto d = std::make_unique<SearchModelsDialog>(main_window.get(), wsm, uri ? uri : tracking());
        d->show();
        return d;
    }

    // Types the text, presses Search and waits until the dialog has let go of its thread. True
    // means that the search ended, not that it succeeded: failed_search() gets true as well.
    static bool search(SearchModelsDialog& d, const QString& text) {
        d.ui->model_name_edit->clear();
        // QTest types ASCII only; other letters go in as an input method would put them.
        bool ascii = true;
        for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
        if (ascii) QTest::keyClicks(d.ui->model_name_edit, text);
        else d.ui->model_name_edit->insert(text);
        QTest::mouseClick(d.ui->search_button, Qt::LeftButton);
        return QTest::qWaitFor([&d] { return !d.search_models_thread; }, vnt_test::ms(60000));
    }

    // Clicks the middle of the row on the viewport, which is the widget that receives mouse events
    // in an item view. The selection thus changes the way it does for a user.
    static void select_row(SearchModelsDialog& d, int row) {
        QTreeWidgetItem* item = d.ui->results_tree->topLevelItem(row);
        const QRect rect = d.ui->results_tree->visualItemRect(item);
        QTest::mouseClick(d.ui->results_tree->viewport(), Qt::LeftButton, {}, rect.center());
    }

private Q_SLOTS:
    void initTestCase() {
        // Version cells show local time: the suite's zone is fixed.
        qputenv("TZ", "UTC");
        // Makes the C library read the changed TZ; it has to happen before times are turned into
        // cell texts.
        tzset();
        QVERIFY(tmp.isValid());
        workers.init(false);
        agent = workers.launch(QStringLiteral("search"));
        QVERIFY(agent);
        worker = std::make_shared<vnt_test::GatedWorker>();
        scoped = std::make_unique<vnt_test::ScopedApiManager>(worker);
        wsm = std::make_shared<vantoracore::WorksheetManager>(agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a,b\n1,2\n").success);
        const QString built = tmp.path() + QStringLiteral("/built");
        // Registered first, so this model comes last in the results, which list the newest
        // registration first.
        staged_v1 = vnt_test::register_model(store(), built, {.name = QStringLiteral("Staged only")});
        QTest::qWait(5);  // registrations are ordered by their time in milliseconds
        churn_v1 = vnt_test::register_model(store(), built, {.name = QStringLiteral("Churn")});
        // Registering the same name again adds a version, so Churn ends up with versions 1 to 3.
        churn_v2 = vnt_test::register_model(store(), built, {.name = QStringLiteral("Churn")});
        churn_v3 = vnt_test::register_model(store(), built, {.name = QStringLiteral("Churn")});
        // Puts Sales at a later millisecond than the last Churn version, which makes it the top
        // row.
        QTest::qWait(5);
        sales_v1 = vnt_test::register_model(store(), built, {.name = QStringLiteral("Sales")});
        for (const QString& v : {staged_v1, churn_v1, churn_v2, churn_v3, sales_v1}) QVERIFY(!v.isEmpty());
        // Leaves Churn with a different version in each column: 1 in production, 2 in staging and
        // 3 as the latest without a stage.
        QVERIFY(vnt_test::set_stage(churn_v1, QStringLiteral("Production")));
        QVERIFY(vnt_test::set_stage(churn_v2, QStringLiteral("Staging")));
        QVERIFY(vnt_test::set_stage(staged_v1, QStringLiteral("Staging")));
    }
    void cleanupTestCase() {
        // The manager and the API scope are released while the worker process they use is still
        // running.
        wsm.reset();
        scoped.reset();
        workers.stop_all();
    }
    void init() { main_window = std::make_unique<QWidget>(); }
    // Runs after the case's own pointer has destroyed its dialog. In the other order the window
    // would delete its child dialog first and the pointer would delete it again.
    void cleanup() { main_window.reset(); }

    void fresh_dialog() {
        auto d = make_dialog();
        QCOMPARE(d->windowTitle(), QStringLiteral("Search MLflow  *Registered*  Models"));
        QVERIFY(!d->windowIcon().isNull());
        QCOMPARE(d->ui->results_tree->topLevelItemCount(), 0);
        QVERIFY(!d->ui->results_tree->rootIsDecorated());
        QVERIFY(!d->ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
        QVERIFY(d->ui->buttonBox->button(QDialogButtonBox::Cancel)->isVisible());
        QVERIFY(!d->ui->v_to_use_label->isVisible());
        QVERIFY(!d->ui->v_to_use_combo->isVisible());
        QVERIFY(!d->search_models_thread && !d->selected_model && !d->model_search_result_list && !d->open_mlflow_ui);
        QCOMPARE(d->ui->mlflow_help_button->toolTip(), SearchModelsDialog::MLFLOW_HELP_TEXT);
        // Pins the length of the help text. At more than 500 characters it is long enough to be
        // cut in the box, which help_box() relies on.
        QCOMPARE(SearchModelsDialog::MLFLOW_HELP_TEXT.size(), 547);
        // Holds because this case runs before those that search: Qt Test runs the slots in the
        // order of their declaration and the log is shared.
        QCOMPARE(worker->request_count(QStringLiteral("SearchModelsRequest")), 0);
    }

    void help_box() {
        auto d = make_dialog();
        BoxLog boxes;
        // Set up before the press, so that the log is already waiting when the box opens.
        boxes.expect(QMessageBox::NoButton, d.get());
        QTest::mouseClick(d->ui->mlflow_help_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
        QCOMPARE(boxes.titles[0], QStringLiteral("MLflow UI"));
        // The box shows the first 500 of the 547 characters and marks the cut with two rows of
        // dots.
        QCOMPARE(boxes.texts[0], SearchModelsDialog::MLFLOW_HELP_TEXT.left(500) + QStringLiteral("...\n..."));
    }

    void rows_and_choices() {
        auto d = make_dialog();
        // An empty filter matches everything, so all three models come back.
        QVERIFY(search(*d, QString()));
        QTreeWidget* tree = d->ui->results_tree;
        QCOMPARE(tree->topLevelItemCount(), 3);
        // Newest registration first; a version cell without its stage stays empty.
        QCOMPARE(row_texts(tree->topLevelItem(0)), (QStringList{"Sales  ", cell(1, created_ms(sales_v1)), "", ""}));
        QCOMPARE(row_texts(tree->topLevelItem(1)),
                 (QStringList{"Churn  ", cell(3, created_ms(churn_v3)), cell(2, created_ms(churn_v2)), cell(1, created_ms(churn_v1))}));
        // The single version is both the latest and the one in staging, so it fills two cells.
        QCOMPARE(row_texts(tree->topLevelItem(2)), (QStringList{"Staged only  ", cell(1, created_ms(staged_v1)), cell(1, created_ms(staged_v1)), ""}));
        QCOMPARE(d->ui->v_to_use_label->text(), QStringLiteral("Please select a model, or"));
        QVERIFY(d->ui->v_to_use_label->isVisible());
        QVERIFY(!d->ui->v_to_use_combo->isVisible());
        QVERIFY(!d->ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());

        select_row(*d, 1);
        QCOMPARE(d->selected_model.value_or(QString()), QStringLiteral("Churn"));
        // One choice for each filled version cell, with "latest" at the end and preselected even
        // though production and staging are there.
        QCOMPARE(combo_items(d->ui->v_to_use_combo), (QStringList{"production", "staging", "latest"}));
        QCOMPARE(d->ui->v_to_use_combo->currentText(), QStringLiteral("latest"));
        QCOMPARE(d->ui->v_to_use_label->text(), QStringLiteral("Version to use:"));
        QVERIFY(d->ui->v_to_use_combo->isVisible());
        QVERIFY(d->ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());

        select_row(*d, 0);
        QCOMPARE(d->selected_model.value_or(QString()), QStringLiteral("Sales"));
        // The choices of the row selected before are gone; Sales has no staged version, so just
        // "latest" remains.
        QCOMPARE(combo_items(d->ui->v_to_use_combo), QStringList{"latest"});

        select_row(*d, 2);
        QCOMPARE(combo_items(d->ui->v_to_use_combo), (QStringList{"staging", "latest"}));

        // A double click accepts with the proposed choice.
        QTreeWidgetItem* churn = tree->topLevelItem(1);
        const QRect rect = tree->visualItemRect(churn);
        // The selection was on row 2, so the single click moves it back to Churn before the double
        // click accepts.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(d->selected_model.value_or(QString()), QStringLiteral("Churn"));
        QCOMPARE(d->ui->v_to_use_combo->currentText(), QStringLiteral("latest"));

        // A new search resets the choice.
        d->show();
        // The field is still empty from the first search, so the filter is exactly "Sal", which
        // matches Sales alone among the three names.
        QTest::keyClicks(d->ui->model_name_edit, QStringLiteral("Sal"));
        QTest::keyClick(d->ui->model_name_edit, Qt::Key_Return);  // Return searches as the button does
        QTRY_VERIFY_WITH_TIMEOUT(!d->search_models_thread, 60000);
        QCOMPARE(tree->topLevelItemCount(), 1);
        QVERIFY(!d->selected_model);
        QVERIFY(!d->ui->v_to_use_combo->isVisible());
        // The list is emptied as well as hidden, so no choice from the earlier selection is left
        // behind.
        QCOMPARE(d->ui->v_to_use_combo->count(), 0);
    }

    void filter_sent_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("name") << "churn" << QString::fromLatin1(QByteArray("churn").toBase64());
        // Blanks are sent as typed, not trimmed: two spaces become "ICA=", which differs from the
        // empty filter.
        QTest::newRow("blanks only") << "  " << QString::fromLatin1(QByteArray("  ").toBase64());
        // Shows that the text is encoded as UTF-8 before base64: the three letters make four
        // bytes, as ë takes two.
        QTest::newRow("non-ASCII") << QStringLiteral("Zoë") << QString::fromLatin1(QStringLiteral("Zoë").toUtf8().toBase64());
    }
    void filter_sent() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        auto d = make_dialog();
        QVERIFY(search(*d, typed));
        // The log also holds the searches of earlier cases and rows, so the last body is the one
        // this search sent.
        const QJsonObject body = worker->request_bodies(QStringLiteral("SearchModelsRequest")).last();
        // Checked apart from the value, because toString() gives an empty string for a missing key
        // too, and the "empty" row would pass without the field being sent.
        QVERIFY(body.value(QStringLiteral("filter_string_b64")).isString());
        QCOMPARE(body.value(QStringLiteral("filter_string_b64")).toString(), sent);
        QCOMPARE(body.value(QStringLiteral("max_results")).toInt(), 100);
    }

    void nothing_found() {
        auto d = make_dialog();
        QVERIFY(search(*d, QStringLiteral("no such model")));
        QCOMPARE(d->ui->results_tree->topLevelItemCount(), 1);
        QCOMPARE(row_texts(d->ui->results_tree->topLevelItem(0)), (QStringList{"No model found..  ", "", "", ""}));
        QVERIFY(!d->ui->v_to_use_label->isVisible());
        QVERIFY(!d->ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
        // The notice is an ordinary row and can be selected. Its text, without the trailing
        // blanks, even becomes selected_model, but no version is offered and OK stays hidden.
        select_row(*d, 0);
        QCOMPARE(d->selected_model.value_or(QString()), QStringLiteral("No model found.."));
        QCOMPARE(d->ui->v_to_use_combo->count(), 0);
        QVERIFY(!d->ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
    }

    void failed_search() {
        auto d = make_dialog(QStringLiteral("postgresql://user:secret@db/mlflow"));
        BoxLog boxes;
        // Has to come before search(), which runs the event loop while it waits, so the error box
        // can open inside that call.
        boxes.expect(QMessageBox::NoButton, d.get());
        QVERIFY(search(*d, QStringLiteral("churn")));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
        // The message names the scheme of the tracking URI and nothing else from it.
        QCOMPARE(boxes.texts[0], QStringLiteral("An error occurred:\n\nCould not search model..\n\nTracking server postgresql is not "
                                                "supported by this Ruzid Ivedur"));
        // The "Searching models.." row put in at the start must be gone after a failure too.
        QCOMPARE(d->ui->results_tree->topLevelItemCount(), 0);
        QVERIFY(!d->ui->v_to_use_label->isVisible());
        QVERIFY(!d->search_models_thread);
    }

    void second_press_while_searching() {
        worker->held_type = QStringLiteral("SearchModelsRequest");
        // Earlier cases have already sent searches, so the count is compared with its value from
        // before this one.
        const int before = worker->request_count(QStringLiteral("SearchModelsRequest"));
        auto d = make_dialog();
        QTest::mouseClick(d->ui->search_button, Qt::LeftButton);
        // Once one request waits at the gate, the search is certain to be running, and the second
        // press doesn't depend on timing.
        QTRY_COMPARE_WITH_TIMEOUT(worker->waiting.load(), 1, 20000);
        QCOMPARE(d->ui->results_tree->topLevelItemCount(), 1);
        QCOMPARE(row_texts(d->ui->results_tree->topLevelItem(0)), (QStringList{"Searching models..", "", "", ""}));
        BoxLog boxes;
        boxes.expect(QMessageBox::NoButton, d.get());
        QTest::mouseClick(d->ui->search_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
        QCOMPARE(boxes.texts[0], QStringLiteral("Still working on searching models. Please retry in a moment"));
        QCOMPARE(boxes.titles[0], QStringLiteral("Info"));
        // Still one request at the gate: the second press brought up the notice and sent nothing.
        QCOMPARE(worker->waiting.load(), 1);
        // Cleared before the release, so that searches sent from here on pass through without
        // being held.
        worker->held_type.clear();
        worker->release();
        QTRY_VERIFY_WITH_TIMEOUT(!d->search_models_thread, 60000);
        QCOMPARE(worker->request_count(QStringLiteral("SearchModelsRequest")), before + 1);
        QCOMPARE(d->ui->results_tree->topLevelItemCount(), 3);
    }

    void tracking_page_during_search() {
        worker->held_type = QStringLiteral("SearchModelsRequest");
        auto d = make_dialog();
        QTest::mouseClick(d->ui->search_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(worker->waiting.load(), 1, 20000);
        // A guarded pointer, as the dialog is destroyed below and the job may be deleted too; it
        // turns null instead of dangling.
        QPointer<SearchModelsThread> job = d->search_models_thread;
        // Opening the tracking page closes the dialog as accepted and sets open_mlflow_ui, even
        // though a search is still under way.
        QTest::mouseClick(d->ui->open_mlflow_ui_button, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(d->open_mlflow_ui);
        // Closed while the search runs: the job ends on its own, nothing reaches the gone dialog.
        d.reset();
        worker->held_type.clear();
        worker->release();
        QTRY_VERIFY_WITH_TIMEOUT(job && job->isFinished(), 60000);
        // Gives events that were queued when the job ended time to arrive, so a late call or
        // message box would show up in this case.
        QTest::qWait(200);
        // The job belongs to the main window, not to the dialog. Had it been the dialog's child,
        // d.reset() would have deleted a thread that was still running.
        QCOMPARE(job->parent(), main_window.get());
        QVERIFY(job->op_result.success);
        QVERIFY(!vnt_test::visible_top<QMessageBox>());
    }

    void version_cells_data() {
        QTest::addColumn<qint64>("version");  // -1: none
        QTest::addColumn<qint64>("stamp");    // -1: none
        QTest::addColumn<QString>("text");
        const qint64 ms = 1681234567890;  // 11 April 2023 17:36:07.890 UTC
        QTest::newRow("no version") << qint64(-1) << ms << "";
        // Version 0 is treated like a missing version: the whole cell stays empty, although the
        // time is valid.
        QTest::newRow("version 0") << qint64(0) << ms << "";
        QTest::newRow("no time") << qint64(3) << qint64(-1) << " 3  ";
        QTest::newRow("time 0") << qint64(3) << qint64(0) << " 3  ";
        QTest::newRow("milliseconds") << qint64(3) << ms << " 3  (Apr 11 2023 17:36) ";
        // The unit is worked out from the size of the stamp. 1681234567 as seconds, 1681234567890
        // as milliseconds and the same times 1000 as microseconds all show the same minute.
        QTest::newRow("seconds") << qint64(3) << ms / 1000 << " 3  (Apr 11 2023 17:36) ";
        QTest::newRow("microseconds") << qint64(12) << ms * 1000 << " 12  (Apr 11 2023 17:36) ";
        // This is 1 January 2014 UTC. Times before 2015 are left out and the version stands alone;
        // the next row is the first moment that is shown.
        QTest::newRow("before 2015") << qint64(3) << qint64(1388534400000) << " 3  ";
        QTest::newRow("first moment of 2015") << qint64(3) << qint64(1420070400000) << " 3  (Jan 01 2015 00:00) ";
        // 400 days ahead, counted from now so that the row stays in the future whenever the suite
        // runs. The LL suffix matters, as the product does not fit in 32 bits.
        QTest::newRow("in the future") << qint64(3) << QDateTime::currentMSecsSinceEpoch() + 86400000LL * 400 << " 3  ";
    }
    void version_cells() {
        QFETCH(qint64, version);
        QFETCH(qint64, stamp);
        QFETCH(QString, text);
        auto d = make_dialog();
        // Turns the -1 of the data table into an empty optional. Zero stays a real value, so
        // "none" and 0 are tested as separate inputs.
        const auto opt = [](qint64 v) { return v < 0 ? std::optional<qint64>() : std::optional<qint64>(v); };
        QCOMPARE(d->_get_version_str(opt(version), opt(stamp)), text);
    }
};

VNT_TEST_MAIN(TestSearchModelsDialog)
#include "test_search_models_dialog.moc"
