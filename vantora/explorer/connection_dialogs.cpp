/*
 * Builds the two connection forms, fills them and reads them back. A constructor sets up its form,
 * points the shared base members at that form's widgets, loads the regions and, in edit mode,
 * copies the stored connection over the defaults as its last step. OK runs the dialog's check and
 * accepts when it passes; the values then stay in the widgets until the caller reads them through
 * the getters. The S3 form reads fixed rows, while the relational form makes rows from the fields
 * of a default configuration and ties an editor to its field through the property field_name.
 */
#include "explorer/connection_dialogs.h"

#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"  // CloudRegionPtr as item data
#include "ui_ui_explorer_bucket_source_form.h"
#include "ui_ui_explorer_sql_source_form.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/regions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSizePolicy>

using vantoracore::CloudRegionPtr;
using vantoracore::ConnConfPtr;

namespace {

// The type test is exact, so an entry without data, such as "Please select", gives null and
// callers can tell it from a region.
CloudRegionPtr region_of(const QVariant& data) {
    if (data.metaType() != QMetaType::fromType<CloudRegionPtr>()) return nullptr;
    return data.value<CloudRegionPtr>();
}

// Qt slots must not see exceptions: each handler runs guarded.
template <class F>
auto guarded(F f) {
    // The slot accepts and drops whatever arguments the signal sends: currentIndexChanged passes
    // an int, accepted passes nothing, and both can use the same wrapper.
    return [f = std::move(f)](auto&&...) { run_guarded(f); };
}

}  // namespace

// ---- the base

Exp2ConnDialogBase::Exp2ConnDialogBase(QWidget* parent,
                                       std::shared_ptr<const vantoracore::DefinedConnection> conn_to_edit_)
    : VNTDialog(parent) {
    worker_fleet = &worker_fleet_ops();
    conn_to_edit = std::move(conn_to_edit_);
    edit_mode = conn_to_edit != nullptr;
}

QList<CloudRegionPtr> Exp2ConnDialogBase::region_list() const { return worker_fleet->get_region_list(); }

void Exp2ConnDialogBase::_load_regions() {
    try {
        {
            // Released before a failure is handled, so later choices reach the handlers.
            const QSignalBlocker blocker(region_combo);
            region_combo->clear();
            // This entry carries no region, so choosing it makes get_selected_region return null.
            // It also shifts the regions by one: the first sits at index 1.
            region_combo->addItem(QStringLiteral("Please select"));
            for (const CloudRegionPtr& region : region_list())
                region_combo->addItem(icons->get_icon_by_region(region), region->long_name, QVariant::fromValue(region));
            // With an empty region list index 1 does not exist, the box ends up with no current
            // entry, and the getter's test for a negative index covers that case.
            region_combo->setCurrentIndex(1);
        }
        logger->debug(QStringLiteral("Loading regions finished"));
    } catch (...) {
        logger->error(QStringLiteral("Could not load regions"), true);
        ErrorOpts opts;
        opts.exc_info = true;
        message_box->error(LOAD_REGIONS_ERROR, opts);
    }
}

// Compares hash keys rather than pointers, so a region object held by the connection matches an
// equal one from the fleet's list. Entries without a region are passed over, and a null argument
// changes nothing.
void Exp2ConnDialogBase::_set_selected_region(const CloudRegionPtr& region_to_set) {
    if (!region_to_set) return;
    const int count = region_combo->count();
    for (int i = 0; i < count; ++i) {
        const CloudRegionPtr region = region_of(region_combo->itemData(i));
        if (region && region->hash_key() == region_to_set->hash_key()) {
            region_combo->setCurrentIndex(i);
            return;
        }
    }
}

// Needs conn_to_edit set, which both callers ensure by returning early outside edit mode. The
// region list must already be loaded, or there would be nothing to match.
void Exp2ConnDialogBase::_populate_shared_rows() {
    _set_selected_region(conn_to_edit->region);
    // A disabled box keeps its current entry, so get_selected_region still returns the region when
    // the caller reads it.
    region_combo->setEnabled(false);
    conn_name_line_edit->setText(conn_to_edit->name);
    if (!conn_to_edit->tree_path.isEmpty()) conn_tree_path_line_edit->setText(conn_to_edit->tree_path);
    // The caller turns the box into the write permission: left unticked, every edit would make a read-only
    // connection writable.
    readonly_check->setChecked(!conn_to_edit->can_write);
}

