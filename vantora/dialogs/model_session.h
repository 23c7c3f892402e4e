// The model dialogs' requests travel on the worksheet's worker session, which a worker restart ends.
#pragma once

#include "vantoracore/api_def.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/worksheet.h"

#include <functional>

// A model request answered as if the session were lost: when the session itself no longer answers (its worker was
// killed and resumed, rebooted, or its agent came back), a fresh one is made as Reload makes it, and true says
// the request may be asked again. A "not found" of the request's own (an unknown model) leaves the session alone.
inline bool renew_lost_session(vantoracore::WorksheetManager& wsm, const vantoracore::OPResult& answer,
                               const std::function<bool()>& interrupted) {
    if (!wsm.node() || !wsm.is_session_lost(answer)) return false;
    const vantoracore::ResponsePtr state = wsm.api_manager().get_response(vantoracore::GetWSStateRequest(), wsm.webs_client());
    if (state && !wsm.is_session_lost(state->op_result)) return false;
    return wsm.reconnect_on_node(interrupted).success;
}
