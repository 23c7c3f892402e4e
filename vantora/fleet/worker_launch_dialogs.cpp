/*
 * Builds the two dialogs that ask what worker to launch, one for cloud-account regions and one for
 * clusters, and hands the fleet creators for them. In both, a change of type or version runs a
 * handler that refreshes the labels, checks the version against the app and sets the OK button.
 * The arrow on the advanced button and the incompatible-version flag are the state these handlers
 * share. Filling a combobox can itself fire a handler, so the constructors depend on the order of
 * their steps. OK saves the auto-shutdown minutes and accepts; the fleet then reads the choices
 * through small adapters that own the dialogs.
 */
#include "fleet/worker_launch_dialogs.h"

#include "base/icon_store.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "ui_ui_cluster_launch_form.h"
#include "ui_ui_worker_launch_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include <QIntValidator>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVersionNumber>
#include <algorithm>
#include <cmath>
#include <stdexcept>

using vantoracore::CloudInstanceTypeDef;
using vantoracore::InstanceTemplate;

namespace {

QVersionNumber parse_version(const QString& given) {
    // Blanks around a version are no part of it; trailing zero parts order as absent ("23.3.3.0" is "23.3.3").
    const QString text = given.trimmed();
    // Receives the index where parsing stopped, counted in the trimmed text; "1.2rc1" stops at 3
    // of 6 characters and is refused.
    qsizetype suffix = 0;
    const QVersionNumber v = QVersionNumber::fromString(text, &suffix);
    // A leftover suffix ("1.2rc1") is not a version this check can order.
    if (text.isEmpty() || v.isNull() || suffix != text.size())
        throw std::invalid_argument("not a version: " + text.toStdString());
    return v.normalized();
}

// Links in the dialogs' labels open through the application's own opener only.
void open_links_through_app(QLabel* label) {
    // A QLabel that opens links itself does not emit linkActivated, so this must be off for the
    // handler below to run.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) {
        const QString scheme = QUrl(link).scheme();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            run_guarded([&] { vantoracore::OSHelper::open_url(link); });
    });
}

}  // namespace

// Only reads the stored number and adds one: with 7 stored the name ends in 8. Nothing is reserved
// here, so repeated calls give the same name until the stored number changes, which lets the
// cluster dialog rebuild its name on each version change.
QString WorkerNodeNamer::get_auto_node_name() {
    return QString(AppDef::CLOUD_INSTANCE_DEFAULT_NAME_PREFIX) +
           QString::number(vantoracore::core_conf_glbl().cloud__latest_node_number() + 1);
}

// ---- shared fields and checks

WorkerLaunchDialogBase::WorkerLaunchDialogBase(QWidget* parent)
    : VNTDialog(parent), user_node_conf(&vantoracore::user_node_conf_glbl()) {}

// Zero and negative settings both mean off. The minutes field then keeps the text it had.
void WorkerLaunchDialogBase::adjust_auto_shutdown(QCheckBox* check, QLineEdit* minutes) {
    const int m = vantoracore::user_node_conf_glbl().user_settings__auto_shut_down_minutes();
    if (m > 0) {
        check->setChecked(true);
        minutes->setText(QString::number(m));
    } else {
        check->setChecked(false);
    }
}

// The inverse of adjust_auto_shutdown: gives the minutes to store, or -1 for off. "90" with the
// box checked gives 90; an unchecked box, an empty field, "-5" or "1.5" gives -1.
int WorkerLaunchDialogBase::auto_shutdown_minutes_of(const QCheckBox* check, const QLineEdit* minutes) {
    const QString text = minutes->text();
    // toInt alone would also take signs and surrounding blanks; here only the ASCII digits 0 to 9
    // count.
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!digits || !check->isChecked()) return -1;
    bool ok = false;
    const int value = text.toInt(&ok);
    // Digits can still be too many for an int: "99999999999" fails the conversion and counts as
    // off.
    return ok ? value : -1;
}

