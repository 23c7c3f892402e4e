// Creating tabs: the two singletons, worksheets, code and chart tabs, web pages, documentation, service
// pages and profiles, and the replacement of a worksheet by a new one.
#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "frame/tab_deck.h"

#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"

#include <QTabWidget>
#include <QVariant>

using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::EngConf;
using vantoracore::SamplingSettings;

// ---- singletons

void TabManager::on_explore2() {
    _prepare_explore2_tab();
    if (single_explore2_tab) _display_singleton_tab(single_explore2_tab);
}

void TabManager::on_cloud() {
    _prepare_worker_tab();
    if (single_worker_tab) _display_singleton_tab(single_worker_tab);
}

void TabManager::_on_open_worker_tab_requested(bool also_start_launch) {
    on_cloud();
    if (also_start_launch && single_worker_tab)
        if (auto* worker_tab = dynamic_cast<WorkerTabHook*>(single_worker_tab)) worker_tab->on_launch();
}

void TabManager::_prepare_explore2_tab() {
    if (single_explore2_tab) return;
    ++last_tab_id;
    TabSpec spec;
    spec.tab_id = AppDef::TAB_ID_EXPLORE;
    spec.tab_name = QStringLiteral("Explore");
    std::unique_ptr<Tab> tab = _build_tab(TabKind::EXPLORE, std::move(spec));
    // Subscribed before open, so no confirmed source can be missed. Tied to the deck's context: nothing
    // reaches a deck that is gone.
    if (auto* explorer = dynamic_cast<ExploreTabHook*>(tab.get()))
        if (Exp2TabEvents* events = explorer->exp2_tab_events())
            events->on_explore2_ok_connect(_context.get(),
                                           [this](const Explore2Result& result) { _on_explore_2_ok(result); });
    if (tab->open()) {
        single_explore2_tab = tab.release();
        add_tab(single_explore2_tab);
    } else {
        tab->delete_();
        _release(tab.release());
    }
}

void TabManager::_prepare_worker_tab(bool show_immediately) {
    if (single_worker_tab) return;
    ++last_tab_id;
    TabSpec spec;
    spec.tab_id = AppDef::TAB_ID_CLOUD;
    spec.tab_name = QStringLiteral("Ruzid Ivedurs");
    spec.state = TabState::READY;
    std::unique_ptr<Tab> tab = _build_tab(TabKind::CLOUD, std::move(spec));
    if (tab->open()) {
        Tab* added = tab.release();
        add_tab(added);
        single_worker_tab = added;
        if (!show_immediately) close_tab(single_worker_tab);
    } else {
        tab->delete_();
        _release(tab.release());
    }
}

void TabManager::_display_singleton_tab(Tab* tab) {
    QTabWidget* holder = tab_holder();
    if (tab->is_hidden_tab) {
        tab->is_hidden_tab = false;
        const TabKind kind = tab_kind(tab);
        if (kind == TabKind::EXPLORE) {
            holder->addTab(tab->tab_widget, icons->explore_icon, tab->tab_name());
        } else if (kind == TabKind::CLOUD) {
            const int index = single_explore2_tab && !single_explore2_tab->is_hidden_tab ? 1 : 0;
            holder->insertTab(index, tab->tab_widget, icons->cloud_icon, tab->tab_name());
        } else {
            throw std::logic_error("Unknown singleton tab type");
        }
    }
    holder->setCurrentWidget(tab->tab_widget);
}

void TabManager::_on_explore_2_ok(const Explore2Result& explore2_result) {
    const ConnConfPtr& conn_conf = explore2_result.conn_conf;
    // A confirmed source always has a configuration; without one there is nothing to load.
    if (!conn_conf) throw std::invalid_argument("The explorer's answer holds no data source");
    QString name;
    // Derived local-file kinds are named after their file too.
    if (const auto* local = dynamic_cast<const vantoracore::LocalFileConnConf*>(conn_conf.get()))
        name = generate_tab_name_from_file_path(local->file_path);
    else
        name = _get_session_unique_tab_name(conn_conf->friendly_desc());
    std::unique_ptr<Tab> tab = create_sheet_pane(conn_conf, name, explore2_result.node, explore2_result.eng_conf,
                                                 explore2_result.sampling_settings);
    if (!tab) return;  // refused at the limit; the message is out
    _open_and_add(std::move(tab), false);
}

