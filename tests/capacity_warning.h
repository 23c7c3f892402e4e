#pragma once
// The fleet's capacity warnings follow this machine's own free memory and disk (the local agents report them), so
// a loaded machine raises them in any suite that has a worker: fixtures close them instead of counting them.
#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace vnt_test {

inline bool is_capacity_warning(const QString& text) {
    return text.startsWith(QStringLiteral("Your Ruzid Ivedur ")) &&
           (text.contains(QStringLiteral(" is running low on ")) || text.contains(QStringLiteral(" free processes left")));
}

// Closes the capacity warnings that are showing; the number closed.
inline int close_capacity_warnings() {
    int closed = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && is_capacity_warning(box->text())) {
            box->done(QDialog::Rejected);
            ++closed;
        }
    return closed;
}

}  // namespace vnt_test
