#pragma once
// The chart tab: runs the chart builder once, then shows its layers drawn from the worksheet's own frame,
// with a navigation toolbar in the main window while the tab is current. Never redrawn, never saved.
#include "base/tab.h"
#include "base/tab_kinds.h"
#include "tabs/graph_dialog.h"
#include "tabs/graph_drawer.h"
#include "vantoracore/dataframe.h"

#include <QPointer>
#include <array>
#include <memory>
#include <vector>

class QChart;
class QChartView;
class QLabel;
class QToolBar;
class QVBoxLayout;

class GraphTab : public Tab {
    Q_OBJECT
public:
    GraphTab(int tab_id, const QString& tab_name, const vantoracore::DataFrame& df, const QString& parent_tab_name,
             const QStringList& column_list, const QStringList& type_list, const QStringList& selected_col_list,
             const QString& tool_tip = QString(), TabState state = TabState::UNKNOWN);
    ~GraphTab() override;
    static std::unique_ptr<Tab> create(const TabSpec& spec);

    vantoracore::DataFrame df;  // shared with the worksheet, never copied
    QString parent_tab_name;
    QStringList column_list, type_list, selected_col_list;
    bool display_legend = true;
    std::vector<LayerRecord> layer_struct;
    QString graph_title;

    QVBoxLayout* vbox_layout = nullptr;
    QPointer<QChart> figure;
    QPointer<QChartView> figure_canvas;
    QPointer<QToolBar> nav_toolbar;  // parented to the main window
    QPointer<QLabel> coordinates_label;
    std::unique_ptr<GraphDrawer> graph_drawer;

    void _create_widgets() override;
    void _create_actions() override;
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void delete_() override;
    void release_resources() override;
    void lost_focus() override;
    void gained_focus() override;
    std::optional<QIcon> icon() const override;
    QStringList get_main_frame_actions_to_hide() const override;

    // Writes the chart as PNG or SVG (by the file's suffix); CoreError(OSError) when it cannot be written.
    void save_figure(const QString& path) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _draw_graph();
    void _on_save_figure();
    // Navigation history of the view's ranges (x min, x max, y min, y max), for Back and Forward.
    void _record_view();
    void _apply_view(int index);
    void _go_home();
    std::vector<std::array<double, 4>> m_history;
    int m_history_index = -1;
    bool m_navigating = false;
    bool m_record_queued = false;
    QPointF m_pan_from;
    bool m_panning = false;
};