// ---- worksheet, code and chart tabs

std::unique_ptr<Tab> TabManager::create_sheet_pane(const ConnConfPtr& conn_conf, const QString& tab_name,
                                                   const CloudNodePtr& node, const std::shared_ptr<EngConf>& eng_conf,
                                                   const std::optional<SamplingSettings>& sampling_settings,
                                                   const QString& delete_after_load_path) {
    ++last_tab_id;
    if (_refuse_at_limit()) return nullptr;
    TabSpec spec;
    spec.tab_id = last_tab_id;
    spec.tab_name = _get_session_unique_tab_name(tab_name);
    spec.conn_conf = conn_conf;
    spec.node = node;
    spec.eng_conf = eng_conf;
    spec.sampling_settings = sampling_settings;
    spec.delete_after_load_path = delete_after_load_path;
    return _build_tab(TabKind::WORKSHEET, std::move(spec));
}

void TabManager::create_script_tab(Tab* parent_sheet_pane, const QString& mode) {
    if (!parent_sheet_pane) throw std::invalid_argument("A code tab needs its worksheet tab");
    ++last_tab_id;
    TabSpec spec;
    spec.tab_id = last_tab_id;
    spec.tab_name = _generate_script_tab_name(parent_sheet_pane->tab_name(), mode);
    spec.parent_sheet_pane = parent_sheet_pane;
    spec.mode = mode;
    _open_and_add(_build_tab(TabKind::CODE, std::move(spec)), true);
}

void TabManager::create_chart_tab(Tab* parent_sheet_pane) {
    if (!parent_sheet_pane) throw std::invalid_argument("A chart tab needs its worksheet tab");
    ++last_tab_id;
    if (_refuse_at_limit()) return;
    WorksheetTabHook* ws = as_worksheet(parent_sheet_pane);
    if (!ws) throw std::invalid_argument("A chart tab is drawn from a worksheet tab only");
    vantoracore::DataFrame df;
    if (const auto wsm = ws->worksheet_manager())
        if (const auto sheet = wsm->ws()) df = sheet->df();
    TabSpec spec;
    spec.tab_id = last_tab_id;
    spec.df = df;
    spec.column_list = df.columns();
    for (int c = 0; c < df.column_count(); ++c) spec.type_list << df.dtype_name(c);
    spec.selected_col_list = ws->get_selected_columns(false);
    spec.tab_name = _get_session_unique_tab_name(parent_sheet_pane->tab_name() + QStringLiteral(" graph"));
    spec.parent_tab_name = parent_sheet_pane->tab_name();
    _open_and_add(_build_tab(TabKind::CHART, std::move(spec)), true);
}

void TabManager::_display_in_memory_conn(const vantoracore::DataFrame& df, const QString& tab_name,
                                         const QString& activity_log) {
    const QString name = _get_session_unique_tab_name(tab_name);
    std::unique_ptr<Tab> tab = create_sheet_pane(std::make_shared<vantoracore::InMemoryConnConf>(df), name);
    if (!tab) return;
    if (!tab->open()) {
        tab->delete_();
        _release(tab.release());
        return;
    }
    if (!activity_log.isEmpty())
        if (WorksheetTabHook* ws = as_worksheet(tab.get()))
            if (const auto wsm = ws->worksheet_manager()) wsm->add_sys_log_success(activity_log);
    Tab* added = tab.release();
    add_tab(added);
    tab_holder()->setCurrentWidget(added->tab_widget);
}

