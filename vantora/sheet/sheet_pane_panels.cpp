/*
 * Builds the widgets of one worksheet tab: a splitter with the grid on the left and a side pane on
 * the right, plus a mini histogram and a pivot summary shown on the tool bar taken from the global
 * app status. The constructor creates the widgets, but the tool bar items reach the bar only
 * through insert_actions, start hidden there, and leave it through remove_actions. A click in the
 * histogram turns the pressed bin into two filter choices, kept as operator and value, and opens a
 * menu offering them. Because the bar is shared, the destructor takes the items off it before
 * deleting them.
 */
#include "sheet/sheet_pane_panels.h"

#include "base/app_status.h"
#include "base/icon_store.h"
#include "grid/grid_delegate.h"
#include "grid/grid_view.h"
#include "grid/mini_hist.h"
#include "base/shared.h"

#include <QAbstractBarSeries>
#include <QAction>
#include <QBarSeries>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidgetAction>

// The page passed as parent gets the main layout and the splitter. This object is a further child
// of that page and holds the pointers and the filter state.
WSTabUI::WSTabUI(QWidget* parent, int tab_id_, std::function<void()> on_comment_entry)
    : QWidget(parent),
      parent_page(parent),
      app_status(&app_status_glbl()),
      icons(&icons_glbl()),
      tab_id(tab_id_),
      _on_comment_entry(std::move(on_comment_entry)) {
    toolbar_mini_hist_actions.clear();
    toolbar_other_actions.clear();
    _create_widgets_core();
    _create_widgets_additional();
}

WSTabUI::~WSTabUI() {
    // Take the carriers off the tool bar before they (and the widgets they carry) go.
    remove_actions();
    // Ownership decides what is deleted here. Once the carriers exist they own their widgets, so
    // deleting the carriers is enough; if insert_actions never ran, the widgets must be deleted
    // one by one.
    if (m_carriers_made) {
        for (QAction* a : {toolbar_spacer_action.data(), mini_hist_action.data(), toolbar_spacer_right_most_action.data(),
                           toolbar_spacer_hist_sampling_action.data(), pivot_summary_frame_action.data()})
            delete a;  // a widget action deletes the widget it carries
    } else {
        delete toolbar_spacer.data();
        delete mini_hist.data();
        delete toolbar_spacer_hist_sampling.data();
        delete toolbar_spacer_right_most.data();
        delete pivotSummaryFrame.data();
    }
    // The filter actions are children of the tool bar, which can outlive the tab, so they would
    // stay behind without this. The popup menu needs no delete of its own: it is a child of
    // mini_hist and goes with it.
    delete action_filter_hist_show_low.data();
    delete action_filter_hist_show_high.data();
}

// Looked up in the app status on each call instead of being cached, so a replaced bar is picked
// up. The result can be null, which insert_actions and remove_actions check for.
QToolBar* WSTabUI::toolbar() const { return app_status->toolbar.data(); }
VNTStatusBar* WSTabUI::statusbar() const { return app_status->statusbar.data(); }
QTabWidget* WSTabUI::tab_holder() const { return app_status->tab_holder.data(); }

// Splits a width into left and right pane sizes. The left share is cut to a whole pixel and the
// right gets the remainder, so the two always add up to the input: with a share of 0.75, a width
// of 1366 gives 1024 and 342.
QList<int> WSTabUI::splitter_sizes_for_width(int current_screen_width) {
    const int left_section_size =
        static_cast<int>(current_screen_width * AppDef::SHEET_PANE_LEFT_SECTION_SCREEN_PERCENT);
    return {left_section_size, current_screen_width - left_section_size};
}

