/*
 * Keeps a sampling record and its input fields in step, in a panel and in a modal advanced dialog.
 * An edit typically runs in a circle: the field calls its handler, the handler has the
 * SamplingSettings record work out its dependent values, and _apply_data writes the record back
 * into the fields, with signals blocked where the echo would count as another edit. The panel
 * edits its shared record in place; the dialog gets a copy, which replaces the panel's record only
 * when accepted. Row counts are written and read through SamplingRowText, so grouped text turns
 * back into the same number.
 */
#include "base/sampling_settings_widget.h"

#include "base/icon_store.h"
#include "base/uncaught.h"

#include "sampling_expert_form_uic.h"
#include "ui_ui_sampling_panel_form.h"

#include "vantoracore/errors.h"
#include "vantoracore/utils.h"

#include <QFontMetrics>
#include <QPointer>
#include <QSignalBlocker>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

using vantoracore::SamplingSettings;
using vantoracore::VNTEng;

namespace {

// Groups a plain digit run (an optional leading '-') with commas.
QString group_digits(const QString& plain) {
    // The sign is set aside before counting, or "-123456" would become "-,123,456". For 1234567 a
    // comma goes in where 6 and 3 digits remain, giving 1,234,567.
    const bool negative = plain.startsWith(QLatin1Char('-'));
    const QString digits = negative ? plain.mid(1) : plain;
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += QLatin1Char(',');
        out += digits.at(i);
    }
    return negative ? QLatin1Char('-') + out : out;
}

// Qt would swallow (or abort on) an exception leaving a slot: hand it to the uncaught-error handling instead.
template <class Obj, class Fn>
auto guarded(Obj* obj, Fn fn) {
    // The returned lambda takes no arguments, which Qt allows for any signal, so handlers read the
    // current value from the widget. obj is captured as a plain pointer; the connections below
    // also pass it as their context, which ends them when it is destroyed.
    return [obj, fn] { run_guarded([obj, fn] { (obj->*fn)(); }); };
}

// Text placed between these two is read as rich text, so it must not contain markup characters of
// its own.
const QString kBoldStart = QStringLiteral("<html><head/><body><p><span style=\" font-weight:600;\">");
const QString kBoldEnd = QStringLiteral("</span></p></body></html>");

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Row counts as text

QString SamplingRowText::format(qint64 rows) { return group_digits(QString::number(rows)); }

QString SamplingRowText::format(double rows) {
    // NaN and the infinities have no integer form and give empty text.
    if (!std::isfinite(rows)) return QString();
    // Fractions are cut toward zero, so 1234.9 shows as 1,234. The limit of 9.0e18 below lies
    // under 2^63, about 9.22e18, so the cast cannot overflow.
    const double whole = std::trunc(rows);
    // Within 64 bits the integer path keeps every digit; beyond it the double's own digits are all there are.
    if (std::fabs(whole) < 9.0e18) return format(static_cast<qint64>(whole));
    return group_digits(QString::number(whole, 'f', 0));
}

std::optional<qint64> SamplingRowText::parse(const QString& text) {
    // Commas are dropped wherever they stand, so "1,000" and "10,00" both read as 1000. Empty
    // text, a sign, a blank or a decimal point gives no value, which callers must tell apart from
    // 0.
    QString digits = text;
    digits.remove(QLatin1Char(','));
    if (digits.isEmpty()) return std::nullopt;
    // Checked character by character: QString::toLongLong takes signs and blanks, QChar::isDigit other scripts.
    qint64 value = 0;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    for (const QChar ch : digits) {
        const char16_t c = ch.unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int d = c - u'0';
        // Tested before multiplying, because signed overflow is undefined. The maximum ends in 7:
        // 922337203685477580 followed by 7 still passes, followed by 8 it is refused.
        if (value > (kMax - d) / 10) return std::nullopt;  // beyond 64 bits: no row count
        value = value * 10 + d;
    }
    return value;
}

// ---------------------------------------------------------------------------------------------------------
// Sampling panel