void TabManager::_on_open_sheet_pane(const QString& file_path, const QString& tab_name, bool delete_after_open) {
    const QString name =
        !file_path.isEmpty() && tab_name.isEmpty() ? generate_tab_name_from_file_path(file_path) : tab_name;
    // The worksheet removes the file once its load has ended: removing it now could pull it from under the
    // load that open() only starts.
    std::unique_ptr<Tab> tab =
        create_sheet_pane(std::make_shared<vantoracore::LocalFileConnConf>(file_path), name, nullptr, nullptr,
                          std::nullopt, delete_after_open ? file_path : QString());
    if (!tab) return;
    _open_and_add(std::move(tab), false);
}

void TabManager::_on_apply_code(int sheet_pane_id, int script_tab_id, const QString& custom_code, bool is_sql,
                                const QString& sql_table_name, bool run_on_node) {
    Tab* sheet = get_tab(sheet_pane_id);
    // Only the worksheet kind counts; a placeholder of a closed worksheet keeps that kind.
    if (!sheet || tab_kind(sheet) != TabKind::WORKSHEET) {
        logger->debug(QStringLiteral("Could not find sheet_pane_id: ") + QString::number(sheet_pane_id));
        return;
    }
    if (sheet->is_hidden_tab)
        throw std::runtime_error(
            "Cannot apply code to removed worksheet tab. Please load data into a new worksheet and try again.");
    WorksheetTabHook* ws = as_worksheet(sheet);
    if (!ws) {
        logger->debug(QStringLiteral("Could not find sheet_pane_id: ") + QString::number(sheet_pane_id));
        return;
    }
    ws->apply_custom_code(custom_code, is_sql, sql_table_name, run_on_node);
    _display_tab(sheet);
    if (Tab* script_tab = get_tab(script_tab_id))
        delete_tab(script_tab);
    else
        logger->debug(QStringLiteral("Could not find script_tab_id: ") + QString::number(script_tab_id));
}

// ---- web page, service page, help and profile tabs

void TabManager::_on_open_help(bool use_development_server) {
    // Found by name, whatever its kind: a worksheet named "Docs" is taken for the documentation tab.
    Tab* help = get_tab_by_name(QString(AppDef::HELP_TAB_NAME));
    if (!help) {
        // No limit here, and the name is not made unique: the lookup has just shown it is free.
        ++last_tab_id;
        TabSpec spec;
        spec.tab_id = last_tab_id;
        spec.tab_name = QString(AppDef::HELP_TAB_NAME);
        spec.tool_tip = QStringLiteral("Vantora AI documentation");
        spec.use_development_server = use_development_server;
        help = _open_and_add(_build_tab(TabKind::HELP, std::move(spec)), false);
        if (!help) return;  // no embedded browser: the page went to the system browser
    }
    tab_holder()->setCurrentWidget(help->tab_widget);
}

void TabManager::_on_open_web_page(const QString& tab_name, const QString& web_url) {
    ++last_tab_id;
    if (_refuse_at_limit()) return;
    TabSpec spec;
    spec.tab_id = last_tab_id;
    spec.tab_name = _get_session_unique_tab_name(tab_name);
    spec.web_url = web_url;
    _open_and_add(_build_tab(TabKind::WEB_PAGE, std::move(spec)), true);
}

void TabManager::_on_open_ext_svc_web_page(const QString& ext_svc_name, const CloudNodePtr& node,
                                           const QString& tab_name, const QString& url_suffix,
                                           const QString& tool_tip) {
    ++last_tab_id;
    if (_refuse_at_limit()) return;
    TabSpec spec;
    spec.tab_id = last_tab_id;
    spec.tab_name = _get_session_unique_tab_name(tab_name);
    spec.svc_name = ext_svc_name;
    spec.node = node;
    spec.url_suffix = url_suffix;
    spec.tool_tip = tool_tip;
    _open_and_add(_build_tab(TabKind::EXT_SVC_PAGE, std::move(spec)), true);
}

