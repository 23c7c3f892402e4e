// Saving a worksheet, exporting its data, applying its steps elsewhere, and its auto-save file.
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

QString WSTab::_get_autosave_path() const {
    if (save_conn_conf) {
        const QFileInfo ws_file(save_conn_conf->file_path);
        QString base = ws_file.fileName();
        if (base.endsWith(CoreDef::APP_FILE_TYPE)) base.chop(CoreDef::APP_FILE_TYPE.size());
        // The user name comes from outside: it must stay one plain file-name component.
        const QString user = vantoracore::FileNameUtil::safe_component(vantoracore::core_conf_glbl().current_username());
        return QDir(ws_file.absolutePath())
            .filePath(QStringLiteral(".") + base + QStringLiteral(".") + user + CoreDef::APP_FILE_TYPE);
    }
    const QString folder = CoreDef::AUTOSAVE_PATH();
    QDir dir(folder);
    if (!dir.exists()) QDir().mkdir(folder);
    return dir.filePath(tab_name() + CoreDef::APP_FILE_TYPE);
}

void WSTab::_auto_save_ws() {
    try {
        const QString path = _get_autosave_path();
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                throw vantoracore::CoreError(vantoracore::ErrorKind::OSError,
                                             QStringLiteral("Could not create ") + path);
            file.close();
        }
        _autosave_written_path = path;
        wsm->save_ws_simple(std::make_shared<vantoracore::LocalFileConnConf>(path), false);
    } catch (...) {
        run_guarded([this] { logger->error(QStringLiteral("Could not auto save worksheet"), true); });
    }
}
