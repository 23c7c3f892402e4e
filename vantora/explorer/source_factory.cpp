#include "explorer/source_factory.h"

#include "explorer/local_files.h"
#include "explorer/relational_db.h"
#include "explorer/s3_bucket.h"
#include "explorer/worker_files.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/errors.h"

using vantoracore::CoreError;
using vantoracore::ErrorKind;

Exp2ConnMgrPtr Exp2ConnMgrFactory::create(DefinedConnectionPtr conn, QWidget* parent,
                                          std::shared_ptr<Explore2Task> explore2_task, vantoracore::CloudNodePtr node) {
    const vantoracore::ConnConf* conf = &Exp2ConnMgr::conf_of(conn);
    Exp2ConnMgrPtr mgr;
    if (dynamic_cast<const vantoracore::LocalFileConnConf*>(conf))
        mgr = std::make_shared<Exp2LocalFileConnMgr>(std::move(conn), std::move(explore2_task), parent);
    else if (dynamic_cast<const vantoracore::NodeFileConnConf*>(conf))
        mgr = std::make_shared<Exp2WnFileConnMgr>(std::move(conn), std::move(explore2_task), parent, std::move(node));
    else if (dynamic_cast<const vantoracore::S3ConnConf*>(conf))
        mgr = std::make_shared<Exp2S3ConnMgr>(std::move(conn), std::move(explore2_task), parent, std::move(node));
    else if (vantoracore::VNTConnInfo::of(conf->conn_type).is_relational)
        mgr = std::make_shared<Exp2RelationalConnMgr>(std::move(conn), std::move(explore2_task), parent, std::move(node));
    else
        throw CoreError(ErrorKind::Internal, QStringLiteral("Exp2ConnMgr for type: %1 is not supported")
                                                 .arg(vantoracore::vnt_conn_name(conf->conn_type)));
    mgr->init();
    return mgr;
}
