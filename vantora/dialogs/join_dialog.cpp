#include "dialogs/join_dialog.h"

#include "base/icon_store.h"
#include "base/uncaught.h"
#include "ui_ui_join_form.h"

#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include <QPixmap>

using vantoracore::WorksheetManager;

namespace {

QPixmap picture(const QString& resource) {
    return QPixmap(resource).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

JoinDialog::JoinDialog(QWidget* parent_, const QString& tab_name_, std::vector<std::shared_ptr<WorksheetManager>> wsm_list_,
                       const std::optional<QString>& selected_col_name)
    : VNTDialog(parent_), ui(std::make_unique<Ui::join_dialog>()), help_page_url(vantoracore::VNTDocsPageUrl::JOINS) {
    ui->setupUi(this);
    setWindowIcon(icons->join_icon());
    wsm_list = std::move(wsm_list_);
    tab_name = tab_name_;
    tab_name_to_display = shorten_tab_name(tab_name);
    setWindowTitle(QStringLiteral("Join ") + tab_name_to_display + QStringLiteral(" with another worksheet"));

    ui->left_ws_img_label->setPixmap(picture(QStringLiteral(":/rc/img/other/table.png")));
    ui->right_ws_img_label->setPixmap(picture(QStringLiteral(":/rc/img/other/table.png")));
    ui->join_technique_img_label->setPixmap(picture(QStringLiteral(":/rc/img/toolbar/join.png")));
    ui->left_ws_label->setText(tab_name_to_display);

    ui->left_col_combo->clear();
    ui->left_col_combo->addItem(PLEASE_SELECT, QVariant());
    ui->right_ws_combo->clear();
    ui->right_ws_combo->addItem(PLEASE_SELECT, QVariant());
    left_wsm_is_on_node = false;

    for (const auto& wsm : wsm_list) {
        if (!wsm) continue;
        const QString name = wsm->tab_name();
        if (name == tab_name) {
            if (wsm->node()) left_wsm_is_on_node = true;
            for (const QString& col : wsm->ws()->df().columns()) ui->left_col_combo->addItem(col, col);
        } else {
            ui->right_ws_combo->addItem(name, name);
        }
    }

    connect(ui->left_col_combo, &QComboBox::currentTextChanged, this,
            [this](const QString&) { run_guarded([this] { _left_column_changed(); }); });
    connect(ui->right_ws_combo, &QComboBox::currentTextChanged, this,
            [this](const QString&) { run_guarded([this] { _right_worksheet_changed(); }); });
    connect(ui->help_button, &QToolButton::clicked, this, [this] { run_guarded([this] { _on_help_button(); }); });

    if (selected_col_name) ui->left_col_combo->setCurrentText(*selected_col_name);

    connect(ui->advanced_button, &QToolButton::clicked, this, [this] { run_guarded([this] { _on_advanced_button(); }); });

    ui->advanced_options_widget->hide();
    ui->notes_widget->hide();
    ui->notes_label->setText(QString());
    change_font_size(ui->advanced_button, {.increment_size = 1});
    adjustSize();
}

JoinDialog::~JoinDialog() = default;

QString JoinDialog::shorten_tab_name(const QString& name) {
    return name.size() < 20 ? name : name.left(20) + QStringLiteral("..");
}

bool JoinDialog::advanced_options_on() const { return ui->advanced_button->arrowType() == Qt::DownArrow; }

void JoinDialog::_on_advanced_button() {
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    ui->advanced_options_widget->setVisible(advanced_options_on());
    adjustSize();
}

void JoinDialog::_on_help_button() {
    const QString msg =
        ui->help_button->toolTip() + QStringLiteral("\n\nWould you like to view the help page to learn more? ");
    const auto answer = message_box->question(msg, {.title = QStringLiteral("Join Help"),
                                                    .buttons = message_box->Yes | message_box->No,
                                                    .default_button = message_box->Yes});
    if (answer != message_box->Yes) return;
    try {
        vantoracore::OSHelper::open_url(help_page_url);
    } catch (const vantoracore::CoreError& e) {
        logger->warning(QStringLiteral("Could not open the join help page: ") + e.message());
        message_box->error(e.message());
    }
}

void JoinDialog::_right_worksheet_changed() {
    ui->right_col_combo->clear();
    ui->right_col_combo->addItem(PLEASE_SELECT, QVariant());
    ui->notes_label->setText(QString());
    // An empty note never leaves an empty panel on screen.
    ui->notes_widget->hide();

    const QVariant selected_right_ws = ui->right_ws_combo->currentData();
    if (!selected_right_ws.isValid()) return;
    const QString selected = selected_right_ws.toString();

    for (const auto& wsm : wsm_list) {
        if (!wsm || wsm->tab_name() != selected) continue;
        const QString right_ws_name = shorten_tab_name(wsm->tab_name());
        const auto ws = wsm->ws();
        const qsizetype step_count = qsizetype(ws->step_list().size());

        QString note;
        if (left_wsm_is_on_node) {
            if (ws->export_data_step()) {
                note = QStringLiteral("The last data export location of ") + right_ws_name +
                       QStringLiteral(" will be used for the join.\nPlease click the help button to learn more.");
            } else if (step_count >= 2) {
                note = QStringLiteral("Please note: \n") + right_ws_name +
                       QStringLiteral(" has changes made but not saved.\nThe original data will be used for the join.\n"
                                      "If you prefer your changes to take effect, please export data for ") +
                       right_ws_name + QStringLiteral(" before you join.\nPlease click the help button to learn more.");
            }
        } else if (step_count >= 2) {
            note = QStringLiteral("Please note: \n") + right_ws_name +
                   QStringLiteral(" has changes made but not saved.\nThe original data will be used for the join.\n"
                                  "Please use Ruzid Ivedur data locations for more flexible joins.\n"
                                  "Please click the help button to learn more.");
        }
        ui->notes_label->setText(note);
        ui->notes_widget->setVisible(!note.isEmpty());

        const vantoracore::DataFrame original_df = ws->original_df();
        QStringList right_col_list;
        if (original_df.is_valid()) {
            right_col_list = original_df.columns();
        } else {
            logger->warning(QStringLiteral("Joining to a ws in UI and original_df is None?"));
            right_col_list = ws->df().columns();  // a worksheet still loading has none
        }
        const QString left_col = ui->left_col_combo->currentText();
        for (const QString& right_col_name : right_col_list) {
            ui->right_col_combo->addItem(right_col_name, right_col_name);
            if (left_col == right_col_name) ui->right_col_combo->setCurrentText(right_col_name);
        }
    }
    adjustSize();
}

void JoinDialog::_left_column_changed() {
    const QVariant left = ui->left_col_combo->currentData();
    for (int i = 0; i < ui->right_col_combo->count(); ++i) {
        const QVariant right = ui->right_col_combo->itemData(i);
        const bool equal = (!left.isValid() && !right.isValid()) ||
                           (left.isValid() && right.isValid() && left.toString() == right.toString());
        if (equal) {
            ui->right_col_combo->setCurrentIndex(i);
            return;
        }
    }
}
