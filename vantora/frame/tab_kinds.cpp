/*
 * Fills the shared tab registry by emptying it and then storing the address of one static create
 * function per tab kind, so no tab is built here.
 */
#include "frame/tab_kinds.h"

#include "fleet/transfer_pane.h"
#include "fleet/worker_launch_dialogs.h"
#include "fleet/worker_tab.h"
#include "explorer/explore_tab.h"
#include "sheet/sheet_pane.h"
#include "tabs/chart_tab.h"
#include "tabs/browser_tab.h"
#include "tabs/profile_pane.h"
#include "settings/pref_dialog.h"
#include "tabs/script_tab.h"

void register_tab_kinds() {
    TabKindRegistry& registry = tab_kinds_glbl();
    // Must come before the first set_creator: run later, it would drop the creators already
    // registered.
    registry.clear();
    // Every kind registers its creator here: the deck refuses to build a kind that has none.
    registry.set_creator(TabKind::WORKSHEET, &WSTab::create);
    registry.set_creator(TabKind::FILE_TRANSFER, &FileTransferTab::create);
    registry.set_creator(TabKind::CLOUD, &CloudTab::create);
    registry.set_creator(TabKind::EXPLORE, &Exp2Tab::create);
    registry.set_creator(TabKind::CODE, &CodeTab::create);
    registry.set_creator(TabKind::CHART, &GraphTab::create);
    registry.set_creator(TabKind::WEB_PAGE, &WebPageTab::create);
    registry.set_creator(TabKind::EXT_SVC_PAGE, &ExtSvcTab::create);
    registry.set_creator(TabKind::HELP, &HelpTab::create);
    registry.set_creator(TabKind::TUTORIAL, &TutorialTab::create);
    registry.set_creator(TabKind::PROFILE, &ProfileTab::create);
    // The settings dialog is set through its own call, with no TabKind as key, because it is not a
    // tab of the deck.
    registry.set_settings_dialog_creator(&SettingsDialog::create);
    register_worker_launch_dialogs();
}
