// The prediction dialog driven through its widgets: the local road with model configuration files, the
// feature-to-column rows, the sizes and layout and the proposals, and the tracked road against a real local worker whose tracking
// store the test writes with the core's own registration.
#include "box_log.h"
#include "file_dialog_answer.h"
#include "model_registry_fixture.h"
#include "predict_probe.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "dialogs/predict_dialog.h"
#include "dialogs/search_models_dialog.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_model_search_form.h"
#include "ui_ui_predict_form.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtWidgets>

using vnt_test::BoxLog;
using vnt_test::FileDialogAnswerer;

namespace {

// A model configuration file's text, as the core writes it.
QString conf_text(const QString& name, const QStringList& features, const QStringList& helps = {},
                  const QString& contact = {}, const QString& label = QStringLiteral("churned")) {
    // Two helper lists may be shorter than the features: `helps` defaults to empty and `contact`
    // to a null string. With the defaults, the text describes a model that a local load accepts.
    vantoracore::ModelConfParser c;
    c.name = name;
    c.desc = QStringLiteral("Predicts who leaves");
    c.contact = contact;
    c.predicted_label_name = label;
    // Verification wants a model folder or a model URI, as the "fails verification" row of
    // local_road_data shows. No test creates this folder, and the files naming it still load, so
    // the local road does not depend on its existence.
    c.model_dir = QStringLiteral("/home/ubuntu/models/x/v1");
    c.features_list = features;
    c.features_help_list = helps;
    return c.to_text();
}

// Creates missing parent folders first, so a path such as "one/a.conf" in a fresh temporary folder
// works. The result is false if the file cannot be opened or fewer bytes are accepted than given;
// callers wrap it in QVERIFY so a test does not go on with a half-made file.
bool write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs `action` once `ready` holds, polling on the event loop (for answers inside a modal dialog).
void when(std::function<bool()> ready, std::function<void()> action, int tries = 3000) {
    // Each check is a fresh single-shot timer, so no stack builds up and the nested event loop of
    // a modal dialog keeps running between checks. With 3000 tries at 20 ms the wait lasts about
    // 60 seconds; after that `action` runs although `ready` is still false, so an action has to
    // check its own objects.
    QTimer::singleShot(20, qApp, [ready, action, tries] {
        if (ready() || tries <= 0) action();
        else when(ready, action, tries - 1);
    });
}

// Plain files sorted by name, without subfolders. A folder that does not exist gives an empty list
// as well, so an empty result does not prove that the folder is there.
QStringList files_in(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// Why the shown details are not laid out whole, empty when they are: name, description, label and features
// each get the height they need, one below the other, inside the dialog.
QString layout_fault(PredictDialog& d) {
    // Pending layout requests are delivered first and the layout is then activated by hand,
    // because the geometry read below would otherwise still be that from before the last change of
    // text or rows.
    QCoreApplication::processEvents();
    if (d.layout()) d.layout()->activate();
    // The order of this table is the expected order from top to bottom, since each part is
    // compared with the one before it. The short names go into the returned text, so a failed
    // QCOMPARE against an empty string tells which part is wrong.
    const struct {
        QWidget* w;
        const char* what;
    } parts[] = {{d.ui->model_name_label, "name"},
                 {d.ui->model_description_label, "description"},
                 {d.ui->predicted_label_name_line_edit, "label"},
                 {d.ui->model_parameters_label, "features title"},
                 {d.ui->params_scroll_area, "features"}};
    // Starts as a null rectangle, which is not valid, so the first part is not compared with
    // anything above it.
    QRect previous;
    for (const auto& p : parts) {
        if (!p.w->isVisible()) return QStringLiteral("%1 hidden").arg(QLatin1String(p.what));
        // The parts can sit in different parent widgets, so their positions are mapped to the
        // dialog's coordinates before they are compared with each other and with the dialog's
        // rectangle.
        const QRect r(p.w->mapTo(&d, QPoint(0, 0)), p.w->size());
        // A label that wraps needs a height that depends on its width: the narrower it is, the
        // more lines it takes. For such widgets the need is asked for at the width they really
        // got; for others the minimum size hint is enough.
        const int needed = p.w->hasHeightForWidth() ? p.w->heightForWidth(r.width()) : p.w->minimumSizeHint().height();
        if (r.height() < needed) return QStringLiteral("%1 %2 px high, needs %3").arg(QLatin1String(p.what)).arg(r.height()).arg(needed);
        if (!d.rect().contains(r)) return QStringLiteral("%1 outside the dialog").arg(QLatin1String(p.what));
        // QRect::bottom() is top + height - 1: a part at 10 that is 20 high ends at 29, and a
        // following part that starts at 30 passes.
        if (previous.isValid() && r.top() < previous.bottom())
            return QStringLiteral("%1 overlaps what is above it").arg(QLatin1String(p.what));
        previous = r;
    }
    return {};
}

// Feature rows a user sees whole without scrolling.
int whole_rows(PredictDialog& d) {
    // Lets the scroll area place freshly made rows before they are measured.
    QCoreApplication::processEvents();
    QWidget* viewport = d.ui->params_scroll_area->viewport();
    int rows = 0;
    for (QComboBox* c : d.feature_combo_list) {
        // Mapping to the viewport takes the scroll position into account. A row that is cut by the
        // upper or lower edge is not contained in the viewport's rectangle and does not count.
        const QRect r(c->mapTo(viewport, QPoint(0, 0)), c->size());
        if (c->isVisible() && viewport->rect().contains(r)) ++rows;
    }
    return rows;
}

// The rows' widgets, each list as long as the features.
bool rows_match(PredictDialog& d, qsizetype n) {
    // The help list must have the full length too, although not every feature has help: a feature
    // without it holds a null entry, so one index reaches the label, the combo box and the help of
    // the same feature in all three lists.
    return d.feature_label_list.size() == n && d.feature_combo_list.size() == n && d.feature_help_label_list.size() == n;
}

}  // namespace

// One worker process and one tracking store serve all tests, while each test gets its own parent
// window and builds its own dialogs. Local loads are finished when the click on the load button
// returns, so those tests look at the result straight away. Tracked loads run in a job, so those
// tests wait until the load button is enabled again. Models registered by one test stay in the
// shared store, which is why the tests use different model names.
class TestPredictDialog : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    // Kept for the whole run because the worksheet session in `wsm` is opened on it.
    vantoracore::CloudNodePtr agent;
    // Lets a test hold back a type of request or script the next answer to it, so that a load can
    // be caught in the middle or can bring content that the real worker would not send.
    std::shared_ptr<vnt_test::GatedWorker> worker;
    std::unique_ptr<vnt_test::ScopedApiManager> scoped;
    std::shared_ptr<vantoracore::WorksheetManager> wsm;  // a session on the worker
    std::unique_ptr<QWidget> main_window;                // the dialogs' and jobs' parent
    // Holds the shared store and the folder where models are built. It lives as long as the test
    // object, so models stay available between tests.
    QTemporaryDir tmp;
    int ok_calls = 0;
    // Not owned. It points at a dialog held by the running test and is set back to null by init().
    PredictDialog* ok_dialog = nullptr;
    // True if, at the moment of the callback, the dialog was already hidden and its result was
    // Accepted. This pins the order: the dialog closes first and calls back second.
    bool ok_saw_hidden = false;