SamplingSettingsWidget::SamplingSettingsWidget(QWidget* parent, std::shared_ptr<SamplingSettings> sampling_settings,
                                               Qt::WindowFlags f)
    : QWidget(parent, f),
      _sampling_settings(sampling_settings ? std::move(sampling_settings) : std::make_shared<SamplingSettings>()) {
    // A null record has been replaced by a default one above, so the handlers can dereference
    // _sampling_settings without a test.
    ui = std::make_unique<Ui::SamplingSettingsWidgetBase>();
    ui->setupUi(this);

    icons = &icons_glbl();
    // The last argument of each item is the upper-case key that _apply_data_to_sampling_technique
    // searches for. The items are added before the handlers are connected, because the first one
    // becomes current and would otherwise overwrite the record's technique.
    QComboBox* combo = ui->sampling_technique_combobox;
    combo->addItem(icons->sampling_all_icon, QStringLiteral("All"), QStringLiteral("ALL"));
    combo->addItem(icons->sampling_top_icon, QStringLiteral("Top"), QStringLiteral("TOP"));
    combo->addItem(icons->sampling_random_icon, QStringLiteral("Random"), QStringLiteral("RANDOM"));
    combo->addItem(icons->sampling_bottom_icon, QStringLiteral("Bottom"), QStringLiteral("BOTTOM"));

    // Stays visible when the record has no sample size, since the refresh then leaves this field
    // alone.
    ui->read_rows_app_line_edit->setText(SamplingRowText::format(qint64{10000}));

    // The panel keeps its width as the sampling changes: a dialog that grows moves its buttons away from the
    // pointer. The share of the total keeps its place while hidden, the row text has room for its longest
    // form, and the advanced settings' summary wraps within the room the row has.
    for (QWidget* kept : {static_cast<QWidget*>(ui->read_percentage_app_spin_box), static_cast<QWidget*>(ui->label_2)}) {
        // sizePolicy() returns a copy, so the change counts only once it is set back.
        QSizePolicy policy = kept->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        kept->setSizePolicy(policy);
    }
    const QFontMetrics metrics(ui->label->font());
    // Measures the texts that _apply_total_text can set; a new wording there belongs in this list
    // too, or the row could change its width.
    int widest = 0;
    for (const QString& text : {QStringLiteral("rows (total unknown)"), QStringLiteral("rows,  or ~ "), QStringLiteral("rows,  or ")})
        widest = std::max(widest, metrics.horizontalAdvance(text));
    ui->label->setMinimumWidth(widest + 2 * ui->label->margin() + 2);
    // Two lines hold both parts of the summary at the width the row leaves it, so that its height does not
    // change either.
    QLabel* summary = ui->selected_advanced_settings_description_label;
    summary->setWordWrap(true);
    // Ignored takes the length of the text out of the layout, so the explicit minimum below is
    // what reserves room for the label.
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    summary->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("Read Rows in Node: 1,000,000,000,000")));
    summary->setFixedHeight(2 * summary->fontMetrics().lineSpacing() + 2);

    // The handlers must be connected before initialize, whose technique selection relies on live
    // signals. hide() comes last because initialize ends by showing the panel, which would undo
    // it.
    _create_event_handlers();
    initialize(_sampling_settings);
    hide();
}

SamplingSettingsWidget::~SamplingSettingsWidget() = default;

void SamplingSettingsWidget::_create_event_handlers() {
    // textChanged fires for setText as well as for typing, which is why the refresh functions
    // block it.
    connect(ui->read_rows_app_line_edit, &QLineEdit::textChanged, this,
            guarded(this, &SamplingSettingsWidget::__row_count_value_changed));
    connect(ui->read_percentage_app_spin_box, &QSpinBox::valueChanged, this,
            guarded(this, &SamplingSettingsWidget::__read_percentage_value_changed));
    connect(ui->sampling_technique_combobox, &QComboBox::currentTextChanged, this,
            guarded(this, &SamplingSettingsWidget::_sampling_technique_changed));
    connect(ui->advanced_settings_push_button, &QPushButton::clicked, this,
            guarded(this, &SamplingSettingsWidget::_advanced_settings_clicked));
}

