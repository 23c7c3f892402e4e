#pragma once
// Drives the explorer's local-file source through its real widgets, as a user does: rows of the disk tree found by
// path and clicked, the sampling pane's technique and rows typed, the selected-key line edited, OK pressed.
#include "base/sampling_settings_widget.h"
#include "explorer/shared_panes.h"
#include "explorer/picker_dialog.h"
#include "explorer/local_files.h"
#include "explorer/panel.h"
#include "explorer/preview.h"
#include "ui_ui_explorer_actions_form.h"
#include "ui_ui_explorer_preview_form.h"
#include "ui_ui_explorer_selected_key_form.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace vnt_test {

// Writes `text` to `path`, making its folders.
inline bool write_text(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// The local-file source the explorer dialog shows now; null when another one is current.
inline Exp2LocalFileConnMgr* local_source_of(Exp2Dialog* dialog) {
    return dynamic_cast<Exp2LocalFileConnMgr*>(dialog->exp2_panel_mgr->current_conn_mgr().get());
}

// The row of the disk tree with that path, scrolled into view; invalid when the tree does not hold it.
inline QModelIndex disk_row(Exp2TreeNavWidget* tree, const QString& path) {
    if (!tree || !tree->tree_model()) return {};
    const QModelIndex row = tree->tree_model()->find_by_key(path).value_or(QModelIndex());
    if (row.isValid()) tree->navigate_tree_view->scrollTo(row);
    return row;
}

inline bool click_disk_row(Exp2TreeNavWidget* tree, const QString& path) {
    const QModelIndex row = disk_row(tree, path);
    if (!row.isValid()) return false;
    QTest::mouseClick(tree->navigate_tree_view->viewport(), Qt::LeftButton, {},
                      tree->navigate_tree_view->visualRect(row).center());
    return true;
}

inline bool double_click_disk_row(Exp2TreeNavWidget* tree, const QString& path) {
    const QModelIndex row = disk_row(tree, path);
    if (!row.isValid()) return false;
    const QPoint at = tree->navigate_tree_view->visualRect(row).center();
    QTest::mouseClick(tree->navigate_tree_view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->navigate_tree_view->viewport(), Qt::LeftButton, {}, at);
    return true;
}

// The source's preview, read off the GUI thread, has landed: the pane no longer says it is loading. What a user
// sees before touching the sampling pane, whose figures come with the preview.
inline bool preview_landed(Exp2LocalFileConnMgr* source) {
    Exp2PreviewWidget* pane = source->view()->preview_widget;
    return pane && (pane->isHidden() || pane->ui->loading_label->isHidden());
}

// Picks a technique in the sampling pane and, when given, types the rows read in the application.
inline void choose_sampling(Exp2LocalFileConnMgr* source, const QString& technique, const QString& rows = {}) {
    SamplingSettingsWidget* pane = source->view()->sampling_settings_widget;
    auto* combo = pane->findChild<QComboBox*>(QStringLiteral("sampling_technique_combobox"));
    combo->setCurrentIndex(combo->findText(technique));
    if (rows.isEmpty()) return;
    auto* edit = pane->findChild<QLineEdit*>(QStringLiteral("read_rows_app_line_edit"));
    edit->selectAll();
    QTest::keyClicks(edit, rows);
    QTest::keyClick(edit, Qt::Key_Return);
}

inline QLineEdit* selected_key_line(Exp2LocalFileConnMgr* source) {
    return source->view()->selected_key_widget->ui->selected_key_line_edit;
}

// Replaces the selected-key text by typing, as a user edits the path.
inline void type_selected_key(Exp2LocalFileConnMgr* source, const QString& text) {
    QLineEdit* line = selected_key_line(source);
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, text);
}

inline void press_source_button(Exp2LocalFileConnMgr* source, QDialogButtonBox::StandardButton which) {
    QDialogButtonBox* box = source->view()->action_buttons_widget->ui->button_box;
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

}  // namespace vnt_test