void Exp2ConnDialogBase::_show_kind_icon(vantoracore::VNTConn kind) {
    const QPixmap pixmap(vantoracore::VNTConnIcons::get_icon_path(kind));
    // The picture is fitted inside the square without distortion: one of 64 by 32 becomes 32 by
    // 16.
    conn_img_label->setPixmap(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

CloudRegionPtr Exp2ConnDialogBase::get_selected_region() const {
    if (region_combo->currentIndex() < 0) return nullptr;
    return region_of(region_combo->currentData());
}

QString Exp2ConnDialogBase::get_conn_name() const { return conn_name_line_edit->text(); }

std::optional<QString> Exp2ConnDialogBase::get_tree_path() const {
    const QString path = conn_tree_path_line_edit->text();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// ---- object storage

Exp2S3ConnDialog::Exp2S3ConnDialog(QWidget* parent, std::shared_ptr<const vantoracore::DefinedConnection> conn)
    : Exp2ConnDialogBase(parent, std::move(conn)), ui(std::make_unique<Ui::exp2_bucket_source_form_base>()) {
    ui->setupUi(this);
    _take_shared_rows(*ui);
    button_box = ui->button_box;
    ui->aws_secret_key_edit->setEchoMode(QLineEdit::Password);
    conn_img_label->setText(QString());
    _show_kind_icon(vantoracore::VNTConn::S3);
    // Connected before the regions are loaded, yet _region_changed stays quiet during the load
    // because _load_regions blocks the box's signals.
    _create_event_handlers();
    _setup_ui();
    if (edit_mode) _populate_ui_with_conn_conf_to_edit();
}

Exp2S3ConnDialog::~Exp2S3ConnDialog() = default;

void Exp2S3ConnDialog::_setup_ui() {
    _load_regions();
    _load_aws_regions();
    _setup_initial_buckets();
    conn_name_line_edit->setText(SAMPLE_NAME);
    conn_name_line_edit->setPlaceholderText(SAMPLE_NAME);
    adjustSize();
}

void Exp2S3ConnDialog::_set_aws_region(const QString& region_name) {
    for (int i = 0; i < ui->aws_region_combo->count(); ++i) {
        const CloudRegionPtr region = region_of(ui->aws_region_combo->itemData(i));
        if (region && region->name == region_name) {
            ui->aws_region_combo->setCurrentIndex(i);
            return;
        }
    }
}

void Exp2S3ConnDialog::_setup_initial_buckets() {
    if (!vantoracore::CoreDef::DEBUG()) return;
    ui->bucket_combo->clear();
    ui->bucket_combo->addItem(DEV_BUCKET);
    ui->bucket_combo->setCurrentIndex(0);
}

void Exp2S3ConnDialog::_populate_ui_with_conn_conf_to_edit() {
    if (!edit_mode) return;
    // The cast gives null for a missing configuration as well as for one of another kind. The
    // throw comes before any row is filled and leaves the constructor, so no half-filled dialog
    // appears.
    const auto* conf = dynamic_cast<const vantoracore::S3ConnConf*>(conn_to_edit->conn_conf.get());
    if (!conf)
        throw vantoracore::CoreError(vantoracore::ErrorKind::Internal,
                                     QStringLiteral("The connection to edit is not an S3 connection"));
    _populate_shared_rows();
    ui->aws_access_key_edit->setText(conf->aws_access_key_id);
    ui->aws_secret_key_edit->setText(conf->aws_secret_access_key);
    if (!conf->s3_bucket.isEmpty()) {
        // Added as an entry first, because on a box that is not editable setCurrentText can select
        // nothing but an existing entry.
        ui->bucket_combo->addItem(conf->s3_bucket);
        ui->bucket_combo->setCurrentText(conf->s3_bucket);
    }
    if (!conf->aws_region.isEmpty()) _set_aws_region(conf->aws_region);
    ui->endpoint_edit->setText(conf->endpoint_url);
    ui->path_style_check->setChecked(conf->path_style);
}

void Exp2S3ConnDialog::_create_event_handlers() {
    connect(button_box, &QDialogButtonBox::accepted, this, guarded([this] { _on_ok(); }));
    connect(button_box, &QDialogButtonBox::rejected, this, guarded([this] { _on_cancel(); }));
    connect(region_combo, &QComboBox::currentIndexChanged, this, guarded([this] { _region_changed(); }));
}

// Unlike _load_regions this adds no placeholder, so index 0 is already a region. An entry reads
// like "US East  [us-east-1] ", while the region object travels as item data for _set_aws_region
// and _selected_aws_region.
void Exp2S3ConnDialog::_load_aws_regions() {
    try {
        ui->aws_region_combo->clear();
        for (const CloudRegionPtr& region : vantoracore::CloudRegions::get_aws_regions()) {
            const QString text = region->long_name + QStringLiteral("  [") + region->name + QStringLiteral("] ");
            ui->aws_region_combo->addItem(icons->get_icon_by_region(region), text, QVariant::fromValue(region));
        }
        ui->aws_region_combo->setCurrentIndex(0);
        logger->debug(QStringLiteral("Loading aws regions finished"));
    } catch (...) {
        logger->error(QStringLiteral("Could not load aws regions"), true);
        ErrorOpts opts;
        opts.exc_info = true;
        message_box->error(QStringLiteral("Could not load aws regions \n\n"), opts);
    }
}

void Exp2S3ConnDialog::_on_ok() {
    // Only the endpoint is checked here: the other rows are read by the caller as they stand.
    const QString endpoint = ui->endpoint_edit->text().trimmed();
    if (!endpoint.isEmpty()) {
        // A throwaway configuration gets a made-up bucket, so that an empty bucket row is not what
        // validate reports. A problem stops the dialog only when its field is endpoint_url; one
        // reported for another field is ignored.
        vantoracore::S3ConnConf probe;
        probe.s3_bucket = QStringLiteral("probe");
        probe.endpoint_url = endpoint;
        if (const auto problem = probe.validate(false); problem.first == QLatin1String("endpoint_url")) {
            ErrorOpts user_error;
            user_error.user_error = true;
            message_box->error(QStringLiteral("Endpoint field is not valid.\nError: ") + problem.second, user_error);
            return;
        }
    }
    accept();
}

void Exp2S3ConnDialog::_on_cancel() { close(); }

CloudRegionPtr Exp2S3ConnDialog::_selected_aws_region() const {
    if (ui->aws_region_combo->currentIndex() < 0) return nullptr;
    return region_of(ui->aws_region_combo->currentData());
}

void Exp2S3ConnDialog::_region_changed() {
    const CloudRegionPtr region = get_selected_region();
    if (region)
        logger->debug(QStringLiteral("region : ") + region->name);
    else
        logger->debug(QStringLiteral("Region not selected"));
}

ConnConfPtr Exp2S3ConnDialog::get_conn_conf() {
    auto conf = std::make_shared<vantoracore::S3ConnConf>();
    const CloudRegionPtr aws_region = _selected_aws_region();
    conf->aws_region = aws_region ? aws_region->name : QString();
    conf->sampling_method.reset();
    conf->sample_size.reset();
    conf->aws_access_key_id = ui->aws_access_key_edit->text();
    conf->aws_secret_access_key = ui->aws_secret_key_edit->text();
    conf->aws_session_token.clear();
    conf->s3_bucket = ui->bucket_combo->currentText();
    // Trimmed exactly as in _on_ok, so the endpoint that was checked is the one that is stored.
    conf->endpoint_url = ui->endpoint_edit->text().trimmed();
    conf->path_style = ui->path_style_check->isChecked();
    return conf;
}

// ---- relational databases

Exp2RelationalConnDialog::Exp2RelationalConnDialog(QWidget* parent, vantoracore::VNTConn conn_type_,
                                                   std::shared_ptr<const vantoracore::DefinedConnection> conn)
    : Exp2ConnDialogBase(parent, std::move(conn)),
      ui(std::make_unique<Ui::exp2_sql_source_form_base>()),
      conn_type(conn_type_) {
    ui->setupUi(this);
    _take_shared_rows(*ui);
    conn_user_friendly_name = _get_user_friendly_name();
    const QString title = conn_user_friendly_name + QStringLiteral(" Connection");
    setWindowTitle(title);
    conn_title_label->setText(title);
    conn_img_label->setText(QString());
    _show_kind_icon(conn_type);
    // Built with no values just to supply the field list: _setup_ui makes rows from it and
    // _create_conn_conf looks up captions in it, so it must exist before either runs.
    _initial_conn_conf = _conn_conf_class().make({}, true);
    conn_name_line_edit->setText(QStringLiteral("Sample ") + vantoracore::VNTConnNames::get_name(conn_type) +
                                 QStringLiteral(" conn"));
    _setup_ui();
    // Must follow _setup_ui, which creates button_box; unlike the S3 dialog, this one does not
    // take the box from its form.
    _create_event_handlers();
    _load_regions();
    if (edit_mode) _populate_ui_with_conn_conf_to_edit();
}

Exp2RelationalConnDialog::~Exp2RelationalConnDialog() = default;

vantoracore::ConnConfClass Exp2RelationalConnDialog::_conn_conf_class() const {
    return vantoracore::ConnConfClassFactory::get_conn_conf_class(conn_type);
}

QString Exp2RelationalConnDialog::_get_user_friendly_name() const { return vantoracore::VNTConnNames::get_name(conn_type); }

// Walks the fields in their configuration order and puts a label in column 0 and an editor in
// column 1. With three displayed fields the rows are 4, 5 and 6, and the buttons go to row 7.
void Exp2RelationalConnDialog::_setup_ui() {
    QSizePolicy label_policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_policy.setHorizontalStretch(0);
    label_policy.setVerticalStretch(0);
    QSizePolicy edit_policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edit_policy.setHorizontalStretch(1);
    edit_policy.setVerticalStretch(0);

    dynamic_field_labels.clear();
    dynamic_field_line_edits.clear();
    grid_row_index = STARTING_GRID_ROW_INDEX;
    bool focused = false;
    for (const vantoracore::ConnField& field : _initial_conn_conf->fields()) {
        // A field without a UI map, or one not meant for automatic display, gets no row.
        // _create_conn_conf then passes no value for it, except for sql_query, which it adds
        // itself.
        if (!field.ui_map || !field.ui_map->auto_display) continue;
        const vantoracore::UIMap& ui_map = *field.ui_map;

        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("dynamic_field_label_%1").arg(grid_row_index));
        label->setText(ui_map.visible_name +
                       (ui_map.is_required ? QStringLiteral(" : ") : QStringLiteral(" (Optional): ")));
        QSizePolicy lp = label_policy;
        lp.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
        label->setSizePolicy(lp);
        ui->gridLayout->addWidget(label, grid_row_index, 0, 1, 1, Qt::AlignLeft);
        dynamic_field_labels.append(label);

        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("dynamic_field_line_edit_%1").arg(grid_row_index));
        edit->setMaximumSize(MAX_WIDTH_FOR_LINE_EDITS, 1000);
        // This property is the sole link from the editor back to its field; filling and reading
        // both look it up by this exact name.
        edit->setProperty("field_name", field.name);
        // A default becomes real text and is submitted if left alone. A tip is a mere placeholder,
        // so an untouched row submits an empty string.
        if (!ui_map.default_value.isEmpty())
            edit->setText(ui_map.default_value);
        else if (!ui_map.tip.isEmpty())
            edit->setPlaceholderText(ui_map.tip);
        if (ui_map.is_password) edit->setEchoMode(QLineEdit::Password);
        QSizePolicy ep = edit_policy;
        ep.setHeightForWidth(edit->sizePolicy().hasHeightForWidth());
        edit->setSizePolicy(ep);
        ui->gridLayout->addWidget(edit, grid_row_index, 1, 1, 1);
        if (!focused) edit->setFocus();
        dynamic_field_line_edits.append(edit);
        ++grid_row_index;
        focused = true;
    }
    button_box = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, this);
    button_box->setObjectName(QStringLiteral("button_box"));
    ui->gridLayout->addWidget(button_box, grid_row_index, 1, 1, 1);
}

