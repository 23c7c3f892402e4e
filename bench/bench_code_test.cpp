// Code test benchmark: the code tab's local test of its starter code (the default 10 000-row TOP sample of
// 1,000,000 seeded rows, run as a RUN_CODE step in the python child) against a plain `/usr/bin/python3 -I`
// run that reads the same sample from CSV, applies the same function and writes CSV.
// Target: within 1.3x. Medians of five runs. The exit status is non-zero when the target is missed.
#include "bench_common.h"

#include "vantoracore/data_prep.h"
#include "vantoracore/engine.h"
#include "vantoracore/step.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace vantoracore;

namespace {

constexpr qint64 kRows = 1000000;
constexpr qint64 kSample = 10000;

const QString kStarter = QStringLiteral(
    "def some_operation(df):\n    print('hello')\n    \n    # Multiply price by 2\n"
    "    df['price x 2'] = df['price'] * 2\n\n    return df\n");

double median_ms(const std::function<void()>& f, int runs = 5) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return vnt_bench::median(ms);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    const QProcessEnvironment env = vnt_bench::private_home(home.path());

    DataFrame df;
    {
        ConnLease c = engine_glbl().connect();
        MaterializeOptions o;  // as a loaded worksheet: ints with a missing value are floats
        o.detect_widening = true;
        o.nan_to_null = true;
        df = engine_glbl().materialize(c, SqlQuery{vnt_bench::seeded_select(kRows), {}}, o);
    }
    DataPrepC prep;
    const Step step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, kStarter}, {StepParam::CODE_BLOCK_IS_ENCODED, false}});
    qint64 result_rows = 0;
    const double ours = median_ms([&] {
        QString console;
        const DataFrame sample = prep.sample(df, QStringLiteral("TOP"), kSample);
        result_rows = prep.run_step(sample, step, &console).row_count();
    });

    // The plain run reads the same sample from CSV (written once, outside the timing).
    const QString in = home.filePath(QStringLiteral("sample.csv")), out = home.filePath(QStringLiteral("out.csv"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(prep.sample(df, QStringLiteral("TOP"), kSample).to_csv().toUtf8());
    }
    const QString script = QStringLiteral("import sys, pandas as pd\n") + kStarter +
                           QStringLiteral("some_operation(pd.read_csv(sys.argv[1])).to_csv(sys.argv[2], index=False)\n");
    bool plain_ok = true;
    const double plain = median_ms([&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-I"), QStringLiteral("-c"), script, in, out});
        plain_ok = p.waitForFinished(120000) && p.exitCode() == 0 && plain_ok;
    });

    const double ratio = ours / plain;
    std::printf("bench_code_test: starter code on the %lld-row TOP sample of %lld seeded rows, medians of 5 runs\n",
                static_cast<long long>(kSample), static_cast<long long>(kRows));
    std::printf("%-36s %10s %10s %8s %8s\n", "measure", "ours", "plain", "ratio", "target");
    std::printf("%-36s %8.1fms %8.1fms %7.2fx %7.1fx%s\n", "local test (sample + python child)", ours, plain, ratio, 1.3,
                ratio <= 1.3 ? "" : "  MISSED");
    if (!plain_ok || result_rows != kSample) std::printf("  a run failed (rows %lld)\n", static_cast<long long>(result_rows));
    return ratio <= 1.3 && plain_ok && result_rows == kSample ? 0 : 1;
}
