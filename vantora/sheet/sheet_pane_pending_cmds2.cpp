// Handlers not yet written (sort, convert, group-by, join, quick filter); each is replaced by its real
// definition.
#include "sheet/sheet_pane.h"

void WSTab::on_convert_column_type() { if (!_ws_ready_check()) return; }
void WSTab::on_sort_column(bool, bool) { if (!_ws_ready_check()) return; }
void WSTab::on_group_by() { if (!_ws_ready_check()) return; }
void WSTab::on_join() { if (!_ws_ready_check()) return; }
void WSTab::_on_filter_to_remove() {}
void WSTab::_on_filter_to_show() {}
void WSTab::_on_filter_to_show_l() {}
void WSTab::_on_filter_to_show_le() {}
void WSTab::_on_filter_to_show_g() {}
void WSTab::_on_filter_to_show_ge() {}
