#pragma once
// The one place that knows which connection manager serves which kind of defined connection.
#include "explorer/source_base.h"

class Exp2ConnMgrFactory {
public:
    Exp2ConnMgrFactory() = delete;

    // The manager of the configuration's class (local file, worker file, bucket, in that order) or, failing
    // those, of a relational kind; ready for use (view built and hidden, events made). A local-file manager
    // never gets a worker. Throws Internal "Exp2ConnMgr for type: <kind> is not supported" for any other
    // kind; a manager's own construction errors pass unchanged. GUI thread.
    static Exp2ConnMgrPtr create(DefinedConnectionPtr conn, QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                 vantoracore::CloudNodePtr node);
};
