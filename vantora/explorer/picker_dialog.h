#pragma once
// The explorer as a modal picker: a fresh explorer panel for one request, on behalf of a dialog that needs a
// data source or a target in the middle of its own work. OK keeps the panel's result and accepts; Cancel,
// Escape and the close control tear the panel's connection managers down and leave no result.
#include "base/vnt_dialog.h"
#include "explorer/explore_task.h"

#include <memory>

class QHBoxLayout;
class Exp2Widget;
class Exp2WidgetMgr;

class Exp2Dialog : public VNTDialog {
    Q_OBJECT
public:
    // Builds the panel and starts its loading; the caller runs the dialog with exec().
    Exp2Dialog(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task);
    ~Exp2Dialog() override;

    std::shared_ptr<Explore2Task> explore2_task;
    std::shared_ptr<Explore2Result> explore2_result;  // none until the panel reports OK
    Exp2Widget* exp2_panel = nullptr;
    QHBoxLayout* primary_h_layout = nullptr;
    std::unique_ptr<Exp2WidgetMgr> exp2_panel_mgr;

    void _register_events();
    void _on_ok(std::shared_ptr<Explore2Result> explore2_result);
    // Tears the panel's connection managers down, then rejects. Escape and the close control land here too.
    void reject() override;
};

// Runs an Exp2Dialog over parent for task: the result the user confirmed, or null when the dialog was rejected.
// Has the shape of an Explore2Runner.
std::shared_ptr<Explore2Result> run_exp2_dialog(QWidget* parent, const std::shared_ptr<Explore2Task>& task);
