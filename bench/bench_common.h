#pragma once
// Small helpers the benchmarks share.
#include "vantoracore/init.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <vector>

namespace vnt_bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A private home under `dir` for this process and its children: HOME points there, VNT_HOME is unset and the
// core starts afresh under it. The children's environment is returned.
inline QProcessEnvironment private_home(const QString& dir) {
    const QString home = dir + QStringLiteral("/home");
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("VNT_HOME"));
    qputenv("HOME", home.toUtf8());
    vantoracore::testing::reset(home + QStringLiteral("/.vantora"));
    return env;
}

// The load benchmark's seeded columns: integer, float, text, boolean, timestamp and integer, a few per cent of
// each missing. `rows` rows.
inline QString seeded_select(qint64 rows) {
    return QStringLiteral(
               "SELECT i AS id, "
               "CASE WHEN i % 29 = 0 THEN NULL ELSE round(random() * 1000, 3) END AS price, "
               "CASE WHEN i % 31 = 0 THEN NULL ELSE 'name_' || (i % 5000) END AS name, "
               "CASE WHEN i % 37 = 0 THEN NULL ELSE i % 3 = 0 END AS flag, "
               "CASE WHEN i % 41 = 0 THEN NULL ELSE TIMESTAMP '2020-01-01 00:00:00' + to_seconds(i * 7) END AS ts, "
               "CASE WHEN i % 43 = 0 THEN NULL ELSE i % 1000 END AS qty "
               "FROM range(%1) t(i)")
        .arg(rows);
}

}  // namespace vnt_bench
