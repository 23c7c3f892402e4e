// Closing tabs: questions before work is lost, hiding the singletons, destroying the rest behind a
// placeholder, and the check before the application quits.
#include "base/app_options.h"
#include "base/app_status.h"
#include "base/message_box.h"
#include "frame/tab_deck.h"
#include "sheet/worker_watch.h"

#include <QScopeGuard>
#include <QTabWidget>
#include <QToolBar>

namespace {

bool answered_yes(const std::optional<QMessageBox::StandardButton>& reply) {
    return reply.has_value() && *reply == QMessageBox::Yes;
}

}  // namespace

void TabManager::close_tab(Tab* tab, int tab_id, int tab_holder_index, bool ask_close_confirmation) {
    if (!tab) {
        if (tab_holder_index >= 0) tab_id = get_tab_id(tab_holder_index);
        if (tab_id >= 0) tab = get_tab(tab_id);
        if (!tab) tab = get_current_tab();
        if (!tab) return;
    }
    const TabKind kind = tab_kind(tab);
    const bool ask = app_options->confirmation_settings__warn_for_unsaved_while_closing() && tab->has_changes() &&
                     ask_close_confirmation;
    if (ask && kind == TabKind::WORKSHEET) {
        const auto reply = message_box->question(
            QStringLiteral("Worksheet is not saved.\n\nDo you still want to close it?"),
            {.title = QStringLiteral("Not Saved"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::No});
        if (!answered_yes(reply)) return;
    } else if (ask && kind == TabKind::CODE) {
        const auto* code = dynamic_cast<const CodeTabHook*>(tab);
        const QString word = code && code->code_is_sql() ? QStringLiteral("SQL") : QStringLiteral("code");
        const auto reply = message_box->question(
            QStringLiteral("Your ") + word +
                QStringLiteral(" is not applied to the worksheet.\nAre you sure you want to close it?"),
            {.title = QStringLiteral("Code not Applied"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::Yes});
        if (!answered_yes(reply)) return;
    }
    if (kind == TabKind::EXPLORE || kind == TabKind::CLOUD)
        remove_tab(tab);
    else
        delete_tab(tab);
    if (tab_holder()->count() == 0)
        if (QToolBar* bar = app_status->toolbar) bar->setVisible(true);
}

bool TabManager::can_safely_close_tabs() {
    if (!app_options->confirmation_settings__warn_for_unsaved_while_closing()) return true;
    bool any_changes = false;
    for (Tab* tab : tab_list) {
        if (tab->has_changes()) {
            any_changes = true;
            break;
        }
    }
    if (!any_changes) return true;
    // Nothing shows under the quit question, nor opens over it, while the user answers it.
    worker_watch_glbl().hold_notices(true);
    const auto release = qScopeGuard([] { worker_watch_glbl().hold_notices(false); });
    const auto reply = message_box->question(QStringLiteral("You have unsaved work.\n\nDo you still want to close the app?"),
                                             {.title = QStringLiteral("Not Saved"),
                                              .buttons = QMessageBox::Yes | QMessageBox::No,
                                              .default_button = QMessageBox::No});
    return answered_yes(reply);
}

void TabManager::delete_tab(Tab* tab) {
    if (!tab) return;
    tab->set_state(TabState::DELETED);  // may time out: the tab then stays as it was
    remove_tab(tab);
    tab->remove_actions();
    tab->delete_();
    _replace_with_deleted_tab(tab);
    _clear_key_flags();
    if (single_explore2_tab == tab) single_explore2_tab = nullptr;
    if (single_worker_tab == tab) single_worker_tab = nullptr;
    _release(tab);
}

void TabManager::remove_tab(Tab* tab) {
    if (!tab) tab = get_current_tab();
    if (!tab) return;
    if (const auto index = _get_tab_index_of(tab)) tab_holder()->removeTab(*index);
    tab->is_hidden_tab = true;
    _clear_key_flags();
}

void TabManager::_replace_with_deleted_tab(Tab* tab) {
    const int id = tab->tab_id;
    const QString name = tab->tab_name() + QStringLiteral("_deleted");
    const TabKind kind = tab_kind(tab);
    const qsizetype count = tab_list.size();
    for (qsizetype i = 0; i < count; ++i) {
        Tab* entry = tab_list[i];
        if (entry->tab_id != id) continue;
        auto placeholder = std::make_unique<DeletedTab>(id, name);
        placeholder->init();
        // The placeholder keeps the kind: an apply-code request can still tell a closed worksheet.
        set_tab_kind(placeholder.get(), kind);
        tab_list[i] = placeholder.release();
        if (entry != tab) _release(entry);
    }
}

void TabManager::_on_remove_tab(int tab_id) {
    if (Tab* tab = get_tab(tab_id)) remove_tab(tab);
}

void TabManager::_free_tab_resources(Tab* tab) {
    if (!tab) tab = get_current_tab();
    if (!tab) return;
    // Whatever this throws leaves the list as it was.
    tab->release_resources();
    const int id = tab->tab_id;
    const QString name = tab->tab_name() + QStringLiteral("_deleted");
    const TabKind kind = tab_kind(tab);
    bool was_listed = false;
    // Every slot with the id, not only the first.
    for (qsizetype i = 0; i < tab_list.size(); ++i) {
        Tab* entry = tab_list[i];
        if (entry->tab_id != id) continue;
        auto placeholder = std::make_unique<DeletedTab>(id, name);
        placeholder->init();
        set_tab_kind(placeholder.get(), kind);
        tab_list[i] = placeholder.release();
        if (entry == tab) {
            was_listed = true;
            continue;
        }
        if (single_explore2_tab == entry) single_explore2_tab = nullptr;
        if (single_worker_tab == entry) single_worker_tab = nullptr;
        _release(entry);
    }
    // Out of the list but maybe still showing its page: the deck's context keeps it until the deck goes.
    if (was_listed && !tab->parent()) tab->setParent(_context.get());
}
