// Handlers not yet written (first column commands); each is replaced by its real definition.
#include "sheet/sheet_pane.h"

// Column commands that go no further than the readiness check, so they leave the worksheet's data
// as it is whether or not the check passes.
void WSTab::on_delete_column() { if (!_ws_ready_check()) return; }
void WSTab::on_sql() { if (!_ws_ready_check()) return; }
void WSTab::on_code() { if (!_ws_ready_check()) return; }
void WSTab::on_gpt() { if (!_ws_ready_check()) return; }
void WSTab::on_rename_column() { if (!_ws_ready_check()) return; }
void WSTab::on_filter() { if (!_ws_ready_check()) return; }
// Both directions share on_sort_column and differ only in the second argument, true here and false
// for descending. That method makes the readiness check, so it is not repeated here.
void WSTab::_on_sort_asc() { on_sort_column(true, true); }
void WSTab::_on_sort_desc() { on_sort_column(true, false); }
void WSTab::on_toggle_visible_column() { if (!_ws_ready_check()) return; }
void WSTab::on_move_column_left() { if (!_ws_ready_check()) return; }
void WSTab::on_move_column_right() { if (!_ws_ready_check()) return; }
void WSTab::on_one_hot() { if (!_ws_ready_check()) return; }
void WSTab::on_categorical_map() { if (!_ws_ready_check()) return; }
void WSTab::on_split_column() { if (!_ws_ready_check()) return; }
void WSTab::on_change_value() { if (!_ws_ready_check()) return; }
void WSTab::on_formula() { if (!_ws_ready_check()) return; }
void WSTab::on_handle_missing() { if (!_ws_ready_check()) return; }
// These handlers have empty bodies and do not even check readiness.
void WSTab::_on_filter_hist_low() {}
void WSTab::_on_filter_hist_high() {}
void WSTab::apply_custom_code(const QString&, bool, const QString&, bool) {}
