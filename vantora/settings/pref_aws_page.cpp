// The cloud account page.
#include "base/uncaught.h"
#include "fleet/account_wizard.h"
#include "fleet/worker_fleet.h"
#include "settings/pref_pages.h"

#include "ui_ui_aws_account_page_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/log.h"

#include <QSignalBlocker>
#include <stdexcept>

namespace {

// One slot shared by all pages of this class; while it is empty, show_add_cloud_user_dialog runs
// the real dialog.
SettingsAWSUserWidget::AddUserDialogRunner& runner_slot() {
    static SettingsAWSUserWidget::AddUserDialogRunner runner;
    return runner;
}

// exec blocks in a nested event loop until the dialog closes. The region is read before the dialog
// is destroyed, and the caller uses it only when accepted is true.
SettingsAWSUserWidget::AddUserOutcome run_real_dialog(QWidget* parent, vantoracore::CloudRegionPtr region,
                                                      std::optional<QString> access_key, std::optional<QString> secret_key) {
    AddCloudUserDialog dialog(parent, std::move(region), access_key, secret_key);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    return {accepted, dialog.region};
}

}  // namespace

void SettingsAWSUserWidget::set_add_user_dialog_runner(AddUserDialogRunner runner) { runner_slot() = std::move(runner); }

SettingsAWSUserWidget::SettingsAWSUserWidget(QWidget* parent, std::function<void()> cloud_user_list_changed_callback)
    : SettingsWidget(parent), ui(std::make_unique<Ui::SettingsAWSUserWidget>()) {
    region = nullptr;
    _cloud_user_list_changed_callback = std::move(cloud_user_list_changed_callback);
    cloud_user_list_changed = false;
    ui->setupUi(this);
    // Connected before refresh_ui: a combo box makes its first added item current, and that signal
    // fills in the account details on opening.
    connect(ui->config_combobox, &QComboBox::currentIndexChanged, this,
            [this] { run_guarded([this] { _selected_cloud_config_changed(); }); });
    connect(ui->create_user_button, &QPushButton::clicked, this, [this] { run_guarded([this] { show_add_cloud_user_dialog(); }); });
    connect(ui->delete_push_button, &QPushButton::clicked, this, [this] { run_guarded([this] { on_delete_user(); }); });
    refresh_ui();
}

// Defined here because destroying the unique_ptr needs the complete Ui type from the generated
// header.
SettingsAWSUserWidget::~SettingsAWSUserWidget() = default;

// Works on code points, not UTF-16 units, so a surrogate pair is not split. Three characters at
// each end would reveal a key of six or fewer, so that gives an empty text; ABCDEFGH gives
// ABC...FGH.
QString SettingsAWSUserWidget::masked_key(const QString& key) {
    const QList<uint> points = key.toUcs4();
    if (points.size() <= 6) return {};
    const auto text = [](const QList<uint>& p) { return QString::fromUcs4(reinterpret_cast<const char32_t*>(p.constData()), p.size()); };
    return text(points.mid(0, 3)) + QStringLiteral("...") + text(points.mid(points.size() - 3));
}

void SettingsAWSUserWidget::refresh_ui() {
    if (!core_conf->cloud_config_list().isEmpty())
        _prepare_ui_for_existing_user();
    else
        _prepare_ui_for_new_user();
}

void SettingsAWSUserWidget::_prepare_ui_for_existing_user() {
    _populate_cloud_config_combobox();
    ui->create_aws_acct_group_box->setVisible(false);
    ui->new_user_group_box->setVisible(false);
    ui->existing_user_group_box->setVisible(true);
}

void SettingsAWSUserWidget::_prepare_ui_for_new_user() {
    ui->create_aws_acct_group_box->setVisible(true);
    ui->new_user_group_box->setVisible(true);
    ui->existing_user_group_box->setVisible(false);
}

void SettingsAWSUserWidget::_populate_cloud_config_combobox() {
    QComboBox* combo = ui->config_combobox;
    combo->clear();
    // Taken before any item is added, because the first addItem already runs
    // _selected_cloud_config_changed, which indexes the snapshot. Each account's item data is its
    // position in this list.
    m_snapshot = worker_fleet->get_cloud_config_list();
    const int default_index = core_conf->cloud__default_config_index();
    std::optional<int> default_position;
    for (int i = 0; i < int(m_snapshot.size()); ++i) {
        const vantoracore::CloudConf& c = *m_snapshot[size_t(i)];
        QString text = c.user_name + QStringLiteral(" - ") + c.account_id + QStringLiteral(" - [") + c.region + QStringLiteral("]");
        if (default_index == i) {
            text += QStringLiteral(" - (Default)");
            default_position = i;
        }
        combo->addItem(text, i);
    }
    // Added last: as the first item it would become current at once, and its -1 would open the
    // dialog.
    combo->addItem(CREATE_NEW_TEXT, -1);
    // Position 0 is already current from the first addItem; any other default raises the signal
    // again and rebinds the details.
    if (default_position && *default_position > 0) combo->setCurrentIndex(*default_position);
}

