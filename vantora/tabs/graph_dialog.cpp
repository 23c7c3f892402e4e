/*
 * Turns the choices in the chart form into layer records, lists of name and value pairs kept in
 * arr_layer, which GraphTab::open() reads once the dialog closes. The KINDS table ties a chart
 * type's combo text to its code, its icon and its need for a Y column. add_layer() checks the form
 * and appends a record; the list widget is then rebuilt from arr_layer, so rows and records share
 * one order, which deleting relies on.
 */
#include "tabs/graph_dialog.h"

#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "base/uncaught.h"

#include "vantoracore/errors.h"
#include "vantoracore/utils.h"

#include "ui_ui_chart_form.h"

#include <algorithm>
#include <QItemSelectionModel>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {

struct Kind {
    QLatin1StringView text;
    QLatin1StringView code;
    bool needs_y;
    // A pointer to the icon getter, not an icon, so building this static table does not need the
    // icon store.
    QIcon (IconManager::*icon)();
};

// Combo order and the record's type codes.
constexpr int KIND_COUNT = 6;

const Kind KINDS[KIND_COUNT] = {
    {AppDef::GRAPH_PLOT, QLatin1StringView("plot"), true, &IconManager::graph_plot_icon},
    {AppDef::GRAPH_HIST, QLatin1StringView("hist"), false, &IconManager::graph_hist_icon},
    {AppDef::GRAPH_BOXPLOT, QLatin1StringView("boxplot"), false, &IconManager::graph_boxplot_icon},
    {AppDef::GRAPH_BAR, QLatin1StringView("bar"), true, &IconManager::graph_bar_icon},
    {AppDef::GRAPH_BARH, QLatin1StringView("barh"), true, &IconManager::graph_barh_icon},
    {AppDef::GRAPH_SCATTER, QLatin1StringView("scatter"), true, &IconManager::graph_scatter_icon},
};

const Kind& kinds(int i) { return KINDS[i]; }

// Null means the text is not in the table. Like kind_by_code(), it leaves the error to its caller,
// which throws an Internal error.
const Kind* kind_by_text(const QString& text) {
    for (const Kind& k : KINDS)
        if (text == k.text) return &k;
    return nullptr;
}

const Kind* kind_by_code(const QString& code) {
    for (const Kind& k : KINDS)
        if (code == k.code) return &k;
    return nullptr;
}

void user_error(MsgBox* box, const QString& msg) { box->error(msg, {.user_error = true}); }

}  // namespace

GraphDialog::GraphDialog(QWidget* parent_, const QString& parent_tab_name, const QStringList& arr_column_,
                         const QStringList& arr_type_, const QStringList& arr_selected_columns_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_chart_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->graph_icon());
    setWindowTitle(QStringLiteral("Ad-hoc graph for %1").arg(parent_tab_name));
    // Never narrower than its title: a cut title ("Ad-ho…") names no worksheet.
    setMinimumWidth(std::max(minimumWidth(), title_width(this)));

    arr_column = arr_column_;
    arr_type = arr_type_;
    arr_selected_columns = arr_selected_columns_;

    ui->addNewGraphFrame->hide();
    ui->applyPushButton->hide();

    // Connected while the kind list is empty: adding the first kind runs the visibility pass.
    connect(ui->graphTypeComboBox, &QComboBox::currentIndexChanged, this,
            [this] { run_guarded([this] { __on_graph_type_changed(); }); });
    connect(ui->deleteLayerPushButton, &QPushButton::clicked, this,
            [this] { run_guarded([this] { __on_delete_layer(); }); });
    ui->additionalFeaturesTextEdit->setPlaceholderText(QStringLiteral("feature=value\nSample feature:\nlinestyle=--\n"));
    connect(ui->advanced_button, &QToolButton::pressed, this,
            [this] { run_guarded([this] { _on_advanced_button(); }); });
    change_font_size(ui->advanced_button, {.increment_size = 1});

    SELECT_COLUMN = QStringLiteral("Select column");
    SELECT_COLUMN_OPTIONAL = QStringLiteral("Select column (optional)");

    ui->xAxisComboBox->addItem(SELECT_COLUMN);
    ui->yAxisComboBox->addItem(SELECT_COLUMN);
    ui->sizeComboBox->addItem(SELECT_COLUMN_OPTIONAL);
    ui->colorComboBox->addItem(SELECT_COLUMN_OPTIONAL);
    for (QComboBox* box : {ui->xAxisComboBox, ui->yAxisComboBox, ui->sizeComboBox, ui->colorComboBox})
        box->addItems(arr_column);

    // The first four selected columns pre-select X, Y, size and colour; an unknown name leaves the prompt.
    const QList<QComboBox*> preselect{ui->xAxisComboBox, ui->yAxisComboBox, ui->sizeComboBox, ui->colorComboBox};
    // Three selected columns fill X, Y and size and leave colour on its prompt; a fifth or later
    // one is ignored.
    for (qsizetype i = 0; i < preselect.size() && i < arr_selected_columns.size(); ++i) {
        const int found = preselect.at(i)->findText(arr_selected_columns.at(i), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0) preselect.at(i)->setCurrentIndex(found);
    }

    ui->updateLayerPushButton->hide();
    connect(ui->addLayerPushButton, &QPushButton::clicked, this,
            [this] { run_guarded([this] { __on_add_layer_button(); }); });

    for (int i = 0; i < KIND_COUNT; ++i)
        ui->graphTypeComboBox->addItem((icons->*kinds(i).icon)(), QString(kinds(i).text));

    __update_widget_visibility();
    __update_layers_list();

    // After the pre-selection, which must leave arr_selected_columns as given.
    for (QComboBox* box : preselect)
        connect(box, &QComboBox::currentIndexChanged, this, [this] { run_guarded([this] { __on_axis_changed(); }); });
    connect(ui->tipPushButton, &QPushButton::clicked, this, [] { run_guarded([] { __on_tip_button(); }); });
}

