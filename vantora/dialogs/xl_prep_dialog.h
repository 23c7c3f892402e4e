#pragma once
// The spreadsheet round trip: export the worksheet (whole or sampled) to a workbook, edit it elsewhere,
// import it back, or move the data to a Ruzid Ivedur first. It records the choice (operation, file_name,
// sampling_technique and the row box) and accepts; the worksheet tab runs the work.
#include "base/vnt_dialog.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace Ui {
class ui_excel_prep_form;
}

class XLPrepDialog : public VNTDialog {
    Q_OBJECT
public:
    static const QString ERR_EXCEL_MAX_ROWS_ERR;

    XLPrepDialog(QWidget* parent, const QString& tab_name, qint64 row_count, bool has_webs_client);
    ~XLPrepDialog() override;

    std::unique_ptr<Ui::ui_excel_prep_form> ui;
    qint64 row_count = 0;
    QString operation;  // "export", "import" or "move_to_cloud", written just before accept
    QString tab_name;
    QString file_name;
    QString sampling_technique = QStringLiteral("ALL");  // "ALL", "TOP", "RANDOM" or "BOTTOM"
    bool has_webs_client = false;

private:
    void _sampling_technique_text_changed();
    void _on_export();
    void _on_import();
};
