/*
 * Sets up the form and enlarges the editor's font by 3; callers do the rest.
 */
#include "dialogs/flex_edit_dialog.h"

#include "ui_ui_flex_edit_form.h"

FlexEditDialog::FlexEditDialog(QWidget* parent_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_flex_edit_form>()) {
    ui->setupUi(this);
    change_font_size(ui->mainPlainTextEdit, {.increment_size = 3});
}

FlexEditDialog::~FlexEditDialog() = default;
