// The model building, prediction, result, search and build progress forms, set up on plain dialogs.
#include "everything_translator.h"
#include "form_probe.h"
#include "test_common.h"

#include "ui_ui_build_model_form.h"
#include "ui_ui_model_outcome_form.h"
#include "ui_ui_model_progress_form.h"
#include "ui_ui_model_search_form.h"
#include "ui_ui_predict_form.h"

#include <QtWidgets>
#include <functional>

namespace {

// Sets a form up on a fresh dialog; the form object lives as long as the returned holder.
struct Built {
    // Owns the widgets, since setupUi creates them under this dialog. It is declared before `form`
    // and so destroyed after it; the form object merely holds pointers to the widgets.
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    // The form classes share no base, so they are kept as void. A shared_ptr made from make_shared
    // remembers the real type's deleter, so the right destructor still runs.
    std::shared_ptr<void> form;
};

// Maps the short names used in the test tables to the generated form classes. "progress" has no
// test of its own and is what the last branch builds, so a new form needs a branch before it, here
// and in retranslate().
Built build_form(const QString& which) {
    Built b;
    if (which == QLatin1String("build")) {
        auto f = std::make_shared<Ui::build_model_dialog>();
        f->setupUi(b.dialog.get());
        b.form = f;
    } else if (which == QLatin1String("result")) {
        auto f = std::make_shared<Ui::model_result_dialog>();
        f->setupUi(b.dialog.get());
        b.form = f;
    } else if (which == QLatin1String("search")) {
        auto f = std::make_shared<Ui::search_models_dialog>();
        f->setupUi(b.dialog.get());
        b.form = f;
    } else if (which == QLatin1String("predict")) {
        auto f = std::make_shared<Ui::predict_form>();
        f->setupUi(b.dialog.get());
        b.form = f;
    } else {
        auto f = std::make_shared<Ui::model_status_dialog>();
        f->setupUi(b.dialog.get());
        b.form = f;
    }
    return b;
}

// The void pointer is cast back by name with no check at run time, so `which` must be the very
// name that build_form() was given for this holder.
void retranslate(const QString& which, Built& b) {
    if (which == QLatin1String("build")) static_cast<Ui::build_model_dialog*>(b.form.get())->retranslateUi(b.dialog.get());
    else if (which == QLatin1String("result"))
        static_cast<Ui::model_result_dialog*>(b.form.get())->retranslateUi(b.dialog.get());
    else if (which == QLatin1String("search"))
        static_cast<Ui::search_models_dialog*>(b.form.get())->retranslateUi(b.dialog.get());
    else if (which == QLatin1String("predict"))
        static_cast<Ui::predict_form*>(b.form.get())->retranslateUi(b.dialog.get());
    else static_cast<Ui::model_status_dialog*>(b.form.get())->retranslateUi(b.dialog.get());
}

// The form's own texts: widgets Qt makes itself (the button box's buttons) have no name and their own words.
QStringList form_texts(QWidget* top) {
    // Entries beginning with a dot belong to widgets without an object name. They are dropped
    // because Qt looks up its own button words through the installed translators, so they could
    // change while the form's texts stay the same.
    QStringList out = vnt_test::all_texts(top);
    out.erase(std::remove_if(out.begin(), out.end(), [](const QString& t) { return t.startsWith(QLatin1Char('.')); }),
              out.end());
    return out;
}

// The widgets that take Tab focus, in chain order from `start`, once round; buttons without a name by text.
QStringList focus_chain(QWidget* start) {
    // Call it on a shown dialog: isVisible() is false for all widgets before that, and the list
    // would come back empty.
    QStringList out;
    QWidget* w = start;
    // The focus chain is a ring, so the walk ends when it is back at `start`. Testing at the
    // bottom lets `start` itself be listed; if the test came first, the loop would end before its
    // first step.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            auto* button = qobject_cast<QAbstractButton*>(w);
            // The buttons of a button box have no object name and are listed by their text. The
            // mnemonic mark is removed, so "&Cancel" reads "Cancel" on each platform style.
            out << (w->objectName().isEmpty() && button ? button->text().remove(QLatin1Char('&')) : w->objectName());
        }
        w = w->nextInFocusChain();
    } while (w != start);
    return out;
}

// The tooltips are compared whole, so each blank and line break in these constants counts.
const QString kTargetTip = QStringLiteral(
    "Target (objective) is the column that you would like to build the model for.\n\nAfter you build a model based on "
    "past data, you can predict the future with unseen data.");
