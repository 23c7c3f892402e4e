#pragma once
// The worksheet grid's table view. Over a grid model (VNTTM) it turns the model's row window on, so a frame of
// any length shows through a window of its rows, and scrolls the whole frame: a scroll bar of its own over
// every frame row stands in the place of the view's bar (which then only moves within the window). When the
// top row comes within a quarter of the window of an edge (checked after every wheel turn and drag step, and
// soon after any other scroll; a key move keeps the window ahead of the current cell), and on a jump outside
// it, the window is centred again and the view put back so the same frame row stays at the top; the current
// cell and the selection keep their frame rows where the new window holds them. Over a frame that fits the
// window, or another model, it is a plain table view. Rows scroll by item (set_up_grid_view sets that): the
// view's bar value is the top row.
#include <QTableView>

#include <optional>

class QScrollBar;
class VNTTM;

class GridView : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

    // The bar over every frame row, shown while the model windows its frame: its value is the frame row at
    // the top, scaled down when the rows exceed what an int holds.
    QScrollBar* frame_scroll_bar() const { return m_frame_bar; }
    // The frame row at the top of the view (the view's own top row over other models).
    qint64 top_frame_row() const;
    // Scrolls so that frame row `row` is at the top, as far as the frame's end allows.
    void scroll_to_frame_row(qint64 row);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The model while it shows part of its frame; null otherwise.
    VNTTM* windowed_model() const;
    // The largest frame row at the top: the view's own largest top plus the rows beyond the window.
    qint64 frame_max_top(const VNTTM* model) const;
    // The frame bar's range, steps and value from the view and the window; its place over the view's bar.
    void update_frame_bar();
    void place_frame_bar();
    void on_frame_bar_value(int value);
    void on_own_bar_value();
    // True when the view's top row (a window row) is near an edge the frame goes on beyond.
    bool near_edge(const VNTTM* model, qint64 top) const;
    void keep_window_around_top();
    // Centres the window on frame row `hold`, then puts frame row `top` at the top as far as the window allows.
    void move_window(VNTTM* model, qint64 hold, qint64 top);

    QScrollBar* m_frame_bar = nullptr;
    bool m_syncing = false;      // our own changes of either bar
    bool m_updating = false;     // inside update_frame_bar
    bool m_update_again = false; // asked for while updating
    bool m_check_posted = false;
    bool m_in_key_press = false;
    std::optional<Qt::ScrollBarPolicy> m_policy_before;  // the view bar's policy before it was kept on
    // Frame position of the last current cell: the cell keys move from when it has left the window.
    qint64 m_current_row = -1;
    int m_current_col = -1;
};
