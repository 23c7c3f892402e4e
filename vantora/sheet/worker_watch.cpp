#include "sheet/worker_watch.h"

#include "base/message_box.h"
#include "base/notifier.h"
#include "base/tab.h"
#include "fleet/worker_room_hooks.h"
#include "sheet/sheet_pane.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <algorithm>
#include <utility>

namespace {

QString joined_names(const QStringList& names) {
    if (names.size() <= 1) return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

const QString kLinesName = QStringLiteral("notice_lines");
constexpr int kShownLines = 4;

QString clock_text(const QDateTime& at) { return QLocale::c().toString(at.time(), QStringLiteral("HH:mm")); }

void tell_in_status_line(const QString& text) { notifier_glbl().show_status_bar(text); }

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
    const auto of_tab = [tab](const Line& l) { return !l.tab || l.tab == tab; };
    for (auto& [key, w] : m_workers) {
        const qsizetype before = w.offline.size() + qsizetype(w.returned.size());
        w.offline.removeAll(tab);
        w.offline.removeAll(nullptr);
        w.reasons.erase(tab);
        w.since.erase(tab);
        w.told_reasons.erase(tab);
        w.pending.removeAll(tab);
        std::erase_if(w.returned, of_tab);
        if (std::erase_if(w.ready_lines, of_tab) && showing(w.ready_box)) {
            QStringList texts;
            for (const Line& l : w.ready_lines) texts << l.text;
            set_lines(w.ready_box, texts);
        }
        if (w.offline.size() + qsizetype(w.returned.size()) != before) show_offline(w, false);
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

QStringList WorkerWatch::lines_of(const QMessageBox* box) {
    const auto* area = box ? box->findChild<QPlainTextEdit*>(kLinesName) : nullptr;
    if (!area || area->toPlainText().isEmpty()) return {};
    return area->toPlainText().split(QLatin1Char('\n'));
}

void WorkerWatch::add_lines(QMessageBox& box, const QStringList& lines) {
    // Below the text, above the buttons, in the text's column; the message box keeps the size it takes when it
    // shows, and this list keeps its own whatever it holds.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* buttons = box.findChild<QDialogButtonBox*>();
    if (!grid || !label || !buttons || box.findChild<QPlainTextEdit*>(kLinesName)) return;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
    auto* area = new QPlainTextEdit(&box);
    area->setObjectName(kLinesName);
    area->setReadOnly(true);
    area->setFocusPolicy(Qt::NoFocus);
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const QFontMetrics metrics(area->font());
    const int margins = 2 * (area->frameWidth() + int(area->document()->documentMargin())) + 2;
    area->setFixedHeight(kShownLines * metrics.lineSpacing() + margins);
    area->setMinimumWidth(64 * metrics.horizontalAdvance(QLatin1Char('x')));
    grid->removeWidget(buttons);
    const int at = grid->rowCount();
    grid->addWidget(area, at, column, 1, grid->columnCount() - column);
    grid->addWidget(buttons, at + 1, 0, 1, grid->columnCount());
    set_lines(&box, lines);
}

void WorkerWatch::set_lines(QMessageBox* box, const QStringList& lines) {
    auto* area = box ? box->findChild<QPlainTextEdit*>(kLinesName) : nullptr;
    if (!area) return;
    const QString text = lines.join(QLatin1Char('\n'));
    if (area->toPlainText() != text) area->setPlainText(text);
}

QMessageBox* WorkerWatch::make_box(QWidget* parent, const QString& title, const QString& text, bool with_lines) {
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
    if (with_lines) add_lines(*box, {});
    return box;
}

bool WorkerWatch::set_ready_line(Worker& w, WSTab* tab, const QString& text) {
    if (!showing(w.ready_box)) return false;
    bool found = false;
    QStringList texts;
    for (Line& l : w.ready_lines) {
        if (l.tab == tab) {
            l.text = text;
            found = true;
        }
        texts << l.text;
    }
    if (found) set_lines(w.ready_box, texts);
    return found;
}

void WorkerWatch::went_offline(WSTab* tab, bool told) {
    Worker* w = worker_of(tab);
    if (!w) return;
    bind(tab);
    w->offline.removeAll(nullptr);
    if (w->offline.contains(tab)) return;
    const bool known = loss_told(*w);
    w->offline.append(tab);
    w->since[tab] = QDateTime::currentDateTime();
    std::erase_if(w->returned, [tab](const Line& l) { return l.tab == tab; });
    // The ready box says it reconnects, which it still tries: that line holds.
    if (showing(w->ready_box) && std::any_of(w->ready_lines.begin(), w->ready_lines.end(), [tab](const Line& l) { return l.tab == tab; }))
        return;
    // "Back online" no longer holds for this worker.
    if (showing(w->online_box)) w->online_box->close();
    w->back.clear();
    // One notice per loss of the worker: a worksheet that finds it lost later joins the box that shows, else the
    // status line says it.
    show_offline(*w, !told && !known);
    if (known && !told && !showing(w->offline_box))
        tell_in_status_line(tab->tab_name() + QStringLiteral(" worksheet is offline: its Ruzid Ivedur cannot be reached"));
    w->told = true;
}

void WorkerWatch::came_back(WSTab* tab, qint64 offline_msecs) {
    Worker* w = worker_of(tab);
    if (!w) return;
    w->offline.removeAll(nullptr);
    const bool was_offline = w->offline.removeAll(tab) > 0;
    w->reasons.erase(tab);
    w->since.erase(tab);
    w->told_reasons.erase(tab);
    QString line = tab->tab_name() + QStringLiteral(" worksheet is back online");
    if (offline_msecs > 0)
        line += QStringLiteral(" after ") + QString::number(double(offline_msecs) / 60000.0, 'f', 1) +
                QStringLiteral(" minutes of staying offline");
    line += QLatin1Char('.');
    const bool all_back = w->offline.isEmpty();
    // The fleet's ready box of this worker is the one notice of its return: the worksheet's line there says so,
    // once. Announced there as reconnecting and the box closed since, the status line says the rest.
    if (w->pending.removeAll(tab) > 0) {
        if (!set_ready_line(*w, tab, line)) tell_in_status_line(line);
        if (all_back) w->told = false;
        show_offline(*w, false);
        return;
    }
    if (!was_offline) return;
    if (!all_back) {
        // Others of the worker are still offline: the box that tells it lists this return too.
        if (showing(w->offline_box)) {
            w->returned.push_back({tab, line});
            show_offline(*w, false);
        } else {
            tell_in_status_line(line);
        }
        return;
    }
    w->told = false;
    show_offline(*w, false);  // nobody is left in it: it closes
    w->returned.clear();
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
    w.returned.clear();
    // Back: a loss from now on is news again.
    w.told = false;
}

void WorkerWatch::dress_ready_box(const vantoracore::CloudNode& node, QMessageBox& box) {
    const QList<WSTab*> tabs = worksheets_of(node);
    if (tabs.isEmpty()) return;
    const QString key = key_of(node);
    Worker& w = m_workers[key];
    w.key = key;
    w.name = node.name;
    w.ready_box = &box;
    w.ready_lines.clear();
    w.pending.clear();
    QStringList texts;
    for (WSTab* tab : tabs) {
        const QString line = tab->tab_name() + QStringLiteral(" worksheet is reconnecting to its Ruzid Ivedur...");
        w.ready_lines.push_back({tab, line});
        w.pending.append(tab);
        texts << line;
    }
    add_lines(box, texts);
    connect(&box, &QDialog::finished, this, [this, key] {
        const auto found = m_workers.find(key);
        if (found == m_workers.end()) return;
        found->second.ready_box = nullptr;
        found->second.ready_lines.clear();
    });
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
    const bool known = loss_told(*w);
    if (!w->offline.contains(tab)) {
        w->offline.append(tab);
        w->since[tab] = QDateTime::currentDateTime();
        if (showing(w->online_box)) w->online_box->close();
        w->back.clear();
    }
    std::erase_if(w->returned, [tab](const Line& l) { return l.tab == tab; });
    w->reasons[tab] = reason;
    // After a Reboot or Resume the ready box says it, in the worksheet's line.
    if (w->pending.contains(tab) && set_ready_line(*w, tab, reason)) {
        w->pending.removeAll(tab);
        w->told_reasons[tab] = reason;
        w->told = true;
        return;
    }
    const auto seen = w->told_reasons.find(tab);
    const bool news = seen == w->told_reasons.end() || seen->second != reason;
    if (showing(w->offline_box) || m_held) {
        show_offline(*w, !known);
        if (showing(w->offline_box)) w->told_reasons[tab] = reason;
        w->told = true;
        return;
    }
    // The same reason again (each beat retries) changes nothing; a new one, once the worker's loss or its return
    // was told, goes to the status line.
    const bool announced = w->pending.removeAll(tab) > 0;
    if (!news) return;
    w->told_reasons[tab] = reason;
    if (known || announced) {
        tell_in_status_line(reason);
        w->told = true;
        return;
    }
    show_offline(*w, true);
    w->told = true;
}

bool WorkerWatch::showing(const QPointer<QMessageBox>& box) { return box && box->isVisible(); }

bool WorkerWatch::loss_told(const Worker& w) {
    // Told, and still so for someone: worksheets closed meanwhile leave nobody who was told.
    return w.told && std::any_of(w.offline.begin(), w.offline.end(), [](const QPointer<WSTab>& tab) {
               return tab && tab->state() != TabState::DELETED;
           });
}

QStringList WorkerWatch::offline_lines(const Worker& w) const {
    QStringList lines;
    for (const QPointer<WSTab>& tab : w.offline) {
        if (!tab) continue;
        if (const auto it = w.reasons.find(tab.data()); it != w.reasons.end()) {
            lines << it->second;
            continue;
        }
        QString line = tab->tab_name() + QStringLiteral(" worksheet cannot connect to its Ruzid Ivedur");
        if (const auto it = w.since.find(tab.data()); it != w.since.end()) line += QStringLiteral(" since ") + clock_text(it->second);
        lines << line + QLatin1Char('.');
    }
    for (const Line& l : w.returned) lines << l.text;
    return lines;
}

void WorkerWatch::show_offline(Worker& w, bool open_new) {
    QStringList names;
    for (const QPointer<WSTab>& tab : w.offline)
        if (tab) names << tab->tab_name();
    if (names.isEmpty()) {
        if (showing(w.offline_box)) w.offline_box->close();
        return;
    }
    if (showing(w.offline_box)) {
        set_lines(w.offline_box, offline_lines(w));
        return;
    }
    // Closed by the user: those left in it were told.
    if (!open_new) return;
    if (m_held) {
        w.held_offline = true;
        return;
    }
    w.returned.clear();
    w.offline_box = make_box(w.parent, QStringLiteral("Working offline"), offline_text(names), true);
    set_lines(w.offline_box, offline_lines(w));
    for (const QPointer<WSTab>& tab : w.offline)
        if (const auto it = tab ? w.reasons.find(tab.data()) : w.reasons.end(); it != w.reasons.end()) w.told_reasons[tab.data()] = it->second;
    w.told = true;
    w.offline_box->show();
}

void WorkerWatch::show_online(Worker& w) {
    if (w.back.isEmpty()) return;
    if (showing(w.online_box)) {
        // The box keeps what it said when it showed: a later return goes to the status line.
        tell_in_status_line(w.back.last());
        return;
    }
    if (m_held) {
        w.held_online = true;
        return;
    }
    w.online_box = make_box(w.parent, QStringLiteral("Working online"), online_text(w.back), false);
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
        worker_room_hooks().dress_ready_box = [made](const vantoracore::CloudNode& node, QMessageBox& box) {
            made->dress_ready_box(node, box);
        };
        return made;
    }();
    return *watch;
}
