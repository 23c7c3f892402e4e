// The profile tab end to end: a real local worker writes the report over every row of a 50 000-row file, the tab
// waits for it on its own session, downloads it into the private folder and shows it in the embedded browser
// (offscreen). Figures are checked against pandas on the same file.
#include "file_dialog_answer.h"
#include "manual_clock.h"
#include "real_worker.h"
#include "sheet_fixture.h"
#include "special_files.h"
#include "step_cases.h"
#include "tab_fixture.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/file_dialogs.h"
#include "base/signal_hub.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "sheet/sheet_pane_jobs.h"
#include "tabs/profile_pane.h"

#include "vantoracore/core_def.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cmath>
#include <random>

using namespace vantoracore;

namespace {

// WebEngine needs shared GL contexts, set before the application object that the shared main makes.
const bool g_share_contexts = [] {
    // The initialiser of a namespace-scope constant runs before main, which is early enough for
    // this attribute.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// Five times the 10000 rows that the application keeps as its sample, so a report made from the
// sample would show in the row count.
constexpr int kRows = 50000;

// Quotes a field that holds a quote or a comma and doubles the inner quotes: &<>" becomes "&<>""".
// Line breaks are not handled, and the fixture has none inside a value.
QString csv_quote(const QString& v) {
    if (v.contains(QLatin1Char('"')) || v.contains(QLatin1Char(',')))
        return QLatin1Char('"') + QString(v).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + QLatin1Char('"');
    return v;
}

// A seeded table: unique ids, a float with missing values, zeros and negatives, small ints, a text column with
// one clear favourite, a column named "<script>" whose favourite value is &<>", dates, booleans and a constant.
QByteArray fixture_csv() {
    // The fixed seed repeats the engine's sequence, but the standard leaves the distributions'
    // algorithms to the library. The expected figures are therefore computed from the written file
    // and not hard-coded.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> pct(0, 99), qty(0, 20), day(0, 364), cents(-50000, 250000);
    const QStringList cities = {QStringLiteral("Oslo"), QStringLiteral("Lima"), QStringLiteral("Kyiv"), QStringLiteral("Doha")};
    const QStringList odd = {QStringLiteral("&<>\""), QStringLiteral("a&b"), QStringLiteral("<i>x</i>"), QStringLiteral("plain")};
    QString out = QStringLiteral("id,amount,qty,city,<script>,when,flag,k\n");
    const QDate start(2023, 1, 1);
    for (int r = 0; r < kRows; ++r) {
        const int p = pct(rng);
        QString amount;
        // p from 0 to 4 leaves the amount empty, about 5 % of rows; 5 to 9 gives 0.0; the rest is
        // a number of cents divided by 100, from -500.00 to 2500.00.
        if (p >= 5) amount = p < 10 ? QStringLiteral("0.0") : QString::number(cents(rng) / 100.0, 'f', 2);
        const int c = pct(rng);
        // Out of 100 draws, 3 leave the city empty, 52 give Oslo, 20 Lima, 15 Kyiv and 10 Doha.
        // The wide lead of Oslo rules out a tie for the most frequent value.
        const QString city = c < 3 ? QString() : cities[c < 55 ? 0 : c < 75 ? 1 : c < 90 ? 2 : 3];
        const int o = pct(rng);
        // The shares are 45, 25, 20 and 10 in 100, so the value made purely of characters that
        // HTML escapes is the favourite and appears in the report as the top value.
        const QString weird = odd[o < 45 ? 0 : o < 70 ? 1 : o < 90 ? 2 : 3];
        // The literal 7 at the end is the constant column k. The header's order must match the
        // order of the fields here.
        out += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,7\n")
                   .arg(r)
                   .arg(amount)
                   .arg(qty(rng))
                   .arg(city, csv_quote(weird), start.addDays(day(rng)).toString(Qt::ISODate),
                        pct(rng) < 30 ? QStringLiteral("True") : QStringLiteral("False"));
    }
    return out.toUtf8();
}

// pandas' figures on the whole file: {column: {count, missing, mean, std, min, 25%, 50%, 75%, max, distinct, top}}.
QJsonObject pandas_figures(const QString& csv_path, const QString& dir) {
    // The script goes into the caller's folder and prints one JSON object. A failure at any step
    // gives an empty object, which the caller checks before it compares figures.
    const QString script = dir + QStringLiteral("/figures.py");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) return {};
    // These pandas calls leave missing values out, and std divides by n - 1. Booleans are kept out
    // of the numeric branch by name, because is_numeric_dtype accepts them too. The histogram has
    // ten equal bins between the smallest and largest value.
    f.write(R"PY(
import json, sys
import numpy as np
import pandas as pd
df = pd.read_csv(sys.argv[1])
out = {}
for c in df.columns:
    s = df[c]
    d = {"count": int(s.count()), "missing": int(s.isna().sum()), "distinct": int(s.nunique())}
    if pd.api.types.is_numeric_dtype(s) and not pd.api.types.is_bool_dtype(s):
        q = s.quantile([0.25, 0.5, 0.75])
        counts, edges = np.histogram(s.dropna(), bins=10)
        d["hist_counts"] = [int(v) for v in counts]
        d["hist_edges"] = [float(v) for v in edges]
        d.update({"mean": float(s.mean()), "std": float(s.std()), "min": float(s.min()), "max": float(s.max()),
                  "25%": float(q[0.25]), "50%": float(q[0.5]), "75%": float(q[0.75])})
    elif s.dtype == object:
        d["top"] = str(s.value_counts().index[0])
        d["freq"] = int(s.value_counts().iloc[0])
    out[c] = d
print(json.dumps(out))
)PY");
    f.close();
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"), {script, csv_path}, vnt_test::ms(120000));
    if (!p.ok()) {
        qWarning("pandas failed: %s", qPrintable(p.failure()));
        return {};
    }
    return QJsonDocument::fromJson(p.out).object();
}

// Lets Qt's HTML parser decode the entities: &amp;&lt;&gt;&quot; comes back as &<>". A value
// written without escaping would lose its tags here and no longer equal the original.
QString unescape(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// The report's figures of one column section: data-stat key -> text.
QHash<QString, QString> column_figures(const QString& html, const QString& escaped_name) {
    QHash<QString, QString> out;
    // The name has to arrive already escaped, as it stands in the attribute; a raw name with an
    // angle bracket would not be found.
    const QString open = QStringLiteral("<section class=\"column\" data-column=\"%1\">").arg(escaped_name);
    const qsizetype a = html.indexOf(open);
    // An unknown column gives an empty hash, which the caller reports under the column's name.
    if (a < 0) return out;
    // The text is cut at the end of this section, because the sections of other columns use the
    // same keys.
    const qsizetype b = html.indexOf(QStringLiteral("</section>"), a);
    const QString part = html.mid(a, b - a);
    // The cell pattern stops at any angle bracket, so a row whose value contains a tag does not
    // match and its key is missing from the result.
    static const QRegularExpression row(QStringLiteral("<tr data-stat=\"([^\"]+)\"><th>[^<]*</th><td>([^<]*)</td></tr>"));
    for (auto it = row.globalMatch(part); it.hasNext();) {
        const auto m = it.next();
        out.insert(m.captured(1), m.captured(2));
    }
    return out;
}

// The histogram table of one column section: (from, to, count) per bin.
QList<std::tuple<double, double, qint64>> column_bins(const QString& html, const QString& escaped_name) {
    QList<std::tuple<double, double, qint64>> out;
    const qsizetype a = html.indexOf(QStringLiteral("<section class=\"column\" data-column=\"%1\">").arg(escaped_name));
    if (a < 0) return out;
    const qsizetype t = html.indexOf(QStringLiteral("<table class=\"bins\">"), a);
    const qsizetype end = html.indexOf(QStringLiteral("</section>"), a);
    // A table that starts after this section's end belongs to a later column, so this column has
    // no bins.
    if (t < 0 || t > end) return out;
    // Cutting at the table's end keeps other three-cell rows of the section out of the bins.
    const QString part = html.mid(t, html.indexOf(QStringLiteral("</table>"), t) - t);
    static const QRegularExpression row(QStringLiteral("<tr><td>([^<]*)</td><td>([^<]*)</td><td>(\\d+)</td></tr>"));
    for (auto it = row.globalMatch(part); it.hasNext();) {
        const auto m = it.next();
        out.append({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toLongLong()});
    }
    return out;
}

// Searches the whole page and takes the first match. Column sections use rows of the same form, so
// the key has to appear in the overview first. A missing key gives an empty string, which
// toLongLong turns into 0.
QString overview_figure(const QString& html, const QString& key) {
    const QRegularExpression row(QStringLiteral("<tr data-stat=\"%1\"><th>[^<]*</th><td>([^<]*)</td></tr>").arg(QRegularExpression::escape(key)));
    return row.match(html).captured(1);
}

// The tolerance is relative for large figures and absolute for small ones: 2500 may differ by
// 2.5e-6, and 0 by 1e-9. A NaN on either side fails, since comparisons with NaN are false.
bool close_enough(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// Receives the local files the desktop would have opened.
class FileUrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name through the meta-object, so handle has to remain a slot
    // with this spelling.
    FileUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "handle"); }
    // The handler is registered for the whole process. Left in place, it would refer to a
    // destroyed object the next time a file link is opened.
    ~FileUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public Q_SLOTS:
    void handle(const QUrl& url) { urls << url; }
};

}  // namespace

