/*
 * Sends a file dialog request either to an installed runner or to the matching QFileDialog
 * function, and brings the result into one answer form.
 */
#include "base/file_dialogs.h"

#include <QFileDialog>

FileDialogRunner& file_dialog_runner() {
    static FileDialogRunner runner;
    return runner;
}

// An installed runner replaces the whole function, so its answer is returned unchanged.
FileDialogAnswer run_file_dialog(const FileDialogRequest& request) {
    if (const FileDialogRunner& runner = file_dialog_runner()) return runner(request);
    FileDialogAnswer answer;
    answer.selected_filter = request.selected_filter;
    // With a null pointer Qt reports no filter, and the answer keeps the one from the request.
    QString* selected = request.filter.isEmpty() ? nullptr : &answer.selected_filter;
    QString path;
    switch (request.kind) {
    case FileDialogKind::OPEN_FILE:
        path = QFileDialog::getOpenFileName(request.parent, request.caption, request.dir, request.filter, selected);
        break;
    case FileDialogKind::OPEN_FILES:
        answer.paths =
            QFileDialog::getOpenFileNames(request.parent, request.caption, request.dir, request.filter, selected);
        return answer;
    case FileDialogKind::EXISTING_DIRECTORY:
        path = QFileDialog::getExistingDirectory(request.parent, request.caption, request.dir);
        break;
    case FileDialogKind::SAVE_FILE:
        path = QFileDialog::getSaveFileName(request.parent, request.caption, request.dir, request.filter, selected,
                                            request.confirm_overwrite ? QFileDialog::Options()
                                                                      : QFileDialog::DontConfirmOverwrite);
        break;
    }
    // Qt returns an empty path on cancel. Wrapping it regardless would give a list of one empty
    // string, and cancelled() would be false.
    if (!path.isEmpty()) answer.paths = QStringList{path};
    return answer;
}