// Whole numbers are written without a fraction or exponent (16.0 is "16"); others use the shortest
// text that reads back as the same double (0.5 is "0.5").
QString WorkerLaunchDialogBase::number_text(double value) {
    // The finite and size checks come before the cast, because casting a NaN, an infinity or a
    // value outside the qint64 range is undefined.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

void WorkerLaunchDialogBase::compare_version_and_warn(QLabel* warning, QDialogButtonBox* buttons,
                                                      const InstanceTemplate* chosen) {
    (void)buttons;
    // Starts each check from a clean state, so that moving from an incompatible version to a
    // fitting one enables OK again and takes the old warning away.
    m_version_incompatible = false;
    update_ok_button();
    warning->setVisible(false);
    if (!chosen) return;
    const QString app = QString(AppDef::APP_VERSION);
    const auto show = [&](const QString& message) {
        // on_advanced_button is a toggle, so it is called only while the options are closed;
        // otherwise a second warning would fold them away.
        if (!advanced_options_on()) on_advanced_button();
        warning->setText(message);
        warning->setVisible(true);
    };
    try {
        if (parse_version(chosen->min_app_version) > parse_version(app)) {
            m_version_incompatible = true;
            // update_ok_button reads the flag, so it has to run again after the flag is set.
            update_ok_button();
            show(QStringLiteral("A new Ruzid Ivedur version is available but not compatible with your app\n"
                                "Current App version : ") +
                 app + QStringLiteral("\nMin required App version : ") + chosen->min_app_version +
                 QStringLiteral(" \nPlease upgrade your app, or choose an older Ruzid Ivedur version"));
            return;
        }
        if (parse_version(chosen->rec_app_version) > parse_version(app)) {
            show(QStringLiteral("A new Vantora AI Ruzid Ivedur version is available\nYour App version : ") + app +
                 QStringLiteral(" \nRecommended App version : ") + chosen->rec_app_version +
                 QStringLiteral(" \nPlease consider upgrading your app to the latest version"));
        }
    } catch (...) {
        // A requirement that cannot be parsed is logged and does not block the launch: the flag
        // was cleared above and stays false. The minimum is parsed first, so a bad recommended
        // version cannot undo a block.
        if (logger) logger->error(QStringLiteral("Unable to parse and compare versions."), true);
    }
}

// ---- cloud-account dialog

CloudLaunchDialog::CloudLaunchDialog(QWidget* parent, vantoracore::CloudRegionPtr region_,
                                     std::vector<InstanceTemplate> instance_templates)
    : WorkerLaunchDialogBase(parent), ui(std::make_unique<Ui_CloudLaunchDialog>()) {
    // Creates the widgets, so it comes before any use of ui->.
    ui->setupUi(this);
    if (icons) setWindowIcon(icons->cloud_icon);
    region = std::move(region_);
    _instance_templates = std::move(instance_templates);
    change_font_size(ui->advanced_button, FontChange{.increment_size = 1});
    _update_widget_visibility();
    ui->disk_size_edit->setValidator(new QIntValidator(0, 999, this));
    _set_defaults();
    // Needs the region set above, and runs before the handlers are connected, so choosing the
    // default family fires nothing yet.
    _load_instance_families();
    ui->name_edit->setText(WorkerNodeNamer::get_auto_node_name());
    adjust_auto_shutdown(ui->auto_shutdown_check, ui->auto_shutdown_line_edit);
    _create_event_handlers();
    // Fills types, disk size, versions and details for the family chosen before the handlers
    // existed. It comes after connecting them, because the version check relies on the combobox's
    // signal.
    _instance_family_changed();
    _instance_template_changed();
}

CloudLaunchDialog::~CloudLaunchDialog() = default;

// The arrow is the only record of whether the options are open: down is open, right is closed.
bool CloudLaunchDialog::advanced_options_on() const { return ui->advanced_button->arrowType() == Qt::DownArrow; }

void CloudLaunchDialog::on_advanced_button() {
    // The arrow must turn before the visibility is updated, since that step reads it.
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    _update_widget_visibility();
}

void CloudLaunchDialog::_update_widget_visibility() {
    ui->advanced_options_widget->setVisible(advanced_options_on());
    adjustSize();
}

// Only an incompatible version disables OK here; a missing type or version is reported by _on_ok
// instead.
void CloudLaunchDialog::update_ok_button() {
    ui->button_box->button(QDialogButtonBox::Ok)->setEnabled(!m_version_incompatible);
}

void CloudLaunchDialog::_set_defaults() {
    ui->instance_type_warning_label->setText(QString());
    ui->instance_template_warning_label->setText(QString());
    ui->instance_details_label->setText(QString());
    // A starting value: _instance_type_changed replaces it as soon as a type is selected, and it
    // stays when the region has none.
    ui->disk_size_edit->setText(QString::number(core_conf->cloud__default_cpu_node_disk_size()));
}

// Narrows the catalogue to what the region offers, then fills the family combobox. If a catalogue
// family holds A, B and C and the region offers B and D, that family keeps B alone and D goes into
// the extra family.
void CloudLaunchDialog::_load_instance_families() {
    _families = vantoracore::CloudInstanceFamily::to_list(region ? region->cloud : QString());
    // When the fleet knows what the region offers, only those types are listed; offered types the catalogue
    // does not know form one more family named after the region.
    const auto offered = region ? worker_fleet_glbl().get_instance_types(region) : std::nullopt;
    // Only what the region offers names a default; the catalogue's own marks are not the region's.
    _region_default = offered && std::any_of(offered->begin(), offered->end(),
                                             [](const CloudInstanceTypeDef& t) { return t.default_; });
    // An empty offer is treated like an unknown one: the whole catalogue stays listed.
    if (offered && !offered->empty()) {
        // A working copy from which each match is removed, so what remains after the loop is
        // exactly what the catalogue did not account for.
        std::vector<CloudInstanceTypeDef> rest = *offered;
        std::vector<vantoracore::CloudInstanceFamily> kept;
        for (vantoracore::CloudInstanceFamily& family : _families) {
            std::vector<CloudInstanceTypeDef> types;
            for (const CloudInstanceTypeDef& t : family.types) {
                const auto it = std::find_if(rest.begin(), rest.end(),
                                             [&](const CloudInstanceTypeDef& o) { return o.instance_type == t.instance_type; });
                if (it == rest.end()) continue;
                // The catalogue's description of the type is kept; only the default mark comes
                // from the region's entry.
                types.push_back(t);
                types.back().default_ = it->default_;  // the region names its own default type
                rest.erase(it);
            }
            // A family with no offered type is dropped, so that it cannot be chosen and lead to an
            // empty type list.
            if (!types.empty()) kept.push_back({family.name, std::move(types)});
        }
        if (!rest.empty()) kept.push_back({region->long_name.isEmpty() ? region->name : region->long_name, std::move(rest)});
        _families = std::move(kept);
    }
    int default_family = -1;
    const bool development = core_conf->development_settings__use_development_ami();
    for (size_t i = 0; i < _families.size(); ++i) {
        // The item carries its index into _families, which _instance_family_changed uses to find
        // the types; _families must therefore not be reordered or shortened while these items
        // exist.
        ui->instance_family_combo->addItem(_families[i].name, QVariant::fromValue(static_cast<int>(i)));
        // Looks at the filtered types, the same ones the type combobox will show, so a default
        // type that the filter drops does not select its family. The first family with a default
        // wins.
        const auto types = vantoracore::CloudInstances::filter(_families[i], development);
        if (_region_default && default_family < 0 &&
            std::any_of(types.begin(), types.end(), [](const CloudInstanceTypeDef& t) { return t.default_; }))
            default_family = static_cast<int>(i);
    }
    // Without a region default the combobox stays on its first family.
    if (default_family >= 0) ui->instance_family_combo->setCurrentIndex(default_family);
}

void CloudLaunchDialog::_create_event_handlers() {
    // An accepted signal still wired to accept would close the dialog even when _on_ok refuses the
    // input, so OK must lead to _on_ok alone.
    disconnect(ui->button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    disconnect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->advanced_button, &QToolButton::pressed, this, [this] { run_guarded([this] { on_advanced_button(); }); });
    connect(ui->button_box, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { _on_ok(); }); });
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->instance_type_combo, &QComboBox::currentIndexChanged, this, [this] { run_guarded([this] { _instance_type_changed(); }); });
    connect(ui->instance_family_combo, &QComboBox::currentIndexChanged, this, [this] { run_guarded([this] { _instance_family_changed(); }); });
    connect(ui->instance_template_combobox, &QComboBox::currentIndexChanged, this,
            [this] { run_guarded([this] { _instance_template_changed(); }); });
}

