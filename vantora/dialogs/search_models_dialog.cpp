/*
 * Searches for models on a background thread and turns the answer into a four-column tree, a
 * chosen row and a combo of version stages. A search click resets the widgets, starts a job and
 * keeps it in search_models_thread; the job's callback leads to _search_finished, which fills
 * model_search_result_list and the tree. Selecting a row looks its name up in that list, and a
 * match offers the stages and reveals OK. One job at a time is tracked, and that pointer must be
 * cleared after each answer. The dialog can also end through the MLflow button, which sets
 * open_mlflow_ui.
 */
#include "dialogs/search_models_dialog.h"
#include "dialogs/model_session.h"

#include "base/icon_store.h"
#include "base/uncaught.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_model_search_form.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidgetItem>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

// ---- the search job -----------------------------------------------------------------------------------

SearchModelsThread::SearchModelsThread(QObject* parent_, std::shared_ptr<vantoracore::WorksheetManager> wsm_,
                                       std::optional<QString> mlflow_tracking_uri_,
                                       std::optional<QString> filter_string_b64_, int max_results_,
                                       OnFinished on_finished_, std::optional<QString> success_msg_,
                                       std::optional<QString> error_msg_)
    : VNThread(parent_, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)) {
    // _on_search calls start() after this constructor has returned, so the inputs are in place
    // before the thread reads them.
    wsm = std::move(wsm_);
    mlflow_tracking_uri = std::move(mlflow_tracking_uri_);
    filter_string_b64 = std::move(filter_string_b64_);
    max_results = max_results_;
}

// Sends the request and leaves the outcome in op_result and model_search_results for the dialog to
// read. A missing worksheet or a null response throws; an answer that reports failure does not,
// and travels in op_result instead.
void SearchModelsThread::_run() {
    if (!wsm) throw CoreError(ErrorKind::ValueError, QStringLiteral("The job has no worksheet"));
    vantoracore::SearchModelsRequest request;
    request.mlflow_tracking_uri = mlflow_tracking_uri;
    request.filter_string_b64 = filter_string_b64;
    request.max_results = max_results;
    vantoracore::ResponsePtr response = wsm->api_manager().get_response(request, wsm->webs_client());
    if (!response) throw CoreError(ErrorKind::ValueError, QStringLiteral("The Ruzid Ivedur sent no answer"));
    // When the session was renewed, the same request goes out a second time, and whatever comes
    // back then is final. The lambda lets the helper see that this thread was asked to stop.
    if (renew_lost_session(*wsm, response->op_result, [this] { return isInterruptionRequested(); })) {
        response = wsm->api_manager().get_response(request, wsm->webs_client());
        if (!response) throw CoreError(ErrorKind::ValueError, QStringLiteral("The Ruzid Ivedur sent no answer"));
    }
    // Copied before the success test, so that a failure also reaches _search_finished;
    // model_search_results then stays unset.
    op_result = response->op_result;
    if (op_result.success)
        model_search_results = vantoracore::SearchModelsResponse::from_response(*response).model_search_results;
}

// ---- the dialog ---------------------------------------------------------------------------------------

const QString SearchModelsDialog::MLFLOW_HELP_TEXT = QStringLiteral(
    "You can explore MLflow UI (User Interface) to find registered models OR experimental models that are not "
    "registered yet.\n\nOnce an ideal resource is found, please copy the URI (Uniform Resource Identifier) in one of "
    "the following formats: \n\nFor Registered models-\nmodels:/model_name/version\nSuch as  models:/My fav model/3\n"
    "Or  models:/My fav model/latest\n\nFor experiments-\nruns:/run_id/model\nSuch as  runs:/b848a61.../model\n\n"
    "Tip: If you do not see a 'Register Model' button in the experiment details, chances are high the resource will "
    "not predict.");

SearchModelsDialog::SearchModelsDialog(QWidget* parent_, std::shared_ptr<vantoracore::WorksheetManager> wsm_,
                                       std::optional<QString> mlflow_tracking_uri_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::search_models_dialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons->mlflow_icon());
    // Needs the widgets that setupUi creates, and runs before the signals are connected.
    _reset_dialog();
    ui->results_tree->setRootIsDecorated(false);

    // Qt does not support exceptions that leave a slot, so each handler runs inside run_guarded.
    connect(ui->results_tree, &QTreeWidget::itemSelectionChanged, this,
            [this] { run_guarded([this] { _on_result_tree_changed(); }); });
    connect(ui->open_mlflow_ui_button, &QPushButton::clicked, this,
            [this] { run_guarded([this] { _on_open_mlflow_ui_button(); }); });
    connect(ui->search_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_search(); }); });
    connect(ui->mlflow_help_button, &QToolButton::clicked, this,
            [this] { run_guarded([this] { _on_open_mlflow_ui_help(); }); });

    wsm = std::move(wsm_);
    mlflow_tracking_uri = std::move(mlflow_tracking_uri_);
    search_models_thread = nullptr;
    model_search_result_list.reset();
    selected_model.reset();
    open_mlflow_ui = false;
    // The tooltip is also the source of the text that _on_open_mlflow_ui_help shows, so changing
    // it here changes both.
    ui->mlflow_help_button->setToolTip(MLFLOW_HELP_TEXT);
}

