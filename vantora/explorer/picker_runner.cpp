/*
 * Runs an explorer request through one replaceable process-wide function, falling back to the
 * modal dialog when that function is empty.
 */
#include "explorer/picker_dialog.h"
#include "explorer/explore_task.h"

Explore2Runner& explore2_runner() {
    static Explore2Runner runner = run_exp2_dialog;
    return runner;
}

std::shared_ptr<Explore2Result> run_explore2(QWidget* parent, const std::shared_ptr<Explore2Task>& task) {
    const Explore2Runner& runner = explore2_runner();
    return runner ? runner(parent, task) : run_exp2_dialog(parent, task);
}
