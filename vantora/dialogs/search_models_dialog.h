#pragma once
// Searches the registered models of the worksheet worker's tracking store in a background job and lets the
// user pick one model and the version stage to use; or leaves asking for the tracking store's own pages.
#include "base/vn_thread.h"
#include "base/vnt_dialog.h"

#include "vantoracore/api_def_analytics.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class search_models_dialog;
}
namespace vantoracore {
class WorksheetManager;
}

class SearchModelsThread : public VNThread {
    Q_OBJECT
public:
    SearchModelsThread(QObject* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm,
                       std::optional<QString> mlflow_tracking_uri = {}, std::optional<QString> filter_string_b64 = {},
                       int max_results = 100, OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                       std::optional<QString> error_msg = {});

    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    std::optional<QString> mlflow_tracking_uri;
    std::optional<QString> filter_string_b64;
    int max_results = 100;
    std::optional<vantoracore::ModelSearchResults> model_search_results;  // only after a success

protected:
    void _run() override;
};

class SearchModelsDialog : public VNTDialog {
    Q_OBJECT
public:
    SearchModelsDialog(QWidget* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm,
                       std::optional<QString> mlflow_tracking_uri = {});
    ~SearchModelsDialog() override;

    std::unique_ptr<Ui::search_models_dialog> ui;
    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    std::optional<QString> mlflow_tracking_uri;
    QPointer<SearchModelsThread> search_models_thread;
    std::optional<std::vector<vantoracore::ModelSearchResult>> model_search_result_list;
    std::optional<QString> selected_model;
    bool open_mlflow_ui = false;

    static const QString MLFLOW_HELP_TEXT;

    void _reset_dialog();
    void _on_open_mlflow_ui_button();
    void _on_open_mlflow_ui_help();
    void _on_search();

    // " <version>  (<Mon dd yyyy HH:mm>) "; the date only for a time from 2015 until now.
    QString _get_version_str(std::optional<qint64> version = {}, std::optional<qint64> version_timestamp = {});
    void _search_finished();
    void _on_result_tree_changed();
};
