/*
 * Runs the chart dialog, hands its layers to a GraphDrawer, and keeps a navigation toolbar working
 * on the resulting chart. _create_widgets() has to come first, since open() draws into the figure
 * and canvas it makes. After the drawing, range changes on the axes feed a list of views through
 * _record_view(), and Home, Back and Forward set the axes from that list. The event filter on the
 * canvas does the panning and the coordinate readout. The toolbar belongs to the main window, so
 * release_resources() or the destructor has to delete it.
 */
#include "tabs/chart_tab.h"

#include "base/app_status.h"
#include "base/shared.h"
#include "base/file_dialogs.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/uncaught.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "ui_ui_chart_form.h"

#include <QAction>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QTimer>
#include <QValueAxis>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QToolBar>
#include <QVBoxLayout>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {

// Sorts the exception by rethrowing it, as an exception_ptr cannot be inspected directly. The
// pointer must not be null, because rethrow_exception() is undefined on null; open() calls this
// inside a catch block, where current_exception() has a value. Types outside the first two
// handlers carry no known text and get the general sentence at the end.
QString refusal_reason(std::exception_ptr ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const CoreError& e) {
        return e.details().isEmpty() ? e.message() : e.message() + QLatin1Char('\n') + e.details();
    } catch (const std::exception& e) {
        return QStringLiteral("An unexpected error stopped the drawing: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return QStringLiteral("An unexpected error stopped the drawing; the log has its details.");
}

}  // namespace

GraphTab::GraphTab(int tab_id_, const QString& tab_name_, const vantoracore::DataFrame& df_, const QString& parent_tab_name_,
                   const QStringList& column_list_, const QStringList& type_list_, const QStringList& selected_col_list_,
                   const QString& tool_tip_, TabState state_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_),
      df(df_),
      parent_tab_name(parent_tab_name_),
      column_list(column_list_),
      type_list(type_list_),
      selected_col_list(selected_col_list_) {
    set_tab_kind(this, TabKind::CHART);
}

GraphTab::~GraphTab() {
    // The main window is the toolbar's parent, so the toolbar would outlive the tab without this.
    // The QPointer is null once release_resources() or the window has deleted it, which prevents a
    // second delete.
    if (nav_toolbar) delete nav_toolbar.data();
}

std::unique_ptr<Tab> GraphTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<GraphTab>(spec.tab_id, spec.tab_name, spec.df, spec.parent_tab_name, spec.column_list,
                                          spec.type_list, spec.selected_col_list, spec.tool_tip,
                                          spec.state.value_or(TabState::UNKNOWN));
    // Called on the finished object, so that virtual calls made from it reach GraphTab's
    // overrides; from the base constructor they would not.
    tab->init();
    return tab;
}

