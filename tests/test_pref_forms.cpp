// The generated forms of the settings dialog and its pages: each form's widget tree (classes, parents, layouts,
// cells, creation order, sizes, policies, margins, spacers), its texts and links, its images, the behaviour a user
// meets (radio buttons, masked input, focus order, scrolling list, Save and Cancel), and texts that survive
// retranslateUi. The suite also leaves an offscreen picture of every form in form_shots/ beside the executable.
#include "base/asset_bundle.h"
#include "everything_translator.h"
#include "test_common.h"

#include "../vantora/settings/ui_ui_aws_account_page_form.h"
#include "../vantora/settings/ui_ui_cluster_login_form.h"
#include "../vantora/settings/ui_ui_cluster_page_form.h"
#include "../vantora/settings/ui_ui_container_page_form.h"
#include "../vantora/settings/ui_ui_general_page_form.h"
#include "../vantora/settings/ui_ui_network_page_form.h"
#include "../vantora/settings/ui_ui_pref_dialog_form.h"
#include "../vantora/settings/ui_ui_tracking_page_form.h"
#include "../vantora/settings/ui_ui_worker_home_page_form.h"
#include "vantoracore/core_def.h"

#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTranslator>
#include <QtWidgets>
#include <functional>
#include <memory>

using vantoracore::DeploymentUrls;
using vantoracore::VNTDocsPageUrl;

namespace {

const QStringList kForms = {"cluster", "container", "aws", "network", "tracking", "general", "worker_home", "dialog", "login"};

// The settings dialog's way of overriding accept and reject, counted.
class CountingDialog : public QDialog {
public:
    int accepts = 0;
    int rejects = 0;
    void accept() override {
        ++accepts;
        QDialog::accept();
    }
    void reject() override {
        ++rejects;
        QDialog::reject();
    }
};

using Members = std::vector<std::pair<QString, QObject*>>;
#define M(x) Members::value_type{QStringLiteral(#x), ui->x}

// One form built on a fresh widget: its members in creation order and a way to run retranslateUi again.
struct FormUnderTest {
    std::unique_ptr<QWidget> top;
    QString top_name;
    Members members;
    std::function<void()> retranslate;
    std::shared_ptr<void> ui;

    QObject* member(const QString& name) const {
        for (const auto& [n, obj] : members)
            if (n == name) return obj;
        return nullptr;
    }
    template <typename T>
    T* get(const QString& name) const {
        return qobject_cast<T*>(member(name));
    }
};

template <typename Ui, typename Top>
void build(FormUnderTest& f, const QString& top_name, const QFont* font) {
    auto top = std::make_unique<Top>();
    if (font) top->setFont(*font);
    auto ui = std::make_shared<Ui>();
    ui->setupUi(top.get());
    Top* t = top.get();
    f.retranslate = [ui, t] { ui->retranslateUi(t); };
    f.ui = ui;
    f.top_name = top_name;
    f.top = std::move(top);
}

// `font`, when given, is set on the widget before the form is built on it.
FormUnderTest make_form(const QString& which, const QFont* font = nullptr) {
    FormUnderTest f;
    if (which == QLatin1String("cluster")) {
        build<Ui::SettingsK8sConfWidget, QWidget>(f, QStringLiteral("SettingsK8sConfWidget"), font);
        auto* ui = static_cast<Ui::SettingsK8sConfWidget*>(f.ui.get());
        f.members = {M(verticalLayout), M(cloud_header_widget), M(_2), M(cloud_header_img_label), M(cloud_header_label),
                     M(cloud_explanation_header_label), M(license_selection_hl), M(vnt_cloud_radio),
                     M(enterprise_license_radio), M(aws_mp_radio), M(local_radio), M(vnt_cloud_header_widget),
                     M(k8s_header_hl_3), M(vnt_cloud_header_img_label), M(vnt_cloud_header_label),
                     M(enterprise_license_header_widget), M(k8s_header_hl_2), M(enterprise_license_header_img_label),
                     M(enterprise_license_header_label), M(aws_mp_header_widget), M(aws_mp_header_hl),
                     M(aws_mp_header_img_label), M(aws_mp_header_label), M(local_header_widget), M(local_header_hl_5),
                     M(local_header_img_label), M(local_header_label), M(next_steps_widget), M(horizontalLayout),
                     M(ent_cloud_button), M(aws_button), M(container_button), M(k8s_groupbox), M(k8s_group_box_gl),
                     M(k8s_group_header), M(k8s_add_new_widget), M(horizontalLayout_2), M(k8s_add_new_button),
                     M(change_password_button), M(k8s_edit_button), M(k8s_delete_button), M(k8s_cluster_list_widget),
                     M(k8s_group_footer)};
    } else if (which == QLatin1String("container")) {
        build<Ui::SettingsContainerConfWidget, QWidget>(f, QStringLiteral("SettingsContainerConfWidget"), font);
        auto* ui = static_cast<Ui::SettingsContainerConfWidget*>(f.ui.get());
        f.members = {M(verticalLayout_2), M(container_groupbox), M(container_group_box_gl), M(container_not_ready_widget),
                     M(verticalLayout), M(container_not_ready_label), M(container_engine_widget), M(horizontalLayout),
                     M(container_eng_label), M(container_eng_combo), M(container_ready_label),
                     M(refresh_container_status_button), M(container_header_widget), M(container_header_hl),
                     M(container_header_img_label), M(container_header_label), M(container_header_ok_img_label),
                     M(enable_containers_check), M(vnt_image_groupbox), M(vnt_container_groupbox_vl),
                     M(vnt_container_header_widget), M(vnt_container_header_hl), M(vnt_container_header_img_label),
                     M(vnt_container_header_label), M(vnt_container_header_ok_img_label), M(horizontalLayout_2),
                     M(pull_button), M(refresh_vnt_container_images_button), M(vnt_container_image_label),
                     M(pull_command_label)};
    } else if (which == QLatin1String("aws")) {
        build<Ui::SettingsAWSUserWidget, QWidget>(f, QStringLiteral("SettingsAWSUserWidget"), font);
        auto* ui = static_cast<Ui::SettingsAWSUserWidget*>(f.ui.get());
        f.members = {M(verticalLayout_2), M(create_aws_acct_group_box), M(step1_vl), M(create_aws_acct_header_widget),
                     M(license_header_hl), M(license_img_label), M(header_label), M(create_aws_acct_desc),
                     M(new_user_group_box), M(verticalLayout_3), M(create_user_button), M(existing_user_group_box),
                     M(verticalLayout), M(existing_user_group_box_header_widget), M(license_header_hl_3),
                     M(license_img_label_2), M(header_label_2), M(cloud_conf_fl), M(config_label), M(config_combobox),
                     M(region_label), M(region_value_label), M(profile_label), M(profile_value_label),
                     M(account_id_label), M(account_id_value_label), M(username_label), M(username_value_label),
                     M(access_key_label), M(access_key_value_label), M(secret_key_label), M(secret_key_value_label),
                     M(horizontalLayout_2), M(delete_push_button)};
    } else if (which == QLatin1String("network")) {
        build<Ui::SettingsNetworkWidget, QWidget>(f, QStringLiteral("SettingsNetworkWidget"), font);
        auto* ui = static_cast<Ui::SettingsNetworkWidget*>(f.ui.get());
        f.members = {M(verticalLayout), M(network_header_widget), M(license_header_hl_2), M(network_img_label),
                     M(network_header_label), M(proxy_group_box), M(proxy_gl), M(proxy_host_edit), M(proxy_user_label),
                     M(proxy_password_label), M(proxy_custom_ssh_edit), M(proxy_host_label), M(proxy_port_label),
                     M(proxy_password_edit), M(proxy_password_repeat_label), M(proxy_disable_ssl_label),
                     M(proxy_password_repeat_edit), M(proxy_custom_ssh_label), M(proxy_port_edit), M(proxy_user_edit),
                     M(proxy_disable_ssl_check), M(groupBox), M(vpc_gl), M(aws_vpc_note_label), M(aws_subnet_label),
                     M(aws_vpc_label), M(aws_subnet_edit), M(aws_vpc_edit)};
    } else if (which == QLatin1String("tracking")) {
        build<Ui::SettingsMlflowConfWidget, QWidget>(f, QStringLiteral("SettingsMlflowConfWidget"), font);
        auto* ui = static_cast<Ui::SettingsMlflowConfWidget*>(f.ui.get());
        f.members = {M(verticalLayout), M(mlflow_header_widget), M(license_header_hl_2), M(mlflow_img_label),
                     M(mlflow_header_label), M(mlflow_group_box), M(gridLayout), M(mlflow_note_label),
                     M(db_connection_str_label), M(s3_uri_line_edit), M(db_connection_str_line_edit), M(s3_uri_label)};
    } else if (which == QLatin1String("general")) {
        build<Ui::SettingsGeneralWidget, QWidget>(f, QStringLiteral("SettingsGeneralWidget"), font);
        auto* ui = static_cast<Ui::SettingsGeneralWidget*>(f.ui.get());
        f.members = {M(settings_general_vl), M(confirmation_settings_group_box), M(confirmation_settings_group_box_vl),
                     M(confirmation_settings_fl), M(warn_for_unsaved_label), M(warn_for_unsaved_checkbox),
                     M(general_logging_group_box), M(general_logging_vl), M(general_logging_fl), M(debug_mode_label),
                     M(debug_mode_check_box)};
    } else if (which == QLatin1String("worker_home")) {
        build<Ui::SettingsNodeHomeWidget, QWidget>(f, QStringLiteral("SettingsNodeHomeWidget"), font);
        auto* ui = static_cast<Ui::SettingsNodeHomeWidget*>(f.ui.get());
        f.members = {M(verticalLayout), M(node_home_header_widget), M(container_header_hl), M(node_home_header_img_label),
                     M(node_home_header_label), M(header_label), M(aws_groupbox), M(container_group_box_gl_2),
                     M(aws_header_widget), M(container_header_hl_2), M(aws_header_img_label), M(aws_header_label),
                     M(aws_button), M(aws_summary_label), M(container_groupbox), M(container_group_box_gl_3),
                     M(container_header_widget), M(container_header_hl_3), M(container_header_img_label),
                     M(container_header_label), M(container_button), M(container_summary_label), M(saas_groupbox),
                     M(container_group_box_gl_4), M(saas_header_widget), M(container_header_hl_4),
                     M(saas_header_img_label), M(saas_header_label), M(saas_button), M(saas_summary_label),
                     M(k8s_groupbox), M(container_group_box_gl_5), M(k8s_header_widget), M(container_header_hl_5),
                     M(k8s_header_img_label), M(k8s_header_label), M(k8s_button), M(k8s_header_label1)};
    } else if (which == QLatin1String("dialog")) {
        build<Ui::SettingsDialog, QDialog>(f, QStringLiteral("SettingsDialog"), font);
        auto* ui = static_cast<Ui::SettingsDialog*>(f.ui.get());
        f.members = {M(verticalLayout), M(tab_holder), M(tab), M(tab_2), M(button_box)};
    } else {
        build<Ui::SettingsK8sLoginDialog, QDialog>(f, QStringLiteral("SettingsK8sLoginDialog"), font);
        auto* ui = static_cast<Ui::SettingsK8sLoginDialog*>(f.ui.get());
        f.members = {M(verticalLayout), M(header_widget), M(header_widget_hl), M(header_icon_label), M(header_label),
                     M(login_widget), M(login_widget_gl), M(email_label), M(password_reset_label),
                     M(password_current_line_edit), M(password_reset_line_edit), M(host_url_line_edit),
                     M(email_line_edit), M(host_url_label), M(save_password_checkbox), M(password_label),
                     M(password_again_label), M(password_line_edit), M(password_current_label),
                     M(password_again_line_edit), M(button_box_widget), M(button_box_hl), M(forgot_password_button),
                     M(button_box)};
    }
    return f;
}
#undef M

QString policy_name(QSizePolicy::Policy p) {
    switch (p) {
    case QSizePolicy::Fixed: return QStringLiteral("Fixed");
    case QSizePolicy::Minimum: return QStringLiteral("Minimum");
    case QSizePolicy::Maximum: return QStringLiteral("Maximum");
    case QSizePolicy::Preferred: return QStringLiteral("Preferred");
    case QSizePolicy::Expanding: return QStringLiteral("Expanding");
    case QSizePolicy::MinimumExpanding: return QStringLiteral("MinimumExpanding");
    case QSizePolicy::Ignored: return QStringLiteral("Ignored");
    }
    return QStringLiteral("?");
}

QString policy_of(const QSizePolicy& p) {
    QString s = policy_name(p.horizontalPolicy()) + QLatin1Char(',') + policy_name(p.verticalPolicy());
    if (p.horizontalStretch() || p.verticalStretch()) s += QStringLiteral(" stretch");
    return s;
}

// "Class|parent|H,V", then "|min WxH" and "|max WxH" where they differ from Qt's defaults.
QString describe_widget(QWidget* w, QWidget* top) {
    QString parent = w->parentWidget() == top ? QStringLiteral("top") : w->parentWidget()->objectName();
    QString s = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('|') + parent + QLatin1Char('|') +
                policy_of(w->sizePolicy());
    if (w->minimumSize() != QSize(0, 0))
        s += QStringLiteral("|min %1x%2").arg(w->minimumWidth()).arg(w->minimumHeight());
    if (w->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
        s += QStringLiteral("|max %1x%2").arg(w->maximumWidth()).arg(w->maximumHeight());
    return s;
}

// One layout item: a name or a spacer, its cell in a grid or form, its alignment.
QString describe_item(QLayout* layout, int index) {
    QLayoutItem* item = layout->itemAt(index);
    QString s;
    if (QSpacerItem* sp = item->spacerItem())
        s = QStringLiteral("spacer %1x%2 %3").arg(sp->sizeHint().width()).arg(sp->sizeHint().height()).arg(policy_of(sp->sizePolicy()));
    else if (item->widget())
        s = item->widget()->objectName();
    else if (item->layout())
        s = item->layout()->objectName();
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int r, c, rs, cs;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        s += QStringLiteral("@%1,%2").arg(r).arg(c);
        if (rs != 1 || cs != 1) s += QStringLiteral(" span %1x%2").arg(rs).arg(cs);
    } else if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        int r;
        QFormLayout::ItemRole role;
        form->getItemPosition(index, &r, &role);
        s += QStringLiteral("@%1,%2").arg(r).arg(role == QFormLayout::LabelRole ? QStringLiteral("label") : QStringLiteral("field"));
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        if (box->stretch(index)) s += QStringLiteral(" stretch %1").arg(box->stretch(index));
    }
    if (item->alignment() == Qt::AlignTop)
        s += QStringLiteral(" top");
    else if (item->alignment())
        s += QStringLiteral(" align %1").arg(int(item->alignment()));
    return s;
}

