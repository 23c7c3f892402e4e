#pragma once
// The panes every connection view of the explorer shares: the OK/Cancel row, the selected-key line and the
// manager of the sampling panel. Each pane is a plain widget that starts hidden; its manager (a plain class
// the connection kinds hold) decides when it shows, and in a save task shows OK/Cancel and the key at once.
#include "explorer/explore_task.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class SamplingSettingsWidget;
namespace vantoracore {
class Logger;
}
namespace Ui {
class exp2_actions_form;
class exp2_selection_form;
}  // namespace Ui

// The OK/Cancel row's signals. Handlers connect here, never to the buttons, so whichever connection manager
// owns the view at the moment can react.
class Exp2ActionButtonsWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    void on_ok();
    // Subscribes handler for as long as `context` lives; handlers run in the order they subscribed, inside the
    // emitting call. Whatever a handler throws goes to the uncaught-error hook.
    QMetaObject::Connection on_ok_connect(const QObject* context, Handler handler);
    // A handle that is no longer connected (or never was) is ignored.
    void on_ok_disconnect(const QMetaObject::Connection& connection);

    void on_cancel();
    QMetaObject::Connection on_cancel_connect(const QObject* context, Handler handler);
    void on_cancel_disconnect(const QMetaObject::Connection& connection);

Q_SIGNALS:
    void _on_ok();
    void _on_cancel();
};

class Exp2ActionButtonsWidget : public QWidget {
    Q_OBJECT
public:
    // Hidden when built; its OK button keeps Qt's caption until set_ok_button_text.
    explicit Exp2ActionButtonsWidget(QWidget* parent);
    ~Exp2ActionButtonsWidget() override;

    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    std::unique_ptr<Ui::exp2_actions_form> ui;
    std::unique_ptr<Exp2ActionButtonsWidgetEvents> events;

    void set_ok_button_text(const QString& ok_button_text);

    void _create_event_handlers();
    void _on_ok();
    void _on_cancel();
};

class Exp2ActionButtonsWidgetMgr {
public:
    // Sets the OK caption from the task once, then shows the row for a save task and hides it otherwise.
    Exp2ActionButtonsWidgetMgr(Exp2ActionButtonsWidget* action_buttons_widget,
                               std::shared_ptr<Explore2Task> explore2_task);

    AppState* app_status = nullptr;
    vantoracore::Logger* logger = nullptr;
    Exp2ActionButtonsWidget* action_buttons_widget = nullptr;  // owned by the connection view
    std::shared_ptr<Explore2Task> explore2_task;

    void show();
    void hide();

    void _initialize();
};

// The one-line strip with the key of the element chosen in the navigator; the user may edit it.
class Exp2SelectedKeyWidget : public QWidget {
    Q_OBJECT
public:
    // Hidden and empty when built.
    explicit Exp2SelectedKeyWidget(QWidget* parent);
    ~Exp2SelectedKeyWidget() override;

    std::unique_ptr<Ui::exp2_selection_form> ui;

    void _create_event_handlers();
};

class Exp2SelectedKeyWidgetMgr {
public:
    // Shows the strip (with whatever it holds) for a save task, hides it otherwise.
    Exp2SelectedKeyWidgetMgr(Exp2SelectedKeyWidget* selected_key_widget, std::shared_ptr<Explore2Task> explore2_task);

    Exp2SelectedKeyWidget* selected_key_widget = nullptr;  // owned by the connection view
    std::shared_ptr<Explore2Task> explore2_task;

    // With a key (the empty text included) the line takes it as it stands; without one the text stays.
    void show(const std::optional<QString>& key = std::nullopt);
    // The text stays and shows again with the next show().
    void hide();
    // The line's text with the user's edits, untrimmed. The manager keeps no copy.
    QString selected_key() const;
};

// Drives the sampling panel of one connection view. The panel holds the settings; the manager keeps none.
class Exp2SamplingSettingsWidgetMgr {
public:
    // Hides the panel, whatever it showed before.
    explicit Exp2SamplingSettingsWidgetMgr(SamplingSettingsWidget* sampling_settings_widget);

    AppState* app_status = nullptr;
    SamplingSettingsWidget* sampling_settings_widget = nullptr;  // owned by the connection view

    // A new default record on every call, so edits made after an earlier show do not carry over.
    void show_default();
    // Given settings go to the panel as they are (the very record, edited in place from then on) and the counts
    // are ignored; without settings a new record takes sample_rows as the rows read in the application and on
    // the worker, with the total rows and size.
    void show(std::shared_ptr<vantoracore::SamplingSettings> sampling_settings = nullptr,
              std::optional<qint64> sample_rows = std::nullopt, std::optional<qint64> total_rows = std::nullopt,
              std::optional<qint64> total_size_in_bytes = std::nullopt, bool total_rows_exact = false);
    // The record the panel holds now, not a copy.
    std::shared_ptr<vantoracore::SamplingSettings> get_selected_sampling_settings() const;
    void hide();
};
