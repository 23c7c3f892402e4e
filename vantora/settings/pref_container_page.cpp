// The local container page.
#include "base/image_version.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "settings/pref_pages.h"

#include "ui_ui_container_page_form.h"

#include "vantoracore/core_def.h"
#include "vantoracore/conf.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

namespace {

// Creates a job whose finish callback names the job itself, so an owner can tell a replaced job's late
// completion from the newest one's. The callback runs guarded and the job is released after it.
template <typename Job, typename Page>
Job* start_job(Page* page, void (Page::*finished)(Job*)) {
    auto self = std::make_shared<QPointer<Job>>();
    auto* job = new Job(page, [page, finished, self] {
        Job* ended = *self;
        run_guarded([&] { (page->*finished)(ended); });
        if (ended) ended->deleteLater();
    });
    *self = job;
    return job;
}

// The checks ask the engine shown on the page, which is stored only when the dialog saves.
template <typename Job>
void ask_engine(Job* job, const QString& engine) {
    if (job && job->container_helper && !engine.isEmpty()) job->container_helper->engine = engine;
}

QString window_word() {
    return vantoracore::OSHelper::is_windows() ? QStringLiteral("command prompt") : QStringLiteral("terminal");
}

}  // namespace

SettingsContainerWidget::SettingsContainerWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::SettingsContainerConfWidget>()) {
    container_is_running = false;
    ui->setupUi(this);
    refresh_ui();
    // Until the check of available versions names engine and tag.
    ui->pull_command_label->setText(QString(PULL_CONTAINER_IMG_TEMPLATE)
                                        .replace(QStringLiteral("ENGINE"), QStringLiteral("docker"))
                                        .replace(QStringLiteral("VERSION"), QStringLiteral("latest")));
    vnt_container_image_label_original_text = ui->vnt_container_image_label->text();
    // The image text wraps to as many lines as it needs at the page's width, never cut at its first lines:
    // the form keeps it on one line, which the dialog's default width cuts.
    ui->vnt_container_image_label->setWordWrap(true);
    QSizePolicy image_text_policy = ui->vnt_container_image_label->sizePolicy();
    image_text_policy.setVerticalPolicy(QSizePolicy::Minimum);
    image_text_policy.setHeightForWidth(true);
    ui->vnt_container_image_label->setSizePolicy(image_text_policy);
    // Its help link says so when no browser opens, instead of doing nothing.
    ui->vnt_container_image_label->setOpenExternalLinks(false);
    connect(ui->vnt_container_image_label, &QLabel::linkActivated, this,
            [this](const QString& link) { run_guarded([&] { _open_help_link(link); }); });
    pull_button_original_text = ui->pull_button->text();
    ui->enable_containers_check->setChecked(core_conf->cloud__local_container_enabled());
    _on_enable_containers_check();
    // Connected last, so nothing of the fill above is saved.
    _create_event_handlers();
}

SettingsContainerWidget::~SettingsContainerWidget() = default;

void SettingsContainerWidget::_create_event_handlers() {
    const auto guarded = [this](void (SettingsContainerWidget::*f)()) {
        return [this, f] { run_guarded([&] { (this->*f)(); }); };
    };
    connect(ui->refresh_container_status_button, &QPushButton::clicked, this,
            guarded(&SettingsContainerWidget::_refresh_container_status));
    connect(ui->refresh_vnt_container_images_button, &QPushButton::clicked, this,
            guarded(&SettingsContainerWidget::_refresh_vnt_container_image_status));
    connect(ui->container_eng_combo, &QComboBox::currentTextChanged, this,
            guarded(&SettingsContainerWidget::_container_eng_combo_changed));
    connect(ui->pull_button, &QPushButton::clicked, this, guarded(&SettingsContainerWidget::_run_pull_command));
    connect(ui->enable_containers_check, &QCheckBox::clicked, this,
            guarded(&SettingsContainerWidget::_on_enable_containers_check));
}

void SettingsContainerWidget::_on_enable_containers_check() {
    const bool enabled = ui->enable_containers_check->isChecked();
    ui->vnt_image_groupbox->setVisible(enabled);
    ui->container_engine_widget->setVisible(enabled);
    _show_engine_state();
}