void SamplingSettingsWidget::initialize(std::shared_ptr<SamplingSettings> sampling_settings) {
    // A null record leaves the panel as it was, visibility included. Any other is shared and not
    // copied, so the caller sees later edits in it.
    if (!sampling_settings) return;
    _sampling_settings = std::move(sampling_settings);
    _apply_data();
    // Called directly because the combo box emits nothing when the technique was already selected,
    // and the row field must still be enabled or disabled to match.
    _sampling_technique_changed();
    display();
}

void SamplingSettingsWidget::display() { setVisible(true); }

std::shared_ptr<SamplingSettings> SamplingSettingsWidget::get_selected_sampling_settings() const {
    // Hands out the live record, not a snapshot. An accepted advanced dialog swaps in another
    // object, so a pointer kept from before then shows the old settings.
    return _sampling_settings;
}

void SamplingSettingsWidget::_apply_data() {
    // The technique goes first: its signal is live and can change the record's numbers, which the
    // later steps then display.
    _apply_data_to_sampling_technique();
    _apply_data_to_sample_size_app();
    _apply_data_to_percentage_spin_box();
    _apply_description_text();
    _apply_total_text();
}

void SamplingSettingsWidget::_apply_total_text() {
    const SamplingSettings& s = *_sampling_settings;
    // A total of 0 counts as unknown, which also keeps it from being the divisor below.
    const bool known = s.total_rows && *s.total_rows > 0;
    ui->read_percentage_app_spin_box->setVisible(known);
    ui->label_2->setVisible(known);
    if (!known) {
        ui->label->setText(QStringLiteral("rows (total unknown)"));
        return;
    }
    const double rows = s.sample_size_app.value_or(0);
    // Decides whether the shown percentage is exact. 250 of 1000 rows leave no remainder and give
    // 25, so no "~" is needed if the record holds 25 and the total is exact; 333 of 1000 leave a
    // remainder of 300 and get the "~".
    const bool whole = std::fmod(rows * 100.0, static_cast<double>(*s.total_rows)) == 0.0 &&
                       static_cast<int>(rows * 100.0 / static_cast<double>(*s.total_rows)) == s.sample_size_app_percentage;
    ui->label->setText(total_rows_exact && whole ? QStringLiteral("rows,  or ") : QStringLiteral("rows,  or ~ "));
}

void SamplingSettingsWidget::_apply_data_to_sampling_technique() {
    // Signals stay live: a changed item runs the technique rule.
    const int index = ui->sampling_technique_combobox->findData(_sampling_settings->sampling_technique.toUpper());
    // An unknown technique leaves the selection as it is. Selecting the current item again emits
    // nothing, so repeated refreshes come to rest.
    if (index > -1) ui->sampling_technique_combobox->setCurrentIndex(index);
}

void SamplingSettingsWidget::_apply_data_to_sample_size_app() {
    if (!_sampling_settings->sample_size_app) return;
    // Without the blocker, writing the count would run the row handler, which calls _apply_data
    // and so comes back here.
    const QSignalBlocker blocker(ui->read_rows_app_line_edit);
    ui->read_rows_app_line_edit->setText(SamplingRowText::format(*_sampling_settings->sample_size_app));
}

void SamplingSettingsWidget::_apply_data_to_percentage_spin_box() {
    // Blocked so that the whole-number percentage is not handed back to the record as if the user
    // had entered it, in place of the row count.
    const QSignalBlocker blocker(ui->read_percentage_app_spin_box);
    ui->read_percentage_app_spin_box->setValue(_sampling_settings->sample_size_app_percentage);
}

void SamplingSettingsWidget::_apply_description_text() {
    const std::optional<QString> text = _get_advanced_settings_description_text();
    if (text)
        ui->selected_advanced_settings_description_label->setText(*text);
    else
        ui->selected_advanced_settings_description_label->clear();
}

QString SamplingSettingsWidget::_get_selected_sampling_technique() const {
    // Gives the visible text such as "Top", not the upper-case item data.
    return ui->sampling_technique_combobox->currentText();
}

