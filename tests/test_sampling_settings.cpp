/*
 * Drives the sampling forms, the row count text conversion, the panel and the advanced dialog as
 * live Qt widgets, and compares what they show with the SamplingSettings record behind them. Form
 * tests are table-driven: a data row names an object, an aspect and an expected value, which
 * build_form, find_object and read_aspect turn into one comparison. Panel and dialog tests build a
 * record, hand it to the widget as a shared pointer, act through keys, clipboard, clicks or
 * setters, and then look at the widget and the record. A click or exec() that opens a modal window
 * blocks, so the helper that answers the window has to be armed first. Emission counts live in one
 * process-wide map fed by a global QtCore hook, so one counter may be active at a time.
 */
#include "test_common.h"

#include "base/icon_store.h"
#include "base/sampling_settings_widget.h"

#include "sampling_expert_form_uic.h"
#include "../vantora/base/ui_ui_sampling_form.h"  // the preview form has no user in the application
#include "../vantora/base/ui_ui_sampling_panel_form.h"

#include "vantoracore/sampling.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <limits>
#include <map>

using vantoracore::SamplingSettings;
using vantoracore::VNTEng;
using SettingsPtr = std::shared_ptr<SamplingSettings>;

// QtCore's signal spy hook (what QTest's signal dumper uses): sees every emission, also those made while a
// dialog is still being constructed, before any QSignalSpy could be attached to its controls.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signal_or_method_index, void** argv);
    using EndCallback = void (*)(QObject* caller, int signal_or_method_index);
    // The order of these four pointers has to match QtCore's own definition of the struct, because
    // the library reads it through a plain pointer. The two begin callbacks come first, then the
    // two end callbacks.
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
// QtCore holds on to the pointer and does not copy the set, so the set must stay alive until
// another call replaces it. Passing nullptr switches the hook off.
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

// Opening half of the rich text that the total and file size labels are compared with. A check
// puts the value between the halves, such as kBoldStart + "~3,400" + kBoldEnd, and the comparison
// is exact, so a change of one blank or attribute in the label's markup fails it.
const QString kBoldStart = QStringLiteral("<html><head/><body><p><span style=\" font-weight:600;\">");
const QString kBoldEnd = QStringLiteral("</span></p></body></html>");
// Compared twice: with the tool tip of the help button in the bare form, and with the text of the
// message box which that button opens. The line break and the blank at the very end are part of
// the comparison.
const QString kHelpTip = QStringLiteral(
    "Normally, steps run both on the app and on the Ruzid Ivedur in an async fashion to execute faster.\n"
    "If you check this option, all steps will only run on Ruzid Ivedur, turning the app into a thin client. ");

// ---- emission counting ------------------------------------------------------------------------------

std::map<QString, int>& emission_counts() {
    // The hook takes plain function pointers without a user argument, so the callback needs a
    // place it can reach without an object. Being static, the map outlives a counter, which is why
    // ComboEmissionCounter clears it when it starts.
    static std::map<QString, int> counts;
    return counts;
}

// Turns the index the hook passes into a name. That index numbers signals alone, base class first,
// and is not a method index, so slots and other methods must be skipped while counting. With the
// methods signal, signal, slot, signal, index 2 means the fourth method.
QByteArray signal_name(const QObject* caller, int signal_index) {
    const QMetaObject* mo = caller->metaObject();
    int seen = 0;
    for (int i = 0; i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Signal) continue;
        // The comparison uses the value before the increment, so the first signal met has index 0.
        // Overloads share a name and cannot be told apart by the result.
        if (seen++ == signal_index) return m.name();
    }
    // An index past the last signal gives an empty name, which then simply matches nothing in
    // on_signal.
    return {};
}

// QObject::receivers is protected; reading it is all this does.
struct ReceiverPeek : QObject {
    static int count(QObject* o, const char* signal) { return static_cast<ReceiverPeek*>(o)->receivers(signal); }
};

// Runs for each signal emission in the process while the hook is set, so it filters in steps:
// first the sender's type, then the signal's name, then whether someone listens. What passes all
// three is a combo box change that some handler is about to see.
void on_signal(QObject* caller, int signal_index, void**) {
    if (!qobject_cast<QComboBox*>(caller)) return;
    if (signal_name(caller, signal_index) != "currentIndexChanged") return;
    // Only emissions that reach a handler: the items a form adds before connecting select their first one too.
    if (ReceiverPeek::count(caller, SIGNAL(currentIndexChanged(int))) == 0) return;
    // A name seen for the first time starts at 0 through operator[]. Panel and dialog both have a
    // combo called sampling_technique_combobox, and equal names share one count, so build or
    // change a single form while counting.
    ++emission_counts()[caller->objectName()];
}

// Counts, by object name, the currentIndexChanged emissions of combo boxes that reach a connected handler.
class ComboEmissionCounter {
public:
    // Earlier counts are dropped before the hook goes live, so a count covers this object's
    // lifetime alone. The hook is global and the destructor removes it outright, so two counters
    // must not overlap: the end of one would silence the other.
    ComboEmissionCounter() {
        emission_counts().clear();
        // Just the signal-begin entry is filled. Qt skips the callbacks that are null, so slot
        // calls and the ends of emissions cost nothing here.
        m_set = {on_signal, nullptr, nullptr, nullptr};
        qt_register_signal_spy_callbacks(&m_set);
    }
    // The destructor body runs before m_set is destroyed, so QtCore has let go of the pointer by
    // the time the memory behind it ends.
    ~ComboEmissionCounter() { qt_register_signal_spy_callbacks(nullptr); }
    int count(const QString& object_name) const {
        // A lookup with find keeps a question about a silent combo from adding an entry to the
        // map. No entry means no handled emission, hence 0.
        const auto it = emission_counts().find(object_name);
        return it == emission_counts().end() ? 0 : it->second;
    }

private:
    // A member and not a local of the constructor, because QtCore goes on reading it for as long
    // as the hook is registered. Its address must not change in that time.
    QSignalSpyCallbackSet m_set{};
};

// ---- modal helpers ----------------------------------------------------------------------------------

// Runs f on the next visible modal widget of type T (polled from the event loop that shows it). Gives up
// after a few seconds, so a test that never opens one leaves no poller behind for the next test.
template <class T>
void on_next_modal(std::function<void(T*)> f) {
    // Call this before the click or exec() that opens the dialog, since that call does not return
    // until the dialog closes. The timer has no parent; it deletes itself on both ways out, after
    // finding its dialog or after giving up.
    auto* poll = new QTimer();
    poll->setInterval(10);
    // Shared ownership, because this function returns long before the first timeout and the lambda
    // is the one that still needs the clock.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // Passing poll as the context ties the connection to the timer. The lambda holds f by value
    // for the same reason it shares the clock, but whatever f itself captured by reference must
    // still exist when the dialog appears; callers get that by blocking in the same function.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, f, started] {
        // The time limit is tested before the search, so a dialog that turns up after 5000 ms is
        // left alone, even if it is visible by then.
        if (started->elapsed() > 5000) {
            poll->stop();
            poll->deleteLater();
            return;
        }
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        // A dialog can already be the active modal widget before it is on screen. Waiting for
        // visibility means that f clicks and types into a window that has been laid out. A modal
        // of another type is passed over in the same way, and the polling goes on.
        if (!w || !w->isVisible()) return;
        // The timer is stopped before f runs: f may let events through, and another tick would
        // then call it a second time. Deletion is deferred because the running lambda, with f
        // inside it, belongs to a connection of this very timer.
        poll->stop();
        poll->deleteLater();
        f(w);
    });
    poll->start();
}

// Answers the next visible message box: records what it showed and closes it.
class BoxAnswerer {
public:
    // Has to exist before the action that opens the box, because that action blocks until the box
    // is closed. Unlike on_next_modal it goes on polling for its whole life, so a second box would
    // be answered as well and show up as seen == 2.
    BoxAnswerer() {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // Looks through the top-level windows and not just at the active modal one, so a
            // message box is found however it was opened.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                ++seen;
                title = box->windowTitle();
                text = box->text();
                // Title and text are read first, since closing may destroy the box. The return
                // then leaves the loop at once: after the close, other pointers in this list of
                // windows may be stale. One tick therefore answers at most one box.
                box->done(QMessageBox::Ok);
                return;
            }
        });
        m_poll.start();
    }
    // How many boxes have been answered. title and text belong to the latest of them and stay
    // empty if none appeared.
    int seen = 0;
    QString title, text;

private:
    // The lambda captures this without a context object. That holds because the timer is a member:
    // it goes away with the answerer, and the connection goes with it.
    QTimer m_poll;
};

// ---- typing -----------------------------------------------------------------------------------------

