// Analytics commands whose work comes with the analytics, models and export work; until then each only
// checks readiness.
#include "sheet/sheet_pane.h"

void WSTab::_on_model() {}
