#pragma once
// Answers every file dialog of the application for as long as it lives, and records what was asked.
#include "base/file_dialogs.h"

#include <QList>
#include <functional>
#include <utility>

namespace vnt_test {

struct FileDialogAnswerer {
    using Answer = std::function<FileDialogAnswer(const FileDialogRequest& request)>;

    QList<FileDialogRequest> requests;
    Answer answer;

    explicit FileDialogAnswerer(Answer answer_ = {}) : answer(std::move(answer_)) {
        file_dialog_runner() = [this](const FileDialogRequest& request) {
            requests.append(request);
            return answer ? answer(request) : FileDialogAnswer{};
        };
    }
    // Answers every request with these paths.
    explicit FileDialogAnswerer(QStringList paths)
        : FileDialogAnswerer([paths](const FileDialogRequest&) { return FileDialogAnswer{paths, {}}; }) {}
    ~FileDialogAnswerer() { file_dialog_runner() = nullptr; }
    FileDialogAnswerer(const FileDialogAnswerer&) = delete;
    FileDialogAnswerer& operator=(const FileDialogAnswerer&) = delete;
};

}  // namespace vnt_test
