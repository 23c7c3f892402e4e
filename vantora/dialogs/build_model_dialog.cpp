#include "dialogs/build_model_dialog.h"

#include "base/pick_values.h"
#include "base/shared.h"
#include "base/uncaught.h"

#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_build_model_form.h"

#include <QIntValidator>
#include <climits>
#include <QPixmap>
#include <QTimer>

using vantoracore::CoreDef;
using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::OSHelper;

namespace {

struct AlgoChoice {
    QString label;
    QStringList algos;
};

std::optional<AlgoChoice> algo_choice(const QString& modeling_type) {
    const QString type = modeling_type.toLower();
    if (type == QLatin1String("classification"))
        return AlgoChoice{QStringLiteral("Classification"), CoreDef::MODEL_CLASSIFICATION_ALGO_LIST};
    if (type == QLatin1String("regression"))
        return AlgoChoice{QStringLiteral("Regression"), CoreDef::MODEL_REGRESSION_ALGO_LIST};
    return std::nullopt;
}

// White space as names hold it: Unicode separators, the ASCII and Latin-1 controls that break text and the
// information separators, so a no-break space or an ideographic space parts words too.
bool is_white_space(char32_t c) {
    return QChar::isSpace(c) || (c >= 0x1c && c <= 0x1f);
}

// First character in title case (a letter such as the "dz" digraph has its own), the rest in lower case. A
// character with no single title form but a longer upper one ("ß", the "fi" ligature) takes that upper form's
// first letter and lower-cases the others.
QString capitalized(const QString& word) {
    const QList<uint> ucs = word.toUcs4();
    if (ucs.isEmpty()) return word;
    const char32_t first = ucs.front();
    const QString first_text = QString::fromUcs4(&first, 1);
    QString head;
    const char32_t title = QChar::toTitleCase(first);
    if (title != first) {
        head = QString::fromUcs4(&title, 1);
    } else {
        const QList<uint> upper = first_text.toUpper().toUcs4();
        if (upper.size() > 1) {
            const char32_t lead = upper.front();
            head = QString::fromUcs4(&lead, 1) + QString::fromUcs4(reinterpret_cast<const char32_t*>(upper.constData()) + 1,
                                                                upper.size() - 1)
                                                     .toLower();
        } else {
            head = first_text.toUpper();
        }
    }
    return head + word.mid(first_text.size()).toLower();
}

}  // namespace

BuildModelDialog::BuildModelDialog(QWidget* parent_, vantoracore::WorksheetManager* wsm_, const QString& tab_name_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::build_model_dialog>()) {
    ui->setupUi(this);
    ui->header_img_label->setPixmap(QPixmap(QStringLiteral(":/rc/img/toolbar/crystal-ball.png"))
                                        .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    wsm = wsm_;
    tab_name = tab_name_;

    connect(ui->advanced_button, &QToolButton::pressed, this, [this] { run_guarded([this] { _on_advanced_button(); }); });
    change_font_size(ui->advanced_button, {.increment_size = 1});
    connect(ui->target_combo, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([this] { _on_target_combo_changed(); }); });
    connect(ui->modeling_type_combo, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([this] { _on_modeling_type_combo_changed(); }); });
    connect(ui->model_name_edit, &QLineEdit::textChanged, this,
            [this] { run_guarded([this] { _on_model_name_edit_changed(); }); });
    connect(ui->model_name_edit, &QLineEdit::textEdited, this, [this] { name_is_proposal = false; });
    ui->model_name_edit->installEventFilter(this);
    for (QAbstractButton* button :
         {ui->target_help_button, ui->modeling_type_help_button, ui->limit_models_help_button,
          ui->training_samples_help_button, ui->build_full_help_button, ui->build_excel_help_button,
          ui->log_experiment_help_button, ui->explain_help_button, ui->fairness_help_button, ui->gpu_help_button})
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { run_guarded([this, button] { _on_help_button(button); }); });
    _update_limit_models_button_help();
    connect(ui->limit_models_select_button, &QToolButton::clicked, this,
            [this] { run_guarded([this] { _on_limit_models_select_button(); }); });
    connect(ui->fairness_lookup_button, &QToolButton::clicked, this,
            [this] { run_guarded([this] { _on_fairness_lookup_button(); }); });

    const vantoracore::DataFrame df = wsm->ws()->df();
    const qint64 rows = df.row_count();
    const qint64 proposal = std::min<qint64>(rows, AppDef::RECOMMENDED_TRAINING_SIZE);
    ui->training_samples_edit->setValidator(new QIntValidator(1, int(std::min<qint64>(rows, INT_MAX)),
                                                              ui->training_samples_edit));
    ui->training_samples_edit->setText(QString::number(proposal));
    ui->excel_rows_edit->setText(QString::number(AppDef::RECOMMENDED_EXCEL_ROWS_TO_EXPORT_IN_MODEL));
    ui->excel_rows_edit->setValidator(new QIntValidator(1, int(CoreDef::MAX_EXCEL_ROWS), ui->excel_rows_edit));

    ui->target_combo->addItem(QStringLiteral("Please select"), QVariant());
    const QStringList columns = df.columns();
    for (int i = 0; i < columns.size(); ++i) {
        // Date-time and time-span columns cannot be a target; only the type decides, not the name.
        if (df.dtype_name(i).contains(QLatin1String("time"))) continue;
        ui->target_combo->addItem(columns.at(i), columns.at(i));
    }
    ui->advanced_frame->setVisible(false);
    adjustSize();
}