// First step of the chain family, types, versions. With no family or an index out of range the
// list stays empty, and the details then say that nothing is available.
void CloudLaunchDialog::_instance_family_changed() {
    const QVariant data = ui->instance_family_combo->currentData();
    std::vector<CloudInstanceTypeDef> types;
    if (data.isValid()) {
        const int index = data.toInt();
        if (index >= 0 && index < static_cast<int>(_families.size()))
            types = vantoracore::CloudInstances::filter(_families[size_t(index)],
                                                        core_conf->development_settings__use_development_ami());
    }
    _load_instance_types(types);
    // Called by hand, because _load_instance_types blocks the combobox's signals while it refills
    // it.
    _instance_type_changed();
}

void CloudLaunchDialog::_load_instance_types(const std::vector<CloudInstanceTypeDef>& types) {
    // Clearing the combobox and adding its first item would each run _instance_type_changed on a
    // half-filled list.
    const QSignalBlocker blocker(ui->instance_type_combo);
    ui->instance_type_combo->clear();
    int default_index = -1;
    // The region's own default type first; without one, the catalogue's.
    const bool region_default =
        _region_default && std::any_of(types.begin(), types.end(), [](const CloudInstanceTypeDef& t) { return t.default_; });
    for (const CloudInstanceTypeDef& t : types) {
        // Types whose cloud name starts with "local", in any case, are not offered in this dialog.
        if (t.cloud.toLower().startsWith(QLatin1String("local"))) continue;
        ui->instance_type_combo->addItem(get_instance_type_text(t), QVariant::fromValue(t));
        const bool is_default = region_default ? t.default_
                                               : (vantoracore::CoreDef::DEBUG() && t.instance_type == QLatin1String("t3.small")) ||
                                                     t.instance_type == QLatin1String("m5.large");
        // A later match replaces an earlier one.
        if (is_default) default_index = ui->instance_type_combo->count() - 1;
    }
    // With no match the first type stays selected.
    if (default_index >= 0) ui->instance_type_combo->setCurrentIndex(default_index);
}

