#pragma once
// Column names the engine accepts: DuckDB compares names without case, so a later name equal to an earlier one
// in any case gets "_<n>" (n = how many came before it), as DuckDB's own CSV and JSON readers do.
#include <QHash>
#include <QSet>
#include <QStringList>

namespace vantoracore::detail {

inline QStringList engine_unique_names(const QStringList& names) {
    QStringList out;
    QSet<QString> used;
    QHash<QString, int> seen;
    for (const QString& name : names) {
        const QString key = name.toLower();
        QString candidate = name;
        const int before = seen.value(key, 0);
        seen[key] = before + 1;
        if (before > 0) candidate = QStringLiteral("%1_%2").arg(name, QString::number(before));
        while (used.contains(candidate.toLower())) candidate += QStringLiteral("_1");
        used.insert(candidate.toLower());
        out << candidate;
    }
    return out;
}

}  // namespace vantoracore::detail
