#pragma once
// The one route for timed status-bar messages and for popups, and the rule that sends an operation
// result, a list of results or a finished job to the status bar or into a box. GUI thread only.
#include "base/message_box.h"

#include "vantoracore/op_result.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vantoracore {
class Logger;
}
class VNTStatusBar;
class VNThread;

// Named arguments of the routing operations.
struct NotifyOpts {
    bool force_popup = false;
    bool force_status_bar = false;
    std::optional<QString> intro_msg = {};
    bool user_error = false;
    bool msg_in_details = false;
};

struct NotifyListOpts {
    bool force_popup = false;
    bool force_status_bar = false;
    std::optional<QString> intro_msg = {};
};

struct PopupOpts {
    std::optional<QString> details = {};
    std::optional<QString> title = {};
    std::optional<QString> intro_msg = {};
    bool user_error = false;  // popup_result and popup_error only
};

class Notifier {
public:
    Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    vantoracore::Logger* logger = nullptr;
    // Not owned; the status bar is read from it (its statusbar field) at every call.
    QPointer<QMainWindow> main_frame;
    std::unique_ptr<MsgBox> message_box;

    // main_win is the application's MainWin; the boxes become window-modal over it.
    void set_main_win(QMainWindow* main_win);

    // Popups: throw while the notifier is unbound.
    void popup_result(bool success, const std::optional<QString>& msg = {}, PopupOpts opts = {});
    void popup_success(const std::optional<QString>& msg, PopupOpts opts = {});
    void popup_error(const std::optional<QString>& msg, PopupOpts opts = {});
    void popup_op_result(const std::optional<vantoracore::OPResult>& op_result,
                         const std::optional<QString>& intro_msg = {}, bool user_error = false,
                         bool msg_in_details = false);

    // Status bar: 90 ms per character unless timeout_msec is positive. Throw while unbound.
    void show_status_bar(const std::optional<QString>& msg, std::optional<int> timeout_msec = {});
    void show_status_bar2(const std::optional<QString>& msg, std::optional<int> timeout_msec = {});
    void show_status_bar_op_result(const std::optional<vantoracore::OPResult>& op_result,
                                   std::optional<int> timeout_msec = {},
                                   const std::optional<QString>& intro_msg = {});
    void show_status_bar_warning(const std::optional<QString>& msg, const std::optional<QString>& details = {},
                                 bool log = true);

    // Routing: success to the status bar, anything else into a box, unless forced; errors are logged.
    void notify_op_result(const std::optional<vantoracore::OPResult>& op_result, NotifyOpts opts = {});
    void notify_op_result_list(const std::optional<std::vector<vantoracore::OPResult>>& op_result_list,
                               NotifyListOpts opts = {});
    // For a finished job, on the GUI thread. Never throws; a null job counts as a job without a result.
    void notify_thread_result(VNThread* thread, NotifyOpts opts = {});

    // The bound window's status bar; throws while unbound or when the window has none.
    VNTStatusBar* statusbar() const;

    static int status_duration(const QString& msg, std::optional<int> timeout_msec);
};

Notifier& notifier_glbl();