std::optional<QString> SamplingSettingsWidget::_get_advanced_settings_description_text() const {
    const SamplingSettings& s = *_sampling_settings;
    QStringList parts;
    // The node count is listed only when it exceeds the app's sample: 50000 against 10000 is
    // mentioned, 10000 against 10000 is not.
    if (s.sample_size_node && s.sample_size_app && static_cast<double>(*s.sample_size_node) > *s.sample_size_app)
        parts << QStringLiteral("Read Rows in Node: ") + QString::number(*s.sample_size_node);
    // An absent engine and AUTO are both left out; with nothing to list the result is absent and
    // the label is cleared.
    if (s.engine && *s.engine != VNTEng::AUTO)
        parts << QStringLiteral("Engine : ") + vantoracore::vnt_eng_name(*s.engine);
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(", "));
}

void SamplingSettingsWidget::__set_read_rows_count_with_rounding(qint64 rows) {
    // Signals stay live here, so a changed text runs the row handler and reaches the record. A
    // count that rounds to 0 is raised to 100.
    rows = vantoracore::NumberUtil::round_number_to_readable_number(static_cast<double>(rows));
    if (rows == 0) rows = 100;
    ui->read_rows_app_line_edit->setText(SamplingRowText::format(rows));
}

void SamplingSettingsWidget::__row_count_value_changed() {
    const std::optional<qint64> rows = SamplingRowText::parse(ui->read_rows_app_line_edit->text());
    // Text that is not a count, such as a field emptied while typing, leaves the record at its
    // last valid value.
    if (!rows) return;
    _sampling_settings->change_with_sample_size_app(static_cast<double>(*rows), false);
    // The refresh rewrites the edited field as well, so a typed 12345 is regrouped as 12,345 if
    // the record keeps that count.
    _apply_data();
}

void SamplingSettingsWidget::__read_percentage_value_changed() {
    _sampling_settings->change_with_percentage(ui->read_percentage_app_spin_box->value());
    // The refresh blocks the spin box, so this handler does not call itself through it.
    _apply_data();
}

void SamplingSettingsWidget::_sampling_technique_changed() {
    const QString technique = _get_selected_sampling_technique();
    // Stores the visible spelling, which is the one the advanced dialog searches for.
    _sampling_settings->sampling_technique = technique;
    if (technique.toUpper() == QLatin1String("ALL")) {
        ui->read_rows_app_line_edit->setEnabled(false);
        // If the box already reads 100, setValue emits nothing and the record keeps its row count.
        ui->read_percentage_app_spin_box->setValue(100);  // live: a change asks the record for 100 %
    } else {
        ui->read_rows_app_line_edit->setEnabled(true);
    }
}

void SamplingSettingsWidget::_advanced_settings_clicked() {
    // A copy, so a rejected dialog leaves the panel's record as it was.
    auto copy = std::make_shared<SamplingSettings>(*_sampling_settings);
    // exec() runs a nested event loop in which this panel can be destroyed. The QPointers turn
    // null then, which a plain this could not show.
    QPointer<SamplingSettingsWidget> self(this);
    QPointer<AdvancedSettingsDialog> dialog(new AdvancedSettingsDialog(this, copy, total_rows_exact));
    const int result = dialog->exec();
    // The panel (and with it the dialog) may have been closed while the dialog ran.
    if (!self || !dialog) return;
    std::shared_ptr<SamplingSettings> selected;
    // Fetched before the dialog is deleted; the shared pointer keeps the record alive beyond it.
    if (result == QDialog::Accepted) selected = dialog->selected_sampling_settings();
    delete dialog.data();
    if (!selected) return;
    _sampling_settings = std::move(selected);
    _apply_data();
}

// ---------------------------------------------------------------------------------------------------------
// Advanced dialog: set-up and display

