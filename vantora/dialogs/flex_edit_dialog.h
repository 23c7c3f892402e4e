#pragma once
// A general modal dialog around one plain-text editor, two spare buttons and OK/Cancel. It holds no logic:
// each caller sets the title, size, text, highlighter, wrapping, read-only state and buttons, runs it with
// exec() and reads the editor's text back.
#include "base/vnt_dialog.h"

#include <memory>

namespace Ui {
class ui_flex_edit_form;
}

class FlexEditDialog : public VNTDialog {
    Q_OBJECT
public:
    explicit FlexEditDialog(QWidget* parent);
    ~FlexEditDialog() override;

    std::unique_ptr<Ui::ui_flex_edit_form> ui;
};
