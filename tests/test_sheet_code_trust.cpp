// Code the user refused in a worksheet tab stays refused in the tab that replaces it (a reload from the
// original source, a new worker or sampling): the replacement asks again; approved code runs unasked.
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/python_runner.h"
#include "vantoracore/worksheet.h"

#include <QMessageBox>

using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::OPResult;
using vantoracore::SamplingSettings;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vnt_test::columns;
using vnt_test::ModalWatcher;
using vnt_test::rename_step;

namespace {

// Stores the text through Step::encode_code and sets the encoded flag beside it. The two belong
// together: the flag tells a reader of the step that CODE_BLOCK is not plain text.
Step code_step(const QString& code) {
    return Step(StepType::RUN_CODE,
                {{StepParam::CODE_BLOCK, Step::encode_code(code)}, {StepParam::CODE_BLOCK_IS_ENCODED, true}});
}

// Reads column id and writes column c, so a c in the grid is the sign that this code ran. The data
// of loaded_tab() therefore has to keep a numeric id column.
const QString ADD_C = QStringLiteral("def add(df):\n    df['c'] = df['id'] * 2\n    return df\n");

// The part of a replace request that replace() needs to open the next tab. The signal's other
// arguments, such as the engine and sampling settings, are dropped when the request is recorded.
struct Handed {
    int current_tab_id = 0;
    ConnConfPtr conn_conf;
    std::vector<Step> steps;
};

using vnt_test::step_types;

}  // namespace

class TestSheetCodeTrust : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Context object of the signal connection made in init(). It is separate from the harness so
    // that cleanup() can end the connection first.
    std::unique_ptr<QObject> ctx;
    QList<Handed> handed;

    // Idle alone is not enough, since a load thread may still be set on the tab. Both conditions
    // must hold in the same poll, or the wait ends in false.
    static bool settle(WSTab* tab) {
        return QTest::qWaitFor([tab] { return vnt_test::wait_idle(tab) && !tab->load_thread; }, vnt_test::ms(20000));
    }

    // The old tab hands its steps over as a reconfiguration does; the replacement is opened as the deck opens it.
    WSTab* replace(WSTab* old) {
        // Emptied first so that a size of 1 means this request and no earlier one. The tests also
        // read handed[0] after replace() returns, and find the latest handover there.
        handed.clear();
        old->_start_reconfigure_worksheet_thread(old->conn_conf, SamplingSettings::create_default_instance(), nullptr,
                                                 old->_get_existing_steps());
        // The request comes back through the signal connected in init(), some time after the
        // thread is started. If none arrives, nullptr is returned and the caller's QVERIFY fails.
        if (!QTest::qWaitFor([this] { return handed.size() == 1; }, vnt_test::ms(15000))) return nullptr;
        WSTab* fresh = h->make_tab(handed[0].conn_conf);
        QVariantMap d;
        d.insert(QStringLiteral("initial_steps"), QVariant::fromValue(handed[0].steps));
        // This id names the tab being replaced. It travels with the steps, so the new tab can be
        // matched with the old one and with what was approved or refused there.
        d.insert(QStringLiteral("replacing_current_tab_id"), handed[0].current_tab_id);
        d.insert(QStringLiteral("replicate"), false);
        if (!fresh->open(d) || !settle(fresh)) return nullptr;
        // Work queued during the opening may start just after the tab first turns idle. The short
        // pause lets it begin, and the second settle() then waits for it too.
        QTest::qWait(100);
        return settle(fresh) ? fresh : nullptr;
    }

