#pragma once
// The worker request that writes a worksheet's data to a destination, or applies a step list to another
// source and writes the result.
#include "vantoracore/api_def.h"
#include "vantoracore/conn_conf.h"

#include <QJsonArray>
#include <optional>

namespace vantoracore {

struct ExportDataRequest : Request {
    ConnConfPtr source_conn_conf;  // none: the worksheet's own data
    ConnConfPtr conn_conf;         // the destination
    std::optional<EngConf> eng_conf;
    std::optional<QJsonArray> step_dict_list;  // none: no steps sent
    // The same steps with their connection secrets (Step::to_dict(SecretPolicy::Include)), for the wire only.
    std::optional<QJsonArray> wire_step_dict_list;
    QString type() const override { return QStringLiteral("ExportDataRequest"); }
    // Connection details without their secrets.
    QJsonObject body() const override { return make(SecretPolicy::Omit); }
    QJsonObject wire_body() const override { return make(SecretPolicy::Include); }
    QJsonObject make(SecretPolicy policy) const;
};

}  // namespace vantoracore
