#include "frame/tab_deck.h"
#include "base/error_text.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"
#include "fleet/worker_fleet.h"
#include "frame/main_frame.h"

#include "vantoracore/core_def.h"
#include "vantoracore/log.h"
#include "vantoracore/op_result.h"
#include "vantoracore/worksheet.h"

#include <QTabWidget>
#include <QWidget>

using vantoracore::Err;

TabManager::TabManager() {
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
    app_options = &app_options_glbl();
    worker_fleet = &worker_fleet_glbl();
    icons = &icons_glbl();
    if (!app_status->main_frame || !app_status->tab_holder)
        throw std::logic_error("The tab deck needs the main window and its tab holder in the application context");
    message_box = std::make_unique<MsgBox>(main_frame());
    display_tutorial_in_browser = vantoracore::VNTDocsPageUrl::DISPLAY_TUTORIAL_IN_BROWSER;
    // Created here, on the GUI thread: queued requests from job threads run where this object lives.
    _context = std::make_unique<QObject>();
    _context->setObjectName(QStringLiteral("tab_deck_context"));
    _connect_actions();
    _connect_to_events();
}

TabManager::~TabManager() {
    // Disconnects everything first, so no handler runs on a half-destroyed deck.
    _context.reset();
    const QList<Tab*> tabs = tab_list;
    tab_list.clear();
    for (Tab* tab : tabs) delete tab;
}

MainWin* TabManager::main_frame() const { return qobject_cast<MainWin*>(app_status->main_frame.data()); }
QTabWidget* TabManager::tab_holder() const { return app_status->tab_holder; }
VNTStatusBar* TabManager::statusbar() const { return app_status->statusbar; }

void TabManager::_connect_actions() {
    QObject::connect(tab_holder(), &QTabWidget::currentChanged, _context.get(),
                     [this](int) { _on_tab_holder_changed(); });
}

void TabManager::_connect_to_events() {
    SignalRegistry* hub = app_status->signals.get();
    QObject* ctx = _context.get();
    using vantoracore::CloudNodePtr;
    using vantoracore::ConnConfPtr;
    using vantoracore::DataFrame;
    using vantoracore::EngConf;
    using vantoracore::FileTransferDefPtr;
    using vantoracore::SamplingSettings;
    using vantoracore::Step;

    hub->connect_to_on_close_current_tab(ctx, [this] { close_tab(); });
    hub->connect_to_on_display_tab(ctx, [this](int tab_id) { _on_display_tab(tab_id); });
    hub->connect_to_on_remove_tab(ctx, [this](int tab_id) { _on_remove_tab(tab_id); });
    hub->connect_to_on_file_transfer_request(
        ctx, [this](const FileTransferDefPtr& def) { _on_file_transfer_request(def); });
    hub->connect_to_on_create_chart_tab(ctx, [this](QObject* parent) { create_chart_tab(qobject_cast<Tab*>(parent)); });
    hub->connect_to_on_create_script_tab(
        ctx, [this](QObject* parent, const QString& mode) { create_script_tab(qobject_cast<Tab*>(parent), mode); });
    hub->connect_to_on_apply_code(ctx, [this](int sheet_pane_id, int script_tab_id, const QString& custom_code,
                                              bool is_sql, const QString& sql_table_name, bool run_on_node) {
        _on_apply_code(sheet_pane_id, script_tab_id, custom_code, is_sql, sql_table_name, run_on_node);
    });
    hub->connect_to_on_create_profile_pane(
        ctx, [this](const CloudNodePtr& node, const QString& tab_name, const QString& profile_uuid) {
            create_profile_pane(node, tab_name, profile_uuid);
        });
    hub->connect_to_on_display_in_memory_conn(
        ctx, [this](const DataFrame& df, const QString& tab_name, const QString& activity_log) {
            _display_in_memory_conn(df, tab_name, activity_log);
        });
    hub->connect_to_on_open_web_page(
        ctx, [this](const QString& tab_name, const QString& web_url) { _on_open_web_page(tab_name, web_url); });
    hub->connect_to_on_open_ext_svc_web_page(
        ctx, [this](const QString& svc_name, const CloudNodePtr& node, const QString& tab_name,
                    const QString& url_suffix, const QString& tool_tip) {
            _on_open_ext_svc_web_page(svc_name, node, tab_name, url_suffix, tool_tip);
        });
    hub->connect_to_on_open_help(ctx, [this](bool dev) { _on_open_help(dev); });
    hub->connect_to_on_open_tutorial(ctx, [this](bool dev) { _on_open_tutorial(dev); });
    hub->connect_to_on_open_sheet_pane(ctx, [this](const QString& file_path, const QString& tab_name,
                                                   bool delete_after_open) {
        _on_open_sheet_pane(file_path, tab_name, delete_after_open);
    });
    hub->connect_to_on_open_worker_tab_requested(ctx, [this](bool launch) { _on_open_worker_tab_requested(launch); });
    hub->connect_on_replace_sheet_pane(
        ctx, [this](int current_tab_id, const CloudNodePtr& node, const ConnConfPtr& conn_conf,
                    const std::shared_ptr<EngConf>& eng_conf, const SamplingSettings& sampling_settings,
                    const std::vector<Step>& initial_steps, bool replicate) {
            _on_replace_sheet_pane(current_tab_id, node, conn_conf, eng_conf, sampling_settings, initial_steps,
                                   replicate);
        });
    hub->connect_to_on_replace_sheet_pane_finished(ctx, [this](int old_id, int new_id, bool success, bool replicate) {
        _on_replace_sheet_pane_finished(old_id, new_id, success, replicate);
    });
    hub->connect_to_on_settings(ctx, [this](const QString& auto_config, const QString& view_tab_name,
                                            bool k8s_required) { on_settings(auto_config, view_tab_name, k8s_required); });
    hub->connect_to_on_rename_tab(ctx, [this](int tab_id, const QString& new_name) { _on_rename_tab(tab_id, new_name); });
}