// One worker and one loaded table serve the whole run, while init and cleanup give each case a new
// window. The order of the cases matters: the first end-to-end case writes the report that two
// later ones download, and the case that filters the table must undo its filter.
class TestProfilePane : public QObject {
    Q_OBJECT

    std::unique_ptr<TabFixtureWindow> fx;
    vnt_test::WorkerFixture workers;
    QTemporaryDir m_dir;
    CloudNodePtr node;
    std::shared_ptr<WorksheetManager> wsm;
    QString csv_path;
    // Stays empty until report_shows_figures_of_every_row has run. The cases that need it check
    // this first, so they stop at once when run alone.
    QString m_report_uuid;  // a report the worker has written

    SignalRegistry* hub() { return app_status_glbl().signals.get(); }
    TabManager* deck() { return fx->win->tab_deck; }

    // Runs the worksheet's profile job on the worker; its uuid, empty when the job failed.
    QString create_profile(bool compare, QString* uuid_out = nullptr, const std::function<void(const QString&)>& before_start = {}) {
        auto* job = new CreateProfileThread(fx->win, {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("Sales profile"),
                                                      .profile_title = QStringLiteral("Sales <report>"),
                                                      .compare_to_original = compare});
        // The identifier exists from construction, before the thread starts. That lets
        // before_start prepare the place where the report will go.
        const QString uuid = job->profile_uuid;
        // Handed out before the run, so the caller knows the identifier even when the job fails
        // and the return value is empty.
        if (uuid_out) *uuid_out = uuid;
        if (before_start) before_start(uuid);
        job->start();
        // On a timeout the job is not deleted, because destroying a QThread that is still running
        // aborts the program.
        if (!job->wait(120000)) return {};
        // The result lives in the job, so it is copied before the delete.
        const bool ok = job->op_result.success;
        delete job;
        return ok ? uuid : QString();
    }

