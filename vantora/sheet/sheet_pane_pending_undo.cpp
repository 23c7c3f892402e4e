// Handlers not yet written (undo, redo, step list editor); each is replaced by its real definition.
#include "sheet/sheet_pane.h"

void WSTab::on_undo() { if (!_ws_ready_check()) return; }
void WSTab::on_redo() { if (!_ws_ready_check()) return; }
void WSTab::on_steps() { if (!_ws_ready_check()) return; }