AdvancedSettingsDialog::AdvancedSettingsDialog(QWidget* parent_, std::shared_ptr<SamplingSettings> sampling_settings,
                                               bool total_rows_exact)
    : VNTDialog(parent_), _sampling_settings(std::move(sampling_settings)), _total_rows_exact(total_rows_exact) {
    // Unlike the panel, the dialog does not fall back to a default record: it would have nothing
    // to return edits to. The test comes before the first use of the record.
    if (!_sampling_settings)
        throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No sampling settings given"));
    ui = std::make_unique<Ui::AdvancedSamplingSettingsDialogBase>();
    ui->setupUi(this);
    setWindowIcon(icons->settings_icon);
    // Fills the combo boxes while no handler is connected, because their first items become
    // current and would otherwise replace the record's technique and engine.
    _create_ui();
    // Connected before the first fill on purpose: the fill selects technique and engine with signals live.
    _create_event_handlers();
    _apply_data();
    // This box has no handler: it is set once here and read back in selected_sampling_settings.
    ui->run_steps_only_on_cloud_checkbox->setChecked(_sampling_settings->run_steps_only_on_cloud);
    adjustSize();
    // Never narrower than its title: a cut title ("Advanced Sampl…alog") names no dialog.
    setMinimumWidth(std::max(minimumWidth(), title_width(this)));
}

AdvancedSettingsDialog::~AdvancedSettingsDialog() = default;

void AdvancedSettingsDialog::_apply_data() {
    // Technique and engine go first, with live signals. A changed technique updates the record and
    // enters this function again, so the numbers must be written after it.
    _apply_data_to_sampling_technique();
    _apply_data_to_engine();
    _apply_data_to_sample_size_app();
    _apply_data_to_sample_size_node();
    _apply_data_to_percentage_spin_box();
    _apply_data_to_total_rows_label();
    _apply_data_to_file_size();
}

void AdvancedSettingsDialog::_apply_data_to_percentage_spin_box() {
    const QSignalBlocker blocker(ui->read_percentage_app_spin_box);
    ui->read_percentage_app_spin_box->setValue(_sampling_settings->sample_size_app_percentage);
}

void AdvancedSettingsDialog::_apply_data_to_sample_size_app() {
    // An absent sample size leaves the field's text alone.
    const QSignalBlocker blocker(ui->read_rows_app_line_edit);
    if (_sampling_settings->sample_size_app)
        ui->read_rows_app_line_edit->setText(SamplingRowText::format(*_sampling_settings->sample_size_app));
}

void AdvancedSettingsDialog::_apply_data_to_sample_size_node() {
    // A live signal would run the node handler and treat the record's own value as a new edit.
    // With no node count the combo box keeps its text, "All" to begin with.
    const QSignalBlocker blocker(ui->read_rows_node_combo);
    if (_sampling_settings->sample_size_node)
        ui->read_rows_node_combo->setCurrentText(SamplingRowText::format(*_sampling_settings->sample_size_node));
}

void AdvancedSettingsDialog::_apply_data_to_sampling_technique() {
    // findText is case-sensitive by default, so the record has to hold "Top" rather than "TOP";
    // the panel's technique handler stores it that way. Any other spelling leaves the selection
    // unchanged.
    const int index = ui->sampling_technique_combobox->findText(_sampling_settings->sampling_technique);
    if (index > -1) ui->sampling_technique_combobox->setCurrentIndex(index);
}

void AdvancedSettingsDialog::_apply_data_to_engine() {
    // Without an engine in the record the combo box stays as it is, which is Auto at first, its
    // first item.
    if (!_sampling_settings->engine) return;
    const int index = ui->engine_combo_box->findData(QVariant::fromValue(*_sampling_settings->engine));
    if (index > -1) ui->engine_combo_box->setCurrentIndex(index);
}

void AdvancedSettingsDialog::_apply_data_to_total_rows_label() {
    // An unknown total shows an empty bold span: no "~" before nothing.
    QString count;
    // An exact total is written in full, an estimate is rounded and marked with "~".
    if (_sampling_settings->total_rows && _total_rows_exact)
        count = SamplingRowText::format(*_sampling_settings->total_rows);
    else if (_sampling_settings->total_rows)
        count = QStringLiteral("~") +
                SamplingRowText::format(vantoracore::NumberUtil::round_number_to_readable_number(
                    static_cast<double>(*_sampling_settings->total_rows)));
    ui->estimated_total_rows_label->setText(kBoldStart + count + kBoldEnd);
}

