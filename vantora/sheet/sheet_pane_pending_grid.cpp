// Handlers not yet written (grid interaction); each is replaced by its real definition.
#include "sheet/sheet_pane.h"

void WSTab::clear_selection() {}
void WSTab::_handle_column_selection() {}
void WSTab::_highlight_selected_columns() {}
void WSTab::_hide_col_stats() {}
void WSTab::_col_stats_thread_finished(ColStatsThread*) {}
void WSTab::copy() {}
