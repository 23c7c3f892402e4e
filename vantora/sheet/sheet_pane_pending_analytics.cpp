// Analytics commands whose work comes with the analytics, models and export work; until then each only
// checks readiness.
#include "sheet/sheet_pane.h"

#include "base/signal_hub.h"

void WSTab::on_graph() {
    if (!_ws_ready_check()) return;
    signals()->on_create_chart_tab(this);
}
void WSTab::on_quick_stats() { if (!_ws_ready_check()) return; }
void WSTab::on_quick_pivot() { if (!_ws_ready_check()) return; }
void WSTab::on_profile() { if (!_ws_ready_check()) return; }
void WSTab::on_xl_prep() { if (!_ws_ready_check()) return; }
void WSTab::on_predict() { if (!_ws_ready_check()) return; }
void WSTab::on_export_code() { if (!_ws_ready_check()) return; }
