/*
 * Fills a list with one unchecked row per given text and reads the checked rows back from the
 * widget on request.
 */
#include "base/pick_values.h"

#include "ui_ui_pick_values_form.h"

#include <QListWidgetItem>

PickAnyValueDialog::PickAnyValueDialog(QWidget* parent_, const QStringList& text_list,
                                       const std::optional<QString>& title)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_pick_values_form>()) {
    ui->setupUi(this);
    if (title && !title->isEmpty()) setWindowTitle(*title);
    ui->listWidget->clear();  // drops the form's sample rows
    for (const QString& text : text_list) {
        auto* item = new QListWidgetItem();
        item->setText(text);
        item->setCheckState(Qt::Unchecked);
        // Replaces the default flags, so the rows can be checked but not edited or dragged.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        ui->listWidget->addItem(item);
    }
}

// Defined here, where the form class is complete, as unique_ptr needs that to delete it.
PickAnyValueDialog::~PickAnyValueDialog() = default;

QStringList PickAnyValueDialog::get_selected_items() const {
    QStringList selected;
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        const QListWidgetItem* item = ui->listWidget->item(row);
        // The check mark counts, not the highlighted row; equal texts are returned once per
        // checked row.
        if (item->checkState() == Qt::Checked) selected.append(item->text());
    }
    return selected;
}
