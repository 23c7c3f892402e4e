#pragma once
// Every file dialog of the application runs through run_file_dialog, so a test answers all of them in one
// place (file_dialog_runner) instead of a platform dialog that would block a headless run.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

enum class FileDialogKind { OPEN_FILE, OPEN_FILES, EXISTING_DIRECTORY, SAVE_FILE };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OPEN_FILE;
    QWidget* parent = nullptr;
    QString caption;
    QString dir;              // start folder or path
    QString filter;           // Qt's ";;"-separated name filters; empty: none
    QString selected_filter;  // preselected filter; empty: the first
    // A save whose caller adds a suffix to the chosen name asks about the file it writes itself: the dialog
    // would ask about the name as typed.
    bool confirm_overwrite = true;
};

// The chosen paths (one for a single file or a folder; empty when the user cancelled) and the filter in use.
struct FileDialogAnswer {
    QStringList paths;
    QString selected_filter;

    bool cancelled() const { return paths.isEmpty(); }
    QString first() const { return paths.isEmpty() ? QString() : paths.first(); }
};

using FileDialogRunner = std::function<FileDialogAnswer(const FileDialogRequest& request)>;

// Null runs the platform's dialogs; tests install an answer and reset it to null afterwards.
FileDialogRunner& file_dialog_runner();

// Modal; runs the installed runner, else the platform dialog of the request's kind.
FileDialogAnswer run_file_dialog(const FileDialogRequest& request);
