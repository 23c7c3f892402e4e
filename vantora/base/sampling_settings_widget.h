#pragma once
// How a load samples its source: the sampling panel that sits in the loading dialogs and panes, and the
// advanced dialog it opens. Both edit one SamplingSettings record in place and compute nothing themselves:
// every edit goes to one of the record's change operations and the controls then show what the record holds.
#include "base/shared.h"
#include "base/vnt_dialog.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/sampling.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class IconManager;
class QToolButton;

namespace Ui {
class SamplingSettingsWidgetBase;
class AdvancedSamplingSettingsDialogBase;
}  // namespace Ui

// Row counts as the sampling controls write and read them: comma groups whatever the locale, so what one
// control writes the other reads back.
struct SamplingRowText {
    // The whole part (cut toward zero) with a comma between groups of three digits: 1000000.7 -> "1,000,000".
    // Empty for a value that is not finite.
    static QString format(double rows);
    static QString format(qint64 rows);
    // Commas removed, then a non-empty run of the ASCII digits 0-9 and nothing else, within 64-bit range;
    // anything else (blanks, signs, points, letters, other scripts' digits, longer runs) is no row count.
    static std::optional<qint64> parse(const QString& text);
};

class SamplingSettingsWidget : public QWidget {
    Q_OBJECT
public:
    // Without a record (or with a null one) the panel starts from a default record of its own. A new panel
    // is hidden: its holder shows it with display(), initialize() or show().
    explicit SamplingSettingsWidget(QWidget* parent = nullptr,
                                    std::shared_ptr<vantoracore::SamplingSettings> sampling_settings = nullptr,
                                    Qt::WindowFlags f = {});
    ~SamplingSettingsWidget() override;

    std::unique_ptr<Ui::SamplingSettingsWidgetBase> ui;
    // The very record given (edited in place); an accepted advanced dialog replaces it with its own.
    std::shared_ptr<vantoracore::SamplingSettings> _sampling_settings;
    IconManager* icons = nullptr;
    // Whether the record's total was counted; an estimated one makes the percentage approximate ("~").
    bool total_rows_exact = false;

    // Null: nothing at all. Otherwise holds that record, fills the controls from it and shows the panel.
    void initialize(std::shared_ptr<vantoracore::SamplingSettings> sampling_settings);
    void display();
    // The held record itself, not a copy.
    std::shared_ptr<vantoracore::SamplingSettings> get_selected_sampling_settings() const;

    void _create_event_handlers();
    void _apply_data();
    void _apply_data_to_sampling_technique();
    void _apply_data_to_sample_size_app();
    void _apply_data_to_percentage_spin_box();
    void _apply_description_text();
    // "rows,  or ~ N % of total", with "~" only for a rounded or estimated figure, or "rows (total unknown)".
    void _apply_total_text();
    QString _get_selected_sampling_technique() const;
    // "Read Rows in Node: N, Engine : NAME" with the parts that apply; none when no part applies.
    std::optional<QString> _get_advanced_settings_description_text() const;

    // Writes a rounded count (100 when it rounds to 0) with the field's signals live, so the row handler runs.
    void __set_read_rows_count_with_rounding(qint64 rows);

public Q_SLOTS:
    void __row_count_value_changed();
    void __read_percentage_value_changed();
    void _sampling_technique_changed();
    void _advanced_settings_clicked();
};

class AdvancedSettingsDialog : public VNTDialog {
    Q_OBJECT
public:
    // Edits sampling_settings itself (callers that may cancel pass a copy); throws ValueError for a null record.
    // total_rows_exact: the record's total was counted, so it is written whole rather than as "~" and rounded.
    AdvancedSettingsDialog(QWidget* parent, std::shared_ptr<vantoracore::SamplingSettings> sampling_settings,
                           bool total_rows_exact = false);
    ~AdvancedSettingsDialog() override;

    std::shared_ptr<vantoracore::SamplingSettings> _sampling_settings;
    bool _total_rows_exact = false;
    NumberFormatUtil _number_formatter{false, true};
    std::unique_ptr<Ui::AdvancedSamplingSettingsDialogBase> ui;

    void _apply_data();
    void _apply_data_to_percentage_spin_box();
    void _apply_data_to_sample_size_app();
    void _apply_data_to_sample_size_node();
    void _apply_data_to_sampling_technique();
    void _apply_data_to_engine();
    void _apply_data_to_total_rows_label();
    void _apply_data_to_file_size();
    void _create_ui();
    void _create_event_handlers();
    void _on_help_button(QToolButton* btn_clicked);

    void __set_read_rows_node(qint64 rows, bool set_with_rounding = true);
    void __set_read_rows_app(qint64 rows, bool set_with_rounding = true);
    // Stores the check box into the record and returns the held record itself.
    std::shared_ptr<vantoracore::SamplingSettings> selected_sampling_settings();
    QString _get_selected_sampling_technique() const;
    // A row count, or 0 after clearing a control that holds none (its handler runs on the empty text).
    qint64 _get_selected_sample_size_node();
    qint64 _get_selected_sample_size_app();
    vantoracore::VNTEng _get_selected_engine() const;
    void _set_read_percentage_app_spin_box(int percentage);

public Q_SLOTS:
    void _engine_changed();
    void _sampling_technique_changed();
    void _read_percentage_value_changed();
    void _read_rows_app_line_edit_value_changed();
    void _read_rows_node_combo_value_changed();
};
