// Key pairs and users: NOT_CONFIGURED for real cloud accounts, the fixture's answers in a simulated region.
#include "simulated_fixture.h"

#include "vantoracore/cloud_users.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/paths.h"
#include "vantoracore/ssl_session.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <sys/stat.h>

namespace vantoracore {

namespace {

// The fixture when a simulation is set and names the region; else the error to answer.
struct Simulated {
    simulation::FixturePtr fixture;
    const simulation::Region* region = nullptr;
    OPResult op_result;
};

Simulated simulated(const CloudRegionPtr& region) {
    if (!SimulatedProvider::is_active() || !region) return {nullptr, nullptr, AWSProvider::not_configured()};
    simulation::FixtureResult loaded = simulation::active();
    if (!loaded.fixture) return {nullptr, nullptr, loaded.op_result};
    const simulation::Region* r = region->is_aws ? loaded.fixture->region(region->name) : nullptr;
    if (!r) return {nullptr, nullptr, AWSProvider::not_configured()};
    return {loaded.fixture, r, OPResult::ok()};
}

std::optional<OPResult> account_failure(const simulation::Fixture& f, const QString& operation) {
    if (f.account.delay_ms > 0) QThread::msleep(static_cast<unsigned long>(f.account.delay_ms));
    const auto it = f.account.failures.constFind(operation);
    if (it == f.account.failures.constEnd()) return std::nullopt;
    return it->result();
}

// Users made in this run, per fixture file (the simulated account forgets them when the application ends).
struct MadeUsers {
    QMutex mutex;
    QHash<QString, QSet<QString>> by_fixture;
};

MadeUsers& made_users() {
    static MadeUsers m;
    return m;
}

bool account_has(const simulation::Fixture& f, const QString& name) {
    if (f.account.users.contains(name) || f.account.username == name) return true;
    QMutexLocker l(&made_users().mutex);
    return made_users().by_fixture.value(f.path).contains(name);
}

QString random_text(const char* alphabet, int length) {
    const int n = static_cast<int>(qstrlen(alphabet));
    QString out;
    for (int i = 0; i < length; ++i) out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(n)]);
    return out;
}

}  // namespace

KeyPairManager::KeyPairManager(QString dir) : m_dir(std::move(dir)) {}

namespace {

// Key pairs the simulated account made, per region, kept with the simulation's workers.
QString made_key_pairs_path() { return SimulatedProvider::simulation_dir() + QStringLiteral("/key_pairs.json"); }

QMutex& key_pairs_mutex() {
    static QMutex m;
    return m;
}

std::vector<simulation::KeyPair> made_key_pairs(const QString& region) {
    QFile f(made_key_pairs_path());
    std::vector<simulation::KeyPair> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.read(1 << 20)).object().value(region).toArray()) {
        const QJsonObject o = v.toObject();
        out.push_back({o.value(QStringLiteral("name")).toString(),
                       QDateTime::fromString(o.value(QStringLiteral("created")).toString(), Qt::ISODateWithMs)});
    }
    return out;
}

void remember_key_pair(const QString& region, const simulation::KeyPair& pair) {
    QJsonObject all;
    QFile f(made_key_pairs_path());
    if (f.open(QIODevice::ReadOnly)) all = QJsonDocument::fromJson(f.read(1 << 20)).object();
    f.close();
    QJsonArray pairs = all.value(region).toArray();
    pairs.append(QJsonObject{{QStringLiteral("name"), pair.name},
                             {QStringLiteral("created"), pair.created.toString(Qt::ISODateWithMs)}});
    all.insert(region, pairs);
    QDir().mkpath(SimulatedProvider::simulation_dir());
    AtomicFile::write(made_key_pairs_path(), QJsonDocument(all).toJson(QJsonDocument::Compact), 0600);
}

}  // namespace