// The blank before the second line break and the two at the end belong to the expected text; an
// editor that trims them would break the test.
const QString kGpuTip = QStringLiteral(
    "Will use GPUs if your Ruzid Ivedur has them.\n\nGPUs and/or more cloud capacity usually builds models faster and "
    "improves final model quality (accuracy). \n\nPlease note that models built with GPUs does not necessarily need "
    "GPUs to predict with them.  ");
const QString kLogTip = QStringLiteral(
    "Logs the experiment in a Mlflow database under the specified name.\n\nIf no database is configured in Vantora AI "
    "settings/preferences page, a default local database on the Ruzid Ivedur is used. ");
const QString kTypeTip = QStringLiteral(
    "Classification: Predict a class or type, such as an email being spam or not spam. \n\nRegression: Predict a "
    "number, such as sales revenue.");

}  // namespace

// Checks the forms alone, with no application dialog behind them: what setupUi leaves on a plain
// QDialog. What a dialog class fills in afterwards, such as the list of targets, is therefore
// expected to be empty or to hold the form's sample text.
class TestModelForms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per form, widget and property. A widget may have several rows, one for each property
    // that matters, as target_help_button has for its tooltip and its text.
    void widgets_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("prop");
        QTest::addColumn<QString>("value");
        // Names the row after form, widget and property, for example "build target_label text", so
        // a failure says at once which one it was. Values are given as text even for numbers and
        // booleans, because widgets() compares the property's string form.
        const auto row = [](const char* form, const char* name, const char* cls, const char* prop, const QString& v) {
            QTest::addRow("%s %s %s", form, name, prop) << QString::fromLatin1(form) << QString::fromLatin1(name)
                                                         << QString::fromLatin1(cls) << QString::fromLatin1(prop) << v;
        };
        // Sample text of the bare form; no picture has been set on it at this stage.
        row("build", "header_img_label", "QLabel", "text", "header_img");
        row("build", "target_label", "QLabel", "text", "Target Column:");
        row("build", "model_name_label", "QLabel", "text", "Model Name:");
        row("build", "target_help_button", "QToolButton", "toolTip", kTargetTip);
        row("build", "target_help_button", "QToolButton", "text", "?");
        row("build", "model_name_edit", "QLineEdit", "placeholderText", "Few words on what the model predicts");
        row("build", "model_desc_label", "QLabel", "text", "Description:");
        row("build", "model_desc_text_edit", "QPlainTextEdit", "placeholderText",
            "Short description of the model, contact information for others, etc. (optional)");
        row("build", "advanced_button", "QToolButton", "text", "Advanced");
        row("build", "advanced_button", "QToolButton", "styleSheet", "border: none;");
        // A plain frame has no text to compare. Asking for its object name leaves the row to check
        // that the widget exists and has the right class.
        row("build", "advanced_frame", "QFrame", "objectName", "advanced_frame");
        row("build", "modeling_type_combo", "QComboBox", "currentText", "Classification");
        row("build", "modeling_type_help_button", "QToolButton", "toolTip", kTypeTip);
        row("build", "fairness_features_edit", "QLineEdit", "placeholderText", "i.e: age, race ..");
        row("build", "fairness_lookup_button", "QToolButton", "text", "...");
        row("build", "limit_models_edit", "QLineEdit", "placeholderText", "i.e: dt, lr ..");
        row("build", "limit_models_label", "QLabel", "text", "Limit Models to: ");
        // The form leaves this tooltip empty, since its text depends on the modeling type and is
        // written by the dialog.
        row("build", "limit_models_help_button", "QToolButton", "toolTip", "");
        row("build", "training_samples_label", "QLabel", "text", "Training samples:");
        // The form's own starting value, which knows nothing of a worksheet; the dialog replaces
        // it with a number that fits the data.
        row("build", "training_samples_edit", "QLineEdit", "text", "100000");
        row("build", "training_samples_label2", "QLabel", "text", "random rows");
        row("build", "training_samples_help_button", "QToolButton", "toolTip", "Number of rows to use for model training");
        row("build", "fairness_label", "QLabel", "text", "Fairness Check:");
        row("build", "modeling_type_label", "QLabel", "text", "Modeling Type:");
        row("build", "log_exp_check", "QCheckBox", "text", "Log experiment w/ name");
        row("build", "log_exp_name_edit", "QLineEdit", "placeholderText", "MLflow experiment name");
        row("build", "log_experiment_help_button", "QToolButton", "toolTip", kLogTip);
        row("build", "use_gpu_check", "QCheckBox", "text", "GPU Accelerated (if available on selected Ruzid Ivedur)");
        row("build", "gpu_help_button", "QToolButton", "toolTip", kGpuTip);
        // The property returns the text as stored, with both ampersands. On screen a check box
        // draws "&&" as one "&", where a single one would mark a shortcut.
        row("build", "explain_check", "QCheckBox", "text", "Explain (+ Responsible && Ethical AI)");
        row("build", "perf_tip_label", "QLabel", "text", "Tip: More cloud capacity -> less waiting & better accuracy");
        row("build", "build_full_check", "QCheckBox", "text", "Build full-featured (advanced) model");
        row("build", "build_excel_check", "QCheckBox", "text", "Build Excel model for");
        row("build", "excel_rows_edit", "QLineEdit", "text", "100");
        row("build", "excel_rows_label2", "QLabel", "text", "rows");
        row("result", "header_label", "QLabel", "text", "AI Model is ready");
        // The model name and duration are sample text from the form and show up only until real
        // values are set.
        row("result", "model_summary_label", "QLabel", "text",
            "Ice Cream Revenue Prediction model is built in 6 minutes and 23 seconds.");
        row("result", "model_summary_label_2", "QLabel", "text", "Some other summary");
        row("result", "actions_group_box", "QGroupBox", "title", "Next Steps:");
        row("result", "looking_good_label", "QLabel", "text", "Looking good? Optional next steps:");
        row("result", "download_xl_check", "QCheckBox", "text", "Download Excel Model");
        row("result", "xl_path_label", "QLabel", "text", "Excel Path:");
        row("result", "xl_path_edit", "QLineEdit", "placeholderText", "Please select path to save Excel file");
        row("result", "xl_path_button", "QToolButton", "text", "...");
        row("result", "mlflow_check", "QCheckBox", "text", "Open MLflow to view experiment details");
        row("result", "mlflow_register_model_check", "QCheckBox", "text", "Register model in MLflow as a new version");
        row("result", "jupyter_check", "QCheckBox", "text", "Open Jupyter Notebook to experiment further");
        row("result", "predict_now_check", "QCheckBox", "text", "Predict on current data");
        row("result", "line", "QFrame", "objectName", "line");
        // The blank at the end is part of the label, as it is for the check box on removing files
        // below.
        row("result", "not_good_enough_label", "QLabel", "text", "Not good enough? Optional next step: ");
        row("result", "delete_all_check", "QCheckBox", "text", "Remove all model and experiment files ");
        row("result", "help_button", "QPushButton", "text", "What is MAE?");
        row("predict", "header_img_label", "QLabel", "text", "header_img");
        row("predict", "model_path_label", "QLabel", "text", "Model Path:");
        row("predict", "model_path_line_edit", "QLineEdit", "placeholderText", "Please provide model path on your computer");
        row("predict", "pick_model_path_tool_button", "QToolButton", "text", "...");
        // Ends in two blanks that are part of the button's text.
        row("predict", "load_model_button", "QPushButton", "text", "Load  ");
        row("predict", "model_location_combo", "QComboBox", "currentText", "MLflow");
        row("predict", "model_location_label", "QLabel", "text", "Model Location:");
        // The empty tooltip is expected explicitly, so a text added to the form itself would be
        // noticed.
        row("predict", "model_location_label", "QLabel", "toolTip", "");
        row("predict", "parameters_seperator_line", "QFrame", "objectName", "parameters_seperator_line");
        row("predict", "model_name_label", "QLabel", "text", "Model Name");
        row("predict", "model_description_label", "QLabel", "text", "Model Description");
        row("predict", "predicted_label_name_label", "QLabel", "text", "Predicted column (label) name :");
        row("predict", "predicted_label_name_line_edit", "QLineEdit", "text", "");
        row("predict", "model_parameters_label", "QLabel", "text", "Model input parameters (features) :");
        // A boolean property turns into the words "true" or "false" when read as a string.
        row("predict", "params_scroll_area", "QScrollArea", "widgetResizable", "true");
        // The label, the help text and the combo named temp_ are filled with sample content by the
        // form; build_form-style set-up leaves them in place, so they are checked like any other
        // widget.
        row("predict", "temp_field_name_label", "QLabel", "text", "Feature 1 :");
        row("predict", "temp_field_help", "QLabel", "text", "Feature help");
        row("predict", "temp_param_combo", "QComboBox", "count", "0");
        row("predict", "open_model_ws_button", "QPushButton", "toolTip",
            "Open the worksheet which is used to build the model. Will have data sources, steps and a small amount of "
            "data in it. ");
        row("predict", "open_model_ws_button", "QPushButton", "text", "Open Model Worksheet");
        row("search", "model_name_label", "QLabel", "text", "Model Name:");
        row("search", "model_name_edit", "QLineEdit", "placeholderText",
            "Please enter model name, a keyword or leave blank to list the latest models");
        row("search", "search_button", "QPushButton", "text", "Search");
        // An integer property, compared as the text "4".
        row("search", "results_tree", "QTreeWidget", "columnCount", "4");
        row("search", "open_mlflow_ui_button", "QPushButton", "text", " Search using MLflow UI ");
        row("search", "mlflow_help_button", "QToolButton", "text", "?");
        row("search", "mlflow_help_button", "QToolButton", "toolTip", "");
        row("search", "v_to_use_label", "QLabel", "text", "Version to use:");
        row("search", "v_to_use_combo", "QComboBox", "count", "0");
        // The first tab has to be the one in front when the form opens, whichever tab was in front
        // when the form was last edited.
        row("progress", "tab_holder", "QTabWidget", "currentIndex", "0");
        row("progress", "summary_text_edit", "QPlainTextEdit", "placeholderText", "Reading summary from Ruzid Ivedur..");
        row("progress", "details_text_edit", "QPlainTextEdit", "placeholderText", "Reading logs from Ruzid Ivedur..");
        row("progress", "abort_button", "QPushButton", "text", "Abort");
        row("progress", "save_logs_button", "QPushButton", "text", "Save log");
        row("progress", "open_log_folder_button", "QPushButton", "text", "Show all logs in notebook");
    }
    void widgets() {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, prop);
        QFETCH(QString, value);
        // A fresh form for each row, so no row can depend on a property that another one changed.
        Built b = build_form(form);
        // Searches the whole tree below the dialog by object name. The check that follows stops
        // the row with the missing name before the pointer is used.
        auto* w = b.dialog->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // className() is the exact class and not a base, so replacing a widget with a subclass
        // that has its own Q_OBJECT fails here even if it behaves the same.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
        // An unknown property name yields an invalid variant, whose string form is empty. In rows
        // that expect an empty value, the spelling of the property name therefore deserves a
        // second look.
        QCOMPARE(w->property(prop.toLatin1().constData()).toString(), value);
    }

    // The object name is what the form gives its dialog and need not match the short form name:
    // "predict" builds PredictDialog, "progress" builds model_status_dialog.
    void dialogs_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::newRow("build") << "build" << "build_model_dialog" << "Build AI Models to Predict the Unknown using AutoML"
                               << QSize(736, 502);
        QTest::newRow("result") << "result" << "model_result_dialog" << "AI/ML Model completed" << QSize(342, 430);
        // The title has double blanks on both sides of the starred word, and they are compared as
        // well.
        QTest::newRow("search") << "search" << "search_models_dialog" << "Search MLflow  *Registered*  Models"
                                << QSize(728, 345);
        QTest::newRow("predict") << "predict" << "PredictDialog" << "Predict the unknown using AI/ML models"
                                 << QSize(666, 427);
        QTest::newRow("progress") << "progress" << "model_status_dialog" << "Building your AI model" << QSize(1200, 600);
    }
    void dialogs() {
        QFETCH(QString, form);
        QFETCH(QString, object);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        // Built before any translator is installed, so its texts are the reference for the two
        // comparisons below.
        Built plain = build_form(form);
        QCOMPARE(plain.dialog->objectName(), object);
        QCOMPARE(plain.dialog->windowTitle(), title);
        // Read before the dialog is shown, when it still has the size set by the form; showing it
        // may let the layout or the platform change that.
        QCOMPARE(plain.dialog->size(), size);
        const QStringList texts = form_texts(plain.dialog.get());

        // No text passes through translation, neither at set-up nor later.
        vnt_test::EverythingTranslator translator;
        // Installed before the second form is built, so that a text taken through tr() during
        // setupUi would come out different from the reference.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        Built translated = build_form(form);
        QCOMPARE(form_texts(translated.dialog.get()), texts);
        // The second way a text could be translated: retranslateUi writes the texts again on the
        // finished form, and they have to be the same once more.
        retranslate(form, translated);
        QCOMPARE(form_texts(translated.dialog.get()), texts);
        // Taken out before the buttons are used. If a comparison above returns early, the
        // translator's destructor removes it from the application, so the next row starts without
        // it.
        QCoreApplication::removeTranslator(&translator);

        // All five forms name their button box the same way, so one lookup serves each row.
        auto* box = plain.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(box);
        if (form == QLatin1String("predict")) {
            // The prediction form wires nothing: its dialog makes every connection.
            plain.dialog->show();
            // An accept or reject connected to either button would hide the dialog, so its still
            // being visible after both clicks shows that the form made no connection. show() is
            // used because exec() would have nothing to end it.
            box->button(QDialogButtonBox::Ok)->click();
            box->button(QDialogButtonBox::Cancel)->click();
            QVERIFY(plain.dialog->isVisible());
            return;
        }
        // OK accepts and Cancel (where there is one) rejects.
        QTimer::singleShot(0, plain.dialog.get(), [box] { box->button(QDialogButtonBox::Ok)->click(); });
        // The click was queued before exec() and runs in its event loop. If the form had not
        // connected OK, exec() would not return with a result and the row would hang instead of
        // failing at once.
        QCOMPARE(plain.dialog->exec(), int(QDialog::Accepted));
        // button() gives null when the box has no such button. The same dialog can be run a second
        // time because accepting hides it without destroying it.
        if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) {
            QTimer::singleShot(0, plain.dialog.get(), [cancel] { cancel->click(); });
            QCOMPARE(plain.dialog->exec(), int(QDialog::Rejected));
        } else {
            // The progress form is the one that may lack Cancel; for any other form, losing that
            // button ends up here and fails.
            QCOMPARE(form, QStringLiteral("progress"));
        }
    }

    void build_form_state() {
        QDialog d;
        Ui::build_model_dialog ui;
        ui.setupUi(&d);
        // The form brings no targets, not even a placeholder entry; these come from the dialog
        // that uses it.
        QCOMPARE(ui.target_combo->count(), 0);
        QCOMPARE(ui.modeling_type_combo->count(), 2);
        QCOMPARE(ui.modeling_type_combo->itemText(1), QStringLiteral("Regression"));
        QCOMPARE(ui.modeling_type_combo->currentIndex(), 0);
        QVERIFY(!ui.modeling_type_combo->isEditable());
        // Defaults a dialog inherits unless it sets them itself: logging, GPU and the full model
        // are on, explaining and the Excel model are off.
        QVERIFY(ui.log_exp_check->isChecked() && ui.use_gpu_check->isChecked() && ui.build_full_check->isChecked());
        QVERIFY(!ui.explain_check->isChecked() && !ui.build_excel_check->isChecked());
        // A right arrow stands for a closed section, although the frame below is not hidden by the
        // form. Closing it at the start is left to the dialog, so the two agree only after the
        // dialog has done so.
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(ui.advanced_button->isCheckable());
        QVERIFY(!ui.advanced_button->isChecked());
        // Equal minimum and maximum pin the field at 50, whatever room the layout has to give.
        QCOMPARE(ui.excel_rows_edit->minimumWidth(), 50);
        QCOMPARE(ui.excel_rows_edit->maximumWidth(), 50);
        QCOMPARE(ui.training_samples_edit->maximumWidth(), 60);
        QCOMPARE(ui.header_img_label->maximumSize(), QSize(50, 50));
        QCOMPARE(ui.model_desc_text_edit->maximumHeight(), 120);
        QVERIFY(!ui.advanced_frame->isHidden());
        QCOMPARE(ui.advanced_options_grid->contentsMargins().left(), 10);
        // One ampersand shown and no mnemonic: Alt+E does not toggle it.
        d.show();
        // Shortcuts are matched against widgets in a window on screen, so the dialog has to be
        // exposed first; otherwise the key would do nothing and the check below would prove
        // nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::keyClick(&d, Qt::Key_E, Qt::AltModifier);
        // The box starts unticked, as checked above, so a shortcut that reached it would leave it
        // ticked.
        QVERIFY(!ui.explain_check->isChecked());
        // Lists the outer layout from top to bottom. Nested layouts appear by name, and a spacer
        // as its size hint, width by height, so a changed spacer shows up too.
        QCOMPARE(vnt_test::layout_items(ui.verticalLayout_2),
                 (QStringList{"horizontalLayout_4", "model_desc_label", "model_desc_text_edit", "spacer 5x5",
                              "advanced_button", "advanced_frame", "spacer 20x5", "buttonBox"}));
    }

    // Tab order is first checked with the advanced section visible, then with it hidden. The form
    // is the same in both halves, so the second list must be the first with the frame's widgets
    // left out.
    void build_focus_chain() {
        QDialog d;
        Ui::build_model_dialog ui;
        ui.setupUi(&d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The order is not the one seen on screen: after the name it visits the modeling type, the
        // training samples and the Excel rows, and comes to the help buttons next to them later.
        const QStringList named{"target_combo", "model_name_edit", "modeling_type_combo", "training_samples_edit",
                                "excel_rows_edit", "limit_models_help_button", "target_help_button",
                                "modeling_type_help_button", "model_desc_text_edit", "advanced_button",
                                "fairness_help_button", "fairness_features_edit", "fairness_lookup_button",
                                "limit_models_edit", "limit_models_select_button", "training_samples_help_button",
                                "log_exp_check", "log_exp_name_edit", "use_gpu_check", "gpu_help_button",
                                "explain_help_button", "explain_check", "log_experiment_help_button",
                                "build_full_check", "build_excel_check", "build_excel_help_button",
                                "build_full_help_button"};
        // Starting at the target combo gives the ring a fixed first entry, so the list does not
        // depend on which widget has the focus.
        QStringList chain = focus_chain(ui.target_combo);
        QCOMPARE(chain.mid(0, named.size()), named);
        // What is left has to be the button box. Its buttons are sorted because their order
        // follows the platform's dialog layout: some styles put OK first, others Cancel.
        QStringList buttons = chain.mid(named.size());
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"Cancel", "OK"}));

        // Hiding the frame makes its children invisible, so focus_chain() skips them although they
        // remain in the ring.
        ui.advanced_frame->hide();
        chain = focus_chain(ui.target_combo);
        // Five stops remain before the buttons. The modeling type, the sample count and the Excel
        // rows are gone from the list, which shows that they live inside the frame.
        const QStringList hidden_named{"target_combo", "model_name_edit", "target_help_button", "model_desc_text_edit",
                                       "advanced_button"};
        QCOMPARE(chain.mid(0, hidden_named.size()), hidden_named);
        buttons = chain.mid(hidden_named.size());
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"Cancel", "OK"}));
    }

    void result_form_state() {
        QDialog d;
        Ui::model_result_dialog ui;
        ui.setupUi(&d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Finds the check boxes at any depth, so one added to the form later is covered without a
        // change here. Visibility is checked because all the next steps are offered until a dialog
        // hides some.
        for (QCheckBox* box : d.findChildren<QCheckBox*>()) {
            QVERIFY(!box->isChecked());
            QVERIFY(box->isVisible());
        }
        // Without wrapping, a long model name in the summary would make the dialog wider instead
        // of the label taller.
        QVERIFY(ui.model_summary_label->wordWrap());
        QVERIFY(ui.model_summary_label_2->wordWrap());
        const QMargins m = ui.head_img_vertica_layout->contentsMargins();
        QCOMPARE(m.right(), 5);
        QCOMPARE(m.bottom(), 10);
        // A default-made QMargins is zero on all four sides.
        QCOMPARE(ui.xl_path_h_layout->contentsMargins(), QMargins());
        QStringList chain = focus_chain(ui.download_xl_check);
        // Pins the first five stops only: from the Excel path row the focus goes straight to the
        // box that removes all files, ahead of the boxes that stand between them on screen.
        QCOMPARE(chain.mid(0, 5), (QStringList{"download_xl_check", "xl_path_edit", "xl_path_button", "delete_all_check",
                                               "help_button"}));
    }

    void predict_form_state() {
        QDialog d;
        Ui::predict_form ui;
        ui.setupUi(&d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Two places to load from, with MLflow first and so current by default, as the table of
        // widgets expects.
        QCOMPARE(ui.model_location_combo->count(), 2);
        QCOMPARE(ui.model_location_combo->itemText(1), QStringLiteral("Your local computer"));
        QVERIFY(!ui.model_location_combo->isEditable());
        QVERIFY(ui.model_name_label->font().bold());
        QVERIFY(ui.model_description_label->font().italic());
        // The description is italic but not bold, and the heading of the parameters is plain, so
        // the model name alone stands out among these three.
        QVERIFY(!ui.model_description_label->font().bold());
        QVERIFY(!ui.model_parameters_label->font().bold());
        QCOMPARE(ui.load_model_button->iconSize(), QSize(22, 22));
        QCOMPARE(ui.load_model_button->minimumSize(), QSize(100, 42));
        QCOMPARE(ui.predicted_label_name_line_edit->minimumWidth(), 200);
        QCOMPARE(ui.predicted_label_name_line_edit->maximumWidth(), 300);
        // The scroll area has to hold this very widget; rows for the parameters go into its grid
        // and would not scroll if it stood elsewhere.
        QCOMPARE(ui.params_scroll_area->widget(), ui.param_scroll_widget_contents);
        // Goes from the outside in: first the outer layout, then the layouts it names, each with
        // its own list, so a failure points to the level that moved.
        QCOMPARE(vnt_test::layout_items(ui.verticalLayout_3),
                 (QStringList{"horizontalLayout_2", "model_details_frame", "horizontalLayout"}));
        QCOMPARE(vnt_test::layout_items(ui.horizontalLayout_2),
                 (QStringList{"header_img_label", "spacer 8x8", "model_loc_grid_layout"}));
        QCOMPARE(vnt_test::layout_items(ui.horizontalLayout), (QStringList{"open_model_ws_button", "buttonBox"}));
        QCOMPARE(vnt_test::layout_items(ui.verticalLayout),
                 (QStringList{"parameters_seperator_line", "model_name_label", "model_description_label", "spacer 10x5",
                              "predicted_horizontal_layout", "spacer 8x8", "model_parameters_label",
                              "params_scroll_area"}));
        // Each cell reads as name@row,column, followed by /alignment where one is set. Left with
        // top is 1 + 32, so the combo's entry ends in "/33". Label, combo and help take columns 0,
        // 1 and 2 of the first row.
        QCOMPARE(vnt_test::grid_cells(ui.params_grid_layout),
                 (QStringList{QStringLiteral("temp_param_combo@0,1/%1").arg(int(Qt::AlignLeft | Qt::AlignTop)),
                              "temp_field_help@0,2", "temp_field_name_label@0,0"}));
        // The default chain: the path row before the location combo.
        QStringList chain = focus_chain(ui.model_path_line_edit);
        // The scroll area is itself a stop for Tab, and the sample combo inside it comes right
        // after it.
        QCOMPARE(chain.mid(0, 8), (QStringList{"model_path_line_edit", "pick_model_path_tool_button", "load_model_button",
                                               "model_location_combo", "predicted_label_name_line_edit",
                                               "params_scroll_area", "temp_param_combo", "open_model_ws_button"}));
        // Sorted for the same reason as in the build form: the platform style decides which of the
        // two buttons comes first.
        QStringList buttons = chain.mid(8);
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"Cancel", "OK"}));
    }

    void search_form_state() {
        QDialog d;
        Ui::search_models_dialog ui;
        ui.setupUi(&d);
        QTreeWidgetItem* header = ui.results_tree->headerItem();
        // The list is wrapped in its own parentheses because QCOMPARE is a macro: the preprocessor
        // does not see braces as grouping and would split the arguments at each comma.
        QCOMPARE((QStringList{header->text(0), header->text(1), header->text(2), header->text(3)}),
                 (QStringList{"Model Name ", "Latest Version ", "Staging ", "Production "}));
        // Sample rows stored in the form. A dialog that shows real results has to clear them
        // first, or they would be listed among the results.
        QCOMPARE(ui.results_tree->topLevelItemCount(), 2);
        QTreeWidgetItem* first = ui.results_tree->topLevelItem(0);
        QCOMPARE((QStringList{first->text(0), first->text(1), first->text(2), first->text(3)}),
                 (QStringList{"Model 1", "3", "2", "3"}));
        QTreeWidgetItem* second = ui.results_tree->topLevelItem(1);
        // Columns without a value give an empty string, so a model with nothing in staging or
        // production needs no special mark.
        QCOMPARE((QStringList{second->text(0), second->text(1), second->text(2), second->text(3)}),
                 (QStringList{"Model 2", "1", "", ""}));
        // The last column takes up the remaining width, so no empty strip is left at the right of
        // the table.
        QVERIFY(ui.results_tree->header()->stretchLastSection());
        QCOMPARE(ui.results_tree->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
        // The version choice shares one row with the buttons; the spacer between them keeps the
        // link to MLflow on the left and the rest on the right.
        QCOMPARE(vnt_test::layout_items(ui.horizontalLayout_2),
                 (QStringList{"open_mlflow_ui_button", "mlflow_help_button", "spacer 1x5", "v_to_use_label",
                              "v_to_use_combo", "buttonBox"}));

        // retranslateUi leaves the sorting flag as it found it.
        for (bool sorting : {false, true}) {
            ui.results_tree->setSortingEnabled(sorting);
            // Generated code switches sorting off while it rewrites the rows, since a sorted tree
            // could move a row between two of its texts, and then has to put the flag back. Both
            // values are tried, because one alone would also pass if the flag were simply forced
            // to it.
            ui.retranslateUi(&d);
            QCOMPARE(ui.results_tree->isSortingEnabled(), sorting);
        }
        // The last round left sorting on. It is turned off so that the rows keep the form's order
        // for the row picked below.
        ui.results_tree->setSortingEnabled(false);

        // Return in the name field clicks Search; a double click on a row accepts.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Return can reach a button through the field's own signal or as the dialog's default
        // button. A count of exactly 1 makes sure that the two do not both fire for one key.
        QSignalSpy searches(ui.search_button, &QPushButton::clicked);
        QTest::keyClick(ui.model_name_edit, Qt::Key_Return);
        QCOMPARE(searches.count(), 1);
        // The form's own wiring of a row's double click (the signal the view emits for it).
        QSignalSpy accepted(&d, &QDialog::accepted);
        // The signal is emitted directly, so the test does not depend on where the row is drawn.
        // The connection should accept whichever row and column are given; row 1 and column 2 are
        // just samples.
        Q_EMIT ui.results_tree->itemDoubleClicked(ui.results_tree->topLevelItem(1), 2);
        QCOMPARE(accepted.count(), 1);
        // accepted() tells that the signal came once; the result code is checked too, since it is
        // what exec() would return to a caller.
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void progress_form_state() {
        QDialog d;
        Ui::model_status_dialog ui;
        ui.setupUi(&d);
        QCOMPARE(ui.tab_holder->count(), 2);
        QCOMPARE(ui.tab_holder->tabText(0), QStringLiteral("Summary"));
        QCOMPARE(ui.tab_holder->tabText(1), QStringLiteral("Details"));
        // Checks the pages by identity as well as by title, because two swapped pages under the
        // right titles would otherwise go unnoticed.
        QCOMPARE(ui.tab_holder->widget(0), ui.summary_tab);
        QCOMPARE(ui.tab_holder->widget(1), ui.details_tab);
        // Both views get the same checks, so the summary and the details cannot drift apart in how
        // they behave.
        for (QPlainTextEdit* view : {ui.summary_text_edit, ui.details_text_edit}) {
            QVERIFY(view->isReadOnly());
            // Being read-only does not switch the undo history off; that is a separate setting,
            // and text appended by the program would otherwise be recorded in it.
            QVERIFY(!view->isUndoRedoEnabled());
            // family() returns the name that was asked for and not the font found in its place, so
            // this also holds on a machine without that font.
            QCOMPARE(view->font().family(), QStringLiteral("Courier New"));
            // The views have to start empty, because the placeholder about reading from the server
            // is drawn only while there is no text.
            QVERIFY(view->toPlainText().isEmpty());
        }
        QCOMPARE(vnt_test::layout_items(ui.button_box_hl),
                 (QStringList{"abort_button", "save_logs_button", "open_log_folder_button", "spacer 40x20", "buttonBox"}));
        // OK is the single standard button. Stopping a build goes through the separate abort
        // button, so closing the dialog is not mixed up with ending the work.
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok);
        // A null icon would mean that the picture was not found, for instance because a resource
        // was not linked in; the button would still work, just without its image.
        for (QPushButton* b : {ui.abort_button, ui.save_logs_button, ui.open_log_folder_button})
            QVERIFY(!b->icon().isNull());
    }
};

// As with any Q_OBJECT class defined in a .cpp, the generated moc code has to follow the class in
// this same source, which the include below takes care of.
VNT_TEST_MAIN(TestModelForms)
#include "test_model_forms.moc"
