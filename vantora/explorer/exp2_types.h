#pragma once
// The explorer's vocabulary that other parts of the application read. For now: the answer the explorer
// hands back when the user confirms a source (Explore2Result), and the event object on which the explorer
// tab sends that answer to the tab deck (Exp2TabEvents).
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/sampling.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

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