// Defaulted here, where ui_ui_chart_form.h is included, because unique_ptr needs the complete form
// type to delete it.
GraphDialog::~GraphDialog() = default;

// The arrow's direction is itself the state: down means the advanced options are open.
// _on_advanced_button() therefore turns the arrow before it refreshes the visibility.
bool GraphDialog::advanced_options_on() const { return ui->advanced_button->arrowType() == Qt::DownArrow; }

void GraphDialog::_on_advanced_button() {
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    __update_widget_visibility();
}

void GraphDialog::__on_graph_type_changed() { __update_widget_visibility(); }

void GraphDialog::__update_widget_visibility() {
    ui->advanced_options_frame->setVisible(advanced_options_on());
    const QString kind = ui->graphTypeComboBox->currentText();
    // Has to name the same types as needs_y in KINDS. A type that needs Y but is missing here
    // would have its box hidden while add_layer() still refuses to go on without a Y column.
    const bool show_y = kind == AppDef::GRAPH_PLOT || kind == AppDef::GRAPH_BAR || kind == AppDef::GRAPH_BARH ||
                        kind == AppDef::GRAPH_SCATTER;
    const bool show_size_color = kind == AppDef::GRAPH_SCATTER;
    ui->yAxisLabel->setVisible(show_y);
    ui->yAxisComboBox->setVisible(show_y);
    ui->sizeLabel->setVisible(show_size_color);
    ui->sizeComboBox->setVisible(show_size_color);
    ui->colorLabel->setVisible(show_size_color);
    ui->colorComboBox->setVisible(show_size_color);
    // Nested layouts keep their cached hints until the next event pass; the fit must see the rows just changed.
    for (QLayout* layout : findChildren<QLayout*>()) layout->invalidate();
    adjustSize();
}

// Also runs when add_layer() puts a column box back to its prompt, so the selection passed in does
// not outlast the first change to one of these boxes.
void GraphDialog::__on_axis_changed() { arr_selected_columns = QStringList(); }

void GraphDialog::__on_tip_button() {
    // A browser that does not start leaves the dialog as it is.
    try {
        vantoracore::OSHelper::open_url(QString(FEATURES_DOC_URL));
    } catch (const CoreError&) {
    }
}

void GraphDialog::__on_add_layer_button() { add_layer(); }

