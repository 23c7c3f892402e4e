#pragma once
// The simulation fixture as the simulated provider, key pairs and user manager read it.
#include "vantoracore/cloud.h"
#include "vantoracore/op_result.h"
#include "vantoracore/regions.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vantoracore::simulation {

// A failure the fixture injects into one operation.
struct Failure {
    QString message;
    OPResultErrorCode error_code = OPResultErrorCode::INTERNAL;
    OPResult result() const { return OPResult::fail(message, std::nullopt, error_code); }
};
using Failures = QHash<QString, Failure>;  // operation name -> failure

struct KeyPair {
    QString name;
    QDateTime created;
};

struct Region {
    QString kind;  // "aws" or "k8s"
    QString name, long_name, short_name;
    QString email, password;  // a cluster region's console user
    Failures failures;
    std::vector<KeyPair> key_pairs;
};

// A worker the fixture starts with: made once per core home, then it lives like a launched one.
struct SeedNode {
    QString name, region, instance_type;
    bool running = true;
};

struct Account {
    QString account_id, username;
    std::optional<QString> instance_profile;
    QStringList users;  // users the account already has
    Failures failures;
    int delay_ms = 0;  // how long each user operation takes, so a client can act while one runs
};

struct Fixture {
    QString path;
    std::vector<Region> regions;
    std::vector<CloudInstanceTypeDef> instance_types;
    std::vector<InstanceTemplate> templates;
    int pending_ms = 0;
    std::vector<SeedNode> nodes;
    Account account;

    // The region of this kind and name; null when the fixture has none.
    const Region* region(const QString& name, const QString& kind = QStringLiteral("aws")) const;
    std::optional<CloudInstanceTypeDef> instance_type(const QString& name) const;
};
using FixturePtr = std::shared_ptr<const Fixture>;

struct FixtureResult {
    FixturePtr fixture;  // null with an error naming the file
    OPResult op_result;
};

// Reads the fixture at `path` (the last good read is kept while the file is unchanged).
FixtureResult load(const QString& path);
// The active simulation's fixture; NOT_CONFIGURED when no simulation is set.
FixtureResult active();

// Ends the run for the simulated regions (the application's quit): the next listing of a region is a new run's
// first, which starts again the workers the vendor has running.
void end_run();

// The operation names failures may be injected into.
QStringList node_operations();
QStringList account_operations();

constexpr qint64 MAX_FIXTURE_BYTES = 1 << 20;
constexpr int MAX_PENDING_MS = 10 * 60 * 1000;

}  // namespace vantoracore::simulation
