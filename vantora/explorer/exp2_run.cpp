/*
 * Routes a request to choose a data connection to a replaceable runner, with a message box as the
 * fallback.
 */
#include "base/message_box.h"
#include "explorer/exp2_types.h"

namespace {
std::shared_ptr<Explore2Result> explore2_not_available(QWidget* parent, const std::shared_ptr<Explore2Task>&) {
    MsgBox message_box(parent);
    message_box.information(QStringLiteral("Choosing a data connection is not available yet."));
    return nullptr;
}
}  // namespace

// Returns a reference to the one shared runner, so assigning to it changes what later run_explore2
// calls use.
Explore2Runner& explore2_runner() {
    static Explore2Runner runner = explore2_not_available;
    return runner;
}

std::shared_ptr<Explore2Result> run_explore2(QWidget* parent, const std::shared_ptr<Explore2Task>& task) {
    const Explore2Runner& runner = explore2_runner();
    return runner ? runner(parent, task) : explore2_not_available(parent, task);
}
