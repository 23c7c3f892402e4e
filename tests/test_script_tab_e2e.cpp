// The code tab in the real main window as a user reaches it: a CSV opened with Ctrl+O, Data Prep ▸ Code, Test,
// Apply; and a changed code tab closed without applying.
#include "main_win_suite.h"
#include "test_common.h"

#include "base/code_editors.h"
#include "frame/tab_deck.h"
#include "sheet/sheet_pane.h"
#include "tabs/script_tab.h"

#include "vantoracore/python_runner.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

using vantoracore::StepType;

class TestScriptTabE2E : public vnt_test::MainWinSuite {
    Q_OBJECT

    CodeTab* open_code_from_menu(WSTab* sheet) {
        TabAction* code = sheet->_find_action(QStringLiteral("code"));
        if (!code || !code->popup_action) return nullptr;
        code->popup_action->trigger();
        return dynamic_cast<CodeTab*>(win->tab_deck->get_current_tab());
    }

private Q_SLOTS:

    void code_test_then_apply() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        WSTab* sheet = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(sheet);
        const QStringList before = sheet->wsm->ws()->df().columns();
        CodeTab* tab = open_code_from_menu(sheet);
        QVERIFY(tab);
        QVERIFY(tab->code_python_text_edit->isVisible());
        const QString numeric = tab->get_first_numeric_column();
        QVERIFY(numeric != QLatin1String("some_column"));
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([tab] { return tab->test_code_thread && tab->test_code_thread->isFinished() &&
                                               tab->test_code_button->isEnabled(); },
                                vnt_test::ms(60000)));
        QVERIFY(tab->console_text_edit->toPlainText().contains(QStringLiteral("Console Output:\nhello")));
        QCOMPARE(tab->grid_model->df().columns().last(), numeric + QStringLiteral(" x 2"));
        const QPointer<CodeTab> alive(tab);
        QTest::mouseClick(tab->apply_code_button, Qt::LeftButton);
        QTRY_VERIFY(!alive);
        QVERIFY(settle(sheet));
        QTRY_COMPARE_WITH_TIMEOUT(sheet->wsm->ws()->df().columns(), before + QStringList{numeric + QStringLiteral(" x 2")}, 60000);
        QCOMPARE(sheet->wsm->ws()->step_list().back().step_type, StepType::RUN_CODE);
        QVERIFY2(dialogs_seen.isEmpty(), qPrintable(dialogs_seen.join('\n')));
    }

    void changed_code_asks_before_closing() {
        WSTab* sheet = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(sheet);
        CodeTab* tab = open_code_from_menu(sheet);
        QVERIFY(tab);
        tab->code_python_text_edit->appendPlainText(QStringLiteral("# mine"));
        QVERIFY(tab->has_changes());
        watcher->answer = [](const vnt_test::BoxSeen&) { return QMessageBox::No; };
        const QPointer<CodeTab> alive(tab);
        win->tab_deck->close_tab();
        QTRY_COMPARE(watcher->boxes.size(), 1);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Code not Applied"));
        QCOMPARE(watcher->boxes[0].text,
                 QStringLiteral("Your code is not applied to the worksheet.\nAre you sure you want to close it?"));
        QVERIFY(alive);
        watcher->answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Yes; };
        win->tab_deck->close_tab();
        QTRY_VERIFY(!alive);
    }
};

VNT_TEST_MAIN(TestScriptTabE2E)
#include "test_script_tab_e2e.moc"
#include "moc_main_win_suite.cpp"
