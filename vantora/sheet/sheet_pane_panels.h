#pragma once
// The visible body of a worksheet tab: the splitter with the grid view, busy label and progress bar, the
// activity pane with its entries and comment bubbles, and the worksheet's items on the main tool bar (the
// column mini histogram with its filter menu, spacers and the quick pivot summary frame).
#include <vantoracore/worksheet.h>

#include <QFont>
#include <QList>
#include <QPointer>
#include <QSizePolicy>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppState;
class IconManager;
class MiniHist;
class NumberFormatUtil;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTabWidget;
class QTableView;
class QToolBar;
class QVBoxLayout;
class QWidgetAction;
class VNTStatusBar;
namespace Ui {
class collab_panel_form;
class collab_activity_form;
class collab_inbound_form;
class collab_outbound_form;
}  // namespace Ui
namespace vantoracore {
class CoreConf;
class Logger;
}  // namespace vantoracore

// How the activity pane filters the worksheet's activity log.
enum class ColabTask { VIEW_ALL = 0, VIEW_COMMENTS = 1, VIEW_SYS_ALL_ACTIVITY = 2, VIEW_SYS_ERR_ACTIVITY = 3 };

// The date line of activity entries and comment bubbles, in strftime notation.
inline constexpr const char* DATE_STRING_PATTERN = "%d %b %y, %a %H:%M:%S";

// log_time through DATE_STRING_PATTERN, from the date-time's own fields (no time-zone conversion), with the
// month and weekday names of the process's time locale.
QString format_activity_time(const QDateTime& log_time);

// ---------------------------------------------------------------------------------------------------------
// Activity entries

// A system activity: its text under its date line, red when the activity failed.
class WSColabActivityWidget : public QWidget {
    Q_OBJECT
public:
    explicit WSColabActivityWidget(QWidget* parent, std::optional<vantoracore::ActivityLog> activity_log = {});
    ~WSColabActivityWidget() override;

    static const QString style_success;
    static const QString dark_style_success;
    static const QString style_error;
    static const QString dark_style_error;

    AppState* app_status = nullptr;
    vantoracore::Logger* logger = nullptr;
    std::unique_ptr<Ui::collab_activity_form> ui;
    std::optional<vantoracore::ActivityLog> activity_log;

    void _set_colors_for_mode();
};

// The current user's own comment, on the right of the pane.
class WSColabOutboundMsgWidget : public QWidget {
    Q_OBJECT
public:
    explicit WSColabOutboundMsgWidget(QWidget* parent, std::optional<vantoracore::ActivityLog> activity_log = {});
    ~WSColabOutboundMsgWidget() override;

    static const QString style;
    static const QString dark_style;

    AppState* app_status = nullptr;
    vantoracore::Logger* logger = nullptr;
    std::unique_ptr<Ui::collab_outbound_form> ui;
    std::optional<vantoracore::ActivityLog> activity_log;

    void _set_colors_for_mode();
};

// Another user's comment, with that user's name in bold.
class WSColabInboundMsgWidget : public QWidget {
    Q_OBJECT
public:
    explicit WSColabInboundMsgWidget(QWidget* parent, std::optional<vantoracore::ActivityLog> activity_log = {});
    ~WSColabInboundMsgWidget() override;

    static const QString style;
    static const QString dark_style;
    static const QString username_prefix;  // opens the bold span
    static const QString username_suffix;
    static const QString unknown_user;

    AppState* app_status = nullptr;
    vantoracore::Logger* logger = nullptr;
    std::unique_ptr<Ui::collab_inbound_form> ui;
    std::optional<vantoracore::ActivityLog> activity_log;

    void _set_colors_for_mode();
};

// ---------------------------------------------------------------------------------------------------------
// Activity pane

class WSColabWidget : public QWidget {
    Q_OBJECT
public:
    WSColabWidget(QWidget* parent, std::function<void()> on_comment_entry);
    ~WSColabWidget() override;

    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    // Not owned: the worksheet tab keeps its manager.
    std::weak_ptr<vantoracore::WorksheetManager> wsm;
    ColabTask task = ColabTask::VIEW_ALL;
    std::function<void()> _on_comment_entry;
    vantoracore::CoreConf* core_conf = nullptr;
    std::unique_ptr<Ui::collab_panel_form> ui;
    QList<QWidget*> widgets;  // the entries shown, top to bottom

