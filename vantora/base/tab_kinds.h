#pragma once
// The kinds of tab the deck builds, and how it builds them: a creator per kind, registered from one
// explicit function (register_tab_kinds) that main() and the tests call. Static self-registration would
// be dropped by the linker from a static library, so nothing registers itself.
//
// A kind value stands in for type tests: the deck tags every tab it builds with its kind. The few calls
// that only one kind answers go through the small interfaces below, which that kind implements.
#include "base/tab.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/sampling.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vantoracore {
class WorksheetManager;
}
class Exp2TabEvents;
class QDialog;
class QWidget;

enum class TabKind : int {
    UNKNOWN = 0,  // not built by the deck's creators (placeholders of unknown tabs, foreign tabs)
    EXPLORE,
    CLOUD,
    WORKSHEET,
    CODE,
    CHART,
    WEB_PAGE,
    EXT_SVC_PAGE,
    HELP,
    TUTORIAL,
    PROFILE,
    FILE_TRANSFER,
};

QString tab_kind_name(TabKind kind);

// The kind travels with the tab object as a dynamic property, so placeholders can keep it too.
void set_tab_kind(QObject* tab, TabKind kind);
TabKind tab_kind(const QObject* tab);  // UNKNOWN for null or untagged

// What the deck asks of a worksheet tab; WSTab implements it.
class WorksheetTabHook {
public:
    virtual ~WorksheetTabHook() = default;
    virtual std::shared_ptr<vantoracore::WorksheetManager> worksheet_manager() const = 0;
    virtual void on_delete_column() = 0;
    virtual void apply_custom_code(const QString& custom_code, bool is_sql, const QString& sql_table_name,
                                   bool run_on_node) = 0;
    virtual QStringList get_selected_columns(bool err_if_not_selected = true, bool visible_column_needed = true) = 0;
};

// What the deck asks of a code tab: the word in its close question.
class CodeTabHook {
public:
    virtual ~CodeTabHook() = default;
    virtual bool code_is_sql() const = 0;
};

// What the deck asks of the workers tab: start the launch flow.
class WorkerTabHook {
public:
    virtual ~WorkerTabHook() = default;
    virtual void on_launch() = 0;
};

// What the deck asks of the explorer tab: the events on which it sends every confirmed source. The deck
// subscribes to them once, before it opens the tab.
class ExploreTabHook {
public:
    virtual ~ExploreTabHook() = default;
    virtual Exp2TabEvents* exp2_tab_events() = 0;
};

// The worksheet face of a tab: only a real worksheet tab of the worksheet kind; placeholders and other
// kinds give null.
WorksheetTabHook* as_worksheet(Tab* tab);

// Everything any kind is built from. A creator reads the fields of its kind and ignores the rest.
struct TabSpec {
    int tab_id = -1;
    QString tab_name;
    QString tool_tip;
    std::optional<TabState> state;  // none: the kind's own default
    // worksheet
    vantoracore::ConnConfPtr conn_conf;
    vantoracore::CloudNodePtr node;
    std::shared_ptr<vantoracore::EngConf> eng_conf;
    std::optional<vantoracore::SamplingSettings> sampling_settings;
    // A file the worksheet removes once its load has ended, success or not (only a regular file inside the
    // core's temporary folder: see remove_temp_file_after_load).
    QString delete_after_load_path;
    // code and chart
    QPointer<Tab> parent_sheet_pane;
    QString mode;  // code: "python", "sql" or "gpt"
    vantoracore::DataFrame df;
    QString parent_tab_name;
    QStringList column_list;
    QStringList type_list;
    QStringList selected_col_list;
    // web page, service page, help, tutorial, profile
    QString web_url;
    QString svc_name;
    QString url_suffix;
    bool use_development_server = false;
    QString profile_uuid;
    // file transfer
    vantoracore::FileTransferDefPtr file_transfer_def;
};

// Returns the tab after its two-phase init(), not yet opened; the deck calls open.
using TabCreator = std::function<std::unique_ptr<Tab>(const TabSpec& spec)>;

// Returns the settings dialog, parented to `parent`, not yet shown.
using SettingsDialogCreator = std::function<QDialog*(QWidget* parent, const QString& auto_config,
                                                     const QString& view_tab_name, bool k8s_required)>;

class TabKindRegistry {
public:
    void set_creator(TabKind kind, TabCreator creator);
    void remove_creator(TabKind kind);
    bool has_creator(TabKind kind) const;
    // Null when the kind has no creator.
    const TabCreator* creator(TabKind kind) const;

    void set_settings_dialog_creator(SettingsDialogCreator creator);
    const SettingsDialogCreator& settings_dialog_creator() const { return m_settings_dialog_creator; }

    void clear();

private:
    std::map<TabKind, TabCreator> m_creators;
    SettingsDialogCreator m_settings_dialog_creator;
};

TabKindRegistry& tab_kinds_glbl();

// Removes `file_path` only when its canonical path is a regular file inside the core's temporary folder;
// true when it was removed. For worksheets opened from a file that must go once its load has ended.
bool remove_temp_file_after_load(const QString& file_path);