// Each refusal returns before arr_layer is touched, so the form stays filled in for correction.
// GraphTab::open() also calls this after the dialog has closed, and recognises a refusal by
// arr_layer still being empty.
void GraphDialog::add_layer() {
    const QString kind_text = ui->graphTypeComboBox->currentText();
    const QString x = ui->xAxisComboBox->currentText();
    if (x == SELECT_COLUMN) {
        user_error(message_box.get(), QStringLiteral("Please select a column for X Axis."));
        return;
    }
    QString y, size, color;
    const Kind* kind = kind_by_text(kind_text);
    // The combo is filled from KINDS, so this is reached only if some other text gets into it.
    if (!kind) throw CoreError(ErrorKind::Internal, QStringLiteral("Unknown graph type: %1").arg(kind_text));
    const bool scatter = kind->text == AppDef::GRAPH_SCATTER;
    // Size and colour count for scatter alone; choices left in the hidden boxes under another type
    // are ignored.
    if (scatter) {
        if (ui->sizeComboBox->currentText() != SELECT_COLUMN_OPTIONAL) size = ui->sizeComboBox->currentText();
        if (ui->colorComboBox->currentText() != SELECT_COLUMN_OPTIONAL) color = ui->colorComboBox->currentText();
    }

    // The order is fixed as type, x, y, s, c and then the extra features, because
    // __update_layers_list() reads the leading entries by index.
    LayerRecord record{{QStringLiteral("type"), QString(kind->code)}, {QStringLiteral("x"), x}};
    if (kind->needs_y) {
        y = ui->yAxisComboBox->currentText();
        if (y == SELECT_COLUMN) {
            user_error(message_box.get(), QStringLiteral("Please select a column for Y Axis."));
            return;
        }
    }
    if (!y.isEmpty()) record.emplace_back(QStringLiteral("y"), y);
    // A scatter gets s and c even when they are empty. Without an empty s, a colour would move to
    // index 3 and be listed as the size.
    if (!size.isEmpty() || scatter) record.emplace_back(QStringLiteral("s"), size);
    if (!color.isEmpty() || scatter) record.emplace_back(QStringLiteral("c"), color);

    QString features = ui->additionalFeaturesTextEdit->toPlainText();
    if (!features.isEmpty()) {
        features.remove(QLatin1Char('"'));
        features.remove(QLatin1Char('\''));
        for (const QString& line : features.split(QLatin1Char('\n'))) {
            if (line.isEmpty()) continue;
            // With the quotes already removed, color='red' gives color and red. A line with no
            // equals sign or more than one, such as a=b=c, refuses the whole layer, including the
            // features read before it.
            const QStringList parts = line.split(QLatin1Char('='));
            if (parts.size() != 2) {
                user_error(message_box.get(),
                           QStringLiteral("Please use feature_name=some_value format\nfor the below feature.\n%1").arg(line));
                return;
            }
            record.emplace_back(parts.at(0), parts.at(1));
        }
    }

    arr_layer.push_back(std::move(record));
    __update_layers_list();

    // With X back on its prompt, pressing the add button again is refused instead of storing the
    // same layer twice.
    ui->xAxisComboBox->setCurrentText(SELECT_COLUMN);
    ui->yAxisComboBox->setCurrentText(SELECT_COLUMN);
    ui->sizeComboBox->setCurrentText(SELECT_COLUMN_OPTIONAL);
    ui->colorComboBox->setCurrentText(SELECT_COLUMN_OPTIONAL);
    ui->additionalFeaturesTextEdit->setText(QString());
}

void GraphDialog::__update_layers_list() {
    ui->layersListWidget->clear();
    for (const LayerRecord& record : arr_layer) {
        // Giving the list as parent appends the item and makes the list its owner; the next
        // clear() deletes it.
        auto* entry = new QListWidgetItem(ui->layersListWidget);
        const QString code = record.empty() ? QString() : record.front().second;
        const Kind* kind = kind_by_code(code);
        if (!kind) throw CoreError(ErrorKind::Internal, QStringLiteral("Unknown chart type %1").arg(code));
        const auto value = [&record](size_t i) { return i < record.size() ? record[i].second : QString(); };
        const auto or_none = [](const QString& v) { return v.isEmpty() ? QStringLiteral("None") : v; };
        // For a hist record with x = price and bins = 20, value(1) is price and the extras start
        // at index 2, so the text ends in (X: price, bins: 20). A scatter has five fixed entries,
        // so its extras start at index 5.
        QString text = QString(kind->text) + QStringLiteral(" (X: ") + value(1);
        size_t first_extra = 2;
        if (kind->needs_y) {
            text += QStringLiteral(", Y: ") + value(2);
            first_extra = 3;
        }
        if (kind->code == QLatin1StringView("scatter")) {
            text += QStringLiteral(", Size: ") + or_none(value(3)) + QStringLiteral(", Color: ") + or_none(value(4));
            first_extra = 5;
        }
        for (size_t i = first_extra; i < record.size(); ++i)
            text += QStringLiteral(", ") + record[i].first + QStringLiteral(": ") + record[i].second;
        text += QLatin1Char(')');
        entry->setIcon((icons->*kind->icon)());
        entry->setText(text);
    }
}

void GraphDialog::__on_delete_layer() {
    // With no current item the index is invalid and its row is -1, which leads to the message
    // below.
    const int row = ui->layersListWidget->selectionModel()->currentIndex().row();
    if (row >= 0) {
        // The row serves directly as the index into arr_layer. Deleting row 1 of three leaves the
        // first and third records, which the rebuild shows as rows 0 and 1.
        arr_layer.erase(arr_layer.begin() + row);
        ui->layersListWidget->clearSelection();
        __update_layers_list();
    } else {
        user_error(message_box.get(), QStringLiteral("Please select a layer to delete."));
    }
}