    ProfileTab* open_profile_tab(const QString& name, const QString& uuid) {
        // The tab is opened through the signal, as the application does it. Requiring exactly one
        // more tab makes sure that the last one in the list is the new one and not an older
        // profile tab. The deck keeps the ownership.
        const int before = static_cast<int>(deck()->tab_list.size());
        hub()->on_create_profile_pane(node, name, uuid);
        if (deck()->tab_list.size() != before + 1) return nullptr;
        return dynamic_cast<ProfileTab*>(deck()->tab_list.last());
    }

    // isHidden asks whether the label itself was hidden. A test for isVisible would also depend on
    // the tab and window around it being shown. A tab without a label counts as not hidden.
    static bool label_hidden(WebPageTab* tab) { return tab->label_working && tab->label_working->isHidden(); }

    // The worker's own folder, not the application's. wait_ends blocks a report path there and
    // looks there for the failure note.
    QString worker_profiles_dir() const {
        return vnt_test::WorkerFixture::home_of(node) + QLatin1Char('/') + CoreDef::CONFIG_DIR + QLatin1Char('/') +
               CoreDef::DATA_PROFILE_DIR;
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        QVERIFY(m_dir.isValid());
        workers.init();
        vnt_test::use_test_log(m_dir);
        register_tab_kinds();
        node = workers.launch(QStringLiteral("profiles"));
        QVERIFY(node);
        const QByteArray csv = fixture_csv();
        csv_path = m_dir.filePath(QStringLiteral("sales.csv"));
        QFile f(csv_path);
        // pandas reads this file while the worker is given the same bytes, so both compute from
        // one table. A short write would make the figures differ, hence the size check.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(csv) == csv.size());
        f.close();
        wsm = std::make_shared<WorksheetManager>(node);
        const OPResult loaded = vnt_test::load_on_worker(*wsm, csv);
        QVERIFY2(loaded.success, qPrintable(loaded.msg.value_or(QString())));
        // The application holds its sample; the worker every row.
        QCOMPARE(wsm->ws()->df().row_count(), qint64(10000));
    }

    void cleanupTestCase() {
        // initTestCase can fail before the manager exists. Where it does exist, the worksheet is
        // deleted while its worker is still running.
        if (wsm) wsm->delete_();
        wsm.reset();
        workers.stop_all();
    }

    void init() { fx = std::make_unique<TabFixtureWindow>(); }

