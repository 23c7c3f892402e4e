#pragma once
// Collects a quick pivot: group-by levels 1 to 5, optional column labels, a numeric summary column and a
// summary method. After an accepted exec() the caller reads the combos' current texts through ui; a text
// whose lower-case form begins with "select" is no choice.
#include "base/vnt_dialog.h"

#include <QStringList>
#include <memory>

namespace Ui {
class ui_pivot_form;
}

class QuickPivotDialog : public VNTDialog {
    Q_OBJECT
public:
    // arr_selected_columns in selection order: s1 to s(n-1) fill levels 1 to 5 and then the column labels;
    // sn (n >= 2) goes to the summary column when it is numeric.
    QuickPivotDialog(QWidget* parent, const QStringList& arr_all_columns, const QStringList& arr_numeric_columns,
                     const QStringList& arr_selected_columns);
    ~QuickPivotDialog() override;

    std::unique_ptr<Ui::ui_pivot_form> ui;
};