void GraphTab::_create_widgets() {
    tab_widget->setContentsMargins(0, 0, 0, 0);
    vbox_layout = new QVBoxLayout();
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    tab_widget->setLayout(vbox_layout);
    figure = new QChart();
    // The theme is taken when the chart is built; nothing process-wide changes.
    figure->setTheme(app_status && app_status->is_dark_mode ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    figure_canvas = new QChartView(figure, tab_widget);
    figure_canvas->setObjectName(QStringLiteral("figure_canvas"));
    figure_canvas->setRenderHint(QPainter::Antialiasing);
    figure_canvas->setMinimumSize(AppDef::GRAPH_FIG_SIZE_WIDTH * 40, AppDef::GRAPH_FIG_SIZE_HEIGHT * 40);
    // A graphics view receives its mouse events at the viewport, so the filter goes there.
    // Tracking also delivers moves with no button held, which the coordinate readout needs.
    figure_canvas->viewport()->installEventFilter(this);
    figure_canvas->viewport()->setMouseTracking(true);
    vbox_layout->addWidget(figure_canvas);

    nav_toolbar = new QToolBar(QStringLiteral("Navigation"), main_frame());
    nav_toolbar->setObjectName(QStringLiteral("nav_toolbar_%1").arg(tab_id));
    nav_toolbar->setVisible(false);
    QAction* home = nav_toolbar->addAction(QStringLiteral("Home"));
    home->setObjectName(QStringLiteral("home"));
    connect(home, &QAction::triggered, this, [this] { _go_home(); });
    QAction* back = nav_toolbar->addAction(QStringLiteral("Back"));
    back->setObjectName(QStringLiteral("back"));
    // Back and Forward need no bounds check here: _apply_view() ignores an index outside the
    // history, such as -1 from the first view.
    connect(back, &QAction::triggered, this, [this] { _apply_view(m_history_index - 1); });
    QAction* forward = nav_toolbar->addAction(QStringLiteral("Forward"));
    forward->setObjectName(QStringLiteral("forward"));
    connect(forward, &QAction::triggered, this, [this] { _apply_view(m_history_index + 1); });
    QAction* pan = nav_toolbar->addAction(QStringLiteral("Pan"));
    pan->setObjectName(QStringLiteral("pan"));
    pan->setCheckable(true);
    QAction* zoom = nav_toolbar->addAction(QStringLiteral("Zoom"));
    zoom->setObjectName(QStringLiteral("zoom"));
    zoom->setCheckable(true);
    // Turning on Pan or Zoom unchecks the other, whose handler then runs with false and unchecks
    // nothing, so the two cannot loop. Unchecking Zoom also removes the rubber band, so a pan drag
    // draws no selection rectangle.
    connect(zoom, &QAction::toggled, this, [this, pan](bool on) {
        if (on) pan->setChecked(false);
        if (figure_canvas) figure_canvas->setRubberBand(on ? QChartView::RectangleRubberBand : QChartView::NoRubberBand);
    });
    connect(pan, &QAction::toggled, this, [zoom](bool on) { if (on) zoom->setChecked(false); });
    QAction* save = nav_toolbar->addAction(QStringLiteral("Save figure"));
    save->setObjectName(QStringLiteral("save_figure"));
    connect(save, &QAction::triggered, this, [this] { run_guarded([this] { _on_save_figure(); }); });
    coordinates_label = new QLabel(nav_toolbar);
    coordinates_label->setObjectName(QStringLiteral("coordinates_label"));
    nav_toolbar->addWidget(coordinates_label);
}

void GraphTab::_create_actions() {}

bool GraphTab::open(const std::optional<QVariantMap>&) {
    try {
        GraphDialog dialog(main_frame(), parent_tab_name, column_list, type_list, selected_col_list);
        if (dialog.exec() == 0) return false;
        // Accepted with no stored layer: the choices still in the form are taken as one.
        // add_layer() shows its own message when a column is missing, and open() then returns true
        // with nothing drawn.
        if (dialog.arr_layer.empty()) {
            dialog.add_layer();
            if (dialog.arr_layer.empty()) return true;
        }
        display_legend = dialog.ui->displayLegendCheckBox->isChecked();
        graph_title = dialog.ui->titleLineEdit->text();
        // The title renders rich text; it is shown as typed.
        figure->setTitle(graph_title.toHtmlEscaped());
        layer_struct = dialog.arr_layer;
        _draw_graph();
        // Every change of the axes' ranges (zoom, pan, home) becomes one step of the history.
        m_history.clear();
        // -1 means no current view. The _record_view() that follows stores the drawn ranges as
        // entry 0, the one Home returns to, once control is back in the event loop.
        m_history_index = -1;
        _record_view();
        // Connected after the drawing because a new QChart has no axes yet. The two types followed
        // here are the ones axis_range() can read.
        for (QAbstractAxis* axis : figure->axes()) {
            if (auto* v = qobject_cast<QValueAxis*>(axis))
                connect(v, &QValueAxis::rangeChanged, this, [this] { _record_view(); });
            else if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
                connect(t, &QDateTimeAxis::rangeChanged, this, [this] { _record_view(); });
        }
        main_frame()->addToolBar(nav_toolbar);
        nav_toolbar->setVisible(true);
        return true;
    } catch (...) {
        // The log keeps the trace; the box says why in the application's words.
        if (logger) logger->error(QStringLiteral("Could not create graph"), true);
        popup_error(QStringLiteral("Could not create graph"), PopupOpts{.details = refusal_reason(std::current_exception())});
        return false;
    }
}

void GraphTab::_draw_graph() {
    set_state(TabState::PROCESSING);
    graph_drawer = std::make_unique<GraphDrawer>(df, figure_canvas, figure, display_legend, layer_struct);
    // A canvas 800 pixels wide sets 800 here; a width of 100 or less leaves the drawer's own value
    // in place.
    if (figure_canvas && figure_canvas->width() > 100) graph_drawer->pixel_columns = figure_canvas->width();
    graph_drawer->draw();
    set_state(TabState::READY);
}

namespace {

// Dates become milliseconds since the epoch, so both axis types fit one array of doubles. A double
// holds whole numbers exactly up to 2^53, far beyond present-day dates in milliseconds, so a
// restored view shows the same instants. Another axis type gives {0, 0}.
std::pair<double, double> axis_range(QAbstractAxis* axis) {
    if (auto* v = qobject_cast<QValueAxis*>(axis)) return {v->min(), v->max()};
    if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
        return {double(t->min().toMSecsSinceEpoch()), double(t->max().toMSecsSinceEpoch())};
    return {0, 0};
}

void set_axis_range(QAbstractAxis* axis, double lo, double hi) {
    if (auto* v = qobject_cast<QValueAxis*>(axis)) v->setRange(lo, hi);
    else if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
        t->setRange(QDateTime::fromMSecsSinceEpoch(qint64(lo)), QDateTime::fromMSecsSinceEpoch(qint64(hi)));
}

}  // namespace

void GraphTab::_record_view() {
    if (m_navigating || m_record_queued || !figure) return;
    // Both axes change for one zoom: the step is recorded once they have.
    m_record_queued = true;
    // With this as the context object, the call is dropped if the tab is destroyed first. The
    // chart may also have gone or lost its axes by then, so both are checked again inside.
    QTimer::singleShot(0, this, [this] {
        m_record_queued = false;
        if (!figure || figure->axes(Qt::Horizontal).isEmpty() || figure->axes(Qt::Vertical).isEmpty()) return;
        const auto [x0, x1] = axis_range(figure->axes(Qt::Horizontal).first());
        const auto [y0, y1] = axis_range(figure->axes(Qt::Vertical).first());
        const std::array<double, 4> view{x0, x1, y0, y1};
        // Changes that cancel out before the timer fires add no step.
        if (m_history_index >= 0 && m_history[size_t(m_history_index)] == view) return;
        // Drops the views ahead of the current one. With four views and index 1, resize(2) removes
        // entries 2 and 3, the new view becomes entry 2, and Forward has nowhere to go.
        m_history.resize(size_t(m_history_index + 1));
        m_history.push_back(view);
        m_history_index = int(m_history.size()) - 1;
    });
}

void GraphTab::_go_home() {
    if (!figure || m_history.empty() || figure->axes(Qt::Horizontal).isEmpty()) return;
    // The first view again, as a new step, so Back returns to where the user was.
    const auto& v = m_history.front();
    // m_navigating stays false here, unlike in _apply_view(), so these changes are recorded. The
    // recording is deferred, so m_history does not change while v refers into it.
    set_axis_range(figure->axes(Qt::Horizontal).first(), v[0], v[1]);
    set_axis_range(figure->axes(Qt::Vertical).first(), v[2], v[3]);
}

void GraphTab::_apply_view(int index) {
    if (!figure || index < 0 || index >= int(m_history.size())) return;
    // setRange() emits rangeChanged before it returns, so the flag covers both calls. Without it,
    // Back would be recorded as a new view and cut off the steps that Forward needs.
    m_navigating = true;
    const auto& v = m_history[size_t(index)];
    set_axis_range(figure->axes(Qt::Horizontal).first(), v[0], v[1]);
    set_axis_range(figure->axes(Qt::Vertical).first(), v[2], v[3]);
    m_history_index = index;
    m_navigating = false;
}

void GraphTab::delete_() {
    Tab::delete_();
    release_resources();
}

// Each step tolerates a repeat, so a second call or the later destructor finds nothing left to
// free. Deleting the toolbar deletes its coordinate label too, and the label's QPointer becomes
// null. The empty frames keep a tab object that lives on from holding the worksheet's data.
void GraphTab::release_resources() {
    if (nav_toolbar) {
        if (QMainWindow* win = main_frame()) win->removeToolBar(nav_toolbar);
        delete nav_toolbar.data();
    }
    if (figure) figure->removeAllSeries();
    if (graph_drawer) graph_drawer->df = vantoracore::DataFrame();
    graph_drawer.reset();
    df = vantoracore::DataFrame();
}

void GraphTab::lost_focus() {
    if (nav_toolbar) nav_toolbar->setVisible(false);
}

void GraphTab::gained_focus() {
    Tab::gained_focus();
    if (nav_toolbar) nav_toolbar->setVisible(true);
}

std::optional<QIcon> GraphTab::icon() const { return icons ? std::optional<QIcon>(icons->graph_icon()) : std::nullopt; }

QStringList GraphTab::get_main_frame_actions_to_hide() const {
    return {"copy", "save", "save_as", "save_toolbar", "rename", "export_data", "apply_steps",
            "settings_separator", "settings", "help", "about"};
}

void GraphTab::save_figure(const QString& path) const {
    if (!figure_canvas) throw CoreError(ErrorKind::ValueError, QStringLiteral("The chart is closed."));
    // A link, a device, a pipe or a socket there is refused: the save's rename would replace it.
    vantoracore::AtomicFile::check_target(path);
    // The image is built in memory before the target is opened. The suffix svg, in either letter
    // case, gives SVG; other suffixes give PNG data.
    QByteArray bytes;
    if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
        QBuffer buffer(&bytes);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(figure_canvas->size());
        svg.setViewBox(QRect(QPoint(0, 0), figure_canvas->size()));
        // Declared after buffer and svg, so it is destroyed first and ends the drawing while both
        // still exist.
        QPainter painter(&svg);
        figure_canvas->render(&painter);
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        figure_canvas->grab().save(&buffer, "PNG");
    }
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed or
    // short write leaves an existing file as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not save the figure to %1").arg(path), out.errorString());
}