// Destroying a QThread that is still running is fatal in Qt, so a job is scheduled for deletion
// here only once it has finished; a running one is left to its parent.
SearchModelsDialog::~SearchModelsDialog() {
    if (search_models_thread && search_models_thread->isFinished()) search_models_thread->deleteLater();
}

// Returns the widgets to the state with nothing chosen, OK hidden included.
// model_search_result_list is not touched: it keeps the previous answer until a successful search
// replaces it.
void SearchModelsDialog::_reset_dialog() {
    selected_model.reset();
    ui->results_tree->clear();
    ui->buttonBox->button(QDialogButtonBox::Ok)->hide();
    ui->v_to_use_label->hide();
    ui->v_to_use_combo->clear();
    ui->v_to_use_combo->hide();
}

// accept() ends the dialog with the Accepted result, so the flag set beforehand is what tells this
// way out from a confirmed model.
void SearchModelsDialog::_on_open_mlflow_ui_button() {
    open_mlflow_ui = true;
    accept();
}

void SearchModelsDialog::_on_open_mlflow_ui_help() {
    message_box->information(ui->mlflow_help_button->toolTip(), {.title = QStringLiteral("MLflow UI")});
}

void SearchModelsDialog::_on_search() {
    if (search_models_thread && search_models_thread->isRunning()) {
        message_box->information(QStringLiteral("Still working on searching models. Please retry in a moment"));
        return;
    }
    _reset_dialog();
    // An item built with the tree as its parent is added to it and owned by it; the clear() in
    // _reset_dialog deletes it.
    auto* placeholder = new QTreeWidgetItem(ui->results_tree);
    placeholder->setText(0, QStringLiteral("Searching models.."));
    for (int c = 1; c < 4; ++c) placeholder->setText(c, QString());
    ui->results_tree->resizeColumnToContents(0);

    const QString name = ui->model_name_edit->text();
    // Base64 over the UTF-8 bytes turns any typed name into plain ASCII, which is why fromLatin1
    // loses nothing: "é" becomes "w6k=".
    const QString filter = name.isEmpty() ? QString(QLatin1String("")) : QString::fromLatin1(name.toUtf8().toBase64());
    // The job outlives the dialog (its parent is the main window); its answer only reaches a dialog still here.
    QPointer<SearchModelsDialog> self(this);
    // Without a parent window the application object owns the job. At most 100 results are
    // requested.
    auto* job = new SearchModelsThread(parent ? static_cast<QObject*>(parent) : qApp, wsm, mlflow_tracking_uri, filter,
                                       100, [self] {
                                           if (self) run_guarded([&] { self->_search_finished(); });
                                       });
    // Stored before start(), because _search_finished reaches the job through this pointer.
    search_models_thread = job;
    job->start();
}

// Builds one version cell; a missing or zero version gives an empty text. The first ten digits of
// the timestamp count as seconds and the rest as their fraction: version 3 with 1700000000123
// becomes "1700000000.123" seconds, and in UTC the cell reads " 3  (Nov 14 2023 22:13) ".
QString SearchModelsDialog::_get_version_str(std::optional<qint64> version, std::optional<qint64> version_timestamp) {
    QString text;
    if (!version || *version == 0) return text;
    try {
        // Set before the time is parsed, so a timestamp that cannot be read is logged below and
        // costs the date but not the version.
        text = QStringLiteral(" %1  ").arg(*version);
        if (!version_timestamp || *version_timestamp == 0) return text;
        const QString digits = QString::number(*version_timestamp);
        const QString seconds_text = digits.left(10) + u'.' + digits.mid(10);
        bool ok = false;
        const double seconds = seconds_text.toDouble(&ok);
        if (!ok) throw CoreError(ErrorKind::ValueError, QStringLiteral("Not a time: %1").arg(digits));
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0)).toLocalTime();
        if (!when.isValid()) throw CoreError(ErrorKind::ValueError, QStringLiteral("Not a time: %1").arg(digits));
        // A time outside this range is no error: the version is returned without a date and
        // nothing is logged.
        const QDateTime from(QDate(2015, 1, 1), QTime(0, 0));
        if (when >= from && when <= QDateTime::currentDateTime())
            // The C locale's month names: the cell reads the same whatever the machine's language.
            text += QLocale::c().toString(when, QStringLiteral("(MMM dd yyyy HH:mm) "));
    } catch (...) {
        logger->error(QStringLiteral("Cannot convert to version string"), true);
    }
    return text;
}