    std::unique_ptr<PredictDialog> make_dialog(const QStringList& columns = {QStringLiteral("age"), QStringLiteral("income")}) {
        // The dialog has both an owning pointer and a parent widget. That works because the test's
        // local pointer destroys the dialog before cleanup() deletes the parent, and a destroyed
        // child removes itself from its parent. A dialog that outlived its test would be deleted
        // twice.
        auto d = std::make_unique<PredictDialog>(main_window.get(), wsm, 7, columns, [this](PredictDialog* dialog) {
            ++ok_calls;
            ok_dialog = dialog;
            ok_saw_hidden = !dialog->isVisible() && dialog->result() == QDialog::Accepted;
        }, vantoracore::core_conf_glbl().mlflow__db_conn_str());
        return d;
    }

    // Entry 0 is MLflow, which a new dialog starts with, and entry 1 is the local computer.
    // Changing the entry clears the path, so this has to come before load_path().
    static void choose_local(PredictDialog& d) { d.ui->model_location_combo->setCurrentIndex(1); }

    // Types the path and presses "Load  ".
    static void load_path(PredictDialog& d, const QString& path) {
        // Clears what an earlier load left, since keyClicks types into the existing text. Blanks
        // in `path` are typed as they are, which the tracked tests use to see them trimmed.
        d.ui->model_path_line_edit->clear();
        QTest::keyClicks(d.ui->model_path_line_edit, path);
        QTest::mouseClick(d.ui->load_model_button, Qt::LeftButton);
    }

    // A plain folder path. The tracking setting needs "file:" in front of it, while
    // register_model() takes the path without it.
    QString store() const { return tmp.path() + QStringLiteral("/store"); }

private Q_SLOTS:
    // The order matters: the worker has to run before a session can be opened on it, and the
    // session must hold a worksheet before a dialog is given it. If a QVERIFY fails here, Qt Test
    // skips the test functions.
    void initTestCase() {
        QVERIFY(tmp.isValid());
        workers.init(false);
        agent = workers.launch(QStringLiteral("predict"));
        QVERIFY(agent);
        worker = std::make_shared<vnt_test::GatedWorker>();
        scoped = std::make_unique<vnt_test::ScopedApiManager>(worker);
        wsm = std::make_shared<vantoracore::WorksheetManager>(agent);
        // The worksheet has three columns, yet the dialogs get their column names as a separate
        // argument, so a test can offer other columns without loading another sheet.
        QVERIFY(vnt_test::load_on_worker(*wsm, "age,income,city\n30,1000,a\n40,2000,b\n").success);
        QVERIFY(QDir().mkpath(store()));
        // This setting is global to the process. A test that changes it has to put it back, or the
        // tests after it would look for their models in the wrong store.
        vantoracore::core_conf_glbl().set_mlflow__db_conn_str(QStringLiteral("file:") + store());
    }
    // Taken down in the reverse order of the setup: the session and the scoped manager go while
    // the worker still runs, and the worker is stopped last.
    void cleanupTestCase() {
        wsm.reset();
        scoped.reset();
        workers.stop_all();
    }
    // Runs before each data row as well, so the counters describe a single row and a test can
    // expect exactly one callback.
    void init() {
        main_window = std::make_unique<QWidget>();
        ok_calls = 0;
        ok_dialog = nullptr;
        ok_saw_hidden = false;
    }
    // Deletes the jobs still parented to the window too, such as the one that outlives its dialog
    // in closed_while_loading().
    void cleanup() { main_window.reset(); }

    // ---- frame, locations, sizes ----------------------------------------------------------------------

    void fresh_dialog() {
        auto d = make_dialog();
        d->show();
        QCOMPARE(d->windowTitle(), QStringLiteral("Predict the unknown using AI/ML models"));
        QCOMPARE(d->ui->model_location_combo->currentText(), QStringLiteral("MLflow"));
        QVERIFY(d->is_mlflow_location());
        QVERIFY(!d->is_s3_location());
        QCOMPARE(d->ui->model_path_label->text(), QStringLiteral("Model URI:"));
        QCOMPARE(d->ui->model_path_line_edit->placeholderText(), QStringLiteral("Model or run URI. You can click [...] to search"));
        QCOMPARE(d->ui->model_path_line_edit->text(), QString());
        QVERIFY(!d->ui->model_details_frame->isVisible());
        QVERIFY(!d->ui->open_model_ws_button->isVisible());
        // Nothing is loaded, no folder is remembered and the tracking page is not asked for: the
        // state that the callback would see if OK were pressed at once.
        QVERIFY(!d->model_conf && !d->model_conf_data && !d->last_used_folder && !d->open_mlflow_ui);
        // isVisibleTo() tells whether the widget would show if the dialog did, so a hidden frame
        // around it counts as hidden too.
        QVERIFY(!d->ui->temp_field_name_label->isVisibleTo(d.get()));
        // An index of -1 means the form's sample combo box is not in the grid, which leaves row 0
        // free for the first feature of a model.
        QCOMPARE(d->ui->params_grid_layout->indexOf(d->ui->temp_param_combo), -1);
        QVERIFY(!d->ui->params_scroll_area->isVisibleTo(d.get()));
        QVERIFY(rows_match(*d, 0));
        QCOMPARE(d->size(), QSize(600, 180));
        QVERIFY(!d->ui->header_img_label->pixmap().isNull());
    }

    // A path typed for one location means nothing in the other, so the text must be gone after a
    // change in either direction, together with the changed label and placeholder.
    void location_change() {
        auto d = make_dialog();
        d->show();
        QTest::keyClicks(d->ui->model_path_line_edit, QStringLiteral("models:/x/1"));
        choose_local(*d);
        QVERIFY(!d->is_mlflow_location() && !d->is_s3_location());
        QCOMPARE(d->ui->model_path_label->text(), QStringLiteral("Model path:"));
        QCOMPARE(d->ui->model_path_line_edit->placeholderText(), QStringLiteral("Please enter model path on your computer"));
        QCOMPARE(d->ui->model_path_line_edit->text(), QString());
        QTest::keyClicks(d->ui->model_path_line_edit, QStringLiteral("/some/file.conf"));
        d->ui->model_location_combo->setCurrentIndex(0);
        QCOMPARE(d->ui->model_path_label->text(), QStringLiteral("Model URI:"));
        QCOMPARE(d->ui->model_path_line_edit->text(), QString());
    }

    // ---- the local road -------------------------------------------------------------------------------