    void cleanup() {
        // The runner is global, and the one set in save captures locals of that case by reference,
        // so it must be gone before the next case.
        file_dialog_runner() = nullptr;
        if (fx && fx->win->tab_deck) {
            // Loops over a copy, since closing a tab changes the deck's own list.
            for (Tab* tab : QList<Tab*>(deck()->tab_list))
                if (tab_kind(tab) == TabKind::PROFILE) deck()->close_tab(tab, -1, -1, false);
        }
        fx.reset();
        // Carries out pending deleteLater calls now, so objects of this case do not live on into
        // the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- the kind's answers

    void constructed_tab_and_hooks() {
        // Built directly and not through the deck, so no download starts and the members can be
        // seen as construction leaves them.
        std::unique_ptr<Tab> made = ProfileTab::create({.tab_id = 31, .tab_name = QStringLiteral("P"), .node = node,
                                                        .profile_uuid = QStringLiteral("u")});
        auto* tab = dynamic_cast<ProfileTab*>(made.get());
        QVERIFY(tab);
        // The optional holds an empty string, which is not the same as holding nothing.
        QCOMPARE(tab->web_url, std::optional<QString>(QString()));
        QVERIFY(!tab->download_profile_thread);
        QVERIFY(!tab->profile_to_display);
        QCOMPARE(tab->state(), TabState::UNKNOWN);
        QCOMPARE(tab->profile_uuid, QStringLiteral("u"));
        QCOMPARE(tab->page_name(), QStringLiteral("Profile"));
        QCOMPARE(tab->loading_msg(), QStringLiteral(".. Generating Advanced Profile .."));
        // The base built its label and menu with the profile's texts.
        QCOMPARE(tab->label_working->text(), QStringLiteral(".. Generating Advanced Profile .."));
        QCOMPARE(tab->_find_action(QStringLiteral("web_menu"))->text, QStringLiteral("Profile"));
        QVERIFY(tab->icon() && !tab->icon()->isNull());
        QCOMPARE(tab->get_main_frame_actions_to_hide(),
                 QStringList({"copy", "save_as", "save_toolbar", "rename", "export_data", "apply_steps"}));
        // The page is a sandbox: no script, no file or remote access from the local report.
        QVERIFY(tab->page);
        QWebEngineSettings* s = tab->page->settings();
        QVERIFY(!s->testAttribute(QWebEngineSettings::JavascriptEnabled));
        QVERIFY(!s->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        QVERIFY(!s->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
        // No deck closes this tab, so the case calls delete_ itself; the unique_ptr frees the
        // object afterwards.
        tab->delete_();
    }

    // ---- end to end

    void report_shows_figures_of_every_row() {
        vnt_test::ModalWatcher boxes;
        // Counted before the job starts. When the number returns to this value at the end, the
        // session used for the wait has been closed.
        const int sessions = vnt_test::session_count(node);
        const QString uuid = create_profile(false);
        QVERIFY(!uuid.isEmpty());
        m_report_uuid = uuid;
        ProfileTab* tab = open_profile_tab(QStringLiteral("Sales profile"), uuid);
        QVERIFY(tab);
        QVERIFY(tab->download_profile_thread);
        QCOMPARE(tab_kind(tab), TabKind::PROFILE);
        // profile_to_display gets its value when the file is in place. The macro runs the event
        // loop while it waits, which lets the thread's signals arrive.
        QTRY_VERIFY_WITH_TIMEOUT(tab->profile_to_display.has_value(), 60000);
        // Any error box shown on the way would have been recorded by now.
        QVERIFY(boxes.boxes.isEmpty());

        // The private folder, the final name, no identifier-named copy left.
        const QString path = *tab->profile_to_display;
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), QFileInfo(CoreDef::TEMP_FOLDER() + QStringLiteral("/profiles")).absoluteFilePath());
        // In QFileDevice's flags the two low hex digits are the rights of the group and of others.
        // The mask 0x0077 picks exactly those, and none may be set.
        QCOMPARE(QFile::permissions(info.absolutePath()) & 0x0077, QFileDevice::Permissions());
        // The space in the tab's name becomes an underscore, and the time stops at the minute. Two
        // reports of one name can therefore collide within a minute, which the next case relies
        // on.
        QVERIFY2(QRegularExpression(QStringLiteral("^Sales_profile_\\d{4}-\\d\\d-\\d\\d_\\d\\d\\.\\d\\d\\.html$")).match(info.fileName()).hasMatch(),
                 qPrintable(info.fileName()));
        QVERIFY(!QFileInfo::exists(info.absolutePath() + QLatin1Char('/') + uuid + QStringLiteral(".html")));
        QCOMPARE(fx->win->statusbar->currentMessage(), QStringLiteral("Sales profile is ready"));

        // Shown embedded, from that file.
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(tab), 60000);
        QCOMPARE(tab->page->url(), QUrl::fromLocalFile(path));
        // The job's session is gone again.
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(node), sessions, 30000);

