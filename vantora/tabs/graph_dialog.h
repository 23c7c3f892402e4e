#pragma once
// The chart builder: the user picks a chart kind and its columns and may collect several layers, a title,
// the legend switch and extra drawing properties. It draws nothing; the chart tab reads arr_layer, the title
// and the legend box after exec().
#include "base/vnt_dialog.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace Ui {
class ui_chart_form;
}

// One chart layer: (name, value) texts in order: "type", "x", then "y", "s", "c" as the kind needs, then the
// user's extra drawing properties. Readers take the fixed pairs by position; names may repeat.
using LayerRecord = std::vector<std::pair<QString, QString>>;

class GraphDialog : public VNTDialog {
    Q_OBJECT
public:
    GraphDialog(QWidget* parent, const QString& parent_tab_name, const QStringList& arr_column,
                const QStringList& arr_type, const QStringList& arr_selected_columns);
    ~GraphDialog() override;

    // matplotlib's Line2D properties: the names the user may write as "feature=value" lines.
    static constexpr QLatin1StringView FEATURES_DOC_URL{
        "https://matplotlib.org/stable/api/_as_gen/matplotlib.lines.Line2D.html"};

    std::unique_ptr<Ui::ui_chart_form> ui;
    std::vector<LayerRecord> arr_layer;
    QStringList arr_column;
    QStringList arr_type;  // pandas dtype names, parallel to arr_column; kept, filters nothing
    QStringList arr_selected_columns;
    QString SELECT_COLUMN;
    QString SELECT_COLUMN_OPTIONAL;

    // The advanced area is open while the toggle's arrow points down; its checked state is never read.
    bool advanced_options_on() const;

    // Turns the choices on screen into one record at the end of arr_layer, or shows why not and changes
    // nothing. CoreError(Internal) for a kind outside the six.
    void add_layer();

private:
    void _on_advanced_button();
    void __on_graph_type_changed();
    void __update_widget_visibility();
    void __on_axis_changed();
    static void __on_tip_button();
    void __on_add_layer_button();
    void __on_delete_layer();
    // CoreError(Internal) for a record whose type is outside the six; entries made so far stay.
    void __update_layers_list();
};