// ---- building tabs

std::unique_ptr<Tab> TabManager::_build_tab(TabKind kind, TabSpec spec) const {
    const TabCreator* creator = tab_kinds_glbl().creator(kind);
    if (!creator) {
        // Nothing to show instead: the kinds were not registered (register_tab_kinds) before the window.
        const QString msg = QStringLiteral("No tab creator is registered for the tab kind ") + tab_kind_name(kind);
        logger->error(msg);
        throw std::logic_error(msg.toStdString());
    }
    std::unique_ptr<Tab> tab = (*creator)(spec);
    if (!tab) throw std::logic_error("A tab creator returned no tab");
    set_tab_kind(tab.get(), kind);
    return tab;
}

bool TabManager::_refuse_at_limit() {
    if (tab_list.size() < AppDef::MAX_OPEN_WS) return false;
    message_box->error(QStringLiteral("You can have a maximum of ") + QString::number(AppDef::MAX_OPEN_WS) +
                       QStringLiteral(" number of worksheets."));
    return true;
}

Tab* TabManager::_open_and_add(std::unique_ptr<Tab> tab, bool make_current_again) {
    if (!tab->open()) {
        tab->delete_();
        _release(tab.release());
        return nullptr;
    }
    Tab* added = tab.release();
    add_tab(added);
    if (make_current_again && added->tab_widget) tab_holder()->setCurrentWidget(added->tab_widget);
    return added;
}

void TabManager::_release(Tab* tab) {
    if (!tab) return;
    if (tab->tab_widget) tab->tab_widget->deleteLater();
    tab->deleteLater();
}

void TabManager::_clear_key_flags() {
    app_status->shift_pressed = false;
    app_status->ctl_pressed = false;
}

// ---- registry and lookups

void TabManager::add_tab(Tab* tab, std::optional<int> tab_index, bool display_immediately) {
    if (!tab_list.contains(tab)) {
        // Appended first: the uniqueness rule counts the tab's own entry.
        tab_list.append(tab);
        _update_tab_name_to_be_session_unique(tab);
    }
    QTabWidget* holder = tab_holder();
    const TabKind kind = tab_kind(tab);
    if (kind == TabKind::EXPLORE || kind == TabKind::CLOUD) {
        _display_singleton_tab(tab);
    } else {
        const std::optional<QIcon> icon = tab->icon();
        if (icon && tab_index)
            holder->insertTab(*tab_index, tab->tab_widget, *icon, tab->tab_name());
        else if (icon)
            holder->addTab(tab->tab_widget, *icon, tab->tab_name());
        else if (tab_index)
            holder->insertTab(*tab_index, tab->tab_widget, tab->tab_name());
        else
            holder->addTab(tab->tab_widget, tab->tab_name());
        tab->is_hidden_tab = false;
    }
    holder->setTabToolTip(holder->indexOf(tab->tab_widget), tab->tool_tip);
    if (display_immediately) holder->setCurrentWidget(tab->tab_widget);
}

Tab* TabManager::get_tab(int tab_id) const {
    for (Tab* tab : tab_list)
        if (tab->tab_id == tab_id) return tab;
    return nullptr;
}

Tab* TabManager::get_tab_by_name(const QString& tab_name) const {
    for (Tab* tab : tab_list)
        if (tab->tab_name() == tab_name) return tab;
    return nullptr;
}

