#pragma once
// The explorer's vocabulary that other parts of the application read: what the explorer is opened for
// (Explore2Mode), the request (Explore2Task), the answer the explorer hands back when the user confirms a
// source (Explore2Result), the event object on which the explorer tab sends that answer to the tab deck
// (Exp2TabEvents), and the one function through which dialogs run the explorer as a picker.
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/sampling.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

// What the explorer is opened for. Compared with members only.
enum class Explore2Mode { LOAD = 1, SAVE = 2, SELECT_PATH = 3 };

// A request to the explorer. Every pane of one explorer reads the same task object.
class Explore2Task {
public:
    explicit Explore2Task(Explore2Mode mode_, QString ok_button_text_ = QStringLiteral("Load"),
                          vantoracore::CloudRegionPtr region_ = nullptr)
        : mode(mode_), ok_button_text(std::move(ok_button_text_)), region(std::move(region_)) {}

    Explore2Mode mode;
    QString ok_button_text;              // caption of the OK button of every connection view
    vantoracore::CloudRegionPtr region;  // none: every region is open
    // Shown above the sources when set: what the step being edited read, and how it sampled it.
    QString current_source_note;

    bool load() const { return mode == Explore2Mode::LOAD; }
    bool can_write() const { return mode == Explore2Mode::SAVE; }
    bool select_path() const { return mode == Explore2Mode::SELECT_PATH; }
    bool initial_connections_visibility() const { return can_write() ? true : select_path(); }
};

// The explorer's answer: the chosen source and how to read it. The record only holds shared references
// to the core's objects; readers only read its fields. A cancelled explorer gives no result at all.
struct Explore2Result {
    vantoracore::ConnConfPtr conn_conf;
    vantoracore::CloudRegionPtr region;
    vantoracore::CloudNodePtr node;                    // none when no worker reads the source
    std::shared_ptr<vantoracore::EngConf> eng_conf;    // none: the engine's default
    std::optional<vantoracore::SamplingSettings> sampling_settings;
    std::optional<QString> filter_str;
    bool cancelled = false;

    // Empty; lets the record travel by value through queued Qt connections.
    Explore2Result() = default;
    Explore2Result(vantoracore::ConnConfPtr conn_conf, vantoracore::CloudRegionPtr region,
                   vantoracore::CloudNodePtr node = nullptr,
                   std::shared_ptr<vantoracore::EngConf> eng_conf = nullptr,
                   std::optional<vantoracore::SamplingSettings> sampling_settings = std::nullopt,
                   std::optional<QString> filter_str = std::nullopt, bool cancelled = false);
};

// The saved connections of one region, as the connection tree lists them. The panel keeps one group per
// region, keyed by hash_key; a group fetched again for a region replaces the earlier one.
using Exp2DefinedConnectionPtr = std::shared_ptr<const vantoracore::DefinedConnection>;

class Exp2DefinedConnectionGroup {
public:
    explicit Exp2DefinedConnectionGroup(std::vector<Exp2DefinedConnectionPtr> conn_list_,
                                        vantoracore::CloudRegionPtr region_, bool show_in_a_branch_ = true)
        : conn_list(std::move(conn_list_)), region(std::move(region_)), show_in_a_branch(show_in_a_branch_) {}

    std::vector<Exp2DefinedConnectionPtr> conn_list;  // in the order received; may be empty
    vantoracore::CloudRegionPtr region;
    bool show_in_a_branch;  // false: the connections sit at the top level of the tree, without a region row

    // The region's hash key, read on every access.
    QString hash_key() const;
    // The first connection of the list; none for an empty list.
    Exp2DefinedConnectionPtr default_conn() const;
    // The first connection, in list order, whose uuid equals conn_uuid; none when there is none.
    Exp2DefinedConnectionPtr find_conn(const QString& conn_uuid) const;
};

// The explorer tab's events. The tab keeps one (no parent) and sends every confirmed source on it, once.
class Exp2TabEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const Explore2Result& explore2_result)>;

    // Subscribes handler, with Qt's default connection type, for as long as `context` lives. Whatever the
    // handler throws goes to the uncaught-error hook, never into Qt.
    QMetaObject::Connection on_explore2_ok_connect(const QObject* context, Handler handler);
    // Sends explore2_result, unchanged, to every subscriber in the order they subscribed.
    void on_explore2_ok(const Explore2Result& explore2_result);

Q_SIGNALS:
    void _on_explore2_ok(const Explore2Result& explore2_result);
};

// Runs the explorer modally over parent for task; the confirmed answer, or null when the user cancelled.
// Replaceable (tests install a double); the default, and the fallback for a null runner, is the explorer
// dialog (run_exp2_dialog).
using Explore2Runner =
    std::function<std::shared_ptr<Explore2Result>(QWidget* parent, const std::shared_ptr<Explore2Task>& task)>;
Explore2Runner& explore2_runner();
// Calls the installed runner.
std::shared_ptr<Explore2Result> run_explore2(QWidget* parent, const std::shared_ptr<Explore2Task>& task);
