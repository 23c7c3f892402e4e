#pragma once
// The offline and online notices of worksheets, one box per worker. Worksheet tabs report what their heart
// beats find; a box says only what holds while it shows: a worksheet that is back leaves the offline box (which
// closes once nobody is left in it), and a worker that goes offline again takes its online box away. The boxes
// do not block: the heart beats of the other worksheets go on while one is open.
#include "vantoracore/cloud.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>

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
    // A request of the tab's worksheet succeeded again after it was offline; offline_msecs is how long it was
    // offline by the count of failed beats (0: not counted).
    void came_back(WSTab* tab, qint64 offline_msecs);
    // The tab's own reconnect failed: the offline box says why, in place of what it said before. A reason
    // the user has read already opens no box again.
    void could_not_reconnect(WSTab* tab, const QString& reason);
    // The fleet read the worker ready: that is the newest state, so the older offline and online boxes close.
    void worker_ready(const vantoracore::CloudNode& node);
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

    static QString offline_text(const QStringList& names);
    static QString online_text(const QStringList& lines);

private:
    struct Worker {
        QString key, name;
        QPointer<QWidget> parent;
        QList<QPointer<WSTab>> offline;
        QStringList back;  // lines of the online box while it shows
        std::map<const WSTab*, QString> reasons;  // why an offline worksheet could not reconnect
        QPointer<QMessageBox> offline_box, online_box;
        // The fleet's ready box these returns joined, its own text, and the lines added to it.
        QPointer<QMessageBox> ready_box;
        QString ready_text;
        QStringList ready_lines;
        bool held_offline = false, held_online = false;
    };
    static QString key_of(const vantoracore::CloudNode& node);
    static bool showing(const QPointer<QMessageBox>& box);
    Worker* worker_of(WSTab* tab);
    // Updates the open offline box; opens one only when asked (a worksheet has just gone offline).
    void show_offline(Worker& w, bool open_new);
    void show_online(Worker& w);
    QMessageBox* make_box(QWidget* parent, const QString& title, const QString& text);

    QList<QPointer<WSTab>> m_bound;
    bool m_held = false;
    std::map<QString, Worker> m_workers;
};

WorkerWatch& worker_watch_glbl();