        // Figures: every row, equal to pandas'.
        const QString html = QString::fromUtf8(vnt_test::file_bytes(path));
        // Compared as text, so the count must be written as 50000 without separators.
        QCOMPARE(overview_figure(html, QStringLiteral("rows")), QString::number(kRows));
        QCOMPARE(overview_figure(html, QStringLiteral("columns")), QStringLiteral("8"));
        const QJsonObject pandas = pandas_figures(csv_path, m_dir.path());
        QVERIFY(!pandas.isEmpty());
        qint64 missing_cells = 0;
        for (const QString& col : {QStringLiteral("id"), QStringLiteral("amount"), QStringLiteral("qty"), QStringLiteral("city"),
                                   QStringLiteral("<script>")}) {
            // The report is searched by the escaped name, while pandas' object is keyed by the raw
            // one. The two differ for the column named like a tag.
            const QHash<QString, QString> got = column_figures(html, col.toHtmlEscaped());
            const QJsonObject want = pandas.value(col).toObject();
            QVERIFY2(!got.isEmpty(), qPrintable(col));
            for (const QString& key : {QStringLiteral("count"), QStringLiteral("missing"), QStringLiteral("distinct")})
                QVERIFY2(got.value(key).toLongLong() == want.value(key).toInteger(),
                         qPrintable(col + QLatin1Char(' ') + key + QStringLiteral(": ") + got.value(key)));
            missing_cells += got.value(QStringLiteral("missing")).toLongLong();
            // The script gives a mean to numeric columns alone, so its presence decides between
            // the numeric figures and the favourite value.
            if (want.contains(QStringLiteral("mean"))) {
                for (const QString& key : {QStringLiteral("mean"), QStringLiteral("std"), QStringLiteral("min"), QStringLiteral("25%"),
                                           QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("max")})
                    QVERIFY2(close_enough(got.value(key).toDouble(), want.value(key).toDouble()),
                             qPrintable(col + QLatin1Char(' ') + key + QStringLiteral(": ") + got.value(key) + QStringLiteral(" vs ") +
                                        QString::number(want.value(key).toDouble(), 'g', 17)));
                // numpy's ten bins: same edges, same counts.
                const auto bins = column_bins(html, col.toHtmlEscaped());
                const QJsonArray counts = want.value(QStringLiteral("hist_counts")).toArray();
                const QJsonArray edges = want.value(QStringLiteral("hist_edges")).toArray();
                QCOMPARE(bins.size(), 10);
                // Ten counts go with eleven edges, so bin b runs from edge b to edge b + 1. With
                // qty from 0 to 20 each bin is 2 wide: the first counts 0 and 1, and the last
                // counts 18, 19 and 20, because numpy closes its last bin on the right.
                for (int b = 0; b < 10; ++b) {
                    QVERIFY2(close_enough(std::get<0>(bins[b]), edges[b].toDouble()), qPrintable(col));
                    QVERIFY2(close_enough(std::get<1>(bins[b]), edges[b + 1].toDouble()), qPrintable(col));
                    QCOMPARE(std::get<2>(bins[b]), counts[b].toInteger());
                }
            } else {
                // The page holds the value escaped and pandas printed it raw, so it is decoded
                // before the comparison.
                QCOMPARE(unescape(got.value(QStringLiteral("top"))), want.value(QStringLiteral("top")).toString());
                QCOMPARE(got.value(QStringLiteral("freq")).toLongLong(), want.value(QStringLiteral("freq")).toInteger());
            }
        }
        // Guards against a table without gaps, where the comparisons of missing counts would prove
        // little. About 2500 empty amounts and 1500 empty cities are expected.
        QVERIFY(missing_cells > 0);
        // The date and bool columns have their own figures, the constant one its warning.
        QCOMPARE(column_figures(html, QStringLiteral("when")).value(QStringLiteral("dtype")), QStringLiteral("datetime64[ns]"));
        QCOMPARE(column_figures(html, QStringLiteral("flag")).value(QStringLiteral("dtype")), QStringLiteral("bool"));
        QVERIFY(html.contains(QStringLiteral("<li data-column=\"k\"><strong>k</strong>: constant: one distinct value</li>")));
        QVERIFY(html.contains(QStringLiteral("<li data-column=\"id\"><strong>id</strong>: all values are distinct</li>")));
        QVERIFY(html.contains(QStringLiteral("<svg class=\"hist\"")));

        // Names and values escaped; nothing of them is markup.
        QVERIFY(html.contains(QStringLiteral("data-column=\"&lt;script&gt;\"")));
        QVERIFY(html.contains(QStringLiteral("&amp;&lt;&gt;&quot;")));
        QVERIFY(html.contains(QStringLiteral("<title>Sales &lt;report&gt;</title>")));
        // Searched without the closing bracket and in any case, so a tag with attributes or
        // capitals is found as well.
        QVERIFY(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        // One of the text values is wrapped in this tag, and the table's title contains the one
        // checked next. Either would appear here if it reached the page unescaped.
        QVERIFY(!html.contains(QStringLiteral("<i>")));
        QVERIFY(!html.contains(QStringLiteral("<report>")));
    }

