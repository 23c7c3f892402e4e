// Reading the simulation fixture: strict types, every fault named by its place in the file.
#include "simulated_fixture.h"

#include "vantoracore/conf.h"
#include "vantoracore/init.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace vantoracore::simulation {

namespace {

struct Invalid {
    QString where;
};

class Reader {
public:
    explicit Reader(QString where) : m_where(std::move(where)) {}

    [[noreturn]] void fail(const QString& key, const QString& what) const { throw Invalid{place(key) + QLatin1Char(' ') + what}; }
    QString place(const QString& key) const { return key.isEmpty() ? m_where : m_where + QLatin1Char('.') + key; }

    QString text(const QJsonObject& o, const QString& key, bool required, const QString& fallback = {}) const {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) {
            if (required) fail(key, QStringLiteral("is missing"));
            return fallback;
        }
        if (!v.isString()) fail(key, QStringLiteral("must be a text"));
        const QString s = v.toString().trimmed();
        if (required && s.isEmpty()) fail(key, QStringLiteral("must not be empty"));
        return s;
    }
    double number(const QJsonObject& o, const QString& key, double low, double high, double fallback = 0) const {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return fallback;
        if (!v.isDouble()) fail(key, QStringLiteral("must be a number"));
        const double d = v.toDouble();
        if (d < low || d > high) fail(key, QStringLiteral("must be between %1 and %2").arg(QString::number(low), QString::number(high)));
        return d;
    }
    bool flag(const QJsonObject& o, const QString& key, bool fallback) const {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return fallback;
        if (!v.isBool()) fail(key, QStringLiteral("must be true or false"));
        return v.toBool();
    }
    QJsonArray array(const QJsonObject& o, const QString& key) const {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isArray()) fail(key, QStringLiteral("must be a list"));
        return v.toArray();
    }
    QJsonObject object(const QJsonObject& o, const QString& key) const {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isObject()) fail(key, QStringLiteral("must be an object"));
        return v.toObject();
    }
    QDateTime time(const QJsonObject& o, const QString& key) const {
        const QString s = text(o, key, false);
        if (s.isEmpty()) return {};
        const QDateTime t = QDateTime::fromString(s, Qt::ISODate);
        if (!t.isValid()) fail(key, QStringLiteral("must be a date and time like 2026-01-31T12:00:00Z"));
        return t;
    }
    Reader at(const QString& key, qsizetype index = -1) const {
        return Reader(index < 0 ? place(key) : QStringLiteral("%1[%2]").arg(place(key), QString::number(index)));
    }
    QJsonObject element(const QJsonValue& v) const {
        if (!v.isObject()) fail({}, QStringLiteral("must be an object"));
        return v.toObject();
    }

private:
    QString m_where;
};

Failures read_failures(const Reader& r, const QJsonObject& o, const QStringList& operations) {
    Failures out;
    const QJsonObject failures = r.object(o, QStringLiteral("failures"));
    const Reader fr = r.at(QStringLiteral("failures"));
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (!operations.contains(it.key()))
            fr.fail(it.key(), QStringLiteral("is not an operation (one of %1)").arg(operations.join(QStringLiteral(", "))));
        const Reader one = fr.at(it.key());
        const QJsonObject f = one.element(it.value());
        Failure failure;
        failure.message = one.text(f, QStringLiteral("message"), true);
        const QString code = one.text(f, QStringLiteral("error_code"), false, QStringLiteral("INTERNAL"));
        const std::optional<OPResultErrorCode> parsed = op_result_error_code_from_name(code);
        if (!parsed) one.fail(QStringLiteral("error_code"), QStringLiteral("is not an error code"));
        failure.error_code = *parsed;
        out.insert(it.key(), failure);
    }
    return out;
}