// One key press per character, carrying the character as its text (also for scripts QTest::keyClicks drops).
void type_text(QWidget* w, const QString& text) {
    // The events are sent straight to w and handled before sendEvent returns, so handlers and
    // refreshes run between two characters just as with a real typist. The unknown key code leaves
    // the widget nothing but the text to go by. A character outside the basic plane would arrive
    // as two presses, one per UTF-16 unit.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

void clear_by_keys(QLineEdit* le) {
    // Selecting everything and deleting it gives one change, straight to the empty text. Deleting
    // digit by digit would pass through shorter counts, and the row handler would store each of
    // them in the record.
    le->setFocus();
    QTest::keyClick(le, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(le, Qt::Key_Backspace);
}

// Replaces the field's text with text through the clipboard, as a paste does.
void paste_into(QLineEdit* le, const QString& text) {
    // Select all plus paste replaces the text in one edit, so the field reports a single
    // textChanged; tests that expect a count of 1 lean on this. With clear_by_keys and typing the
    // handler would see each intermediate text instead.
    QApplication::clipboard()->setText(text);
    // Shows a clipboard that did not take the text as its own failure, not as a puzzling wrong
    // value later. QCOMPARE in a helper returns from the helper alone, so the calling test still
    // runs on after it, though it is marked as failed.
    QCOMPARE(QApplication::clipboard()->text(), text);
    le->setFocus();
    QTest::keyClick(le, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(le, Qt::Key_V, Qt::ControlModifier);
}

// Fills the fields directly and so bypasses the operations that keep rows and percentage in step.
// That allows combinations an edit would not leave behind, such as 100 % with 50 of 1000 rows,
// which show whether a widget asked the record to recalculate. An omitted total means that the
// total is unknown.
SettingsPtr record(const QString& technique = QStringLiteral("Top"), std::optional<double> app = 10000,
                   int pct = 100, std::optional<qint64> total = std::nullopt) {
    auto s = std::make_shared<SamplingSettings>();
    s->sampling_technique = technique;
    s->sample_size_app = app;
    s->sample_size_app_percentage = pct;
    s->total_rows = total;
    return s;
}

// ---- forms ------------------------------------------------------------------------------------------

struct FormHost {
    // Owns the form's top widget. The widget lives on the heap, so the raw pointer kept inside
    // retranslate stays valid when a FormHost is moved.
    std::unique_ptr<QWidget> top;
    // Also keeps the generated ui struct alive, as the lambda holds the last shared pointer to it.
    // Call it only while top still exists.
    std::function<void()> retranslate;
};

// Builds a bare form from its generated class, without the panel or dialog code that normally
// fills it. "panel" and "expert" are matched by name and any other text gives the preview form, so
// a mistyped name does not fail here but builds the wrong form.
FormHost build_form(const QString& which) {
    FormHost host;
    if (which == QLatin1String("panel")) {
        // A shared pointer, because the lambda ends up in a std::function, which needs a callable
        // that can be copied.
        auto ui = std::make_shared<Ui::SamplingSettingsWidgetBase>();
        host.top = std::make_unique<QWidget>();
        ui->setupUi(host.top.get());
        QWidget* top = host.top.get();
        host.retranslate = [ui, top] { ui->retranslateUi(top); };
    } else if (which == QLatin1String("expert")) {
        auto ui = std::make_shared<Ui::AdvancedSamplingSettingsDialogBase>();
        auto dialog = std::make_unique<QDialog>();
        ui->setupUi(dialog.get());
        // The plain pointer is taken before the unique pointer is moved into the host, since
        // dialog is empty afterwards.
        QDialog* top = dialog.get();
        host.retranslate = [ui, top] { ui->retranslateUi(top); };
        host.top = std::move(dialog);
    } else {
        auto ui = std::make_shared<Ui::Sampling_Form>();
        auto dialog = std::make_unique<QDialog>();
        ui->setupUi(dialog.get());
        QDialog* top = dialog.get();
        host.retranslate = [ui, top] { ui->retranslateUi(top); };
        host.top = std::move(dialog);
    }
    return host;
}

// findChild looks at descendants and never at the widget it is called on, so the top widget is
// compared first. Searching for QObject, not QWidget, lets a row name a layout too. An unknown
// name gives nullptr, which the tests check before they use it.
QObject* find_object(QWidget* top, const QString& name) {
    if (top->objectName() == name) return top;
    return top->findChild<QObject*>(name);
}

// Gives the policies readable names, so a failed comparison shows "Fixed/Fixed 0 0" and not bare
// numbers. A value outside the enumeration falls through to "?".
QString policy_name(QSizePolicy::Policy p) {
    switch (p) {
    case QSizePolicy::Fixed: return QStringLiteral("Fixed");
    case QSizePolicy::Minimum: return QStringLiteral("Minimum");
    case QSizePolicy::Maximum: return QStringLiteral("Maximum");
    case QSizePolicy::Preferred: return QStringLiteral("Preferred");
    case QSizePolicy::Expanding: return QStringLiteral("Expanding");
    case QSizePolicy::MinimumExpanding: return QStringLiteral("MinimumExpanding");
    case QSizePolicy::Ignored: return QStringLiteral("Ignored");
    }
    return QStringLiteral("?");
}

// The layout item of `name` inside `layout`: a widget, a nested layout or (by index) a spacer.
int item_index(QLayout* layout, QObject* obj) {
    // Compares pointers among the direct items only and does not descend into nested layouts; -1
    // means not in this layout. The null tests matter: a spacer has neither widget nor layout, and
    // without them a null obj would match the first spacer.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* it = layout->itemAt(i);
        if ((it->widget() && it->widget() == obj) || (it->layout() && it->layout() == obj)) return i;
    }
    return -1;
}

// Describes an item in one string, so the contents of a layout can be compared as a list. Spacers
// have no name and are described by size hint and policies instead: 40 by 20 with Expanding and
// Minimum becomes "spacer 40x20 Expanding/Minimum".
QString item_kind(QLayoutItem* it) {
    if (it->widget()) return it->widget()->objectName();
    if (it->layout()) return it->layout()->objectName();
    if (QSpacerItem* sp = it->spacerItem())
        return QStringLiteral("spacer %1x%2 %3/%4")
            .arg(sp->sizeHint().width())
            .arg(sp->sizeHint().height())
            .arg(policy_name(sp->sizePolicy().horizontalPolicy()), policy_name(sp->sizePolicy().verticalPolicy()));
    return QStringLiteral("?");
}

// Widgets that take Tab focus, in focus-chain order from the top widget; unnamed buttons by their text.
QStringList focus_chain(QWidget* top) {
    QStringList out;
    // The focus chain is a ring that leads back to top, which ends the loop; top itself is not
    // listed.
    for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
        // Tests the Tab bit and not one exact policy, so strong and wheel focus count as well,
        // while widgets that take focus by click alone are left out.
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        QString name = w->objectName();
        if (name.startsWith(QLatin1String("qt_"))) continue;  // a control's own inner editor
        // The standard buttons of a dialog button box carry no object name, so they are listed by
        // their text without the mnemonic mark: "&Cancel" becomes "button:Cancel". Other unnamed
        // widgets are dropped, as there is nothing to compare them by.
        if (name.isEmpty()) {
            auto* b = qobject_cast<QAbstractButton*>(w);
            if (!b) continue;
            name = QStringLiteral("button:") + b->text().remove(QLatin1Char('&'));
        }
        out << name;
    }
    return out;
}

// Reads one checked aspect of a form object: a Qt property, or one of the "@" keys below.
QVariant read_aspect(QWidget* top, QObject* obj, const QString& key) {
    // The keys @policy, @items, @margins, @combo_items and @layout cast obj to the kind of object
    // they describe and use the result directly, so a data row must pair them with a fitting
    // object. The type of the answer counts too: @items, @combo_items and @focus return string
    // lists and the other @ keys strings, so the expected value has to be of the same type.
    if (key == QLatin1String("@class")) return QString::fromLatin1(obj->metaObject()->className());
    if (key == QLatin1String("@parent")) return obj->parent() ? obj->parent()->objectName() : QString();
    if (key == QLatin1String("@policy")) {
        // The order is horizontal policy, vertical policy, horizontal stretch, vertical stretch,
        // so "Preferred/Fixed 0 0" may vary in width and has no stretch.
        const QSizePolicy p = qobject_cast<QWidget*>(obj)->sizePolicy();
        return QStringLiteral("%1/%2 %3 %4")
            .arg(policy_name(p.horizontalPolicy()), policy_name(p.verticalPolicy()))
            .arg(p.horizontalStretch())
            .arg(p.verticalStretch());
    }
    if (key.startsWith(QLatin1String("@cell:"))) {
        // mid(6) removes the six characters of "@cell:" and leaves the grid's name, so
        // "@cell:gridLayout_2" looks for gridLayout_2 below the top widget.
        auto* grid = top->findChild<QGridLayout*>(key.mid(6));
        if (!grid) return QStringLiteral("no layout");
        int r, c, rs, cs;
        const int idx = item_index(grid, obj);
        // A missing grid or a widget outside it is answered with a text and not a crash; the
        // comparison then fails and prints that text.
        if (idx < 0) return QStringLiteral("not in layout");
        // Gives row, column, row span and column span in that order: "2,1,1,1" is the third row,
        // second column, one cell in size.
        grid->getItemPosition(idx, &r, &c, &rs, &cs);
        return QStringLiteral("%1,%2,%3,%4").arg(r).arg(c).arg(rs).arg(cs);
    }
    if (key == QLatin1String("@items")) {
        auto* layout = qobject_cast<QLayout*>(obj);
        QStringList out;
        // Items come in the order in which they were added to the layout. In a grid this can
        // differ from their place on screen, so @items checks order of creation and @cell checks
        // position.
        for (int i = 0; i < layout->count(); ++i) out << item_kind(layout->itemAt(i));
        return out;
    }
    if (key == QLatin1String("@margins")) {
        const QMargins m = qobject_cast<QLayout*>(obj)->contentsMargins();
        return QStringLiteral("%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
    }
    if (key == QLatin1String("@combo_items")) {
        auto* combo = qobject_cast<QComboBox*>(obj);
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    // Depends on the top widget alone and ignores obj, so any object that exists in the form can
    // carry this key.
    if (key == QLatin1String("@focus")) return focus_chain(top);
    if (key == QLatin1String("@layout")) {
        QLayout* l = qobject_cast<QWidget*>(obj)->layout();
        // A widget without a layout gives an empty string, so a row can never pass by matching
        // some other layout's name.
        return l ? l->objectName() : QString();
    }
    if (key == QLatin1String("@layout_of_parent")) {
        QLayout* l = qobject_cast<QLayout*>(obj);
        return l && l->parentWidget() ? l->parentWidget()->objectName() : QString();
    }
    // Any key without the @ is read as a Qt property. A misspelt property gives an invalid
    // QVariant, which equals none of the expected values, so the row fails instead of passing
    // unnoticed.
    return obj->property(key.toLatin1().constData());
}

// The three values go into the row in the order in which the _data methods declare their columns:
// object, key, expected. All three form tables use the same columns, so this order has to be kept
// in each of them.
void add_form_row(const char* tag, const char* object, const char* key, const QVariant& expected) {
    QTest::newRow(tag) << QString::fromLatin1(object) << QString::fromLatin1(key) << expected;
}

QSize sz(int w, int h) { return QSize(w, h); }

}  // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot named like
// another plus _data first, to fill that test's table. Such a test then runs once per row. Most of
// the tests build their own widgets and records, so rows do not see each other's edits.
class TestSamplingSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, ahead of the first test. The icon store is shared by the whole
    // process, so its mode is fixed before any panel or dialog takes icons from it.
    void initTestCase() {
        icons_glbl().is_dark_mode = false;
        icons_glbl().reset_icons();
    }

    // ---- forms --------------------------------------------------------------------------------------

    void panel_form_data();
    void panel_form();
    void dialog_shows_its_whole_title();
    void advanced_total_whole_when_counted();
    void expert_form_data();
    void expert_form();
    void preview_form_data();
    void preview_form();
    void forms_retranslate_keeps_texts_data();
    void forms_retranslate_keeps_texts();
    void expert_form_renames_a_named_dialog();
    void form_button_boxes_data();
    void form_button_boxes();
    void panel_form_extra_width_goes_to_spacer();
    void preview_form_single_selection();

    // ---- row count text ------------------------------------------------------------------------------

    void row_text_format_data();
    void row_text_format();
    void row_text_parse_data();
    void row_text_parse();

    // ---- panel --------------------------------------------------------------------------------------

    void panel_new_is_hidden_with_items();
    void panel_constructed_with_record();
    void panel_initialize_data();
    void panel_initialize();
    void panel_initialize_null_changes_nothing();
    void panel_paste_row_count();
    void panel_type_digit_by_digit();
    void panel_typed_text_not_a_count_data();
    void panel_typed_text_not_a_count();
    void panel_zeros_and_typed_comma();
    void panel_percentage_to_rows();
    void panel_top_after_all();
    void panel_fraction_shown_whole();
    void panel_summary_data();
    void panel_summary();
    void panel_advanced_accepted_takes_new_record();
    void panel_advanced_rejected_changes_nothing();
    void panel_german_locale_keeps_commas();
    void panel_set_read_rows_count_with_rounding_data();
    void panel_set_read_rows_count_with_rounding();

    // ---- advanced dialog ----------------------------------------------------------------------------

    void dialog_opening_data();
    void dialog_opening();
    void dialog_combo_items_and_icon();
    void dialog_refresh_never_runs_edit_handlers();
    void dialog_rows_app_edits();
    void dialog_rows_node_edits_data();
    void dialog_rows_node_edits();
    void dialog_engine_change_only_sets_engine();
    void dialog_technique_and_percentage_edits();
    void dialog_selected_sampling_settings();
    void dialog_exec_results_data();
    void dialog_exec_results();
    void dialog_reject_undoes_nothing();
    void dialog_help_button_shows_tool_tip();
    void dialog_set_read_rows_data();
    void dialog_set_read_rows();
    void dialog_get_selected_sample_sizes();
    void dialog_set_read_percentage_blocked();
};

// ======================================================================================================
// Forms

void TestSamplingSettings::panel_form_data() {
    // The expected values describe the form as setupUi leaves it, before any panel code has run.
    // That is why the combo box has no items here, while a finished panel shows four.
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    const char* top = "SamplingSettingsWidgetBase";
    add_form_row("top title", top, "windowTitle", QStringLiteral("Form"));
    add_form_row("top size", top, "size", sz(740, 62));
    add_form_row("top min", top, "minimumSize", sz(0, 0));
    // 16777215 is Qt's largest widget size and means that no maximum was set. Where it appears
    // beside another number, as in 120 by 16777215, just the width is limited.
    add_form_row("top max", top, "maximumSize", sz(16777215, 16777215));
    add_form_row("top layout", top, "@layout", QStringLiteral("gridLayout"));
    // Tab visits the Advanced button before the percentage box, although the button stands further
    // right, in column 6 against column 4. The row pins this explicit tab order, which does not
    // follow from the cells.
    add_form_row("top focus", top, "@focus",
                 QStringList{"sampling_technique_combobox", "read_rows_app_line_edit", "advanced_settings_push_button",
                             "read_percentage_app_spin_box"});
    add_form_row("gridLayout margins", "gridLayout", "@margins", QStringLiteral("12,10,12,5"));
    add_form_row("gridLayout items", "gridLayout", "@items", QStringList{"sampling_grid_layout"});
    add_form_row("sampling_grid_layout cell", "sampling_grid_layout", "@cell:gridLayout", QStringLiteral("0,0,1,1"));
    // Shows the order of creation again: label_2 from column 5 comes before label from column 3.
    // The cell rows below pin the places on screen.
    add_form_row("sampling_grid_layout items", "sampling_grid_layout", "@items",
                 QStringList{"read_label", "spacer 40x20 Expanding/Minimum", "sampling_technique_combobox",
                             "read_rows_app_line_edit", "advanced_settings_push_button",
                             "read_percentage_app_spin_box", "label_2", "label",
                             "selected_advanced_settings_description_label"});

    add_form_row("read_label class", "read_label", "@class", QStringLiteral("QLabel"));
    add_form_row("read_label parent", "read_label", "@parent", QString::fromLatin1(top));
    add_form_row("read_label policy", "read_label", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("read_label text", "read_label", "text", QStringLiteral("Read "));
    add_form_row("read_label cell", "read_label", "@cell:sampling_grid_layout", QStringLiteral("0,0,1,1"));

    add_form_row("combo class", "sampling_technique_combobox", "@class", QStringLiteral("QComboBox"));
    add_form_row("combo policy", "sampling_technique_combobox", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("combo min", "sampling_technique_combobox", "minimumSize", sz(100, 0));
    add_form_row("combo max", "sampling_technique_combobox", "maximumSize", sz(120, 16777215));
    add_form_row("combo text", "sampling_technique_combobox", "currentText", QString());
    add_form_row("combo items", "sampling_technique_combobox", "@combo_items", QStringList{});
    add_form_row("combo editable", "sampling_technique_combobox", "editable", false);
    add_form_row("combo cell", "sampling_technique_combobox", "@cell:sampling_grid_layout", QStringLiteral("0,1,1,1"));

    add_form_row("rows class", "read_rows_app_line_edit", "@class", QStringLiteral("QLineEdit"));
    add_form_row("rows policy", "read_rows_app_line_edit", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("rows max", "read_rows_app_line_edit", "maximumSize", sz(100, 16777215));
    add_form_row("rows mask", "read_rows_app_line_edit", "inputMask", QString());
    // The form's sample text has no group commas, unlike the "100,000" of the advanced form. The
    // panel replaces it, with "10,000" when its record has no rows.
    add_form_row("rows text", "read_rows_app_line_edit", "text", QStringLiteral("100000"));
    // Right and Trailing are two names for the same bit, so the value equals right plus vertically
    // centred. It is wrapped as a Qt::Alignment to have the type of the property it is compared
    // with.
    add_form_row("rows alignment", "read_rows_app_line_edit", "alignment",
                 QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter)));
    add_form_row("rows cell", "read_rows_app_line_edit", "@cell:sampling_grid_layout", QStringLiteral("0,2,1,1"));

    add_form_row("label class", "label", "@class", QStringLiteral("QLabel"));
    add_form_row("label policy", "label", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("label text", "label", "text",
                 QStringLiteral("<html><head/><body><p>rows,  or ~ </p></body></html>"));
    add_form_row("label cell", "label", "@cell:sampling_grid_layout", QStringLiteral("0,3,1,1"));

    add_form_row("spin class", "read_percentage_app_spin_box", "@class", QStringLiteral("QSpinBox"));
    add_form_row("spin policy", "read_percentage_app_spin_box", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    // The panel's box starts at 1, while the box in the advanced form allows 0. The two ranges
    // differ on purpose of the tables, so do not copy one row to the other.
    add_form_row("spin min", "read_percentage_app_spin_box", "minimum", 1);
    add_form_row("spin max", "read_percentage_app_spin_box", "maximum", 100);
    add_form_row("spin value", "read_percentage_app_spin_box", "value", 1);
    add_form_row("spin prefix", "read_percentage_app_spin_box", "prefix", QString());
    add_form_row("spin suffix", "read_percentage_app_spin_box", "suffix", QString());
    add_form_row("spin cell", "read_percentage_app_spin_box", "@cell:sampling_grid_layout", QStringLiteral("0,4,1,1"));

    add_form_row("label_2 policy", "label_2", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("label_2 text", "label_2", "text", QStringLiteral("<html><head/><body><p>% of total</p></body></html>"));
    add_form_row("label_2 cell", "label_2", "@cell:sampling_grid_layout", QStringLiteral("0,5,1,1"));

    add_form_row("button class", "advanced_settings_push_button", "@class", QStringLiteral("QPushButton"));
    add_form_row("button policy", "advanced_settings_push_button", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("button text", "advanced_settings_push_button", "text", QStringLiteral("Advanced"));
    add_form_row("button cell", "advanced_settings_push_button", "@cell:sampling_grid_layout",
                 QStringLiteral("0,6,1,1"));

    add_form_row("description policy", "selected_advanced_settings_description_label", "@policy",
                 QStringLiteral("Preferred/Fixed 0 0"));
    add_form_row("description text", "selected_advanced_settings_description_label", "text", QStringLiteral("engine"));
    add_form_row("description cell", "selected_advanced_settings_description_label", "@cell:sampling_grid_layout",
                 QStringLiteral("0,7,1,1"));
    add_form_row("description no tool tip", "selected_advanced_settings_description_label", "toolTip", QString());
}

void TestSamplingSettings::panel_form() {
    QFETCH(QString, object);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    // The form is built anew for each row, so a row cannot depend on what another one left behind.
    // The window is never shown; sizes and policies are those stored by setupUi.
    FormHost host = build_form(QStringLiteral("panel"));
    QObject* obj = find_object(host.top.get(), object);
    // Prints the object's name on failure, since the row tag alone need not reveal which name was
    // not found.
    QVERIFY2(obj, qPrintable(object));
    QCOMPARE(read_aspect(host.top.get(), obj, key), expected);
}

void TestSamplingSettings::expert_form_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    const char* top = "AdvancedSamplingSettingsDialogBase";
    add_form_row("top title", top, "windowTitle", QStringLiteral("Advanced Sampling Dialog"));
    add_form_row("top size", top, "size", sz(346, 429));
    // The minimum of 330 bounds the width alone; 0 leaves the height to the layout. The starting
    // width of 346 is a little above it.
    add_form_row("top min", top, "minimumSize", sz(330, 0));
    add_form_row("top max", top, "maximumSize", sz(16777215, 16777215));
    add_form_row("top layout", top, "@layout", QStringLiteral("verticalLayout"));
    // The chain runs through the group boxes without listing them, as they take no Tab focus
    // themselves. OK and Cancel come from the button box and appear by their text because they
    // have no object names.
    add_form_row("top focus", top, "@focus",
                 QStringList{"sampling_technique_combobox", "read_percentage_app_spin_box", "read_rows_app_line_edit",
                             "read_rows_node_combo", "engine_combo_box", "run_steps_only_on_cloud_checkbox",
                             "run_steps_only_on_cloud_help_button", "button:OK", "button:Cancel"});
    add_form_row("verticalLayout items", "verticalLayout", "@items", QStringList{"main_vertical_layout"});
    add_form_row("main items", "main_vertical_layout", "@items",
                 QStringList{"file_info_group_box", "app_settings_groupbox", "node_settings_group_box", "button_box"});

    add_form_row("file group title", "file_info_group_box", "title", QStringLiteral("File Info"));
    add_form_row("file group policy", "file_info_group_box", "@policy", QStringLiteral("Expanding/Expanding 0 0"));
    add_form_row("file group layout", "file_info_group_box", "@layout", QStringLiteral("gridLayout_5"));
    add_form_row("gridLayout_6 cell", "gridLayout_6", "@cell:gridLayout_5", QStringLiteral("0,0,1,1"));
    add_form_row("gridLayout_6 items", "gridLayout_6", "@items",
                 QStringList{"label_7", "estimated_total_rows_label", "label_8", "file_size_label"});
    add_form_row("label_7 text", "label_7", "text", QStringLiteral("Total Rows:"));
    add_form_row("label_7 parent", "label_7", "@parent", QStringLiteral("file_info_group_box"));
    add_form_row("label_7 cell", "label_7", "@cell:gridLayout_6", QStringLiteral("0,0,1,1"));
    add_form_row("total min", "estimated_total_rows_label", "minimumSize", sz(120, 0));
    add_form_row("total text", "estimated_total_rows_label", "text", kBoldStart + QStringLiteral("1,000,000") + kBoldEnd);
    // This label is fixed to rich text, while the file size label below is left on automatic
    // detection. Both hold the same kind of markup, so the difference shows in the property alone.
    add_form_row("total format", "estimated_total_rows_label", "textFormat", QVariant::fromValue(Qt::RichText));
    add_form_row("total cell", "estimated_total_rows_label", "@cell:gridLayout_6", QStringLiteral("0,1,1,1"));
    add_form_row("label_8 text", "label_8", "text", QStringLiteral("File Size:"));
    add_form_row("label_8 max", "label_8", "maximumSize", sz(100, 16777215));
    add_form_row("label_8 alignment", "label_8", "alignment",
                 QVariant::fromValue(Qt::Alignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter)));
    add_form_row("label_8 cell", "label_8", "@cell:gridLayout_6", QStringLiteral("1,0,1,1"));
    add_form_row("size text", "file_size_label", "text", kBoldStart + QStringLiteral("234 MB") + kBoldEnd);
    add_form_row("size format", "file_size_label", "textFormat", QVariant::fromValue(Qt::AutoText));
    add_form_row("size cell", "file_size_label", "@cell:gridLayout_6", QStringLiteral("1,1,1,1"));

    add_form_row("app group title", "app_settings_groupbox", "title", QStringLiteral("App Settings"));
    add_form_row("app group policy", "app_settings_groupbox", "@policy", QStringLiteral("Expanding/Expanding 0 0"));
    add_form_row("app group layout", "app_settings_groupbox", "@layout", QStringLiteral("gridLayout_4"));
    add_form_row("gridLayout_2 cell", "gridLayout_2", "@cell:gridLayout_4", QStringLiteral("0,0,1,1"));
    add_form_row("gridLayout_2 items", "gridLayout_2", "@items",
                 QStringList{"label", "sampling_technique_combobox", "label_2", "read_percentage_app_spin_box",
                             "label_4", "read_rows_app_line_edit"});
    add_form_row("label text", "label", "text", QStringLiteral("Sampling:"));
    add_form_row("technique policy", "sampling_technique_combobox", "@policy", QStringLiteral("Preferred/Fixed 0 0"));
    add_form_row("technique items", "sampling_technique_combobox", "@combo_items", QStringList{});
    add_form_row("technique editable", "sampling_technique_combobox", "editable", false);
    add_form_row("technique cell", "sampling_technique_combobox", "@cell:gridLayout_2", QStringLiteral("0,1,1,1"));
    add_form_row("label_2 text", "label_2", "text", QStringLiteral("Total %"));
    add_form_row("spin policy", "read_percentage_app_spin_box", "@policy", QStringLiteral("Preferred/Fixed 0 0"));
    // A lower limit of 0 lets a user enter a percentage that the record does not keep;
    // dialog_technique_and_percentage_edits relies on this range when it sets 0 and sees 1 come
    // back.
    add_form_row("spin min", "read_percentage_app_spin_box", "minimum", 0);
    add_form_row("spin max", "read_percentage_app_spin_box", "maximum", 100);
    add_form_row("spin value", "read_percentage_app_spin_box", "value", 10);
    add_form_row("spin cell", "read_percentage_app_spin_box", "@cell:gridLayout_2", QStringLiteral("1,1,1,1"));
    add_form_row("label_4 text", "label_4", "text", QStringLiteral("Rows in App:"));
    add_form_row("label_4 max", "label_4", "maximumSize", sz(100, 16777215));
    add_form_row("label_4 direction", "label_4", "layoutDirection", QVariant::fromValue(Qt::LeftToRight));
    add_form_row("label_4 cell", "label_4", "@cell:gridLayout_2", QStringLiteral("2,0,1,1"));
    add_form_row("rows app policy", "read_rows_app_line_edit", "@policy", QStringLiteral("Preferred/Fixed 0 0"));
    add_form_row("rows app text", "read_rows_app_line_edit", "text", QStringLiteral("100,000"));
    add_form_row("rows app mask", "read_rows_app_line_edit", "inputMask", QString());
    // 32767 is QLineEdit's own default, so the form sets no limit and a pasted text of 20 digits
    // or more would arrive whole.
    add_form_row("rows app max length", "read_rows_app_line_edit", "maxLength", 32767);
    add_form_row("rows app cell", "read_rows_app_line_edit", "@cell:gridLayout_2", QStringLiteral("2,1,1,1"));

    add_form_row("node group title", "node_settings_group_box", "title", QStringLiteral("Node Settings"));
    add_form_row("node group policy", "node_settings_group_box", "@policy", QStringLiteral("Expanding/Expanding 0 0"));
    add_form_row("node group layout", "node_settings_group_box", "@layout", QStringLiteral("gridLayout_3"));
    add_form_row("gridLayout cell", "gridLayout", "@cell:gridLayout_3", QStringLiteral("0,0,1,1"));
    // Creation order differs from the screen order: the combos come before their labels.
    add_form_row("gridLayout items", "gridLayout", "@items",
                 QStringList{"read_rows_node_combo", "engine_combo_box", "label_5", "run_steps_only_on_cloud_checkbox",
                             "read_rows_node_label", "run_steps_only_on_cloud_help_button"});
    add_form_row("node combo min", "read_rows_node_combo", "minimumSize", sz(150, 0));
    // Editable, because the user may type a count here as well as choose the "All" item that the
    // dialog adds later. The technique and engine combos offer a fixed choice.
    add_form_row("node combo editable", "read_rows_node_combo", "editable", true);
    add_form_row("node combo items", "read_rows_node_combo", "@combo_items", QStringList{});
    add_form_row("node combo cell", "read_rows_node_combo", "@cell:gridLayout", QStringLiteral("1,1,1,1"));
    add_form_row("engine items", "engine_combo_box", "@combo_items", QStringList{});
    add_form_row("engine editable", "engine_combo_box", "editable", false);
    add_form_row("engine cell", "engine_combo_box", "@cell:gridLayout", QStringLiteral("0,1,1,1"));
    add_form_row("label_5 text", "label_5", "text", QStringLiteral("Engine:"));
    add_form_row("label_5 policy", "label_5", "@policy", QStringLiteral("Preferred/Preferred 0 0"));
    add_form_row("label_5 cell", "label_5", "@cell:gridLayout", QStringLiteral("0,0,1,1"));
    add_form_row("check text", "run_steps_only_on_cloud_checkbox", "text", QStringLiteral("Run steps only on cloud"));
    add_form_row("check state", "run_steps_only_on_cloud_checkbox", "checked", false);
    add_form_row("check cell", "run_steps_only_on_cloud_checkbox", "@cell:gridLayout", QStringLiteral("2,1,1,1"));
    add_form_row("node label text", "read_rows_node_label", "text", QStringLiteral("Rows in Node:"));
    add_form_row("node label policy", "read_rows_node_label", "@policy", QStringLiteral("Expanding/Preferred 0 0"));
    add_form_row("node label cell", "read_rows_node_label", "@cell:gridLayout", QStringLiteral("1,0,1,1"));
    add_form_row("help class", "run_steps_only_on_cloud_help_button", "@class", QStringLiteral("QToolButton"));
    add_form_row("help text", "run_steps_only_on_cloud_help_button", "text", QStringLiteral("?"));
    add_form_row("help tip", "run_steps_only_on_cloud_help_button", "toolTip", kHelpTip);
    add_form_row("help cell", "run_steps_only_on_cloud_help_button", "@cell:gridLayout", QStringLiteral("2,2,1,1"));

    add_form_row("button box policy", "button_box", "@policy", QStringLiteral("Expanding/Fixed 0 0"));
    // Wrapped as the flags type StandardButtons, because a QVariant holding a plain int or a
    // single button would not have the property's type.
    add_form_row("button box buttons", "button_box", "standardButtons",
                 QVariant::fromValue(QDialogButtonBox::StandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok)));
    add_form_row("button box orientation", "button_box", "orientation", QVariant::fromValue(Qt::Horizontal));
}

void TestSamplingSettings::expert_form() {
    QFETCH(QString, object);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    // The expert form comes up inside a plain QDialog here, so the handlers, items and icon that
    // AdvancedSettingsDialog adds are absent from the comparison.
    FormHost host = build_form(QStringLiteral("expert"));
    QObject* obj = find_object(host.top.get(), object);
    QVERIFY2(obj, qPrintable(object));
    QCOMPARE(read_aspect(host.top.get(), obj, key), expected);
}

void TestSamplingSettings::preview_form_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    const char* top = "SamplingDialog";
    add_form_row("top title", top, "windowTitle", QStringLiteral("Preview file"));
    add_form_row("top size", top, "size", sz(1045, 456));
    add_form_row("top layout", top, "@layout", QStringLiteral("verticalLayout"));
    // The table comes first in this chain. As in the advanced form, the two standard buttons end
    // it and are listed by their text.
    add_form_row("top focus", top, "@focus",
                 QStringList{"previewTableView", "samplingTechniqueComboBox", "readRowsLineEdit",
                             "readPercentageSpinBox", "button:OK", "button:Cancel"});
    add_form_row("verticalLayout items", "verticalLayout", "@items",
                 QStringList{"previewTableView", "fileSummaryLabel", "frame_2", "buttonBox"});
    add_form_row("table selection", "previewTableView", "selectionMode",
                 QVariant::fromValue(QAbstractItemView::SingleSelection));
    add_form_row("summary policy", "fileSummaryLabel", "@policy", QStringLiteral("Preferred/Fixed 0 0"));
    add_form_row("summary text", "fileSummaryLabel", "text",
                 QStringLiteral("<html><head/><body><p>File size: <span style=\" font-weight:600;\">100 MB</span> "
                                "(showing top 100KB) Rows: <span style=\" font-weight:600;\">~20 million</span></p>"
                                "</body></html>"));
    add_form_row("frame_2 policy", "frame_2", "@policy", QStringLiteral("Preferred/Fixed 0 0"));
    add_form_row("frame_2 shape", "frame_2", "frameShape", QVariant::fromValue(QFrame::NoFrame));
    add_form_row("frame_2 layout", "frame_2", "@layout", QStringLiteral("horizontalLayout_2"));
    add_form_row("horizontalLayout_2 margins", "horizontalLayout_2", "@margins", QStringLiteral("0,5,0,0"));
    // Both spacers are written with their policies because these give them different jobs: the 20
    // by 1 one is a fixed gap, while the 1 by 1 one expands and pushes summaryLabel to the right
    // edge.
    add_form_row("horizontalLayout_2 items", "horizontalLayout_2", "@items",
                 QStringList{"label_3", "samplingTechniqueComboBox", "spacer 20x1 Fixed/Minimum", "samplingFrame",
                             "spacer 1x1 Expanding/Minimum", "summaryLabel"});
    add_form_row("label_3 text", "label_3", "text", QStringLiteral("Sampling: "));
    add_form_row("label_3 policy", "label_3", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("technique policy", "samplingTechniqueComboBox", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    // Here the item comes from the form itself, so the combo starts with index 0 and a current
    // text. In the other two forms the code behind them adds the items.
    add_form_row("technique items", "samplingTechniqueComboBox", "@combo_items", QStringList{"Load All"});
    add_form_row("technique text", "samplingTechniqueComboBox", "currentText", QStringLiteral("Load All"));
    add_form_row("technique index", "samplingTechniqueComboBox", "currentIndex", 0);
    add_form_row("technique editable", "samplingTechniqueComboBox", "editable", false);
    add_form_row("samplingFrame shape", "samplingFrame", "frameShape", QVariant::fromValue(QFrame::NoFrame));
    add_form_row("samplingFrame shadow", "samplingFrame", "frameShadow", QVariant::fromValue(QFrame::Raised));
    add_form_row("samplingFrame layout", "samplingFrame", "@layout", QStringLiteral("horizontalLayout_3"));
    add_form_row("horizontalLayout_3 margins", "horizontalLayout_3", "@margins", QStringLiteral("0,0,0,0"));
    add_form_row("horizontalLayout_3 items", "horizontalLayout_3", "@items",
                 QStringList{"samplingLabel", "readRowsLineEdit", "label_4", "readPercentageSpinBox", "label_5"});
    add_form_row("samplingLabel text", "samplingLabel", "text", QStringLiteral("Read"));
    add_form_row("samplingLabel parent", "samplingLabel", "@parent", QStringLiteral("samplingFrame"));
    add_form_row("rows policy", "readRowsLineEdit", "@policy", QStringLiteral("Fixed/Fixed 0 0"));
    add_form_row("rows text", "readRowsLineEdit", "text", QString());
    add_form_row("label_4 text", "label_4", "text", QStringLiteral("rows, or   ~"));
    add_form_row("spin min", "readPercentageSpinBox", "minimum", 1);
    add_form_row("spin max", "readPercentageSpinBox", "maximum", 100);
    add_form_row("spin value", "readPercentageSpinBox", "value", 1);
    add_form_row("label_5 text", "label_5", "text", QStringLiteral("%  of total "));
    add_form_row("label_5 policy", "label_5", "@policy", QStringLiteral("Preferred/Fixed 0 0"));
    add_form_row("summaryLabel text", "summaryLabel", "text",
                 QStringLiteral("<html><head/><body><p>Will save <span style=\" font-weight:600;\">top ~25 MB </span>"
                                "in less than ~<span style=\" font-weight:600;\">15 seconds</span></p></body></html>"));
    add_form_row("summaryLabel parent", "summaryLabel", "@parent", QStringLiteral("frame_2"));
    add_form_row("buttonBox buttons", "buttonBox", "standardButtons",
                 QVariant::fromValue(QDialogButtonBox::StandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok)));
    add_form_row("buttonBox orientation", "buttonBox", "orientation", QVariant::fromValue(Qt::Horizontal));
}

void TestSamplingSettings::preview_form() {
    QFETCH(QString, object);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    // "preview" is not one of the names build_form compares with; it reaches this form through the
    // last branch.
    FormHost host = build_form(QStringLiteral("preview"));
    QObject* obj = find_object(host.top.get(), object);
    QVERIFY2(obj, qPrintable(object));
    QCOMPARE(read_aspect(host.top.get(), obj, key), expected);
}

void TestSamplingSettings::forms_retranslate_keeps_texts_data() {
    // A row picks one text per kind of property: window title, label or button text, group title,
    // tool tip. The property must exist and take a string, since the test writes a marker into it
    // before it calls retranslateUi.
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::newRow("panel title") << "panel" << "SamplingSettingsWidgetBase" << "windowTitle";
    QTest::newRow("panel read label") << "panel" << "read_label" << "text";
    QTest::newRow("panel button") << "panel" << "advanced_settings_push_button" << "text";
    QTest::newRow("panel description") << "panel" << "selected_advanced_settings_description_label" << "text";
    QTest::newRow("expert title") << "expert" << "AdvancedSamplingSettingsDialogBase" << "windowTitle";
    QTest::newRow("expert group") << "expert" << "node_settings_group_box" << "title";
    QTest::newRow("expert rows") << "expert" << "read_rows_app_line_edit" << "text";
    QTest::newRow("expert help tip") << "expert" << "run_steps_only_on_cloud_help_button" << "toolTip";
    QTest::newRow("preview title") << "preview" << "SamplingDialog" << "windowTitle";
    QTest::newRow("preview summary") << "preview" << "summaryLabel" << "text";
    QTest::newRow("preview label") << "preview" << "label_5" << "text";
}

void TestSamplingSettings::forms_retranslate_keeps_texts() {
    QFETCH(QString, form);
    QFETCH(QString, object);
    QFETCH(QString, property);
    FormHost host = build_form(form);
    QObject* obj = find_object(host.top.get(), object);
    QVERIFY(obj);
    const QByteArray prop = property.toLatin1();
    // setProperty returns true only for a property the class declares, so a misspelt name stops
    // the test here. Otherwise the marker would be stored as a dynamic property and the last
    // comparison would pass without testing a widget text.
    QVERIFY(obj->setProperty(prop.constData(), QStringLiteral("changed after set-up")));
    // The retranslateUi that uic normally writes assigns the texts again. These forms are expected
    // not to do so: a value set at run time, such as a row count in a field, has to survive a
    // language change.
    host.retranslate();
    QCOMPARE(obj->property(prop.constData()).toString(), QStringLiteral("changed after set-up"));
}

// The advanced form's setupUi gives the dialog its own name and title, whatever it was called before.
void TestSamplingSettings::expert_form_renames_a_named_dialog() {
    QDialog dialog;
    // Naming the dialog first is the point of the test: generated code commonly sets the object
    // name only if it is still empty, and an unnamed dialog could not tell the two behaviours
    // apart.
    dialog.setObjectName(QStringLiteral("before"));
    dialog.setWindowTitle(QStringLiteral("before"));
    Ui::AdvancedSamplingSettingsDialogBase ui;
    ui.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("AdvancedSamplingSettingsDialogBase"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Advanced Sampling Dialog"));
    QCOMPARE(dialog.size(), QSize(346, 429));
}

void TestSamplingSettings::form_button_boxes_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("ends");
    // Compared only in the rows where the click ends the dialog. The -1 in the other rows is a
    // filler which no QDialog result code equals.
    QTest::addColumn<int>("result");
    // The advanced dialog's form leaves its buttons to the dialog; the preview form wires its own.
    QTest::newRow("expert ok") << "expert" << "button_box" << int(QDialogButtonBox::Ok) << false << -1;
    QTest::newRow("expert cancel") << "expert" << "button_box" << int(QDialogButtonBox::Cancel) << false << -1;
    QTest::newRow("preview ok") << "preview" << "buttonBox" << int(QDialogButtonBox::Ok) << true
                                << int(QDialog::Accepted);
    QTest::newRow("preview cancel") << "preview" << "buttonBox" << int(QDialogButtonBox::Cancel) << true
                                    << int(QDialog::Rejected);
}

void TestSamplingSettings::form_button_boxes() {
    QFETCH(QString, form);
    QFETCH(QString, box);
    QFETCH(int, button);
    QFETCH(bool, ends);
    QFETCH(int, result);
    FormHost host = build_form(form);
    // The cast needs a form that is a QDialog, so the table names "expert" and "preview" but not
    // "panel", whose host is a plain QWidget.
    auto* dialog = qobject_cast<QDialog*>(host.top.get());
    auto* bb = dialog->findChild<QDialogButtonBox*>(box);
    QVERIFY(bb);
    QPushButton* b = bb->button(QDialogButtonBox::StandardButton(button));
    QVERIFY(b);
    QSignalSpy finished(dialog, &QDialog::finished);
    // open() shows the dialog and returns at once, whereas exec() would block and keep the next
    // lines from clicking.
    dialog->open();
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(b, Qt::LeftButton);
    // In the bare advanced form nothing connects the button box, so a click must emit no finished
    // signal and leave the dialog on screen. The preview form connects its own box and ends with
    // Accepted or Rejected.
    QCOMPARE(finished.count(), ends ? 1 : 0);
    QCOMPARE(dialog->isVisible(), !ends);
    if (ends) QCOMPARE(dialog->result(), result);
    // Closes the advanced form, which is still open at this point, before the next test starts. It
    // comes after the checks on finished and has no influence on them.
    dialog->close();
}

void TestSamplingSettings::panel_form_extra_width_goes_to_spacer() {
    FormHost host = build_form(QStringLiteral("panel"));
    QWidget* top = host.top.get();
    top->findChild<QComboBox*>(QStringLiteral("sampling_technique_combobox"))
        ->addItem(QStringLiteral("a very long technique text that wants room"));
    // Sixty nines and a long combo item ask for far more room than the form allows, so the widths
    // checked below come from the form's limits and not from short contents.
    top->findChild<QLineEdit*>(QStringLiteral("read_rows_app_line_edit"))->setText(QString(60, QLatin1Char('9')));
    // More than twice the form's own width of 740, which leaves a surplus whose place can be
    // measured.
    top->resize(1600, 62);
    top->show();
    // Positions and widths are read after the window is on screen, because the layout has not
    // placed the children at the new size before then.
    QVERIFY(QTest::qWaitForWindowExposed(top));
    auto* combo = top->findChild<QComboBox*>(QStringLiteral("sampling_technique_combobox"));
    auto* rows = top->findChild<QLineEdit*>(QStringLiteral("read_rows_app_line_edit"));
    auto* label = top->findChild<QLabel*>(QStringLiteral("read_label"));
    // 100 and 120 are the minimum and maximum width from the form. The long item may push the
    // combo up to 120 but not past it.
    QVERIFY(combo->width() >= 100 && combo->width() <= 120);
    QVERIFY(rows->width() <= 100);
    // The outer layout has a left margin of 12, so a first column packed at the left begins near
    // there. 40 leaves some slack for the style but would catch a row that was centred or spread
    // out.
    QVERIFY(label->x() < 40);  // packed at the left
    auto* description = top->findChild<QLabel*>(QStringLiteral("selected_advanced_settings_description_label"));
    // With the right edge of the last label below 1000, at least 600 of the 1600 pixels lie beyond
    // it, so the surplus did not go into the columns with contents.
    QVERIFY(description->geometry().right() < 1000);
}

void TestSamplingSettings::preview_form_single_selection() {
    FormHost host = build_form(QStringLiteral("preview"));
    auto* view = host.top->findChild<QTableView*>(QStringLiteral("previewTableView"));
    QStandardItemModel model(3, 3);
    view->setModel(&model);
    host.top->show();
    // Selects one cell by code first, so the click has something to replace. With no earlier
    // selection the final check could not tell single selection from an extending one.
    view->selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select);
    // Item views receive the mouse through their viewport, and visualRect answers in viewport
    // coordinates, so the click has to go there and not to the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model.index(2, 1)).center());
    QCOMPARE(view->selectionModel()->selectedIndexes(), QModelIndexList{model.index(2, 1)});
}

// ======================================================================================================
// Row count text

void TestSamplingSettings::row_text_format_data() {
    QTest::addColumn<double>("rows");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("999") << 999.0 << "999";
    QTest::newRow("1000") << 1000.0 << "1,000";
    QTest::newRow("10000") << 10000.0 << "10,000";
    QTest::newRow("million") << 1000000.0 << "1,000,000";
    // Fractions are cut off and not rounded: 10000.7 gives 10,000 where rounding would give
    // 10,001.
    QTest::newRow("fraction cut") << 10000.7 << "10,000";
    QTest::newRow("2500.9") << 2500.9 << "2,500";
    // Cutting toward zero gives -1234. Rounding down would give -1,235, so the row tells
    // truncation from floor.
    QTest::newRow("negative cut toward zero") << -1234.9 << "-1,234";
    // A 64-bit integer ends near 9.22e18, so this value cannot pass through one on its way to
    // text. 1e20 is exactly representable as a double, which is why all 21 digits can be compared.
    QTest::newRow("beyond 64 bits") << 1e20 << "100,000,000,000,000,000,000";
}

void TestSamplingSettings::row_text_format() {
    QFETCH(double, rows);
    QFETCH(QString, text);
    QCOMPARE(SamplingRowText::format(rows), text);
    // Checks that the integer overload writes the same text. The bound of 9e18 keeps the cast
    // within qint64; for 1e20 the conversion would be undefined, so that row is left out of this
    // half.
    if (std::fabs(rows) < 9e18) QCOMPARE(SamplingRowText::format(static_cast<qint64>(std::trunc(rows))), text);
}

void TestSamplingSettings::row_text_parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("is_count");
    // Meaningful only where is_count is true; the 0 in the refused rows is a filler and is not
    // compared.
    QTest::addColumn<qint64>("count");
    QTest::newRow("digits") << "12345" << true << qint64(12345);
    QTest::newRow("grouped") << "12,345" << true << qint64(12345);
    // Commas are dropped wherever they stand and not checked for groups of three, so "1,2,3" reads
    // as 123. That tolerance lets a user edit in the middle of a grouped number without the text
    // being refused.
    QTest::newRow("odd commas") << "1,2,3" << true << qint64(123);
    QTest::newRow("leading zeros") << "007" << true << qint64(7);
    QTest::newRow("zeros") << "000" << true << qint64(0);
    // The largest qint64 is still a count and the next number, in the row below, is not: text that
    // does not fit is refused, not wrapped or held at the maximum.
    QTest::newRow("max 64-bit") << "9,223,372,036,854,775,807" << true << std::numeric_limits<qint64>::max();
    QTest::newRow("one beyond") << "9223372036854775808" << false << qint64(0);
    // Too large for a signed 64-bit number, though it would still fit an unsigned one. The row of
    // 20 nines below exceeds both, so the two rows cover both ways of running over.
    QTest::newRow("20 digits") << "12345678901234567890" << false << qint64(0);
    QTest::newRow("20 nines") << "99999999999999999999" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    // Nothing is left after the commas are dropped, so this counts as empty and not as 0.
    QTest::newRow("commas only") << ",," << false << qint64(0);
    QTest::newRow("letter") << "12a" << false << qint64(0);
    QTest::newRow("minus") << "-5" << false << qint64(0);
    QTest::newRow("plus") << "+5" << false << qint64(0);
    QTest::newRow("leading blank") << " 12" << false << qint64(0);
    QTest::newRow("trailing blank") << "12 " << false << qint64(0);
    QTest::newRow("point") << "1.5" << false << qint64(0);
    // These are digits by Unicode category, as are the fullwidth ones below, but only the
    // characters 0 to 9 count. A check with QChar::isDigit would let them through.
    QTest::newRow("arabic-indic") << QString::fromUtf8("\u0661\u0662") << false << qint64(0);
    QTest::newRow("fullwidth") << QString::fromUtf8("\uFF11\uFF12") << false << qint64(0);
    // A point is refused and not taken as a separator. Text grouped the German way therefore would
    // not read back, which is why the widgets must write commas under any locale.
    QTest::newRow("german grouping") << "1.000" << false << qint64(0);
}

void TestSamplingSettings::row_text_parse() {
    QFETCH(QString, text);
    QFETCH(bool, is_count);
    QFETCH(qint64, count);
    const std::optional<qint64> got = SamplingRowText::parse(text);
    // Whether there is a count is checked before the value, because dereferencing an empty
    // optional is undefined.
    QCOMPARE(got.has_value(), is_count);
    if (is_count) QCOMPARE(*got, count);
}

// ======================================================================================================
// Panel

void TestSamplingSettings::panel_new_is_hidden_with_items() {
    // Follows a panel from construction to display() and covers the two ways to build it: with a
    // record and without one. A new panel stays hidden until it is asked to show itself.
    SamplingSettingsWidget panel;
    QVERIFY(panel.isHidden());
    QComboBox* combo = panel.ui->sampling_technique_combobox;
    QCOMPARE(combo->count(), 4);
    const QStringList texts{"All", "Top", "Random", "Bottom"};
    const QStringList data{"ALL", "TOP", "RANDOM", "BOTTOM"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(combo->itemText(i), texts[i]);
        // The panel stores the upper-case name as item data beside the shown text. The items of
        // the advanced dialog carry no data at all, so code that reads itemData works for one of
        // the two combos only.
        QCOMPARE(combo->itemData(i).toString(), data[i]);
        QVERIFY(!combo->itemIcon(i).isNull());
    }
    // Default record: "Top" with 10,000 rows.
    QCOMPARE(combo->currentText(), QStringLiteral("Top"));
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), QStringLiteral("10,000"));
    QVERIFY(panel.ui->read_rows_app_line_edit->isEnabled());
    QVERIFY(panel.get_selected_sampling_settings());

    // A record without rows keeps the panel's own 10,000 in place of the form's sample.
    auto no_rows = record(QStringLiteral("Top"), std::nullopt);
    // The record has no row count, so the field can come only from a fallback. It shows the
    // panel's 10,000 and not the form's sample of "100000".
    SamplingSettingsWidget panel2(nullptr, no_rows);
    QCOMPARE(panel2.ui->read_rows_app_line_edit->text(), QStringLiteral("10,000"));
    QVERIFY(panel2.isHidden());
    // Compares addresses: the panel keeps the very record it was given, so edits in the panel show
    // up in the caller's object.
    QCOMPARE(panel2.get_selected_sampling_settings().get(), no_rows.get());

    // Panels made without a record do not share one.
    SamplingSettingsWidget panel3;
    // The pointers must differ. If panels built without a record shared a default one, an edit in
    // the first would change what the second holds.
    QVERIFY(panel3.get_selected_sampling_settings() != panel.get_selected_sampling_settings());

    panel.display();
    QVERIFY(!panel.isHidden());
}

