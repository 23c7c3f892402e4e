#pragma once
// A check list of texts; the caller runs it with exec() and reads the checked texts, in list order.
#include "base/vnt_dialog.h"

#include <QStringList>
#include <memory>

namespace Ui {
class ui_pick_values_form;
}

class PickAnyValueDialog : public VNTDialog {
    Q_OBJECT
public:
    // An absent or empty title keeps the form's "Pick Values".
    PickAnyValueDialog(QWidget* parent, const QStringList& text_list, const std::optional<QString>& title = {});
    ~PickAnyValueDialog() override;

    std::unique_ptr<Ui::ui_pick_values_form> ui;

    // The texts of the checked items, in list order; read from the items at each call.
    QStringList get_selected_items() const;
};
