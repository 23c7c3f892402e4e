// The explorer's group of saved connections and the panes every connection view shares (OK/Cancel, selected
// key, sampling), driven through their real widgets.
#include "test_common.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/sampling_settings_widget.h"
#include "explorer/shared_panes.h"
#include "explorer/explore_task.h"
#include "ui_ui_explorer_actions_form.h"
#include "ui_ui_explorer_selected_key_form.h"
#include "ui_ui_sampling_panel_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/sampling.h"

#include <QtWidgets>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace vantoracore;

namespace {

// Builds the little that a group lookup needs. Region and settings are left as constructed, so
// these records suit the group cases and not a real source.
Exp2DefinedConnectionPtr conn(const QString& uuid, const QString& key = {}) {
    auto c = std::make_shared<DefinedConnection>();
    c->uuid = uuid;
    c->key = key;
    return c;
}

std::shared_ptr<Explore2Task> task(Explore2Mode mode, const QString& ok_text = QStringLiteral("Load")) {
    return std::make_shared<Explore2Task>(mode, ok_text);
}

// Looks the button up by its standard role, so it is found whatever caption the manager has given
// it.
QPushButton* ok_button(Exp2ActionButtonsWidget& pane) { return pane.ui->button_box->button(QDialogButtonBox::Ok); }
QPushButton* cancel_button(Exp2ActionButtonsWidget& pane) {
    return pane.ui->button_box->button(QDialogButtonBox::Cancel);
}

// A shown window that holds the panes, so clicks and keys reach them as they reach a user's.
struct Holder {
    QWidget window;
    // A layout constructed on a widget installs itself there and belongs to it, which is why the
    // pointer is not kept.
    Holder() {
        new QVBoxLayout(&window);
        window.resize(500, 200);
    }
    template <typename T>
    T* add(T* pane) {
        // Adding a pane to the layout makes it a child of the window, so the window deletes it and
        // the cases can use new without a delete. Managers are declared after the holder and are
        // therefore destroyed before the panes they point to.
        window.layout()->addWidget(pane);
        return pane;
    }
    // A widget counts as visible only if its ancestors are shown too, so cases that test
    // isVisible() call this first. A failing QVERIFY here returns from show() alone: the failure
    // is recorded, but the calling case runs on.
    void show() {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

}  // namespace

class TestExp2Common : public QObject {
    Q_OBJECT
    vnt_test::LogCapture log;

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        // One log serves the whole suite. Cases that check it call mark() first and read
        // since_mark(), so lines of earlier cases do not count.
        log.start(QDir(QString::fromStdString(vnt_test::temp_home())).filePath("exp2_common.log"), true);
    }

    // ---- the group of a region's saved connections ------------------------------------------------------

    void group_lookups_data() {
        QTest::addColumn<QStringList>("uuids");  // the list, in order
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("found");  // index in the list, -1: none
        QTest::addColumn<int>("default_index");
        QTest::newRow("empty list") << QStringList{} << "a" << -1 << -1;
        QTest::newRow("three, first is default") << QStringList{"a", "b", "c"} << "c" << 2 << 0;
        QTest::newRow("shared uuid gives the earlier") << QStringList{"x", "b", "b"} << "b" << 1 << 0;
        QTest::newRow("uuid nobody has") << QStringList{"a", "b"} << "z" << -1 << 0;
        QTest::newRow("empty uuid only matches an empty one") << QStringList{"a", ""} << "" << 1 << 0;
    }
    void group_lookups() {
        QFETCH(QStringList, uuids);
        QFETCH(QString, wanted);
        QFETCH(int, found);
        QFETCH(int, default_index);
        std::vector<Exp2DefinedConnectionPtr> list;
        for (const QString& u : uuids) list.push_back(conn(u));
        const Exp2DefinedConnectionGroup group(list, std::make_shared<const LocalRegion>(QStringLiteral("here")));
        // The flag was not passed, so this checks its default; the next case passes false.
        QVERIFY(group.show_in_a_branch);
        // Compares pointers, not uuids. In the row "x", "b", "b" both later records would match by
        // uuid, and only the address shows that the one at index 1 was returned. An unknown uuid
        // gives null.
        QCOMPARE(group.find_conn(wanted), found < 0 ? nullptr : list[found]);
        QCOMPARE(group.default_conn(), default_index < 0 ? nullptr : list[default_index]);
    }