// The engine's state shows only while support is ticked, and the check mark only beside a running engine.
void SettingsContainerWidget::_show_engine_state() {
    const bool enabled = ui->enable_containers_check->isChecked();
    ui->container_header_ok_img_label->setVisible(enabled && container_is_running);
    ui->container_ready_label->setVisible(enabled && container_is_running);
    ui->container_not_ready_widget->setVisible(enabled && !container_is_running);
}

void SettingsContainerWidget::_run_pull_command() {
    const QString command = ui->pull_command_label->text();
    const QString word = window_word();
    try {
        // The core accepts only `<engine> pull <worker image>:<tag>` and starts the terminal with an argument list.
        vantoracore::ContainerHelper::pull_image(command);
        message_box->information(
            QStringLiteral("Opening a ") + word +
                QStringLiteral(" window to start pulling the container image.\n\nDepending on your internet speed, the "
                               "download can take anywhere between 5 to 20 minutes.\n\nOnce the pull is completed, please "
                               "open this page and click refresh."),
            {.title = QStringLiteral("Starting pull"), .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
    } catch (...) {
        message_box->error(QStringLiteral("Could not open the ") + word +
                           QStringLiteral(" window to pull container image.\n\nPlease open a new ") + word +
                           QStringLiteral(" window and run the below command:\n\n") + command);
    }
}

void SettingsContainerWidget::_open_help_link(const QString& link) {
    try {
        vantoracore::OSHelper::open_url(link);
    } catch (...) {
        message_box->error(QStringLiteral("Could not open a web browser to show the container help page.\n\nPlease open "
                                          "this address in a browser:\n\n") +
                               link,
                           {.user_error = true});
    }
}

void SettingsContainerWidget::save() {
    core_conf->set_container__engine(ui->container_eng_combo->currentText().toLower());
    core_conf->set_cloud__local_container_enabled(ui->enable_containers_check->isChecked());
    worker_fleet->refresh_regions();
}

void SettingsContainerWidget::_container_eng_combo_changed() {
    // Stored with the dialog's Save like every other choice; the checks ask the chosen engine meanwhile.
    _refresh_container_status();
    _refresh_vnt_container_image_status();
}

bool& SettingsContainerWidget::newer_version_offered() {
    static bool offered = false;
    return offered;
}

QString SettingsContainerWidget::_selected_engine() const { return ui->container_eng_combo->currentText().toLower(); }

void SettingsContainerWidget::refresh_ui() {
    const std::optional<QString> raw = core_conf->config().get(QStringLiteral("container"), QStringLiteral("engine"));
    if (raw && *raw != QLatin1String("docker") && *raw != QLatin1String("podman"))
        logger->error(QStringLiteral("Unknown engine ") + *raw + QStringLiteral(" in core.conf"));
    const QString engine = core_conf->container__engine();
    {
        const QSignalBlocker blocker(ui->container_eng_combo);
        ui->container_eng_combo->setCurrentText(engine == QLatin1String("podman") ? QStringLiteral("Podman")
                                                                                   : QStringLiteral("Docker"));
    }
    _refresh_container_status();
    _refresh_vnt_container_image_status();
}

void SettingsContainerWidget::_refresh_container_status() { _start_check_container_status_thread(); }

void SettingsContainerWidget::_refresh_vnt_container_image_status() {
    _start_check_vnt_container_image_thread();
    _start_check_vnt_available_container_image_thread();
}

// ---- the three checks

void SettingsContainerWidget::_start_check_container_status_thread() {
    _check_container_status_thread = start_job(this, &SettingsContainerWidget::_check_container_status_thread_finished);
    ask_engine(_check_container_status_thread.data(), _selected_engine());
    _check_container_status_thread->start();
}

void SettingsContainerWidget::_check_container_status_thread_finished(CheckContainerStatusThread* job) {
    // Only the newest job is shown; a replaced one ends unread.
    if (!job || job != _check_container_status_thread) return;
    struct Clear {
        QPointer<CheckContainerStatusThread>& field;
        ~Clear() { field = nullptr; }
    } clear{_check_container_status_thread};
    container_is_running = job->container_is_running;
    _show_engine_state();
}

void SettingsContainerWidget::_start_check_vnt_container_image_thread() {
    _check_vnt_container_image_thread = start_job(this, &SettingsContainerWidget::_check_vnt_container_image_thread_finished);
    ask_engine(_check_vnt_container_image_thread.data(), _selected_engine());
    _check_vnt_container_image_thread->start();
}

void SettingsContainerWidget::_check_vnt_container_image_thread_finished(CheckVntContainerImagesThread* job) {
    if (!job || job != _check_vnt_container_image_thread) return;
    struct Clear {
        QPointer<CheckVntContainerImagesThread>& field;
        ~Clear() { field = nullptr; }
    } clear{_check_vnt_container_image_thread};
    _update_ui_for_existing_images(job->image_versions);
}

void SettingsContainerWidget::_update_ui_for_existing_images(const std::optional<QStringList>& image_versions) {
    const bool image_exists = image_versions && !image_versions->isEmpty();
    ui->vnt_container_header_ok_img_label->setVisible(image_exists);
    if (!image_exists) {
        ui->vnt_container_image_label->setText(NO_IMAGE_TEXT.arg(vantoracore::DeploymentUrls::WORKER_IMAGE_REF +
                                                                 QLatin1Char(':') + QString(AppDef::APP_VERSION)));
        ui->pull_button->setText(pull_button_original_text);
        return;
    }
    // The versions come from the engine's output: escaped before they enter rich text.
    QStringList escaped;
    for (const QString& v : *image_versions) escaped << v.toHtmlEscaped();
    const QString text =
        QStringLiteral("<html><head/><body>\n            <p>You have successfully pulled image(s): ") +
        escaped.join(QStringLiteral(", ")) +
        QStringLiteral("</p>\n            <p>You can view and start Ruzid Ivedurs by clicking the Cloud button on the "
                       "toolbar.</p>\n            <p>To troubleshoot issues, please run the below command or ") +
        QStringLiteral("<a href=\"") + vantoracore::VNTDocsPageUrl::SETUP_GUIDE_LOCAL_CONTAINER +
        QStringLiteral("\">view container \n            help page</a>.</p>\n            </body></html>");
    ui->vnt_container_image_label->setText(text);
    ui->pull_button->setText(PULL_FRESH_TEXT);
}

void SettingsContainerWidget::_start_check_vnt_available_container_image_thread() {
    _check_vnt_available_container_image_thread =
        start_job(this, &SettingsContainerWidget::_check_vnt_available_container_image_thread_finished);
    ask_engine(_check_vnt_available_container_image_thread.data(), _selected_engine());
    _check_vnt_available_container_image_thread->start();
}

void SettingsContainerWidget::_check_vnt_available_container_image_thread_finished(
    GetAvailableContainerImageVersionsThread* job) {
    if (!job || job != _check_vnt_available_container_image_thread) return;
    struct Clear {
        QPointer<GetAvailableContainerImageVersionsThread>& field;
        ~Clear() { field = nullptr; }
    } clear{_check_vnt_available_container_image_thread};
    _update_ui_for_available_versions(job->latest_suitable_image_v);
    if (!job->latest_possible_image_v || newer_version_offered()) return;
    newer_version_offered() = true;
    const QString msg = QStringLiteral("A newer Vantora AI Ruzid Ivedur version ") + *job->latest_possible_image_v +
                        QStringLiteral(" is available and it is not compatible with your app version ") +
                        QString(AppDef::APP_VERSION) +
                        QStringLiteral("\n\nWould you like to open the download page to update your app?");
    const auto answer = message_box->question(
        msg, QuestionOpts{.title = QStringLiteral("New version available"),
                          .buttons = message_box->Yes | message_box->No,
                          .default_button = message_box->Yes,
                          .custom_pixmap_resource = QStringLiteral(":/rc/img/vantora_32_32.png")});
    if (answer == message_box->Yes) vantoracore::OSHelper::open_url(vantoracore::DeploymentUrls::DOWNLOAD_PAGE);
}

void SettingsContainerWidget::_update_ui_for_available_versions(const QString& latest_suitable_image_v) {
    const QString engine = ui->container_eng_combo->currentText().toLower();
    QString command = PULL_CONTAINER_IMG_TEMPLATE;
    command.replace(QStringLiteral("ENGINE"), engine);
    command.replace(QStringLiteral("VERSION"), latest_suitable_image_v);
    ui->pull_command_label->setText(command);
}