// Brings disk size, versions and details in line with the selected type. Without a type only the
// details change; disk size and versions keep their last values, and _on_ok refuses the launch.
void CloudLaunchDialog::_instance_type_changed() {
    ui->instance_type_warning_label->setVisible(false);
    const auto t = selected_cloud_instance_type_def();
    QString details;
    if (!t) {
        details = QStringLiteral("<ul><li>Ruzid Ivedur not available</li></ul>");
    } else {
        const int disk = t->gpu_cores > 0 ? core_conf->cloud__default_gpu_node_disk_size()
                                          : core_conf->cloud__default_cpu_node_disk_size();
        // Each change of type sets the default size for CPU or GPU workers again, so a size typed
        // before it is lost.
        ui->disk_size_edit->setText(QString::number(disk));
        // The versions depend on the type, since GPU and CPU workers use different templates.
        _populate_instance_template_combobox();
        details = get_instance_type_text(*t, true);
    }
    ui->instance_details_label->setText(details);
    adjustSize();
}

// Goes by the prefix, so "g5.xlarge" and "g5.2xlarge" both give the A10. An unlisted type gives a
// blank, and the details then show just the GPU count.
QString CloudLaunchDialog::gpu_model(const QString& instance_type) {
    if (instance_type.startsWith(QLatin1String("g4"))) return QStringLiteral("Nvidia T4");
    if (instance_type.startsWith(QLatin1String("g5"))) return QStringLiteral("Nvidia A10");
    if (instance_type.startsWith(QLatin1String("p3"))) return QStringLiteral("Nvidia V100");
    if (instance_type.startsWith(QLatin1String("p4"))) return QStringLiteral("Nvidia A100");
    return QStringLiteral(" ");
}

// The short form is plain text for the combobox, such as "2x | m5.large". The long form is HTML
// for the details label, so the type and network names are escaped there.
QString CloudLaunchDialog::get_instance_type_text(const CloudInstanceTypeDef& t, bool long_text) {
    const QString power = number_text(t.power);
    if (!long_text) return power + QStringLiteral("x | ") + t.instance_type;
    const QString name = t.instance_type.toHtmlEscaped();
    QString out = QStringLiteral("<ul><li><b>") + power + QStringLiteral("x power ") + name + QStringLiteral("</b></li><li>") +
                  number_text(t.cpu_cores) + QStringLiteral(" Intel vCPUs</li>");
    if (t.gpu_cores > 0)
        out += QStringLiteral("<li>") + QString::number(t.gpu_cores) + QLatin1Char(' ') + gpu_model(t.instance_type) +
               QStringLiteral(" GPU") + (t.gpu_cores > 1 ? QStringLiteral("s") : QString()) + QStringLiteral("</li>");
    out += QStringLiteral("<li>") + number_text(t.memory_gb) + QStringLiteral("GB Memory</li>");
    // A missing size and a size of 0 both leave the SSD line out; a power above 4 adds "fast & ".
    const int ssd = t.local_ssd.value_or(0);
    if (ssd != 0)
        out += QStringLiteral("<li>") + QString::number(ssd) + QStringLiteral("GB ") +
               (t.power > 4 ? QStringLiteral("fast & ") : QString()) + QStringLiteral("temporary SSD storage</li>");
    QString network = t.network;
    // "~10" becomes "Up to 10" and, as it holds a digit, ends as "Up to 10Gb network bandwidth".
    if (network.startsWith(QLatin1Char('~'))) network.replace(QLatin1Char('~'), QStringLiteral("Up to "));
    // A figure is in Gb; a kind of link without one ("Loopback") is named as it stands, not "LoopbackGb".
    const bool figure = std::any_of(network.cbegin(), network.cend(), [](QChar c) { return c.isDigit(); });
    out += QStringLiteral("<li>") + network.toHtmlEscaped() +
           (figure ? QStringLiteral("Gb network bandwidth</li></ul>") : QStringLiteral(" network</li></ul>"));
    return out;
}

