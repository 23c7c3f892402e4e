// DataPrepC::run_step lives on the worksheets' floor: a JOIN step finds its right side among the open worksheets.
#include "vantoracore/data_prep.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/step_engine.h"
#include "worksheet/open_worksheets.h"

namespace vantoracore {

DataFrame DataPrepC::run_step(const DataFrame& df, const Step& step, QString* console,
                              std::function<bool()> interrupted) {
    const JoinFrames frames = detail::open_join_frames();
    StepContext ctx;
    ctx.join_frames = &frames;
    ctx.interrupted = interrupted;
    const StepOutcome o = StepEngine::apply(df, step, ctx);
    if (console) *console = o.console;
    if (interrupted && interrupted()) throw InterruptedError();
    if (!o.op_result.success)
        throw CoreError(o.op_result.user_error ? ErrorKind::ValueError : ErrorKind::Internal, o.op_result.msg.value_or(QString()),
                        o.op_result.details.value_or(QString()));
    return o.df;
}

}  // namespace vantoracore
