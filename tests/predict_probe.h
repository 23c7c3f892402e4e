#pragma once
#include "test_time.h"
// Driving the prediction dialog's feature table as a user does: a click on a feature's column cell opens its
// list, an entry is taken and Return commits it.
#include "dialogs/predict_dialog.h"

#include <QComboBox>
#include <QTest>

namespace vnt_test {

// The column editor open in the dialog's table, or null.
inline QComboBox* open_feature_editor(PredictDialog* d) {
    for (QComboBox* c : d->features_view->findChildren<QComboBox*>(QStringLiteral("feature_column_editor")))
        if (c->isVisible()) return c;
    return nullptr;
}

// Picks `column` ("" for none) for the feature in `row`; false when the cell's list does not offer it.
inline bool choose_feature_column(PredictDialog* d, int row, const QString& column) {
    QTableView* view = d->features_view;
    const QModelIndex at = d->features_model->index(row, PredictFeatureModel::COLUMN_CHOSEN);
    if (!at.isValid()) return false;
    view->scrollTo(at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(at).center());
    if (!QTest::qWaitFor([d] { return open_feature_editor(d) != nullptr; }, vnt_test::ms(5000))) return false;
    QComboBox* editor = open_feature_editor(d);
    const int entry = editor->findText(column);
    if (entry < 0) return false;
    editor->setCurrentIndex(entry);
    QTest::keyClick(editor, Qt::Key_Return);
    return QTest::qWaitFor([d] { return open_feature_editor(d) == nullptr; }, vnt_test::ms(5000));
}

}  // namespace vnt_test