void WSTabUI::_create_widgets_core() {
    // A widget can hold only one layout, so the page must not have one yet when this runs.
    main_v_layout = new QVBoxLayout(parent_page);
    main_v_layout->setContentsMargins(0, 0, 0, 0);
    main_v_layout->setObjectName(QStringLiteral("main_v_layout"));

    splitter = new QSplitter(parent_page);
    splitter->setOrientation(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("splitter"));

    // Creating a widget with the splitter as parent also inserts it as the next pane. The left
    // section must therefore be created before the right one.
    left_section_widget = new QWidget(splitter);
    left_section_widget->setObjectName(QStringLiteral("left_section_widget"));
    QSizePolicy left_policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The splitter uses this stretch when it is resized: 5 here against 1 for the right section,
    // so the grid takes most of any extra width.
    left_policy.setHorizontalStretch(5);
    left_policy.setVerticalStretch(0);
    left_policy.setHeightForWidth(false);
    left_section_widget->setSizePolicy(left_policy);

    left_section_v_layout = new QVBoxLayout(left_section_widget);
    left_section_v_layout->setContentsMargins(0, 0, 0, 0);
    left_section_v_layout->setObjectName(QStringLiteral("left_section_v_layout"));

    table_view = new GridView(left_section_widget);
    // The grid, the busy label and the progress bar share the left column and all start hidden, so
    // the column stays blank until one of them is shown.
    table_view->hide();

    // This is the same object as left_section_v_layout, fetched back through the widget, so the
    // spacing set here applies to the whole left column.
    vbox_layout = qobject_cast<QVBoxLayout*>(left_section_widget->layout());
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    vbox_layout->setSpacing(0);

    table_view->setObjectName(QStringLiteral("tableView_%1").arg(tab_id));
    table_view->setContentsMargins(0, 0, 0, 0);
    table_view_font = QFont();
    table_view_font.setPointSize(table_view_font.pointSize() + AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
    set_up_grid_view(table_view, table_view_font);
    // With this policy the header and the grid open no menu themselves; they emit
    // customContextMenuRequested, and a menu appears only if something is connected to that
    // signal.
    table_view->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    table_view->setContextMenuPolicy(Qt::CustomContextMenu);
    table_view->horizontalHeader()->setSectionsMovable(false);
    left_section_v_layout->addWidget(table_view);

    tab_is_busy_label = new QLabel(left_section_widget);
    tab_is_busy_label->setObjectName(QStringLiteral("tab_busy_label%1").arg(tab_id));
    tab_is_busy_label->setText(QString());
    tab_is_busy_label->hide();
    tab_is_busy_label->setAlignment(Qt::AlignCenter);
    left_section_v_layout->addWidget(tab_is_busy_label, 0, Qt::AlignHCenter);

    // The page is only the first parent: adding the bar to the left column's layout below moves it
    // under left_section_widget.
    progress_bar = new QProgressBar(parent_page);
    progress_bar_size_policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    progress_bar_size_policy.setHorizontalStretch(1);
    progress_bar_size_policy.setVerticalStretch(0);
    progress_bar->setSizePolicy(progress_bar_size_policy);
    progress_bar->hide();
    left_section_v_layout->addWidget(progress_bar);

    right_section_widget = new QWidget(splitter);
    right_section_widget->setObjectName(QStringLiteral("right_section_widget"));
    QSizePolicy right_policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    right_policy.setHorizontalStretch(1);
    right_policy.setVerticalStretch(0);
    right_policy.setHeightForWidth(false);
    right_section_widget->setSizePolicy(right_policy);

    right_section_v_layout = new QVBoxLayout(right_section_widget);
    right_section_v_layout->setContentsMargins(0, 0, 0, 0);
    right_section_v_layout->setObjectName(QStringLiteral("right_section_v_layout"));

    colab_widget = new WSColabWidget(right_section_widget, _on_comment_entry);
    right_section_v_layout->addWidget(colab_widget);

    main_v_layout->addWidget(splitter);

    // The screen of the page's window; without one the primary screen, then the splitter's own width.
    int current_screen_width = 0;
    QScreen* screen = parent_page ? parent_page->window()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen)
        current_screen_width = screen->geometry().width();
    else
        current_screen_width = splitter->width();
    // Set while the right section is still shown, so both sizes are kept.
    splitter->setSizes(splitter_sizes_for_width(current_screen_width));

    right_section_widget->hide();
}

void WSTabUI::_on_sampling() {}