// Margins as "l,t,r,b"; a side left to Qt (-1 in the form) shows as "d" when it equals Qt's default there.
QString margins_of(QLayout* layout) {
    const QMargins m = layout->contentsMargins();
    QWidget* owner = layout->parentWidget();
    const bool installed = owner && owner->layout() == layout;
    const QStyle::PixelMetric metrics[] = {QStyle::PM_LayoutLeftMargin, QStyle::PM_LayoutTopMargin,
                                           QStyle::PM_LayoutRightMargin, QStyle::PM_LayoutBottomMargin};
    const int values[] = {m.left(), m.top(), m.right(), m.bottom()};
    QStringList out;
    for (int i = 0; i < 4; ++i) {
        const int def = installed ? owner->style()->pixelMetric(metrics[i], nullptr, owner) : 0;
        out << (values[i] == def ? QStringLiteral("d") : QString::number(values[i]));
    }
    return out.join(QLatin1Char(','));
}

QString owner_of(QLayout* layout, QWidget* top) {
    QWidget* w = layout->parentWidget();
    if (w && w->layout() == layout) return QStringLiteral("on ") + (w == top ? QStringLiteral("top") : w->objectName());
    if (auto* outer = qobject_cast<QLayout*>(layout->parent())) return QStringLiteral("in ") + outer->objectName();
    return QStringLiteral("?");
}

// Every text a user can read on the form (texts, titles, tips, placeholders, items, tabs), by object.
QStringList texts_of(QWidget* top) {
    QStringList out{QStringLiteral("window:") + top->windowTitle()};
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
        if (qobject_cast<QDialogButtonBox*>(w->parentWidget())) continue;  // Qt's own standard texts
        QString s = w->objectName() + QStringLiteral(" tip:") + w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w)) s += QStringLiteral(" text:") + l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) s += QStringLiteral(" text:") + b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) s += QStringLiteral(" title:") + g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w))
            s += QStringLiteral(" text:") + e->text() + QStringLiteral(" placeholder:") + e->placeholderText();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) s += QStringLiteral(" item:") + c->itemText(i);
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) s += QStringLiteral(" tab:") + t->tabText(i);
        out << s;
    }
    return out;
}

// The widgets that take focus by Tab, in the focus chain from the top widget.
QStringList focus_chain(QWidget* top) {
    QStringList names;
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled()) continue;
        if (qobject_cast<QDialogButtonBox*>(w->parentWidget()))
            names << qobject_cast<QAbstractButton*>(w)->text().remove(QLatin1Char('&'));
        else if (!w->objectName().startsWith(QLatin1String("qt_")))
            names << w->objectName();
    }
    return names;
}

QStringList hrefs_in(const QString& text) {
    QStringList out;
    static const QRegularExpression re(QStringLiteral("href=\"([^\"]*)\""));
    for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured(1);
    return out;
}

QHash<QString, QSize> manifest_sizes() {
    QHash<QString, QSize> out;
    QFile f(QStringLiteral(VNT_FIXTURES_DIR "/../../rc/manifest.tsv"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    while (!f.atEnd()) {
        const QStringList cols = QString::fromUtf8(f.readLine()).trimmed().split(QLatin1Char('\t'));
        if (cols.size() == 3) out.insert(QStringLiteral(":/rc/") + cols[0], QSize(cols[1].toInt(), cols[2].toInt()));
    }
    return out;
}

void text_row(const char* form, const char* name, const char* what, const QString& expected) {
    QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(QLatin1String(form), QLatin1String(name), QLatin1String(what))))
        << QString::fromLatin1(form) << QString::fromLatin1(name) << QString::fromLatin1(what) << expected;
}

// Every layout of the forms: where it sits, its margins ("d": left to Qt), its spacing (-1: left to Qt) and its
// items in insertion order, with their cells.
struct LayoutRow {
    QString form, name, owner, margins;
    int spacing;
    QStringList items;
};
std::vector<LayoutRow> layout_rows() {
    std::vector<LayoutRow> rows;
    auto add = [&rows](const char* form, const char* name, const char* owner, const char* margins, int spacing,
                       const QStringList& items) {
        rows.push_back({QString::fromLatin1(form), QString::fromLatin1(name), QString::fromLatin1(owner),
                        QString::fromLatin1(margins), spacing, items});
    };
        const QStringList panel_spacers = {"spacer 30x10 Fixed,Minimum", "spacer 10x10 Fixed,Minimum", "spacer 5x20 Fixed,Minimum"};
        add("cluster", "verticalLayout", "on top", "d,d,d,d", -1,
                   {"cloud_header_widget", "cloud_explanation_header_label", "license_selection_hl",
                    "vnt_cloud_header_widget", "enterprise_license_header_widget", "aws_mp_header_widget",
                    "local_header_widget", "next_steps_widget", "k8s_groupbox", "spacer 20x26 Minimum,Expanding"});
        add("cluster", "_2", "on cloud_header_widget", "0,d,d,d", -1,
                   {"cloud_header_img_label", "cloud_header_label", "spacer 5x20 Fixed,Minimum"});
        add("cluster", "license_selection_hl", "in verticalLayout", "d,10,d,15", -1,
                   {"vnt_cloud_radio", "enterprise_license_radio", "aws_mp_radio", "local_radio",
                    "spacer 40x20 Expanding,Minimum"});
        const char* panels[][3] = {{"k8s_header_hl_3", "on vnt_cloud_header_widget", "vnt_cloud_header"},
                                   {"k8s_header_hl_2", "on enterprise_license_header_widget", "enterprise_license_header"},
                                   {"aws_mp_header_hl", "on aws_mp_header_widget", "aws_mp_header"},
                                   {"local_header_hl_5", "on local_header_widget", "local_header"}};
        for (const auto& p : panels)
            add("cluster", p[0], p[1], "0,5,0,5", -1,
                       {panel_spacers[0], QLatin1String(p[2]) + QStringLiteral("_img_label"), panel_spacers[1],
                        QLatin1String(p[2]) + QStringLiteral("_label"), panel_spacers[2]});
        add("cluster", "horizontalLayout", "on next_steps_widget", "42,42,42,42", 20,
                   {"spacer 40x20 Expanding,Minimum", "ent_cloud_button", "aws_button", "container_button",
                    "spacer 40x20 Expanding,Minimum"});
        add("cluster", "k8s_group_box_gl", "on k8s_groupbox", "d,18,d,d", -1,
                   {"k8s_group_header@1,0", "k8s_add_new_widget@4,0", "k8s_cluster_list_widget@3,0", "k8s_group_footer@5,0"});
        add("cluster", "horizontalLayout_2", "on k8s_add_new_widget", "d,d,d,d", -1,
                   {"k8s_add_new_button", "change_password_button", "k8s_edit_button", "k8s_delete_button",
                    "spacer 40x20 Expanding,Minimum"});

        add("container", "verticalLayout_2", "on top", "d,d,d,d", -1,
                   {"container_groupbox", "spacer 5x5 Minimum,Fixed", "vnt_image_groupbox"});
        add("container", "container_group_box_gl", "on container_groupbox", "d,d,d,d", -1,
                   {"container_not_ready_widget@3,0", "container_engine_widget@2,0", "container_header_widget@0,0",
                    "enable_containers_check@1,0"});
        add("container", "verticalLayout", "on container_not_ready_widget", "0,5,0,5", -1,
                   {"container_not_ready_label", "spacer 5x5 Minimum,Fixed"});
        add("container", "horizontalLayout", "on container_engine_widget", "0,0,0,0", -1,
                   {"container_eng_label", "container_eng_combo", "container_ready_label", "refresh_container_status_button",
                    "spacer 40x20 Expanding,Minimum"});
        add("container", "container_header_hl", "on container_header_widget", "0,5,0,5", -1,
                   {"container_header_img_label", "spacer 5x20 Fixed,Minimum", "container_header_label",
                    "container_header_ok_img_label"});
        add("container", "vnt_container_groupbox_vl", "on vnt_image_groupbox", "d,d,d,d", -1,
                   {"vnt_container_header_widget", "horizontalLayout_2", "spacer 7x7 Minimum,Fixed",
                    "vnt_container_image_label", "spacer 5x5 Minimum,Fixed", "pull_command_label", "spacer 5x5 Minimum,Fixed"});
        add("container", "vnt_container_header_hl", "on vnt_container_header_widget", "0,5,0,5", -1,
                   {"vnt_container_header_img_label", "spacer 5x5 Fixed,Minimum", "vnt_container_header_label",
                    "vnt_container_header_ok_img_label"});
        add("container", "horizontalLayout_2", "in vnt_container_groupbox_vl", "d,d,d,d", -1,
                   {"pull_button", "refresh_vnt_container_images_button", "spacer 40x20 Expanding,Minimum"});

        add("aws", "verticalLayout_2", "on top", "d,0,d,0", 12,
                   {"create_aws_acct_group_box top", "new_user_group_box top", "existing_user_group_box top"});
        add("aws", "step1_vl", "on create_aws_acct_group_box", "12,10,d,10", -1,
                   {"create_aws_acct_header_widget", "create_aws_acct_desc"});
        add("aws", "license_header_hl", "on create_aws_acct_header_widget", "0,0,0,0", -1,
                   {"license_img_label top", "spacer 5x5 Fixed,Minimum", "header_label"});
        add("aws", "verticalLayout_3", "on new_user_group_box", "d,8,d,8", -1, {"create_user_button"});
        add("aws", "verticalLayout", "on existing_user_group_box", "d,8,d,8", -1,
                   {"existing_user_group_box_header_widget", "cloud_conf_fl"});
        add("aws", "license_header_hl_3", "on existing_user_group_box_header_widget", "0,0,0,0", -1,
                   {"license_img_label_2 top", "spacer 5x5 Fixed,Minimum", "header_label_2"});
        add("aws", "cloud_conf_fl", "in verticalLayout", "d,d,d,d", -1,
                   {"config_label@0,label", "config_combobox@0,field", "region_label@1,label", "region_value_label@1,field",
                    "profile_label@2,label", "profile_value_label@2,field", "account_id_label@3,label",
                    "account_id_value_label@3,field", "username_label@4,label", "username_value_label@4,field",
                    "access_key_label@5,label", "access_key_value_label@5,field", "secret_key_label@6,label",
                    "secret_key_value_label@6,field", "horizontalLayout_2@7,field"});
        add("aws", "horizontalLayout_2", "in cloud_conf_fl", "d,d,d,d", -1,
                   {"spacer 40x20 Expanding,Minimum", "delete_push_button"});

        add("network", "verticalLayout", "on top", "d,d,d,d", 12,
                   {"network_header_widget", "proxy_group_box", "groupBox"});
        add("network", "license_header_hl_2", "on network_header_widget", "0,5,0,5", -1,
                   {"network_img_label top", "spacer 5x20 Fixed,Minimum", "network_header_label"});
        add("network", "proxy_gl", "on proxy_group_box", "d,d,d,d", -1,
                   {"proxy_host_edit@0,1", "proxy_user_label@2,0", "proxy_password_label@3,0", "proxy_custom_ssh_edit@5,1",
                    "proxy_host_label@0,0", "proxy_port_label@1,0", "proxy_password_edit@3,1",
                    "proxy_password_repeat_label@4,0", "proxy_disable_ssl_label@6,0", "proxy_password_repeat_edit@4,1",
                    "proxy_custom_ssh_label@5,0", "proxy_port_edit@1,1", "proxy_user_edit@2,1",
                    "proxy_disable_ssl_check@6,1"});
        add("network", "vpc_gl", "on groupBox", "d,d,d,d", -1,
                   {"aws_vpc_note_label@2,0 span 1x2", "aws_subnet_label@1,0", "aws_vpc_label@0,0", "aws_subnet_edit@1,1",
                    "aws_vpc_edit@0,1"});

        add("tracking", "verticalLayout", "on top", "d,d,d,d", -1, {"mlflow_header_widget", "mlflow_group_box"});
        add("tracking", "license_header_hl_2", "on mlflow_header_widget", "0,5,0,5", -1,
                   {"mlflow_img_label", "spacer 5x20 Fixed,Minimum", "mlflow_header_label"});
        add("tracking", "gridLayout", "on mlflow_group_box", "d,d,d,d", -1,
                   {"mlflow_note_label@3,0 span 1x2 top", "db_connection_str_label@1,0", "s3_uri_line_edit@2,1",
                    "db_connection_str_line_edit@1,1", "s3_uri_label@2,0"});

        add("general", "settings_general_vl", "on top", "d,d,d,d", -1,
                   {"confirmation_settings_group_box", "general_logging_group_box"});
        add("general", "confirmation_settings_group_box_vl", "on confirmation_settings_group_box", "d,d,d,d", -1,
                   {"confirmation_settings_fl"});
        add("general", "confirmation_settings_fl", "in confirmation_settings_group_box_vl", "d,d,d,d", -1,
                   {"warn_for_unsaved_label@0,label", "warn_for_unsaved_checkbox@0,field"});
        add("general", "general_logging_vl", "on general_logging_group_box", "d,d,d,d", -1, {"general_logging_fl"});
        add("general", "general_logging_fl", "in general_logging_vl", "d,d,d,d", -1,
                   {"debug_mode_label@0,label", "debug_mode_check_box@0,field"});

        add("worker_home", "verticalLayout", "on top", "d,d,d,d", 12,
                   {"node_home_header_widget", "header_label", "spacer 20x20 Minimum,Fixed", "aws_groupbox",
                    "container_groupbox", "saas_groupbox", "k8s_groupbox"});
        add("worker_home", "container_header_hl", "on node_home_header_widget", "0,5,0,5", -1,
                   {"node_home_header_img_label", "spacer 5x20 Fixed,Minimum", "node_home_header_label"});
        const char* boxes[][8] = {
            {"container_group_box_gl_2", "on aws_groupbox", "aws_header_widget@0,0", "aws_summary_label@1,0",
             "container_header_hl_2", "on aws_header_widget", "aws_header", "aws_button"},
            {"container_group_box_gl_3", "on container_groupbox", "container_header_widget@0,0",
             "container_summary_label@1,0", "container_header_hl_3", "on container_header_widget", "container_header",
             "container_button"},
            {"container_group_box_gl_4", "on saas_groupbox", "saas_header_widget@0,0", "saas_summary_label@1,0",
             "container_header_hl_4", "on saas_header_widget", "saas_header", "saas_button"},
            {"container_group_box_gl_5", "on k8s_groupbox", "k8s_header_widget@0,0", "k8s_header_label1@1,0",
             "container_header_hl_5", "on k8s_header_widget", "k8s_header", "k8s_button"}};
        for (const auto& b : boxes) {
            add("worker_home", b[0], b[1], "d,d,d,d", -1, {b[2], b[3]});
            add("worker_home", b[4], b[5], "0,5,0,5", -1,
                       {QLatin1String(b[6]) + QStringLiteral("_img_label"), "spacer 5x20 Fixed,Minimum",
                        QLatin1String(b[6]) + QStringLiteral("_label"), b[7]});
        }

        add("dialog", "verticalLayout", "on top", "d,d,d,d", -1, {"tab_holder", "button_box"});

        add("login", "verticalLayout", "on top", "d,d,d,d", -1, {"header_widget", "login_widget", "button_box_widget"});
        add("login", "header_widget_hl", "on header_widget", "d,0,5,0", 5,
                   {"header_icon_label", "spacer 5x20 Fixed,Minimum", "header_label"});
        add("login", "login_widget_gl", "on login_widget", "d,d,d,18", -1,
                   {"email_label@1,2", "password_reset_label@2,2", "password_current_line_edit@3,3",
                    "password_reset_line_edit@2,3", "host_url_line_edit@0,3", "email_line_edit@1,3", "host_url_label@0,2",
                    "save_password_checkbox@6,3", "password_label@4,2", "password_again_label@5,2",
                    "password_line_edit@4,3", "password_current_label@3,2", "password_again_line_edit@5,3"});
        add("login", "button_box_hl", "on button_box_widget", "12,0,d,0", -1,
                   {"forgot_password_button", "spacer 40x20 Expanding,Minimum", "button_box"});
        return rows;
}

