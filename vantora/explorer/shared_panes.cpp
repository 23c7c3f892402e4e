#include "explorer/shared_panes.h"

#include "base/app_status.h"
#include "base/sampling_settings_widget.h"
#include "base/uncaught.h"
#include "ui_ui_explorer_actions_form.h"
#include "ui_ui_explorer_selected_key_form.h"

#include "vantoracore/log.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <utility>

namespace {

// Qt's default connection; the handler runs guarded so nothing it throws reaches Qt.
template <typename Signal>
QMetaObject::Connection connect_guarded(Exp2ActionButtonsWidgetEvents* events, Signal signal, const QObject* context,
                                        std::function<void()> handler) {
    return QObject::connect(events, signal, context, [h = std::move(handler)] {
        run_guarded([&] {
            if (h) h();
        });
    });
}

}  // namespace

// ---- OK/Cancel ------------------------------------------------------------------------------------------------

void Exp2ActionButtonsWidgetEvents::on_ok() { Q_EMIT _on_ok(); }

QMetaObject::Connection Exp2ActionButtonsWidgetEvents::on_ok_connect(const QObject* context, Handler handler) {
    return connect_guarded(this, &Exp2ActionButtonsWidgetEvents::_on_ok, context, std::move(handler));
}

void Exp2ActionButtonsWidgetEvents::on_ok_disconnect(const QMetaObject::Connection& connection) {
    QObject::disconnect(connection);
}

void Exp2ActionButtonsWidgetEvents::on_cancel() { Q_EMIT _on_cancel(); }

QMetaObject::Connection Exp2ActionButtonsWidgetEvents::on_cancel_connect(const QObject* context, Handler handler) {
    return connect_guarded(this, &Exp2ActionButtonsWidgetEvents::_on_cancel, context, std::move(handler));
}

void Exp2ActionButtonsWidgetEvents::on_cancel_disconnect(const QMetaObject::Connection& connection) {
    QObject::disconnect(connection);
}

Exp2ActionButtonsWidget::Exp2ActionButtonsWidget(QWidget* parent) : QWidget(parent) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
    ui = std::make_unique<Ui::exp2_actions_form>();
    ui->setupUi(this);
    events = std::make_unique<Exp2ActionButtonsWidgetEvents>();
    _create_event_handlers();
    hide();
}

Exp2ActionButtonsWidget::~Exp2ActionButtonsWidget() = default;

void Exp2ActionButtonsWidget::set_ok_button_text(const QString& ok_button_text) {
    ui->button_box->button(QDialogButtonBox::Ok)->setText(ok_button_text);
}

void Exp2ActionButtonsWidget::_create_event_handlers() {
    connect(ui->button_box, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { _on_ok(); }); });
    connect(ui->button_box, &QDialogButtonBox::rejected, this, [this] { run_guarded([this] { _on_cancel(); }); });
}

void Exp2ActionButtonsWidget::_on_ok() { events->on_ok(); }

void Exp2ActionButtonsWidget::_on_cancel() { events->on_cancel(); }

Exp2ActionButtonsWidgetMgr::Exp2ActionButtonsWidgetMgr(Exp2ActionButtonsWidget* action_buttons_widget_,
                                                       std::shared_ptr<Explore2Task> explore2_task_)
    : app_status(&app_status_glbl()),
      logger(&vantoracore::log_manager_glbl().get_logger()),
      action_buttons_widget(action_buttons_widget_),
      explore2_task(std::move(explore2_task_)) {
    _initialize();
}

void Exp2ActionButtonsWidgetMgr::show() { action_buttons_widget->setVisible(true); }

void Exp2ActionButtonsWidgetMgr::hide() { action_buttons_widget->setVisible(false); }

void Exp2ActionButtonsWidgetMgr::_initialize() {
    action_buttons_widget->set_ok_button_text(explore2_task->ok_button_text);
    if (explore2_task->can_write())
        show();
    else
        hide();
}

// ---- selected key ---------------------------------------------------------------------------------------------

Exp2SelectedKeyWidget::Exp2SelectedKeyWidget(QWidget* parent) : QWidget(parent) {
    ui = std::make_unique<Ui::exp2_selection_form>();
    ui->setupUi(this);
    _create_event_handlers();
    hide();
}

Exp2SelectedKeyWidget::~Exp2SelectedKeyWidget() = default;

void Exp2SelectedKeyWidget::_create_event_handlers() {}

Exp2SelectedKeyWidgetMgr::Exp2SelectedKeyWidgetMgr(Exp2SelectedKeyWidget* selected_key_widget_,
                                                   std::shared_ptr<Explore2Task> explore2_task_)
    : selected_key_widget(selected_key_widget_), explore2_task(std::move(explore2_task_)) {
    if (explore2_task->can_write())
        show();
    else
        hide();
}

void Exp2SelectedKeyWidgetMgr::show(const std::optional<QString>& key) {
    if (key) selected_key_widget->ui->selected_key_line_edit->setText(*key);
    selected_key_widget->setVisible(true);
}

void Exp2SelectedKeyWidgetMgr::hide() { selected_key_widget->setVisible(false); }

QString Exp2SelectedKeyWidgetMgr::selected_key() const { return selected_key_widget->ui->selected_key_line_edit->text(); }

// ---- sampling -------------------------------------------------------------------------------------------------

Exp2SamplingSettingsWidgetMgr::Exp2SamplingSettingsWidgetMgr(SamplingSettingsWidget* sampling_settings_widget_)
    : app_status(&app_status_glbl()), sampling_settings_widget(sampling_settings_widget_) {
    hide();
}

void Exp2SamplingSettingsWidgetMgr::show_default() {
    show(std::make_shared<vantoracore::SamplingSettings>(vantoracore::SamplingSettings::create_default_instance()));
}

void Exp2SamplingSettingsWidgetMgr::show(std::shared_ptr<vantoracore::SamplingSettings> sampling_settings,
                                         std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                                         std::optional<qint64> total_size_in_bytes, bool total_rows_exact) {
    if (!sampling_settings) {
        // One sample count for both the rows read in the application and on the worker.
        std::optional<double> sample_size_app;
        if (sample_rows) sample_size_app = static_cast<double>(*sample_rows);
        sampling_settings =
            std::make_shared<vantoracore::SamplingSettings>(total_rows, sample_size_app, sample_rows, total_size_in_bytes);
        // The percentage follows the counts: 1,000 rows of 3,376 are about 30 %, not the record's default 100.
        if (sample_size_app && total_rows && *total_rows > 0)
            sampling_settings->change_with_sample_size_app(*sample_size_app, true);
    }
    sampling_settings_widget->total_rows_exact = total_rows_exact;
    sampling_settings_widget->initialize(std::move(sampling_settings));
    sampling_settings_widget->show();
}

std::shared_ptr<vantoracore::SamplingSettings> Exp2SamplingSettingsWidgetMgr::get_selected_sampling_settings() const {
    return sampling_settings_widget->get_selected_sampling_settings();
}

void Exp2SamplingSettingsWidgetMgr::hide() { sampling_settings_widget->hide(); }