// ---------------------------------------------------------------------------------------------------------
// Mini histogram strip

void WSTabUI::_create_widgets_additional() {
    // Created without a parent, so nothing but this object frees it until a carrier takes it over
    // in insert_actions. Its expanding policy pushes the items after it to the right end of the
    // bar.
    toolbar_spacer = new QWidget();
    toolbar_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The callback captures this object, so the histogram must not outlive it; the destructor
    // deletes it on either path.
    mini_hist = new MiniHist(toolbar(), [this] { _on_mini_hist_vnt_click_handler(); });

    // Start values only. The click handler overwrites both pairs before it opens the menu.
    mini_hist_filter_action_low_op = QStringLiteral(">");
    mini_hist_filter_action_low_val = 0.0;
    mini_hist_filter_action_high_op = QStringLiteral("<");
    mini_hist_filter_action_high_val = 0.0;

    mini_hist_size_policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    mini_hist_size_policy.setHorizontalStretch(0);
    mini_hist_size_policy.setVerticalStretch(0);
    mini_hist->setSizePolicy(mini_hist_size_policy);
    mini_hist->setMaximumSize(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);

    vnt_number_format_util = std::make_unique<NumberFormatUtil>();

    _create_quick_pivot_summary_frame();

    toolbar_spacer_hist_sampling = new QWidget();
    toolbar_spacer_hist_sampling->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    toolbar_spacer_hist_sampling->setFixedSize(6, 1);

    // A new worksheet layout clears any pending press on the tab bar.
    if (QTabWidget* holder = tab_holder()) holder->tabBar()->setProperty("previous_index", -1);

    toolbar_spacer_right_most = new QWidget();
    toolbar_spacer_right_most->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    toolbar_spacer_right_most->setFixedSize(3, 1);
}

