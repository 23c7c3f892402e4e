#pragma once
// Records the texts and titles of the message boxes a call under test opens, closing each with its default.
#include "answer_next.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QStringList>

namespace vnt_test {

struct BoxLog {
    QStringList texts, titles;
    // Answers the next box: records it, then presses `button` (its default button when none).
    void expect(QMessageBox::StandardButton button = QMessageBox::NoButton, QWidget* except = nullptr) {
        answer_next<QMessageBox>(
            [this, button](QMessageBox* box) {
                texts << box->text();
                titles << box->windowTitle();
                if (button != QMessageBox::NoButton && box->button(button)) box->button(button)->click();
                else box->accept();
            },
            except);
    }
};

}  // namespace vnt_test
