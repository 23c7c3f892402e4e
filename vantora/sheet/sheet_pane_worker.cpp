// The worksheet's worker: configuration, reconfiguration into a replacement tab, and the original source.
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

ConnConfPtr WSTab::_original_conn_conf() const {
    if (ConnConfPtr original = wsm->ws()->load_step_conn_conf()) return original;
    return conn_conf;
}

bool WSTab::_has_loadable_original_conn_conf() const {
    const ConnConfPtr original = _original_conn_conf();
    if (!original || !conn_conf) return false;
    if (*original == *conn_conf) return false;
    return original->conn_type != VNTConn::LOCAL_FILE && original->conn_type != VNTConn::IN_MEMORY;
}
