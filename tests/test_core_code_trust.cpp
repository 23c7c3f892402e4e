// Trust of code steps handed from one worksheet to another: where the unapproved code starts, and held
// steps that wait for approval behind the frame and are refused by a run meanwhile.
#include "test_common.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/worksheet.h"

#include <QTemporaryDir>

using namespace vantoracore;

namespace {

Step code_step(const QString& code) {
    return Step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}, {StepParam::CODE_BLOCK_IS_ENCODED, true}});
}
Step rename_col(const QString& from, const QString& to) {
    return Step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, from}, {StepParam::TO_COLUMN_NAME, to}});
}

const QString CODE_A = QStringLiteral("def a(df):\n    df['x'] = 1\n    return df\n");
const QString CODE_B = QStringLiteral("def b(df):\n    df['y'] = 2\n    return df\n");

std::shared_ptr<WorksheetManager> loaded(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return nullptr;
    f.write("id,name\n1,a\n2,b\n");
    f.close();
    auto w = std::make_shared<WorksheetManager>();
    if (!w->load(LoadArgs{std::make_shared<LocalFileConnConf>(path), std::nullopt}).success) return nullptr;
    return w;
}

}  // namespace

class TestCoreCodeTrust : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void first_untrusted_code_step_data() {
        QTest::addColumn<QStringList>("in_list");  // codes the worksheet holds in its steps, never run
        QTest::addColumn<QStringList>("asked");    // "r" a rename, else a code step with that code
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing held") << QStringList{} << QStringList{"r", CODE_A} << 2;
        QTest::newRow("held code after a rename") << QStringList{CODE_A} << QStringList{"r", CODE_A, "r"} << 1;
        QTest::newRow("other code is the user's") << QStringList{CODE_A} << QStringList{CODE_B, "r"} << 2;
        QTest::newRow("second of two") << QStringList{CODE_B} << QStringList{CODE_A, CODE_B} << 1;
        QTest::newRow("empty") << QStringList{CODE_A} << QStringList{} << 0;
    }
    void first_untrusted_code_step() {
        QFETCH(QStringList, in_list);
        QFETCH(QStringList, asked);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const auto w = loaded(dir);
        QVERIFY(w);
        std::vector<Step> list = w->ws()->step_list();
        for (const QString& c : in_list) list.push_back(code_step(c));
        w->update_steps(list);
        std::vector<Step> steps;
        for (const QString& a : asked) steps.push_back(a == QLatin1String("r") ? rename_col("name", "who") : code_step(a));
        QCOMPARE(w->first_untrusted_code_step(steps), size_t(expected));
    }

    void held_steps_wait_and_are_refused() {
        QTemporaryDir dir;
        const auto w = loaded(dir);
        QVERIFY(w);
        QVERIFY(w->waiting_code_steps().empty());
        const std::vector<Step> held{code_step(CODE_A), rename_col("name", "who")};
        w->hold_code_steps(held);
        QVERIFY(w->ws()->has_untrusted_code());
        QCOMPARE(w->waiting_code_steps().size(), size_t(2));
        QVERIFY(w->pending_code_steps() == held);
        QCOMPARE(w->first_untrusted_code_step(held), size_t(0));
        // A run of the held code is refused and changes nothing.
        const auto r = w->run_step_list(RunArgs{{code_step(CODE_A)}});
        QVERIFY(r[0].user_error);
        QVERIFY(r[0].msg->contains(QStringLiteral("runs only after you approve it")));
        QCOMPARE(w->ws()->df().columns(), (QStringList{"id", "name"}));
        // Once the frame changes the waiting steps no longer follow it.
        QVERIFY(w->run_step_list(RunArgs{{rename_col("id", "key")}})[0].success);
        QVERIFY(w->waiting_code_steps().empty());
        // Holding nothing clears what waited.
        w->hold_code_steps(held);
        w->hold_code_steps({});
        QVERIFY(w->waiting_code_steps().empty());
        QVERIFY(!w->ws()->has_untrusted_code());
    }
};

VNT_TEST_MAIN(TestCoreCodeTrust)
#include "test_core_code_trust.moc"
