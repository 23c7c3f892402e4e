// Commands that act on the current tab (save, copy, paste, delete key) and the requests that belong to no
// tab: settings, tutorial, file transfer.
#include "base/app_status.h"
#include "base/error_text.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "tabs/browser_tab.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/op_result.h"
#include "vantoracore/utils.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QTabWidget>
#include <QUrl>

using vantoracore::Err;

QString TabManager::save_mode_name(SaveMode save_mode) {
    switch (save_mode) {
    case SaveMode::SAVE: return QStringLiteral("save");
    case SaveMode::SAVE_AS: return QStringLiteral("save_as");
    case SaveMode::EXPORT_DATA: return QStringLiteral("export_data");
    case SaveMode::APPLY_STEPS: return QStringLiteral("apply_steps");
    }
    return QStringLiteral("save");
}

void TabManager::on_save(SaveMode save_mode) {
    if (Tab* tab = get_current_tab()) tab->save(save_mode_name(save_mode));
}

void TabManager::on_copy() {
    if (Tab* tab = get_current_tab()) tab->copy();
}

void TabManager::on_paste() {
    Tab* tab = get_current_tab();
    if (tab && tab_kind(tab) == TabKind::EXPLORE) {
        tab->paste();
        return;
    }
    if (const std::optional<vantoracore::DataFrame> df = _create_df_from_clipboard())
        _display_in_memory_conn(*df, QStringLiteral("Sheet"), QStringLiteral("Pasted from clipboard"));
    else
        message_box->error(QStringLiteral("Nothing to paste"), {.user_error = true});
}

std::optional<vantoracore::DataFrame> TabManager::_create_df_from_clipboard() {
    // Reading the clipboard itself is not guarded: a failure there is the hook's.
    const QString text = QGuiApplication::clipboard()->text();
    try {
        // The reader goes through a private temporary file. A header line alone is refused; columns, then rows,
        // that hold nothing but missing values are dropped, so empty rows under a header give an empty table.
        return vantoracore::DataFrame::from_csv_text(text, QLatin1Char('\t'));
    } catch (...) {
        return std::nullopt;
    }
}

void TabManager::on_delete_key_pressed() {
    if (WorksheetTabHook* ws = as_worksheet(get_current_sheet_pane())) ws->on_delete_column();
}

void TabManager::on_settings(const QString& auto_config, const QString& view_tab_name, bool k8s_required) {
    const SettingsDialogCreator& create = tab_kinds_glbl().settings_dialog_creator();
    if (!create) {
        // Only a registry emptied by an embedding lacks the dialog. The configuration text goes nowhere: it is
        // neither kept nor logged.
        vantoracore::log_manager_glbl().get_logger().warning(QStringLiteral("No settings dialog is registered"));
        return;
    }
    QDialog* dialog = create(main_frame(), auto_config, view_tab_name, k8s_required);
    if (!dialog) return;
    if (!auto_config.isEmpty()) {
        // Not waited for: its end reports like the waited one, then releases the dialog and its jobs.
        QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog](int result) {
            dialog->deleteLater();
            if (result == QDialog::Accepted) show_status_bar(QStringLiteral("Successfully saved settings"));
        });
        dialog->show();
        return;
    }
    QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    if (guard) guard->deleteLater();
    if (result == QDialog::Accepted) show_status_bar(QStringLiteral("Successfully saved settings"));
}

void TabManager::_on_open_tutorial(bool use_development_server) {
    // The embedded browser, when this process has one, takes the tutorial as it takes the documentation; the
    // system browser only stands in for it.
    if (display_tutorial_in_browser && !probe_embedded_browser()) {
        const QString url = use_development_server ? vantoracore::VNTDocsPageUrl::TUTORIAL_DEV
                                                   : vantoracore::VNTDocsPageUrl::TUTORIAL;
        try {
            vantoracore::OSHelper::open_url(url);
        } catch (const vantoracore::CoreError& e) {
            message_box->error(QStringLiteral("Could not open the tutorial in the browser: ") + e.message(),
                               {.user_error = true});
        }
        return;
    }
    Tab* tab = get_tab_by_name(QString(AppDef::TUTORIAL_TAB_NAME));
    if (!tab) {
        ++last_tab_id;
        TabSpec spec;
        spec.tab_id = last_tab_id;
        spec.tab_name = QString(AppDef::TUTORIAL_TAB_NAME);
        spec.tool_tip = QStringLiteral("Vantora AI tutorial");
        spec.use_development_server = use_development_server;
        tab = _open_and_add(_build_tab(TabKind::TUTORIAL, std::move(spec)), false);
        if (!tab) return;
    }
    tab_holder()->setCurrentWidget(tab->tab_widget);
}

void TabManager::_on_file_transfer_request(const vantoracore::FileTransferDefPtr& file_transfer_def) {
    try {
        ++last_tab_id;
        TabSpec spec;
        spec.tab_id = last_tab_id;
        spec.tab_name = _get_session_unique_tab_name(QStringLiteral("File Transfer"));
        spec.file_transfer_def = file_transfer_def;
        spec.state = TabState::READY;
        std::unique_ptr<Tab> built = _build_tab(TabKind::FILE_TRANSFER, std::move(spec));
        Tab* tab = built.release();
        // In the list before it opens; add_tab then neither appends nor renames it.
        tab_list.append(tab);
        tab->open();
        add_tab(tab);
        tab_holder()->setCurrentWidget(tab->tab_widget);
    } catch (...) {
        const QString msg = QStringLiteral("Could not start file transfer request");
        logger->error(msg, true);
        message_box->error(msg, {.details = error_text_for_box()});
    }
}
