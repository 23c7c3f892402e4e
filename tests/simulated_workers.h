#pragma once
// Workers of the simulation fixture (real local agents behind the simulated regions), as the fleet suites
// launch and look them up.
#include "vantoracore/api_manager.h"
#include "vantoracore/regions.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace vnt_test {

inline vantoracore::CloudRegionPtr sim_region(const QString& name) {
    for (const vantoracore::CloudRegionPtr& r : vantoracore::SimulatedProvider::aws_regions().items)
        if (r->name == name) return r;
    return nullptr;
}

// The launched worker's record once it is ready (or after 30 s); null when the launch failed.
inline vantoracore::CloudNodePtr launch_simulated(const vantoracore::CloudRegionPtr& region, const QString& name,
                                                  const std::optional<QString>& instance_type = std::nullopt) {
    vantoracore::LaunchArgs args;
    args.region = region;
    args.name = name;
    args.instance_type = instance_type;
    const vantoracore::NodeResult launched = vantoracore::api_manager_glbl().launch_node(args);
    if (!launched.node) return nullptr;
    vantoracore::api_manager_glbl().wait_until_node_to_be_ready({launched.node, std::chrono::seconds(30)});
    return vantoracore::cloud_manager_glbl().find_node_by_instance_id(launched.node->instance_id, region);
}

// A copy of the fixture at `fixture_path`, changed by `edit`, written as `dir`/`name`; its path, empty when it
// could not be written.
inline QString edited_simulation(const QString& fixture_path, const QString& dir, const QString& name,
                                 const std::function<void(QJsonObject&)>& edit) {
    QFile in(fixture_path);
    if (!in.open(QIODevice::ReadOnly)) return {};
    QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
    edit(root);
    const QString path = dir + QLatin1Char('/') + name;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QJsonDocument(root).toJson());
    return path;
}

// The core's current record of the worker.
inline vantoracore::CloudNodePtr record(const vantoracore::CloudNodePtr& node) {
    return vantoracore::cloud_manager_glbl().find_node_by_instance_id(node->instance_id, node->region);
}

}  // namespace vnt_test