// Turns the pressed bin into a low and a high filter. With bars and edges {0, 10, 20, 30}, bin 0
// offers "< 10" and ">= 10", bin 1 offers ">= 10" and "< 20", and bin 2 offers "< 20" and ">= 20".
// End bins split the data at their inner edge, while a middle bin offers one cut on each side.
void WSTabUI::_on_mini_hist_vnt_click_handler() {
    MiniHistChartView* view = mini_hist->vnt_stats_chart_view;
    const int pos = view->current_series_pos;
    // A press beside the bars maps outside the bins: nothing to filter on.
    const auto bins = static_cast<qint64>(view->hist_values.size());
    if (pos < 0 || static_cast<qint64>(pos) >= bins) return;

    // A series of any other type, or a null one, counts as not being a bar graph and gets filters
    // on a single value.
    const bool bar_graph = qobject_cast<QBarSeries*>(view->series) != nullptr;
    const std::vector<double>& edges = view->bin_edges;
    const auto upos = static_cast<std::size_t>(pos);

    // Both edges first: a missing one ends the handler before anything changes.
    double num_bin_low = 0.0, num_bin_high = 0.0;
    if (bar_graph) {
        num_bin_low = edges.at(upos);
        num_bin_high = edges.at(upos + 1);
    } else {
        // Without bars a bin stands for one value: the first for the lowest edge, the others for
        // their upper edge. With edges {0, 0.5, 1}, bin 0 gives 0 and bin 1 gives 1, so the end
        // bins can be matched by equality.
        num_bin_low = num_bin_high = pos == 0 ? edges.at(0) : edges.at(upos + 1);
    }
    // The formatted strings serve the menu texts only; the stored filter values stay the raw
    // edges.
    const QString val_bin_low = vnt_number_format_util->format_number(DisplayValue{num_bin_low});
    const QString val_bin_high = vnt_number_format_util->format_number(DisplayValue{num_bin_high});

    // The actions are null until insert_actions has run, so the operators and values are stored
    // even when there is no menu text to update.
    const auto set_text = [](QAction* action, const QString& text) {
        if (action) action->setText(text);
    };
    const QString keep = QStringLiteral("Filter to keep ");
    // Tested before the last-bin case, because a single bin is both: with edges {0, 10}, position
    // 0 also satisfies the test below.
    if (pos == 0) {
        const QString low_op_visible = bar_graph ? QStringLiteral("<") : QStringLiteral("==");
        const QString high_op_visible = bar_graph ? QStringLiteral(">=") : QStringLiteral("!=");
        mini_hist_filter_action_low_op = low_op_visible;
        mini_hist_filter_action_high_op = high_op_visible;
        mini_hist_filter_action_low_val = num_bin_high;
        mini_hist_filter_action_high_val = num_bin_high;
        set_text(action_filter_hist_show_low, keep + low_op_visible + QLatin1Char(' ') + val_bin_high);
        set_text(action_filter_hist_show_high, keep + high_op_visible + QLatin1Char(' ') + val_bin_high);
    } else if (static_cast<std::size_t>(pos) + 2 == edges.size()) {
        // N bins have N + 1 edges, so the last position plus 2 equals the edge count. Equality
        // sits on the high side here and on the low side for the first bin, since this bin holds
        // the highest value.
        const QString low_op_visible = bar_graph ? QStringLiteral("<") : QStringLiteral("!=");
        const QString high_op_visible = bar_graph ? QStringLiteral(">=") : QStringLiteral("==");
        mini_hist_filter_action_low_op = low_op_visible;
        mini_hist_filter_action_high_op = high_op_visible;
        mini_hist_filter_action_low_val = num_bin_low;
        mini_hist_filter_action_high_val = num_bin_low;
        set_text(action_filter_hist_show_low, keep + low_op_visible + QLatin1Char(' ') + val_bin_low);
        set_text(action_filter_hist_show_high, keep + high_op_visible + QLatin1Char(' ') + val_bin_low);
    } else {
        set_text(action_filter_hist_show_low, keep + QStringLiteral(">= ") + val_bin_low);
        mini_hist_filter_action_low_op = QStringLiteral(">=");
        mini_hist_filter_action_low_val = num_bin_low;
        set_text(action_filter_hist_show_high, keep + QStringLiteral("< ") + val_bin_high);
        mini_hist_filter_action_high_op = QStringLiteral("<");
        mini_hist_filter_action_high_val = num_bin_high;
    }

    // popup() returns at once, so the texts, operators and values have to be complete before this
    // point.
    if (popup_menu_mini_hist) popup_menu_mini_hist->popup(QCursor::pos() + QPoint(5, 15));
}

// Affects the histogram group only; the sampling spacer and the pivot summary in
// toolbar_other_actions keep their state. Before insert_actions the list is empty and nothing
// happens.
void WSTabUI::display_mini_hist() {
    for (QAction* action : toolbar_mini_hist_actions) action->setVisible(true);
}

void WSTabUI::hide_mini_hist() {
    for (QAction* action : toolbar_mini_hist_actions) action->setVisible(false);
}

// ---------------------------------------------------------------------------------------------------------
// Tool bar items

void WSTabUI::_create_quick_pivot_summary_frame() {
    pivotSummaryFrame = new QFrame(this);
    pivotSummaryFrame->setObjectName(QStringLiteral("pivotSummaryFrame"));
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(pivotSummaryFrame->sizePolicy().hasHeightForWidth());
    pivotSummaryFrame->setSizePolicy(policy);
    pivotSummaryFrame->setFrameShape(QFrame::NoFrame);

    verticalLayout = new QVBoxLayout(pivotSummaryFrame);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(5, 0, 10, 0);

    QFont font;
    font.setPointSize(font.pointSize() + 2);
    // Takes the member pointer by reference so that it can fill it in. Labels appear in the frame
    // in the order of the calls below.
    const auto make_label = [&](QLabel*& label, const char* name, const QString& text) {
        label = new QLabel(pivotSummaryFrame);
        label->setObjectName(QLatin1String(name));
        policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
        label->setSizePolicy(policy);
        label->setFont(font);
        label->setText(text);
        verticalLayout->addWidget(label);
    };
    make_label(quickPivotHeaderLabel, "quickPivotHeaderLabel", QStringLiteral("Quick Pivot Summary"));
    make_label(quickPivotColLabel, "quickPivotColLabel", QStringLiteral("Column "));
    make_label(quickPivotCellSummaryLabel, "quickPivotCellSummaryLabel", QStringLiteral("Avg of "));
}

