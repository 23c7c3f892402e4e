#pragma once
// The file transfer tab: one upload, download or copy request. A preparation job lists the files with their
// sizes and dates; "Start Transfer" runs the transfer job, whose per-file progress reaches the tree on the GUI
// thread; once the transfer job has succeeded the button closes the tab.
//
// The manager is shared with the jobs, so a tab closed mid-transfer does not free it under them; closing
// cancels the transfer (the core removes the unfinished part file) and no report reaches the closed tab.
#include "base/tab.h"
#include "base/vn_thread.h"

#include "vantoracore/file_transfer.h"

#include <QMutex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class FileTransferWidgetBase;
}
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeView;
class QVBoxLayout;
class VNTFileTransferTreeElement;
struct TabSpec;

using FileTransferManagerPtr = std::shared_ptr<vantoracore::FileTransferManager>;

// The view, built on the host it is given (the tab's page) from the transfer form; its outer layout is named
// main_vertical_layout and the host keeps its own object name.
class FileTransferTabUI : public QWidget {
    Q_OBJECT
public:
    explicit FileTransferTabUI(QWidget* parent);
    ~FileTransferTabUI() override;

    // Hides QObject::parent() on purpose: the host the tree is built on.
    QWidget* parent = nullptr;
    QVBoxLayout* main_vertical_layout = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout_1 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* source_header_label = nullptr;
    QLabel* source_label = nullptr;
    QLabel* target_header_label = nullptr;
    QLabel* target_label = nullptr;
    QLabel* total_files_header_label = nullptr;
    QLabel* total_files_label = nullptr;
    QLabel* total_size_header_label = nullptr;
    QLabel* total_size_label = nullptr;
    QPushButton* start_transfer_button = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QTreeView* file_transfer_tree_view = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;

    void _create_widgets_core();

private:
    std::unique_ptr<Ui::FileTransferWidgetBase> m_form;
};

// The completion column: a progress bar with the whole percentage; nothing at 0 or below.
class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class GetReadyThread : public VNThread {
    Q_OBJECT
public:
    GetReadyThread(QObject* parent, FileTransferManagerPtr file_transfer_mgr, OnFinished on_finished = {},
                   std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});
    FileTransferManagerPtr file_transfer_mgr;

protected:
    void _run() override;
};

class TransferThread : public VNThread {
    Q_OBJECT
public:
    TransferThread(QObject* parent, FileTransferManagerPtr file_transfer_mgr, OnFinished on_finished = {},
                   std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});
    FileTransferManagerPtr file_transfer_mgr;

protected:
    void _run() override;
};

class FileTransferTab : public Tab {
    Q_OBJECT
public:
    // Stores the fields; init() builds the view and the manager.
    FileTransferTab(int tab_id, const QString& tab_name, vantoracore::FileTransferDefPtr file_transfer_def,
                    TabState state = TabState::UNKNOWN);
    ~FileTransferTab() override;

    // The deck's creator: the tab after its two-phase init, not yet opened.
    static std::unique_ptr<Tab> create(const TabSpec& spec);
    void init();

    vantoracore::FileTransferDefPtr file_transfer_def;
    FileTransferTabUI* ui = nullptr;
    FileTransferManagerPtr file_transfer_mgr;
    QPointer<GetReadyThread> get_ready_thread;
    QPointer<TransferThread> transfer_thread;

    void _create_actions() override;
    void _create_widgets() override;
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    std::optional<QIcon> icon() const override;
    void delete_() override;

    void _initialize_ui_components();
    void _create_event_handlers();
    void _set_transfer_button_state(bool enabled);
    void _initialize_transfer();
    void _on_transfer_ready();
    void _on_file_package_transferred(const QString& file_path, qint64 transferred_length);
    void _on_start_transfer();
    void _on_transfer_finished();
    static std::vector<std::shared_ptr<VNTFileTransferTreeElement>> _convert_file_status_list_to_tree_elements(
        const std::vector<vantoracore::FileStatus>& file_status_list);
    // A path for a source file under a target folder. Nothing places files with it: the core's join_under does.
    static QString _generate_path_for_target(const QString& target_dir_path, const QString& source_path,
                                             const std::optional<QString>& source_path_to_cut = std::nullopt);

    // Where progress reports go: cleared when the tab is closed, so none is posted afterwards.
    struct ReportLink {
        QMutex mutex;
        QObject* context = nullptr;
        vantoracore::FileTransferManager* mgr = nullptr;
    };

private:
    void _show_completed();
    void _close_report_link();

    std::shared_ptr<ReportLink> m_link;
    QObject* m_report_context = nullptr;  // owned; reports are queued to it
};
