#pragma once
// The set-up of suites that drive the real main window: the application prepared once in the suite's own
// folder, a fresh shown window for every case, closed after it (its worksheets settled first). A suite derives
// from MainWinSuite and adds its cases; what it must set up before the application goes in before_application.
// Each suite that includes this header compiles its meta-object with `#include "moc_main_win_suite.cpp"`.
#include "sheet_fixture.h"

#include <QObject>
#include <QTemporaryDir>

namespace vnt_test {

class MainWinSuite : public QObject, public MainWinDriver {
    Q_OBJECT

protected:
    QTemporaryDir dir;
    virtual void before_application() {}

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        before_application();
        prepare_application(dir);
    }
    void init() { start_window(); }
    void cleanup() { close_window(); }
};

}  // namespace vnt_test