void GraphTab::_on_save_figure() {
    FileDialogRequest request;
    request.kind = FileDialogKind::SAVE_FILE;
    request.parent = main_frame();
    request.caption = QStringLiteral("Save the figure");
    request.filter = QStringLiteral("PNG image (*.png);;SVG image (*.svg)");
    // The suffix is added before the question, so the one asked about is the file written.
    request.confirm_overwrite = false;
    const FileDialogAnswer answer = run_file_dialog(request);
    if (answer.cancelled()) return;
    QString path = answer.first();
    // The name sales becomes sales.svg under the SVG filter and sales.png otherwise. A suffix the
    // user typed is kept, and save_figure() chooses the format from it.
    if (QFileInfo(path).suffix().isEmpty())
        path += answer.selected_filter.contains(QLatin1String("svg")) ? QStringLiteral(".svg") : QStringLiteral(".png");
    try {
        // What cannot be replaced is refused before a question about replacing it.
        vantoracore::AtomicFile::check_target(path);
        if (QFileInfo(path).exists()) {
            const std::optional<QMessageBox::StandardButton> replace = message_box->question(
                QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
                {.title = request.caption, .buttons = QMessageBox::Yes | QMessageBox::No, .default_button = QMessageBox::No});
            if (!replace || *replace != QMessageBox::Yes) return;
        }
        save_figure(path);
    } catch (const CoreError& e) {
        popup_error(e.message(), PopupOpts{.details = e.details(), .user_error = true});  // worded for the user
    }
}

