// The session's code export: the worksheet it holds, written as code for the engine the request names.
// The request's params may carry account keys; they are never logged.
#include "worker/session_impl.h"

#include "vantoracore/codegen.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/models.h"
#include "vantoracore/paths.h"

#include <QJsonArray>

namespace vantoracore::worker {

// Refusals come in order: the export name, then a missing worksheet or frame, then whatever the
// generator reports. The generator's input is put together from two sources: choices from the
// request body, steps and columns from the worksheet held here.
WireMessage SessionServer::Impl::generate_code(const WireMessage& request) {
    const QJsonObject body = request.envelope.value(QStringLiteral("body")).toObject();
    // The export name decides a folder: refused before anything else is looked at.
    // The application lists a failed export's `msgs`: the refusal goes there too.
    const auto refused = [&](OPResult r) {
        // Existing msgs are kept; a result with only msg gets that text copied in, so both fields
        // are filled.
        if (r.msgs.isEmpty() && r.msg) r.msgs << *r.msg;
        return make_answer(request.envelope, r);
    };
    const OPResult name_ok = check_export_name(body.value(QStringLiteral("export_name")).toString());
    if (!name_ok.success) return refused(name_ok);
    const auto m = current();
    if (!m || !m->ws()->df().is_valid())
        return refused(OPResult::user_fail(QStringLiteral("No data is loaded on this Ruzid Ivedur")));
    codegen::CodegenRequest r;
    r.engine = body.value(QStringLiteral("engine")).toString();
    for (const QJsonValue& v : body.value(QStringLiteral("template_list")).toArray()) r.template_list << v.toString();
    r.export_name = body.value(QStringLiteral("export_name")).toString();
    r.app_user_name = body.value(QStringLiteral("app_user_name")).toString();
    // Assigned only from a JSON string; a missing, null or other value leaves the field at its
    // default.
    if (body.value(QStringLiteral("dag_flow")).isString()) r.dag_flow = body.value(QStringLiteral("dag_flow")).toString();
    // A missing or non-boolean value means true here, but false for the cloud credentials on the
    // next line: those need an explicit true.
    r.save_conn_in_files = body.value(QStringLiteral("save_conn_in_files")).toBool(true);
    r.save_cloud_credentials = body.value(QStringLiteral("save_cloud_credentials")).toBool(false);
    r.params = body.value(QStringLiteral("params")).toObject();
    r.local_home = NodeHome::local_home();

    const auto ws = m->ws();
    r.worksheet.name = body.value(QStringLiteral("worksheet_name")).toString();
    r.worksheet.ws_uuid = ws->ws_uuid();
    r.worksheet.join_export_steps = body.value(QStringLiteral("join_export_step_dicts")).toObject();
    r.worksheet.steps = ws->step_list();
    // Taken from the original frame, not from the df() checked above.
    r.worksheet.take_loaded_columns(ws->original_df());
    const ConnConfPtr source = ws->load_step_conn_conf();
    // A null source or another kind of connection fails both casts and leaves the path as it was.
    if (const auto* node = dynamic_cast<const NodeFileConnConf*>(source.get())) {
        try {
            r.worksheet.local_source_path = NodeHome::to_local(node->file_path);
        } catch (const CoreError&) {
            // A path that cannot be mapped does not stop the export; it goes on without a local
            // source.
            r.worksheet.local_source_path.clear();
        }
    } else if (const auto* local = dynamic_cast<const LocalFileConnConf*>(source.get())) {
        r.worksheet.local_source_path = local->file_path;
    }
    const codegen::CodegenResult out = codegen::generate_code(r);
    if (!out.op_result.success) return refused(out.op_result);
    return make_answer(request.envelope, out.op_result,
                       QJsonObject{{QStringLiteral("generated_file_paths"), QJsonArray::fromStringList(out.generated_file_paths)}});
}

}  // namespace vantoracore::worker