private Q_SLOTS:
    void init() {
        h = std::make_unique<vnt_test::SheetHarness>();
        ctx = std::make_unique<QObject>();
        app_status_glbl().signals->connect_on_replace_sheet_pane(
            ctx.get(), [this](int id, const CloudNodePtr&, const ConnConfPtr& conn,
                              const std::shared_ptr<vantoracore::EngConf>&, const SamplingSettings&,
                              const std::vector<Step>& steps, bool) { handed.append({id, conn, steps}); });
    }
    // The connection's context goes before the harness, so closing tabs cannot append to handed.
    // The handover table is static and outlives the tabs; clearing it keeps one row's entries away
    // from the next.
    void cleanup() {
        ctx.reset();
        h.reset();
        WSTab::code_handovers().clear();
    }

    void replacement_keeps_trust_data() {
        QTest::addColumn<bool>("trusted");      // the old tab ran the code itself
        QTest::addColumn<bool>("with_prefix");  // a declarative step comes before the code
        QTest::addColumn<int>("answer");        // to "Custom code" in the replacement
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("ran");
        QTest::newRow("refused, allowed now") << false << true << int(QMessageBox::Yes) << true << true;
        QTest::newRow("refused, refused again") << false << true << int(QMessageBox::No) << true << false;
        QTest::newRow("refused first step, refused again") << false << false << int(QMessageBox::No) << true << false;
        QTest::newRow("refused first step, allowed now") << false << false << int(QMessageBox::Yes) << true << true;
        // The answer is No here although the code must run. If the question were asked by mistake,
        // that No would stop the code and the ran check would fail as well.
        QTest::newRow("trusted") << true << true << int(QMessageBox::No) << false << true;
    }
    void replacement_keeps_trust() {
        QFETCH(bool, trusted);
        QFETCH(bool, with_prefix);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, ran);
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");

        ModalWatcher watcher;
        // Only the "Custom code" box gets the row's answer. Other boxes get Ok, so they cannot be
        // mistaken for a decision about the code.
        watcher.answer = [answer](const vnt_test::BoxSeen& b) {
            return b.title == QStringLiteral("Custom code") ? QMessageBox::StandardButton(answer) : QMessageBox::Ok;
        };
        WSTab* old = h->loaded_tab();
        QVERIFY(old);
        std::vector<Step> batch;
        if (with_prefix) batch.push_back(rename_step("price", "cost"));
        batch.push_back(code_step(ADD_C));
        // A harmless rename placed after the code. It shows that steps behind refused code wait
        // with it, because they may depend on what the code makes.
        batch.push_back(rename_step("name", "who"));
        if (trusted) {
            // Running the steps here is what makes the code approved. Each result is checked,
            // since a failed step would leave the trusted row with nothing to hand over.
            for (const OPResult& r : old->wsm->run_step_list({.step_list = batch})) QVERIFY(r.success);
        } else {
            // Steps that came with the worksheet and were never approved here (a file's, after No).
            std::vector<Step> list = old->wsm->ws()->step_list();
            list.insert(list.end(), batch.begin(), batch.end());
            // update_steps() puts the list in place without approving its code, which the next
            // check confirms. The existing steps are kept in front of the batch.
            old->wsm->update_steps(list);
            QVERIFY(old->wsm->ws()->has_untrusted_code());
        }
        // Boxes raised while the old tab was prepared are forgotten, so the counts below cover the
        // replacement alone.
        watcher.boxes.clear();

        WSTab* fresh = replace(old);
        QVERIFY(fresh);
        // The handover carries the batch whole, waiting steps included: three steps with the
        // prefix, two without.
        QCOMPARE(handed[0].steps.size(), batch.size());
        QList<QString> titles;
        for (const auto& b : watcher.boxes) titles << b.title;
        QCOMPARE(titles.count(QStringLiteral("Custom code")), asked ? 1 : 0);
        if (asked) {
            const auto& box = *std::find_if(watcher.boxes.begin(), watcher.boxes.end(),
                                            [](const auto& b) { return b.title == QStringLiteral("Custom code"); });
            QVERIFY(box.text.startsWith(QStringLiteral("This worksheet file contains custom code:\n\n")));
            // The box must name the step it asks about, so the expected name is taken from an
            // equal step built here.
            QVERIFY(box.text.contains(code_step(ADD_C).get_friendly_name()));
        }
        // The steps before the code always ran; the code and what follows it only when allowed.
        QCOMPARE(columns(fresh).contains(QStringLiteral("cost")), with_prefix);
        QCOMPARE(columns(fresh).contains(QStringLiteral("c")), ran);
        QCOMPARE(columns(fresh).contains(QStringLiteral("who")), ran);
        const std::vector<StepType> types = step_types(fresh);
        // Refused code must also be missing from the steps that step_types() reports, not merely
        // have no effect on the columns.
        QCOMPARE(int(std::count(types.begin(), types.end(), StepType::RUN_CODE)), ran ? 1 : 0);
        QCOMPARE(fresh->wsm->ws()->has_untrusted_code(), !ran);
        if (ran) return;
        // Refused again: the code still waits, and a run of it is refused with the core's error.
        QCOMPARE(fresh->wsm->pending_code_steps().size(), size_t(2));
        // The same code is offered directly to the worksheet manager, past the question in the
        // tab. The refusal comes back as a failed result with a message, and column c must still
        // be absent.
        const std::vector<OPResult> tried = fresh->wsm->run_step_list({.step_list = {code_step(ADD_C)}});
        QVERIFY(!tried[0].success);
        QVERIFY(tried[0].msg.value_or(QString()).contains(QStringLiteral("runs only after you approve it")));
        QVERIFY(!columns(fresh).contains(QStringLiteral("c")));

        // A further replacement carries the refusal on, the waiting steps with it.
        watcher.answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QStringLiteral("Custom code") ? QMessageBox::Yes : QMessageBox::Ok;
        };
        watcher.boxes.clear();
        // The source is now the tab that refused, not the one that first held the steps. replace()
        // clears handed, so handed[0] below describes this second handover.
        WSTab* third = replace(fresh);
        QVERIFY(third);
        QCOMPARE(handed[0].steps.size(), batch.size());
        QCOMPARE(int(std::count_if(watcher.boxes.begin(), watcher.boxes.end(),
                                   [](const auto& b) { return b.title == QStringLiteral("Custom code"); })),
                 1);
        QVERIFY(columns(third).contains(QStringLiteral("c")));
        QVERIFY(columns(third).contains(QStringLiteral("who")));
    }

    // Steps the user edited before handing them over are theirs: changed code runs without a question.
    void edited_code_is_the_users() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        WSTab* old = h->loaded_tab();
        QVERIFY(old);
        std::vector<Step> list = old->wsm->ws()->step_list();
        list.push_back(code_step(ADD_C));
        old->wsm->update_steps(list);
        // Differs from ADD_C in its text and in the column it writes, so finding e proves that the
        // edited block ran and not the old one.
        const Step edited = code_step(QStringLiteral("def add(df):\n    df['e'] = 1\n    return df\n"));
        handed.clear();
        // Hands over the edited list instead of _get_existing_steps(), as if the user had changed
        // the steps in between. The old tab still holds ADD_C unapproved at this point.
        old->_start_reconfigure_worksheet_thread(old->conn_conf, SamplingSettings::create_default_instance(), nullptr,
                                                 std::vector<Step>{edited});
        QVERIFY(QTest::qWaitFor([this] { return handed.size() == 1; }, vnt_test::ms(15000)));
        WSTab* fresh = h->make_tab(handed[0].conn_conf);
        QVariantMap d;
        d.insert(QStringLiteral("initial_steps"), QVariant::fromValue(handed[0].steps));
        d.insert(QStringLiteral("replacing_current_tab_id"), handed[0].current_tab_id);
        QVERIFY(fresh->open(d));
        QVERIFY(settle(fresh));
        // Gives a late question time to appear before the check that no box was shown.
        QTest::qWait(100);
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QVERIFY(columns(fresh).contains(QStringLiteral("e")));
    }
};

VNT_TEST_MAIN(TestSheetCodeTrust)
#include "test_sheet_code_trust.moc"