void Exp2RelationalConnDialog::_create_event_handlers() {
    connect(button_box, &QDialogButtonBox::accepted, this, guarded([this] { _on_ok(); }));
    connect(button_box, &QDialogButtonBox::rejected, this, guarded([this] { _on_cancel(); }));
}

void Exp2RelationalConnDialog::_on_ok() {
    if (_validate()) accept();
}

void Exp2RelationalConnDialog::_on_cancel() { close(); }

// Checks the rows first and the name second, and shows one message at a time. The configuration
// made here is dropped; get_conn_conf builds it again from the same widgets when the caller asks.
bool Exp2RelationalConnDialog::_validate() {
    ErrorOpts user_error;
    user_error.user_error = true;
    const auto [conf, msg] = _create_conn_conf();
    if (!conf) {
        message_box->error(msg, user_error);
        return false;
    }
    if (get_conn_name().isEmpty()) {
        message_box->error(QStringLiteral("You must enter connection name"), user_error);
        return false;
    }
    return true;
}

ConnConfPtr Exp2RelationalConnDialog::get_conn_conf() {
    const auto [conf, msg] = _create_conn_conf();
    if (conf) return conf;
    ErrorOpts user_error;
    user_error.user_error = true;
    message_box->error(msg, user_error);
    return nullptr;
}

