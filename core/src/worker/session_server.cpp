// The session: one worksheet on all rows in a worker process. State, heart beat and GetDF are answered on the
// reading thread at once (a long run must not look like a dead worker); every other request waits its turn on
// the one executor thread, so a RunSteps arriving during a run is answered when it is taken.
#include "worker/session_impl.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vantoracore::worker {

namespace {

const QString kType = QStringLiteral("type");
const QString kBody = QStringLiteral("body");

bool is_queued(const QString& type) {
    static const QStringList queued = {"LoadWSRequest", "RunStepsRequest", "ExportDataRequest", "TestCodeRequest",
                                       "CreateProfileRequest", "HoldBusyRequest", "CreateModelRequest",
                                       "XLModelRequest", "GenerateCodeRequest"};
    return queued.contains(type);
}

}  // namespace

WireMessage make_answer(const QJsonObject& request_envelope, const OPResult& result, const QJsonObject& body,
                        std::vector<Blob> blobs) {
    WireMessage answer;
    answer.envelope.insert(QStringLiteral("id"), request_envelope.value(QStringLiteral("id")));
    answer.envelope.insert(kType, request_envelope.value(kType));
    answer.envelope.insert(QStringLiteral("op_result"), result.to_json());
    answer.envelope.insert(kBody, body);
    QJsonArray described;
    for (const Blob& b : blobs)
        described.append(QJsonObject{{QStringLiteral("name"), b.name},
                                     {QStringLiteral("size"), static_cast<double>(b.size)},
                                     {QStringLiteral("sha256"), QString::fromLatin1(b.sha256.toHex())}});
    answer.envelope.insert(QStringLiteral("blobs"), described);
    answer.blobs = std::move(blobs);
    return answer;
}

void SessionServer::Impl::add_issue(const OPResult& r) {
    QMutexLocker l(&issues_mutex);
    issues << QString::fromUtf8(QJsonDocument(r.to_json()).toJson(QJsonDocument::Compact));
}

QStringList SessionServer::Impl::take_issues() {
    QMutexLocker l(&issues_mutex);
    QStringList out;
    out.swap(issues);
    return out;
}

SessionServer::SessionServer(Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
    if (!d->options.home.isEmpty() && NodeHome::local_home().isEmpty()) NodeHome::set(d->options.home);
    d->executor = std::thread([impl = d.get()] { impl->run_queue(); });
}

SessionServer::~SessionServer() { shutdown(); }

void SessionServer::handle(WireMessage request, Reply reply) {
    const QString type = request.envelope.value(kType).toString();
    try {
        if (d->stopping) {
            reply(make_answer(request.envelope, OPResult::fail(QStringLiteral("This Ruzid Ivedur session has ended"), std::nullopt,
                                                               OPResultErrorCode::NOT_FOUND)));
            return;
        }
        if (type == QLatin1String("GetWSStateRequest")) {
            reply(d->get_state(request));
        } else if (type == QLatin1String("HeartBeatRequest")) {
            reply(make_answer(request.envelope, OPResult::ok(), QJsonObject{{QStringLiteral("busy"), d->busy.load()}}));
        } else if (type == QLatin1String("CreateModelRequest") &&
                   request.envelope.value(kBody).toObject().value(QStringLiteral("status_check")).toBool()) {
            // Status checks follow a build the executor is busy with: answered at once.
            reply(d->model_status(request));
        } else if (type == QLatin1String("GetDFRequest")) {
            reply(d->get_df(request));
        } else if (type == QLatin1String("ReleaseHoldRequest") && d->options.test_hooks) {
            {
                std::lock_guard<std::mutex> l(d->hold_mutex);
                d->hold_released = true;
            }
            d->hold_cv.notify_all();
            reply(make_answer(request.envelope, OPResult::ok()));
        } else if (is_queued(type) && (type != QLatin1String("HoldBusyRequest") || d->options.test_hooks)) {
            {
                std::lock_guard<std::mutex> l(d->queue_mutex);
                d->queue.emplace_back(std::move(request), std::move(reply));
            }
            d->queue_cv.notify_one();
        } else if (is_model_store_request(type)) {
            // Small reads and one folder copy: answered at once, also while a run holds the session.
            reply(answer_model_store_request(request));
        } else {
            reply(make_answer(request.envelope, OPResult::fail(QStringLiteral("Unknown request for a Ruzid Ivedur session"),
                                                               std::nullopt, OPResultErrorCode::PROTOCOL)));
        }
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Session request %1 failed").arg(type), true);
        reply(make_answer(request.envelope, OPResult::from_exception(QStringLiteral("The Ruzid Ivedur could not answer"))));
    }
}

