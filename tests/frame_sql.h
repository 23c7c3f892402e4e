#pragma once
// A frame made from a query on the process's engine, widening detected as a load does.
#include "vantoracore/engine.h"

namespace vnt_test {

inline vantoracore::DataFrame frame_sql(const QString& sql) {
    vantoracore::ConnLease c = vantoracore::engine_glbl().connect();
    vantoracore::MaterializeOptions o;
    o.detect_widening = true;
    return vantoracore::engine_glbl().materialize(c, vantoracore::SqlQuery{sql, {}}, o);
}

}  // namespace vnt_test