void TestSamplingSettings::panel_constructed_with_record() {
    QWidget holder;
    auto rec = record(QStringLiteral("Bottom"), 2500, 25, 10000);
    // The panel is owned by holder through its parent and is destroyed with it, so there is no
    // delete here.
    auto* panel = new SamplingSettingsWidget(&holder, rec);
    QCOMPARE(panel->parentWidget(), &holder);
    QCOMPARE(panel->get_selected_sampling_settings().get(), rec.get());
    QCOMPARE(panel->ui->sampling_technique_combobox->currentText(), QStringLiteral("Bottom"));
    QCOMPARE(panel->ui->read_rows_app_line_edit->text(), QStringLiteral("2,500"));
    QCOMPARE(panel->ui->read_percentage_app_spin_box->value(), 25);
    // holder itself is never shown, so isVisible() would be false in either case. isVisibleTo asks
    // whether the panel would appear along with its parent, which is what display() changes.
    QVERIFY(!panel->isVisibleTo(&holder));
    panel->display();
    QVERIFY(panel->isVisibleTo(&holder));
}

void TestSamplingSettings::panel_initialize_data() {
    QTest::addColumn<QString>("technique");
    QTest::addColumn<int>("pct");
    QTest::addColumn<double>("app");
    QTest::addColumn<QString>("shown");
    // The technique name the record holds afterwards. It is the combo's own spelling, so a record
    // given as "top" or "TOP" ends with "Top".
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("rows_enabled");
    QTest::addColumn<int>("pct_after");
    QTest::addColumn<double>("app_after");
    QTest::addColumn<QString>("rows_text");
    // total rows 1000 in every case: asking for 100 % makes the rows 1000, which shows whether it was asked.
    QTest::newRow("top lower") << "top" << 30 << 300.0 << "Top" << "Top" << true << 30 << 300.0 << "300";
    QTest::newRow("TOP upper") << "TOP" << 30 << 300.0 << "Top" << "Top" << true << 30 << 300.0 << "300";
    QTest::newRow("Random") << "Random" << 30 << 300.0 << "Random" << "Random" << true << 30 << 300.0 << "300";
    // The technique switches the percentage from 40 to 100, and the record recalculates its rows:
    // 100 % of 1000 is 1000, in place of 400.
    QTest::newRow("all 40 asks 100") << "All" << 40 << 400.0 << "All" << "All" << false << 100 << 1000.0 << "1,000";
    QTest::newRow("ALL at 100 asks nothing")
        << "ALL" << 100 << 50.0 << "All" << "All" << false << 100 << 50.0 << "50";
    // An unknown name leaves the combo where it was, on the "Top" of the panel's default record,
    // and that name is written into the new record in place of "Sideways".
    QTest::newRow("unknown keeps item") << "Sideways" << 30 << 300.0 << "Top" << "Top" << true << 30 << 300.0 << "300";
}