// Gives the snapshot position, -1 for the create entry, or nothing when no item is current, as
// when the combo has just been cleared.
std::optional<int> SettingsAWSUserWidget::_get_selected_cloud_user_list_index() const {
    if (ui->config_combobox->currentIndex() < 0) return std::nullopt;
    const QVariant data = ui->config_combobox->currentData();
    if (!data.isValid()) return std::nullopt;
    // The filling gives every entry an integer; anything else is this page's own fault.
    const int type = data.typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong) throw std::logic_error("");
    return data.toInt();
}

void SettingsAWSUserWidget::_selected_cloud_config_changed() {
    const std::optional<int> index = _get_selected_cloud_user_list_index();
    if (!index) return;
    if (*index == -1) {
        // The combo leaves the create entry first, so a cancelled dialog finds it on the default
        // account, if one is set.
        _set_cloud_combo_default_index();
        // Re-entered while the dialog runs (an accepted one rebuilds the combo): nothing is held across it.
        show_add_cloud_user_dialog();
        return;
    }
    if (*index < 0 || size_t(*index) >= m_snapshot.size()) return;
    const vantoracore::CloudConfPtr conf = m_snapshot[size_t(*index)];
    // Lets save go on to store this choice as the default.
    cloud_user_list_changed = true;
    _current_selected_index = *index;
    _bind_selected_cloud_conf_data(*conf);
}

void SettingsAWSUserWidget::_set_cloud_combo_default_index() {
    const int default_index = core_conf->cloud__default_config_index();
    if (default_index < 0) return;
    // Without the blocker this change would run the selection handler again from inside itself.
    const QSignalBlocker blocker(ui->config_combobox);
    ui->config_combobox->setCurrentIndex(default_index);
}

void SettingsAWSUserWidget::_bind_selected_cloud_conf_data(const vantoracore::CloudConf& cloud_conf) {
    // Starts as the plain name, so a lookup that gives null or throws still leaves a text: an
    // unknown abc shows as abc [abc].
    QString long_name = cloud_conf.region;
    try {
        if (const vantoracore::CloudRegionPtr r = vantoracore::CloudRegions::find(cloud_conf.cloud, cloud_conf.region))
            long_name = r->long_name;
    } catch (const vantoracore::CoreError&) {
        // An unknown region shows by its name alone.
    }
    ui->region_value_label->setText(long_name + QStringLiteral(" [") + cloud_conf.region + QStringLiteral("]"));
    // Null when the account holds another kind of credentials; the profile row is then hidden and
    // both keys are blank.
    const auto* auth = dynamic_cast<const vantoracore::AWSCloudAuth*>(cloud_conf.cloud_auth.get());
    const QString profile = auth ? auth->aws_profile : QString();
    ui->profile_value_label->setText(profile);
    ui->profile_label->setVisible(!profile.isEmpty());
    ui->profile_value_label->setVisible(!profile.isEmpty());
    ui->account_id_value_label->setText(cloud_conf.account_id);
    ui->username_value_label->setText(cloud_conf.user_name);
    ui->access_key_value_label->setText(masked_key(auth ? auth->aws_access_key_id : QString()));
    ui->secret_key_value_label->setText(masked_key(auth ? auth->aws_secret_access_key : QString()));
}

void SettingsAWSUserWidget::show_add_cloud_user_dialog(vantoracore::CloudRegionPtr region_, std::optional<QString> access_key,
                                                       std::optional<QString> secret_key) {
    const AddUserDialogRunner& runner = runner_slot();
    const AddUserOutcome outcome = runner ? runner(this, std::move(region_), std::move(access_key), std::move(secret_key))
                                          : run_real_dialog(this, std::move(region_), std::move(access_key), std::move(secret_key));
    if (!outcome.accepted) return;
    const vantoracore::CloudConfPtr saved = worker_fleet->get_default_cloud_conf();
    logger->debug(QStringLiteral("User Saved : ") + (saved ? saved->user_name : QString()));
    // The page is rebuilt before the callback runs, so its receiver is told after the accounts
    // shown here are up to date.
    region = outcome.region;
    refresh_ui();
    cloud_user_list_changed = true;
    _cloud_user_list_changed_callback();
}

void SettingsAWSUserWidget::on_delete_user() {
    if (!_current_selected_index) return;
    if (!worker_fleet->delete_cloud_config(*_current_selected_index)) return;
    // Reset before refresh_ui, because refilling the combo selects an entry and sets the index
    // again; a later reset would lose it.
    _current_selected_index.reset();
    refresh_ui();
}

void SettingsAWSUserWidget::save() {
    if (!cloud_user_list_changed) return;
    // Nothing stored (the last one was deleted): the combo's former entries must not become a default.
    if (core_conf->cloud_config_list().isEmpty()) return;
    const std::optional<int> index = _get_selected_cloud_user_list_index();
    if (!index) return;
    core_conf->set_cloud__default_config_index(*index);
    // Only an accepted dialog sets region, so the refresh is skipped when no account was added.
    if (region) worker_fleet->refresh_regions();
}
