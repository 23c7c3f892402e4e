// Sending a worksheet's step batches to its worker.
#include "vantoracore/api_manager.h"
#include "vantoracore/worksheet.h"

#include <QJsonArray>

namespace vantoracore {

OPResult WorksheetManager::run_step_list_on_node(const RunArgs& args) {
    // The worker runs code only under the same approval rule as a local run.
    const size_t refused = first_untrusted_code_step(args.step_list);
    if (refused < args.step_list.size()) return unapproved_code_result(refused);
    RunStepsRequest request;
    for (const Step& s : args.step_list) {
        request.step_dict_list.append(s.to_dict());
        request.wire_step_dict_list.append(s.to_dict(SecretPolicy::Include));
    }
    request.reset_steps = args.reset_steps;
    request.replace_earlier_sorts = args.replace_earlier_sorts;
    // The worker writes outside the frame (SAVE) only for steps the user just issued: the whole batch when the
    // user issued it, none for a resend, a reset or an undo/redo.
    request.first_new_step = args.user_issued && !args.reset_steps && !args.is_undo_redo ? 0 : -1;
    return api_manager().get_op_result(request, webs_client());
}

}  // namespace vantoracore