void AdvancedSettingsDialog::_apply_data_to_file_size() {
    ui->file_size_label->setText(kBoldStart + TextUtil::bytes_to_text(_sampling_settings->total_size_in_bytes) +
                                 kBoldEnd);
}

void AdvancedSettingsDialog::_create_ui() {
    // No item data here, unlike in the panel: this combo box is searched and read by its visible
    // text.
    QComboBox* technique = ui->sampling_technique_combobox;
    technique->addItem(icons->sampling_all_icon, QStringLiteral("All"));
    technique->addItem(icons->sampling_top_icon, QStringLiteral("Top"));
    technique->addItem(icons->sampling_random_icon, QStringLiteral("Random"));
    technique->addItem(icons->sampling_bottom_icon, QStringLiteral("Bottom"));

    // One QVariant type for the engine everywhere, so findData matches what addItem stored.
    QComboBox* engine = ui->engine_combo_box;
    engine->addItem(QStringLiteral("Auto"), QVariant::fromValue(VNTEng::AUTO));
    engine->addItem(QStringLiteral("Pandas"), QVariant::fromValue(VNTEng::PANDAS));
    engine->addItem(QStringLiteral("DASK"), QVariant::fromValue(VNTEng::DASK));
    engine->addItem(QStringLiteral("RAPIDS"), QVariant::fromValue(VNTEng::RAPIDS));
    engine->addItem(QStringLiteral("RAPIDS+DASK"), QVariant::fromValue(VNTEng::RAPIDS_DASK));
    engine->addItem(QStringLiteral("Spark"), QVariant::fromValue(VNTEng::SPARK));

    // "All" does not parse as a count, and that is how the node handler recognises it.
    ui->read_rows_node_combo->addItem(QStringLiteral("All"), QStringLiteral("All"));
}

void AdvancedSettingsDialog::_create_event_handlers() {
    // The buttons only end exec(). By then the handlers have already written the edits into the
    // record, so a caller that wants to drop them on rejection must pass in a copy.
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->read_percentage_app_spin_box, &QSpinBox::valueChanged, this,
            guarded(this, &AdvancedSettingsDialog::_read_percentage_value_changed));
    connect(ui->read_rows_app_line_edit, &QLineEdit::textChanged, this,
            guarded(this, &AdvancedSettingsDialog::_read_rows_app_line_edit_value_changed));
    connect(ui->read_rows_node_combo, &QComboBox::currentTextChanged, this,
            guarded(this, &AdvancedSettingsDialog::_read_rows_node_combo_value_changed));
    connect(ui->engine_combo_box, &QComboBox::currentIndexChanged, this,
            guarded(this, &AdvancedSettingsDialog::_engine_changed));
    connect(ui->sampling_technique_combobox, &QComboBox::currentIndexChanged, this,
            guarded(this, &AdvancedSettingsDialog::_sampling_technique_changed));
    // Written out as a lambda because guarded can only call member functions without arguments,
    // and this one needs the button.
    connect(ui->run_steps_only_on_cloud_help_button, &QToolButton::clicked, this,
            [this] { run_guarded([this] { _on_help_button(ui->run_steps_only_on_cloud_help_button); }); });
}

void AdvancedSettingsDialog::_on_help_button(QToolButton* btn_clicked) {
    // The button's tooltip doubles as the help text, so there is only one wording to maintain.
    message_box->information(btn_clicked->toolTip(), MsgOpts{.title = QStringLiteral("Help")});
}

// ---------------------------------------------------------------------------------------------------------
// Advanced dialog: edits and result

void AdvancedSettingsDialog::_engine_changed() { _sampling_settings->engine = _get_selected_engine(); }

void AdvancedSettingsDialog::_sampling_technique_changed() {
    // The refresh selects the record's technique again, so this re-entry stops once record and combo agree.
    _sampling_settings->change_with_sampling_technique(_get_selected_sampling_technique());
    _apply_data();
}