void Exp2RelationalConnDialog::_populate_ui_with_conn_conf_to_edit() {
    if (!edit_mode) return;
    _populate_shared_rows();
    QHash<QString, QString> stored;
    if (conn_to_edit->conn_conf)
        for (const vantoracore::ConnField& field : conn_to_edit->conn_conf->fields()) stored.insert(field.name, field.value);
    for (QLineEdit* edit : dynamic_field_line_edits) {
        const QString name = edit->property("field_name").toString();
        const auto it = stored.constFind(name);
        // A field missing from the stored configuration keeps its default, while a stored empty
        // value does overwrite the default.
        if (it != stored.constEnd()) edit->setText(*it);
    }
}

std::pair<ConnConfPtr, std::optional<QString>> Exp2RelationalConnDialog::_create_conn_conf() {
    QHash<QString, QString> values;
    // The query is the source's editor's, not the form's: an edit keeps the one saved with the connection.
    const auto* edited = edit_mode && conn_to_edit
                             ? dynamic_cast<const vantoracore::RelationalConnConf*>(conn_to_edit->conn_conf.get())
                             : nullptr;
    // Goes in before the rows, so a displayed row of the same name would replace it, as QHash
    // keeps one value per key. For a new connection the query is empty.
    values.insert(QStringLiteral("sql_query"), edited ? edited->sql_query : QString());
    for (QLineEdit* edit : dynamic_field_line_edits) values.insert(edit->property("field_name").toString(), edit->text());
    ConnConfPtr conf = _conn_conf_class().make(values, true);
    const auto [field_name, error] = conf->validate(false);
    // The caption starts as the field's internal name and is replaced by the visible one when
    // there is any: a field host shown as Server gives "Server field is not valid."
    QString caption = field_name;
    for (const vantoracore::ConnField& field : _initial_conn_conf->fields()) {
        if (!field.ui_map || field.name != field_name) continue;
        if (!field.ui_map->visible_name.isEmpty()) caption = field.ui_map->visible_name;
        break;
    }
    if (!error.isEmpty()) return {nullptr, caption + QStringLiteral(" field is not valid.\nError: ") + error};
    return {conf, std::nullopt};
}
