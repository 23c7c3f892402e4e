// The code tab's test job and the small text helpers the tab and later the generation mode share.
#include "tabs/script_tab.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/data_prep.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QRegularExpression>
#include <ctime>

using vantoracore::CoreError;
using vantoracore::DataFrame;
using vantoracore::OPResult;

QString local_timestamp_text(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    qint64 secs = micros / 1000000;
    qint64 frac = micros % 1000000;
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    QString out = QString::fromLatin1(buf);
    if (frac != 0) out += QStringLiteral(".%1").arg(frac, 6, 10, QLatin1Char('0'));
    return out;
}

namespace {

QString control_escape(QChar c) {
    switch (c.unicode()) {
    case '\n': return QStringLiteral("\\n");
    case '\r': return QStringLiteral("\\r");
    case '\t': return QStringLiteral("\\t");
    default: break;
    }
    return QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
}

bool is_control(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

}  // namespace

namespace {

// Line and paragraph separators and control characters as escapes, so the text stays on one line.
void append_line_safe(QString& out, QChar c) {
    if (c == QChar::LineSeparator)
        out += QStringLiteral("\\u2028");
    else if (c == QChar::ParagraphSeparator)
        out += QStringLiteral("\\u2029");
    else if (is_control(c))
        out += control_escape(c);
    else
        out += c;
}

}  // namespace

QString python_quoted_body(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\''))
            out += QStringLiteral("\\'");
        else
            append_line_safe(out, c);
    }
    return out;
}

QString comment_safe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) append_line_safe(out, c);
    return out;
}

QString sql_name(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (plain.match(name).hasMatch()) return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// ---- TestCodeThread

TestCodeThread::TestCodeThread(QObject* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm_,
                               const QString& sampling_method_, std::optional<qint64> sample_size_,
                               const QString& code_block_, bool run_on_node_, std::optional<bool> is_sql_,
                               const QString& sql_table_name_, bool apply_after_finish_, OnFinished on_finished_,
                               std::optional<QString> success_msg_, std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      wsm(std::move(wsm_)),
      sampling_method(sampling_method_),
      sample_size(sample_size_),
      code_block(code_block_),
      run_on_node(run_on_node_),
      is_sql(is_sql_),
      sql_table_name(sql_table_name_),
      apply_after_finish(apply_after_finish_) {}

QString TestCodeThread::success_message(const QString& console) {
    QString msg = QStringLiteral("Completed running code, displaying new data in table..");
    if (!console.isEmpty()) msg += QStringLiteral("\nConsole Output:\n") + console;
    return msg;
}

void TestCodeThread::_run() {
    if (!wsm || !wsm->ws()) throw CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("The worksheet has no data"));
    if (run_on_node)
        _run_on_node();
    else
        _run_local();
}

void TestCodeThread::_run_local() {
    if (is_sql.value_or(false)) throw CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("Cannot run SQL code locally"));
    vantoracore::DataPrepC prep;
    const DataFrame sample = prep.sample(wsm->ws()->df(), sampling_method, sample_size);
    const vantoracore::Step step(vantoracore::StepType::RUN_CODE,
                                 {{vantoracore::StepParam::CODE_BLOCK, code_block},
                                  {vantoracore::StepParam::CODE_BLOCK_IS_ENCODED, false}});
    // The console is what the python child printed; the process's own output is never redirected.
    QString console;
    try {
        test_df = prep.run_step(sample, step, &console, [this] { return isInterruptionRequested(); });
    } catch (const vantoracore::InterruptedError&) {
        return;  // the owner dropped this job; its callback does not run
    } catch (const CoreError& e) {
        OPResult r = OPResult::fail(e.message(), e.details().isEmpty() ? std::nullopt : std::optional<QString>(e.details()));
        op_result = r;
        return;
    }
    op_result = OPResult::ok(success_message(console));
}

void TestCodeThread::_run_on_node() {
    vantoracore::TestCodeRequest request;
    request.sampling_method = sampling_method.toUpper();
    // "ALL" sends no size of its own; the worker reads every row then.
    request.sample_size = sample_size.value_or(0);
    request.code_block_encoded = QString::fromLatin1(code_block.toUtf8().toBase64());
    request.is_sql = is_sql.value_or(false);
    // An empty name lets the worker use its own default.
    request.sql_table_name = sql_table_name;
    const vantoracore::ResponsePtr response = wsm->api_manager().get_response(request, wsm->webs_client());
    if (isInterruptionRequested()) return;
    if (!response) throw CoreError(vantoracore::ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur sent no answer"));
    op_result = response->op_result;
    if (!op_result.success) return;
    const QJsonValue csv_b = response->body.value(QStringLiteral("test_result_csv_b"));
    if (!csv_b.isString()) throw CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("The answer holds no result table"));
    const auto bytes = QByteArray::fromBase64Encoding(csv_b.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) throw CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("The result table is not valid base64 text"));
    test_df = DataFrame::from_csv_text(QString::fromUtf8(*bytes), QLatin1Char(','), true);
    QString msg = success_message(response->body.value(QStringLiteral("console")).toString());
    const qint64 total = static_cast<qint64>(response->body.value(QStringLiteral("total_row_count")).toDouble(-1));
    if (total > test_df->row_count())
        msg += QStringLiteral("\nshowing the first %1 of %2 result rows")
                   .arg(QLocale::c().toString(test_df->row_count()).replace(QLatin1Char(','), QLatin1Char(' ')),
                        QString::number(total));
    op_result = OPResult::ok(msg);
}