void SearchModelsDialog::_search_finished() {
    // Whatever happens below, the next search may start.
    struct Release {
        // A destructor does this so that it happens on every return below and also when an
        // exception leaves the function.
        SearchModelsDialog* d;
        ~Release() {
            // Its answer is read: the job goes now rather than with the main window.
            if (d->search_models_thread) d->search_models_thread->deleteLater();
            // deleteLater only queues the deletion, so the QPointer would not turn null by itself
            // yet. The queueing also keeps the local job pointer valid until this function ends.
            d->search_models_thread = nullptr;
        }
    } release{this};

    // Removes the "Searching models.." row before any outcome is shown, a failure included.
    _reset_dialog();
    SearchModelsThread* job = search_models_thread.data();
    if (!job) return;
    if (!job->op_result.success) {
        popup_op_result(&job->op_result, QStringLiteral("Could not search model.."));
        return;
    }
    // A success that carries no results object is treated as an empty list and ends in the row
    // below.
    model_search_result_list = job->model_search_results ? job->model_search_results->results
                                                         : std::vector<vantoracore::ModelSearchResult>{};
    if (model_search_result_list->empty()) {
        // Selecting this row finds no match in the empty list, so OK stays hidden.
        auto* none = new QTreeWidgetItem(ui->results_tree);
        none->setText(0, QStringLiteral("No model found..  "));
        for (int c = 1; c < 4; ++c) none->setText(c, QString());
        ui->results_tree->resizeColumnToContents(0);
        return;
    }
    for (const vantoracore::ModelSearchResult& r : *model_search_result_list) {
        auto* item = new QTreeWidgetItem(ui->results_tree);
        // The two spaces widen the column; _on_result_tree_changed trims them off before it
        // compares names.
        item->setText(0, r.model_name + QStringLiteral("  "));
        item->setText(1, _get_version_str(r.latest_v, r.latest_v_timestamp));
        item->setText(2, _get_version_str(r.latest_staging_v, r.latest_staging_timestamp));
        item->setText(3, _get_version_str(r.latest_prod_v, r.latest_prod_timestamp));
    }
    // Here the label is a prompt on its own; once a row is matched it becomes the caption of the
    // combo.
    ui->v_to_use_label->setText(QStringLiteral("Please select a model, or"));
    ui->v_to_use_label->show();
    for (int c = 0; c < ui->results_tree->columnCount(); ++c) ui->results_tree->resizeColumnToContents(c);
}

void SearchModelsDialog::_on_result_tree_changed() {
    const QList<QTreeWidgetItem*> selected = ui->results_tree->selectedItems();
    // Unless exactly one row is selected, the earlier choice, its stages and OK stay as they are.
    if (selected.size() != 1) return;
    try {
        selected_model = selected.first()->text(0).trimmed();
        ui->v_to_use_combo->clear();
        const vantoracore::ModelSearchResult* match = nullptr;
        if (model_search_result_list)
            for (const vantoracore::ModelSearchResult& r : *model_search_result_list)
                if (r.model_name == *selected_model) {
                    match = &r;
                    break;
                }
        if (!match) return;
        // Offers just the stages this model has, and prefers "latest". With staging 4, latest 5
        // and no production version the combo holds "staging" and "latest", with "latest" current;
        // without a latest version the first entry added is current.
        if (match->latest_prod_v) ui->v_to_use_combo->addItem(QStringLiteral("production"));
        if (match->latest_staging_v) ui->v_to_use_combo->addItem(QStringLiteral("staging"));
        if (match->latest_v) {
            ui->v_to_use_combo->addItem(QStringLiteral("latest"));
            ui->v_to_use_combo->setCurrentText(QStringLiteral("latest"));
        }
        ui->v_to_use_label->setText(QStringLiteral("Version to use:"));
        ui->v_to_use_label->show();
        ui->v_to_use_combo->show();
        // Shown last, after a match has filled the combo; the next _reset_dialog hides it again.
        ui->buttonBox->button(QDialogButtonBox::Ok)->show();
    } catch (...) {
        logger->error(QStringLiteral("Could not select tree model"), true);
    }
}
