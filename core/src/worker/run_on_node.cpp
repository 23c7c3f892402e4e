// Sending a worksheet's step batches to its worker.
#include "vantoracore/api_manager.h"
#include "vantoracore/worksheet.h"

#include <QJsonArray>

namespace vantoracore {

namespace {

bool same_step(const Step& a, const Step& b) { return a.to_dict() == b.to_dict(); }

// Whether the batch is already the end of the list (a step that ran here before it went to the worker).
bool is_tail_of(const std::vector<Step>& list, const std::vector<Step>& batch) {
    if (batch.empty() || list.size() < batch.size()) return false;
    for (size_t i = 0; i < batch.size(); ++i)
        if (!same_step(list[list.size() - batch.size() + i], batch[i])) return false;
    return true;
}

}  // namespace

OPResult WorksheetManager::run_step_list_on_node(const RunArgs& args) {
    const OPResult sent = send_step_list_to_node(args);
    if (sent.success || m_on_node || !m_node || !is_session_lost(sent)) return sent;
    // The worker restarted (killed and resumed, rebooted) or its agent came back: its session is gone. A fresh
    // one reads the source again and takes the worksheet's steps; then this batch, unless it is among them.
    if (!reconnect_on_node().success) return sent;
    if (!args.reset_steps && is_tail_of(m_ws->step_list(), args.step_list)) return OPResult::ok(QStringLiteral("Steps taken"));
    return send_step_list_to_node(args);
}

OPResult WorksheetManager::send_step_list_to_node(const RunArgs& args) {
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
    const OPResult sent = api_manager().get_op_result(request, webs_client());
    // Code this worksheet sent passed its gate (the user's, or approved where it came from): once the worker has
    // it, it counts as run here, so the worker's copy of the list and a later resend never ask about it.
    if (sent.success) trust_user_steps(args.step_list);
    if (sent.success || args.reset_steps || sent.msg.value_or(QString()) != RunStepsRequest::OUT_OF_SYNC) return sent;

    // An earlier batch failed there: the worksheet's whole list goes again as a reset, followed by this batch
    // unless it is already the end of that list (a step that ran here first). Only this batch may write.
    std::vector<Step> all = m_ws->step_list();
    if (!is_tail_of(all, args.step_list)) all.insert(all.end(), args.step_list.begin(), args.step_list.end());
    std::vector<Step> resend;
    for (const Step& s : all)
        if (!Step::is_load_step(s.step_type)) resend.push_back(s);
    const size_t refused_again = first_untrusted_code_step(resend);
    if (refused_again < resend.size()) return unapproved_code_result(refused_again);
    RunStepsRequest again;
    for (const Step& s : resend) {
        again.step_dict_list.append(s.to_dict());
        again.wire_step_dict_list.append(s.to_dict(SecretPolicy::Include));
    }
    again.reset_steps = true;
    again.replace_earlier_sorts = args.replace_earlier_sorts;
    again.first_new_step = args.user_issued && !args.is_undo_redo && !args.step_list.empty()
                               ? static_cast<int>(resend.size() - args.step_list.size())
                               : -1;
    const OPResult resent = api_manager().get_op_result(again, webs_client());
    if (resent.success) trust_user_steps(resend);
    return resent;
}

}  // namespace vantoracore