void TestSamplingSettings::panel_initialize() {
    QFETCH(QString, technique);
    QFETCH(int, pct);
    QFETCH(double, app);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    QFETCH(bool, rows_enabled);
    QFETCH(int, pct_after);
    QFETCH(double, app_after);
    QFETCH(QString, rows_text);
    // Built without a record, so initialize() has to replace an existing one, with "Top" and
    // 10,000 rows. Leftovers of that record would show in the checks below.
    SamplingSettingsWidget panel;
    QVERIFY(panel.isHidden());
    auto rec = record(technique, app, pct, 1000);
    panel.initialize(rec);
    QCOMPARE(panel.get_selected_sampling_settings().get(), rec.get());
    QCOMPARE(panel.ui->sampling_technique_combobox->currentText(), shown);
    QCOMPARE(rec->sampling_technique, stored);
    QCOMPARE(panel.ui->read_rows_app_line_edit->isEnabled(), rows_enabled);
    QCOMPARE(rec->sample_size_app_percentage, pct_after);
    QCOMPARE(panel.ui->read_percentage_app_spin_box->value(), pct_after);
    QCOMPARE(*rec->sample_size_app, app_after);
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), rows_text);
    // initialize() also shows the panel. Given nullptr it does not, as the next test checks.
    QVERIFY(!panel.isHidden());
}

