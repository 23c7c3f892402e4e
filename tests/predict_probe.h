#pragma once
#include "test_time.h"
// Driving the prediction dialog's feature rows as a user does: the row's column list is scrolled into view,
// given the focus and walked with the keys to the wanted entry.
#include "dialogs/predict_dialog.h"

#include "ui_ui_predict_form.h"

#include <QComboBox>
#include <QScrollArea>
#include <QTest>

namespace vnt_test {

// Picks `column` ("" for none) for the feature in `row`; false when the row's list does not offer it.
inline bool choose_feature_column(PredictDialog* d, int row, const QString& column) {
    if (row < 0 || row >= d->feature_combo_list.size()) return false;
    QComboBox* combo = d->feature_combo_list.at(row);
    if (!combo || combo->objectName() != QStringLiteral("feature_combo_%1").arg(row)) return false;
    // A row added to the shown grid shows once the event loop has run.
    if (!QTest::qWaitFor([combo] { return combo->isVisible(); }, vnt_test::ms(5000))) return false;
    const int entry = combo->findText(column);
    if (entry < 0) return false;
    d->ui->params_scroll_area->ensureWidgetVisible(combo);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < entry; ++i) QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentIndex() == entry;
}

}  // namespace vnt_test