BuildModelDialog::~BuildModelDialog() = default;

QString BuildModelDialog::prediction_name(const QString& tab, const QString& target) {
    QString joined = tab + QLatin1Char(' ') + target;
    joined.replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words;
    QString word;
    for (char32_t c : joined.toUcs4()) {
        if (!is_white_space(c)) {
            word += QString::fromUcs4(&c, 1);
            continue;
        }
        if (!word.isEmpty()) words << capitalized(word);
        word.clear();
    }
    if (!word.isEmpty()) words << capitalized(word);
    return words.join(QLatin1Char(' '));
}

QString BuildModelDialog::modeling_type_for(const QString& dtype, const std::function<qint64()>& unique_count,
                                            qint64 row_count) {
    if (dtype.startsWith(QLatin1String("object")) || dtype.startsWith(QLatin1String("bool")))
        return QStringLiteral("Classification");
    if (dtype.startsWith(QLatin1String("float"))) return QStringLiteral("Regression");
    return double(unique_count()) < 0.8 * double(row_count) ? QStringLiteral("Classification")
                                                             : QStringLiteral("Regression");
}

bool BuildModelDialog::advanced_options_on() const { return ui->advanced_button->arrowType() == Qt::DownArrow; }

void BuildModelDialog::_update_limit_models_button_help() {
    const auto choice = algo_choice(ui->modeling_type_combo->currentText());
    if (!choice) return;
    ui->limit_models_help_button->setToolTip(
        QStringLiteral("You can limit AI models to selected ones to speed up model building.\n\n") + choice->label +
        QStringLiteral(" AutoML Algorithms:\n") + choice->algos.join(QLatin1Char('\n')));
}

void BuildModelDialog::_on_limit_models_select_button() {
    const auto choice = algo_choice(ui->modeling_type_combo->currentText());
    if (!choice)
        throw CoreError(ErrorKind::Internal,
                        QStringLiteral("Model type not implemented: %1").arg(ui->modeling_type_combo->currentText()));
    PickAnyValueDialog picker(this, choice->algos, QStringLiteral("Pick %1 AutoML Algorithms").arg(choice->label));
    if (!picker.exec()) return;
    ui->limit_models_edit->clear();
    QStringList keys;
    for (const QString& entry : picker.get_selected_items()) {
        const qsizetype dash = entry.indexOf(QLatin1String(" -"));
        keys << (dash < 0 ? entry : entry.left(dash));
    }
    ui->limit_models_edit->setText(keys.join(QStringLiteral(", ")));
}

void BuildModelDialog::_on_fairness_lookup_button() {
    const QStringList columns = wsm->ws()->df().columns();
    PickAnyValueDialog picker(this, columns, QStringLiteral("Sensitive columns for fairness analysis"));
    if (!picker.exec()) return;
    ui->fairness_features_edit->clear();
    QString text;
    for (const QString& name : picker.get_selected_items()) {
        // The build reads the field as a comma-separated list: such a name would split in two.
        if (name.contains(QLatin1Char(','))) {
            message_box->error(QStringLiteral("Selected column [%1] cannot have comma (,) in it.\n\nPlease rename "
                                              "column to remove comma and add again.")
                                   .arg(name),
                               {.user_error = true});
            continue;
        }
        if (!text.isEmpty()) text += QStringLiteral(", ");
        text += name;
    }
    ui->fairness_features_edit->setText(text);
}

void BuildModelDialog::_on_advanced_button() {
    ui->advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    ui->advanced_frame->setVisible(advanced_options_on());
    adjustSize();
}

void BuildModelDialog::_on_target_combo_changed() {
    const QString target = ui->target_combo->currentData(Qt::UserRole).toString();
    if (target.isEmpty()) return;
    ui->model_name_edit->setText(prediction_name(tab_name, target));
    name_is_proposal = true;
    if (ui->model_name_edit->hasFocus()) ui->model_name_edit->selectAll();
    const vantoracore::DataFrame df = wsm->ws()->df();
    const QString type = modeling_type_for(
        df.dtype_name(target), [this, &target] { return wsm->get_unique_values_count(target); }, df.row_count());
    ui->modeling_type_combo->setCurrentText(type);
}

bool BuildModelDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->model_name_edit && name_is_proposal && !ui->model_name_edit->text().isEmpty()) {
        // A press places the cursor where it lands: the whole proposal is taken once the press is done.
        if (event->type() == QEvent::FocusIn)
            QTimer::singleShot(0, ui->model_name_edit, [edit = ui->model_name_edit, this] {
                if (name_is_proposal && edit->hasFocus()) edit->selectAll();
            });
    }
    return VNTDialog::eventFilter(watched, event);
}

void BuildModelDialog::_on_modeling_type_combo_changed() { _update_limit_models_button_help(); }

void BuildModelDialog::_on_model_name_edit_changed() {
    ui->log_exp_name_edit->setText(ui->model_name_edit->text() + QStringLiteral(" (") +
                                   OSHelper::get_current_user_name() + QLatin1Char(')'));
}

void BuildModelDialog::_on_help_button(QAbstractButton* btn_clicked) {
    message_box->information(btn_clicked->toolTip(), {.title = QStringLiteral("Help")});
}