// Every named widget of the forms: "Class|parent|H,V", with size limits where they are not Qt's defaults.
struct Row {
    QString form, name, value;
};
std::vector<Row> widget_rows() {
    std::vector<Row> rows;
    auto add = [&rows](const char* form, const QByteArray& name, const QByteArray& description) {
        rows.push_back({QString::fromLatin1(form), QString::fromLatin1(name), QString::fromUtf8(description)});
    };
        add("cluster", "cloud_header_widget", "QWidget|top|Preferred,Preferred");
        add("cluster", "cloud_header_img_label", "QLabel|cloud_header_widget|Fixed,Fixed");
        add("cluster", "cloud_header_label", "QLabel|cloud_header_widget|Preferred,Fixed");
        add("cluster", "cloud_explanation_header_label", "QLabel|top|Preferred,Fixed");
        add("cluster", "vnt_cloud_radio", "QRadioButton|top|Minimum,Fixed");
        add("cluster", "enterprise_license_radio", "QRadioButton|top|Preferred,Fixed");
        add("cluster", "aws_mp_radio", "QRadioButton|top|Preferred,Fixed");
        add("cluster", "local_radio", "QRadioButton|top|Preferred,Fixed");
        for (const char* panel : {"vnt_cloud_header", "enterprise_license_header", "aws_mp_header", "local_header"}) {
            const QByteArray p(panel);
            add("cluster", p + "_widget", "QWidget|top|Preferred,Preferred");
            add("cluster", p + "_img_label", QByteArray("QLabel|" + p + "_widget|Fixed,Fixed|max 75x75"));
            add("cluster", p + "_label", QByteArray("QLabel|" + p + "_widget|Preferred,Fixed"));
        }
        add("cluster", "next_steps_widget", "QWidget|top|Preferred,Preferred");
        add("cluster", "ent_cloud_button", "QPushButton|next_steps_widget|Fixed,Fixed");
        add("cluster", "aws_button", "QPushButton|next_steps_widget|Fixed,Fixed");
        add("cluster", "container_button", "QPushButton|next_steps_widget|Fixed,Fixed");
        add("cluster", "k8s_groupbox", "QWidget|top|Preferred,Preferred");
        add("cluster", "k8s_group_header", "QLabel|k8s_groupbox|Preferred,Preferred");
        add("cluster", "k8s_add_new_widget", "QWidget|k8s_groupbox|Preferred,Preferred");
        for (const char* b : {"k8s_add_new_button", "change_password_button", "k8s_edit_button", "k8s_delete_button"})
            add("cluster", b, "QPushButton|k8s_add_new_widget|Minimum,Fixed");
        add("cluster", "k8s_cluster_list_widget", "QListWidget|k8s_groupbox|Expanding,Expanding|max 16777215x75");
        add("cluster", "k8s_group_footer", "QLabel|k8s_groupbox|Preferred,Preferred");

        add("container", "container_groupbox", "QGroupBox|top|Preferred,Fixed");
        add("container", "container_not_ready_widget", "QWidget|container_groupbox|Preferred,Preferred");
        add("container", "container_not_ready_label", "QLabel|container_not_ready_widget|Preferred,Fixed");
        add("container", "container_engine_widget", "QWidget|container_groupbox|Preferred,Preferred");
        add("container", "container_eng_label", "QLabel|container_engine_widget|Fixed,Fixed");
        add("container", "container_eng_combo", "QComboBox|container_engine_widget|Preferred,Fixed");
        add("container", "container_ready_label", "QLabel|container_engine_widget|Preferred,Preferred");
        add("container", "refresh_container_status_button", "QPushButton|container_engine_widget|Fixed,Fixed");
        add("container", "container_header_widget", "QWidget|container_groupbox|Preferred,Preferred");
        add("container", "container_header_img_label", "QLabel|container_header_widget|Fixed,Fixed");
        add("container", "container_header_label", "QLabel|container_header_widget|Preferred,Fixed");
        add("container", "container_header_ok_img_label", "QLabel|container_header_widget|Fixed,Preferred");
        add("container", "enable_containers_check", "QCheckBox|container_groupbox|Minimum,Fixed");
        add("container", "vnt_image_groupbox", "QGroupBox|top|Preferred,Fixed");
        add("container", "vnt_container_header_widget", "QWidget|vnt_image_groupbox|Preferred,Fixed");
        add("container", "vnt_container_header_img_label", "QLabel|vnt_container_header_widget|Fixed,Fixed");
        add("container", "vnt_container_header_label", "QLabel|vnt_container_header_widget|Preferred,Fixed");
        add("container", "vnt_container_header_ok_img_label", "QLabel|vnt_container_header_widget|Fixed,Fixed");
        add("container", "pull_button", "QPushButton|vnt_image_groupbox|Fixed,Fixed");
        add("container", "refresh_vnt_container_images_button", "QPushButton|vnt_image_groupbox|Fixed,Fixed");
        add("container", "vnt_container_image_label", "QLabel|vnt_image_groupbox|Preferred,Fixed");
        add("container", "pull_command_label", "QLabel|vnt_image_groupbox|Fixed,Fixed");

        add("aws", "create_aws_acct_group_box", "QGroupBox|top|Preferred,Fixed");
        add("aws", "create_aws_acct_header_widget", "QWidget|create_aws_acct_group_box|Preferred,Fixed");
        add("aws", "license_img_label", "QLabel|create_aws_acct_header_widget|Fixed,Fixed|min 32x32|max 32x32");
        add("aws", "header_label", "QLabel|create_aws_acct_header_widget|Preferred,Fixed");
        add("aws", "create_aws_acct_desc", "QLabel|create_aws_acct_group_box|Preferred,Fixed");
        add("aws", "new_user_group_box", "QGroupBox|top|Preferred,Fixed");
        add("aws", "create_user_button", "QPushButton|new_user_group_box|Fixed,Fixed");
        add("aws", "existing_user_group_box", "QGroupBox|top|Preferred,Fixed");
        add("aws", "existing_user_group_box_header_widget", "QWidget|existing_user_group_box|Preferred,Fixed");
        add("aws", "license_img_label_2",
                   "QLabel|existing_user_group_box_header_widget|Fixed,Fixed|min 32x32|max 32x32");
        add("aws", "header_label_2", "QLabel|existing_user_group_box_header_widget|Preferred,Fixed");
        add("aws", "config_label", "QLabel|existing_user_group_box|Preferred,Preferred");
        add("aws", "config_combobox", "QComboBox|existing_user_group_box|Preferred,Fixed");
        for (const char* row : {"region", "profile", "account_id", "username", "access_key", "secret_key"}) {
            add("aws", QByteArray(row) + "_label", "QLabel|existing_user_group_box|Preferred,Preferred");
            add("aws", QByteArray(row) + "_value_label", "QLabel|existing_user_group_box|Preferred,Preferred");
        }
        add("aws", "delete_push_button", "QPushButton|existing_user_group_box|Fixed,Fixed");

        add("network", "network_header_widget", "QWidget|top|Preferred,Fixed");
        add("network", "network_img_label", "QLabel|network_header_widget|Fixed,Fixed|min 32x32|max 32x32");
        add("network", "network_header_label", "QLabel|network_header_widget|Preferred,Fixed");
        add("network", "proxy_group_box", "QGroupBox|top|Preferred,Preferred");
        for (const char* l : {"proxy_host_label", "proxy_port_label", "proxy_user_label", "proxy_password_label",
                              "proxy_password_repeat_label", "proxy_custom_ssh_label", "proxy_disable_ssl_label"})
            add("network", l, "QLabel|proxy_group_box|Preferred,Preferred");
        add("network", "proxy_host_edit", "QLineEdit|proxy_group_box|Expanding,Fixed");
        add("network", "proxy_port_edit", "QLineEdit|proxy_group_box|Expanding,Fixed|max 120x16777215");
        add("network", "proxy_user_edit", "QLineEdit|proxy_group_box|Expanding,Fixed|max 200x16777215");
        add("network", "proxy_password_edit", "QLineEdit|proxy_group_box|Expanding,Fixed|max 200x16777215");
        add("network", "proxy_password_repeat_edit", "QLineEdit|proxy_group_box|Expanding,Fixed|max 200x16777215");
        add("network", "proxy_custom_ssh_edit", "QLineEdit|proxy_group_box|Expanding,Fixed");
        add("network", "proxy_disable_ssl_check", "QCheckBox|proxy_group_box|Minimum,Fixed");
        add("network", "groupBox", "QGroupBox|top|Preferred,Preferred");
        for (const char* l : {"aws_vpc_note_label", "aws_subnet_label", "aws_vpc_label"})
            add("network", l, "QLabel|groupBox|Preferred,Preferred");
        add("network", "aws_subnet_edit", "QLineEdit|groupBox|Expanding,Fixed");
        add("network", "aws_vpc_edit", "QLineEdit|groupBox|Expanding,Fixed");

        add("tracking", "mlflow_header_widget", "QWidget|top|Preferred,Fixed");
        add("tracking", "mlflow_img_label", "QLabel|mlflow_header_widget|Fixed,Fixed|min 32x32|max 32x32");
        add("tracking", "mlflow_header_label", "QLabel|mlflow_header_widget|Preferred,Fixed");
        add("tracking", "mlflow_group_box", "QGroupBox|top|Preferred,Preferred");
        add("tracking", "mlflow_note_label", "QLabel|mlflow_group_box|Preferred,Preferred");
        add("tracking", "db_connection_str_label", "QLabel|mlflow_group_box|Preferred,Preferred");
        add("tracking", "s3_uri_line_edit", "QLineEdit|mlflow_group_box|Expanding,Fixed");
        add("tracking", "db_connection_str_line_edit", "QLineEdit|mlflow_group_box|Expanding,Fixed");
        add("tracking", "s3_uri_label", "QLabel|mlflow_group_box|Preferred,Preferred");

        add("general", "confirmation_settings_group_box", "QGroupBox|top|Preferred,Fixed");
        add("general", "warn_for_unsaved_label", "QLabel|confirmation_settings_group_box|Preferred,Preferred");
        add("general", "warn_for_unsaved_checkbox", "QCheckBox|confirmation_settings_group_box|Minimum,Fixed");
        add("general", "general_logging_group_box", "QGroupBox|top|Preferred,Fixed");
        add("general", "debug_mode_label", "QLabel|general_logging_group_box|Preferred,Preferred");
        add("general", "debug_mode_check_box", "QCheckBox|general_logging_group_box|Minimum,Fixed");

        add("worker_home", "node_home_header_widget", "QWidget|top|Preferred,Fixed");
        add("worker_home", "node_home_header_img_label", "QLabel|node_home_header_widget|Fixed,Fixed");
        add("worker_home", "node_home_header_label", "QLabel|node_home_header_widget|Preferred,Fixed");
        add("worker_home", "header_label", "QLabel|top|Preferred,Fixed");
        const char* boxes[][3] = {{"aws_groupbox", "aws_header", "aws_summary_label"},
                                  {"container_groupbox", "container_header", "container_summary_label"},
                                  {"saas_groupbox", "saas_header", "saas_summary_label"},
                                  {"k8s_groupbox", "k8s_header", "k8s_header_label1"}};
        for (const auto& b : boxes) {
            const QByteArray box(b[0]), head(b[1]);
            add("worker_home", box, "QGroupBox|top|Preferred,Fixed");
            add("worker_home", head + "_widget", QByteArray("QWidget|" + box + "|Preferred,Fixed"));
            add("worker_home", head + "_img_label", QByteArray("QLabel|" + head + "_widget|Fixed,Fixed"));
            add("worker_home", head + "_label", QByteArray("QLabel|" + head + "_widget|Preferred,Fixed"));
            add("worker_home", b[2], QByteArray("QLabel|" + box + "|Preferred,Preferred"));
        }
        for (const char* b : {"aws_button", "container_button", "saas_button", "k8s_button"}) {
            const QByteArray button(b);
            const QByteArray head = button.left(button.indexOf("_button")) + "_header_widget";
            add("worker_home", b, QByteArray("QPushButton|" + head + "|Fixed,Fixed"));
        }

        add("dialog", "tab_holder", "QTabWidget|top|Expanding,Expanding");
        add("dialog", "tab", "QWidget|qt_tabwidget_stackedwidget|Preferred,Preferred");
        add("dialog", "tab_2", "QWidget|qt_tabwidget_stackedwidget|Preferred,Preferred");
        add("dialog", "button_box", "QDialogButtonBox|top|Expanding,Fixed");

        add("login", "header_widget", "QWidget|top|Preferred,Fixed");
        add("login", "header_icon_label", "QLabel|header_widget|Fixed,Fixed");
        add("login", "header_label", "QLabel|header_widget|Preferred,Preferred");
        add("login", "login_widget", "QWidget|top|Preferred,Preferred");
        for (const char* l : {"email_label", "password_reset_label", "host_url_label", "password_label",
                              "password_again_label", "password_current_label"})
            add("login", l, "QLabel|login_widget|Preferred,Preferred");
        for (const char* e : {"password_current_line_edit", "password_reset_line_edit", "host_url_line_edit",
                              "email_line_edit", "password_line_edit", "password_again_line_edit"})
            add("login", e, "QLineEdit|login_widget|Expanding,Fixed");
        add("login", "save_password_checkbox", "QCheckBox|login_widget|Fixed,Fixed");
        add("login", "button_box_widget", "QWidget|top|Preferred,Preferred");
        add("login", "forgot_password_button", "QPushButton|button_box_widget|Minimum,Fixed");
        add("login", "button_box", "QDialogButtonBox|button_box_widget|Expanding,Fixed");
        return rows;
}