bool GraphTab::eventFilter(QObject* watched, QEvent* event) {
    if (!figure_canvas || watched != figure_canvas->viewport() || !figure) return false;
    const bool panning = nav_toolbar && nav_toolbar->findChild<QAction*>(QStringLiteral("pan")) &&
                         nav_toolbar->findChild<QAction*>(QStringLiteral("pan"))->isChecked();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (panning) {
            m_panning = true;
            m_pan_from = static_cast<QMouseEvent*>(event)->position();
            // Returning true keeps the press from the view; moves and releases return false and
            // still reach it.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_panning = false;
        break;
    case QEvent::MouseMove: {
        const QPointF pos = static_cast<QMouseEvent*>(event)->position();
        if (m_panning) {
            const QPointF d = pos - m_pan_from;
            // A drag of 10 pixels right and 4 down calls scroll(-10, 4), which moves the visible
            // area left and up, so the chart follows the pointer. The start point then moves on;
            // otherwise the next move would add the same distance again.
            figure->scroll(-d.x(), d.y());
            m_pan_from = pos;
        }
        if (coordinates_label && !figure->series().isEmpty()) {
            // Values are read against the axes of the first series and shown with six significant
            // digits, so 1234.5678 appears as 1234.57.
            const QPointF v = figure->mapToValue(figure_canvas->mapToScene(pos.toPoint()), figure->series().first());
            coordinates_label->setText(QStringLiteral("x=%1, y=%2").arg(QString::number(v.x(), 'g', 6), QString::number(v.y(), 'g', 6)));
        }
        break;
    }
    default: break;
    }
    return false;
}