    void local_road_data() {
        QTest::addColumn<QString>("file");    // relative to the case folder; "" types an empty path
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("make");        // 0 none, 1 file, 2 folder
        QTest::addColumn<QString>("box");     // expected box text; "%1" is the typed path
        QTest::addColumn<bool>("loaded");
        // The same well-formed text is used for accepted and refused rows, so in the "other
        // ending" row the file name alone causes the refusal.
        const QByteArray good = conf_text(QStringLiteral("Churn"), {QStringLiteral("age"), QStringLiteral("income")}).toUtf8();
        QTest::newRow("missing path") << "nothing/model.txt" << QByteArray() << 0 << "File doesn't exist. \n%1" << false;
        // With an empty path nothing follows the line break, so the expected text has no "%1" to
        // fill in.
        QTest::newRow("empty path") << "" << QByteArray() << 0 << "File doesn't exist. \n" << false;
        // ".conf" stands inside the name but not at its end. The file exists and its content is
        // good, so the check has to look at the last ending.
        QTest::newRow("other ending") << "model.conf.txt" << good << 1 << "Please select a model configuration (.conf) file." << false;
        // The ending is compared without regard to case.
        QTest::newRow("capital ending") << "MODEL.CONF" << good << 1 << "" << true;
        // A folder passes both the existence check and the check of the ending, and is refused
        // when it comes to reading.
        QTest::newRow("folder named .conf") << "x.conf" << QByteArray() << 2 << "Could not read %1: it is a folder" << false;
        // The byte e9 opens a multi-byte sequence in UTF-8 and needs continuation bytes after it.
        // A line break follows instead, so the text is refused rather than shown with replacement
        // characters.
        QTest::newRow("not UTF-8") << "latin.conf" << QByteArray("[model]\nname = caf\xe9\n") << 1
                                   << "Could not read %1: it is not UTF-8 text" << false;
        // The file has its section and a name, so it parses, but verification fails. All three
        // problems come in one message, joined by commas, instead of one box per problem.
        QTest::newRow("fails verification") << "bad.conf" << QByteArray("[model]\nname = Churn\n") << 1
                                            << "An error occurred:\n\nCould not parse model .conf file. \nThe model has no "
                                               "predicted label name, The model lists no features, The model names neither a "
                                               "model folder nor a model URI."
                                            << false;
        QTest::newRow("not a configuration") << "plain.conf" << QByteArray("just text\n") << 1
                                             << "An error occurred:\n\nCould not parse model .conf file. \nThe model "
                                                "configuration has no [model] section."
                                             << false;
        QTest::newRow("good") << "good.conf" << good << 1 << "" << true;
    }
    // The label defaults to a column the worksheet does not have yet: a worksheet that holds the model's
    // target (as the one it was trained on does) gets "<target>_predicted".
    void label_defaults_to_a_new_column_data() {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("label");
        QTest::newRow("target not in the worksheet") << QStringList{"age", "income"} << "churned";
        QTest::newRow("target in the worksheet") << QStringList{"age", "income", "churned"} << "churned_predicted";
        // Column names are compared without regard to case: "Churned" already blocks "churned", so
        // the suffix is added to the model's own spelling.
        QTest::newRow("other case") << QStringList{"age", "income", "Churned"} << "churned_predicted";
        // Both "churned" and "churned_predicted" are taken, so a number is appended, and counting
        // starts at 2.
        QTest::newRow("that one taken too") << QStringList{"age", "churned", "churned_predicted", "income"}
                                            << "churned_predicted_2";
    }
    void label_defaults_to_a_new_column() {
        QFETCH(QStringList, columns);
        QFETCH(QString, label);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("churn.conf"));
        // The features are the same in every row and the default target is "churned"; only the
        // worksheet's columns differ, so a different label can come from nothing but them.
        QVERIFY(write_bytes(path, conf_text(QStringLiteral("Churn"), {QStringLiteral("age"), QStringLiteral("income")}).toUtf8()));
        auto d = make_dialog(columns);
        d->show();
        choose_local(*d);
        load_path(*d, path);
        QTRY_VERIFY(d->model_conf.has_value());
        QCOMPARE(d->ui->predicted_label_name_line_edit->text(), label);
    }

    void local_road() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(int, make);
        QFETCH(QString, box);
        QFETCH(bool, loaded);
        QTemporaryDir dir;
        // An empty name stays an empty path. dir.filePath("") would give the folder itself, which
        // exists and would test something else.
        const QString path = file.isEmpty() ? QString() : dir.filePath(file);
        if (make == 1) QVERIFY(write_bytes(path, bytes));
        if (make == 2) QVERIFY(QDir().mkpath(path));
        auto d = make_dialog();
        d->show();
        choose_local(*d);
        BoxLog boxes;
        // Announced before the click, because the box may open while the click is still being
        // handled and has to be answered then.
        if (!box.isEmpty()) boxes.expect(QMessageBox::NoButton, d.get());
        load_path(*d, path);
        if (!box.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
            // arg() is applied only if the text has a place for it; otherwise Qt prints a warning
            // about a missing argument.
            QCOMPARE(boxes.texts[0], box.contains(QLatin1String("%1")) ? box.arg(path) : box);
        }
        // The raw text, the parsed configuration and the visible details come and go together.
        // After a refusal none of the three may be left.
        QCOMPARE(d->model_conf_data.has_value(), loaded);
        QCOMPARE(d->model_conf.has_value(), loaded);
        QCOMPARE(d->ui->model_details_frame->isVisible(), loaded);
        if (loaded) {
            // The file's text is kept unchanged next to the parsed form, not written anew from it.
            QCOMPARE(*d->model_conf_data, QString::fromUtf8(bytes));
            QCOMPARE(d->ui->model_name_label->text(), QStringLiteral("Churn"));
            QCOMPARE(d->ui->model_description_label->text(), QStringLiteral("Predicts who leaves"));
            QCOMPARE(d->ui->predicted_label_name_line_edit->text(), QStringLiteral("churned"));
            QCOMPARE(d->get_selected_features(), (QStringList{"age", "income"}));
            // Two features give 280 + 30 * 2 = 340 pixels. A refused file leaves the 180 of a
            // dialog without a model.
            QCOMPARE(d->size(), QSize(600, 280 + 30 * 2));
            QCOMPARE(layout_fault(*d), QString());
            QCOMPARE(whole_rows(*d), 2);
        } else {
            QCOMPARE(d->size(), QSize(600, 180));
        }
    }

    // A refused file after a good one: the good model's configuration is forgotten, so OK cannot predict with it.
    void refused_file_forgets_the_earlier_model() {
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.conf"));
        const QString bad = dir.filePath(QStringLiteral("bad.conf"));
        QVERIFY(write_bytes(good, conf_text(QStringLiteral("Churn"), {QStringLiteral("age")}).toUtf8()));
        // This text has a name but no label, features or model location, so it is read and then
        // fails verification. The failure comes late, after a good model has already been shown.
        QVERIFY(write_bytes(bad, "[model]\nname = Other\n"));
        auto d = make_dialog();
        d->show();
        choose_local(*d);
        load_path(*d, good);
        QVERIFY(d->model_conf_data);
        BoxLog boxes;
        boxes.expect(QMessageBox::NoButton, d.get());
        load_path(*d, bad);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
        QVERIFY(!d->model_conf_data && !d->model_conf);
        QVERIFY(!d->ui->model_details_frame->isVisible());
        // OK is not blocked without a model: the dialog is accepted and the callback runs. The
        // receiver therefore has to look at model_conf_data itself, and finds the refused path
        // still in the edit field.
        QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(ok_calls, 1);
        QVERIFY(ok_saw_hidden);
        QVERIFY(!ok_dialog->model_conf_data);
        QCOMPARE(ok_dialog->ui->model_path_line_edit->text(), bad);
    }

    void second_conf_replaces_rows_and_contact() {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("a.conf"));
        const QString second = dir.filePath(QStringLiteral("b.conf"));
        // The middle help text is empty on purpose, and the last one contains markup, to show that
        // text from a file is not rendered as rich text.
        QVERIFY(write_bytes(first, conf_text(QStringLiteral("Churn"), {"age", "income", "city"}, {"years", "", "<b>town</b>"}).toUtf8()));
        QVERIFY(write_bytes(second, conf_text(QStringLiteral("Spend"), {"income"}, {}, QStringLiteral("ann@example.com"), QStringLiteral("spend")).toUtf8()));
        auto d = make_dialog({"age", "income", "city"});
        d->show();
        choose_local(*d);
        load_path(*d, first);
        QVERIFY(rows_match(*d, 3));
        // Rows named by position; help labels only where there is help, shown as plain text.
        QLabel* label2 = d->feature_label_list[2];
        QCOMPARE(label2->objectName(), QStringLiteral("feature_label_2"));
        QCOMPARE(label2->text(), QStringLiteral("city : "));
        QCOMPARE(label2->textFormat(), Qt::PlainText);
        QCOMPARE(label2->toolTip(), QStringLiteral("<b>town</b>"));
        QCOMPARE(label2->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        QLabel* help2 = d->feature_help_label_list[2];
        QVERIFY(help2);
        QCOMPARE(help2->objectName(), QStringLiteral("field_help_label_2"));
        QCOMPARE(help2->text(), QStringLiteral("<b>town</b>"));
        QVERIFY(help2->textFormat() == Qt::PlainText && help2->wordWrap());
        QCOMPARE(help2->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        // Feature 1 has an empty help text, so its entry is null and no label widget is made. The
        // entry stays in the list so that feature 2 keeps index 2.
        QVERIFY(!d->feature_help_label_list[1]);
        QVERIFY(!d->findChild<QLabel*>(QStringLiteral("field_help_label_1")));
        QCOMPARE(d->feature_label_list[1]->toolTip(), QString());
        QCOMPARE(d->feature_help_label_list[0]->text(), QStringLiteral("years"));
        // The column list: nothing, then every worksheet column; no free text.
        QComboBox* combo0 = d->feature_combo_list[0];
        QCOMPARE(combo0->objectName(), QStringLiteral("feature_combo_0"));
        // One blank entry plus three worksheet columns makes four. The blank comes first, so
        // worksheet column k is item k + 1 and "city" is item 3.
        QCOMPARE(combo0->count(), 4);
        QCOMPARE(combo0->itemText(0), QString());
        QCOMPARE(combo0->itemText(3), QStringLiteral("city"));
        QCOMPARE(combo0->currentText(), QStringLiteral("age"));
        QVERIFY(!combo0->isEditable());
        QCOMPARE(combo0->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        // The grid row is the feature's position. Column 0 holds the name, column 1 the combo box
        // and column 2 the help, which stays an empty cell where there is none.
        QCOMPARE(d->ui->params_grid_layout->itemAtPosition(2, 0)->widget(), label2);
        QCOMPARE(d->ui->params_grid_layout->itemAtPosition(2, 1)->widget(), d->feature_combo_list[2]);
        QCOMPARE(d->ui->params_grid_layout->itemAtPosition(2, 2)->widget(), help2);
        QVERIFY(!d->ui->params_grid_layout->itemAtPosition(1, 2));
        QCOMPARE(d->get_selected_features(), (QStringList{"age", "income", "city"}));
        QCOMPARE(d->ui->model_description_label->text(), QStringLiteral("Predicts who leaves"));
        // Three features give 280 + 30 * 3 = 370.
        QCOMPARE(d->size(), QSize(600, 280 + 30 * 3));

        // Loaded into the same dialog without a change of location, so the load itself has to
        // remove the three old rows.
        load_path(*d, second);
        QVERIFY(rows_match(*d, 1));
        // The first model's rows are out of the grid and hidden.
        QVERIFY(!label2->isVisible() && !help2->isVisible());
        // `label2` and `help2` are still used after the reload, so this test relies on replaced
        // rows being hidden and taken out of the grid without being deleted on the spot.
        QCOMPARE(d->ui->params_grid_layout->indexOf(label2), -1);
        QCOMPARE(d->ui->params_grid_layout->itemAtPosition(0, 1)->widget(), d->feature_combo_list[0]);
        QCOMPARE(d->ui->model_name_label->text(), QStringLiteral("Spend"));
        // The contact gets a line of its own below the description. The first model had no
        // contact, and its description stood alone.
        QCOMPARE(d->ui->model_description_label->text(), QStringLiteral("Predicts who leaves\nContact: ann@example.com"));
        QCOMPARE(d->ui->predicted_label_name_line_edit->text(), QStringLiteral("spend"));
        QCOMPARE(d->get_selected_features(), QStringList{"income"});
        // One feature gives 280 + 30 = 310, unless the details need more at this platform's font
        // sizes.
        QCOMPARE(d->size(), QSize(600, std::max(310, d->minimumHeight())));
        QCOMPARE(layout_fault(*d), QString());
    }

    // The dialog is 600 wide and grows by 30 for each of the model's first ten features, the rest scroll; the
    // layout stays whole. A location change returns to the look without a model and keeps what was loaded.
    void sizes_data() {
        QTest::addColumn<int>("features");
        QTest::addColumn<int>("height");
        // The height is 280 + 30 * min(features, 10): 310 for one, 370 for three, 580 for ten, and
        // still 580 for twenty-five.
        QTest::newRow("one") << 1 << 310;
        QTest::newRow("three") << 3 << 370;
        QTest::newRow("ten") << 10 << 580;
        QTest::newRow("twenty-five") << 25 << 580;
    }
    void sizes() {
        QFETCH(int, features);
        QFETCH(int, height);
        QTemporaryDir dir;
        QStringList names;
        // The names f0, f1 and so on are unlike the worksheet's columns. Rows are made for all of
        // them even if no column is proposed.
        for (int i = 0; i < features; ++i) names << QStringLiteral("f%1").arg(i);
        vantoracore::ModelConfParser c;
        c.name = QStringLiteral("Wide");
        c.desc = QStringLiteral("Predicts who leaves");
        c.predicted_label_name = QStringLiteral("churned");
        c.model_dir = QStringLiteral("/home/ubuntu/models/x/v1");
        c.features_list = names;
        const QString path = dir.filePath(QStringLiteral("m.conf"));
        QVERIFY(write_bytes(path, c.to_text().toUtf8()));
        auto d = make_dialog();
        d->show();
        choose_local(*d);
        load_path(*d, path);
        // Where this platform's fonts make the details taller than the rule allows for, their minimum wins.
        QCOMPARE(d->width(), 600);
        QCOMPARE(d->height(), std::max(height, d->minimumHeight()));
        // From three features on, the height has to follow the rule exactly. With a single feature
        // the minimum height may be larger than 310, which the line above allows for.
        if (features >= 3) QCOMPARE(d->height(), height);
        QCOMPARE(layout_fault(*d), QString());
        QVERIFY(rows_match(*d, features));
        // One feature must be whole on screen, and from three on at least three must be; with
        // twenty-five the rest is reached by scrolling. The count goes into the failure message.
        QVERIFY2(whole_rows(*d) >= std::min(features, 3), qPrintable(QString::number(whole_rows(*d))));
        // Back to the first location: the size returns to 180 and the rows are dropped, but the
        // loaded configuration text is not forgotten, unlike after a refused file.
        d->ui->model_location_combo->setCurrentIndex(0);
        QCOMPARE(d->size(), QSize(600, 180));
        QVERIFY(rows_match(*d, 0));
        QVERIFY(d->model_conf_data);
    }

    // A long name and a description that wraps over several lines, a label and features with help: each
    // gets its own place (they once painted over each other at a fixed height).
    void details_laid_out_whole() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.conf"));
        vantoracore::ModelConfParser c;
        c.name = QStringLiteral("Customer churn in the northern region, gradient boosted, second quarter model");
        // About 400 characters, far more than one line at a width of 600, so the label's height
        // really depends on its width.
        c.desc = QStringLiteral("Predicts which customers leave within ninety days. ").repeated(8);
        c.contact = QStringLiteral("ann@example.com");
        c.predicted_label_name = QStringLiteral("churned");
        c.model_dir = QStringLiteral("/home/ubuntu/models/x/v1");
        c.features_list = {"age", "income", "city", "tenure", "plan"};
        // The help list runs parallel to the features, so "city" needs an empty entry to keep
        // "months" with "tenure".
        c.features_help_list = {"years", "per month", "", "months", "the price plan"};
        QVERIFY(write_bytes(path, c.to_text().toUtf8()));
        auto d = make_dialog({"age", "income", "city", "tenure", "plan"});
        d->show();
        choose_local(*d);
        load_path(*d, path);
        QVERIFY(d->ui->model_details_frame->isVisible());
        QCOMPARE(layout_fault(*d), QString());
        // The long texts take their place from the rows, which scroll: the last one is still the user's to set.
        QVERIFY(whole_rows(*d) >= 1);
        QCOMPARE(d->get_selected_features(), (QStringList{"age", "income", "city", "tenure", "plan"}));
        // "age" is already used by the first feature. A user may take a column twice, although the
        // proposals hand out each column once.
        QVERIFY(vnt_test::choose_feature_column(d.get(), 4, QStringLiteral("age")));
        QCOMPARE(d->get_selected_features(), (QStringList{"age", "income", "city", "tenure", "age"}));
    }

    // A model of thousands of features: a row of widgets each, exact names proposed, a user's pick anywhere in
    // them and the typed label are what OK hands over, in model order.
    void thousands_of_features() {
        constexpr int n = 3000;
        QStringList names, columns;
        for (int i = 0; i < n; ++i) names << QStringLiteral("feature_%1").arg(i);
        // Starts at feature_2999 and goes down in steps of 150 to feature_149, which gives 20
        // names in the reverse of model order. A proposal by position instead of by name would
        // fail.
        for (int i = n - 1; i >= 0; i -= 150) columns << names[i];  // 20 columns, in another order
        columns << QStringLiteral("other");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("wide.conf"));
        QVERIFY(write_bytes(path, conf_text(QStringLiteral("Wide"), names).toUtf8()));
        auto d = make_dialog(columns);
        d->show();
        // Counted before the load, because the dialog has combo boxes of its own. The difference
        // afterwards has to be exactly one for each feature.
        const int combos = d->findChildren<QComboBox*>().size();
        choose_local(*d);
        load_path(*d, path);
        QVERIFY(rows_match(*d, n));
        QCOMPARE(d->findChildren<QComboBox*>().size(), combos + n);
        QCOMPARE(d->feature_label_list[n - 1]->objectName(), QStringLiteral("feature_label_%1").arg(n - 1));
        QCOMPARE(d->size(), QSize(600, 580));
        QCOMPARE(layout_fault(*d), QString());
        QStringList expected;
        // Neighbours such as feature_2998 and feature_2999 are very similar, but the exact name
        // takes the column, and a column is given once. The 2980 other features stay blank.
        for (int i = 0; i < n; ++i) expected << (columns.contains(names[i]) ? names[i] : QString());
        QCOMPARE(d->get_selected_features(), expected);
        // The user's own choices: the last feature takes "other", a proposed one is cleared.
        QVERIFY(vnt_test::choose_feature_column(d.get(), n - 1, QStringLiteral("other")));
        // Index 149 is feature_149, the last name the loop above put into the columns, so a real
        // proposal is being cleared here.
        QVERIFY(vnt_test::choose_feature_column(d.get(), 150 - 1, QString()));
        expected[n - 1] = QStringLiteral("other");
        expected[149] = QString();
        d->ui->predicted_label_name_line_edit->setText(QStringLiteral("wide_label"));
        QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(ok_calls, 1);
        // Read through the pointer from the callback, after the dialog was closed: the choices
        // must outlive the closing, as the receiver reads them then.
        QCOMPARE(ok_dialog->get_selected_features(), expected);
        QCOMPARE(ok_dialog->ui->predicted_label_name_line_edit->text(), QStringLiteral("wide_label"));
    }

    void picker() {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("one/a.conf"));
        const QString other = dir.filePath(QStringLiteral("two/b.conf"));
        QVERIFY(write_bytes(first, conf_text(QStringLiteral("A"), {"age"}).toUtf8()));
        QVERIFY(write_bytes(other, conf_text(QStringLiteral("B"), {"income"}).toUtf8()));
        // The answerer below captures this list by reference, so the test changes the next reply
        // by changing the list. An empty list stands for a cancelled file dialog.
        QStringList answer{first, other};
        FileDialogAnswerer files([&answer](const FileDialogRequest&) { return FileDialogAnswer{answer, {}}; });
        auto d = make_dialog();
        d->show();
        choose_local(*d);
        QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton);
        QCOMPARE(files.requests.size(), 1);
        QCOMPARE(files.requests[0].kind, FileDialogKind::OPEN_FILES);
        QCOMPARE(files.requests[0].caption, QStringLiteral("Open File"));
        // Nothing has been picked yet, so no start folder is passed.
        QCOMPARE(files.requests[0].dir, QString());
        QCOMPARE(files.requests[0].filter, QStringLiteral("AI/ML model configuration file (*.conf)"));
        // Only the first file is loaded.
        QCOMPARE(d->ui->model_path_line_edit->text(), first);
        QCOMPARE(d->ui->model_name_label->text(), QStringLiteral("A"));
        // The folder of the picked file is remembered, not the file.
        QCOMPARE(d->last_used_folder.value_or(QString()), QFileInfo(first).absolutePath());
        // Cancel keeps everything; the next pick starts in the folder of the last one.
        const QSize loaded = d->size();
        answer.clear();
        QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton);
        QCOMPARE(files.requests[1].dir, QFileInfo(first).absolutePath());
        QCOMPARE(d->ui->model_path_line_edit->text(), first);
        // A cancelled pick must not clear or reload the model, so the size that came from its rows
        // stays the same.
        QCOMPARE(d->size(), loaded);
        // A new dialog remembers nothing.
        auto fresh = make_dialog();
        // The reply is still the empty list, so this pick is cancelled. The folder it was asked to
        // start in is what matters.
        choose_local(*fresh);
        QTest::mouseClick(fresh->ui->pick_model_path_tool_button, Qt::LeftButton);
        QCOMPARE(files.requests[2].dir, QString());
    }

    // ---- proposals ------------------------------------------------------------------------------------

    void proposals_data() {
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("chosen");
        // The choice is the worksheet's spelling "AGE", not the feature's, because it has to name
        // an existing column.
        QTest::newRow("case ignored") << QStringList{"Age"} << QStringList{"AGE"} << QStringList{"AGE"};
        // Six characters match out of lengths 6 and 14. Twice the matches over the total is 12 /
        // 20 = 0.6, exactly the limit, and the limit itself counts.
        QTest::newRow("0.6 is enough") << QStringList{"income"} << QStringList{"monthly_income"} << QStringList{"monthly_income"};
        // By the same measure "temp" has 4 matches against lengths 4 and 11, so 8 / 15 is about
        // 0.53, and the feature stays blank although the column starts with its name.
        QTest::newRow("below 0.6") << QStringList{"temp"} << QStringList{"temperature"} << QStringList{""};
        // "sales" is close enough to "sales_q1" too, with 10 / 13 or about 0.77, and comes first
        // in the model. The exact pair must still win, so going through the features in order and
        // taking the first fit would fail.
        QTest::newRow("best pair first") << QStringList{"sales", "sales_q1"} << QStringList{"sales_q1"} << QStringList{"", "sales_q1"};
        // Without regard to case both features match the column fully. The earlier one gets it and
        // the other stays blank, as a column is proposed once.
        QTest::newRow("ties to the first feature") << QStringList{"price", "Price"} << QStringList{"price"} << QStringList{"price", ""};
        // "b1" shares one character with either column, 2 / 4 = 0.5, and both columns go to their
        // exact names. The result keeps the order of the features, not that of the columns.
        QTest::newRow("more features than columns") << QStringList{"a1", "b1", "c1"} << QStringList{"c1", "a1"}
                                                    << QStringList{"a1", "", "c1"};
        QTest::newRow("no columns") << QStringList{"age"} << QStringList{} << QStringList{""};
        // "zip" takes its exact column. "zip code" has 7 characters in common with "zipcode", 14 /
        // 15 or about 0.93, and gets that one.
        QTest::newRow("each column once") << QStringList{"zip", "zip code"} << QStringList{"zip", "zipcode"}
                                          << QStringList{"zip", "zipcode"};
    }
    void proposals() {
        QFETCH(QStringList, features);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, chosen);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("m.conf"));
        QVERIFY(write_bytes(path, conf_text(QStringLiteral("M"), features).toUtf8()));
        auto d = make_dialog(columns);
        d->show();
        choose_local(*d);
        load_path(*d, path);
        QCOMPARE(d->get_selected_features(), chosen);
    }

    // Positional: a feature without a column keeps its place as "".
    void selected_features_keep_positions() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("m.conf"));
        QVERIFY(write_bytes(path, conf_text(QStringLiteral("M"), {"age", "income", "city"}).toUtf8()));
        auto d = make_dialog({"age", "income", "city"});
        d->show();
        choose_local(*d);
        load_path(*d, path);
        // Choosing the blank entry takes a proposal back. The answer keeps three entries, so the
        // receiver can pair them with the model's features by index.
        QVERIFY(vnt_test::choose_feature_column(d.get(), 1, QString()));
        QCOMPARE(d->get_selected_features(), (QStringList{"age", "", "city"}));
        QVERIFY(vnt_test::choose_feature_column(d.get(), 0, QStringLiteral("city")));
        QCOMPARE(d->get_selected_features(), (QStringList{"city", "", "city"}));
        // Only "" or a worksheet column can be taken: the lists hold nothing else and take no typing.
        QVERIFY(!vnt_test::choose_feature_column(d.get(), 1, QStringLiteral("nope")));
        QVERIFY(!d->feature_combo_list[1]->isEditable());
        // Typing in a combo box that is not editable searches its entries. None starts with "n",
        // so the choice stays as it was.
        QTest::keyClicks(d->feature_combo_list[1], QStringLiteral("nope"));
        QCOMPARE(d->get_selected_features(), (QStringList{"city", "", "city"}));
    }

    void ok_and_cancel() {
        auto d = make_dialog();
        d->show();
        QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QCOMPARE(ok_calls, 0);
        d->show();
        // Escape rejects the dialog like Cancel, without a callback. The same dialog is shown
        // again after each closing, so an earlier rejection must not stop a later OK.
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QCOMPARE(ok_calls, 0);
        d->show();
        QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(ok_calls, 1);
        QCOMPARE(ok_dialog, d.get());
        QVERIFY(ok_saw_hidden);
    }

    // ---- the tracked road -----------------------------------------------------------------------------

    void tracked_load_data() {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<bool>("with_worksheet");
        QTest::newRow("signature") << vnt_test::signature_of({"age", "income"}) << QStringList{"age", "income"} << true;
        // A model without a signature still loads and shows its details; it simply has no feature
        // rows.
        QTest::newRow("no signature") << QString() << QStringList{} << true;
        // Here "inputs" is a real JSON array. The rows that give features carry it as a string
        // that itself contains JSON, so this form yields none.
        QTest::newRow("inputs as an array")
            << QStringLiteral("{\"inputs\": [{\"name\": \"age\", \"type\": \"long\"}]}") << QStringList{} << true;
        // The names are read in order until an entry without a type: "c" is still taken, and "d"
        // and "e" after it are not, though they are complete.
        QTest::newRow("third input without type")
            << QStringLiteral("{\"inputs\": \"[{\\\"name\\\": \\\"a\\\", \\\"type\\\": \\\"long\\\"}, {\\\"name\\\": \\\"b\\\", "
                              "\\\"type\\\": \\\"long\\\"}, {\\\"name\\\": \\\"c\\\"}, {\\\"name\\\": \\\"d\\\", \\\"type\\\": "
                              "\\\"long\\\"}, {\\\"name\\\": \\\"e\\\", \\\"type\\\": \\\"long\\\"}]\"}")
            << QStringList{"a", "b", "c"} << false;
        // A signature that cannot be parsed counts as no features. The load itself still succeeds.
        QTest::newRow("not JSON") << QStringLiteral("{inputs: nope") << QStringList{} << false;
    }
    void tracked_load() {
        QFETCH(QString, signature);
        QFETCH(QStringList, features);
        QFETCH(bool, with_worksheet);
        const QString name = QStringLiteral("Tracked %1").arg(QTest::currentDataTag());
        vnt_test::ModelSpec spec{.name = name, .signature = signature};
        // Without a stored worksheet the model brings nothing to open, so the button for it must
        // stay hidden.
        if (!with_worksheet) spec.prepare = std::nullopt;
        QVERIFY(!vnt_test::register_model(store(), tmp.path() + QStringLiteral("/built"), spec).isEmpty());
        auto d = make_dialog({"age", "income"});
        d->show();
        // The blanks around the URI are typed on purpose; the job must receive it without them.
        load_path(*d, QStringLiteral("  models:/%1/latest  ").arg(name));
        // The button is disabled as soon as the job starts and enabled when it ends. That makes it
        // the sign the tracked tests wait for, and it keeps a second load from starting meanwhile.
        QVERIFY(!d->ui->load_model_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(d->ui->load_model_button->isEnabled(), 60000);
        QCOMPARE(d->get_model_meta_thread->model_uri, QStringLiteral("models:/%1/latest").arg(name));
        QVERIFY(d->ui->model_details_frame->isVisible());
        QCOMPARE(d->ui->model_name_label->text(), name);
        QCOMPARE(d->ui->model_description_label->text(), QStringLiteral("Predicts churn"));
        QCOMPARE(d->ui->predicted_label_name_line_edit->text(), QStringLiteral("churned"));
        QCOMPARE(d->features_list, features);
        QVERIFY(d->features_help_list.isEmpty());
        QVERIFY(rows_match(*d, features.size()));
        // The configuration is a variant, and the tracked road stores it as a ModelConfig.
        QVERIFY(d->model_conf && std::holds_alternative<vantoracore::ModelConfig>(*d->model_conf));
        QCOMPARE(d->ui->open_model_ws_button->isVisible(), with_worksheet);
        // The tracked road keeps the dialog's size.
        // The tracked road keeps the dialog's size, only ever grown to what the shown details need at least.
        QCOMPARE(layout_fault(*d), QString());
        // No 30 pixels per feature are added here. The size stays 600 by 180 unless the layout's
        // minimum is larger in a direction.
        QCOMPARE(d->size(), QSize(600, 180).expandedTo(d->minimumSize()));
        // Asks for one whole row if there are features at all, and for nothing if the signature
        // gave none.
        QVERIFY(whole_rows(*d) >= std::min<qsizetype>(features.size(), 1));
        // Only the first data row has features that equal the dialog's columns, so only there can
        // the whole proposal be compared.
        if (features == QStringList{"age", "income"}) QCOMPARE(d->get_selected_features(), features);
    }

    void tracked_failures() {
        const QString name = QStringLiteral("Kept");
        QVERIFY(!vnt_test::register_model(store(), tmp.path() + QStringLiteral("/built"),
                                          {.name = name, .signature = vnt_test::signature_of({"age"})}).isEmpty());
        auto d = make_dialog();
        d->show();
        // Blanks only: the URI help, no job.
        BoxLog boxes;
        // One answer is announced before each step that should bring a box. The log keeps growing
        // through the test, so the waits compare with 1, 2, 3 and 4, and each text is read at its
        // own index.
        boxes.expect(QMessageBox::NoButton, d.get());
        load_path(*d, QStringLiteral("   "));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
        QCOMPARE(boxes.texts[0], QStringLiteral("Please provide an MLflow model URI like one of the below, or click [...] to search.\n\n"
                                                "models:/ model name / model version\nruns:/ run id /model"));
        QCOMPARE(boxes.titles[0], QStringLiteral("Info"));
        // Still null: the blank path was turned away before a job was made.
        QVERIFY(!d->get_model_meta_thread);

        load_path(*d, QStringLiteral("models:/Kept/1"));
        QTRY_VERIFY_WITH_TIMEOUT(d->ui->load_model_button->isEnabled(), 60000);
        QVERIFY(d->ui->open_model_ws_button->isVisible());

        // A reload the worker refuses: the box, the earlier details kept, and no worksheet to open.
        boxes.expect(QMessageBox::NoButton, d.get());
        load_path(*d, QStringLiteral("models:/Missing/latest"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 2, 60000);
        QCOMPARE(boxes.texts[1], QStringLiteral("An error occurred:\n\nModel Missing is not in the tracking store"));
        // Checked without waiting, so the button has to be enabled again by the time the box is
        // logged; otherwise the user could not try another URI.
        QVERIFY(d->ui->load_model_button->isEnabled());
        QCOMPARE(d->ui->model_name_label->text(), name);
        // The button stays because the earlier details do, but the failed load left no worksheet
        // behind it. Clicking it gives a message instead of opening a sheet that does not belong
        // to the last request.
        QVERIFY(d->ui->open_model_ws_button->isVisible());
        QSignalSpy opened(app_status_glbl().signals.get(), &SignalRegistry::_on_open_sheet_pane);
        boxes.expect(QMessageBox::NoButton, d.get());
        QTest::mouseClick(d->ui->open_model_ws_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 3, 20000);
        QCOMPARE(boxes.texts[2], QStringLiteral("An error occurred:\n\nCould not retrieve worksheet"));
        QCOMPARE(opened.size(), 0);

        // A success that brings no model record: the message, the configuration gone, the details kept.
        worker->answer_next_with(QStringLiteral("GetModelMetaRequest"), QJsonObject{});
        boxes.expect(QMessageBox::NoButton, d.get());
        load_path(*d, QStringLiteral("models:/Kept/1"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 4, 60000);
        QCOMPARE(boxes.texts[3], QStringLiteral("An error occurred:\n\nCould not load AI model metadata from Mlflow."));
        QVERIFY(!d->model_conf);
        QCOMPARE(d->ui->model_name_label->text(), name);
    }

    void tracking_setting_is_read_at_load() {
        QTemporaryDir other;
        const QString other_store = other.path() + QStringLiteral("/store");
        QVERIFY(!vnt_test::register_model(other_store, other.path() + QStringLiteral("/built"),
                                          {.name = QStringLiteral("Elsewhere")}).isEmpty());
        auto d = make_dialog();
        d->show();
        // Changed after the dialog was built with the old value. The model exists only in the
        // other store, so the load succeeds only if the setting is read at that moment.
        vantoracore::core_conf_glbl().set_mlflow__db_conn_str(QStringLiteral("file:") + other_store);
        load_path(*d, QStringLiteral("models:/Elsewhere/latest"));
        QTRY_VERIFY_WITH_TIMEOUT(d->ui->load_model_button->isEnabled(), 60000);
        // Put back before the comparisons, so that a failing QCOMPARE, which leaves the function,
        // does not leave the wrong store to later tests.
        vantoracore::core_conf_glbl().set_mlflow__db_conn_str(QStringLiteral("file:") + store());
        QCOMPARE(d->ui->model_name_label->text(), QStringLiteral("Elsewhere"));
        QCOMPARE(d->get_model_meta_thread->mlflow_tracking_uri.value_or(QString()), QStringLiteral("file:") + other_store);
    }

    void open_model_worksheet_twice() {
        const QByteArray sheet("{\"a worksheet\": true}\n");
        QVERIFY(!vnt_test::register_model(store(), tmp.path() + QStringLiteral("/built"),
                                          {.name = QStringLiteral("Opened"), .prepare = sheet}).isEmpty());
        const QString temp = vantoracore::CoreDef::TEMP_FOLDER();
        // Starting without the folder also makes the count at the end exact: two files, one for
        // each click.
        QDir(temp).removeRecursively();  // made again, with its parents
        auto d = make_dialog();
        d->show();
        load_path(*d, QStringLiteral("models:/Opened/latest"));
        QTRY_VERIFY_WITH_TIMEOUT(d->ui->load_model_button->isEnabled(), 60000);
        QSignalSpy opened(app_status_glbl().signals.get(), &SignalRegistry::_on_open_sheet_pane);
        // No waiting is needed: the sheet came with the load, and the signal is sent while the
        // click is handled.
        QTest::mouseClick(d->ui->open_model_ws_button, Qt::LeftButton);
        QTest::mouseClick(d->ui->open_model_ws_button, Qt::LeftButton);
        QCOMPARE(opened.size(), 2);
        const QString first = opened[0][0].toString(), second = opened[1][0].toString();
        QVERIFY(first != second);
        // Thirty-two lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, without braces.
        // The third group starts with 4, the mark of a random UUID.
        const QRegularExpression uuid_name(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\.vnt$"));
        for (const QList<QVariant>& call : opened) {
            const QString path = call[0].toString();
            QCOMPARE(QFileInfo(path).absolutePath(), QDir(temp).absolutePath());
            QVERIFY2(uuid_name.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
            QCOMPARE(call[1].toString(), QStringLiteral("Opened data prep"));
            QCOMPARE(call[2].toBool(), false);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The bytes have to come out exactly as registered, including the final line break,
            // since they travel as Base64 text inside the answer.
            QCOMPARE(f.readAll(), sheet);
        }
        QCOMPARE(files_in(temp).size(), 2);
    }

    // A worksheet text that is not Base64: the message, and no file.
    void bad_worksheet_text_writes_nothing() {
        // The answer is scripted, so no model named "Odd" has to be registered. The configuration
        // is valid and the worksheet text alone is broken.
        worker->answer_next_with(QStringLiteral("GetModelMetaRequest"),
                                 QJsonObject{{QStringLiteral("model_config_json"), QStringLiteral("{\"model_name\": \"Odd\"}")},
                                             {QStringLiteral("prepare_ws_b64"), QStringLiteral("***not base64***")}});
        const QString temp = vantoracore::CoreDef::TEMP_FOLDER();
        QDir(temp).removeRecursively();
        auto d = make_dialog();
        d->show();
        load_path(*d, QStringLiteral("models:/Odd/latest"));
        QTRY_VERIFY_WITH_TIMEOUT(d->ui->load_model_button->isEnabled(), 60000);
        // The button shows because there is a worksheet text; that it cannot be decoded comes out
        // on the click.
        QVERIFY(d->ui->open_model_ws_button->isVisible());
        BoxLog boxes;
        boxes.expect(QMessageBox::NoButton, d.get());
        QSignalSpy opened(app_status_glbl().signals.get(), &SignalRegistry::_on_open_sheet_pane);
        QTest::mouseClick(d->ui->open_model_ws_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
        QCOMPARE(boxes.texts[0], QStringLiteral("An error occurred:\n\nCould not retrieve worksheet"));
        QCOMPARE(opened.size(), 0);
        // The text must be decoded before a file is created, or a useless file would be left
        // behind.
        QVERIFY(files_in(temp).isEmpty());
    }

    // The search dialog's choice becomes the path; nothing is loaded until "Load  ".
    void search_choice_fills_the_path() {
        QVERIFY(!vnt_test::register_model(store(), tmp.path() + QStringLiteral("/built"), {.name = QStringLiteral("Chosen")}).isEmpty());
        auto d = make_dialog();
        d->show();
        // Set up before the click below, because the search dialog is modal and the click does not
        // return until that dialog has been answered.
        vnt_test::answer_next<SearchModelsDialog>([](SearchModelsDialog* s) {
            QTest::keyClicks(s->ui->model_name_edit, QStringLiteral("Chosen"));
            QTest::mouseClick(s->ui->search_button, Qt::LeftButton);
            // The polling below can outlive the dialog, so it holds a guarded pointer that turns
            // null when the dialog is deleted. In that case the wait ends and the action does
            // nothing.
            QPointer<SearchModelsDialog> search(s);
            // A result list alone is not enough: the job pointer has to be cleared too, which
            // shows that the finished search has been handled and the tree can be used.
            when([search] { return !search || (search->model_search_result_list && !search->search_models_thread); },
                 [search] {
                     if (!search) return;
                     search->ui->results_tree->setCurrentItem(search->ui->results_tree->topLevelItem(0));
                     QTest::mouseClick(search->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
                 });
        }, d.get());
        QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton);
        // The choice is written as a URI with "latest", not with a version number.
        QCOMPARE(d->ui->model_path_line_edit->text(), QStringLiteral("models:/Chosen/latest"));
        QVERIFY(!d->get_model_meta_thread);
        QCOMPARE(ok_calls, 0);
    }

    // Asking for the tracking page in the search dialog closes the prediction dialog through its
    // OK path. The callback then finds open_mlflow_ui set and has to check it before it takes the
    // call as a wish to predict.
    void search_asks_for_tracking_page() {
        auto d = make_dialog();
        d->show();
        vnt_test::answer_next<SearchModelsDialog>([](SearchModelsDialog* s) {
            QTest::mouseClick(s->ui->open_mlflow_ui_button, Qt::LeftButton);
        }, d.get());
        QTest::mouseClick(d->ui->pick_model_path_tool_button, Qt::LeftButton);
        QCOMPARE(ok_calls, 1);
        QVERIFY(ok_saw_hidden);
        QVERIFY(d->open_mlflow_ui);
    }

    // A location change does not stop a running load: its model is still shown when it ends.
    void location_change_during_load() {
        QVERIFY(!vnt_test::register_model(store(), tmp.path() + QStringLiteral("/built"),
                                          {.name = QStringLiteral("Late"), .signature = vnt_test::signature_of({"age"})}).isEmpty());
        // Set before the load, so the request is caught on the worker. Once `waiting` is 1 the job
        // is certainly in the middle of its work, without relying on timing.
        worker->held_type = QStringLiteral("GetModelMetaRequest");
        auto d = make_dialog();
        d->show();
        load_path(*d, QStringLiteral("models:/Late/latest"));
        QTRY_COMPARE_WITH_TIMEOUT(worker->waiting.load(), 1, 20000);
        choose_local(*d);
        // Still disabled: the change of location must not enable the button while the job is
        // running.
        QVERIFY(!d->ui->load_model_button->isEnabled());
        // Cleared before the release, so that later requests of this type are not held.
        worker->held_type.clear();
        worker->release();
        QTRY_VERIFY_WITH_TIMEOUT(d->ui->load_model_button->isEnabled(), 60000);
        QCOMPARE(d->ui->model_name_label->text(), QStringLiteral("Late"));
        QCOMPARE(d->features_list, QStringList{"age"});
        QVERIFY(d->ui->model_details_frame->isVisible());
    }

    // Closing the dialog while its job runs: the job ends, nothing reaches the gone dialog.
    void closed_while_loading() {
        QVERIFY(!vnt_test::register_model(store(), tmp.path() + QStringLiteral("/built"), {.name = QStringLiteral("Slow")}).isEmpty());
        worker->held_type = QStringLiteral("GetModelMetaRequest");
        auto d = make_dialog();
        d->show();
        load_path(*d, QStringLiteral("models:/Slow/latest"));
        // A guarded pointer, since the job is looked at after the dialog that started it is gone.
        QPointer<GetModelMetaThread> job = d->get_model_meta_thread;
        QVERIFY(job);
        QTRY_COMPARE_WITH_TIMEOUT(worker->waiting.load(), 1, 20000);
        // The parent is the main window and not the dialog; as the dialog's child, the job would
        // be deleted with it while still running.
        QCOMPARE(job->parent(), main_window.get());
        // Destroys the dialog while the request is held, so the job's end is certain to come after
        // it.
        d.reset();
        worker->held_type.clear();
        worker->release();
        // Requires the job to exist still as well as to be finished; a job deleted along with the
        // dialog would fail here.
        QTRY_VERIFY_WITH_TIMEOUT(job && job->isFinished(), 60000);
        QTest::qWait(200);  // the queued finish handling runs here
        QVERIFY(job->op_result.success);
        // No message box may appear for a load whose dialog is gone.
        QVERIFY(!vnt_test::visible_top<QMessageBox>());
    }
};

VNT_TEST_MAIN(TestPredictDialog)
#include "test_predict_dialog.moc"
