#pragma once
// The offline and online notices of worksheets, one box per worker and event. Worksheet tabs report what their
// heart beats and reconnects find. A worker that is lost is told once (a box, or the failure's own box); what
// its worksheets do while that box shows goes into the box's list of lines, and once the box is closed into the
// status line, until the worker is back. The fleet's ready box after a Reboot or Resume is the one notice of the
// return: each worksheet reconnecting to the worker has a line in it that says how it came back. Lines go into a
// list of fixed size below the box's text, which never changes once the box shows: nothing moves under the
// pointer. The boxes do not block: the heart beats of the other worksheets go on while one is open.
#include "vantoracore/cloud.h"

#include <QDateTime>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class WSTab;

class WorkerWatch : public QObject {
    Q_OBJECT
public:
    // The worksheet bound to a worker; reported by the tab while it has a heart beat.
    void bind(WSTab* tab);
    // The tab is closing or closed: it leaves every box and list.
    void forget(WSTab* tab);
    // The tab's worksheet cannot reach its worker (failed beats, or a lost connection). `told`: the user has
    // been told already (a failure's own box): it joins an offline box that shows, and opens none.
    void went_offline(WSTab* tab, bool told = false);
    // A request of the tab's worksheet succeeded again after it was offline, or its reconnect made a fresh
    // session; offline_msecs is how long it was offline by the count of failed beats (0: not counted).
    void came_back(WSTab* tab, qint64 offline_msecs);
    // The tab's own reconnect failed: `reason` takes the place of the worksheet's line. A reason the user has
    // read already opens no box again, nor does any once the worker's loss was told.
    void could_not_reconnect(WSTab* tab, const QString& reason);
    // The fleet read the worker ready: that is the newest state, so the older offline and online boxes close.
    void worker_ready(const vantoracore::CloudNode& node);
    // The fleet's ready box of the worker, before it shows: a line for each worksheet that reconnects now.
    void dress_ready_box(const vantoracore::CloudNode& node, QMessageBox& box);
    // While a quit question shows, no notice opens (nor stays open under it); those held open once it is
    // answered and the application stays.
    void hold_notices(bool hold);

    // Open worksheet tabs bound to `node`, in the order they were bound.
    QList<WSTab*> worksheets_of(const vantoracore::CloudNode& node) const;
    // Their names, for the questions before a worker is stopped, rebooted or terminated.
    QStringList worksheet_names_of(const vantoracore::CloudNode& node) const;

    // The open boxes of a worker (null when none shows), for the suites.
    QMessageBox* offline_box(const vantoracore::CloudNode& node) const;
    QMessageBox* online_box(const vantoracore::CloudNode& node) const;
    // The lines a box lists below its text (none when it has no list).
    static QStringList lines_of(const QMessageBox* box);

    static QString offline_text(const QStringList& names);
    static QString online_text(const QStringList& lines);

private:
    struct Line {
        QPointer<WSTab> tab;
        QString text;
    };
    struct Worker {
        QString key, name;
        QPointer<QWidget> parent;
        QList<QPointer<WSTab>> offline;
        std::map<const WSTab*, QDateTime> since;     // when each offline worksheet went offline
        std::map<const WSTab*, QString> reasons;     // why an offline worksheet could not reconnect
        std::map<const WSTab*, QString> told_reasons;  // reasons the user has seen in a box
        std::vector<Line> returned;                  // worksheets back while the offline box shows
        QStringList back;                            // lines of the online box while it shows
        QPointer<QMessageBox> offline_box, online_box;
        // The fleet's ready box and the line of each worksheet in it; `pending`: announced there as reconnecting
        // and not answered while it showed.
        QPointer<QMessageBox> ready_box;
        std::vector<Line> ready_lines;
        QList<QPointer<WSTab>> pending;
        // The worker's loss has been told (a box, or a failure's own box) and it is not back since.
        bool told = false;
        bool held_offline = false, held_online = false;
    };
    static QString key_of(const vantoracore::CloudNode& node);
    static bool showing(const QPointer<QMessageBox>& box);
    // The worker's loss was told and some worksheet still open is offline.
    static bool loss_told(const Worker& w);
    Worker* worker_of(WSTab* tab);
    QStringList offline_lines(const Worker& w) const;
    // Updates the open offline box's lines; opens one only when asked (a worksheet has just gone offline).
    void show_offline(Worker& w, bool open_new);
    void show_online(Worker& w);
    // The line of `tab` in the worker's ready box while it shows; false when it has none there.
    bool set_ready_line(Worker& w, WSTab* tab, const QString& text);
    QMessageBox* make_box(QWidget* parent, const QString& title, const QString& text, bool with_lines);
    static void add_lines(QMessageBox& box, const QStringList& lines);
    static void set_lines(QMessageBox* box, const QStringList& lines);

    QList<QPointer<WSTab>> m_bound;
    bool m_held = false;
    std::map<QString, Worker> m_workers;
};

WorkerWatch& worker_watch_glbl();