void TestSamplingSettings::panel_initialize_null_changes_nothing() {
    auto rec = record(QStringLiteral("Random"), 1234, 12, 10000);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.ui->read_rows_app_line_edit->setEnabled(false);  // any state the call must leave alone
    // A copy by value. rec points to the object the panel works on, so a second pointer would
    // follow any change and the comparison would prove nothing.
    const SamplingSettings before = *rec;
    panel.initialize(nullptr);
    QVERIFY(panel.isHidden());
    QCOMPARE(panel.get_selected_sampling_settings().get(), rec.get());
    QVERIFY(*rec == before);
    QCOMPARE(panel.ui->sampling_technique_combobox->currentText(), QStringLiteral("Random"));
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), QStringLiteral("1,234"));
    QVERIFY(!panel.ui->read_rows_app_line_edit->isEnabled());

    panel.display();
    // Called again on a visible panel, because the hidden case alone cannot tell "does not show
    // it" from "hides it". Null must do neither.
    panel.initialize(nullptr);
    QVERIFY(!panel.isHidden());
}

void TestSamplingSettings::panel_paste_row_count() {
    auto rec = record(QStringLiteral("Top"), 10000, 1, 1000000);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.display();
    QLineEdit* le = panel.ui->read_rows_app_line_edit;
    // Attached before the paste, so the spy would also see a second textChanged caused by the
    // refresh that follows the handler.
    QSignalSpy edits(le, &QLineEdit::textChanged);
    paste_into(le, QStringLiteral("12,345"));
    QCOMPARE(edits.count(), 1);  // the refresh rewrote the field with its signals blocked
    QCOMPARE(*rec->sample_size_app, 12345.0);
    // 12,345 of 1,000,000 is 1.2345 %, which becomes 1 in a whole-number field.
    QCOMPARE(rec->sample_size_app_percentage, 1);  // follows the rows: 12,345 of 1,000,000, to the nearest
    QCOMPARE(le->text(), QStringLiteral("12,345"));
}

void TestSamplingSettings::panel_type_digit_by_digit() {
    auto rec = record(QStringLiteral("Top"), 10000);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.display();
    QLineEdit* le = panel.ui->read_rows_app_line_edit;
    clear_by_keys(le);
    QCOMPARE(le->text(), QString());
    QCOMPARE(*rec->sample_size_app, 10000.0);  // an empty field is no count
    const QList<QPair<QString, double>> steps{{"1", 1}, {"2", 12}, {"3", 123}, {"4", 1234}};
    // Shorter than four digits nothing is grouped. With the fourth the refresh rewrites "1234" as
    // "1,234", which adds a character to the left of the cursor.
    const QStringList shown{"1", "12", "123", "1,234"};
    for (int i = 0; i < steps.size(); ++i) {
        type_text(le, steps[i].first);
        QCOMPARE(*rec->sample_size_app, steps[i].second);
        QCOMPARE(le->text(), shown[i]);
        // The refresh must put the cursor back at the end. Left at position 4 of "1,234" it would
        // stand before the last digit, and the 5 typed next would give "1,2354", that is 12354 in
        // place of 12345.
        QCOMPARE(le->cursorPosition(), le->text().size());
    }
    type_text(le, QStringLiteral("5"));
    QCOMPARE(le->text(), QStringLiteral("12,345"));
    QCOMPARE(*rec->sample_size_app, 12345.0);
}

void TestSamplingSettings::panel_typed_text_not_a_count_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("letter after digits") << "12a";
    QTest::newRow("minus") << "-5";
    QTest::newRow("leading blank") << " 12";
    QTest::newRow("point") << "1.5";
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662\u0663");
    QTest::newRow("20 digits") << "12345678901234567890";
}

void TestSamplingSettings::panel_typed_text_not_a_count() {
    QFETCH(QString, typed);
    // 777 appears in none of the typed texts, so finding it in the record shows that the text
    // never got through.
    auto rec = record(QStringLiteral("Top"), 777);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.display();
    QLineEdit* le = panel.ui->read_rows_app_line_edit;
    // Catches the row of 20 digits. Typed singly, its first 19 digits would still be a count, so
    // they would be stored and regrouped with commas, and neither check in this branch could hold.
    // Pasted, the whole text arrives in one change that is refused.
    if (typed.size() > 15) {
        paste_into(le, typed);
        QCOMPARE(le->text(), typed);
        QCOMPARE(*rec->sample_size_app, 777.0);
        return;
    }
    clear_by_keys(le);
    type_text(le, typed);
    // Digits typed before the bad character did reach the record; the bad character changed nothing.
    const qsizetype bad = [&] {
        // Finds the first character that is not an ASCII digit. The range is compared by code unit
        // and not with isDigit, so the Arabic-Indic digits count as bad from the first one on.
        for (qsizetype i = 0; i < typed.size(); ++i)
            if (typed[i].unicode() < u'0' || typed[i].unicode() > u'9') return i;
        return typed.size();
    }();
    const QString good_prefix = typed.left(bad);
    // What reached the record is the run of digits before the bad character: "12a" leaves 12 and
    // "1.5" leaves 1. "-5" and " 12" begin badly, so no later state of the field is a count and
    // 777 stays.
    const double expected = good_prefix.isEmpty() ? 777.0 : good_prefix.toDouble();
    QCOMPARE(*rec->sample_size_app, expected);
    QCOMPARE(le->text(), typed);  // kept as typed: no refresh ran
}

