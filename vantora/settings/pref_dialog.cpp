// The settings dialog and its auto-configuration text.
#include "settings/pref_dialog.h"

#include "base/icon_store.h"
#include "base/uncaught.h"
#include "ui_ui_cluster_page_form.h"
#include "ui_ui_pref_dialog_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>

namespace {

const QString kRegionLine = QStringLiteral("Could not read cloud region from auto config file. Will skip.");
const QString kHandleLine = QStringLiteral("Could not handle auto config file");

// Reads values the way the settings files are read ("%%", "%(key)s"), over a text that never touches a file.
class TextConf : public vantoracore::ConfBase {
public:
    QString get_default_config_dir() const override { return {}; }
    QString get_conf_file_name() const override { return {}; }
};

}  // namespace

struct AutoConfigText::Data {
    vantoracore::IniData ini;
    QStringList lines;
    mutable qint64 expanded_chars = 0;  // of every value read so far: the whole text's expansion is bounded too

    // The line of `key`'s entry in `section` (or in DEFAULT); 0 when not found.
    int line_of(const QString& section, const QString& key) const {
        static const QRegularExpression header(QStringLiteral(R"(^\[(.+)\])"));
        static const QRegularExpression entry(QStringLiteral(R"(^(.*?)\s*[=:])"));
        for (const QString& wanted : {section, QStringLiteral("DEFAULT")}) {
            QString current;
            for (int i = 0; i < lines.size(); ++i) {
                const QString stripped = lines[i].trimmed();
                if (const auto m = header.match(stripped); m.hasMatch()) {
                    current = m.captured(1);
                    continue;
                }
                if (current != wanted || lines[i].startsWith(QLatin1Char(' ')) || lines[i].startsWith(QLatin1Char('\t')))
                    continue;
                if (const auto m = entry.match(stripped); m.hasMatch() && m.captured(1).trimmed().toLower() == key)
                    return i + 1;
            }
        }
        return 0;
    }
};

AutoConfigText AutoConfigText::read(const QString& text) {
    auto data = std::make_shared<Data>();
    std::vector<vantoracore::IniData::ParseIssue> issues;
    data->ini = vantoracore::IniData::parse(text.toUtf8(), &issues);
    // Strict: the reader skips what it cannot read; this text is refused whole instead.
    if (!issues.empty()) throw AutoConfigError(issues.front().line_number, issues.front().kind);
    data->lines = text.split(QLatin1Char('\n'));
    AutoConfigText out;
    out.d = std::move(data);
    return out;
}

bool AutoConfigText::has_section(const QString& section) const { return d->ini.has_section(section); }

bool AutoConfigText::has_key(const QString& section, const QString& key) const {
    return d->ini.has_section(section) && d->ini.get(section, key).has_value();
}

QString AutoConfigText::value(const QString& section, const QString& key) const {
    TextConf conf;
    conf.config() = d->ini;
    const qint64 limit = vantoracore::ConfBase::kMaxExpandedChars;
    const QString too_large = QStringLiteral("values that expand to more than %1 characters").arg(limit);
    QString out;
    try {
        out = conf._get<QString>(section, key);
    } catch (const vantoracore::CoreError& e) {
        // The core's words name the key; only the line and the kind leave here.
        const QString& m = e.message();
        const QString kind = m.contains(QLatin1String("expands to more than")) ? too_large
                             : m.contains(QLatin1String("too deeply"))         ? QStringLiteral("a value that refers to itself")
                             : m.contains(QLatin1String("missing setting"))    ? QStringLiteral("a reference to a missing key")
                                                                               : QStringLiteral("a value with a lone '%'");
        throw AutoConfigError(d->line_of(section, key.toLower()), kind);
    }
    d->expanded_chars += out.size();
    if (d->expanded_chars > limit) throw AutoConfigError(d->line_of(section, key.toLower()), too_large);
    return out;
}

// ---- the dialog

SettingsDialog::SettingsDialog(QWidget* parent, Options options)
    : VNTDialog(parent), auto_config(std::move(options.auto_config)), ui(std::make_unique<Ui::SettingsDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons->settings_icon);
    tab_list.clear();
    _initialize_tabs();
    if (!options.view_tab_name.isEmpty()) view_tab(nullptr, options.view_tab_name);
}