// setDefaultWidget hands the widget over to the action, so from here on the widget lives and dies
// with its carrier.
QWidgetAction* WSTabUI::_carrier(QWidget* widget) {
    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(widget);
    return action;
}

void WSTabUI::_make_carriers() {
    if (m_carriers_made) return;
    // One carrier per widget for the life of the layout: a widget action deletes its widget when it goes,
    // so the same carriers go on and off the tool bar.
    toolbar_spacer_action = _carrier(toolbar_spacer);
    mini_hist_action = _carrier(mini_hist);
    toolbar_spacer_right_most_action = _carrier(toolbar_spacer_right_most);
    toolbar_spacer_hist_sampling_action = _carrier(toolbar_spacer_hist_sampling);
    pivot_summary_frame_action = _carrier(pivotSummaryFrame);
    m_carriers_made = true;
}

// Puts the tab's items on the bar and can be called again after remove_actions: the carriers are
// reused, while the filter actions and the menu are built anew. The order of the carry calls is
// the order on the bar.
void WSTabUI::insert_actions() {
    toolbar_mini_hist_actions.clear();
    toolbar_other_actions.clear();
    QToolBar* bar = toolbar();
    _make_carriers();

    const auto carry = [bar](QAction* carrier, QList<QAction*>& list) {
        if (bar) bar->addAction(carrier);
        // Visibility is set on the action because a tool bar shows or hides an embedded widget
        // through its action, not through the widget's own show and hide.
        carrier->setVisible(false);
        list.append(carrier);
    };

    // The previous filter pair and menu are no longer reachable by the tab: release them.
    if (action_filter_hist_show_low) action_filter_hist_show_low->deleteLater();
    // deleteLater waits for the event loop, so an action or menu still handling a signal is not
    // destroyed under it. The pointers are given new objects further down.
    if (action_filter_hist_show_high) action_filter_hist_show_high->deleteLater();
    if (popup_menu_mini_hist) popup_menu_mini_hist->deleteLater();

    carry(toolbar_spacer_action, toolbar_mini_hist_actions);
    carry(mini_hist_action, toolbar_mini_hist_actions);

    // The two filter actions join the histogram list so that they are shown and hidden with it,
    // but they are never added to the bar itself; they appear only in the popup menu.
    action_filter_hist_show_low = new QAction(bar);
    action_filter_hist_show_low->setIcon(icons->filter_to_show_icon());
    action_filter_hist_show_low->setText(QStringLiteral("Filter to show x"));
    toolbar_mini_hist_actions.append(action_filter_hist_show_low);

    action_filter_hist_show_high = new QAction(bar);
    action_filter_hist_show_high->setIcon(icons->filter_to_show_icon());
    action_filter_hist_show_high->setText(QStringLiteral("Filter to show x"));
    toolbar_mini_hist_actions.append(action_filter_hist_show_high);

    popup_menu_mini_hist = new QMenu(mini_hist);
    popup_menu_mini_hist->addAction(action_filter_hist_show_low);
    popup_menu_mini_hist->addAction(action_filter_hist_show_high);

    carry(toolbar_spacer_right_most_action, toolbar_mini_hist_actions);
    carry(toolbar_spacer_hist_sampling_action, toolbar_other_actions);
    carry(pivot_summary_frame_action, toolbar_other_actions);
}

// Only detaches the items: nothing is deleted and the lists stay filled, so insert_actions can put
// the same carriers back. Removing the filter actions has no effect, as they were not on the bar.
void WSTabUI::remove_actions() {
    QToolBar* bar = toolbar();
    if (!bar) return;
    for (QAction* action : toolbar_mini_hist_actions)
        if (action) bar->removeAction(action);
    for (QAction* action : toolbar_other_actions)
        if (action) bar->removeAction(action);
}