void show_and_wait(QWidget* w) {
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

}  // namespace

class TestPrefForms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qInitResources(); }

    // The root's name, size and title; every member under its object name, found from the root; the named
    // children of each widget stand in creation order.
    void members_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("count");
        QTest::newRow("cluster") << "cluster" << QSize(890, 984) << "" << 43;
        QTest::newRow("container") << "container" << QSize(636, 523) << "" << 30;
        QTest::newRow("aws") << "aws" << QSize(526, 867) << "" << 34;
        QTest::newRow("network") << "network" << QSize(595, 458) << "" << 28;
        QTest::newRow("tracking") << "tracking" << QSize(578, 326) << "" << 12;
        QTest::newRow("general") << "general" << QSize(641, 199) << "" << 11;
        QTest::newRow("worker_home") << "worker_home" << QSize(609, 630) << "" << 38;
        QTest::newRow("dialog") << "dialog" << QSize(700, 800) << "Settings" << 5;
        QTest::newRow("login") << "login" << QSize(492, 355) << "Secure Login" << 24;
    }
    void members() {
        QFETCH(QString, which);
        QFETCH(QSize, size);
        QFETCH(QString, title);
        QFETCH(int, count);
        FormUnderTest f = make_form(which);
        QCOMPARE(f.top->objectName(), f.top_name);
        QCOMPARE(f.top->size(), size);
        QCOMPARE(f.top->windowTitle(), title);
        QCOMPARE(int(f.members.size()), count);
        QHash<QObject*, QStringList> named_children;
        for (const auto& [name, obj] : f.members) {
            QVERIFY2(obj, qPrintable(name));
            QCOMPARE(obj->objectName(), name);
            QCOMPARE(f.top->findChild<QObject*>(name), obj);
            if (obj->isWidgetType()) named_children[obj->parent()] << name;
        }
        // raise() moves a widget to the end of its siblings: the container page raises its image group, then its
        // engine group, so the engine group ends uppermost.
        if (which == QLatin1String("container"))
            for (const QString& raised : {QStringLiteral("vnt_image_groupbox"), QStringLiteral("container_groupbox")}) {
                QStringList& siblings = named_children[f.top.get()];
                siblings.append(siblings.takeAt(siblings.indexOf(raised)));
            }
        for (auto it = named_children.cbegin(); it != named_children.cend(); ++it) {
            if (it.key() != f.top.get() && f.member(it.key()->objectName()) != it.key()) continue;  // Qt's own parts
            QStringList in_child_order;
            for (QObject* child : it.key()->children())
                if (child->isWidgetType() && f.member(child->objectName()) == child) in_child_order << child->objectName();
            QCOMPARE(in_child_order, it.value());
        }
    }

    // Every layout: where it sits, its margins and spacing, and its items in insertion order with their cells.
    void layouts_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("margins");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QStringList>("items");
        for (const LayoutRow& r : layout_rows())
            QTest::newRow(qPrintable(r.form + QLatin1Char(' ') + r.name)) << r.form << r.name << r.owner << r.margins
                                                                          << r.spacing << r.items;
    }
    void layouts() {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QFETCH(QString, owner);
        QFETCH(QString, margins);
        QFETCH(int, spacing);
        QFETCH(QStringList, items);
        FormUnderTest f = make_form(which);
        auto* layout = f.get<QLayout>(name);
        QVERIFY(layout);
        QCOMPARE(owner_of(layout, f.top.get()), owner);
        QCOMPARE(margins_of(layout), margins);
        if (spacing >= 0) QCOMPARE(layout->spacing(), spacing);
        QStringList actual;
        for (int i = 0; i < layout->count(); ++i) actual << describe_item(layout, i);
        QCOMPARE(actual, items);
    }

    // Every named widget: class, parent, size policy, and size limits where they are not Qt's defaults.
    void widgets_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        for (const Row& r : widget_rows())
            QTest::newRow(qPrintable(r.form + QLatin1Char(' ') + r.name)) << r.form << r.name << r.value;
    }
    void widgets() {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QFETCH(QString, description);
        FormUnderTest f = make_form(which);
        auto* w = f.get<QWidget>(name);
        QVERIFY(w);
        QCOMPARE(describe_widget(w, f.top.get()), description);
    }

    // The two tables above cover every named widget and layout of every form.
    void tables_cover_every_member() {
        QSet<QString> widgets, layouts;
        for (const Row& r : widget_rows()) widgets.insert(r.form + QLatin1Char(' ') + r.name);
        for (const LayoutRow& r : layout_rows()) layouts.insert(r.form + QLatin1Char(' ') + r.name);
        int members = 0;
        for (const QString& which : kForms) {
            FormUnderTest f = make_form(which);
            for (const auto& [name, obj] : f.members) {
                ++members;
                const QString key = which + QLatin1Char(' ') + name;
                QVERIFY2(obj->isWidgetType() ? widgets.contains(key) : layouts.contains(key), qPrintable(key));
            }
        }
        QCOMPARE(int(widgets.size() + layouts.size()), members);
    }

    // Every text of every form, whole, as the user reads it.
    void texts_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        const QString empty;
        for (const QString& which : kForms)
            if (which != QLatin1String("dialog") && which != QLatin1String("login"))
                text_row(qPrintable(which), "top", "window", empty);
        text_row("dialog", "top", "window", "Settings");
        text_row("login", "top", "window", "Secure Login");

        text_row("cluster", "cloud_header_img_label", "text", empty);
        text_row("cluster", "cloud_header_label", "text", "Cloud settings");
        text_row("cluster", "cloud_explanation_header_label", "text",
                 QStringLiteral("<html><head/><body><p>Please choose <b>one or more</b> of the below options to go online. "
                                "&nbsp; <a href=\"%1\">Learn more</a>&nbsp; | &nbsp;<a href=\"%2\">Comparison Table</a>"
                                "</p></body></html>")
                     .arg(DeploymentUrls::CLOUD_PAGE, DeploymentUrls::CLOUD_COMPARE_PAGE));
        text_row("cluster", "vnt_cloud_radio", "text", "Vantora AI SaaS");
        text_row("cluster", "enterprise_license_radio", "text", "Enterprise Cloud");
        text_row("cluster", "aws_mp_radio", "text", "AWS Marketplace");
        text_row("cluster", "local_radio", "text", "Simulate Online");
        for (const char* logo : {"vnt_cloud_header_img_label", "enterprise_license_header_img_label",
                                 "aws_mp_header_img_label", "local_header_img_label"})
            text_row("cluster", logo, "text", empty);
        text_row("cluster", "vnt_cloud_header_label", "text",
                 "<html><head/><body><p>* No deployment or configuration required\n"
                 "<br/>* Ideal for data up to 100s of millions of rows\n</p></body></html>");
        text_row("cluster", "enterprise_license_header_label", "text",
                 "<html><head/><body><p>* Private to your organization\n<br/>* Easily handle data volumes of billions of "
                 "rows\n<br/>* Open source, can run anywhere, auto heals & auto scales\n<br/>* Ready in ~24 hours & "
                 "Vantora AI managed option available\n</p></body></html>");
        text_row("cluster", "aws_mp_header_label", "text",
                 "<html><head/><body>\n  <p>* Runs on your AWS cloud account private\n<br/>* GPU option available for "
                 "improved AutoML\n<br/>* Forever free AMI avilable, ready in 2-5 minutes\n<br/>* Requires Vantora AI or "
                 "Enterprise Cloud options for GPT\n</p></body></html> ");
        text_row("cluster", "local_header_label", "text",
                 "<html><head/><body>\n  <p>* Run additional software on your computer\n<br/>* Simulates the online "
                 "experience by using containers\n<br/>* Supports Docker Desktop or Podman, ready in 5-10 minutes\n<br/>* "
                 "Requires Vantora AI or Enterprise Cloud options for GPT\n</p></body></html>");
        text_row("cluster", "ent_cloud_button", "text", "  Contact us to setup new");
        text_row("cluster", "aws_button", "text", "  Get Started");
        text_row("cluster", "container_button", "text", "  Get Started");
        text_row("cluster", "k8s_group_header", "text", "Already have an account?");
        text_row("cluster", "k8s_add_new_button", "text", " Login");
        text_row("cluster", "change_password_button", "text", " Change Password");
        text_row("cluster", "k8s_edit_button", "text", " Edit");
        text_row("cluster", "k8s_delete_button", "text", " Delete");
        text_row("cluster", "k8s_group_footer", "text",
                 QStringLiteral("<html><head/><body><p>* You can use multiple Vantora AI Cloud services at different "
                                "geographic locations.  &nbsp;<a href=\"%1\">Learn more</a></p></body></html>")
                     .arg(DeploymentUrls::CLOUD_PAGE));

        const QString underline = QStringLiteral("<span style=\" font-weight:700; text-decoration: underline;\">");
        text_row("container", "container_groupbox", "title", "2) Configure container engine");
        text_row("container", "container_not_ready_label", "text",
                 QStringLiteral("<html><head/><body><p>%1Container engine is not running</span>.  Please start engine and "
                                "click refresh below.</p>\n<p>If you haven't already, please <a href=\"%2\">install docker "
                                "desktop</a> or <a href=\"%3\">install podman desktop</a> for free.</p> </body></html>")
                     .arg(underline, DeploymentUrls::DOCKER_DESKTOP_INSTALL_PAGE, DeploymentUrls::PODMAN_DESKTOP_PAGE));
        text_row("container", "container_eng_label", "text", "Container engine:");
        text_row("container", "container_eng_combo", "items", "Docker|Podman");
        text_row("container", "container_ready_label", "text", "is installed and running..");
        text_row("container", "refresh_container_status_button", "text", "Refresh");
        text_row("container", "container_header_img_label", "text", empty);
        text_row("container", "container_header_label", "text", "Container Setup");
        text_row("container", "container_header_ok_img_label", "text", empty);
        text_row("container", "enable_containers_check", "text", "Enable Container Support");
        text_row("container", "vnt_image_groupbox", "title", "3) Pull Vantora AI container image");
        text_row("container", "vnt_container_header_img_label", "text", empty);
        text_row("container", "vnt_container_header_label", "text", "Vantora AI Container image");
        text_row("container", "vnt_container_header_ok_img_label", "text", empty);
        text_row("container", "pull_button", "text", " Pull (download) Vantora AI container image");
        text_row("container", "pull_button", "toolTip",
                 "Pull the latest Vantora AI container image which is compatible with your app version");
        text_row("container", "refresh_vnt_container_images_button", "text", "Refresh");
        text_row("container", "vnt_container_image_label", "text",
                 QStringLiteral("<html><head/><body><p>%1No Vantora AI container image found.</span> Please click the pull "
                                "button above to download.</p><p>You can also manually pull using the below command or "
                                "by visiting <a href=\"%2\">container setup guide.</a></p></body></html>")
                     .arg(underline, VNTDocsPageUrl::SETUP_GUIDE_LOCAL_CONTAINER));
        text_row("container", "pull_command_label", "text",
                 QStringLiteral("docker pull ") + DeploymentUrls::WORKER_IMAGE_REF + QStringLiteral(":latest"));

        text_row("aws", "create_aws_acct_group_box", "title", "2) Ready your AWS cloud account");
        text_row("aws", "license_img_label", "text", empty);
        text_row("aws", "header_label", "text", "Takes ~3 minutes. This is a one-time task for all users.");
        text_row("aws", "create_aws_acct_desc", "text",
                 QStringLiteral("<html><head/><body><p><a href=\"%1\">Create an Amazon Web Services (AWS) cloud account</a> "
                                "for free.<br/><a href=\"%2\">View our step-by-step AWS account creation guide</a> if you "
                                "need help.</p></body></html>")
                     .arg(DeploymentUrls::AWS_SIGNUP_PAGE, VNTDocsPageUrl::SETUP_GUIDE_AWS_ACCOUNT));
        text_row("aws", "new_user_group_box", "title", "4) Activate AWS user");
        text_row("aws", "create_user_button", "text", "Activate your AWS user");
        text_row("aws", "existing_user_group_box", "title", "AWS Cloud User");
        text_row("aws", "license_img_label_2", "text", empty);
        text_row("aws", "header_label_2", "text", "AWS account and user information");
        text_row("aws", "config_label", "text", "Config:");
        text_row("aws", "config_combobox", "items", empty);
        text_row("aws", "region_label", "text", "Region:");
        text_row("aws", "profile_label", "text", "Profile:");
        text_row("aws", "account_id_label", "text", "Account id:");
        text_row("aws", "username_label", "text", "Username:");
        text_row("aws", "access_key_label", "text", "Access key ID:");
        text_row("aws", "secret_key_label", "text", "Secret access key:");
        for (const char* value : {"region_value_label", "profile_value_label", "account_id_value_label",
                                  "username_value_label", "access_key_value_label", "secret_key_value_label"})
            text_row("aws", value, "text", empty);
        text_row("aws", "delete_push_button", "text", "Delete");

        text_row("network", "network_img_label", "text", empty);
        text_row("network", "network_header_label", "text", "Advanced network security settings");
        text_row("network", "proxy_group_box", "title", "Network Proxy (Optional)");
        text_row("network", "proxy_host_label", "text", "Proxy Host:");
        text_row("network", "proxy_host_edit", "placeholder", "e.g. proxy.example.com or 192.0.2.10");
        text_row("network", "proxy_port_label", "text", "Proxy Port:");
        text_row("network", "proxy_port_edit", "placeholder", "e.g. 8080");
        text_row("network", "proxy_user_label", "text", "User Name:");
        text_row("network", "proxy_user_edit", "placeholder", "(Optional)");
        text_row("network", "proxy_password_label", "text", "Password:");
        text_row("network", "proxy_password_edit", "placeholder", "(Optional)");
        text_row("network", "proxy_password_repeat_label", "text", "Password again:");
        text_row("network", "proxy_password_repeat_edit", "placeholder", "(Optional)");
        text_row("network", "proxy_custom_ssh_label", "text", "Custom SSH:");
        text_row("network", "proxy_custom_ssh_edit", "placeholder",
                 "(Optional) Customized ssh proxy. e.g. -o \"ProxyCommand=nc  ...");
        text_row("network", "proxy_disable_ssl_label", "text", "Bypass SSL\nverification:");
        text_row("network", "proxy_disable_ssl_check", "text", empty);
        text_row("network", "groupBox", "title", "AWS VPC - Virtual Private Cloud (Optional)");
        text_row("network", "aws_vpc_label", "text", "Custom VPC:");
        text_row("network", "aws_vpc_edit", "placeholder", "e.g. vpc-01abc123abc123zbc123");
        text_row("network", "aws_subnet_label", "text", "Custom Subnet:");
        text_row("network", "aws_subnet_edit", "placeholder", "e.g. subnet-01abc123abc123abc");
        text_row("network", "aws_vpc_note_label", "text",
                 "Note: If you leave these VPC settings empty, the default VPC is used for AWS MP");

        text_row("tracking", "mlflow_img_label", "text", empty);
        text_row("tracking", "mlflow_header_label", "text", "Shared Mlflow settings for AWS and local container ");
        text_row("tracking", "mlflow_group_box", "title", empty);
        text_row("tracking", "mlflow_note_label", "text",
                 "Notes: \n- Please use this section if you would like to share AI/ML experiments and models between "
                 "users over Mlflow. Each Ruzid Ivedur comes with preconfigured Mlflow and single user scenarios will not "
                 "need a central model database and artifact store.\n- Artifact Uri cannot be changed after the Mlflow DB "
                 "is initialized. If you need to store artifacts in a different location, you will have to manually update "
                 "or set up a new database.");
        text_row("tracking", "db_connection_str_label", "text", "Mlflow DB Connection String:");
        text_row("tracking", "db_connection_str_line_edit", "placeholder",
                 "e.g. postgresql://mlflow_user:password@db.example.com:5432/mlflow");
        text_row("tracking", "s3_uri_label", "text", "Artifact Store Uri:");
        text_row("tracking", "s3_uri_line_edit", "placeholder", "e.g. s3://my-mlflow-bucket/");

        text_row("general", "confirmation_settings_group_box", "title", "Confirmation Settings");
        text_row("general", "warn_for_unsaved_label", "text", "Warn for unsaved files while closing the app");
        text_row("general", "warn_for_unsaved_checkbox", "text", empty);
        text_row("general", "general_logging_group_box", "title", "Logging");
        text_row("general", "debug_mode_label", "text", "Log detailed (debug) level:");
        text_row("general", "debug_mode_check_box", "text", empty);

        text_row("worker_home", "node_home_header_img_label", "text", empty);
        text_row("worker_home", "node_home_header_label", "text", "Ruzid Ivedur settings");
        text_row("worker_home", "header_label", "text",
                 QStringLiteral("<html><head/><body><p>Some of the Vantora AI functionality require additional software "
                                "that run in Ruzid Ivedurs.</p><p>Please <b>choose one or more</b> of the below.  You can "
                                "<a href=\"%1\">check our help page</a> to learn more.</p></body></html>")
                     .arg(VNTDocsPageUrl::HELP));
        for (const char* box : {"aws_groupbox", "container_groupbox", "saas_groupbox", "k8s_groupbox"})
            text_row("worker_home", box, "title", empty);
        for (const char* img : {"aws_header_img_label", "container_header_img_label", "saas_header_img_label",
                                "k8s_header_img_label"})
            text_row("worker_home", img, "text", empty);
        text_row("worker_home", "aws_header_label", "text", "AWS Cloud  >  Ready in 2-5 minutes");
        text_row("worker_home", "container_header_label", "text", "Local Container >  Ready in 5-10 minutes");
        text_row("worker_home", "saas_header_label", "text", "Software as a Service  >  Ready in ~24 hours");
        text_row("worker_home", "k8s_header_label", "text", "Kubernetes on any cloud or on-prem  >  Ready in 1-2 days");
        text_row("worker_home", "aws_button", "text", " Get Started");
        text_row("worker_home", "container_button", "text", " Get Started");
        text_row("worker_home", "saas_button", "text", " Contact Us");
        text_row("worker_home", "k8s_button", "text", " Contact Us");
        text_row("worker_home", "aws_summary_label", "text",
                 "<html><head/><body><p>No installation required and runs 100% private on your AWS account. </p></body></html>");
        text_row("worker_home", "container_summary_label", "text",
                 "<html><head/><body><p>Runs offline on your computer using Docker or Podman container technology.</p>"
                 "</body></html>");
        text_row("worker_home", "saas_summary_label", "text",
                 "<html><head/><body><p>Service fully operated by Vantora AI. Perfect for small to medium-sized "
                 "workloads.</p></body></html>");
        text_row("worker_home", "k8s_header_label1", "text",
                 "<html><head/><body><p>Runs on AWS, Azure, Google Cloud or your private data center. Most flexible and "
                 "powerful.</p></body></html>");

        text_row("dialog", "tab_holder", "tabs", "Tab 1|Tab 2");

        text_row("login", "header_icon_label", "text", empty);
        text_row("login", "header_label", "text", "Login to Vantora AI Cloud Service");
        text_row("login", "host_url_label", "text", "Service:");
        text_row("login", "host_url_line_edit", "placeholder", "E.g. https://cluster.example.com");
        text_row("login", "email_label", "text", "Email:");
        text_row("login", "password_reset_label", "text", "Reset code:");
        text_row("login", "password_reset_line_edit", "placeholder", "We emailed you a password reset code");
        text_row("login", "password_current_label", "text", "Current password:");
        text_row("login", "password_label", "text", "New password:");
        text_row("login", "password_again_label", "text", "New password again:");
        text_row("login", "save_password_checkbox", "text", "Save password");
        text_row("login", "forgot_password_button", "text", "Forgot Password");
        for (const char* e : {"password_current_line_edit", "password_line_edit", "password_again_line_edit",
                              "email_line_edit"})
            text_row("login", e, "placeholder", empty);
    }
    void texts() {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QFETCH(QString, what);
        QFETCH(QString, expected);
        FormUnderTest f = make_form(which);
        QWidget* w = name == QLatin1String("top") ? f.top.get() : f.get<QWidget>(name);
        QVERIFY(w);
        QString actual;
        if (what == QLatin1String("window")) {
            actual = w->windowTitle();
        } else if (what == QLatin1String("toolTip")) {
            actual = w->toolTip();
        } else if (what == QLatin1String("title")) {
            actual = qobject_cast<QGroupBox*>(w)->title();
        } else if (what == QLatin1String("placeholder")) {
            actual = qobject_cast<QLineEdit*>(w)->placeholderText();
            QCOMPARE(qobject_cast<QLineEdit*>(w)->text(), QString());  // a placeholder, never the field's text
        } else if (what == QLatin1String("items")) {
            auto* combo = qobject_cast<QComboBox*>(w);
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
            actual = items.join(QLatin1Char('|'));
        } else if (what == QLatin1String("tabs")) {
            auto* tabs = qobject_cast<QTabWidget*>(w);
            QStringList titles;
            for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
            actual = titles.join(QLatin1Char('|'));
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            actual = label->text();
        } else {
            actual = qobject_cast<QAbstractButton*>(w)->text();
        }
        QCOMPARE(actual, expected);
    }

    // The oddities of a few texts, counted, so a tidied copy in the table above would not pass unnoticed.
    void texts_keep_their_oddities() {
        FormUnderTest tracking = make_form(QStringLiteral("tracking"));
        const QString note = tracking.get<QLabel>(QStringLiteral("mlflow_note_label"))->text();
        QCOMPARE(note.size(), 435);
        QCOMPARE(note.count(QLatin1Char('\n')), 2);
        QVERIFY(note.startsWith(QLatin1String("Notes: \n")));
        QCOMPARE(tracking.get<QLabel>(QStringLiteral("mlflow_header_label"))->text().size(), 51);
        FormUnderTest network = make_form(QStringLiteral("network"));
        const QString ssh = network.get<QLineEdit>(QStringLiteral("proxy_custom_ssh_edit"))->placeholderText();
        QCOMPARE(ssh.size(), 62);
        QCOMPARE(ssh.count(QLatin1Char('"')), 1);
        QVERIFY(ssh.contains(QLatin1String("nc  ...")));
        const QString vpc_note = network.get<QLabel>(QStringLiteral("aws_vpc_note_label"))->text();
        QCOMPARE(vpc_note.size(), 79);
        QVERIFY(!vpc_note.endsWith(QLatin1Char('.')));
        QCOMPARE(network.get<QLabel>(QStringLiteral("network_header_label"))->text().size(), 34);
        FormUnderTest cluster = make_form(QStringLiteral("cluster"));
        QVERIFY(cluster.get<QLabel>(QStringLiteral("aws_mp_header_label"))->text().endsWith(QLatin1String("</html> ")));
        QVERIFY(cluster.get<QLabel>(QStringLiteral("cloud_explanation_header_label"))->text().contains(QStringLiteral("&nbsp;")));
        // Plain texts carry no markup a label would read as rich text.
        for (const QString& which : kForms) {
            FormUnderTest f = make_form(which);
            for (QLabel* l : f.top->findChildren<QLabel*>())
                if (!l->text().startsWith(QLatin1String("<html>"))) QVERIFY2(!Qt::mightBeRichText(l->text()), qPrintable(l->objectName()));
        }
    }

    // No widget carries a tool tip but the pull button.
    void only_pull_button_has_tip() {
        QStringList with_tip;
        for (const QString& which : kForms) {
            FormUnderTest f = make_form(which);
            for (QWidget* w : f.top->findChildren<QWidget*>())
                if (!w->toolTip().isEmpty()) with_tip << which + QLatin1Char(' ') + w->objectName();
        }
        QCOMPARE(with_tip, QStringList{QStringLiteral("container pull_button")});
    }

    // Every link of every form points where the constants say, and the label opens it itself.
    void links_follow_constants_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("explanation") << "cluster" << "cloud_explanation_header_label"
                                     << QStringList{DeploymentUrls::CLOUD_PAGE, DeploymentUrls::CLOUD_COMPARE_PAGE};
        QTest::newRow("footer") << "cluster" << "k8s_group_footer" << QStringList{DeploymentUrls::CLOUD_PAGE};
        QTest::newRow("engine notice") << "container" << "container_not_ready_label"
                                       << QStringList{DeploymentUrls::DOCKER_DESKTOP_INSTALL_PAGE,
                                                      DeploymentUrls::PODMAN_DESKTOP_PAGE};
        QTest::newRow("image notice") << "container" << "vnt_container_image_label"
                                      << QStringList{VNTDocsPageUrl::SETUP_GUIDE_LOCAL_CONTAINER};
        QTest::newRow("aws account") << "aws" << "create_aws_acct_desc"
                                     << QStringList{DeploymentUrls::AWS_SIGNUP_PAGE, VNTDocsPageUrl::SETUP_GUIDE_AWS_ACCOUNT};
        QTest::newRow("worker intro") << "worker_home" << "header_label" << QStringList{VNTDocsPageUrl::HELP};
    }
    void links_follow_constants() {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QFETCH(QStringList, targets);
        FormUnderTest f = make_form(which);
        auto* label = f.get<QLabel>(name);
        QVERIFY(label);
        QCOMPARE(hrefs_in(label->text()), targets);
        QVERIFY(label->openExternalLinks());
        for (const QString& t : targets) QCOMPARE(QUrl(t).scheme(), QStringLiteral("https"));
    }

    // The table above holds every label with a link; the paths the site links carry; the pull placeholder.
    void every_link_is_checked() {
        QStringList linked;
        for (const QString& which : kForms) {
            FormUnderTest f = make_form(which);
            for (QLabel* l : f.top->findChildren<QLabel*>())
                if (!hrefs_in(l->text()).isEmpty()) linked << l->objectName();
        }
        // (The container page's groups stand in raised order: the image group first.)
        QCOMPARE(linked, QStringList({"cloud_explanation_header_label", "k8s_group_footer", "vnt_container_image_label",
                                      "container_not_ready_label", "create_aws_acct_desc", "header_label"}));
        QCOMPARE(QUrl(DeploymentUrls::CLOUD_PAGE).path(), QStringLiteral("/cloud/"));
        QCOMPARE(QUrl(DeploymentUrls::CLOUD_COMPARE_PAGE).path(), QStringLiteral("/cloud/"));
        QCOMPARE(QUrl(DeploymentUrls::CLOUD_COMPARE_PAGE).fragment(), QStringLiteral("compare"));
        QCOMPARE(QUrl(DeploymentUrls::AWS_SIGNUP_PAGE).path(), QStringLiteral("/billing/signup"));
        QCOMPARE(QUrl(VNTDocsPageUrl::SETUP_GUIDE_AWS_ACCOUNT).path(), QStringLiteral("/setup-guide/"));
        QCOMPARE(QUrl(VNTDocsPageUrl::SETUP_GUIDE_AWS_ACCOUNT).fragment(), QStringLiteral("aws-account-creation"));
        QCOMPARE(QUrl(VNTDocsPageUrl::SETUP_GUIDE_LOCAL_CONTAINER).path(), QStringLiteral("/setup-guide/"));
        QCOMPARE(QUrl(VNTDocsPageUrl::SETUP_GUIDE_LOCAL_CONTAINER).fragment(), QStringLiteral("local-container"));
        FormUnderTest container = make_form(QStringLiteral("container"));
        QCOMPARE(container.get<QLabel>(QStringLiteral("pull_command_label"))->text(),
                 QStringLiteral("docker pull %1:latest").arg(DeploymentUrls::WORKER_IMAGE_REF));
    }

    // The four go-online radios are one exclusive set without a button group; only the first starts checked.
    void radios_exclusive_data() {
        QTest::addColumn<QString>("click");
        for (const char* r : {"enterprise_license_radio", "aws_mp_radio", "local_radio"}) QTest::newRow(r) << r;
    }
    void radios_exclusive() {
        QFETCH(QString, click);
        FormUnderTest f = make_form(QStringLiteral("cluster"));
        show_and_wait(f.top.get());
        const QStringList radios = {"vnt_cloud_radio", "enterprise_license_radio", "aws_mp_radio", "local_radio"};
        for (const QString& r : radios) {
            QCOMPARE(f.get<QRadioButton>(r)->isChecked(), r == radios[0]);
            QVERIFY(f.get<QRadioButton>(r)->autoExclusive());
            QVERIFY(!f.get<QRadioButton>(r)->group());
        }
        QTest::mouseClick(f.get<QRadioButton>(click), Qt::LeftButton);
        for (const QString& r : radios) QCOMPARE(f.get<QRadioButton>(r)->isChecked(), r == click);
        QTest::mouseClick(f.get<QRadioButton>(radios[0]), Qt::LeftButton);
        for (const QString& r : radios) QCOMPARE(f.get<QRadioButton>(r)->isChecked(), r == radios[0]);
    }

    // A bold font is a fresh font with only bold set: family and size stay the ones the widget inherits.
    void fonts_inherit_all_but_bold() {
        QFont base(QStringLiteral("DejaVu Serif"));
        base.setPointSize(17);
        QStringList bold, plain_set;
        for (const QString& which : kForms) {
            FormUnderTest f = make_form(which, &base);
            for (QWidget* w : f.top->findChildren<QWidget*>()) {
                if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
                QCOMPARE(w->font().pointSize(), 17);
                QCOMPARE(w->font().family(), base.family());
                if (w->font().bold()) bold << w->objectName();
                else if (w->testAttribute(Qt::WA_SetFont)) plain_set << w->objectName();
            }
        }
        QCOMPARE(bold, QStringList({"cloud_header_label", "vnt_cloud_radio", "vnt_container_header_label",
                                    "container_header_label", "header_label", "header_label_2", "network_header_label",
                                    "mlflow_header_label", "node_home_header_label", "aws_header_label",
                                    "container_header_label", "saas_header_label", "k8s_header_label", "header_label"}));
        QCOMPARE(plain_set, QStringList{QStringLiteral("pull_command_label")});  // set explicitly to not bold
    }

    // Masked input where the forms ask for it, shown in the clear elsewhere.
    void echo_modes_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("masked");
        for (const char* e : {"proxy_password_edit", "proxy_password_repeat_edit"}) QTest::newRow(e) << "network" << e << true;
        for (const char* e : {"proxy_host_edit", "proxy_port_edit", "proxy_user_edit", "proxy_custom_ssh_edit",
                              "aws_vpc_edit", "aws_subnet_edit"})
            QTest::newRow(e) << "network" << e << false;
        for (const char* e : {"password_current_line_edit", "password_line_edit", "password_again_line_edit"})
            QTest::newRow(e) << "login" << e << true;
        for (const char* e : {"password_reset_line_edit", "host_url_line_edit", "email_line_edit"})
            QTest::newRow(e) << "login" << e << false;
        for (const char* e : {"s3_uri_line_edit", "db_connection_str_line_edit"}) QTest::newRow(e) << "tracking" << e << false;
    }
    void echo_modes() {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QFETCH(bool, masked);
        FormUnderTest f = make_form(which);
        show_and_wait(f.top.get());
        auto* edit = f.get<QLineEdit>(name);
        QCOMPARE(edit->echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
        QCOMPARE(edit->inputMask(), QString());
        QTest::keyClicks(edit, QStringLiteral("s3cret 8080"));
        QCOMPARE(edit->text(), QStringLiteral("s3cret 8080"));
        QCOMPARE(edit->displayText() == edit->text(), !masked);
    }

    // How a user may handle each label's text: the two notices and the pull command are selectable.
    void text_interaction_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("wraps");
        const int browser = Qt::TextBrowserInteraction;
        const int pull = Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse;
        const int links = Qt::LinksAccessibleByMouse;
        QTest::newRow("engine notice") << "container" << "container_not_ready_label" << browser << false;
        QTest::newRow("image notice") << "container" << "vnt_container_image_label" << browser << false;
        QTest::newRow("pull command") << "container" << "pull_command_label" << pull << false;
        QTest::newRow("explanation") << "cluster" << "cloud_explanation_header_label" << links << false;
        for (const char* l : {"vnt_cloud_header_label", "enterprise_license_header_label", "aws_mp_header_label",
                              "local_header_label", "k8s_group_footer"})
            QTest::newRow(l) << "cluster" << l << links << false;
        QTest::newRow("aws desc") << "aws" << "create_aws_acct_desc" << links << false;
        QTest::newRow("aws header") << "aws" << "header_label" << links << false;
        QTest::newRow("aws header 2") << "aws" << "header_label_2" << links << false;
        QTest::newRow("network header") << "network" << "network_header_label" << links << false;
        QTest::newRow("vpc note") << "network" << "aws_vpc_note_label" << links << false;
        QTest::newRow("mlflow header") << "tracking" << "mlflow_header_label" << links << false;
        QTest::newRow("mlflow note") << "tracking" << "mlflow_note_label" << links << true;
        QTest::newRow("worker intro") << "worker_home" << "header_label" << links << false;
        for (const char* l : {"aws_summary_label", "container_summary_label", "saas_summary_label", "k8s_header_label1"})
            QTest::newRow(l) << "worker_home" << l << links << true;
    }
    void text_interaction() {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QFETCH(int, flags);
        QFETCH(bool, wraps);
        FormUnderTest f = make_form(which);
        auto* label = f.get<QLabel>(name);
        QCOMPARE(int(label->textInteractionFlags()), flags);
        QCOMPARE(label->wordWrap(), wraps);
        // A label that does not wrap keeps one line per line of text however narrow it gets.
        const int wide = label->heightForWidth(4000), narrow = label->heightForWidth(120);
        QVERIFY(wide > 0);
        if (wraps)
            QVERIFY(narrow > wide);
        else
            QCOMPARE(narrow, wide);
    }

    // The pull command: a sunken panel, not bold, its text selectable with mouse and keyboard.
    void pull_command_is_selectable() {
        FormUnderTest f = make_form(QStringLiteral("container"));
        show_and_wait(f.top.get());
        auto* label = f.get<QLabel>(QStringLiteral("pull_command_label"));
        QCOMPARE(label->frameShape(), QFrame::Panel);
        QCOMPARE(label->frameShadow(), QFrame::Sunken);
        QCOMPARE(label->midLineWidth(), 0);
        QVERIFY(!label->font().bold());
        QVERIFY(label->openExternalLinks() == false);
        QCOMPARE(label->focusPolicy(), Qt::ClickFocus);  // Tab passes it by; a click selects into it
        QTest::mouseClick(label, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), label);
        QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(label->selectedText(), label->text());
    }

    // The cluster list stays at 75 pixels however many accounts it holds, and scrolls.
    void cluster_list_scrolls() {
        FormUnderTest f = make_form(QStringLiteral("cluster"));
        auto* list = f.get<QListWidget>(QStringLiteral("k8s_cluster_list_widget"));
        for (int i = 0; i < 6; ++i) list->addItem(QStringLiteral("https://cluster-%1.example.com").arg(i));
        show_and_wait(f.top.get());
        f.top->resize(890, 1400);
        QTRY_COMPARE(f.top->height(), 1400);
        QVERIFY(list->height() <= 75);
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        // The list stands above the account buttons although it was made after them.
        QVERIFY(list->geometry().bottom() < f.get<QWidget>(QStringLiteral("k8s_add_new_widget"))->geometry().top());
        QVERIFY(f.get<QWidget>(QStringLiteral("k8s_group_header"))->geometry().bottom() < list->geometry().top());
    }

    // Logos are drawn scaled into at most 75 x 75; header images at their own size.
    void images_scaled_or_not() {
        FormUnderTest f = make_form(QStringLiteral("cluster"));
        show_and_wait(f.top.get());
        for (const char* logo : {"vnt_cloud_header_img_label", "enterprise_license_header_img_label",
                                 "aws_mp_header_img_label", "local_header_img_label"}) {
            auto* label = f.get<QLabel>(QLatin1String(logo));
            QCOMPARE(label->pixmap().size(), QSize(90, 90));
            QVERIFY(label->hasScaledContents());
            QCOMPARE(label->size(), QSize(75, 75));
        }
        auto* header = f.get<QLabel>(QStringLiteral("cloud_header_img_label"));
        QVERIFY(!header->hasScaledContents());
        QCOMPARE(header->size(), QSize(36, 36));
        FormUnderTest login = make_form(QStringLiteral("login"));
        show_and_wait(login.top.get());
        login.top->resize(700, 900);
        QTRY_COMPARE(login.top->height(), 900);
        auto* icon = login.get<QLabel>(QStringLiteral("header_icon_label"));
        QVERIFY(!icon->hasScaledContents());
        QCOMPARE(icon->size(), QSize(36, 50));
        auto* strip = login.get<QWidget>(QStringLiteral("header_widget"));
        QCOMPARE(strip->height(), strip->sizeHint().height());
        for (const char* which : {"aws", "network", "tracking"}) {
            FormUnderTest page = make_form(QLatin1String(which));
            show_and_wait(page.top.get());
            page.top->resize(1200, 1000);
            QTRY_COMPARE(page.top->width(), 1200);
            for (QLabel* l : page.top->findChildren<QLabel*>())
                if (l->maximumSize() == QSize(32, 32)) {
                    QCOMPARE(l->size(), QSize(32, 32));
                    QVERIFY(!l->hasScaledContents());
                }
        }
    }

    // Every image and icon of the forms is the file of its path, at the manifest's size.
    void images_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        auto row = [](const char* which, const char* name, const char* path, QSize size) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(which), QLatin1String(name))))
                << QString::fromLatin1(which) << QString::fromLatin1(name) << QString::fromLatin1(path) << size;
        };
        row("cluster", "cloud_header_img_label", ":/rc/img/toolbar/cloud.png", QSize(36, 36));
        row("cluster", "vnt_cloud_header_img_label", ":/rc/img/logos/vantora_cloud.png", QSize(90, 90));
        row("cluster", "enterprise_license_header_img_label", ":/rc/img/logos/enterprise_cloud.png", QSize(90, 90));
        row("cluster", "aws_mp_header_img_label", ":/rc/img/logos/aws_cloud.png", QSize(90, 90));
        row("cluster", "local_header_img_label", ":/rc/img/logos/local_cloud.png", QSize(90, 90));
        row("cluster", "ent_cloud_button", ":/rc/img/other/contact_us.png", QSize(32, 32));
        row("cluster", "aws_button", ":/rc/img/other/aws.png", QSize(32, 19));
        row("cluster", "container_button", ":/rc/img/other/docker.png", QSize(32, 32));
        row("cluster", "k8s_add_new_button", ":/rc/img/other/login.png", QSize(36, 50));
        row("cluster", "change_password_button", ":/rc/img/other/change_password.png", QSize(50, 50));
        row("cluster", "k8s_edit_button", ":/rc/img/mini/pencil.png", QSize(32, 32));
        row("cluster", "k8s_delete_button", ":/rc/img/toolbar/cancel.png", QSize(32, 32));
        row("container", "container_eng_combo#0", ":/rc/img/other/docker.png", QSize(32, 32));
        row("container", "container_eng_combo#1", ":/rc/img/other/podman.png", QSize(32, 32));
        row("container", "refresh_container_status_button", ":/rc/img/toolbar/refresh.png", QSize(32, 32));
        row("container", "refresh_vnt_container_images_button", ":/rc/img/toolbar/refresh.png", QSize(32, 32));
        row("container", "container_header_img_label", ":/rc/img/other/container.png", QSize(32, 28));
        row("container", "container_header_ok_img_label", ":/rc/img/toolbar/checked.png", QSize(32, 32));
        row("container", "vnt_container_header_img_label", ":/rc/img/vantora_32_32.png", QSize(32, 32));
        row("container", "vnt_container_header_ok_img_label", ":/rc/img/toolbar/checked.png", QSize(32, 32));
        row("container", "pull_button", ":/rc/img/other/download_simple.png", QSize(32, 32));
        row("aws", "license_img_label", ":/rc/img/other/aws.png", QSize(32, 19));
        row("aws", "license_img_label_2", ":/rc/img/other/aws.png", QSize(32, 19));
        row("aws", "create_user_button", ":/rc/img/other/aws.png", QSize(32, 19));
        row("network", "network_img_label", ":/rc/img/other/network.png", QSize(32, 32));
        row("tracking", "mlflow_img_label", ":/rc/img/toolbar/mlflow.png", QSize(32, 32));
        row("worker_home", "node_home_header_img_label", ":/rc/img/toolbar/cloud.png", QSize(36, 36));
        row("worker_home", "aws_header_img_label", ":/rc/img/other/aws.png", QSize(32, 19));
        row("worker_home", "container_header_img_label", ":/rc/img/other/container.png", QSize(32, 28));
        row("worker_home", "saas_header_img_label", ":/rc/img/other/saas.png", QSize(32, 32));
        row("worker_home", "k8s_header_img_label", ":/rc/img/other/k8s.png", QSize(32, 32));
        row("worker_home", "aws_button", ":/rc/img/other/power_on.png", QSize(32, 32));
        row("worker_home", "container_button", ":/rc/img/other/power_on.png", QSize(32, 32));
        row("worker_home", "saas_button", ":/rc/img/other/contact_us.png", QSize(32, 32));
        row("worker_home", "k8s_button", ":/rc/img/other/contact_us.png", QSize(32, 32));
        row("login", "header_icon_label", ":/rc/img/other/login.png", QSize(36, 50));
        row("login", "forgot_password_button", ":/rc/img/other/forgot_password.png", QSize(50, 50));
    }
    void images() {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QCOMPARE(manifest_sizes().value(path), size);
        const QImage file = QPixmap(path).toImage();
        QVERIFY2(!file.isNull(), qPrintable(path));
        QCOMPARE(file.size(), size);
        FormUnderTest f = make_form(which);
        QImage shown;
        if (name.contains(QLatin1Char('#'))) {
            auto* combo = f.get<QComboBox>(name.section(QLatin1Char('#'), 0, 0));
            const QIcon icon = combo->itemIcon(name.section(QLatin1Char('#'), 1).toInt());
            QCOMPARE(icon.availableSizes(), QList<QSize>{size});
            shown = icon.pixmap(size).toImage();
        } else if (auto* label = f.get<QLabel>(name)) {
            shown = label->pixmap().toImage();
        } else {
            const QIcon icon = f.get<QAbstractButton>(name)->icon();
            QCOMPARE(icon.availableSizes(), QList<QSize>{size});
            shown = icon.pixmap(size).toImage();
        }
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32), file.convertToFormat(QImage::Format_ARGB32));
    }

    // The table above holds every image the forms show; the icon sizes the forms set.
    void every_image_is_checked() {
        QStringList shown;
        for (const QString& which : kForms) {
            FormUnderTest f = make_form(which);
            for (QWidget* w : f.top->findChildren<QWidget*>()) {
                if (f.member(w->objectName()) != w) continue;  // Qt's own parts
                auto* label = qobject_cast<QLabel*>(w);
                auto* button = qobject_cast<QAbstractButton*>(w);
                if ((label && !label->pixmap().isNull()) || (button && !button->icon().isNull()))
                    shown << which + QLatin1Char(' ') + w->objectName();
            }
        }
        QCOMPARE(shown.size(), 35);
        FormUnderTest cluster = make_form(QStringLiteral("cluster"));
        for (const char* b : {"ent_cloud_button", "aws_button", "container_button"})
            QCOMPARE(cluster.get<QAbstractButton>(QLatin1String(b))->iconSize(), QSize(32, 32));
        for (const char* b : {"k8s_add_new_button", "change_password_button", "k8s_edit_button", "k8s_delete_button"})
            QCOMPARE(cluster.get<QAbstractButton>(QLatin1String(b))->iconSize(), QSize(24, 24));
    }

    // Tab walks the widgets in the order the forms give (or in creation order where they give none).
    void focus_order_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("network") << "network"
                                 << QStringList{"aws_vpc_edit", "aws_subnet_edit", "proxy_host_edit", "proxy_port_edit",
                                                "proxy_user_edit", "proxy_password_edit", "proxy_password_repeat_edit",
                                                "proxy_custom_ssh_edit", "proxy_disable_ssl_check"};
        QTest::newRow("login") << "login"
                               << QStringList{"host_url_line_edit", "email_line_edit", "password_reset_line_edit",
                                              "password_current_line_edit", "password_line_edit", "password_again_line_edit",
                                              "save_password_checkbox", "forgot_password_button", "OK", "Cancel"};
        QTest::newRow("tracking") << "tracking" << QStringList{"s3_uri_line_edit", "db_connection_str_line_edit"};
        QTest::newRow("container") << "container"
                                   << QStringList{"container_not_ready_label", "container_eng_combo",
                                                  "refresh_container_status_button", "enable_containers_check",
                                                  "pull_button", "refresh_vnt_container_images_button",
                                                  "vnt_container_image_label"};
    }
    void focus_order() {
        QFETCH(QString, which);
        QFETCH(QStringList, chain);
        FormUnderTest f = make_form(which);
        // The chain is a ring through the top widget; read it from the form's first widget.
        QStringList ring = focus_chain(f.top.get());
        QVERIFY(ring.contains(chain.first()));
        while (ring.first() != chain.first()) ring.append(ring.takeFirst());
        QCOMPARE(ring, chain);
        // The same walk with the Tab key on the shown form.
        show_and_wait(f.top.get());
        f.top->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.top.get()));
        QWidget* first = f.get<QWidget>(chain.first());
        first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), first);
        for (int i = 1; i < chain.size(); ++i) {
            // Inside a label with links, Tab first visits each link.
            QWidget* before = QApplication::focusWidget();
            const int links = qobject_cast<QLabel*>(before) ? int(hrefs_in(qobject_cast<QLabel*>(before)->text()).size()) : 0;
            for (int press = 0; press <= links; ++press) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now);
            const QString name = qobject_cast<QDialogButtonBox*>(now->parentWidget())
                                     ? qobject_cast<QAbstractButton*>(now)->text().remove(QLatin1Char('&'))
                                     : now->objectName();
            QCOMPARE(name, chain.at(i));
        }
    }

    // retranslateUi sets nothing: not under a translator, not after a page has changed texts.
    void retranslate_changes_nothing_data() {
        QTest::addColumn<QString>("which");
        for (const QString& w : kForms) QTest::newRow(qPrintable(w)) << w;
    }
    void retranslate_changes_nothing() {
        QFETCH(QString, which);
        FormUnderTest plain = make_form(which);
        const QStringList before = texts_of(plain.top.get());
        vnt_test::EverythingTranslator translator(QStringLiteral("X"));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(QCoreApplication::translate("SettingsDialog", "Settings"), QStringLiteral("X"));
        FormUnderTest f = make_form(which);
        QCOMPARE(texts_of(f.top.get()), before);
        // What the pages change after setup stays changed.
        if (which == QLatin1String("login")) {
            f.get<QLabel>(QStringLiteral("header_label"))->setText(QStringLiteral("Change your password"));
            f.get<QLabel>(QStringLiteral("password_label"))->setText(QStringLiteral("Password:"));
            f.get<QLineEdit>(QStringLiteral("password_line_edit"))->setPlaceholderText(QStringLiteral("at least 8 characters"));
            f.top->setWindowTitle(QStringLiteral("Change Password"));
        } else if (which == QLatin1String("container")) {
            f.get<QLabel>(QStringLiteral("pull_command_label"))->setText(QStringLiteral("docker pull vantora/worker:1.2.3"));
            f.get<QLabel>(QStringLiteral("vnt_container_image_label"))->setText(QStringLiteral("Pulled: vantora/worker:1.2.3"));
            f.get<QPushButton>(QStringLiteral("pull_button"))->setText(QStringLiteral(" Pull again"));
        } else if (which == QLatin1String("cluster")) {
            f.get<QLabel>(QStringLiteral("k8s_group_header"))->setText(QStringLiteral("Your accounts"));
        }
        const QStringList changed = texts_of(f.top.get());
        f.retranslate();
        QCOMPARE(texts_of(f.top.get()), changed);
        QCoreApplication::removeTranslator(&translator);
        plain.retranslate();
        QCOMPARE(texts_of(plain.top.get()), before);
    }

    // Save runs the dialog's own accept, Cancel its reject; the frame's two placeholder pages.
    void dialog_frame_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("cancel") << false;
    }
    void dialog_frame() {
        QFETCH(bool, save);
        CountingDialog d;
        Ui::SettingsDialog ui;
        ui.setupUi(&d);
        QCOMPARE(ui.tab_holder->count(), 2);
        QCOMPARE(ui.tab_holder->widget(0), ui.tab);
        QCOMPARE(ui.tab_holder->widget(1), ui.tab_2);
        QCOMPARE(ui.tab_holder->currentIndex(), 0);
        QCOMPARE(ui.tab_holder->tabPosition(), QTabWidget::North);
        QCOMPARE(ui.tab_holder->tabShape(), QTabWidget::Rounded);
        QVERIFY(!ui.tab_holder->documentMode());
        QVERIFY(!ui.tab->layout());
        QVERIFY(ui.tab->children().isEmpty());
        QVERIFY(ui.tab_2->children().isEmpty());
        QCOMPARE(ui.button_box->standardButtons(), QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        QCOMPARE(ui.button_box->orientation(), Qt::Horizontal);
        QCOMPARE(d.windowModality(), Qt::ApplicationModal);
        QVERIFY(d.isModal());
        QPushButton* button = ui.button_box->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Cancel);
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        QCOMPARE(d.exec(), save ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(d.accepts, save ? 1 : 0);
        QCOMPARE(d.rejects, save ? 0 : 1);
        // Not narrower than its minimum; the tab holder above the buttons.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.resize(100, 800);
        QTRY_COMPARE(d.width(), 650);
        QVERIFY(ui.tab_holder->geometry().bottom() < ui.button_box->geometry().top());
        // Clearing the holder leaves the pages alive, as the settings dialog relies on.
        QPointer<QWidget> tab = ui.tab;
        ui.tab_holder->clear();
        QVERIFY(tab);
    }

    // The login form alone connects nothing: OK and Cancel leave the dialog open.
    void login_buttons_unconnected_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel);
    }
    void login_buttons_unconnected() {
        QFETCH(int, which);
        CountingDialog d;
        Ui::SettingsK8sLoginDialog ui;
        ui.setupUi(&d);
        QCOMPARE(ui.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QVERIFY(ui.save_password_checkbox->isChecked());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (QWidget* w : d.findChildren<QWidget*>()) QVERIFY2(w->isVisibleTo(&d), qPrintable(w->objectName()));
        QTest::mouseClick(ui.button_box->button(QDialogButtonBox::StandardButton(which)), Qt::LeftButton);
        QTest::mouseClick(ui.forgot_password_button, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(d.accepts + d.rejects, 0);
        d.resize(100, 355);
        QTRY_COMPARE(d.width(), 450);
    }

    // The AWS page: boxes at the top of their cells, Delete at the trailing end and left to right always.
    void aws_page_layout() {
        FormUnderTest f = make_form(QStringLiteral("aws"));
        f.top->setLayoutDirection(Qt::RightToLeft);
        show_and_wait(f.top.get());
        f.top->resize(900, 1200);
        QTRY_COMPARE(f.top->width(), 900);
        auto* del = f.get<QPushButton>(QStringLiteral("delete_push_button"));
        QCOMPARE(del->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(del->size(), del->sizeHint());
        auto* box = f.get<QGroupBox>(QStringLiteral("existing_user_group_box"));
        auto* combo = f.get<QComboBox>(QStringLiteral("config_combobox"));
        QCOMPARE(combo->count(), 0);
        QCOMPARE(combo->currentIndex(), -1);
        // Right to left, the field column's trailing end is its left edge.
        QCOMPARE(del->geometry().left(), combo->geometry().left());
        QVERIFY(del->geometry().right() < box->width() / 2);
        QCOMPARE(box->height(), box->sizeHint().height());
        auto* form = f.get<QFormLayout>(QStringLiteral("cloud_conf_fl"));
        QCOMPARE(form->rowCount(), 8);
        QVERIFY(!form->itemAt(7, QFormLayout::LabelRole));
        QCOMPARE(form->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
        QCOMPARE(form->labelAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(form->formAlignment(), Qt::AlignLeft | Qt::AlignTop);
        for (const char* name : {"create_aws_acct_group_box", "new_user_group_box", "existing_user_group_box"})
            QVERIFY(!f.get<QWidget>(QLatin1String(name))->isHidden());
    }

    // The general page's two form layouts are set up differently; its check boxes start unchecked.
    void general_page_forms() {
        FormUnderTest f = make_form(QStringLiteral("general"));
        auto* confirm = f.get<QFormLayout>(QStringLiteral("confirmation_settings_fl"));
        auto* logging = f.get<QFormLayout>(QStringLiteral("general_logging_fl"));
        QFormLayout fresh;
        QCOMPARE(confirm->fieldGrowthPolicy(), fresh.fieldGrowthPolicy());
        QCOMPARE(confirm->labelAlignment(), fresh.labelAlignment());
        QCOMPARE(confirm->formAlignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(logging->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
        QCOMPARE(logging->labelAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(logging->formAlignment(), Qt::AlignLeft | Qt::AlignTop);
        QVERIFY(!f.get<QCheckBox>(QStringLiteral("warn_for_unsaved_checkbox"))->isChecked());
        QVERIFY(!f.get<QCheckBox>(QStringLiteral("debug_mode_check_box"))->isChecked());
        FormUnderTest network = make_form(QStringLiteral("network"));
        QVERIFY(!network.get<QCheckBox>(QStringLiteral("proxy_disable_ssl_check"))->isChecked());
        QVERIFY(!network.get<QGroupBox>(QStringLiteral("proxy_group_box"))->isCheckable());
        FormUnderTest container = make_form(QStringLiteral("container"));
        QVERIFY(!container.get<QCheckBox>(QStringLiteral("enable_containers_check"))->isChecked());
        QCOMPARE(container.get<QComboBox>(QStringLiteral("container_eng_combo"))->currentText(), QStringLiteral("Docker"));
        // The engine group ends uppermost of the two groups.
        const QObjectList siblings = container.top->children();
        QVERIFY(siblings.indexOf(container.member(QStringLiteral("container_groupbox"))) >
                siblings.indexOf(container.member(QStringLiteral("vnt_image_groupbox"))));
    }

    // A picture of every form, offscreen, for a look by eye.
    void shots() {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/form_shots");
        QVERIFY(QDir().mkpath(dir));
        for (const QString& which : kForms) {
            FormUnderTest f = make_form(which);
            show_and_wait(f.top.get());
            const QPixmap shot = f.top->grab();
            QCOMPARE(shot.size(), f.top->size());
            const QString path = dir + QLatin1Char('/') + which + QStringLiteral(".png");
            QVERIFY(shot.save(path));
            QCOMPARE(QImageReader(path).size(), f.top->size());
        }
    }

    // The general page sets a policy on the page itself; the dialogs' own sizes and limits.
    void top_widgets() {
        FormUnderTest general = make_form(QStringLiteral("general"));
        QCOMPARE(policy_of(general.top->sizePolicy()), QStringLiteral("Preferred,Fixed"));
        for (const QString& which : {QStringLiteral("cluster"), QStringLiteral("container"), QStringLiteral("aws"),
                                     QStringLiteral("network"), QStringLiteral("tracking"), QStringLiteral("worker_home")}) {
            FormUnderTest f = make_form(which);
            QCOMPARE(policy_of(f.top->sizePolicy()), QStringLiteral("Preferred,Preferred"));
            QCOMPARE(f.top->minimumSize(), QSize(0, 0));
            QCOMPARE(f.top->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        }
        FormUnderTest dialog = make_form(QStringLiteral("dialog"));
        QCOMPARE(dialog.top->minimumSize(), QSize(650, 0));
        QCOMPARE(dialog.top->windowModality(), Qt::ApplicationModal);
        QVERIFY(static_cast<QDialog*>(dialog.top.get())->isModal());
        FormUnderTest login = make_form(QStringLiteral("login"));
        QCOMPARE(login.top->minimumSize(), QSize(450, 0));
        QCOMPARE(login.top->windowModality(), Qt::NonModal);
        QVERIFY(!static_cast<QDialog*>(login.top.get())->isModal());
    }
};

VNT_TEST_MAIN(TestPrefForms)
#include "test_pref_forms.moc"