void TestSamplingSettings::panel_zeros_and_typed_comma() {
    auto rec = record(QStringLiteral("Top"), 10000);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.display();
    QLineEdit* le = panel.ui->read_rows_app_line_edit;
    // A field of zeros is the count 0; the record decides what it keeps (at least one row).
    paste_into(le, QStringLiteral("000"));
    // "000" parses as 0, the record raises that to its minimum of 1, and the refresh shows the
    // kept value. The field thus follows the record and not the pasted text.
    QCOMPARE(*rec->sample_size_app, 1.0);
    QCOMPARE(le->text(), QStringLiteral("1"));
    // A comma the user types disappears: the refresh writes the record's value in its own groups.
    paste_into(le, QStringLiteral("1234"));
    QCOMPARE(le->text(), QStringLiteral("1,234"));
    // "1,234," still parses to 1234 as commas are ignored, so this edit counts as valid and causes
    // a refresh, which removes the comma again.
    type_text(le, QStringLiteral(","));
    QCOMPARE(le->text(), QStringLiteral("1,234"));
    QCOMPARE(*rec->sample_size_app, 1234.0);
}

void TestSamplingSettings::panel_percentage_to_rows() {
    // With a total of 1000 rows a percentage converts to an exact number: 25 % is 250.
    auto rec = record(QStringLiteral("Top"), 1000, 100, 1000);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.display();
    QSpinBox* box = panel.ui->read_percentage_app_spin_box;
    QSignalSpy changes(box, &QSpinBox::valueChanged);
    QSignalSpy row_edits(panel.ui->read_rows_app_line_edit, &QLineEdit::textChanged);
    box->setFocus();
    // Selecting the old value first makes the typed digits replace it. Added to "100" they would
    // run over the box's maximum.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QStringLiteral("25"));
    QCOMPARE(box->value(), 25);
    QCOMPARE(rec->sample_size_app_percentage, 25);
    QCOMPARE(*rec->sample_size_app, 250.0);
    // The row field follows the percentage through the record: the box's handler hands over 25,
    // the record works out the rows and the refresh writes them.
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), QStringLiteral("250"));
    QCOMPARE(row_edits.count(), 0);  // written with signals blocked
    // "2" then "25": one change per keystroke and none from the refreshes.
    QCOMPARE(changes.count(), 2);
}

void TestSamplingSettings::panel_top_after_all() {
    auto rec = record(QStringLiteral("All"), 1000, 100, 1000);
    SamplingSettingsWidget panel(nullptr, rec);
    // Under "All" the row field is locked at construction already, without any change of the
    // combo.
    QVERIFY(!panel.ui->read_rows_app_line_edit->isEnabled());
    panel.ui->read_percentage_app_spin_box->setValue(30);  // the user may still change it under "All"
    QCOMPARE(rec->sample_size_app_percentage, 30);
    QCOMPARE(*rec->sample_size_app, 300.0);
    // Index 1 is "Top". Leaving "All" unlocks the row field but keeps the 30 % and 300 rows set
    // before; the switch must not put back an earlier or a default number.
    panel.ui->sampling_technique_combobox->setCurrentIndex(1);
    QCOMPARE(rec->sampling_technique, QStringLiteral("Top"));
    QVERIFY(panel.ui->read_rows_app_line_edit->isEnabled());
    QCOMPARE(panel.ui->read_percentage_app_spin_box->value(), 30);
    QCOMPARE(rec->sample_size_app_percentage, 30);
    QCOMPARE(*rec->sample_size_app, 300.0);
    // Back to "All": the box goes to 100 and the record follows.
    panel.ui->sampling_technique_combobox->setCurrentIndex(0);
    // Choosing "All" is the direction that does change numbers: the percentage goes from 30 to 100
    // and the rows from 300 to the whole 1000.
    QCOMPARE(rec->sampling_technique, QStringLiteral("All"));
    QCOMPARE(rec->sample_size_app_percentage, 100);
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), QStringLiteral("1,000"));
}

void TestSamplingSettings::panel_fraction_shown_whole() {
    // A record may hold a fraction of a row. The field shows the part before the point, where
    // rounding would give 10,001.
    auto rec = record(QStringLiteral("Top"), 10000.7);
    SamplingSettingsWidget panel(nullptr, rec);
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), QStringLiteral("10,000"));
}

void TestSamplingSettings::panel_summary_data() {
    QTest::addColumn<qint64>("node");  // -1: none
    QTest::addColumn<double>("app");   // -1: none
    QTest::addColumn<int>("engine");   // -1: none
    QTest::addColumn<QString>("text");
    // The node count is mentioned only if it is larger than the count in the app, as 500000 is
    // against 10000. It is written without group commas, unlike the input fields.
    QTest::newRow("node and engine") << qint64(500000) << 10000.0 << int(VNTEng::DASK)
                                     << "Read Rows in Node: 500000, Engine : DASK";
    QTest::newRow("engine only") << qint64(-1) << 10000.0 << int(VNTEng::DASK) << "Engine : DASK";
    // The summary uses the enumeration's name. The engine combo of the dialog shows the same
    // engine as "RAPIDS+DASK", so the two texts must not be compared with each other.
    QTest::newRow("member name") << qint64(-1) << 10000.0 << int(VNTEng::RAPIDS_DASK) << "Engine : RAPIDS_DASK";
    // AUTO adds nothing to the summary, so the engine part and the comma before it disappear
    // together.
    QTest::newRow("node ungrouped") << qint64(2000000) << 10000.0 << int(VNTEng::AUTO)
                                    << "Read Rows in Node: 2000000";
    QTest::newRow("node equal to app") << qint64(10000) << 10000.0 << int(VNTEng::AUTO) << "";
    QTest::newRow("node below app") << qint64(500) << 10000.0 << -1 << "";
    // Without a count in the app there is nothing the node count could exceed, so even 500000 is
    // not mentioned.
    QTest::newRow("no app") << qint64(500000) << -1.0 << -1 << "";
    QTest::newRow("nothing") << qint64(-1) << 10000.0 << -1 << "";
}

void TestSamplingSettings::panel_summary() {
    QFETCH(qint64, node);
    QFETCH(double, app);
    QFETCH(int, engine);
    QFETCH(QString, text);
    auto rec = record(QStringLiteral("Top"), app < 0 ? std::optional<double>() : std::optional<double>(app));
    // A negative number in the table stands for an optional left empty, here and for the engine
    // below.
    if (node >= 0) rec->sample_size_node = node;
    if (engine >= 0) rec->engine = VNTEng(engine);
    SamplingSettingsWidget panel(nullptr, rec);
    QCOMPARE(panel.ui->selected_advanced_settings_description_label->text(), text);
    // The function returns no value exactly when the label is empty, so an empty string is never
    // passed off as a summary.
    QCOMPARE(panel._get_advanced_settings_description_text().has_value(), !text.isEmpty());
}