    void same_name_within_a_minute_keeps_the_first_file() {
        QVERIFY(!m_report_uuid.isEmpty());
        std::vector<std::unique_ptr<Tab>> made;
        QList<ProfileTab*> twins;
        for (int i = 0; i < 2; ++i) {
            // Both tabs share one name and one report, so their downloads aim for the same final
            // file name.
            made.push_back(ProfileTab::create({.tab_id = 50 + i, .tab_name = QStringLiteral("Twin report"), .node = node,
                                               .profile_uuid = m_report_uuid}));
            twins << dynamic_cast<ProfileTab*>(made.back().get());
            QVERIFY(twins.back());
        }
        // One after the other, so the first has its final name before the second looks.
        QVERIFY(twins[0]->open());
        QTRY_VERIFY_WITH_TIMEOUT(twins[0]->profile_to_display.has_value(), 60000);
        const QString first = *twins[0]->profile_to_display;
        // Kept to show at the end that the second download did not overwrite the first file.
        const QByteArray first_bytes = vnt_test::file_bytes(first);
        QVERIFY(QFileInfo(first).fileName().startsWith(QStringLiteral("Twin_report_")));
        QVERIFY(twins[1]->open());
        QTRY_VERIFY_WITH_TIMEOUT(twins[1]->profile_to_display.has_value(), 60000);
        const QString second = *twins[1]->profile_to_display;
        if (QFileInfo(second).fileName().startsWith(QStringLiteral("Twin_report_"))) {
            // The minute turned between the two: both have final names of their own.
            QVERIFY(second != first);
        } else {
            // The wanted name was taken, so the second tab keeps its download under the
            // identifier's name.
            QCOMPARE(QFileInfo(second).fileName(), m_report_uuid + QStringLiteral(".html"));
        }
        QCOMPARE(vnt_test::file_bytes(first), first_bytes);
        for (auto& tab : made) tab->delete_();
    }