    // Where a new comment goes; empty means the manager's add_comment. Tests put a failing one here.
    std::function<void(vantoracore::WorksheetManager&, const QString&)> comment_sink;

    // Rebuilds every entry from the worksheet's activity log; a given task replaces the filter.
    void initialize(const std::shared_ptr<vantoracore::WorksheetManager>& wsm,
                    std::optional<ColabTask> task = std::nullopt);

    // A snapshot of the admitted records, in log order; empty without a worksheet.
    std::vector<vantoracore::ActivityLog> _get_filtered_logs() const;
    bool _filter_log_by_task(const vantoracore::ActivityLog& activity_log) const;
    void _clear_activity_widgets();
    void _append_activity_widget(const vantoracore::ActivityLog& activity_log);

public Q_SLOTS:
    void _add_msg_button_clicked();
    void _scroll_bar_move_to_bottom(int min_index, int max_index);
};

// ---------------------------------------------------------------------------------------------------------
// Worksheet layout

class WSTabUI : public QWidget {
    Q_OBJECT
public:
    // parent: the tab's page; the layout is installed on the page itself.
    WSTabUI(QWidget* parent, int tab_id, std::function<void()> on_comment_entry);
    ~WSTabUI() override;

    // The main window's objects, read from the application context at every access; null before the
    // window registers.
    QToolBar* toolbar() const;
    VNTStatusBar* statusbar() const;
    QTabWidget* tab_holder() const;

    QWidget* parent_page = nullptr;
    AppState* app_status = nullptr;
    IconManager* icons = nullptr;
    int tab_id = 0;
    std::function<void()> _on_comment_entry;
    QList<QAction*> toolbar_mini_hist_actions;
    QList<QAction*> toolbar_other_actions;

    QVBoxLayout* main_v_layout = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* left_section_widget = nullptr;
    QVBoxLayout* left_section_v_layout = nullptr;
    QTableView* table_view = nullptr;
    QVBoxLayout* vbox_layout = nullptr;
    QFont table_view_font;
    QLabel* tab_is_busy_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QSizePolicy progress_bar_size_policy;
    QWidget* right_section_widget = nullptr;
    QVBoxLayout* right_section_v_layout = nullptr;
    WSColabWidget* colab_widget = nullptr;

    // Tool bar widgets, made once; their carrier actions (below) own them once made.
    QPointer<QWidget> toolbar_spacer;
    QPointer<MiniHist> mini_hist;
    QString mini_hist_filter_action_low_op;
    double mini_hist_filter_action_low_val = 0.0;  // the bin edge itself; the entry shows its formatted text
    QString mini_hist_filter_action_high_op;
    double mini_hist_filter_action_high_val = 0.0;
    QSizePolicy mini_hist_size_policy;
    std::unique_ptr<NumberFormatUtil> vnt_number_format_util;
    QPointer<QFrame> pivotSummaryFrame;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* quickPivotHeaderLabel = nullptr;
    QLabel* quickPivotColLabel = nullptr;
    QLabel* quickPivotCellSummaryLabel = nullptr;
    QPointer<QWidget> toolbar_spacer_hist_sampling;
    QPointer<QWidget> toolbar_spacer_right_most;

    // Set by every insertion. The five carriers are the same actions each time; the filter pair and the
    // menu are new each time (the previous ones are released).
    QPointer<QAction> toolbar_spacer_action;
    QPointer<QAction> mini_hist_action;
    QPointer<QAction> action_filter_hist_show_low;
    QPointer<QAction> action_filter_hist_show_high;
    QPointer<QMenu> popup_menu_mini_hist;
    QPointer<QAction> toolbar_spacer_right_most_action;
    QPointer<QAction> toolbar_spacer_hist_sampling_action;
    QPointer<QAction> pivot_summary_frame_action;

    void _create_widgets_core();
    void _create_widgets_additional();
    void _on_mini_hist_vnt_click_handler();
    void _create_quick_pivot_summary_frame();
    void insert_actions();
    void remove_actions();
    void display_mini_hist();
    void hide_mini_hist();
    void _on_sampling();

    // The two splitter sizes for a screen width: 75 % (truncated) on the left, the rest on the right.
    static QList<int> splitter_sizes_for_width(int current_screen_width);

private:
    void _make_carriers();
    QWidgetAction* _carrier(QWidget* widget);
    bool m_carriers_made = false;
};