KeyPairResult KeyPairManager::get_latest_key_pair_name_and_path(const CloudRegionPtr& aws_region, const CloudAuth&,
                                                                const QString&) const {
    const Simulated s = simulated(aws_region);
    if (!s.fixture) return {{}, {}, s.op_result};
    const auto failed = s.region->failures.constFind(QStringLiteral("key_pairs"));
    if (failed != s.region->failures.constEnd()) return {{}, {}, failed->result()};
    const auto path_of = [this](const QString& name) {
        return m_dir + QLatin1Char('/') + FileNameUtil::safe_component(name) + QStringLiteral(".pem");
    };
    QMutexLocker l(&key_pairs_mutex());
    std::vector<simulation::KeyPair> pairs = s.region->key_pairs;
    for (simulation::KeyPair& made : made_key_pairs(s.region->name)) pairs.push_back(std::move(made));
    if (pairs.empty()) {
        // The region has none yet: the account makes one, and only this computer keeps its private key.
        try {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const simulation::KeyPair made{QStringLiteral("vantora-%1-%2").arg(s.region->name, now.toString(QStringLiteral("yyyyMMdd-HHmmss"))),
                                           now};
            if (!QDir().mkpath(m_dir))
                return {{}, {}, OPResult::fail(QStringLiteral("Could not make the key pair folder"), m_dir)};
            ::chmod(QFile::encodeName(m_dir).constData(), 0700);
            AtomicFile::write(path_of(made.name), SSLSessionManager::new_private_key_pem(), 0600);
            remember_key_pair(s.region->name, made);
            return {made.name, path_of(made.name), OPResult::ok()};
        } catch (...) {
            return {{}, {}, OPResult::from_exception(QStringLiteral("Could not make a key pair"))};
        }
    }
    const auto latest = std::max_element(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.created < b.created; });
    return {latest->name, path_of(latest->name), OPResult::ok()};
}

QString CloudUser::text() const { return QStringLiteral("%1 (account %2)").arg(username, account_id); }

CloudUserResult UserManager::who_am_i(const CloudRegionPtr& region, const CloudAuth&) const {
    const Simulated s = simulated(region);
    if (!s.fixture) return {std::nullopt, s.op_result};
    if (auto failed = account_failure(*s.fixture, QStringLiteral("who_am_i"))) return {std::nullopt, *failed};
    CloudUser user;
    user.account_id = s.fixture->account.account_id;
    user.username = s.fixture->account.username;
    return {user, OPResult::ok()};
}

std::optional<QString> UserManager::get_my_instance_profile(const CloudRegionPtr& region, const CloudAuth&) const {
    const Simulated s = simulated(region);
    if (!s.fixture) throw CoreError(ErrorKind::NotConfigured, s.op_result.msg.value_or(QString()));
    return s.fixture->account.instance_profile;
}

CloudUserResult UserManager::create_vnt_user(const CloudRegionPtr& region, const CloudAuth&, const QString& username,
                                             const QString& email, bool is_vnt_admin) const {
    const Simulated s = simulated(region);
    if (!s.fixture) return {std::nullopt, s.op_result};
    if (auto failed = account_failure(*s.fixture, QStringLiteral("create_vnt_user"))) return {std::nullopt, *failed};
    // The cloud's own rule for user names.
    static const QRegularExpression name_rule(QStringLiteral("^[A-Za-z0-9+=,.@_-]{1,64}$"));
    if (!name_rule.match(username).hasMatch())
        return {std::nullopt, OPResult::user_fail(QStringLiteral("A user name has 1 to 64 letters, digits or + = , . @ _ -"))};
    if (account_has(*s.fixture, username))
        return {std::nullopt, OPResult::user_fail(QStringLiteral("The account already has a user named %1").arg(username))};
    {
        QMutexLocker l(&made_users().mutex);
        made_users().by_fixture[s.fixture->path].insert(username);
    }
    CloudUser user;
    user.account_id = s.fixture->account.account_id;
    user.username = username;
    user.email = email;
    user.is_vnt_admin = is_vnt_admin;
    return {user, OPResult::ok()};
}

CloudAuthResult UserManager::create_user_auth(const CloudRegionPtr& region, const CloudAuth&, const QString& user_name) const {
    const Simulated s = simulated(region);
    if (!s.fixture) return {nullptr, s.op_result};
    if (auto failed = account_failure(*s.fixture, QStringLiteral("create_user_auth"))) return {nullptr, *failed};
    if (!account_has(*s.fixture, user_name))
        return {nullptr, OPResult::fail(QStringLiteral("The account has no user named %1").arg(user_name), std::nullopt,
                                        OPResultErrorCode::NOT_FOUND)};
    auto auth = std::make_shared<AWSCloudAuth>();
    auth->aws_access_key_id = QStringLiteral("AKIA") + random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16);
    auth->aws_secret_access_key =
        random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 40);
    return {auth, OPResult::ok()};
}

}  // namespace vantoracore