void SessionServer::shutdown() {
    if (!d || d->stopping.exchange(true)) return;
    d->interrupt = true;
    {
        std::lock_guard<std::mutex> l(d->hold_mutex);
        d->hold_released = true;
    }
    d->hold_cv.notify_all();
    d->queue_cv.notify_all();
    if (d->executor.joinable()) d->executor.join();
}

void SessionServer::Impl::run_queue() {
    for (;;) {
        std::pair<WireMessage, Reply> item;
        {
            std::unique_lock<std::mutex> l(queue_mutex);
            queue_cv.wait(l, [this] { return stopping.load() || !queue.empty(); });
            if (queue.empty()) return;
            item = std::move(queue.front());
            queue.pop_front();
        }
        if (stopping) {
            item.second(make_answer(item.first.envelope, OPResult::fail(QStringLiteral("This Ruzid Ivedur session has ended"),
                                                                        std::nullopt, OPResultErrorCode::NOT_FOUND)));
            continue;
        }
        take(item.first, item.second);
    }
}

void SessionServer::Impl::take(WireMessage& request, const Reply& reply) {
    const QString type = request.envelope.value(kType).toString();
    // Runs that answer before they finish (RunSteps, HoldBusy) reply themselves; the rest answer when done.
    bool replied = false;
    const Reply once = [&](WireMessage m) {
        replied = true;
        reply(std::move(m));
    };
    try {
        if (type == QLatin1String("RunStepsRequest")) {
            run_steps(request, once);
        } else if (type == QLatin1String("HoldBusyRequest")) {
            hold_busy(request, once);
        } else if (type == QLatin1String("CreateModelRequest")) {
            create_model(request, once);
        } else {
            busy = type != QLatin1String("LoadWSRequest") && type != QLatin1String("TestCodeRequest");
            WireMessage answer;
            if (type == QLatin1String("LoadWSRequest")) answer = load_ws(request);
            else if (type == QLatin1String("ExportDataRequest")) answer = export_data(request);
            else if (type == QLatin1String("TestCodeRequest")) answer = test_code(request);
            else if (type == QLatin1String("XLModelRequest")) answer = xl_model(request);
            else if (type == QLatin1String("GenerateCodeRequest")) answer = generate_code(request);
            else answer = create_profile(request);
            busy = false;
            once(std::move(answer));
        }
    } catch (...) {
        busy = false;
        log_manager_glbl().get_logger().error(QStringLiteral("Session request %1 failed").arg(type), true);
        const OPResult r = OPResult::from_exception(QStringLiteral("The Ruzid Ivedur could not complete the request"));
        if (!replied) {
            once(make_answer(request.envelope, r));
        } else if (type == QLatin1String("RunStepsRequest")) {
            add_issue(r);
            out_of_sync = true;
        }
    }
}

WireMessage SessionServer::Impl::get_state(const WireMessage& request) {
    // Busy is read first: a run publishes its steps before it clears busy, so "free" always comes with them.
    const bool is_busy = busy.load();
    QJsonArray steps;
    if (const auto m = current())
        for (const Step& s : m->ws()->step_list()) steps.append(s.to_dict());
    return make_answer(request.envelope, OPResult::ok(),
                       QJsonObject{{QStringLiteral("busy"), is_busy},
                                   {QStringLiteral("step_dict_list"), steps},
                                   {QStringLiteral("async_op_issues_json_list"), QJsonArray::fromStringList(take_issues())}});
}

void SessionServer::Impl::hold_busy(const WireMessage& request, const Reply& reply) {
    busy = true;
    reply(make_answer(request.envelope, OPResult::ok()));
    std::unique_lock<std::mutex> l(hold_mutex);
    hold_cv.wait(l, [this] { return hold_released || stopping.load(); });
    hold_released = false;
    busy = false;
}

}  // namespace vantoracore::worker
