#pragma once
// Answering dialogs that a call under test opens modally: the answer is queued before the call and runs once
// the dialog shows.
#include "capacity_warning.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <type_traits>

namespace vnt_test {

// The first visible top-level T other than `except`, or null. A capacity warning is no box a call opened.
template <typename T>
T* visible_top(QWidget* except = nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && w != except) {
            if constexpr (std::is_base_of_v<QMessageBox, T>)
                if (is_capacity_warning(t->text())) continue;
            return t;
        }
    return nullptr;
}

// Answers the next visible top-level T with `answer`; retries until one shows.
template <typename T>
void answer_next(std::function<void(T*)> answer, QWidget* except = nullptr, int tries = 500) {
    QTimer::singleShot(10, qApp, [answer, except, tries] {
        if (T* t = visible_top<T>(except))
            answer(t);
        else if (tries > 0)
            answer_next<T>(answer, except, tries - 1);
    });
}

}  // namespace vnt_test
