#pragma once
// Choices for exporting a worksheet's steps as code: one data engine, one code template, the export name and
// three options. It generates nothing; the worksheet tab reads the form's widgets after exec().
#include "base/vnt_dialog.h"

#include "vantoracore/conn_types.h"

#include <QString>
#include <memory>

namespace Ui {
class ui_code_export_form;
}

class CodeExportDialog : public VNTDialog {
    Q_OBJECT
public:
    static const QString JUPYTER;
    static const QString PYTHON_LIB;
    static const QString AIRFLOW;

    // ValueError "Unknown engine <n>" for a value outside the enumeration.
    CodeExportDialog(QWidget* parent, const QString& export_name,
                     vantoracore::VNTEng default_engine = vantoracore::VNTEng::PANDAS);
    ~CodeExportDialog() override;

    std::unique_ptr<Ui::ui_code_export_form> ui;

    // Leaves exactly one box of the group checked.
    void _handle_data_engine_selection(vantoracore::VNTEng selected_engine);
    void _handle_data_template_selection(const QString& selected_template);
};