SettingsDialog::SettingsDialog(QWidget* parent) : SettingsDialog(parent, Options{}) {}

SettingsDialog::~SettingsDialog() = default;

QDialog* SettingsDialog::create(QWidget* parent, const QString& auto_config, const QString& view_tab_name,
                                bool k8s_required) {
    return new SettingsDialog(parent, {.auto_config = auto_config.isEmpty() ? std::nullopt : std::optional(auto_config),
                                       .view_tab_name = view_tab_name,
                                       .k8s_required = k8s_required});
}

void SettingsDialog::_initialize_tabs() {
    ui->tab_holder->clear();
    const auto on_ui_changed = [this] { _on_ui_changed(); };
    const auto build = [&](auto& field, const QString& label, const QString& icon_path, const QString& message,
                           auto&& after_create) {
        using Tab = std::remove_pointer_t<decltype(field.data())>;
        try {
            auto* tab = new Tab(this, on_ui_changed);
            field = tab;
            after_create(tab);
            _add_tab(tab, label, icon_path);
        } catch (...) {
            // A tab that was made but not added would float over the dialog.
            if (field && !tab_list.contains(field.data())) field->hide();
            message_box->error(message, {.exc_info = true});
        }
    };
    const auto nothing = [](auto*) {};
    const QString revert = QStringLiteral(" If you manually changed .conf files, please revert your changes.");
    build(k8s_tab, QStringLiteral("Cloud"), QStringLiteral(":/rc/img/toolbar/cloud.png"),
          QStringLiteral("Could not initialize cloud settings.") + revert, [this](SettingsK8sTab* tab) {
              connect(tab->k8s_conf_widget->ui->aws_button, &QPushButton::clicked, this,
                      [this] { run_guarded([this] { _node_home_aws_button_clicked(); }); });
              connect(tab->k8s_conf_widget->ui->container_button, &QPushButton::clicked, this,
                      [this] { run_guarded([this] { _node_home_container_button_clicked(); }); });
          });
    build(worker_tab, QStringLiteral("AWS"), QStringLiteral(":/rc/img/other/aws.png"),
          QStringLiteral("Could not initialize cloud user settings.") + revert, nothing);
    build(container_tab, QStringLiteral("Container"), QStringLiteral(":/rc/img/other/docker.png"),
          QStringLiteral("Could not initialize container settings.") + revert, nothing);
    build(mlflow_tab, QStringLiteral("Mlflow"), QStringLiteral(":/rc/img/toolbar/mlflow.png"),
          QStringLiteral("Could not initialize mlflow settings.") + revert, nothing);
    build(network_tab, QStringLiteral("Network"), QStringLiteral(":/rc/img/other/network.png"),
          QStringLiteral("Could not initialize network settings.") + revert, nothing);
    build(general_tab, QStringLiteral("Other"), QStringLiteral(":/rc/img/toolbar/install_driver.png"),
          QStringLiteral("Could not initialize general settings.") + revert, nothing);
    ui->tab_holder->setCurrentIndex(0);
}

void SettingsDialog::_add_tab(SettingsTab* tab, const QString& tab_name, const std::optional<QString>& icon_path) {
    tab_list.append(tab);
    if (!icon_path) {
        ui->tab_holder->addTab(tab, tab_name);
        return;
    }
    QIcon icon;
    icon.addPixmap(QPixmap(*icon_path), QIcon::Normal, QIcon::Off);
    ui->tab_holder->addTab(tab, icon, tab_name);
}

void SettingsDialog::view_tab(QWidget* tab_widget, const QString& tab_name) {
    if (!tab_widget && tab_name.isEmpty())
        throw std::invalid_argument("One of tab_widget or tab_name must be provided");
    if (tab_widget && !tab_name.isEmpty())
        throw std::invalid_argument("Only one of tab_widget or tab_name must be provided");
    if (tab_widget) {
        ui->tab_holder->setCurrentWidget(tab_widget);
        return;
    }
    if (tab_name == QLatin1String("worker_tab")) return _view_built_tab(worker_tab, QStringLiteral("AWS"));
    if (tab_name == QLatin1String("container_tab")) return _view_built_tab(container_tab, QStringLiteral("Container"));
    if (tab_name == QLatin1String("k8s_tab")) return _view_built_tab(k8s_tab, QStringLiteral("Cloud"));
    logger->error(QStringLiteral("Auto open tab code for ") + tab_name + QStringLiteral(" not implemented yet"));
}