Fixture parse(const QJsonObject& root, const QString& path) {
    Fixture f;
    f.path = path;
    const Reader r{QString()};
    auto top = [](const QString& key) { return Reader(key); };

    QSet<QString> region_names;
    const QJsonArray regions = r.array(root, QStringLiteral("regions"));
    if (regions.isEmpty()) top(QStringLiteral("regions")).fail({}, QStringLiteral("must list at least one region"));
    for (qsizetype i = 0; i < regions.size(); ++i) {
        const Reader rr = r.at(QStringLiteral("regions"), i);
        const QJsonObject o = rr.element(regions[i]);
        const QString kind = rr.text(o, QStringLiteral("kind"), false, QStringLiteral("aws"));
        if (kind != QLatin1String("aws") && kind != QLatin1String("k8s"))
            rr.fail(QStringLiteral("kind"), QStringLiteral("must be \"aws\" or \"k8s\""));
        Region region;
        region.kind = kind;
        region.name = rr.text(o, QStringLiteral("name"), true);
        if (kind == QLatin1String("k8s")) {
            // The cluster console's one user.
            region.email = rr.text(o, QStringLiteral("email"), true);
            region.password = rr.text(o, QStringLiteral("password"), true);
        }
        if (region_names.contains(region.name)) rr.fail(QStringLiteral("name"), QStringLiteral("is used twice"));
        region_names.insert(region.name);
        region.long_name = rr.text(o, QStringLiteral("long_name"), false, region.name);
        region.short_name = rr.text(o, QStringLiteral("short_name"), false, region.name);
        region.failures = read_failures(rr, o, node_operations());
        const QJsonArray pairs = rr.array(o, QStringLiteral("key_pairs"));
        for (qsizetype k = 0; k < pairs.size(); ++k) {
            const Reader kr = rr.at(QStringLiteral("key_pairs"), k);
            const QJsonObject p = kr.element(pairs[k]);
            region.key_pairs.push_back({kr.text(p, QStringLiteral("name"), true), kr.time(p, QStringLiteral("created"))});
        }
        f.regions.push_back(std::move(region));
    }

    const QJsonArray types = r.array(root, QStringLiteral("instance_types"));
    if (types.isEmpty()) top(QStringLiteral("instance_types")).fail({}, QStringLiteral("must list at least one machine type"));
    int defaults = 0;
    for (qsizetype i = 0; i < types.size(); ++i) {
        const Reader tr = r.at(QStringLiteral("instance_types"), i);
        const QJsonObject o = tr.element(types[i]);
        CloudInstanceTypeDef d;
        d.instance_type = tr.text(o, QStringLiteral("instance_type"), true);
        if (f.instance_type(d.instance_type)) tr.fail(QStringLiteral("instance_type"), QStringLiteral("is used twice"));
        d.cloud = QStringLiteral("aws");
        d.network = tr.text(o, QStringLiteral("network"), false, QStringLiteral("Loopback"));
        d.cpu_cores = tr.number(o, QStringLiteral("cpu_cores"), 0, 4096);
        d.memory_gb = tr.number(o, QStringLiteral("memory_gb"), 0, 1 << 20);
        d.gpu_cores = static_cast<int>(tr.number(o, QStringLiteral("gpu_cores"), 0, 1024));
        d.power = tr.number(o, QStringLiteral("power"), 0, 1e6, d.cpu_cores);
        if (o.contains(QStringLiteral("local_ssd")))
            d.local_ssd = static_cast<int>(tr.number(o, QStringLiteral("local_ssd"), 0, 1 << 24));
        d.default_ = tr.flag(o, QStringLiteral("default"), false);
        defaults += d.default_ ? 1 : 0;
        f.instance_types.push_back(d);
    }
    if (defaults > 1) top(QStringLiteral("instance_types")).fail({}, QStringLiteral("may mark only one type as default"));

    const QJsonArray templates = r.array(root, QStringLiteral("templates"));
    for (qsizetype i = 0; i < templates.size(); ++i) {
        const Reader tr = r.at(QStringLiteral("templates"), i);
        const QJsonObject o = tr.element(templates[i]);
        InstanceTemplate t;
        t.instance_template_id = tr.text(o, QStringLiteral("instance_template_id"), true);
        t.friendly_name = tr.text(o, QStringLiteral("friendly_name"), false, t.instance_template_id);
        t.version = tr.text(o, QStringLiteral("version"), false, app_version());
        t.is_gpu = tr.flag(o, QStringLiteral("is_gpu"), false);
        t.created_date = tr.time(o, QStringLiteral("created_date"));
        f.templates.push_back(t);
    }

    const QJsonObject timings = r.object(root, QStringLiteral("timings"));
    f.pending_ms = static_cast<int>(r.at(QStringLiteral("timings")).number(timings, QStringLiteral("pending_ms"), 0, MAX_PENDING_MS));

    const QJsonArray nodes = r.array(root, QStringLiteral("nodes"));
    QSet<QString> node_keys;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const Reader nr = r.at(QStringLiteral("nodes"), i);
        const QJsonObject o = nr.element(nodes[i]);
        SeedNode n;
        n.name = nr.text(o, QStringLiteral("name"), true);
        n.region = nr.text(o, QStringLiteral("region"), true);
        if (!f.region(n.region)) nr.fail(QStringLiteral("region"), QStringLiteral("names no cloud-account region of the fixture"));
        if (node_keys.contains(n.region + QLatin1Char('\n') + n.name))
            nr.fail(QStringLiteral("name"), QStringLiteral("is used twice in its region"));
        node_keys.insert(n.region + QLatin1Char('\n') + n.name);
        n.instance_type = nr.text(o, QStringLiteral("instance_type"), false);
        if (!n.instance_type.isEmpty() && !f.instance_type(n.instance_type))
            nr.fail(QStringLiteral("instance_type"), QStringLiteral("names no machine type of the fixture"));
        const QString state = nr.text(o, QStringLiteral("state"), false, QStringLiteral("running"));
        if (state != QLatin1String("running") && state != QLatin1String("stopped"))
            nr.fail(QStringLiteral("state"), QStringLiteral("must be \"running\" or \"stopped\""));
        n.running = state == QLatin1String("running");
        f.nodes.push_back(n);
    }

    const QJsonObject account = r.object(root, QStringLiteral("account"));
    const Reader ar = r.at(QStringLiteral("account"));
    f.account.account_id = ar.text(account, QStringLiteral("account_id"), false, QStringLiteral("000000000000"));
    f.account.username = ar.text(account, QStringLiteral("username"), false, QStringLiteral("vantora-simulated"));
    const QString profile = ar.text(account, QStringLiteral("instance_profile"), false);
    if (!profile.isEmpty()) f.account.instance_profile = profile;
    const QJsonArray users = ar.array(account, QStringLiteral("users"));
    for (qsizetype i = 0; i < users.size(); ++i) {
        if (!users[i].isString() || users[i].toString().isEmpty())
            ar.at(QStringLiteral("users"), i).fail({}, QStringLiteral("must be a user name"));
        f.account.users << users[i].toString();
    }
    f.account.failures = read_failures(ar, account, account_operations());
    f.account.delay_ms = static_cast<int>(ar.number(account, QStringLiteral("delay_ms"), 0, MAX_PENDING_MS));
    return f;
}