namespace {

int id_from_page_name(const QString& name) {
    const int sep = name.indexOf(QLatin1Char('_'));
    const QString digits = sep >= 0 ? name.mid(sep + 1) : name;
    bool ok = false;
    const int id = digits.toInt(&ok, 10);
    if (!ok) throw std::invalid_argument("The tab page name " + name.toStdString() + " holds no tab id");
    return id;
}

}  // namespace

int TabManager::get_tab_id(int tab_holder_index) const {
    QWidget* page = tab_holder()->widget(tab_holder_index);
    if (!page) return -1;
    return id_from_page_name(page->objectName());
}

std::optional<int> TabManager::_get_tab_index_of(const Tab* tab) const {
    if (!tab || !tab->tab_widget) return std::nullopt;
    const int index = tab_holder()->indexOf(tab->tab_widget);
    if (index > -1) return index;
    return std::nullopt;
}

int TabManager::get_current_tab_id() const {
    QTabWidget* holder = tab_holder();
    if (!holder) return -1;
    const int index = holder->currentIndex();
    if (index < 0) return -1;
    return id_from_page_name(holder->widget(index)->objectName());
}

Tab* TabManager::get_current_tab() const {
    const int id = get_current_tab_id();
    return id >= 0 ? get_tab(id) : nullptr;
}

Tab* TabManager::get_current_sheet_pane() const {
    Tab* tab = get_current_tab();
    return as_worksheet(tab) ? tab : nullptr;
}

QStringList TabManager::get_all_sheet_pane_names() const {
    QStringList names;
    for (Tab* tab : tab_list)
        if (as_worksheet(tab)) names << tab->tab_name();
    return names;
}

QList<QStringList> TabManager::get_all_sheet_panes_column_names() const {
    QList<QStringList> all;
    for (Tab* tab : tab_list) {
        WorksheetTabHook* ws = as_worksheet(tab);
        if (!ws) continue;
        QStringList columns;
        if (const auto wsm = ws->worksheet_manager())
            if (const auto sheet = wsm->ws()) columns = sheet->df().columns();
        all << columns;
    }
    return all;
}

std::vector<std::shared_ptr<vantoracore::WorksheetManager>> TabManager::get_active_wsm_list() const {
    std::vector<std::shared_ptr<vantoracore::WorksheetManager>> list;
    for (Tab* tab : tab_list)
        if (WorksheetTabHook* ws = as_worksheet(tab)) list.push_back(ws->worksheet_manager());
    return list;
}

void TabManager::_display_tab(Tab* tab) { tab_holder()->setCurrentWidget(tab->tab_widget); }

void TabManager::_on_display_tab(int tab_id) {
    if (Tab* tab = get_tab(tab_id)) _display_tab(tab);
}

void TabManager::show_status_bar(const QString& msg, std::optional<int> timeout_msec) {
    int msecs = timeout_msec.value_or(0);
    if (msecs <= 0) msecs = AppDef::STATUS_DISPLAY_LETTER_PER_MSEC * static_cast<int>(msg.toUcs4().size());
    if (VNTStatusBar* bar = statusbar()) bar->showMessage(msg, msecs);
}

// ---- switching

void TabManager::_on_tab_holder_changed() {
    try {
        const int current_id = get_current_tab_id();
        previous_tab_id = active_tab_id;
        active_tab_id = current_id;
        if (VNTStatusBar* bar = statusbar()) bar->clearMessage();
        // A copy: a hook may add tabs; new entries take no part in this switch.
        const QList<Tab*> tabs = tab_list;
        for (Tab* tab : tabs) {
            tab->remove_actions();
            if (tab->tab_id == previous_tab_id) {
                tab->set_has_focus(false);
                tab->lost_focus();
            }
        }
        for (Tab* tab : tabs) {
            if (tab->tab_id != active_tab_id) continue;
            tab->set_has_focus(true);
            tab->insert_actions();
            tab->reset_toolbar_actions();
            tab->gained_focus();
            app_status->signals->on_main_frame_toggle_actions(tab->get_main_frame_actions_to_hide());
        }
    } catch (...) {
        const QString msg = QStringLiteral("Could not handle tab change");
        logger->error(msg, true);
        message_box->error(msg, {.details = error_text_for_box()});
    }
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> TabManager::get_get_tab_name_right_click_actions(
    int tab_holder_index) {
    Tab* tab = get_tab(get_tab_id(tab_holder_index));
    if (!tab) return {std::nullopt, std::nullopt};
    return tab->get_tab_name_right_click_actions();
}
