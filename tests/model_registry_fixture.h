#pragma once
// Registered models for the prediction and model search suites: finished model folders written and registered
// with the core's own functions into a file tracking store that a real local worker reads, and a request
// manager that can hold one request type on its way to the worker until the test releases it.
#include "real_worker.h"

#include "vantoracore/api_def.h"
#include "vantoracore/core_def.h"
#include "vantoracore/models.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QTest>
#include <QUuid>
#include <map>
#include <atomic>

namespace vnt_test {

// A model signature as the tracking store keeps it: {"inputs": "<JSON text of [{name, type}]>"}.
inline QString signature_of(const QStringList& names) {
    QJsonArray inputs;
    for (const QString& n : names) inputs.append(QJsonObject{{QStringLiteral("name"), n}, {QStringLiteral("type"), QStringLiteral("double")}});
    const QString text = QString::fromUtf8(QJsonDocument(inputs).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("inputs"), text}}).toJson(QJsonDocument::Compact));
}

struct ModelSpec {
    QString name;
    QString desc = QStringLiteral("Predicts churn");
    QString target = QStringLiteral("churned");
    QString signature;              // model_signature_json; empty: none
    std::optional<QByteArray> prepare = QByteArray("worksheet bytes");  // prepare.vnt; none: no file
};

// A finished folder under `root` registered into `store`; the registered version's folder, empty on failure.
inline QString register_model(const QString& store, const QString& root, const ModelSpec& spec) {
    const QString dir = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(dir)) return {};
    QFile pipeline(dir + QStringLiteral("/pipeline.joblib"));
    if (!pipeline.open(QIODevice::WriteOnly) || pipeline.write("fitted " + spec.name.toUtf8()) < 0) return {};
    pipeline.close();
    if (spec.prepare) {
        QFile prepare(dir + QStringLiteral("/prepare") + vantoracore::CoreDef::APP_FILE_TYPE);
        if (!prepare.open(QIODevice::WriteOnly) || prepare.write(*spec.prepare) != spec.prepare->size()) return {};
    }
    vantoracore::ModelConfig c;
    c.model_name = spec.name;
    c.model_desc = spec.desc;
    c.target = spec.target;
    c.state = vantoracore::CoreDef::MODEL_STATE_COMPLETED;
    c.model_signature_json = spec.signature;
    if (!vantoracore::finish_model_folder(dir, c.to_dict()).success) return {};
    const vantoracore::RegisterResult r = vantoracore::register_model_folder(store, dir);
    if (!r.op_result.success) return {};
    return store + u'/' + vantoracore::model_short_name(spec.name) + u'/' +
           QString::number(static_cast<qint64>(r.meta.value(QStringLiteral("version")).toDouble()));
}

// Rewrites a registered version's stage (the store's own files; nothing in the application moves stages).
inline bool set_stage(const QString& version_dir, const QString& stage) {
    QFile f(version_dir + QStringLiteral("/meta.json"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    QJsonObject meta = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    meta.insert(QStringLiteral("stage"), stage);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(QJsonDocument(meta).toJson()) > 0;
}

// The recording manager, plus: requests of `held_type` wait here (off the GUI thread) until release().
class GatedWorker : public RecordingWorker {
public:
    QString held_type;
    std::atomic<int> waiting{0};

    vantoracore::ResponsePtr get_response(const vantoracore::Request& request,
                                          vantoracore::WebsClientPtr webs_client) override {
        {
            QMutexLocker l(&m_answers_mutex);
            auto it = m_answers.find(request.type());
            if (it != m_answers.end()) {
                auto r = std::make_shared<vantoracore::Response>();
                r->type = request.type();
                r->op_result = vantoracore::OPResult::ok();
                r->body = it->second;
                m_answers.erase(it);
                record(request);
                return r;
            }
        }
        if (!held_type.isEmpty() && request.type() == held_type) {
            ++waiting;
            m_gate.tryAcquire(1, 60000);
            --waiting;
        }
        return RecordingWorker::get_response(request, std::move(webs_client));
    }
    void release(int n = 1) { m_gate.release(n); }

    // The next request of `type` gets `body` with a success, without reaching the worker: for answers a real
    // worker never gives (a success without a model record).
    void answer_next_with(const QString& type, const QJsonObject& body) {
        QMutexLocker l(&m_answers_mutex);
        m_answers[type] = body;
    }

private:
    QSemaphore m_gate;
    QMutex m_answers_mutex;
    std::map<QString, QJsonObject> m_answers;
};

}  // namespace vnt_test