    void without_embedded_browser_the_desktop_shows_it() {
        QVERIFY(!m_report_uuid.isEmpty());
        qputenv("VNT_NO_WEBENGINE", "1");
        // Clears the variable in a destructor, because a failed check returns early and later
        // cases need the embedded browser again.
        struct Unset {
            ~Unset() { qunsetenv("VNT_NO_WEBENGINE"); }
        } unset;
        FileUrlCatcher catcher;
        vnt_test::ModalWatcher boxes;
        QList<int> removed;
        QObject context;
        hub()->connect_to_on_remove_tab(&context, [&](int id) { removed << id; });
        ProfileTab* tab = open_profile_tab(QStringLiteral("Offline report"), m_report_uuid);
        QVERIFY(tab);
        QVERIFY(!tab->web_browser_enabled);
        // Copied now, because the tab is removed further down and the pointer must not be used
        // after that.
        const int id = tab->tab_id;
        // The handler caught the address, so no real browser is started.
        QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 60000);
        QVERIFY(catcher.urls[0].isLocalFile());
        QVERIFY(QFileInfo(catcher.urls[0].toLocalFile()).fileName().startsWith(QStringLiteral("Offline_report_")));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.isEmpty(), 20000);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Opening in your browser"));
        // The tab has nothing to show without the embedded browser, so it removes itself, and just
        // once, after the message.
        QTRY_COMPARE_WITH_TIMEOUT(removed, QList<int>({id}), 20000);
    }

    void compare_to_original_after_a_filter() {
        RunArgs args;
        // qty is spread evenly over 0 to 20, and 10 of those 21 values pass, so roughly 23800 rows
        // remain.
        args.step_list = {vnt_test::cases::step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[qty] > 10")}})};
        args.user_issued = true;
        const OPResult ran = wsm->run_step_list_on_node(args);
        QVERIFY2(ran.success, qPrintable(ran.msg.value_or(QString())));
        // The session takes requests in order: the profile sees the filtered rows.
        const QString uuid = create_profile(true);
        QVERIFY(!uuid.isEmpty());
        ProfileTab* tab = open_profile_tab(QStringLiteral("Filtered profile"), uuid);
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->profile_to_display.has_value(), 60000);
        const QString html = QString::fromUtf8(vnt_test::file_bytes(*tab->profile_to_display));
        const qint64 after = overview_figure(html, QStringLiteral("rows")).toLongLong();
        // A figure missing from the page reads as 0 and fails the first half; an ignored filter
        // leaves 50000 and fails the second.
        QVERIFY(after > 0 && after < kRows);
        QCOMPARE(overview_figure(html, QStringLiteral("rows_before")), QString::number(kRows));
        QCOMPARE(overview_figure(html, QStringLiteral("rows_after")), QString::number(after));
        // qty has no empty cells, so its count falls from 50000 to exactly the number of rows
        // left.
        QVERIFY(html.contains(QStringLiteral("<tr data-column=\"qty\"><td>qty</td><td>%1 &rarr; %2</td>").arg(kRows).arg(after)));
        // Undo the filter for the cases after this one.
        RunArgs reset;
        reset.reset_steps = true;
        // The list is run again with nothing but its first step, which drops the filter.
        reset.step_list = {wsm->ws()->step_list().front()};
        QVERIFY(wsm->run_step_list_on_node(reset).success);
    }

    // ---- saving

    void save_data() {
        // The text selects the preparation, the answer of the file dialog and the expected result
        // in save.
        QTest::addColumn<QString>("situation");
        QTest::newRow("before the report") << "not ready";
        QTest::newRow("report removed") << "removed";
        QTest::newRow("dialog cancelled") << "cancelled";
        QTest::newRow("new file") << "new";
        QTest::newRow("over an existing file") << "existing";
        QTest::newRow("unwritable folder") << "unwritable";
        // Never replaced by the save's rename (run as root, a save onto /dev/null replaced the machine's device).
        for (const QString& kind : vnt_test::special_file_kinds())
            QTest::newRow(qPrintable(QStringLiteral("onto ") + kind)) << QStringLiteral("onto ") + kind;
    }

    void save() {
        QFETCH(QString, situation);
        std::unique_ptr<Tab> made = ProfileTab::create({.tab_id = 40, .tab_name = QStringLiteral("P"), .node = node,
                                                        .profile_uuid = QStringLiteral("u")});
        auto* tab = dynamic_cast<ProfileTab*>(made.get());
        QVERIFY(tab);
        QTemporaryDir dir;
        const QByteArray report = "<!DOCTYPE html><html><body>report</body></html>";
        const QString source = dir.filePath(QStringLiteral("shown.html"));
        QFile s(source);
        QVERIFY(s.open(QIODevice::WriteOnly) && s.write(report) == report.size());
        s.close();
        // Set by hand in place of a download: this value is what tells the tab that its report is
        // ready.
        if (situation != QLatin1String("not ready")) tab->profile_to_display = source;
        // The tab still names the file after it is gone, which has to be told apart from a report
        // that is not ready yet.
        if (situation == QLatin1String("removed")) QVERIFY(QFile::remove(source));

        QString target = dir.filePath(QStringLiteral("saved.html"));
        if (situation == QLatin1String("existing")) {
            QFile old(target);
            // 59 bytes against the report's 47. If the save wrote over the old content without
            // cutting it, 12 old bytes would remain and the comparison below would fail.
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older and much longer file than the report itself ......") > 0);
        }
        if (situation == QLatin1String("unwritable")) {
            // Below a plain file: no folder there, whoever runs the test (root ignores permission bits).
            const QString plain = dir.filePath(QStringLiteral("plain"));
            QFile p(plain);
            QVERIFY(p.open(QIODevice::WriteOnly) && p.write("x") == 1);
            target = plain + QStringLiteral("/saved.html");
        }
        // Drops the five characters of "onto ", which leaves the kind; it is empty for the
        // ordinary situations.
        const QString special = situation.startsWith(QLatin1String("onto ")) ? situation.mid(5) : QString();
        if (!special.isEmpty()) {
            const QString why = vnt_test::make_special_file(special, target);
            // Some kinds cannot be made on some machines; the returned reason then becomes the
            // skip message.
            if (!why.isEmpty()) QSKIP(qPrintable(why));
        }
        QList<FileDialogRequest> asked;
        // Records the request and answers at once. An answer without paths stands for a cancelled
        // dialog.
        file_dialog_runner() = [&](const FileDialogRequest& request) {
            asked << request;
            FileDialogAnswer a;
            if (situation != QLatin1String("cancelled")) a.paths << target;
            return a;
        };
        vnt_test::ModalWatcher boxes;
        // One row goes through save_as and the others through save. Both ask for a target, as the
        // checks on the number of requests show.
        tab->save(situation == QLatin1String("new") ? QStringLiteral("save_as") : QStringLiteral("save"));
        // Gives a message box that was queued and not shown directly the chance to be recorded.
        QCoreApplication::processEvents();

        QStringList texts;
        for (const auto& b : boxes.boxes) texts << b.text;
        if (situation == QLatin1String("not ready")) {
            QCOMPARE(texts, QStringList({"Profile not ready yet"}));
            // Without a report there is nothing to save, so the user must not be asked for a file
            // name first.
            QVERIFY(asked.isEmpty());
        } else if (situation == QLatin1String("removed")) {
            QCOMPARE(texts.size(), 1);
            QVERIFY2(texts[0].endsWith(QStringLiteral("Could not locate profile ")), qPrintable(texts[0]));
            QVERIFY(asked.isEmpty());
        } else if (situation == QLatin1String("cancelled")) {
            QVERIFY(texts.isEmpty());
            // Cancelling is a choice and not an error: one question and no message.
            QCOMPARE(asked.size(), 1);
        } else if (situation == QLatin1String("unwritable")) {
            QCOMPARE(texts.size(), 1);
            // After the path and the colon comes the reason, which depends on the system and is
            // not compared.
            QVERIFY2(texts[0].startsWith(QStringLiteral("Could not save the profile to ") + target + QStringLiteral(": ")), qPrintable(texts[0]));
            QVERIFY(!QFileInfo::exists(target));
        } else if (!special.isEmpty()) {
            QCOMPARE(texts, QStringList({vnt_test::refusal_of_special(special, target)}));
            // The refusal alone is not enough; the special file itself has to be the same as
            // before.
            QVERIFY(vnt_test::special_file_unchanged(special, target));
            QCOMPARE(asked.size(), 1);
        } else {
            QCOMPARE(texts, QStringList({QStringLiteral("Profile saved to: ") + target}));
            QCOMPARE(vnt_test::file_bytes(target), report);
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked[0].kind, FileDialogKind::SAVE_FILE);
            QCOMPARE(asked[0].filter, QStringLiteral("Html file (*.html)"));
        }
        tab->delete_();
    }

    // ---- how a wait ends

    void wait_ends_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("the worker's failure note") << "failed";
        QTest::newRow("the 30-minute limit") << "limit";
        QTest::newRow("the tab closed") << "closed";
    }

    void wait_ends() {
        QFETCH(QString, end);
        vnt_test::ModalWatcher boxes;
        const int sessions = vnt_test::session_count(node);
        // The worksheet's own session is open throughout, so a count of zero would mean that the
        // counting does not work.
        QVERIFY(sessions >= 1);
        // No job was run for this identifier, so the worker has neither a report nor a note for it
        // and the wait goes on. The failure row replaces it with the identifier of its own job.
        QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        std::unique_ptr<vnt_test::ScopedManualClock> clock;
        if (end == QLatin1String("failed")) {
            // A folder where the report should go: the worker cannot write it and leaves its note instead.
            QVERIFY(create_profile(false, &uuid, [this](const QString& id) {
                        // mkpath creates the inner folder x and with it a folder at the report's
                        // own path, where no plain file can be written.
                        QDir().mkpath(worker_profiles_dir() + QLatin1Char('/') + id + QStringLiteral(".html/x"));
                    }).isEmpty());
            QVERIFY(QFileInfo::exists(worker_profiles_dir() + QLatin1Char('/') + uuid + QStringLiteral(".failed")));
        } else if (end == QLatin1String("limit")) {
            // Installed before the tab is opened, so the job runs on it from its first check. The
            // 30 minutes then pass without real waiting.
            clock = std::make_unique<vnt_test::ScopedManualClock>();
        }
        ProfileTab* tab = open_profile_tab(QStringLiteral("Waiting"), uuid);
        QVERIFY(tab);
        // The job may be deleted as soon as it ends. QPointer turns null then, where a plain
        // pointer would dangle.
        QPointer<DownloadProfileThread> job = tab->download_profile_thread;
        QVERIFY(job);
        if (end == QLatin1String("closed")) {
            // The first check must be done before the tab closes, so the close reaches a job that
            // is already waiting and not one still starting.
            QTRY_VERIFY_WITH_TIMEOUT(job->status_checks >= 1, 30000);
            deck()->close_tab(tab, -1, -1, false);
            // Stops well before its next check would be due.
            QTRY_VERIFY_WITH_TIMEOUT(!job || job->isFinished(), 20000);
            // Leaves a late message box time to appear, since closing the tab has to end the wait
            // silently.
            QTest::qWait(200);
            QVERIFY(boxes.boxes.isEmpty());
        } else {
            const QString expected = end == QLatin1String("failed") ? QStringLiteral("Could not write the profile report")
                                                                    : QStringLiteral("The profile report was not ready after 30 minutes");
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.isEmpty(), 60000);
            QVERIFY2(boxes.boxes[0].text.contains(expected), qPrintable(boxes.boxes[0].text));
            QVERIFY(job->isFinished());
            QVERIFY(!tab->profile_to_display);
            // There is no page to reveal, so the working label stays in place.
            QVERIFY(!label_hidden(tab));
            if (clock) {
                // One check every 3 s of the job clock, from 0 up to the limit.
                QCOMPARE(job->status_checks, 601);
                QCOMPARE(clock->clock->sleeps.size(), size_t(600));
                QCOMPARE(clock->clock->sleeps.front(), 3.0);
            } else {
                // The note was written before the tab opened, so the first check finds it and the
                // job ends without waiting.
                QCOMPARE(job->status_checks, 1);
            }
        }
        // However the wait ended, its session on the worker must be closed, so the count returns
        // to where it began.
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(node), sessions, 30000);
    }
};

VNT_TEST_MAIN(TestProfilePane)
#include "test_profile_pane.moc"