void TestSamplingSettings::panel_advanced_accepted_takes_new_record() {
    auto rec = record(QStringLiteral("Top"), 1000, 10, 10000);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.display();
    // A copy of the values for the check after the dialog, since rec itself must come through
    // unchanged.
    const SamplingSettings before = *rec;
    bool seen = false, parent_is_panel = false, is_copy = false, same_values = false;
    // Has to come before the click on the Advanced button. The lambda may capture locals by
    // reference because that click returns after the dialog has closed, with this function still
    // active.
    on_next_modal<AdvancedSettingsDialog>([&](AdvancedSettingsDialog* d) {
        // Observed here, checked after exec: a failed check must not leave the dialog open.
        seen = true;
        parent_is_panel = d->parent == &panel;
        is_copy = d->_sampling_settings.get() != rec.get();
        same_values = *d->_sampling_settings == *rec;
        d->ui->engine_combo_box->setCurrentIndex(2);  // DASK
        // The commas are meant to be there: the text goes through the same parsing as typed input
        // and has to arrive as the number 500000.
        d->ui->read_rows_node_combo->setCurrentText(QStringLiteral("500,000"));
        d->ui->sampling_technique_combobox->setCurrentText(QStringLiteral("Bottom"));
        d->ui->run_steps_only_on_cloud_checkbox->setChecked(true);
        QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    // Blocks inside the dialog's own event loop until the poller's click on OK closes it, so the
    // checks below see the finished state.
    QTest::mouseClick(panel.ui->advanced_settings_push_button, Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY(parent_is_panel);
    QVERIFY(is_copy);  // a copy with the same values
    QVERIFY(same_values);
    const SettingsPtr now = panel.get_selected_sampling_settings();
    // On OK the panel takes the dialog's record as its own. Code that kept the old pointer from
    // before would go on seeing the old values, so ask the panel again after each round of the
    // dialog.
    QVERIFY(now.get() != rec.get());
    QVERIFY(*rec == before);  // the panel's old record was never edited
    QCOMPARE(now->engine, std::optional<VNTEng>(VNTEng::DASK));
    QCOMPARE(now->sample_size_node, std::optional<qint64>(500000));
    QCOMPARE(now->sampling_technique, QStringLiteral("Bottom"));
    QVERIFY(now->run_steps_only_on_cloud);
    QCOMPARE(panel.ui->sampling_technique_combobox->currentText(), QStringLiteral("Bottom"));
    QCOMPARE(panel.ui->selected_advanced_settings_description_label->text(),
             QStringLiteral("Read Rows in Node: 500000, Engine : DASK"));
    // Later panel edits go to the new record.
    paste_into(panel.ui->read_rows_app_line_edit, QStringLiteral("4,321"));
    QCOMPARE(*now->sample_size_app, 4321.0);
    // The old record keeps its 1000 rows, which shows that the panel no longer writes to it.
    QCOMPARE(*rec->sample_size_app, 1000.0);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestSamplingSettings::panel_advanced_rejected_changes_nothing() {
    auto rec = record(QStringLiteral("Top"), 1000, 10, 10000);
    SamplingSettingsWidget panel(nullptr, rec);
    panel.display();
    const SamplingSettings before = *rec;
    const QString rows_before = panel.ui->read_rows_app_line_edit->text();
    const QString summary_before = panel.ui->selected_advanced_settings_description_label->text();
    bool seen = false;
    on_next_modal<AdvancedSettingsDialog>([&](AdvancedSettingsDialog* d) {
        seen = true;
        // The three edits that follow do change the dialog's record at once; cancelling does not
        // undo them. The panel is unaffected because it handed over a copy and throws that copy
        // away on Cancel.
        d->ui->engine_combo_box->setCurrentIndex(5);
        d->ui->read_rows_node_combo->setCurrentText(QStringLiteral("9,000"));
        d->ui->read_percentage_app_spin_box->setValue(50);
        QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTest::mouseClick(panel.ui->advanced_settings_push_button, Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(panel.get_selected_sampling_settings().get(), rec.get());
    QVERIFY(*rec == before);
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), rows_before);
    // Without the copy, the 50 % set in the dialog would show here in place of 10.
    QCOMPARE(panel.ui->read_percentage_app_spin_box->value(), 10);
    QCOMPARE(panel.ui->selected_advanced_settings_description_label->text(), summary_before);
}

// Shown, the advanced dialog is wide enough for its title and the application's name beside it.
void TestSamplingSettings::dialog_shows_its_whole_title() {
    AdvancedSettingsDialog dialog(nullptr, record(QStringLiteral("Top"), 1000, 100, 5000));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QFont bar = dialog.font();
    // Window titles are often drawn in bold and outside Qt's control, so the width is estimated
    // with a bold version of the dialog's font.
    bar.setBold(true);
    QVERIFY2(dialog.width() > QFontMetrics(bar).horizontalAdvance(dialog.windowTitle() + QStringLiteral(" \u2014 Vantora AI")),
             qPrintable(QString::number(dialog.width())));
}

// A counted total is written whole; an estimate keeps its "~" and rounding.
void TestSamplingSettings::advanced_total_whole_when_counted() {
    auto rec = record(QStringLiteral("Top"), 1000, 100, 3376);
    // The third argument says that the total was really counted. The total is then shown exactly,
    // and without the argument it is treated as an estimate. Each dialog gets its own copy of the
    // record, so neither can affect the other.
    AdvancedSettingsDialog counted(nullptr, std::make_shared<SamplingSettings>(*rec), true);
    QCOMPARE(counted.ui->estimated_total_rows_label->text(), kBoldStart + QStringLiteral("3,376") + kBoldEnd);
    AdvancedSettingsDialog estimated(nullptr, std::make_shared<SamplingSettings>(*rec));
    // The estimate is rounded to two significant digits, 3,376 to 3,400, and marked with "~".
    QCOMPARE(estimated.ui->estimated_total_rows_label->text(), kBoldStart + QStringLiteral("~3,400") + kBoldEnd);
}

void TestSamplingSettings::panel_german_locale_keeps_commas() {
    const QLocale saved;
    // New QLocale objects take this default, so text built with the system's usual grouping would
    // come out as "1.000.000" and would no longer parse as a count.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto rec = record(QStringLiteral("Top"), 1000000, 100, 5000000);
    SamplingSettingsWidget panel(nullptr, rec);
    AdvancedSettingsDialog dialog(nullptr, std::make_shared<SamplingSettings>(*rec));
    // Restored before the comparisons, because a failing QCOMPARE leaves the function at once and
    // would otherwise pass the German default on to the tests that follow.
    QLocale::setDefault(saved);
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), QStringLiteral("1,000,000"));
    QCOMPARE(dialog.ui->read_rows_app_line_edit->text(), QStringLiteral("1,000,000"));
    QCOMPARE(dialog.ui->estimated_total_rows_label->text(), kBoldStart + QStringLiteral("~5,000,000") + kBoldEnd);
}

void TestSamplingSettings::panel_set_read_rows_count_with_rounding_data() {
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("app");
    // Rounds to two significant digits, so 1234567 becomes 1200000. 42 has just two digits and
    // stays as it is.
    QTest::newRow("rounded") << qint64(1234567) << "1,200,000" << 1200000.0;
    QTest::newRow("small kept") << qint64(42) << "42" << 42.0;
    // Zero is a special case with a value of its own, 100 rows, and not the 1 that the record puts
    // in place of a typed 0.
    QTest::newRow("zero becomes 100") << qint64(0) << "100" << 100.0;
}

void TestSamplingSettings::panel_set_read_rows_count_with_rounding() {
    QFETCH(qint64, rows);
    QFETCH(QString, text);
    QFETCH(double, app);
    auto rec = record(QStringLiteral("Top"), 10000);
    SamplingSettingsWidget panel(nullptr, rec);
    QSignalSpy edits(panel.ui->read_rows_app_line_edit, &QLineEdit::textChanged);
    // Writes the text with signals on, so the record receives the rounded number by way of the
    // field's handler. The app value below would still be 10000 if the text had been set with
    // signals blocked.
    panel.__set_read_rows_count_with_rounding(rows);
    QCOMPARE(panel.ui->read_rows_app_line_edit->text(), text);
    QCOMPARE(edits.count(), 1);  // signals live: the row handler ran on the new text
    QCOMPARE(*rec->sample_size_app, app);
}

// ======================================================================================================
// Advanced dialog

void TestSamplingSettings::dialog_opening_data() {
    QTest::addColumn<QString>("technique");
    QTest::addColumn<int>("engine");  // -1: none
    QTest::addColumn<qint64>("total");  // -1: unknown
    QTest::addColumn<qint64>("bytes");  // -1: none
    QTest::addColumn<QString>("shown_technique");
    QTest::addColumn<QString>("shown_engine");
    // Expected handler runs while the dialog is being built. The combos already stand on their
    // first items, "All" and "Auto", when the handlers are connected, so a run happens only if the
    // record asks for another item: once for "Random", not at all for "All".
    QTest::addColumn<int>("technique_runs");
    QTest::addColumn<int>("engine_runs");
    QTest::addColumn<QString>("total_text");
    QTest::addColumn<QString>("size_text");
    QTest::newRow("random runs the handler once")
        << "Random" << -1 << qint64(1234567) << qint64(245366784) << "Random" << "Auto" << 1 << 0 << "~1,200,000"
        << "234 MB";
    // Below 1024 the size is given in bytes. In the row above, 245366784 is 234 times 1024 times
    // 1024 and so gives exactly "234 MB".
    QTest::newRow("rapids dask") << "All" << int(VNTEng::RAPIDS_DASK) << qint64(1000000) << qint64(1000) << "All"
                                 << "RAPIDS+DASK" << 0 << 1 << "~1,000,000" << "1000 bytes";
    // 999 rounds up to ~1,000 at two significant digits. Both combos want their first item here,
    // so neither handler runs.
    QTest::newRow("all auto runs nothing") << "All" << int(VNTEng::AUTO) << qint64(999) << qint64(2048) << "All"
                                           << "Auto" << 0 << 0 << "~1,000" << "2 KB";
    // The dialog matches names by exact spelling, unlike the panel's initialize(): "TOP" is not
    // found, "All" stays selected and no handler runs, so the record keeps "TOP". A size of 0 is
    // shown as an empty text.
    QTest::newRow("upper case technique not found") << "TOP" << -1 << qint64(50) << qint64(0) << "All" << "Auto" << 0
                                                    << 0 << "~50" << "";
    // Neither total nor size is known. The labels then hold the bold markup with nothing inside
    // it, and the "~" is left out too.
    QTest::newRow("unknown total") << "Bottom" << int(VNTEng::SPARK) << qint64(-1) << qint64(-1) << "Bottom"
                                   << "Spark" << 1 << 1 << "" << "";
}

void TestSamplingSettings::dialog_opening() {
    QFETCH(QString, technique);
    QFETCH(int, engine);
    QFETCH(qint64, total);
    QFETCH(qint64, bytes);
    QFETCH(QString, shown_technique);
    QFETCH(QString, shown_engine);
    QFETCH(int, technique_runs);
    QFETCH(int, engine_runs);
    QFETCH(QString, total_text);
    QFETCH(QString, size_text);
    auto rec = record(technique, 500, 10, total < 0 ? std::optional<qint64>() : std::optional<qint64>(total));
    if (engine >= 0) rec->engine = VNTEng(engine);
    if (bytes >= 0) rec->total_size_in_bytes = bytes;
    // Declared outside the block below, so the dialog outlives the counter and can be examined
    // once the hook is gone.
    std::unique_ptr<AdvancedSettingsDialog> dialog;
    int tech_count = 0, eng_count = 0;
    {
        // Created before the dialog, because the emissions of interest happen inside its
        // constructor, where no QSignalSpy could have been attached yet.
        ComboEmissionCounter counter;
        dialog = std::make_unique<AdvancedSettingsDialog>(nullptr, rec);
        tech_count = counter.count(QStringLiteral("sampling_technique_combobox"));
        eng_count = counter.count(QStringLiteral("engine_combo_box"));
    }
    QCOMPARE(tech_count, technique_runs);
    QCOMPARE(eng_count, engine_runs);
    // The dialog edits the given record in place. The one who opens it has to pass a copy if
    // Cancel is to leave the original alone, as the panel does.
    QCOMPARE(dialog->_sampling_settings.get(), rec.get());
    QCOMPARE(dialog->ui->sampling_technique_combobox->currentText(), shown_technique);
    QCOMPARE(dialog->ui->engine_combo_box->currentText(), shown_engine);
    // The handler run must store the same engine again. The rows without an engine are not checked
    // here.
    if (engine >= 0) QCOMPARE(rec->engine, std::optional<VNTEng>(VNTEng(engine)));
    QCOMPARE(rec->sampling_technique, technique);  // stored as given, also by the handler run
    QCOMPARE(dialog->ui->estimated_total_rows_label->text(), kBoldStart + total_text + kBoldEnd);
    QCOMPARE(dialog->ui->file_size_label->text(), kBoldStart + size_text + kBoldEnd);
    QVERIFY(dialog->ui->file_info_group_box->isVisibleTo(dialog.get()));
    QCOMPARE(dialog->ui->read_rows_app_line_edit->text(), QStringLiteral("500"));
    // The record holds no node count, and the dialog shows that as "All".
    QCOMPARE(dialog->ui->read_rows_node_combo->currentText(), QStringLiteral("All"));
    QCOMPARE(dialog->ui->read_percentage_app_spin_box->value(), 10);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Advanced Sampling Dialog"));
    QVERIFY(dialog->isHidden());  // built, not shown
}

void TestSamplingSettings::dialog_combo_items_and_icon() {
    auto rec = record(QStringLiteral("Top"), std::nullopt);
    rec->run_steps_only_on_cloud = true;
    AdvancedSettingsDialog dialog(nullptr, rec);
    QVERIFY(!dialog.windowIcon().isNull());
    QComboBox* technique = dialog.ui->sampling_technique_combobox;
    const QStringList texts{"All", "Top", "Random", "Bottom"};
    QCOMPARE(technique->count(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(technique->itemText(i), texts[i]);
        // No data on these items, so the dialog has to go by the text. The panel's combo has the
        // same four texts but stores an upper-case name with each.
        QVERIFY(!technique->itemData(i).isValid());
        QVERIFY(!technique->itemIcon(i).isNull());
    }
    const QStringList engines{"Auto", "Pandas", "DASK", "RAPIDS", "RAPIDS+DASK", "Spark"};
    const QList<VNTEng> members{VNTEng::AUTO, VNTEng::PANDAS, VNTEng::DASK, VNTEng::RAPIDS, VNTEng::RAPIDS_DASK,
                                VNTEng::SPARK};
    QComboBox* engine = dialog.ui->engine_combo_box;
    QCOMPARE(engine->count(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(engine->itemText(i), engines[i]);
        // The exact type matters: the items have to hold VNTEng itself and not an int, as findData
        // is called with a VNTEng in the check below.
        QCOMPARE(engine->itemData(i).metaType(), QMetaType::fromType<VNTEng>());
        QCOMPARE(engine->itemData(i).value<VNTEng>(), members[i]);
        QCOMPARE(engine->findData(QVariant::fromValue(members[i])), i);
    }
    QComboBox* node = dialog.ui->read_rows_node_combo;
    QCOMPARE(node->count(), 1);
    QCOMPARE(node->itemText(0), QStringLiteral("All"));
    QCOMPARE(node->itemData(0).toString(), QStringLiteral("All"));
    // No rows in the app: the form's sample stays.
    QCOMPARE(dialog.ui->read_rows_app_line_edit->text(), QStringLiteral("100,000"));
    QVERIFY(dialog.ui->run_steps_only_on_cloud_checkbox->isChecked());
    // The dialog leaves the form's lower limit of 0 in place and does not raise it to the panel's
    // 1.
    QCOMPARE(dialog.ui->read_percentage_app_spin_box->minimum(), 0);
}

void TestSamplingSettings::dialog_refresh_never_runs_edit_handlers() {
    auto rec = record(QStringLiteral("Top"), 2000, 20, 10000);
    rec->sample_size_node = 5000;
    AdvancedSettingsDialog dialog(nullptr, rec);
    QSignalSpy pct(dialog.ui->read_percentage_app_spin_box, &QSpinBox::valueChanged);
    QSignalSpy rows(dialog.ui->read_rows_app_line_edit, &QLineEdit::textChanged);
    QSignalSpy node(dialog.ui->read_rows_node_combo, &QComboBox::currentTextChanged);
    // Writes to the record behind the dialog's back, so the widgets are out of date until
    // _apply_data() copies the values over.
    rec->sample_size_app = 3000;
    rec->sample_size_app_percentage = 30;
    rec->sample_size_node = 7000;
    dialog._apply_data();
    // No signal may leave the three inputs during a refresh. If one did, its handler would write
    // to the record and refresh again while the first refresh was only half done.
    QCOMPARE(pct.count(), 0);
    QCOMPARE(rows.count(), 0);
    QCOMPARE(node.count(), 0);
    QCOMPARE(dialog.ui->read_rows_app_line_edit->text(), QStringLiteral("3,000"));
    QCOMPARE(dialog.ui->read_rows_node_combo->currentText(), QStringLiteral("7,000"));
    QCOMPARE(dialog.ui->read_rows_node_combo->count(), 1);  // no item added
    QCOMPARE(dialog.ui->read_percentage_app_spin_box->value(), 30);
    QCOMPARE(rec->sample_size_app_percentage, 30);
}

void TestSamplingSettings::dialog_rows_app_edits() {
    auto rec = record(QStringLiteral("Top"), 10000, 1, 1000000);
    AdvancedSettingsDialog dialog(nullptr, rec);
    // Shown because the edits below come by keyboard and clipboard, which need a field that can
    // take the focus.
    dialog.show();
    QLineEdit* le = dialog.ui->read_rows_app_line_edit;
    QSignalSpy edits(le, &QLineEdit::textChanged);
    paste_into(le, QStringLiteral("12,345"));
    QCOMPARE(edits.count(), 1);
    QCOMPARE(*rec->sample_size_app, 12345.0);
    QCOMPARE(rec->sample_size_app_percentage, 1);  // follows the rows, to the nearest
    QCOMPARE(le->text(), QStringLiteral("12,345"));
    // Digit by digit, and a typed comma that the refresh replaces.
    clear_by_keys(le);
    // The cleared field is no count, so the record holds on to the last one until the first digit
    // is typed.
    QCOMPARE(*rec->sample_size_app, 12345.0);
    type_text(le, QStringLiteral("98"));
    QCOMPARE(*rec->sample_size_app, 98.0);
    type_text(le, QStringLiteral("76"));
    QCOMPARE(le->text(), QStringLiteral("9,876"));
    type_text(le, QStringLiteral(","));
    QCOMPARE(le->text(), QStringLiteral("9,876"));
    // Not a count: kept as typed, record unchanged.
    for (const QString& bad : {QStringLiteral("-"), QStringLiteral("x"), QStringLiteral(" ")}) {
        clear_by_keys(le);
        type_text(le, bad);
        QCOMPARE(le->text(), bad);
        // 9876 is the last count that was accepted. Neither the emptied field nor the bad
        // character after it may replace it.
        QCOMPARE(*rec->sample_size_app, 9876.0);
    }
    paste_into(le, QStringLiteral("0000"));
    // The same minimum of one row as in the panel, since both hand the 0 to the record.
    QCOMPARE(*rec->sample_size_app, 1.0);
}

void TestSamplingSettings::dialog_rows_node_edits_data() {
    QTest::addColumn<qint64>("total");  // -1: none
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("node_after");  // -1: none
    QTest::addColumn<QString>("shown");
    QTest::newRow("typed count") << qint64(1000000) << "250,000" << qint64(250000) << "250,000";
    QTest::newRow("ungrouped count") << qint64(1000000) << "250000" << qint64(250000) << "250,000";
    // "All" is turned into a number, the known total. Without a total, in the next row, the stored
    // 4321 has to be dropped and not kept, since "All" could no longer mean that count.
    QTest::newRow("All with total") << qint64(1000000) << "All" << qint64(1000000) << "All";
    QTest::newRow("All without total") << qint64(-1) << "All" << qint64(-1) << "All";
    // An empty text means all rows, and so does any text that is no count. The text itself stays
    // as the user left it, so a half-typed entry is not overwritten.
    QTest::newRow("empty with total") << qint64(800) << "" << qint64(800) << "";
    QTest::newRow("other text") << qint64(800) << "lots" << qint64(800) << "lots";
}

void TestSamplingSettings::dialog_rows_node_edits() {
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QFETCH(qint64, node_after);
    QFETCH(QString, shown);
    auto rec = record(QStringLiteral("Top"), 100, 1, total < 0 ? std::optional<qint64>() : std::optional<qint64>(total));
    // Starts with a count that no row expects afterwards, so a handler that did nothing would be
    // noticed.
    rec->sample_size_node = 4321;
    AdvancedSettingsDialog dialog(nullptr, rec);
    QCOMPARE(dialog.ui->read_rows_node_combo->currentText(), QStringLiteral("4,321"));
    QSignalSpy app_edits(dialog.ui->read_rows_app_line_edit, &QLineEdit::textChanged);
    dialog.ui->read_rows_node_combo->setCurrentText(text);
    QCOMPARE(rec->sample_size_node.value_or(-1), node_after);
    QCOMPARE(dialog.ui->read_rows_node_combo->currentText(), shown);
    QCOMPARE(app_edits.count(), 0);
    // Choosing the "All" item from the list.
    if (text == QLatin1String("lots")) {
        dialog.ui->read_rows_node_combo->setCurrentText(QStringLiteral("12"));
        QCOMPARE(rec->sample_size_node, std::optional<qint64>(12));
        // Setting text in an editable combo does not move the current index, which may still be 0.
        // Going to -1 first makes the choice of item 0 a real change that emits signals.
        dialog.ui->read_rows_node_combo->setCurrentIndex(-1);
        dialog.ui->read_rows_node_combo->setCurrentIndex(0);
        QCOMPARE(dialog.ui->read_rows_node_combo->currentText(), QStringLiteral("All"));
        QCOMPARE(rec->sample_size_node, std::optional<qint64>(800));
    }
}

void TestSamplingSettings::dialog_engine_change_only_sets_engine() {
    auto rec = record(QStringLiteral("Top"), 2000, 20, 10000);
    AdvancedSettingsDialog dialog(nullptr, rec);
    dialog.ui->read_rows_app_line_edit->setText(QStringLiteral("typed, not applied"));  // a refresh would rewrite it
    // Taken after the text is set, so the comparison further down covers the engine change alone.
    const SamplingSettings before = *rec;
    // Index 3 is RAPIDS in the dialog's item order.
    dialog.ui->engine_combo_box->setCurrentIndex(3);
    QCOMPARE(rec->engine, std::optional<VNTEng>(VNTEng::RAPIDS));
    QCOMPARE(dialog._get_selected_engine(), VNTEng::RAPIDS);
    // Comparing against a whole expected record catches a change to any field, where a check on
    // the engine alone would miss the others.
    SamplingSettings expected = before;
    expected.engine = VNTEng::RAPIDS;
    QVERIFY(*rec == expected);
    QCOMPARE(dialog.ui->read_rows_app_line_edit->text(), QStringLiteral("typed, not applied"));
}

void TestSamplingSettings::dialog_technique_and_percentage_edits() {
    auto rec = record(QStringLiteral("Top"), 2000, 20, 10000);
    AdvancedSettingsDialog dialog(nullptr, rec);
    dialog.show();
    // Percentage: the record computes the rows, the refresh shows them; the box does not fire again.
    QSpinBox* box = dialog.ui->read_percentage_app_spin_box;
    QSignalSpy changes(box, &QSpinBox::valueChanged);
    box->setValue(25);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(rec->sample_size_app_percentage, 25);
    // 25 % of the 10,000 total. The earlier 2000 rows play no part in it.
    QCOMPARE(*rec->sample_size_app, 2500.0);
    QCOMPARE(dialog.ui->read_rows_app_line_edit->text(), QStringLiteral("2,500"));
    // 0 is in the box's range; the record holds at least 1 % and the refresh shows that.
    box->setValue(0);
    // The record raises 0 to 1, and the box is then written from the record. This is the one
    // visible difference between what was entered and what is kept.
    QCOMPARE(rec->sample_size_app_percentage, 1);
    QCOMPARE(box->value(), 1);
    // Technique through the record's operation: "All" makes it all rows, shown at once.
    dialog.ui->sampling_technique_combobox->setCurrentIndex(0);
    QCOMPARE(dialog._get_selected_sampling_technique(), QStringLiteral("All"));
    QCOMPARE(rec->sampling_technique, QStringLiteral("All"));
    QCOMPARE(rec->sample_size_app_percentage, 100);
    QCOMPARE(box->value(), 100);
    // The rows become the full total, not the 1 % from the step before.
    QCOMPARE(dialog.ui->read_rows_app_line_edit->text(), QStringLiteral("10,000"));
    QVERIFY(dialog.ui->read_rows_app_line_edit->isEnabled());  // the dialog enables or disables nothing
    {
        // The hook goes live for this one change, which the handler's own refresh could otherwise
        // repeat by setting the combo again.
        ComboEmissionCounter counter;
        dialog.ui->sampling_technique_combobox->setCurrentIndex(2);
        QCOMPARE(counter.count(QStringLiteral("sampling_technique_combobox")), 1);  // the re-entry stops at once
    }
    QCOMPARE(rec->sampling_technique, QStringLiteral("Random"));
}

void TestSamplingSettings::dialog_selected_sampling_settings() {
    auto rec = record();
    AdvancedSettingsDialog dialog(nullptr, rec);
    QVERIFY(!rec->run_steps_only_on_cloud);
    dialog.ui->run_steps_only_on_cloud_checkbox->setChecked(true);
    QVERIFY(!rec->run_steps_only_on_cloud);  // no handler: only the result copies it
    // The call returns the same record and, on the way, copies the check box into it. A reader of
    // the record who skips this call sees the old flag.
    QCOMPARE(dialog.selected_sampling_settings().get(), rec.get());
    QVERIFY(rec->run_steps_only_on_cloud);
    // Unchecking is tested as well, because a copy that only ever set the flag would pass the
    // first half.
    dialog.ui->run_steps_only_on_cloud_checkbox->setChecked(false);
    QCOMPARE(dialog.selected_sampling_settings().get(), rec.get());
    QVERIFY(!rec->run_steps_only_on_cloud);
}

void TestSamplingSettings::dialog_exec_results_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("ok") << "ok" << int(QDialog::Accepted);
    QTest::newRow("cancel") << "cancel" << int(QDialog::Rejected);
    // Escape closes the dialog through QDialog's own reject and needs no button. It has to give
    // the same result as Cancel, as the panel throws away the copy in both cases.
    QTest::newRow("escape") << "escape" << int(QDialog::Rejected);
}

void TestSamplingSettings::dialog_exec_results() {
    QFETCH(QString, action);
    QFETCH(int, result);
    AdvancedSettingsDialog dialog(nullptr, record());
    bool seen = false;
    // Armed ahead of exec(), which does not return until one of these actions has closed the
    // dialog.
    on_next_modal<AdvancedSettingsDialog>([&](AdvancedSettingsDialog* d) {
        seen = true;
        if (action == QLatin1String("ok"))
            QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        else if (action == QLatin1String("cancel"))
            QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        else
            QTest::keyClick(d, Qt::Key_Escape);
    });
    QCOMPARE(dialog.exec(), result);
    QVERIFY(seen);
}

void TestSamplingSettings::dialog_reject_undoes_nothing() {
    auto rec = record(QStringLiteral("Top"), 2000, 20, 10000);
    AdvancedSettingsDialog dialog(nullptr, rec);
    on_next_modal<AdvancedSettingsDialog>([](AdvancedSettingsDialog* d) {
        d->ui->read_percentage_app_spin_box->setValue(50);
        d->ui->engine_combo_box->setCurrentIndex(1);
        // Called directly rather than through a button, so the test covers reject() itself.
        d->reject();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    // The edits went into the record as they were made and stay there: 50 % of 10,000 is 5000
    // rows. Being able to cancel thus depends on handing the dialog a copy.
    QCOMPARE(rec->sample_size_app_percentage, 50);
    QCOMPARE(*rec->sample_size_app, 5000.0);
    QCOMPARE(rec->engine, std::optional<VNTEng>(VNTEng::PANDAS));
}

void TestSamplingSettings::dialog_help_button_shows_tool_tip() {
    AdvancedSettingsDialog dialog(nullptr, record());
    dialog.show();
    // Set up before the click, as the click blocks while the help box is open and the answerer's
    // timer is what closes it.
    BoxAnswerer answerer;
    QTest::mouseClick(dialog.ui->run_steps_only_on_cloud_help_button, Qt::LeftButton);
    QCOMPARE(answerer.seen, 1);
    QCOMPARE(answerer.title, QStringLiteral("Help"));
    // The box shows the same text as the button's tool tip, blank at the end included.
    QCOMPARE(answerer.text, kHelpTip);
}

void TestSamplingSettings::dialog_set_read_rows_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<bool>("rounding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("stored");
    // Two significant digits again: 1234567 becomes 1200000, and 987654 in the node rows becomes
    // 990000.
    QTest::newRow("app rounded") << "app" << qint64(1234567) << true << "1,200,000" << qint64(1200000);
    QTest::newRow("app exact") << "app" << qint64(1234567) << false << "1,234,567" << qint64(1234567);
    QTest::newRow("node rounded") << "node" << qint64(987654) << true << "990,000" << qint64(990000);
    QTest::newRow("node exact") << "node" << qint64(987654) << false << "987,654" << qint64(987654);
}

void TestSamplingSettings::dialog_set_read_rows() {
    QFETCH(QString, target);
    QFETCH(qint64, rows);
    QFETCH(bool, rounding);
    QFETCH(QString, text);
    QFETCH(qint64, stored);
    // Under a locale grouping with points the written text must still read back as the count.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto rec = record(QStringLiteral("Top"), 10);
    AdvancedSettingsDialog dialog(nullptr, rec);
    if (target == QLatin1String("app")) {
        // Rounding is the default of the second argument. Calling with one argument in this branch
        // checks that default as well as the rounding.
        if (rounding)
            dialog.__set_read_rows_app(rows);
        else
            dialog.__set_read_rows_app(rows, false);
        QCOMPARE(dialog.ui->read_rows_app_line_edit->text(), text);
        QCOMPARE(*rec->sample_size_app, double(stored));  // the field's handler ran on the new text
    } else {
        if (rounding)
            dialog.__set_read_rows_node(rows);
        else
            dialog.__set_read_rows_node(rows, false);
        // The written text goes back through the handler's parser. Grouped the German way it would
        // be refused, and the node would be taken as all rows instead of the count.
        QCOMPARE(dialog.ui->read_rows_node_combo->currentText(), text);
        QCOMPARE(rec->sample_size_node, std::optional<qint64>(stored));
    }
    QLocale::setDefault(saved);
}

void TestSamplingSettings::dialog_get_selected_sample_sizes() {
    auto rec = record(QStringLiteral("Top"), 10, 1, 5000);
    AdvancedSettingsDialog dialog(nullptr, rec);
    QLineEdit* le = dialog.ui->read_rows_app_line_edit;
    QComboBox* node = dialog.ui->read_rows_node_combo;

    {
        // With signals blocked the text does not reach the handler, so the record keeps 10. The
        // getter can then return 12345 only by reading the field itself.
        const QSignalBlocker b(le);
        le->setText(QStringLiteral("12,345"));
    }
    QCOMPARE(dialog._get_selected_sample_size_app(), qint64(12345));
    QCOMPARE(le->text(), QStringLiteral("12,345"));
    {
        const QSignalBlocker b(le);
        le->setText(QStringLiteral("abc"));
    }
    // Attached after the blocked write, so it counts nothing but the clearing done by the getter.
    QSignalSpy app_edits(le, &QLineEdit::textChanged);
    // Reading has a side effect here: a text that is no count gives 0 and also empties the field.
    // Do not call it merely to look while the user may still be typing.
    QCOMPARE(dialog._get_selected_sample_size_app(), qint64(0));
    QCOMPARE(le->text(), QString());
    QCOMPARE(app_edits.count(), 1);  // cleared with signals live; the handler changed nothing
    QCOMPARE(*rec->sample_size_app, 10.0);

    {
        const QSignalBlocker b(node);
        node->setCurrentText(QStringLiteral("3,000"));
    }
    // The node getter reads the combo's text in the same way and understands the group commas.
    QCOMPARE(dialog._get_selected_sample_size_node(), qint64(3000));
    // "All" is no count: the combo is emptied and its handler takes that as all rows.
    {
        const QSignalBlocker b(node);
        node->setCurrentText(QStringLiteral("All"));
    }
    // 77 differs from the total of 5000, so the last check can tell whether the handler really ran
    // after the combo was emptied.
    rec->sample_size_node = 77;
    QCOMPARE(dialog._get_selected_sample_size_node(), qint64(0));
    QCOMPARE(node->currentText(), QString());
    QCOMPARE(rec->sample_size_node, std::optional<qint64>(5000));
}

void TestSamplingSettings::dialog_set_read_percentage_blocked() {
    auto rec = record(QStringLiteral("Top"), 2000, 20, 10000);
    AdvancedSettingsDialog dialog(nullptr, rec);
    QSignalSpy changes(dialog.ui->read_percentage_app_spin_box, &QSpinBox::valueChanged);
    // Moves the box with its signals blocked, so the record stays at 20 % while the box shows 42.
    // Code that calls this has to bring the record into line itself.
    dialog._set_read_percentage_app_spin_box(42);
    QCOMPARE(dialog.ui->read_percentage_app_spin_box->value(), 42);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(rec->sample_size_app_percentage, 20);
    dialog._set_read_percentage_app_spin_box(250);  // held to the box's range
    QCOMPARE(dialog.ui->read_percentage_app_spin_box->value(), 100);
    QCOMPARE(changes.count(), 0);
}

// The .moc file is included at the end because the class with Q_OBJECT is defined in this source
// and not in a header, and its generated code needs the full definition above it.
VNT_TEST_MAIN(TestSamplingSettings)
#include "test_sampling_settings.moc"
