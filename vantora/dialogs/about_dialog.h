#pragma once
// The about box: the application picture and its version.
#include "base/vnt_dialog.h"

class QLabel;

class AboutDialog : public VNTDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);

    QLabel* picture_label = nullptr;
    QLabel* version_label = nullptr;
};
