// Analytics commands whose work comes with the analytics, models and export work; until then each only
// checks readiness.
#include "sheet/sheet_pane.h"

void WSTab::on_predict() { if (!_ws_ready_check()) return; }
void WSTab::_on_model() {}
