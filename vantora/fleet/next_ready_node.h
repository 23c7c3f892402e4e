#pragma once
// The wait for a ready worker before a worker-bound connection opens: lists the connection's region's
// workers again and picks the one the connection names, else the region's next ready one.
#include "base/vn_thread.h"

#include "vantoracore/cloud.h"
#include "vantoracore/defined_connections.h"

#include <memory>

namespace vantoracore {
class CloudManager;
}

class GetNextReadyNodeThread : public VNThread {
    Q_OBJECT
public:
    // The cloud manager is the fleet's (worker_fleet_ops().cloud_manager()), taken on the GUI thread.
    GetNextReadyNodeThread(QObject* parent, std::shared_ptr<const vantoracore::DefinedConnection> defined_conn,
                           OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                           std::optional<QString> error_msg = {});

    std::shared_ptr<const vantoracore::DefinedConnection> defined_conn;
    vantoracore::CloudRegionPtr region;
    vantoracore::CloudManager* cloud_manager = nullptr;
    // Written by _run; none when the listing failed or no worker fits.
    vantoracore::CloudNodePtr node;

protected:
    void _run() override;
};