void SettingsDialog::_view_built_tab(QWidget* tab, const QString& what) {
    // A tab that could not be built was reported then; the dialog stays on its current tab.
    if (!tab || ui->tab_holder->indexOf(tab) < 0) {
        logger->error(QStringLiteral("The ") + what + QStringLiteral(" settings tab could not be initialized, so it cannot be shown"));
        return;
    }
    view_tab(tab);
}

void SettingsDialog::_node_home_aws_button_clicked() { _view_built_tab(worker_tab, QStringLiteral("AWS")); }

void SettingsDialog::_node_home_container_button_clicked() {
    _view_built_tab(container_tab, QStringLiteral("Container"));
}

void SettingsDialog::accept() {
    const QList<SettingsTab*> tabs(tab_list);
    try {
        // Every tab first: a refused value on any tab stores nothing of any tab.
        for (SettingsTab* tab : tabs)
            if (!tab->verify()) return;
        for (SettingsTab* tab : tabs) tab->on_save();
    } catch (const vantoracore::CoreError& e) {
        // A value the core refuses is the user's to change: their words, not an error report.
        if (e.kind() != vantoracore::ErrorKind::ValueError) {
            report_uncaught_exception(std::current_exception());
            return;
        }
        message_box->error(e.message(), {.user_error = true});
        return;
    } catch (...) {
        report_uncaught_exception(std::current_exception());
        return;
    }
    VNTDialog::accept();
}

void SettingsDialog::_on_ui_changed() {
    logger->debug(QStringLiteral("Adjusting size"));
    adjustSize();
}

void SettingsDialog::setVisible(bool visible) {
    VNTDialog::setVisible(visible);
    if (!visible || m_auto_config_applied || !auto_config) return;
    m_auto_config_applied = true;
    handle_auto_config();
}

void SettingsDialog::handle_auto_config() {
    if (!auto_config) return;
    // Outside input: no value from the text is logged, shown or stored here; the account dialog stores an
    // account only when the user confirms it.
    try {
        const AutoConfigText text = AutoConfigText::read(*auto_config);
        if (!text.has_section(AUTO_CONFIG_SECTION)) return;
        if (!worker_tab) throw std::runtime_error("no AWS tab");
        vantoracore::CloudRegionPtr region;
        if (text.has_key(AUTO_CONFIG_SECTION, QStringLiteral("cloud_region"))) {
            try {
                region = vantoracore::CloudRegions::find(QStringLiteral("AWS"),
                                                         text.value(AUTO_CONFIG_SECTION, QStringLiteral("cloud_region")));
                if (!region) logger->error(kRegionLine);
            } catch (...) {
                logger->error(kRegionLine, true);
            }
        }
        std::optional<QString> access_key, secret_key;
        if (text.has_key(AUTO_CONFIG_SECTION, QStringLiteral("access_key")))
            access_key = text.value(AUTO_CONFIG_SECTION, QStringLiteral("access_key"));
        if (text.has_key(AUTO_CONFIG_SECTION, QStringLiteral("secret_key")))
            secret_key = text.value(AUTO_CONFIG_SECTION, QStringLiteral("secret_key"));
        worker_tab->cloud_user_widget->show_add_cloud_user_dialog(region, access_key, secret_key);
    } catch (const AutoConfigError& e) {
        const QString where = e.line > 0 ? QStringLiteral("line %1: %2").arg(QString::number(e.line), e.kind) : e.kind;
        logger->error(kHandleLine + QStringLiteral(": ") + where);
        message_box->error(QStringLiteral("The configuration file could not be used: ") + where + QLatin1Char('.'),
                           {.user_error = true});
    } catch (...) {
        logger->error(kHandleLine);
    }
}
