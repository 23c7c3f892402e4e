// VNTStatusBar: showing and hiding, the hide deadline and its tick rule (driven through the bar's clock,
// no sleeping), the floating label's text, geometry and colour, a click hiding it, and the fallback to the
// bar's own label when the floating label cannot be placed.
#include "base/app_status.h"
#include "base/status_bar.h"
#include "test_common.h"
#include "vantoracore/core_def.h"
#include "vantoracore/log.h"

#include <QMainWindow>

namespace {

// A clock the test moves by hand.
struct FakeClock {
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0));
    void advance(int msecs) { now = now.addMSecs(msecs); }
};

}  // namespace

class TestStatusBar : public QObject {
    Q_OBJECT

    std::unique_ptr<QMainWindow> m_win;
    VNTStatusBar* m_bar = nullptr;
    FakeClock m_clock;

    void tick() { m_bar->_on_status_bar_timer(); }

private Q_SLOTS:
    void init() {
        m_win = std::make_unique<QMainWindow>();
        m_win->setCentralWidget(new QWidget(m_win.get()));
        m_bar = new VNTStatusBar(m_win.get());
        m_win->setStatusBar(m_bar);
        m_win->resize(800, 600);
        m_win->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_win.get()));
        m_bar->clear_messages_and_hide();
        m_clock = FakeClock();
        m_bar->clock = [this] { return m_clock.now; };
    }
    void cleanup() { m_win.reset(); }

    void construction() {
        VNTStatusBar bar(m_win.get());
        QVERIFY(bar.status_label);
        QCOMPARE(bar.status_label->parent(), &bar);
        QCOMPARE(bar.status_label->alignment(), Qt::AlignRight);
        QVERIFY(bar.floating_status_label);
        QCOMPARE(bar.floating_status_label->parent(), m_win.get());
        QCOMPARE(bar.floating_status_label->alignment(), Qt::AlignRight | Qt::AlignBottom);
        QVERIFY(bar.hide_status_bar_timer);
        QVERIFY(!bar.hide_status_bar_timer->parent());
        QVERIFY(!bar.hide_status_bar_timer->isSingleShot());
        QVERIFY(!bar.hide_status_bar_timer->isActive());
        QVERIFY(!bar.time_to_hide);
        QCOMPARE(bar.app_status, &app_status_glbl());
        QVERIFY(!bar.has_messages());
    }

    void show_message_shows_the_bar_and_arms_the_deadline() {
        m_bar->showMessage(QStringLiteral("hello"), 450);
        QVERIFY(m_bar->isVisible());
        QCOMPARE(m_bar->currentMessage(), QStringLiteral("hello"));
        QVERIFY(m_bar->hide_status_bar_timer->isActive());
        QCOMPARE(m_bar->hide_status_bar_timer->interval(), 450);
        QCOMPARE(*m_bar->time_to_hide, m_clock.now.addMSecs(450));
        QVERIFY(m_bar->has_messages());
    }

    void an_empty_message_leaves_bar_and_timer_alone() {
        m_bar->showMessage(QString(), 1000);
        QVERIFY(!m_bar->isVisible());
        QVERIFY(!m_bar->hide_status_bar_timer->isActive());
        QVERIFY(!m_bar->time_to_hide);

        m_bar->showMessage(QStringLiteral("a"), 1000);
        m_bar->showMessage(QString(), 5000);
        QVERIFY(m_bar->isVisible());
        QCOMPARE(m_bar->currentMessage(), QString());  // only the temporary message goes
        QCOMPARE(*m_bar->time_to_hide, m_clock.now.addMSecs(1000));
    }

    // Deadlines: each message moves the deadline; ticks come at the interval of the message that started
    // the timer, and the bar hides at the first tick at or after the latest deadline.
    void deadlines_data() {
        QTest::addColumn<QList<int>>("messages");    // msecs of messages given at time 0, in order
        QTest::addColumn<QList<int>>("tick_times");  // times of the ticks checked, ms from 0
        QTest::addColumn<int>("hidden_at");          // the tick time at which the bar is hidden
        QTest::newRow("one message hides at its deadline") << QList<int>{1000} << QList<int>{999, 1000} << 1000;
        QTest::newRow("a later, longer message moves the deadline")
            << QList<int>{1000, 2500} << QList<int>{1000, 2000, 3000} << 3000;
        QTest::newRow("a later, shorter message moves it earlier") << QList<int>{3000, 500} << QList<int>{3000} << 3000;
    }
    void deadlines() {
        QFETCH(QList<int>, messages);
        QFETCH(QList<int>, tick_times);
        QFETCH(int, hidden_at);
        const QDateTime start = m_clock.now;
        for (int msecs : messages) m_bar->showMessage(QStringLiteral("m%1").arg(msecs), msecs);
        QCOMPARE(m_bar->hide_status_bar_timer->interval(), messages.first());
        QCOMPARE(*m_bar->time_to_hide, start.addMSecs(messages.last()));
        for (int t : tick_times) {
            m_clock.now = start.addMSecs(t);
            tick();
            const bool should_be_hidden = t >= hidden_at;
            QCOMPARE(!m_bar->isVisible(), should_be_hidden);
            QCOMPARE(!m_bar->hide_status_bar_timer->isActive(), should_be_hidden);
        }
    }

    void a_message_during_a_run_waits_for_the_next_tick() {
        // Timer started at 0 with a 2000 ms interval; a 300 ms message at 1900 expires at 2200 but the
        // next tick only comes at 4000.
        m_bar->showMessage(QStringLiteral("long"), 2000);
        m_clock.advance(1900);
        m_bar->showMessage(QStringLiteral("short"), 300);
        QCOMPARE(m_bar->hide_status_bar_timer->interval(), 2000);
        m_clock.advance(100);  // 2000: first tick, deadline 2200 not reached
        tick();
        QVERIFY(m_bar->isVisible());
        QCOMPARE(m_bar->currentMessage(), QStringLiteral("short"));
        m_clock.advance(2000);  // 4000: second tick
        tick();
        QVERIFY(!m_bar->isVisible());
        QVERIFY(!m_bar->has_messages());
    }

    void the_real_timer_hides_the_bar() {
        m_bar->clock = [] { return QDateTime::currentDateTime(); };
        m_bar->showMessage(QStringLiteral("quick"), 30);
        QVERIFY(m_bar->isVisible());
        QTRY_VERIFY(!m_bar->isVisible());
        QTRY_VERIFY(!m_bar->hide_status_bar_timer->isActive());
    }

    void no_context_no_timer() {
        m_bar->app_status = nullptr;
        m_bar->showMessage(QStringLiteral("x"), 100);
        QVERIFY(m_bar->isVisible());
        QVERIFY(!m_bar->hide_status_bar_timer->isActive());
        QVERIFY(!m_bar->time_to_hide);
        m_bar->app_status = &app_status_glbl();
    }

    void floating_label_geometry_and_colour() {
        const QString text = QStringLiteral("Floating message");
        m_bar->showMessage2(text, 1000);
        VNTFloatingLabel* label = m_bar->floating_status_label;
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), text);
        QVERIFY(!m_bar->isVisible());  // the bar itself is neither shown nor hidden
        QVERIFY(m_bar->hide_status_bar_timer->isActive());
        const QFontMetrics fm = m_bar->floating_status_font_metrics;
        const int w = fm.horizontalAdvance(text), h = fm.height();
        const QRect win = m_win->geometry();
        QCOMPARE(label->geometry(), QRect(win.width() - w - 38, win.height() - h - 10, w + 10, h + 5));
        const QColor c = m_bar->palette().color(QPalette::Window);
        QCOMPARE(label->styleSheet(),
                 QStringLiteral("background-color: rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()));
        // Right edge 28 px inside the window, bottom edge 5 px above it.
        QCOMPARE(win.width() - (label->geometry().right() + 1), 28);
        QCOMPARE(win.height() - (label->geometry().bottom() + 1), 5);
    }

    void floating_label_keeps_status_label_and_message() {
        m_bar->showMessage2(QStringLiteral("in bar"), 1000, false);
        QVERIFY(m_bar->isVisible());
        QCOMPARE(m_bar->status_label->text(), QStringLiteral("in bar"));
        m_bar->showMessage(QStringLiteral("temp"), 1000);
        m_bar->showMessage2(QStringLiteral("floating"), 1000);
        QCOMPARE(m_bar->status_label->text(), QStringLiteral("in bar"));
        QCOMPARE(m_bar->currentMessage(), QStringLiteral("temp"));
        // Both go at the deadline tick.
        m_clock.advance(1000);
        tick();
        QVERIFY(!m_bar->isVisible());
        QVERIFY(!m_bar->floating_status_label->isVisible());
        QCOMPARE(m_bar->floating_status_label->text(), QString());
        QCOMPARE(m_bar->status_label->text(), QString());
        QCOMPARE(m_bar->currentMessage(), QString());
    }

    // The window keeps its size under a text far wider than itself, such as a sum of 309 digits.
    void a_long_text_does_not_widen_the_window() {
        const QString text = QStringLiteral(" Count: 2   |   Sum: -") + QString(309, QLatin1Char('9')) + QStringLiteral(" ");
        m_bar->showMessage2(text, 1000, false);
        QCOMPARE(m_bar->status_label->text(), text);
        QTest::qWait(50);
        QVERIFY2(m_win->minimumSizeHint().width() < 200, qPrintable(QString::number(m_win->minimumSizeHint().width())));
        QCOMPARE(m_win->width(), 800);
        QVERIFY(m_bar->status_label->width() <= m_win->width());
    }

    void empty_message_in_the_bar_label() {
        m_bar->showMessage2(QStringLiteral("x"), 1000, false);
        m_bar->showMessage2(QString(), 5000, false);
        QCOMPARE(m_bar->status_label->text(), QString());
        QCOMPARE(*m_bar->time_to_hide, m_clock.now.addMSecs(1000));
    }

    void a_click_hides_the_floating_label() {
        m_bar->showMessage2(QStringLiteral("click me"), 5000);
        VNTFloatingLabel* label = m_bar->floating_status_label;
        QVERIFY(label->isVisible());
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(!label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("click me"));
        QVERIFY(m_bar->hide_status_bar_timer->isActive());
    }

    void without_a_window_the_message_falls_back_to_the_bar() {
        // The floating label needs the bar's window; without one the text goes to status_label.
        const QString log_path = QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/bar.log");
        vantoracore::log_manager_glbl().configure(log_path, false);
        vantoracore::CoreDef::set_debug(true);
        VNTStatusBar bar;
        bar.clock = [this] { return m_clock.now; };
        bar.showMessage2(QStringLiteral("no window"), 1000);
        vantoracore::CoreDef::set_debug(false);
        QCOMPARE(bar.status_label->text(), QStringLiteral("no window"));
        QVERIFY(bar.isVisible());
        QVERIFY(!bar.floating_status_label->isVisible());
        QCOMPARE(bar.floating_status_label->text(), QString());
        QVERIFY(bar.hide_status_bar_timer->isActive());
        vantoracore::log_manager_glbl().flush();
        QFile f(log_path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(f.readAll()).contains(QStringLiteral("Could not display floating status label")));
        bar.clear_messages_and_hide();
    }

    void clear_message_and_has_messages() {
        m_bar->showMessage(QStringLiteral("t"), 1000);
        m_bar->showMessage2(QStringLiteral("s"), 1000, false);
        m_bar->showMessage2(QStringLiteral("f"), 1000);
        QVERIFY(m_bar->has_messages());
        m_bar->clearMessage();
        QCOMPARE(m_bar->currentMessage(), QString());
        QCOMPARE(m_bar->status_label->text(), QString());
        QVERIFY(m_bar->isVisible());  // visibility and the floating label stay
        QVERIFY(m_bar->has_messages());
        QVERIFY(m_bar->floating_status_label->isVisible());
        m_bar->clear_messages_and_hide();
        QVERIFY(!m_bar->has_messages());
        QVERIFY(!m_bar->isVisible());
        QVERIFY(!m_bar->floating_status_label->isVisible());
        QVERIFY(m_bar->hide_status_bar_timer->isActive());  // the timer runs on to its deadline tick
    }
};

VNT_TEST_MAIN(TestStatusBar)
#include "test_status_bar.moc"