// Keeps the templates whose GPU flag matches the selected type, newest first; with no type
// selected the CPU templates are taken. Equal dates keep their given order, and the first template
// becomes the preselected version.
std::vector<InstanceTemplate> CloudLaunchDialog::_get_prepared_instance_templates() const {
    const auto t = selected_cloud_instance_type_def();
    const bool gpu = t && t->gpu_cores > 0;
    std::vector<InstanceTemplate> kept;
    for (const InstanceTemplate& it : _instance_templates)
        if (it.is_gpu == gpu) kept.push_back(it);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const InstanceTemplate& a, const InstanceTemplate& b) { return a.created_date > b.created_date; });
    return kept;
}

void CloudLaunchDialog::_populate_instance_template_combobox() {
    // Clearing leaves no selection, and _instance_template_changed then touches neither the flag
    // nor the warning. That is why the empty case below resets them itself.
    ui->instance_template_combobox->clear();
    const std::vector<InstanceTemplate> list = _get_prepared_instance_templates();
    if (list.empty()) {
        // No version fits this type: nothing to warn about, and OK will ask for a version.
        ui->instance_template_warning_label->setVisible(false);
        m_version_incompatible = false;
        update_ok_button();
        return;
    }
    // The first item added becomes the current one, and its signal runs the version check. The
    // whole template travels as item data, from which selected_instance_template reads it back.
    for (const InstanceTemplate& it : list) ui->instance_template_combobox->addItem(it.friendly_name, QVariant::fromValue(it));
}

void CloudLaunchDialog::_instance_template_changed() {
    if (const auto chosen = selected_instance_template())
        compare_version_and_warn(ui->instance_template_warning_label, ui->button_box, &*chosen);
    adjustSize();
}

// An empty combobox gives an invalid QVariant, which comes back as nullopt; callers take that as
// nothing selected.
std::optional<CloudInstanceTypeDef> CloudLaunchDialog::selected_cloud_instance_type_def() const {
    const QVariant v = ui->instance_type_combo->currentData();
    if (!v.canConvert<CloudInstanceTypeDef>() || v.isNull()) return std::nullopt;
    return v.value<CloudInstanceTypeDef>();
}

std::optional<InstanceTemplate> CloudLaunchDialog::selected_instance_template() const {
    const QVariant v = ui->instance_template_combobox->currentData();
    if (!v.canConvert<InstanceTemplate>() || v.isNull()) return std::nullopt;
    return v.value<InstanceTemplate>();
}

// An empty field gives nullopt, which keeps it apart from an entered 0. Base 10 is fixed, so "010"
// is 10.
std::optional<int> CloudLaunchDialog::entered_disk_size_value() const {
    bool ok = false;
    const int value = ui->disk_size_edit->text().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString CloudLaunchDialog::entered_name() const { return ui->name_edit->text(); }

// A refusal returns before accept(), so the dialog stays open with its input. Version
// compatibility is not tested here: the disabled OK button guards it.
void CloudLaunchDialog::_on_ok() {
    ui->instance_type_warning_label->setVisible(false);
    if (!selected_cloud_instance_type_def()) {
        message_box->error(QStringLiteral("Please select a Ruzid Ivedur type"), ErrorOpts{.user_error = true});
        return;
    }
    if (!selected_instance_template()) {
        message_box->error(QStringLiteral("Please select a Ruzid Ivedur version"), ErrorOpts{.user_error = true});
        return;
    }
    // Stored only once the input has passed, so cancelling or a refusal leaves the setting as it
    // was.
    user_node_conf->set_user_settings__auto_shut_down_minutes(
        auto_shutdown_minutes_of(ui->auto_shutdown_check, ui->auto_shutdown_line_edit));
    accept();
}

// ---- cluster dialog

K8sLaunchDialog::K8sLaunchDialog(QWidget* parent, vantoracore::CloudRegionPtr region_,
                                 std::vector<InstanceTemplate> instance_templates,
                                 std::vector<CloudInstanceTypeDef> instance_types, std::optional<QString> subtitle,
                                 bool highlight_subtitle, std::optional<QString> extension_requested)
    : WorkerLaunchDialogBase(parent), ui(std::make_unique<Ui_K8sLaunchDialog>()) {
    ui->setupUi(this);
    if (icons) setWindowIcon(icons->cloud_icon);
    region = std::move(region_);
    _instance_templates = std::move(instance_templates);
    _instance_types = std::move(instance_types);
    _subtitle = std::move(subtitle);
    _highlight_subtitle = highlight_subtitle;
    _extension_requested = std::move(extension_requested);
    open_links_through_app(ui->instance_details_label);
    open_links_through_app(ui->title_label);
    change_font_size(ui->advanced_button, FontChange{.increment_size = 1});
    _update_widget_visibility();
    // Unlike in the cloud dialog, the handlers come before the versions are loaded, so adding the
    // first version already runs its check. No type is loaded at that point, so OK is disabled
    // until _instance_type_changed runs below.
    _create_event_handlers();
    _set_defaults();
    _load_instance_templates();
    _load_instance_types();
    // Needed by hand because the type combobox is filled with its signals blocked; this also sets
    // OK for the first time with a type present.
    _instance_type_changed();
    adjust_auto_shutdown(ui->auto_shutdown_check, ui->auto_shutdown_line_edit);
    _instance_template_changed();
    // Comes after the versions are loaded, as it searches them for the requested extension.
    // Selecting another one runs the handler, which sets the extension.
    _handle_extras();
    _set_auto_node_name();
}

K8sLaunchDialog::~K8sLaunchDialog() = default;

bool K8sLaunchDialog::advanced_options_on() const { return ui->advanced_button->arrowType() == Qt::DownArrow; }

void K8sLaunchDialog::on_advanced_button() {
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    _update_widget_visibility();
}

void K8sLaunchDialog::_update_widget_visibility() {
    ui->advanced_options_widget->setVisible(advanced_options_on());
    adjustSize();
}

void K8sLaunchDialog::update_ok_button() {
    // The entry for larger capacity carries no type, so choosing it disables OK even when the
    // version fits.
    ui->button_box->button(QDialogButtonBox::Ok)->setEnabled(selected_instance_type().has_value() &&
                                                              !m_version_incompatible);
}

void K8sLaunchDialog::_create_event_handlers() {
    disconnect(ui->button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    disconnect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->advanced_button, &QToolButton::pressed, this, [this] { run_guarded([this] { on_advanced_button(); }); });
    connect(ui->button_box, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { _on_ok(); }); });
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->instance_type_combo, &QComboBox::currentIndexChanged, this, [this] { run_guarded([this] { _instance_type_changed(); }); });
    connect(ui->instance_template_combobox, &QComboBox::currentIndexChanged, this,
            [this] { run_guarded([this] { _instance_template_changed(); }); });
}

