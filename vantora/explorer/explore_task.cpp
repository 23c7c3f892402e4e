/*
 * Looks up saved connections inside one region's group and delivers a confirmed source to
 * subscribers through a Qt signal, with each handler run under a guard.
 */
#include "explorer/explore_task.h"

#include "base/uncaught.h"

#include <utility>

Explore2Result::Explore2Result(vantoracore::ConnConfPtr conn_conf_, vantoracore::CloudRegionPtr region_,
                               vantoracore::CloudNodePtr node_, std::shared_ptr<vantoracore::EngConf> eng_conf_,
                               std::optional<vantoracore::SamplingSettings> sampling_settings_,
                               std::optional<QString> filter_str_, bool cancelled_)
    : conn_conf(std::move(conn_conf_)),
      region(std::move(region_)),
      node(std::move(node_)),
      eng_conf(std::move(eng_conf_)),
      sampling_settings(std::move(sampling_settings_)),
      filter_str(std::move(filter_str_)),
      cancelled(cancelled_) {}

// Groups without a region share the empty key.
QString Exp2DefinedConnectionGroup::hash_key() const { return region ? region->hash_key() : QString(); }

Exp2DefinedConnectionPtr Exp2DefinedConnectionGroup::default_conn() const {
    // Calling front() on an empty vector is undefined, hence the test.
    return conn_list.empty() ? nullptr : conn_list.front();
}

Exp2DefinedConnectionPtr Exp2DefinedConnectionGroup::find_conn(const QString& conn_uuid) const {
    // Null entries are skipped before uuid is read.
    for (const Exp2DefinedConnectionPtr& conn : conn_list)
        if (conn && conn->uuid == conn_uuid) return conn;
    return nullptr;
}

QMetaObject::Connection Exp2TabEvents::on_explore2_ok_connect(const QObject* context, Handler handler) {
    // The lambda owns the handler, so the caller's function object need not outlive this call.
    return connect(this, &Exp2TabEvents::_on_explore2_ok, context, [h = std::move(handler)](const Explore2Result& r) {
        run_guarded([&] {
            // Calling an empty std::function would throw; here it does nothing.
            if (h) h(r);
        });
    });
}

// Directly connected handlers finish before this returns; queued ones later receive a copy.
void Exp2TabEvents::on_explore2_ok(const Explore2Result& explore2_result) { Q_EMIT _on_explore2_ok(explore2_result); }