    // The groups differ in their connections and in the branch flag, and each has a region object
    // of its own. Equal keys for "us-east-1" therefore show that the key comes from the region's
    // value, not from its address or from the group's content.
    void group_hash_key_is_the_regions() {
        const Exp2DefinedConnectionGroup a({}, std::make_shared<const AWSRegion>(QStringLiteral("us-east-1")), false);
        const Exp2DefinedConnectionGroup b({conn("u")}, std::make_shared<const AWSRegion>(QStringLiteral("us-east-1")));
        const Exp2DefinedConnectionGroup c({}, std::make_shared<const AWSRegion>(QStringLiteral("eu-west-1")));
        QCOMPARE(a.hash_key(), a.region->hash_key());
        QCOMPARE(a.hash_key(), b.hash_key());
        QVERIFY(a.hash_key() != c.hash_key());
        QVERIFY(!a.show_in_a_branch);
    }

    // ---- OK/Cancel --------------------------------------------------------------------------------------

    void action_pane_as_built() {
        QWidget parent;
        Exp2ActionButtonsWidget pane(&parent);
        // isHidden() tests the pane's own state. The parent is not shown here, so isVisible()
        // would be false for a pane that nobody had hidden as well.
        QVERIFY(pane.isHidden());
        QCOMPARE(pane.objectName(), QStringLiteral("exp2_action_buttons_widget"));
        QCOMPARE(pane.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(pane.ui->button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(pane.ui->button_box->buttons().size(), 2);
        QCOMPARE(pane.ui->button_box->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(pane.ui->button_box->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // Qt's own captions until a manager sets the task's text.
        QDialogButtonBox standard(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // Compared with a fresh button box instead of fixed words, because Qt's captions depend on
        // the platform and the translation.
        QCOMPARE(ok_button(pane)->text(), standard.button(QDialogButtonBox::Ok)->text());
        QCOMPARE(cancel_button(pane)->text(), standard.button(QDialogButtonBox::Cancel)->text());
        // retranslateUi sets no text.
        pane.ui->retranslateUi(&pane);
        QCOMPARE(pane.windowTitle(), QStringLiteral("Form"));
    }

    // Building the manager sets the first visibility: shown in save mode, where a name can be
    // typed before anything is selected, and hidden in the other two.
    void action_mgr_per_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("ok_text");
        QTest::addColumn<bool>("visible");
        QTest::newRow("load, default text") << int(Explore2Mode::LOAD) << "Load" << false;
        QTest::newRow("save") << int(Explore2Mode::SAVE) << "Select output" << true;
        QTest::newRow("select path") << int(Explore2Mode::SELECT_PATH) << "Select" << false;
    }
    void action_mgr_per_mode() {
        QFETCH(int, mode);
        QFETCH(QString, ok_text);
        Holder holder;
        auto* pane = holder.add(new Exp2ActionButtonsWidget(&holder.window));
        holder.show();
        // The "Load" row leaves the caption out, so it tests the default of the task's
        // constructor; the other rows pass their own text.
        const Explore2Task t = ok_text == "Load" ? Explore2Task(static_cast<Explore2Mode>(mode))
                                                 : Explore2Task(static_cast<Explore2Mode>(mode), ok_text);
        Exp2ActionButtonsWidgetMgr mgr(pane, std::make_shared<Explore2Task>(t));
        QTEST(pane->isVisible(), "visible");
        QCOMPARE(ok_button(*pane)->text(), ok_text);
        QCOMPARE(mgr.action_buttons_widget, pane);
    }

    void action_caption_read_once() {
        QWidget parent;
        auto pane = new Exp2ActionButtonsWidget(&parent);
        auto t = task(Explore2Mode::SAVE, QStringLiteral("Select output"));
        Exp2ActionButtonsWidgetMgr mgr(pane, t);
        // The manager shares the task with the case, so it could see this change. The button must
        // keep its text all the same: the caption is taken over at construction, and later changes
        // go through set_ok_button_text().
        t->ok_button_text = QStringLiteral("Changed later");
        QCOMPARE(ok_button(*pane)->text(), QStringLiteral("Select output"));
        pane->set_ok_button_text(QStringLiteral("Now"));
        QCOMPARE(ok_button(*pane)->text(), QStringLiteral("Now"));
    }

    void action_show_hide_last_call_decides() {
        Holder holder;
        auto* pane = holder.add(new Exp2ActionButtonsWidget(&holder.window));
        holder.show();
        Exp2ActionButtonsWidgetMgr mgr(pane, task(Explore2Mode::LOAD));
        // The repeated values matter. After two shows a single hide has to be enough, so calls are
        // not counted against each other, and a repeated call leaves the state as it is.
        for (const bool show : {true, true, false, false, true, false}) {
            show ? mgr.show() : mgr.hide();
            QCOMPARE(pane->isVisible(), show);
        }
    }

    void action_press_reaches_handlers_in_order_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void action_press_reaches_handlers_in_order() {
        QFETCH(bool, ok);
        Holder holder;
        auto* pane = holder.add(new Exp2ActionButtonsWidget(&holder.window));
        holder.show();
        Exp2ActionButtonsWidgetMgr mgr(pane, task(Explore2Mode::SAVE));
        auto* events = pane->events.get();
        QSignalSpy ok_spy(events, &Exp2ActionButtonsWidgetEvents::_on_ok);
        QSignalSpy cancel_spy(events, &Exp2ActionButtonsWidgetEvents::_on_cancel);
        QStringList calls;
        // Subscribes to the button under test and returns the connection, so one handler can be
        // removed later. The name is copied into the handler, while the list is captured by
        // reference and has to outlive the clicks. The holder's window is the context object,
        // which ends the subscription when it is destroyed.
        auto connect = [&](const QString& name) {
            return ok ? events->on_ok_connect(&holder.window, [&calls, name] { calls << name; })
                      : events->on_cancel_connect(&holder.window, [&calls, name] { calls << name; });
        };
        const QMetaObject::Connection first = connect("first");
        connect("second");
        QPushButton* button = ok ? ok_button(*pane) : cancel_button(*pane);

        QTest::mouseClick(button, Qt::LeftButton);
        // Qt calls handlers in the order they were connected, and the event classes have to keep
        // that order.
        QCOMPARE(calls, (QStringList{"first", "second"}));
        QCOMPARE((ok ? ok_spy : cancel_spy).count(), 1);
        QCOMPARE((ok ? cancel_spy : ok_spy).count(), 0);
        QCOMPARE((ok ? ok_spy : cancel_spy).at(0).size(), 0);
        QVERIFY(pane->isVisible());  // the pane does not hide itself

        // Unsubscribed once: the handler no longer runs; a second unsubscribe is quiet.
        QTest::failOnWarning(QRegularExpression(".*"));
        log.mark();
        ok ? events->on_ok_disconnect(first) : events->on_cancel_disconnect(first);
        ok ? events->on_ok_disconnect(first) : events->on_cancel_disconnect(first);
        ok ? events->on_ok_disconnect(QMetaObject::Connection()) : events->on_cancel_disconnect(QMetaObject::Connection());
        QCOMPARE(log.since_mark(), QString());
        calls.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        // The other subscription must survive the three disconnects, including the one with an
        // empty connection.
        QCOMPARE(calls, QStringList{"second"});
    }

    void action_press_without_handlers_changes_nothing() {
        Holder holder;
        auto* pane = holder.add(new Exp2ActionButtonsWidget(&holder.window));
        holder.show();
        Exp2ActionButtonsWidgetMgr mgr(pane, task(Explore2Mode::SAVE));
        QSignalSpy ok_spy(pane->events.get(), &Exp2ActionButtonsWidgetEvents::_on_ok);
        QTest::mouseClick(ok_button(*pane), Qt::LeftButton);
        QTest::mouseClick(cancel_button(*pane), Qt::LeftButton);
        // The signal goes out even when nobody listens, and neither button closes or hides
        // anything by itself.
        QCOMPARE(ok_spy.count(), 1);
        QVERIFY(pane->isVisible());
        QVERIFY(holder.window.isVisible());
    }

    void action_handler_that_throws_stays_out_of_qt() {
        Holder holder;
        auto* pane = holder.add(new Exp2ActionButtonsWidget(&holder.window));
        holder.show();
        Exp2ActionButtonsWidgetMgr mgr(pane, task(Explore2Mode::SAVE));
        int later = 0;
        // Qt does not support exceptions that leave a slot, so on_ok_connect() has to catch them
        // around the handler. The handler that throws is connected first on purpose: the second
        // one running shows that the signal's delivery was not cut short, and the text of the
        // exception must end up in the log.
        pane->events->on_ok_connect(&holder.window, [] { throw std::runtime_error("handler failed"); });
        pane->events->on_ok_connect(&holder.window, [&later] { ++later; });
        log.mark();
        QTest::mouseClick(ok_button(*pane), Qt::LeftButton);
        QCOMPARE(later, 1);
        QVERIFY(log.since_mark().contains("handler failed"));
    }

    // ---- selected key -----------------------------------------------------------------------------------

    void key_pane_as_built() {
        QWidget parent;
        Exp2SelectedKeyWidget pane(&parent);
        // As with the buttons, the parent is not shown, so the pane's own hidden flag is what can
        // be tested.
        QVERIFY(pane.isHidden());
        QCOMPARE(pane.objectName(), QStringLiteral("exp2_selected_key_widget"));
        QCOMPARE(pane.windowTitle(), QStringLiteral("Form"));
        QLineEdit* line = pane.ui->selected_key_line_edit;
        QCOMPARE(line->objectName(), QStringLiteral("selected_key_line_edit"));
        QVERIFY(line->text().isEmpty());
        QVERIFY(line->placeholderText().isEmpty());
        QVERIFY(!line->isReadOnly());
        QCOMPARE(line->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(line->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // In load mode the manager keeps the pane hidden, and the key is still readable: an empty
        // text, not an error.
        Exp2SelectedKeyWidgetMgr mgr(&pane, task(Explore2Mode::LOAD));
        QCOMPARE(mgr.selected_key(), QString());
    }

    // The same rule as for the OK and Cancel pane, so both appear together in save mode. The line
    // starts empty in each of the three modes.
    void key_mgr_per_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("visible");
        QTest::newRow("load") << int(Explore2Mode::LOAD) << false;
        QTest::newRow("save") << int(Explore2Mode::SAVE) << true;
        QTest::newRow("select path") << int(Explore2Mode::SELECT_PATH) << false;
    }
    void key_mgr_per_mode() {
        QFETCH(int, mode);
        Holder holder;
        auto* pane = holder.add(new Exp2SelectedKeyWidget(&holder.window));
        holder.show();
        Exp2SelectedKeyWidgetMgr mgr(pane, task(static_cast<Explore2Mode>(mode)));
        QTEST(pane->isVisible(), "visible");
        QCOMPARE(mgr.selected_key(), QString());
    }

    void key_show_hide_and_user_edits() {
        Holder holder;
        auto* pane = holder.add(new Exp2SelectedKeyWidget(&holder.window));
        holder.show();
        Exp2SelectedKeyWidgetMgr mgr(pane, task(Explore2Mode::LOAD));
        QLineEdit* line = pane->ui->selected_key_line_edit;

        mgr.show(QStringLiteral("data/sales.csv"));
        QVERIFY(pane->isVisible());
        QCOMPARE(mgr.selected_key(), QStringLiteral("data/sales.csv"));

        // Hiding keeps the text, which lets a later show() without a key bring back what stood
        // there.
        mgr.hide();
        QVERIFY(!pane->isVisible());
        QCOMPARE(line->text(), QStringLiteral("data/sales.csv"));
        mgr.show();  // no key: the text stays
        QVERIFY(pane->isVisible());
        QCOMPARE(mgr.selected_key(), QStringLiteral("data/sales.csv"));

        // What the user types is what comes back, blanks included.
        line->setFocus();
        // Selecting the old text first makes the typed characters replace it; otherwise they would
        // be inserted into "data/sales.csv".
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("  out/report.parquet "));
        QCOMPARE(mgr.selected_key(), QStringLiteral("  out/report.parquet "));

        // A new key replaces the typed text; the empty text is a key too.
        mgr.show(QStringLiteral("other.csv"));
        QCOMPARE(mgr.selected_key(), QStringLiteral("other.csv"));
        mgr.hide();
        // An empty string is a given key and clears the line, unlike show() without an argument,
        // which leaves the text alone. Merging the two calls would break one of them.
        mgr.show(QString());
        QVERIFY(pane->isVisible());
        QCOMPARE(mgr.selected_key(), QString());
    }

    // ---- sampling ---------------------------------------------------------------------------------------

    void sampling_mgr_hides_the_panel() {
        Holder holder;
        auto* panel = holder.add(new SamplingSettingsWidget(&holder.window));
        holder.show();
        // The panel is made visible first, so that the check after the next line proves the
        // manager's constructor hides it.
        panel->display();
        QVERIFY(panel->isVisible());
        Exp2SamplingSettingsWidgetMgr mgr(panel);
        QVERIFY(!panel->isVisible());
        QCOMPARE(mgr.sampling_settings_widget, panel);
    }

    // An invalid QVariant stands for a count that is not given. The last row passes both settings
    // and counts, to show which of them wins.
    void sampling_show_data() {
        QTest::addColumn<bool>("given");
        QTest::addColumn<QVariant>("sample_rows");
        QTest::addColumn<QVariant>("total_rows");
        QTest::addColumn<QVariant>("total_size");
        QTest::newRow("nothing given: four counts none") << false << QVariant() << QVariant() << QVariant();
        QTest::newRow("500 of 10000") << false << QVariant(qint64(500)) << QVariant(qint64(10000))
                                      << QVariant(qint64(123456));
        QTest::newRow("given settings: counts ignored") << true << QVariant(qint64(500)) << QVariant(qint64(10000))
                                                        << QVariant(qint64(123456));
    }
    void sampling_show() {
        QFETCH(bool, given);
        QFETCH(QVariant, sample_rows);
        QFETCH(QVariant, total_rows);
        QFETCH(QVariant, total_size);
        // Turns an invalid QVariant into an empty optional, which keeps "not given" apart from a
        // count of zero.
        auto opt = [](const QVariant& v) { return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt; };
        Holder holder;
        auto* panel = holder.add(new SamplingSettingsWidget(&holder.window));
        holder.show();
        Exp2SamplingSettingsWidgetMgr mgr(panel);

        std::shared_ptr<SamplingSettings> mine;
        if (given) {
            mine = std::make_shared<SamplingSettings>();
            // Differs from the 10000 passed below, so a manager that wrote the counts into the
            // given record would be noticed.
            mine->total_rows = 77;
        }
        // With a null record the manager builds settings from the counts; with a record it holds
        // that one and ignores them.
        mgr.show(mine, opt(sample_rows), opt(total_rows), opt(total_size));
        QVERIFY(panel->isVisible());
        const std::shared_ptr<SamplingSettings> held = mgr.get_selected_sampling_settings();
        QVERIFY(held);
        if (given) {
            QCOMPARE(held, mine);  // the very record, not a copy
            QCOMPARE(held->total_rows, std::optional<qint64>(77));
            return;
        }
        QCOMPARE(held->total_rows, opt(total_rows));
        QCOMPARE(held->sample_size_node, opt(sample_rows));
        QCOMPARE(held->total_size_in_bytes, opt(total_size));
        // The sample count fills two fields: 500 rows give sample_size_node 500 and
        // sample_size_app 500.0. Without a count both stay empty.
        QCOMPARE(held->sample_size_app.has_value(), sample_rows.isValid());
        if (sample_rows.isValid()) QCOMPARE(*held->sample_size_app, double(sample_rows.toLongLong()));
    }

    void sampling_default_is_new_each_time() {
        Holder holder;
        auto* panel = holder.add(new SamplingSettingsWidget(&holder.window));
        holder.show();
        Exp2SamplingSettingsWidgetMgr mgr(panel);
        mgr.show_default();
        const auto first = mgr.get_selected_sampling_settings();
        QCOMPARE(*first, SamplingSettings::create_default_instance());

        // The user picks another technique: the held record changes in place.
        QComboBox* technique = panel->ui->sampling_technique_combobox;
        // findText() gives -1 for an unknown entry, and setting that index would clear the box, so
        // the result is checked before it is used.
        const int all = technique->findText(QStringLiteral("All"));
        QVERIFY(all >= 0);
        technique->setCurrentIndex(all);
        QCOMPARE(first->sampling_technique, QStringLiteral("All"));

        mgr.show_default();
        const auto second = mgr.get_selected_sampling_settings();
        // The case still holds the first record, so its memory cannot be reused and different
        // addresses prove a new object. This matters because the panel edits the held record in
        // place: a reused one would bring "All" back as the default.
        QVERIFY(second != first);
        QCOMPARE(*second, SamplingSettings::create_default_instance());
        QCOMPARE(technique->currentText(), SamplingSettings::create_default_instance().sampling_technique);

        mgr.hide();
        QVERIFY(!panel->isVisible());
        // Hiding does not drop the settings, so they can still be read from a panel that is not
        // showing.
        QCOMPARE(mgr.get_selected_sampling_settings(), second);
    }
};

VNT_TEST_MAIN(TestExp2Common)
#include "test_explorer_common.moc"