void K8sLaunchDialog::_set_defaults() {
    ui->instance_type_warning_label->setText(QString());
    ui->instance_template_warning_label->setText(QString());
    ui->instance_details_label->setText(QString());
}

void K8sLaunchDialog::_load_instance_types() {
    const QSignalBlocker blocker(ui->instance_type_combo);
    ui->instance_type_combo->clear();
    std::optional<QString> default_name;
    for (const CloudInstanceTypeDef& t : _instance_types) {
        // When several types are marked as default, the last one wins.
        if (t.default_) default_name = t.instance_type;
        ui->instance_type_combo->addItem(t.instance_type, QVariant::fromValue(t));
    }
    // Added without item data, which is how selected_instance_type tells it from a real type. It
    // is always the last entry, and the only one when the region lists no types.
    ui->instance_type_combo->addItem(USE_LARGER_CAPACITY);
    if (default_name) {
        // Looks the name up after the list is complete; the match is exact, including case.
        const int index = ui->instance_type_combo->findText(*default_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) ui->instance_type_combo->setCurrentIndex(index);
    }
}

QString K8sLaunchDialog::get_instance_type_text(const CloudInstanceTypeDef& t) {
    return QStringLiteral("&bull; ") + number_text(t.cpu_cores) + QStringLiteral(" CPUs<br/>&bull; ") +
           number_text(t.memory_gb) + QStringLiteral("GB Memory");
}

void K8sLaunchDialog::_instance_type_changed() {
    ui->instance_type_warning_label->setVisible(false);
    const auto t = selected_instance_type();
    QString details;
    if (t) {
        details = get_instance_type_text(*t);
    } else if (ui->instance_type_combo->currentText() == USE_LARGER_CAPACITY) {
        // The label does not open this link itself: open_links_through_app, set up in the
        // constructor, does.
        details = QStringLiteral("Your current cloud setup does not offer larger capacity.<br/> Please <a href=\"") +
                  vantoracore::DeploymentUrls::CAPACITY_ALTERNATIVES_PAGE +
                  QStringLiteral("\">check alternatives</a> for options up to 4096GB memory and 128+ CPUs.");
    } else {
        details = QStringLiteral("Ruzid Ivedur not available");
    }
    // OK depends on the type here, so it must be updated on every change, not just after a version
    // check.
    update_ok_button();
    ui->instance_details_label->setText(details);
    adjustSize();
}

std::optional<CloudInstanceTypeDef> K8sLaunchDialog::selected_instance_type() const {
    const QVariant v = ui->instance_type_combo->currentData();
    if (!v.canConvert<CloudInstanceTypeDef>() || v.isNull()) return std::nullopt;
    return v.value<CloudInstanceTypeDef>();
}

