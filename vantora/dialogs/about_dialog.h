#pragma once
// The about box: logo, "Vantora AI version <version>" and the links of the form, closed with OK. A link opens
// in the browser and the box stays open.
#include "base/vnt_dialog.h"

#include <memory>

namespace Ui {
class about_dialog;
}

class AboutDialog : public VNTDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    // The logo shown in the header; tests point it elsewhere.
    static QString logo_resource;

    std::unique_ptr<Ui::about_dialog> ui;
};