void AdvancedSettingsDialog::_read_percentage_value_changed() {
    _sampling_settings->change_with_percentage(ui->read_percentage_app_spin_box->value());
    _apply_data();
}

void AdvancedSettingsDialog::_read_rows_app_line_edit_value_changed() {
    const std::optional<qint64> rows = SamplingRowText::parse(ui->read_rows_app_line_edit->text());
    // Text that is not a count changes nothing, so the record stays valid while the user is
    // typing.
    if (!rows) return;
    _sampling_settings->change_with_sample_size_app(static_cast<double>(*rows), false);
    _apply_data();
}

void AdvancedSettingsDialog::_read_rows_node_combo_value_changed() {
    const std::optional<qint64> rows = SamplingRowText::parse(ui->read_rows_node_combo->currentText());
    if (!rows) {
        // "All", an empty field or any other text: every row of the source.
        _sampling_settings->change_with_sample_size_node(_sampling_settings->total_rows, false);
        // Leaves without a refresh, which would write the node count over the "All" or the emptied
        // field. With an unknown total, an absent count is passed on.
        return;
    }
    _sampling_settings->change_with_sample_size_node(*rows, false);
    _apply_data();
}

void AdvancedSettingsDialog::__set_read_rows_node(qint64 rows, bool set_with_rounding) {
    // The text is set with signals live, so a change reaches the record through the node handler
    // and not from here.
    if (set_with_rounding) rows = vantoracore::NumberUtil::round_number_to_readable_number(static_cast<double>(rows));
    // Comma groups rather than the locale's mark, so the handler reads the count back in every locale.
    ui->read_rows_node_combo->setCurrentText(SamplingRowText::format(rows));
}

void AdvancedSettingsDialog::__set_read_rows_app(qint64 rows, bool set_with_rounding) {
    // Works through the row handler in the same way; the record changes only if the text does.
    if (set_with_rounding) rows = vantoracore::NumberUtil::round_number_to_readable_number(static_cast<double>(rows));
    ui->read_rows_app_line_edit->setText(SamplingRowText::format(rows));
}

std::shared_ptr<SamplingSettings> AdvancedSettingsDialog::selected_sampling_settings() {
    // The check box enters the record only here, so callers should take the result from this
    // function after exec() rather than from a pointer they already hold.
    _sampling_settings->run_steps_only_on_cloud = ui->run_steps_only_on_cloud_checkbox->isChecked();
    return _sampling_settings;
}

QString AdvancedSettingsDialog::_get_selected_sampling_technique() const {
    return ui->sampling_technique_combobox->currentText();
}

qint64 AdvancedSettingsDialog::_get_selected_sample_size_node() {
    // Reading can change the field: text that is not a count, "All" included, gives 0 and asks for
    // an empty text with signals live.
    if (const std::optional<qint64> rows = SamplingRowText::parse(ui->read_rows_node_combo->currentText())) return *rows;
    ui->read_rows_node_combo->setCurrentText(QString());
    return 0;
}

qint64 AdvancedSettingsDialog::_get_selected_sample_size_app() {
    if (const std::optional<qint64> rows = SamplingRowText::parse(ui->read_rows_app_line_edit->text())) return *rows;
    // clear() emits textChanged, but the handler ignores empty text, so the record keeps its last
    // count although 0 is returned.
    ui->read_rows_app_line_edit->clear();
    return 0;
}

VNTEng AdvancedSettingsDialog::_get_selected_engine() const {
    // With no current item the data is an invalid QVariant; the type test turns that into AUTO
    // instead of relying on a default-constructed value.
    const QVariant data = ui->engine_combo_box->currentData();
    return data.metaType() == QMetaType::fromType<VNTEng>() ? data.value<VNTEng>() : VNTEng::AUTO;
}

void AdvancedSettingsDialog::_set_read_percentage_app_spin_box(int percentage) {
    // Changes the display only: with signals blocked the record does not learn of the new
    // percentage.
    const QSignalBlocker blocker(ui->read_percentage_app_spin_box);
    ui->read_percentage_app_spin_box->setValue(percentage);
}