std::optional<InstanceTemplate> K8sLaunchDialog::selected_instance_template() const {
    const QVariant v = ui->instance_template_combobox->currentData();
    if (!v.canConvert<InstanceTemplate>() || v.isNull()) return std::nullopt;
    return v.value<InstanceTemplate>();
}

QString K8sLaunchDialog::entered_name() const { return ui->name_edit->text(); }

void K8sLaunchDialog::_load_instance_templates() {
    ui->instance_template_combobox->clear();
    for (const InstanceTemplate& t : _instance_templates)
        ui->instance_template_combobox->addItem(get_instance_template_user_friendly_text(t.instance_template_id),
                                                QVariant::fromValue(t));
}

// Turns an image reference into a label. What follows the prefix decides: ":23.3" gives "Core
// v23.3", while "-abc:23.3" becomes "abc:23.3", and with "Abc DB" as the name found for abc the
// label is "Core + Abc DB v23.3". References without the prefix are shown unchanged.
QString K8sLaunchDialog::get_instance_template_user_friendly_text(const QString& template_id) const {
    const QString prefix = vantoracore::DeploymentUrls::WORKER_IMAGE_REF;
    if (!template_id.startsWith(prefix)) return template_id;
    QString r = template_id;
    r.remove(prefix);
    if (r.startsWith(QLatin1Char(':'))) return QStringLiteral("Core ") + r.replace(QLatin1Char(':'), QLatin1Char('v'));
    r.remove(QLatin1Char('-'));
    const QString key = r.section(QLatin1Char(':'), 0, 0);
    try {
        // Replacing an empty string would insert the name around every character, so an empty key
        // goes to the fallback.
        if (key.isEmpty()) throw std::invalid_argument("empty extension key");
        r.replace(key, vantoracore::VNTConnNames::get_name_with_str(key));
    } catch (...) {
        if (logger) logger->error(QStringLiteral("Could not get friendly name for ") + key, true);
        // Without a known name the key itself is shown, first letter raised and the rest lowered:
        // "abc:23.3" ends as "Core + Abc v23.3".
        r = r.left(1).toUpper() + r.mid(1).toLower();
    }
    return QStringLiteral("Core + ") + r.replace(QLatin1Char(':'), QStringLiteral(" v"));
}

// Takes what stands between the first dash and the tag: "worker-abc:23.3" gives "abc",
// "worker:23.3" gives nullopt. Later dashes stay in the key, so "worker-a-b:1" gives "a-b".
std::optional<QString> K8sLaunchDialog::get_extension_name(const InstanceTemplate& t) {
    const QString& u = t.instance_template_id;
    // An image without a tag (as simulated clusters list theirs) is a plain worker, not a failed launch.
    if (!u.contains(QLatin1Char(':'))) return std::nullopt;
    const QString image = u.section(QLatin1Char(':'), 0, 0);
    const qsizetype dash = image.indexOf(QLatin1Char('-'));
    if (dash < 0) return std::nullopt;
    return image.mid(dash + 1);
}

QString K8sLaunchDialog::get_extension_friendly_name(const QString& key) const {
    QString name;
    try {
        name = vantoracore::VNTConnNames::get_name_with_str(key) + QStringLiteral(" connectivity");
    } catch (...) {
        if (logger) logger->warning(QStringLiteral("Could not find user friendly name for extension ") + key, true);
        // The bare key stands in for the name, without the word "connectivity".
        name = key;
    }
    // The label shows HTML because of the bullet, so the name is escaped.
    return QStringLiteral("&bull; ") + name.toHtmlEscaped();
}

void K8sLaunchDialog::_update_extensions(const InstanceTemplate& chosen) {
    // Must be set first: the labels and the worker's name below are all derived from it. For a
    // plain image the labels are hidden, so their old text does not matter.
    extension = get_extension_name(chosen);
    if (has_extension()) ui->feature_summary_label->setText(get_extension_friendly_name(*extension));
    ui->feature_title_label->setVisible(has_extension());
    ui->feature_summary_label->setVisible(has_extension());
    _set_auto_node_name();
}

void K8sLaunchDialog::_instance_template_changed() {
    if (const auto chosen = selected_instance_template()) {
        compare_version_and_warn(ui->instance_template_warning_label, ui->button_box, &*chosen);
        _update_extensions(*chosen);
    }
    adjustSize();
}

// Puts the extension at the dash: "x-8" with extension "abc" becomes "x-abc-8". It starts from a
// fresh automatic name, so extensions do not pile up, but a name the user typed is replaced
// whenever the version changes.
void K8sLaunchDialog::_set_auto_node_name() {
    QString name = WorkerNodeNamer::get_auto_node_name();
    // One pass: the inserted extension is not searched again.
    if (has_extension()) name.replace(QLatin1Char('-'), QLatin1Char('-') + *extension + QLatin1Char('-'));
    ui->name_edit->setText(name);
}

