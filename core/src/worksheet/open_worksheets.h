#pragma once
// The worksheets open in this process, so a JOIN step can find its right worksheet's frame by ws_uuid.
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <memory>

namespace vantoracore::detail {

// Remembers the worksheet (weakly) for as long as it lives.
void register_open_worksheet(const std::shared_ptr<Worksheet>& ws);
// Snapshots of the open worksheets' frames (the original frame when there is one), by ws_uuid.
JoinFrames open_join_frames();
// What a JOIN of `ws` may use as its right side: the open worksheets first, then the right frames `ws`
// kept from a worksheet file saved with its data, for the worksheets that are not open (any more).
JoinFrames join_frames_for(const Worksheet& ws);

}  // namespace vantoracore::detail
