#include "sheet/worker_watch.h"

#include "base/message_box.h"
#include "base/tab.h"
#include "fleet/worker_room_hooks.h"
#include "sheet/sheet_pane.h"

#include <QApplication>
#include <QMainWindow>

#include <algorithm>
#include <utility>

namespace {

QString joined_names(const QStringList& names) {
    if (names.size() <= 1) return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

}  // namespace

QString WorkerWatch::key_of(const vantoracore::CloudNode& node) {
    return (node.region ? node.region->hash_key() : QString()) + QLatin1Char('/') + node.instance_id;
}

QString WorkerWatch::offline_text(const QStringList& names) {
    if (names.size() == 1)
        return names.first() + QStringLiteral(" worksheet cannot connect to its Ruzid Ivedur.\n\nSome advanced functionality "
                                              "will not be available until the worksheet is back online.");
    return QStringLiteral("The worksheets ") + joined_names(names) +
           QStringLiteral(" cannot connect to their Ruzid Ivedur.\n\nSome advanced functionality will not be available "
                          "until the worksheets are back online.");
}

QString WorkerWatch::online_text(const QStringList& lines) { return lines.join(QLatin1Char('\n')); }

void WorkerWatch::bind(WSTab* tab) {
    if (!tab || !tab->node) return;
    m_bound.removeAll(nullptr);
    if (!m_bound.contains(tab)) m_bound.append(tab);
}

void WorkerWatch::forget(WSTab* tab) {
    m_bound.removeAll(nullptr);
    m_bound.removeAll(tab);
    for (auto& [key, w] : m_workers) {
        const qsizetype before = w.offline.size();
        w.offline.removeAll(tab);
        w.offline.removeAll(nullptr);
        w.reasons.erase(tab);
        if (w.offline.size() != before) show_offline(w, false);
    }
}

WorkerWatch::Worker* WorkerWatch::worker_of(WSTab* tab) {
    if (!tab || !tab->node) return nullptr;
    const QString key = key_of(*tab->node);
    Worker& w = m_workers[key];
    w.key = key;
    w.name = tab->node->name;
    if (!w.parent) w.parent = tab->main_frame();
    return &w;
}

QList<WSTab*> WorkerWatch::worksheets_of(const vantoracore::CloudNode& node) const {
    QList<WSTab*> out;
    for (const QPointer<WSTab>& tab : m_bound)
        if (tab && tab->state() != TabState::DELETED && tab->node && tab->node->same_node(node)) out << tab.data();
    return out;
}

QStringList WorkerWatch::worksheet_names_of(const vantoracore::CloudNode& node) const {
    QStringList out;
    for (WSTab* tab : worksheets_of(node)) out << tab->tab_name();
    return out;
}

QMessageBox* WorkerWatch::offline_box(const vantoracore::CloudNode& node) const {
    const auto it = m_workers.find(key_of(node));
    return it == m_workers.end() || !showing(it->second.offline_box) ? nullptr : it->second.offline_box.data();
}

QMessageBox* WorkerWatch::online_box(const vantoracore::CloudNode& node) const {
    const auto it = m_workers.find(key_of(node));
    return it == m_workers.end() || !showing(it->second.online_box) ? nullptr : it->second.online_box.data();
}

QMessageBox* WorkerWatch::make_box(QWidget* parent, const QString& title, const QString& text) {
    // Over an open modal question a box of the main window takes no clicks and hides the question: it then
    // belongs to the question, so both answer.
    if (QWidget* modal = QApplication::activeModalWidget()) parent = modal;
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    // Not modal: the other worksheets' beats, and the user's clicks, go on while it shows.
    box->setWindowModality(Qt::NonModal);
    MsgBox pictures(nullptr);
    if (const std::optional<QPixmap> pixmap = pictures.get_pixmap(MsgBoxType::INFO)) box->setIconPixmap(*pixmap);
    return box;
}

void WorkerWatch::went_offline(WSTab* tab, bool told) {
    Worker* w = worker_of(tab);
    if (!w) return;
    bind(tab);
    w->offline.removeAll(nullptr);
    if (w->offline.contains(tab)) return;
    w->offline.append(tab);
    // "Back online" no longer holds for this worker.
    if (showing(w->online_box)) w->online_box->close();
    w->back.clear();
    show_offline(*w, !told);
}

void WorkerWatch::came_back(WSTab* tab, qint64 offline_msecs) {
    Worker* w = worker_of(tab);
    if (!w) return;
    w->offline.removeAll(nullptr);
    if (!w->offline.contains(tab)) return;
    w->offline.removeAll(tab);
    w->reasons.erase(tab);
    show_offline(*w, false);
    QString line = tab->tab_name() + QStringLiteral(" worksheet is back online");
    if (offline_msecs > 0)
        line += QStringLiteral(" after ") + QString::number(double(offline_msecs) / 60000.0, 'f', 1) +
                QStringLiteral(" minutes of staying offline");
    line += QLatin1Char('.');
    // The fleet's ready box of this worker is the one notice of its return: the line joins it.
    if (QMessageBox* ready = tab->node ? worker_room_hooks().open_ready_box(*tab->node) : nullptr) {
        if (w->ready_box != ready) {
            w->ready_box = ready;
            w->ready_text = ready->text();
            w->ready_lines.clear();
        }
        w->ready_lines.append(line);
        ready->setText(w->ready_text + QStringLiteral("\n\n") + w->ready_lines.join(QLatin1Char('\n')));
        return;
    }
    w->back.append(line);
    show_online(*w);
}

void WorkerWatch::worker_ready(const vantoracore::CloudNode& node) {
    const auto it = m_workers.find(key_of(node));
    if (it == m_workers.end()) return;
    Worker& w = it->second;
    w.held_offline = w.held_online = false;
    if (showing(w.offline_box)) w.offline_box->close();
    if (showing(w.online_box)) w.online_box->close();
    w.back.clear();
}

void WorkerWatch::hold_notices(bool hold) {
    if (hold == m_held) return;
    m_held = hold;
    for (auto& [key, w] : m_workers) {
        if (hold) {
            w.held_offline = showing(w.offline_box);
            w.held_online = showing(w.online_box);
            if (w.held_offline) w.offline_box->close();
            if (w.held_online) {
                const QStringList back = w.back;
                w.online_box->close();  // its end clears the lines: they are kept for later
                w.back = back;
            }
        } else {
            const bool offline = std::exchange(w.held_offline, false);
            const bool online = std::exchange(w.held_online, false);
            if (offline) show_offline(w, true);
            if (online) show_online(w);
        }
    }
}

void WorkerWatch::could_not_reconnect(WSTab* tab, const QString& reason) {
    Worker* w = worker_of(tab);
    if (!w) return;
    bind(tab);
    w->offline.removeAll(nullptr);
    const bool known = w->offline.contains(tab);
    if (!known) {
        w->offline.append(tab);
        if (showing(w->online_box)) w->online_box->close();
        w->back.clear();
    }
    const auto it = w->reasons.find(tab);
    const bool news = it == w->reasons.end() || it->second != reason;
    w->reasons[tab] = reason;
    // The same reason again (each beat retries) only keeps the box as it is.
    show_offline(*w, news || !known);
}

bool WorkerWatch::showing(const QPointer<QMessageBox>& box) { return box && box->isVisible(); }

void WorkerWatch::show_offline(Worker& w, bool open_new) {
    QStringList names, why;
    for (const QPointer<WSTab>& tab : w.offline) {
        if (!tab) continue;
        names << tab->tab_name();
        if (const auto it = w.reasons.find(tab.data()); it != w.reasons.end()) why << it->second;
    }
    if (names.isEmpty()) {
        if (showing(w.offline_box)) w.offline_box->close();
        return;
    }
    QString text = offline_text(names);
    if (!why.isEmpty()) text += QStringLiteral("\n\n") + why.join(QStringLiteral("\n\n"));
    if (showing(w.offline_box)) {
        w.offline_box->setText(text);
        return;
    }
    // Closed by the user: those left in it were told.
    if (!open_new) return;
    if (m_held) {
        w.held_offline = true;
        return;
    }
    w.offline_box = make_box(w.parent, QStringLiteral("Working offline"), text);
    w.offline_box->show();
}

void WorkerWatch::show_online(Worker& w) {
    if (w.back.isEmpty()) return;
    if (showing(w.online_box)) {
        w.online_box->setText(online_text(w.back));
        return;
    }
    if (m_held) {
        w.held_online = true;
        return;
    }
    w.online_box = make_box(w.parent, QStringLiteral("Working online"), online_text(w.back));
    // Closed by the user: the next return starts a new box.
    connect(w.online_box.data(), &QDialog::finished, this, [this, key = w.key] {
        const auto it = m_workers.find(key);
        if (it != m_workers.end()) it->second.back.clear();
    });
    w.online_box->show();
}

WorkerWatch& worker_watch_glbl() {
    static WorkerWatch* watch = [] {
        auto* made = new WorkerWatch();  // lives as long as the application
        // The workers tab asks before it stops, reboots or terminates a worker that worksheets are bound to.
        worker_room_hooks().worksheet_names_of = [made](const vantoracore::CloudNode& node) {
            return made->worksheet_names_of(node);
        };
        worker_room_hooks().worker_ready = [made](const vantoracore::CloudNode& node) {
            made->worker_ready(node);
            for (WSTab* tab : made->worksheets_of(node)) tab->_worker_read_ready();
        };
        return made;
    }();
    return *watch;
}