struct Cache {
    QMutex mutex;
    QString path;
    QDateTime modified;
    qint64 size = -1;
    FixturePtr fixture;
};

Cache& cache() {
    static Cache c;
    return c;
}

OPResult unreadable(const QString& path, const QString& why) {
    return OPResult::fail(QStringLiteral("The simulation fixture %1 cannot be used: %2").arg(path, why), std::nullopt,
                          OPResultErrorCode::USER_INPUT);
}

}  // namespace

const Region* Fixture::region(const QString& name, const QString& kind) const {
    for (const Region& r : regions)
        if (r.name == name && r.kind == kind) return &r;
    return nullptr;
}

std::optional<CloudInstanceTypeDef> Fixture::instance_type(const QString& name) const {
    for (const CloudInstanceTypeDef& d : instance_types)
        if (d.instance_type == name) return d;
    return std::nullopt;
}

QStringList node_operations() {
    return {QStringLiteral("list"), QStringLiteral("launch"), QStringLiteral("start"), QStringLiteral("stop"),
            QStringLiteral("terminate"), QStringLiteral("ready"), QStringLiteral("templates"),
            QStringLiteral("instance_types"), QStringLiteral("key_pairs")};
}

QStringList account_operations() {
    return {QStringLiteral("who_am_i"), QStringLiteral("create_vnt_user"), QStringLiteral("create_user_auth")};
}

FixtureResult load(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {nullptr, unreadable(path, QStringLiteral("the file does not exist"))};
    if (!info.isFile()) return {nullptr, unreadable(path, QStringLiteral("it is not a file"))};
    if (info.size() > MAX_FIXTURE_BYTES)
        return {nullptr, unreadable(path, QStringLiteral("it is larger than %1 KiB").arg(MAX_FIXTURE_BYTES / 1024))};
    {
        QMutexLocker l(&cache().mutex);
        if (cache().fixture && cache().path == path && cache().modified == info.lastModified() && cache().size == info.size())
            return {cache().fixture, OPResult::ok()};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {nullptr, unreadable(path, QStringLiteral("the file cannot be read"))};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(MAX_FIXTURE_BYTES + 1), &error);
    if (error.error != QJsonParseError::NoError)
        return {nullptr, unreadable(path, QStringLiteral("it is not JSON (at byte %1)").arg(error.offset))};
    if (!doc.isObject()) return {nullptr, unreadable(path, QStringLiteral("it must hold one JSON object"))};
    try {
        auto fixture = std::make_shared<const Fixture>(parse(doc.object(), path));
        QMutexLocker l(&cache().mutex);
        cache().path = path;
        cache().modified = info.lastModified();
        cache().size = info.size();
        cache().fixture = fixture;
        return {fixture, OPResult::ok()};
    } catch (const Invalid& invalid) {
        return {nullptr, unreadable(path, invalid.where)};
    }
}

FixtureResult active() {
    const QString path = SimulatedProvider::fixture_path();
    if (path.isEmpty())
        return {nullptr, OPResult::fail(QStringLiteral("No simulation is set"), std::nullopt, OPResultErrorCode::NOT_CONFIGURED)};
    return load(path);
}

}  // namespace vantoracore::simulation