void K8sLaunchDialog::_handle_extras() {
    if (_subtitle && !_subtitle->isEmpty()) {
        ui->subtitle_label->setText(*_subtitle);
        ui->subtitle_label->setVisible(true);
        if (_highlight_subtitle) highlight_widget(ui->subtitle_label, 5000);
    } else {
        ui->subtitle_label->setVisible(false);
    }
    if (_extension_requested && !_extension_requested->isEmpty()) {
        const int count = ui->instance_template_combobox->count();
        for (int i = 0; i < count; ++i) {
            const InstanceTemplate t = ui->instance_template_combobox->itemData(i).value<InstanceTemplate>();
            // Compares an optional with a string, so a plain image never matches. The first match
            // is taken; with none, the selection stays as it is.
            if (get_extension_name(t) == *_extension_requested) {
                ui->instance_template_combobox->setCurrentIndex(i);
                break;
            }
        }
    }
}

void K8sLaunchDialog::_on_ok() {
    // OK is already disabled without a type; this check holds if _on_ok is reached in another way.
    // The setting is stored only after it.
    if (!selected_instance_type()) {
        message_box->error(QStringLiteral("Please select ruzid ivedur type"), ErrorOpts{.user_error = true});
        return;
    }
    user_node_conf->set_user_settings__auto_shut_down_minutes(
        auto_shutdown_minutes_of(ui->auto_shutdown_check, ui->auto_shutdown_line_edit));
    accept();
}

// ---- registration

namespace {

// The fleet's view of each dialog; QDialog::exec answers an int, the fleet a yes or no.
class CloudLaunchDialogAdapter final : public CloudLaunchDialogIface {
public:
    // The adapter owns the dialog although the dialog also has a Qt parent. Deleting the dialog
    // takes it off its parent's list, so the adapter must be destroyed before the parent is.
    explicit CloudLaunchDialogAdapter(std::unique_ptr<CloudLaunchDialog> d) : m_d(std::move(d)) {}
    // Returns once the user has closed the dialog. The widgets live as long as the adapter, so the
    // answers below can still be read afterwards.
    bool exec() override { return m_d->exec() == QDialog::Accepted; }
    std::optional<CloudInstanceTypeDef> selected_cloud_instance_type_def() const override {
        return m_d->selected_cloud_instance_type_def();
    }
    std::optional<InstanceTemplate> selected_instance_template() const override { return m_d->selected_instance_template(); }
    int entered_disk_size() const override { return m_d->entered_disk_size(); }
    QString entered_name() const override { return m_d->entered_name(); }

private:
    std::unique_ptr<CloudLaunchDialog> m_d;
};

class K8sLaunchDialogAdapter final : public K8sLaunchDialogIface {
public:
    explicit K8sLaunchDialogAdapter(std::unique_ptr<K8sLaunchDialog> d) : m_d(std::move(d)) {}
    bool exec() override { return m_d->exec() == QDialog::Accepted; }
    std::optional<InstanceTemplate> selected_instance_template() const override { return m_d->selected_instance_template(); }
    QString entered_name() const override { return m_d->entered_name(); }
    std::optional<CloudInstanceTypeDef> selected_instance_type() const override { return m_d->selected_instance_type(); }

private:
    std::unique_ptr<K8sLaunchDialog> m_d;
};

}  // namespace

// Has to run before the fleet asks for either dialog, since it installs the creators. The
// constructors take their lists by value, so each dialog works on its own copies and does not
// depend on the caller's lists.
void register_worker_launch_dialogs() {
    CloudAppManager::set_cloud_launch_dialog_creator(
        [](QWidget* parent, const vantoracore::CloudRegionPtr& region, const std::vector<InstanceTemplate>& templates) {
            return std::unique_ptr<CloudLaunchDialogIface>(
                std::make_unique<CloudLaunchDialogAdapter>(std::make_unique<CloudLaunchDialog>(parent, region, templates)));
        });
    CloudAppManager::set_k8s_launch_dialog_creator(
        [](QWidget* parent, const vantoracore::CloudRegionPtr& region, const std::vector<InstanceTemplate>& templates,
           const std::vector<CloudInstanceTypeDef>& types, const std::optional<QString>& subtitle,
           bool highlight_subtitle, const std::optional<QString>& extension_requested) {
            return std::unique_ptr<K8sLaunchDialogIface>(std::make_unique<K8sLaunchDialogAdapter>(std::make_unique<K8sLaunchDialog>(
                parent, region, templates, types, subtitle, highlight_subtitle, extension_requested)));
        });
}