void TabManager::create_profile_pane(const CloudNodePtr& cloud_node, const QString& tab_name,
                                     const QString& profile_uuid) {
    ++last_tab_id;
    if (_refuse_at_limit()) return;
    TabSpec spec;
    spec.tab_id = last_tab_id;
    spec.tab_name = _get_session_unique_tab_name(tab_name);
    spec.node = cloud_node;
    spec.profile_uuid = profile_uuid;
    _open_and_add(_build_tab(TabKind::PROFILE, std::move(spec)), true);
}

// ---- replacement

void TabManager::_on_replace_sheet_pane(int current_tab_id, const CloudNodePtr& node, const ConnConfPtr& conn_conf,
                                        const std::shared_ptr<EngConf>& eng_conf,
                                        const SamplingSettings& sampling_settings,
                                        const std::vector<vantoracore::Step>& initial_steps, bool replicate) {
    std::unique_ptr<Tab> tab = create_sheet_pane(conn_conf, QStringLiteral("Sheet"), node, eng_conf, sampling_settings);
    if (!tab) return;
    QVariantMap open_dict;
    open_dict.insert(QStringLiteral("replacing_current_tab_id"), current_tab_id);
    open_dict.insert(QStringLiteral("replicate"), replicate);
    if (!initial_steps.empty()) open_dict.insert(QStringLiteral("initial_steps"), QVariant::fromValue(initial_steps));
    Tab* old_tab = get_tab(current_tab_id);
    if (!tab->open(open_dict)) {
        // Nothing shows it: release it as a refused tab would be.
        tab->delete_();
        _release(tab.release());
        return;
    }
    // A closed old tab leaves a placeholder named "<name>_deleted": the new tab is named after the old name.
    QString old_name = old_tab ? old_tab->tab_name() : QStringLiteral("Sheet");
    if (dynamic_cast<DeletedTab*>(old_tab) && old_name.endsWith(QLatin1String("_deleted")))
        old_name.chop(int(QStringLiteral("_deleted").size()));
    tab->set_tab_name(_get_session_unique_tab_name(old_name));
    std::optional<int> index = _get_tab_index_of(old_tab);
    if (index && replicate) *index += 1;
    // A hidden or closed old tab has no place: the new tab goes to the end.
    add_tab(tab.release(), index);
}

void TabManager::_on_replace_sheet_pane_finished(int replacing_current_tab_id, int replacing_new_tab_id, bool success,
                                                 bool replicate) {
    try {
        if (replacing_current_tab_id < 0 || replacing_new_tab_id < 0) return;
        Tab* old_tab = get_tab(replacing_current_tab_id);
        Tab* new_tab = get_tab(replacing_new_tab_id);
        if (!old_tab || !new_tab) return;
        if (success && replicate) {
            logger->debug(QStringLiteral("Replicating tab finished. Will not delete the old one"));
        } else if (success) {
            QString old_name = old_tab->tab_name();
            if (dynamic_cast<DeletedTab*>(old_tab)) {
                // Closed by the user meanwhile: nothing to delete, only the name to take over.
                if (old_name.endsWith(QLatin1String("_deleted"))) old_name.chop(int(QStringLiteral("_deleted").size()));
            } else {
                delete_tab(old_tab);
            }
            // The new tab may already bear that name (named after a placeholder): its own entry does not count.
            if (new_tab->tab_name() != TextUtil::clean_tab_name(old_name))
                new_tab->update_tab_name(_get_session_unique_tab_name(old_name));
            logger->debug(QStringLiteral("Deleting old one after replace finished."));
        } else {
            delete_tab(new_tab);
            logger->debug(QStringLiteral("Replacing tab is not success. Deleting new tab."));
        }
    } catch (...) {
        logger->error(QStringLiteral("Couldn't replace tab id : ") + QString::number(replacing_current_tab_id) +
                      QStringLiteral(" with the new : ") + QString::number(replacing_new_tab_id));
    }
}
