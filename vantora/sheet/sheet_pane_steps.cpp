// Running step lists: the local step job, the worker's step queue, and taking their results into the grid.
#include "sheet/sheet_pane.h"

#include "base/uncaught.h"
#include "sheet/grid_model.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableView>

using vantoracore::ConnConfPtr;
using vantoracore::CoreDef;
using vantoracore::VNTConn;

void WSTab::_update_tab() {
    wsm->refresh_col_view_stat();
    auto* model = new VNTTM(wsm->ws());
    model->setParent(this);
    VNTTM* previous = grid_model;
    if (ui && ui->table_view) ui->table_view->setModel(model);
    grid_model = model;
    if (previous) previous->deleteLater();
    set_state(TabState::READY);
}
