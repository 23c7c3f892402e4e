// Saving a worksheet tab: plain save, save as with its rename, failed saves, exports (local and on the
// worker), apply-steps refusals, the export job itself and the auto-save file's name.
#include "file_dialog_answer.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "real_worker.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "dialogs/save_dialog.h"
#include "explorer/explore_task.h"
#include "sheet/sheet_pane_jobs.h"
#include "../vantora/dialogs/ui_ui_save_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/export_request.h"
#include "vantoracore/worksheet.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using vantoracore::ConnConfPtr;
using vantoracore::CoreDef;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;

namespace {

struct Renames {
    QList<QPair<int, QString>> seen;
};

// Fills the save dialog when it appears: operation, path, and OK (or Cancel when ok is false).
std::function<void(QWidget*)> fill_save_dialog(SaveMode mode, const QString& path, bool ok = true,
                                               int* shown = nullptr) {
    return [=](QWidget* w) {
        auto* dialog = qobject_cast<SaveDialog*>(w);
        if (!dialog) return;
        if (shown) ++*shown;
        dialog->ui->operation_combo->setCurrentIndex(static_cast<int>(mode));
        if (!path.isNull()) dialog->ui->output_conn_edit->setText(path);
        if (ok)
            dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        else
            dialog->reject();
    };
}

// Answers the explorer with one destination picked on `node` (none: picked without a worker), and restores
// the runner after.
struct PickInExplorer {
    Explore2Runner replaced = explore2_runner();
    int asked = 0;
    PickInExplorer(const ConnConfPtr& conn_conf, const vantoracore::CloudNodePtr& node) {
        explore2_runner() = [this, conn_conf, node](QWidget*, const std::shared_ptr<Explore2Task>& task) {
            ++asked;
            if (!task->can_write()) return std::shared_ptr<Explore2Result>();
            return std::make_shared<Explore2Result>(conn_conf, node ? node->region : task->region, node);
        };
    }
    ~PickInExplorer() { explore2_runner() = replaced; }
};

// Export Data in the save dialog: "..." for the explorer's pick, then OK. A refused OK leaves the dialog open,
// and the next sight of it cancels. OK is clicked outside the watcher's poll, so that its box is answered too.
std::function<void(QWidget*)> export_through_the_explorer(int* shown) {
    return [shown](QWidget* w) {
        auto* dialog = qobject_cast<SaveDialog*>(w);
        if (!dialog) return;
        if ((*shown)++ > 0) {
            if (*shown > 2) dialog->reject();
            return;
        }
        dialog->ui->operation_combo->setCurrentIndex(static_cast<int>(SaveMode::EXPORT_DATA));
        QTest::mouseClick(dialog->ui->output_conn_browse_button, Qt::LeftButton);
        QTimer::singleShot(0, dialog, [dialog] { dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
    };
}

}  // namespace

class TestSheetSaving : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    std::unique_ptr<QTemporaryDir> dir;
    vnt_test::WorkerFixture workers;
    vantoracore::CloudNodePtr agent;
    vantoracore::CloudNodePtr other;  // a second worker, holding no worksheet

    // A file in the worker's home, as text ("<missing>" when there is none).
    QString worker_text(const QString& node_path, const vantoracore::CloudNodePtr& on = {}) const {
        QFile f(vnt_test::WorkerFixture::home_of(on ? on : agent) + node_path.mid(CoreDef::NODE_HOME_PATH.size()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
    // A worksheet tab reading a worker file on `agent`.
    WSTab* loaded_on_worker(const QByteArray& csv) {
        const QString source = vnt_test::put_worker_csv(agent, csv);
        WSTab* tab = h->make_tab(std::make_shared<NodeFileConnConf>(source), agent, QStringLiteral("Sheet"));
        tab->open();
        return vnt_test::SheetHarness::wait_loaded(tab) ? tab : nullptr;
    }
    Renames renames;
    std::unique_ptr<QObject> ctx;

    QString path(const QString& name) const { return dir->filePath(name); }

    WSTab* loaded() {
        WSTab* tab = h->loaded_tab(QStringLiteral("Sheet"));
        if (!tab) qFatal("the worksheet did not load");
        return tab;
    }

private Q_SLOTS:
    void initTestCase() {
        workers.init(false);
        agent = workers.launch(QStringLiteral("exports"));
        QVERIFY(agent);
        other = workers.launch(QStringLiteral("elsewhere"));
        QVERIFY(other);
    }
    void cleanupTestCase() { workers.stop_all(); }
    void init() {
        h = std::make_unique<vnt_test::SheetHarness>();
        dir = std::make_unique<QTemporaryDir>();
        renames.seen.clear();
        ctx = std::make_unique<QObject>();
        app_status_glbl().signals->connect_to_on_rename_tab(
            ctx.get(), [this](int id, const QString& name) { renames.seen.append({id, name}); });
    }
    void cleanup() {
        ctx.reset();
        h.reset();
        dir.reset();
    }

    // A tab opened from a worksheet file saves straight back to it: no dialog, no rename, data kept.
    void plain_save_of_a_worksheet_file_writes_silently() {
        WSTab* first = loaded();
        const QString file = path(QStringLiteral("sales.vnt"));
        QVERIFY(first->wsm->save_ws(std::make_shared<LocalFileConnConf>(file), true).success);
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(file), nullptr, QStringLiteral("sales"));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab));
        QVERIFY(tab->save_conn_conf);
        QFile::remove(file);

        vnt_test::ModalWatcher watcher;
        int dialogs = 0;
        watcher.other = [&](QWidget* w) { ++dialogs; static_cast<QDialog*>(w)->reject(); };
        tab->save(QStringLiteral("save"));
        QVERIFY(QFileInfo(file).isFile());
        QCOMPARE(dialogs, 0);
        QVERIFY(renames.seen.isEmpty());
        QVERIFY(tab->ready());

        // Save As still asks where, though the tab has a file.
        watcher.other = fill_save_dialog(SaveMode::SAVE_AS, QString(), false, &dialogs);
        tab->save(QStringLiteral("save_as"));
        QCOMPARE(dialogs, 1);
    }

    // Save As writes the file, moves the location and asks the deck for the file's stem as name.
    void save_as_renames_after_the_write_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("expected_name");  // empty: no rename request
        QTest::newRow("other name") << "sales.q1.vnt" << "sales.q1";
        QTest::newRow("same name") << "Sheet.vnt" << "";
    }
    void save_as_renames_after_the_write() {
        QFETCH(QString, file_name);
        QFETCH(QString, expected_name);
        WSTab* tab = loaded();
        vnt_test::ModalWatcher watcher;
        watcher.other = fill_save_dialog(SaveMode::SAVE_AS, path(file_name));
        tab->save(QStringLiteral("save_as"));
        QVERIFY(QFileInfo(path(file_name)).isFile());
        QVERIFY(tab->save_conn_conf);
        QCOMPARE(tab->save_conn_conf->file_path, path(file_name));
        QVERIFY(tab->ready());
        if (expected_name.isEmpty()) {
            QVERIFY(renames.seen.isEmpty());
        } else {
            QCOMPARE(renames.seen.size(), 1);
            QCOMPARE(renames.seen[0].first, tab->tab_id);
            QCOMPARE(renames.seen[0].second, expected_name);
        }
        // The saved file reopens with the data.
        WSTab* again = h->make_tab(std::make_shared<LocalFileConnConf>(path(file_name)), nullptr, QStringLiteral("again"));
        again->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(again));
        QCOMPARE(again->wsm->ws()->df().row_count(), tab->wsm->ws()->df().row_count());
    }

    // Ctrl+S on a new worksheet: the dialog opens on Save with the default path under ~/vantora; OK writes the
    // worksheet there. A ".csv" name typed instead turns the operation into an export of the data.
    void first_save_through_the_dialog_data() {
        QTest::addColumn<QString>("typed");      // null: keep the default
        QTest::addColumn<QString>("expected");   // the file written
        QTest::addColumn<bool>("worksheet");     // a worksheet file (else a data export)
        QTest::newRow("default path") << QString() << QDir::homePath() + "/vantora/Sheet.vnt" << true;
        QTest::newRow("csv typed") << "typed.csv" << "typed.csv" << false;
    }
    void first_save_through_the_dialog() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(bool, worksheet);
        const QString target = QFileInfo(expected).isAbsolute() ? expected : path(expected);
        QFile::remove(target);
        WSTab* tab = loaded();
        vnt_test::ModalWatcher watcher;
        QString title;
        watcher.other = [&](QWidget* w) {
            auto* dialog = qobject_cast<SaveDialog*>(w);
            if (!dialog) return;
            title = dialog->windowTitle();
            if (!typed.isNull()) {
                // Picked through the save-file dialog, as the browse button offers it.
                vnt_test::FileDialogAnswerer dialogs(QStringList{path(typed)});
                dialog->ui->output_conn_browse_button->click();
            }
            dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        };
        tab->save(QStringLiteral("save"));
        QCOMPARE(title, QStringLiteral("Save Worksheet"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && QFileInfo::exists(target), 15000);
        if (worksheet) {
            QVERIFY(tab->save_conn_conf);
            QCOMPARE(tab->save_conn_conf->file_path, target);
            QVERIFY(renames.seen.isEmpty());
            QFile::remove(target);
        } else {
            QVERIFY(!tab->save_conn_conf);
            QTRY_VERIFY(!watcher.boxes.isEmpty());
            QVERIFY(watcher.boxes.last().text.startsWith(QStringLiteral("Data export completed successfully..")));
        }
    }

    // A failed save reports the error, keeps the old location and the unsaved-changes mark, and renames nothing.
    void failing_save_keeps_location_and_mark() {
        WSTab* tab = loaded();
        tab->_on_comment_entry();  // a comment since the load is unsaved work; the auto-save file now holds it
        QVERIFY(tab->has_changes());
        const QString blocked = path(QStringLiteral("blocked.vnt"));
        QVERIFY(QDir().mkpath(blocked));  // a folder where the file should go: the write fails
        vnt_test::ModalWatcher watcher;
        watcher.other = fill_save_dialog(SaveMode::SAVE_AS, blocked);
        tab->save(QStringLiteral("save_as"));
        QTRY_VERIFY(!watcher.boxes.isEmpty());  // the error popup
        QVERIFY(!tab->save_conn_conf);
        QVERIFY(renames.seen.isEmpty());
        QVERIFY(tab->has_changes());
        QVERIFY(tab->ready());
    }

    // A successful save removes the auto-save file of the previous location.
    void save_removes_the_auto_save_file() {
        WSTab* tab = loaded();
        tab->ws_changed();
        const QString autosave = tab->_get_autosave_path();
        QVERIFY(QFileInfo(autosave).isFile());
        tab->_save_ws(std::make_shared<LocalFileConnConf>(path(QStringLiteral("kept.vnt"))));
        QVERIFY(!QFileInfo::exists(autosave));
        QVERIFY(!tab->has_changes());
    }

    // Save and Save As wait for a busy tab, with the tab's busy message; nothing opens.
    void save_while_busy_is_refused() {
        WSTab* tab = loaded();
        tab->set_ready(false);
        vnt_test::ModalWatcher watcher;
        int dialogs = 0;
        watcher.other = [&](QWidget* w) { ++dialogs; static_cast<QDialog*>(w)->reject(); };
        tab->save(QStringLiteral("save_as"));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Worksheet is busy.."));
        QCOMPARE(dialogs, 0);
        tab->set_ready(true);
    }

    // An accepted dialog without destination writes nothing.
    void no_destination_is_refused() {
        WSTab* tab = loaded();
        SaveDialog dialog(nullptr, true, tab->tab_name(), SaveMode::EXPORT_DATA, 10, tab->wsm);
        dialog.ui->output_conn_edit->clear();
        QVERIFY(!dialog.output_conn_conf());
        vnt_test::ModalWatcher watcher;
        tab->_on_save_dialog_ok(&dialog);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QVERIFY(watcher.boxes[0].text.contains(QStringLiteral("Please select destination to save")));
        QVERIFY(!tab->export_data_thread);
        QVERIFY(tab->ready());
    }

    // Export to local files by ending, in any letter case; another ending is refused in the dialog, before any
    // job starts, and writes nothing.
    void local_export_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<bool>("written");
        QTest::newRow("csv") << "out.csv" << true;
        QTest::newRow("xlsx") << "out.xlsx" << true;
        QTest::newRow("json") << "out.json" << true;
        QTest::newRow("upper-case csv") << "out.CSV" << true;
        QTest::newRow("txt") << "out.txt" << false;
        QTest::newRow("tsv") << "out.tsv" << false;
    }
    void local_export() {
        QFETCH(QString, file_name);
        QFETCH(bool, written);
        WSTab* tab = loaded();
        vnt_test::ModalWatcher watcher;
        if (written) {
            watcher.other = fill_save_dialog(SaveMode::EXPORT_DATA, path(file_name));
        } else {
            // OK is refused in a box and the dialog stays open: the next sight of it cancels. OK is clicked
            // outside the watcher's poll, so that the box it opens is answered too.
            int seen = 0;
            const QString target = path(file_name);
            watcher.other = [target, seen](QWidget* w) mutable {
                auto* dialog = qobject_cast<SaveDialog*>(w);
                if (!dialog) return;
                if (seen++ > 0) {
                    if (seen > 2) dialog->reject();
                    return;
                }
                dialog->ui->operation_combo->setCurrentIndex(static_cast<int>(SaveMode::EXPORT_DATA));
                dialog->ui->output_conn_edit->setText(target);
                QTimer::singleShot(0, dialog, [dialog] { dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
            };
        }
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !watcher.boxes.isEmpty(), 15000);
        QCOMPARE(QFileInfo::exists(path(file_name)), written);
        const QString popup = watcher.boxes.last().text;
        if (!written) {
            // The refusal names the types that can be written.
            QCOMPARE(popup, QStringLiteral("Exporting to file type not implemented: ") + path(file_name) +
                                QStringLiteral("\nData can be exported to files ending in .csv, .xlsx or .json."));
            VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
            QVERIFY(!tab->export_data_thread);
            QVERIFY(!tab->wsm->ws()->export_data_step());
            return;
        }
        QVERIFY2(popup.startsWith(QStringLiteral("Data export completed successfully..\n")), qPrintable(popup));
        // The report names the file and the computer it is on.
        QVERIFY2(popup.endsWith(QStringLiteral("\nWritten to ") + path(file_name) + QStringLiteral(" on this computer")),
                 qPrintable(popup));
        {
            QFile f(path(file_name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.size() > 0);
            if (file_name.endsWith(QLatin1String(".CSV"))) QVERIFY(f.readLine().contains(','));  // written as CSV
        }
        // The export step is kept for code export, the destination in it.
        const std::optional<vantoracore::Step> step = tab->wsm->ws()->export_data_step();
        QVERIFY(step);
        QCOMPARE(step->step_type, vantoracore::StepType::SAVE);
        const auto conn = step->step_params.value(vantoracore::StepParam::CONN_CONF).value<ConnConfPtr>();
        QVERIFY(conn);
        QCOMPARE(std::static_pointer_cast<LocalFileConnConf>(conn)->file_path, path(file_name));
        QVERIFY(!tab->get_ws_state_thread);
    }

    // Every export writes each double so that it reads back as the same double, in its shortest text for the
    // workbook (whose writer alone gives 16 digits: 3.3499999999999996 became 3.35, another double).
    void export_keeps_each_double_data() {
        QTest::addColumn<QString>("file_name");
        QTest::newRow("csv") << "exact.csv";
        QTest::newRow("xlsx") << "exact.xlsx";
        QTest::newRow("json") << "exact.json";
    }
    void export_keeps_each_double() {
        QFETCH(QString, file_name);
        // 0.1 + 0.2, 2^53 + 1 (as a double: 2^53), 2^53 + 2 and a few that 16 digits round to another double.
        const QStringList values{QStringLiteral("3.3499999999999996"), QStringLiteral("0.30000000000000004"),
                                 QStringLiteral("1e-300"),             QStringLiteral("9007199254740993.0"),
                                 QStringLiteral("9007199254740994.0"), QStringLiteral("-2.2250738585072014e-308"),
                                 QStringLiteral("0.1"),                QStringLiteral("123456789.12345679"),
                                 QStringLiteral("3.0"),                QStringLiteral("1.7976931348623157e308")};
        QString csv = QStringLiteral("id,x\n");
        for (int i = 0; i < values.size(); ++i) csv += QStringLiteral("%1,%2\n").arg(i).arg(values[i]);
        const QString source = path(QStringLiteral("doubles.csv"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(csv.toUtf8());
        }
        WSTab* tab = h->loaded_tab(QStringLiteral("Doubles"), source);
        QVERIFY(tab);
        QCOMPARE(tab->wsm->ws()->df().dtype_name(1), QStringLiteral("float64"));

        vnt_test::ModalWatcher watcher;
        const QString out = path(file_name);
        watcher.other = fill_save_dialog(SaveMode::EXPORT_DATA, out);
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !watcher.boxes.isEmpty(), vnt_test::ms(30000));
        QVERIFY2(watcher.boxes.last().text.startsWith(QStringLiteral("Data export completed successfully..\n")),
                 qPrintable(watcher.boxes.last().text));

        // The file's own texts for x, read without any conversion, against Python's repr of each intended double.
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral("-c"),
                 QStringLiteral("import sys, json, csv, re, zipfile\n"
                                "path, want = sys.argv[1], [float(v) for v in sys.argv[2:]]\n"
                                "if path.endswith('.json'):\n"
                                "    got = [r['x'] for r in json.load(open(path), parse_float=str)]\n"
                                "elif path.endswith('.xlsx'):\n"
                                "    xml = zipfile.ZipFile(path).read('xl/worksheets/sheet1.xml').decode()\n"
                                "    got = re.findall(r'<c r=\"B[0-9]+\"[^>]*><v>([^<]*)</v>', xml)\n"
                                "else:\n"
                                "    got = [r['x'] for r in csv.DictReader(open(path))]\n"
                                "bad = [(repr(w), g) for w, g in zip(want, got) if float(g) != w]\n"
                                "long = [g for w, g in zip(want, got) if path.endswith('.xlsx') and len(g) > len(repr(w))]\n"
                                "print(len(got), bad, long)\n"),
                 out} + values);
        VNT_VERIFY_WAIT(vnt_test::wait_started(p, vnt_test::ms(30000)));
        VNT_VERIFY_WAIT(vnt_test::wait_finished(p, vnt_test::ms(60000)));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                 QStringLiteral("%1 [] []").arg(values.size()));

        // Openpyxl reads the workbook's numbers as the same doubles.
        if (file_name.endsWith(QLatin1String(".xlsx"))) {
            QProcess xl;
            xl.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral("-c"),
                                 QStringLiteral("import sys, openpyxl\n"
                                                "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                                "got = [r[1] for r in ws.iter_rows(min_row=2, values_only=True)]\n"
                                                "print(got == [float(v) for v in sys.argv[2:]], got)\n"),
                                 out} +
                         values);
            VNT_VERIFY_WAIT(vnt_test::wait_finished(xl, vnt_test::ms(60000)));
            const QString said = QString::fromUtf8(xl.readAllStandardOutput()).trimmed();
            QVERIFY2(said.startsWith(QLatin1String("True ")), qPrintable(said + QString::fromUtf8(xl.readAllStandardError())));
        }
    }

    // A Python step's doubles reach every export as the step computed them, from the tab's own rows and from the
    // whole source the export reads again under a sample (a workbook once kept 16 digits: 366 of these changed).
    void python_step_doubles_export_exactly_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<bool>("sampled");
        for (const char* ending : {"csv", "xlsx", "json"}) {
            QTest::addRow("%s, every row", ending) << QStringLiteral("step.") + QLatin1String(ending) << false;
            QTest::addRow("%s, sampled", ending) << QStringLiteral("step.") + QLatin1String(ending) << true;
        }
    }
    void python_step_doubles_export_exactly() {
        QFETCH(QString, file_name);
        QFETCH(bool, sampled);
        QString csv = QStringLiteral("n\n");
        for (int i = 0; i < 1461; ++i) csv += QString::number(i) + u'\n';
        const QString source = path(QStringLiteral("numbers.csv"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(csv.toUtf8());
        }
        TabSpec spec;
        spec.tab_id = 700;
        spec.tab_name = QStringLiteral("Numbers");
        spec.conn_conf = std::make_shared<LocalFileConnConf>(source);
        vantoracore::SamplingSettings settings;
        settings.change_with_sampling_technique(sampled ? QStringLiteral("Top") : QStringLiteral("All"));
        settings.sample_size_app = sampled ? std::optional<double>(100) : std::nullopt;
        spec.sampling_settings = settings;
        auto* tab = static_cast<WSTab*>(WSTab::create(spec).release());
        h->tabs.emplace_back(tab);
        h->fixture->win->tab_holder->addTab(tab->tab_widget, tab->tab_name());
        h->fixture->win->tab_holder->setCurrentWidget(tab->tab_widget);
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, vnt_test::ms(30000)));
        QCOMPARE(tab->wsm->ws()->df().row_count(), qint64(sampled ? 100 : 1461));

        const QString code = QStringLiteral("def f(df):\n    df['x'] = df['n'] * 0.67 + 0.35\n    return df\n");
        tab->_run_step_list({vantoracore::Step(vantoracore::StepType::RUN_CODE,
                                               {{vantoracore::StepParam::CODE_BLOCK, vantoracore::Step::encode_code(code)},
                                                {vantoracore::StepParam::CODE_BLOCK_IS_ENCODED, true}})});
        QTRY_VERIFY_WITH_TIMEOUT(tab->wsm->ws()->df().column_index(QStringLiteral("x")) >= 0, vnt_test::ms(60000));
        QVERIFY(vnt_test::wait_idle(tab));

        vnt_test::ModalWatcher watcher;
        const QString out = path(file_name);
        watcher.other = fill_save_dialog(SaveMode::EXPORT_DATA, out);
        // A sample's export first says that it runs the steps on the whole source: go on.
        watcher.answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Ok; };
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !watcher.boxes.isEmpty() && watcher.boxes.last().title != QLatin1String("Export Data"),
                                 vnt_test::ms(60000));
        QVERIFY2(watcher.boxes.last().text.startsWith(QStringLiteral("Data export completed successfully..\n")),
                 qPrintable(watcher.boxes.last().text));

        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("import sys, json, csv, re, zipfile\n"
                                           "path = sys.argv[1]\n"
                                           "want = [n * 0.67 + 0.35 for n in range(1461)]\n"
                                           "if path.endswith('.json'):\n"
                                           "    got = [r['x'] for r in json.load(open(path), parse_float=str)]\n"
                                           "elif path.endswith('.xlsx'):\n"
                                           "    xml = zipfile.ZipFile(path).read('xl/worksheets/sheet1.xml').decode()\n"
                                           "    got = re.findall(r'<c r=\"B[0-9]+\"[^>]*><v>([^<]*)</v>', xml)\n"
                                           "else:\n"
                                           "    got = [r['x'] for r in csv.DictReader(open(path))]\n"
                                           "bad = [(repr(w), g) for w, g in zip(want, got) if float(g) != w]\n"
                                           "print(len(got), len(bad), bad[:3])\n"),
                            out});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(p, vnt_test::ms(60000)));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("1461 0 []"));
    }

    // An export re-reads the sampled source and re-runs the steps; the SAVE over the victim in a worksheet
    // file from elsewhere is not run again, while every source row reaches the export. (Workbooks take the
    // same road; test_core_run covers them, as local_export(xlsx) covers the tab's workbook export.)
    void export_never_replays_a_save_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("csv") << "csv";
        QTest::newRow("json") << "json";
    }
    void export_never_replays_a_save() {
        QFETCH(QString, ending);
        const QString victim = path(QStringLiteral("victim.csv"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious,data\n1,2\n");
        }
        const QByteArray before = vnt_test::file_bytes(victim);
        const QString file = vnt_test::worksheet_saving_over(dir->path(), victim);
        QVERIFY(!file.isEmpty());
        WSTab* tab = vnt_test::SheetHarness::wait_loaded([&] {
            WSTab* t = h->make_tab(std::make_shared<LocalFileConnConf>(file));
            t->open();
            return t;
        }());
        QVERIFY(tab);
        QCOMPARE(tab->wsm->ws()->df().row_count(), qint64(10));
        vnt_test::ModalWatcher watcher;
        const QString out = path(QStringLiteral("out.") + ending);
        watcher.other = fill_save_dialog(SaveMode::EXPORT_DATA, out);
        // The worksheet holds 10 of the 40 source rows: the export says first that it reads all of them.
        watcher.answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Ok; };
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && watcher.boxes.size() == 2, 15000);
        QVERIFY2(watcher.boxes[0].text.contains(QStringLiteral("whole source, 40 rows")), qPrintable(watcher.boxes[0].text));
        QVERIFY2(watcher.boxes.last().text.startsWith(QStringLiteral("Data export completed successfully..\n")),
                 qPrintable(watcher.boxes.last().text));
        QCOMPARE(vnt_test::file_bytes(victim), before);
        const QByteArray written = vnt_test::file_bytes(out);
        if (ending == QLatin1String("csv")) {
            QCOMPARE(written.count('\n'), 41);
            QVERIFY(written.startsWith("id,who\n1,n1\n"));
        } else {
            QCOMPARE(QJsonDocument::fromJson(written).array().size(), 40);
        }
    }

    // Export while the tab is busy: the export busy text, no job, no export step.
    void export_while_busy_is_refused() {
        WSTab* tab = loaded();
        SaveDialog dialog(nullptr, true, tab->tab_name(), SaveMode::EXPORT_DATA, 10, tab->wsm);
        dialog.ui->output_conn_edit->setText(path(QStringLiteral("x.csv")));
        tab->set_ready(false);
        vnt_test::ModalWatcher watcher;
        tab->_on_save_dialog_ok(&dialog);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text,
                 QStringLiteral("Worksheet is still busy with other operations.\n\n"
                                "Please wait for the worksheet to be free before exporting data."));
        QVERIFY(!tab->export_data_thread);
        QVERIFY(!tab->wsm->ws()->export_data_step());
        tab->set_ready(true);
    }

    // A worker export only starts the work: the tab then follows the worker's state until it is free.
    void worker_export_is_followed_by_the_state_job() {
        auto worker = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(worker);
        const QString source = vnt_test::put_worker_csv(agent, "id,name\n2,b\n1,a\n3,c\n");
        WSTab* tab = h->make_tab(std::make_shared<NodeFileConnConf>(source), agent, QStringLiteral("Sheet"));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab));
        const QString out = CoreDef::NODE_HOME_PATH + QStringLiteral("/exports/out.csv");
        vnt_test::ModalWatcher watcher;
        auto* job = new ExportDataThread(nullptr, {.wsm = tab->wsm,
                                                   .output_conn_conf = std::make_shared<NodeFileConnConf>(out),
                                                   .on_finished = {},
                                                   .success_msg = QStringLiteral("Data export started successfully..\n"),
                                                   .error_msg = QStringLiteral("Error occurred during Data Export")});
        job->start();
        QVERIFY(job->wait(60000));
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.msg.value_or(QString())));
        tab->export_data_thread = job;
        tab->set_ready(false);
        tab->_on_export_data_finished();
        QVERIFY(tab->get_ws_state_thread);
        QCOMPARE(tab->get_ws_state_thread->refresh_df_when_ready, false);
        // One report, once the worker is done, with the worker's own row count.
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QCOMPARE(tab->get_ws_state_thread->success_msg,
                 std::optional<QString>(QStringLiteral("Completed exporting data.\n3 rows exported\nWritten to ") + out +
                                        QStringLiteral(" on ") + agent->name));
        QCOMPARE(tab->get_ws_state_thread->error_msg,
                 std::optional<QString>(QStringLiteral("Could not get worksheet state from Ruzid Ivedur.")));
        QVERIFY(!tab->ready());
        QTRY_VERIFY_WITH_TIMEOUT(worker->request_types().contains(QStringLiteral("GetWSStateRequest")), 10000);
        QVERIFY(worker->request_types().contains(QStringLiteral("ExportDataRequest")));
        // The worker wrote every row of its own frame, and the tab is free once its state says so.
        QTRY_COMPARE_WITH_TIMEOUT(worker_text(out), QStringLiteral("id,name\n2,b\n1,a\n3,c\n"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 30000);
        QVERIFY2(watcher.boxes[0].text.startsWith(QStringLiteral("Completed exporting data.\n3 rows exported")),
                 qPrintable(watcher.boxes[0].text));
        QVERIFY(!watcher.boxes[0].text.contains(QStringLiteral("started")));
        tab->export_data_thread = nullptr;
        delete job;
    }

    // A file export of a sampled worksheet says first that it reads the whole source, and how many rows that
    // is; the report at the end gives the rows written. Cancel writes nothing and keeps no export step.
    void export_of_a_sample_says_so_first_data() {
        QTest::addColumn<bool>("go_on");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }
    void export_of_a_sample_says_so_first() {
        QFETCH(bool, go_on);
        const QString source = path(QStringLiteral("fifty.csv"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,name\n");
            for (int i = 0; i < 50; ++i) f.write(QStringLiteral("%1,n%1\n").arg(i).toUtf8());
        }
        WSTab* tab = vnt_test::SheetHarness::wait_loaded([&] {
            WSTab* t = h->make_tab(std::make_shared<LocalFileConnConf>(source, QStringLiteral("TOP"), 10));
            t->open();
            return t;
        }(), 30000);
        QVERIFY(tab);
        QCOMPARE(tab->wsm->ws()->df().row_count(), qint64(10));
        vnt_test::ModalWatcher watcher;
        const QString out = path(QStringLiteral("whole.csv"));
        watcher.other = fill_save_dialog(SaveMode::EXPORT_DATA, out);
        watcher.answer = [go_on](const vnt_test::BoxSeen& seen) {
            if (seen.title == QLatin1String("Export Data")) return go_on ? QMessageBox::Ok : QMessageBox::Cancel;
            return QMessageBox::Ok;
        };
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.boxes.isEmpty(), 30000);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Export Data"));
        QCOMPARE(watcher.boxes[0].text,
                 QStringLiteral("Export Data runs the worksheet's steps on the whole source, 50 rows, and writes the "
                                "result.\n\nThe worksheet holds 10 of 50 rows (sample: top)."));
        if (!go_on) {
            QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 30000);
            QVERIFY(!tab->export_data_thread);
            QVERIFY(!QFileInfo::exists(out));
            QVERIFY(!tab->wsm->ws()->export_data_step());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && watcher.boxes.size() == 2, 30000);
        QVERIFY2(watcher.boxes[1].text.startsWith(QStringLiteral("Data export completed successfully..\n")),
                 qPrintable(watcher.boxes[1].text));
        QVERIFY2(watcher.boxes[1].text.endsWith(QStringLiteral("\nExported 50 rows to whole.csv\nWritten to ") + out +
                                                QStringLiteral(" on this computer")),
                 qPrintable(watcher.boxes[1].text));
        QCOMPARE(vnt_test::file_bytes(out).count('\n'), 51);
    }

    // Export Data writes the file on the worker it was picked on. The worksheet's worker runs the export
    // (its data is there); a file picked on another worker is copied there, and no copy stays behind. The
    // report names the file and the worker.
    void export_goes_where_it_was_picked_data() {
        QTest::addColumn<QString>("picked_on");   // "own", "other", "" (picked without a worker)
        QTest::addColumn<QString>("written_on");  // "own", "other"
        QTest::addColumn<QString>("file");
        QTest::newRow("another worker") << "other" << "other" << "/home/ubuntu/pg_export.csv";
        QTest::newRow("another worker, in a folder") << "other" << "other" << "/home/ubuntu/picked/out.csv";
        QTest::newRow("the worksheet's worker") << "own" << "own" << "/home/ubuntu/picked/own.csv";
        QTest::newRow("picked without a worker") << "" << "own" << "/home/ubuntu/picked/plain.csv";
    }
    void export_goes_where_it_was_picked() {
        QFETCH(QString, picked_on);
        QFETCH(QString, written_on);
        QFETCH(QString, file);
        auto worker = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(worker);
        const vantoracore::CloudNodePtr there = written_on == QLatin1String("own") ? agent : other;
        const vantoracore::CloudNodePtr not_there = there == agent ? other : agent;
        QFile::remove(vnt_test::WorkerFixture::home_of(there) + file.mid(CoreDef::NODE_HOME_PATH.size()));
        QFile::remove(vnt_test::WorkerFixture::home_of(not_there) + file.mid(CoreDef::NODE_HOME_PATH.size()));
        WSTab* tab = loaded_on_worker("id,name\n2,b\n1,a\n3,c\n");
        QVERIFY(tab);

        PickInExplorer picker(std::make_shared<NodeFileConnConf>(file),
                              picked_on == QLatin1String("own") ? agent : picked_on == QLatin1String("other") ? other : nullptr);
        vnt_test::ModalWatcher watcher;
        int shown = 0;
        watcher.other = export_through_the_explorer(&shown);
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !watcher.boxes.isEmpty(), 60000);
        QCOMPARE(shown, 1);
        QCOMPARE(picker.asked, 1);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Completed exporting data.\n3 rows exported\nWritten to ") + file +
                                            QStringLiteral(" on ") + there->name);
        QCOMPARE(worker_text(file, there), QStringLiteral("id,name\n2,b\n1,a\n3,c\n"));
        QCOMPARE(worker_text(file, not_there), QStringLiteral("<missing>"));
        // The worksheet's worker ran the export; a copy made for another worker is gone from it.
        QCOMPARE(worker->request_count(QStringLiteral("ExportDataRequest")), 1);
        const QString own_config = vnt_test::WorkerFixture::home_of(agent) + QLatin1Char('/') + CoreDef::CONFIG_DIR;
        QCOMPARE(QDir(own_config + QStringLiteral("/export")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // The export step keeps the destination as picked, for code export.
        const std::optional<vantoracore::Step> step = tab->wsm->ws()->export_data_step();
        QVERIFY(step);
        const auto kept = step->step_params.value(vantoracore::StepParam::CONN_CONF).value<ConnConfPtr>();
        QCOMPARE(std::static_pointer_cast<NodeFileConnConf>(kept)->file_path, file);
    }

    // A copy to the picked worker that fails is reported as the export's failure, in words that say the data was
    // exported but not copied; the copy made on the worksheet's worker is removed all the same.
    void failed_copy_to_the_picked_worker_is_reported() {
        // A worker the fleet still lists as running, whose agent cannot be reached any more.
        struct Unreachable : vnt_test::RecordingWorker {
            vantoracore::ClientResult get_node_client(vantoracore::CloudNodePtr node) override {
                if (node && node->name == QLatin1String("ghost"))
                    return {nullptr, vantoracore::OPResult::fail(QStringLiteral("the Ruzid Ivedur does not answer"))};
                return RecordingWorker::get_node_client(std::move(node));
            }
        };
        auto worker = std::make_shared<Unreachable>();
        vnt_test::ScopedApiManager scoped(worker);
        WSTab* tab = loaded_on_worker("id\n1\n2\n");
        QVERIFY(tab);
        auto gone = std::make_shared<vantoracore::CloudNode>(*other);
        gone->name = QStringLiteral("ghost");
        gone->instance_id = QStringLiteral("i-gone");
        PickInExplorer picker(std::make_shared<NodeFileConnConf>(CoreDef::NODE_HOME_PATH + QStringLiteral("/lost.csv")), gone);
        vnt_test::ModalWatcher watcher;
        int shown = 0;
        watcher.other = export_through_the_explorer(&shown);
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !watcher.boxes.isEmpty(), 60000);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        const QString text = watcher.boxes[0].text;
        QVERIFY2(text.contains(QStringLiteral("Error occurred during Data Export\n\nThe data was exported on exports but "
                                              "could not be copied to ghost: ")),
                 qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("the Ruzid Ivedur does not answer")), qPrintable(text));
        QVERIFY(!tab->get_ws_state_thread);
        const QString own_config = vnt_test::WorkerFixture::home_of(agent) + QLatin1Char('/') + CoreDef::CONFIG_DIR;
        QCOMPARE(QDir(own_config + QStringLiteral("/export")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(worker_text(QStringLiteral("/home/ubuntu/lost.csv")), QStringLiteral("<missing>"));
    }

    // A destination the export cannot reach is refused in words in the save dialog, which stays open: a
    // worksheet read in the application writes files on this computer only, and a file picked on a worker that
    // is not running cannot be copied there. Nothing starts, nothing is written, no export step is kept.
    void unreachable_export_is_refused_data() {
        QTest::addColumn<bool>("on_worker");  // the worksheet reads its data on `agent`
        QTest::addColumn<QString>("refusal");
        QTest::newRow("worksheet read in the application")
            << false
            << "This worksheet is read in the application, not on a Ruzid Ivedur: its data can be exported to a file "
               "on this computer only.\nTo write to /home/ubuntu/refused.csv on elsewhere, load the data on a Ruzid "
               "Ivedur first.";
        QTest::newRow("worker not running")
            << true
            << "elsewhere is not running, so the exported data cannot be copied there.\nStart it, or choose a "
               "destination on exports, where the worksheet's data is.";
    }
    void unreachable_export_is_refused() {
        QFETCH(bool, on_worker);
        QFETCH(QString, refusal);
        auto worker = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(worker);
        WSTab* tab = on_worker ? loaded_on_worker("id\n1\n") : loaded();
        QVERIFY(tab);
        const QString file = CoreDef::NODE_HOME_PATH + QStringLiteral("/refused.csv");
        auto picked_on = std::make_shared<vantoracore::CloudNode>(*other);
        picked_on->ready = !on_worker;  // as the fleet lists a stopped worker
        PickInExplorer picker(std::make_shared<NodeFileConnConf>(file), picked_on);
        vnt_test::ModalWatcher watcher;
        int shown = 0;
        watcher.other = export_through_the_explorer(&shown);
        tab->save(QStringLiteral("export_data"));
        QTRY_VERIFY_WITH_TIMEOUT(shown > 2, 15000);
        QTRY_VERIFY(tab->ready());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].text, refusal);
        QVERIFY(!tab->export_data_thread);
        QVERIFY(!tab->wsm->ws()->export_data_step());
        QCOMPARE(worker->request_count(QStringLiteral("ExportDataRequest")), 0);
        QCOMPARE(worker_text(file, other), QStringLiteral("<missing>"));
    }

    // Apply steps needs a worker; without one nothing starts and no export step is stored.
    void apply_steps_without_worker_is_refused() {
        WSTab* tab = loaded();
        // Opened as for a worker-bound worksheet, so the dialog itself does not refuse the operation.
        SaveDialog dialog(nullptr, false, tab->tab_name(), SaveMode::APPLY_STEPS, 10, tab->wsm);
        dialog._input_conn_conf = std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/in.csv"));
        dialog.ui->output_conn_edit->setText(path(QStringLiteral("applied.csv")));
        QVERIFY(dialog.input_conn_conf());
        QVERIFY(dialog.output_conn_conf());
        vnt_test::ModalWatcher watcher;
        tab->_on_save_dialog_ok(&dialog);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QVERIFY(watcher.boxes[0].text.contains(QStringLiteral("Please load data using a Ruzid Ivedur to apply steps")));
        QVERIFY(!tab->export_data_thread);
        QVERIFY(!tab->wsm->ws()->export_data_step());
        QVERIFY(tab->ready());
    }

    // The export job's own refusals and the requests it sends.
    void export_job_data() {
        QTest::addColumn<QString>("output");   // "local:<name>" or "node"
        QTest::addColumn<QString>("input");    // "", "local", "node"
        QTest::addColumn<bool>("with_steps");
        QTest::addColumn<QString>("error");    // empty: success
        QTest::addColumn<QString>("request");  // expected request type, empty for none
        QTest::newRow("apply into local from other") << "local:a.csv" << "node" << true
                                                     << "If output is local file for apply steps, input must be local file too" << "";
        QTest::newRow("apply into local from local") << "local:a.csv" << "local" << true << "NotConfigured" << "";
        QTest::newRow("apply on worker without steps") << "node" << "node" << false
                                                       << "Step list is required for Apply Steps operation" << "";
        QTest::newRow("apply on worker") << "node" << "node" << true << "" << "ExportDataRequest";
        QTest::newRow("export on worker") << "node" << "" << false << "" << "ExportDataRequest";
    }
    void export_job() {
        QFETCH(QString, output);
        QFETCH(QString, input);
        QFETCH(bool, with_steps);
        QFETCH(QString, error);
        QFETCH(QString, request);
        auto worker = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(worker);
        auto wsm = std::make_shared<vantoracore::WorksheetManager>(agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a\n3\n1\n2\n").success);
        const QString node_out = CoreDef::NODE_HOME_PATH + QStringLiteral("/job/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + QStringLiteral(".csv");
        const QString node_in = CoreDef::NODE_HOME_PATH + QStringLiteral("/job/i.csv");
        QVERIFY(vnt_test::put_worker_file(agent, node_in, "a\n9\n7\n8\n"));
        ConnConfPtr out = output.startsWith(QStringLiteral("local:"))
                              ? ConnConfPtr(std::make_shared<LocalFileConnConf>(path(output.mid(6))))
                              : ConnConfPtr(std::make_shared<NodeFileConnConf>(node_out));
        ConnConfPtr in;
        if (input == QLatin1String("local")) in = std::make_shared<LocalFileConnConf>(path(QStringLiteral("in.csv")));
        if (input == QLatin1String("node")) in = std::make_shared<NodeFileConnConf>(node_in);
        std::optional<std::vector<vantoracore::Step>> steps;
        if (with_steps) {
            vantoracore::Step sort(vantoracore::StepType::SORT);
            sort.step_params.insert(vantoracore::StepParam::COLUMN_LIST, QStringList{QStringLiteral("a")});
            steps = std::vector<vantoracore::Step>{sort};
        }
        ExportDataThread job(nullptr, {.wsm = wsm, .output_conn_conf = out, .input_conn_conf = in, .step_list = steps,
                                       .on_finished = {}, .success_msg = QStringLiteral("ok"),
                                       .error_msg = QStringLiteral("failed")});
        job.start();
        QVERIFY(job.wait(vnt_test::ms(60000)));
        QVERIFY2(job.op_result.success == error.isEmpty(), qPrintable(job.op_result.msg.value_or(QString())));
        if (!error.isEmpty()) {
            const QString all = job.op_result.msg.value_or(QString()) + job.op_result.details.value_or(QString());
            QVERIFY2(all.contains(error), qPrintable(all));
        }
        QCOMPARE(QFileInfo::exists(path(QStringLiteral("a.csv"))), false);
        const QStringList sent = worker->request_types();
        QCOMPARE(sent.contains(QStringLiteral("ExportDataRequest")), !request.isEmpty());
        if (!request.isEmpty()) {
            const QJsonObject body = worker->request_bodies().last();
            QCOMPARE(body.value(QStringLiteral("source_conn_conf")).isNull(), input.isEmpty());
            QCOMPARE(body.value(QStringLiteral("step_dict_list")).isNull(), !with_steps);
            if (with_steps) QCOMPARE(body.value(QStringLiteral("step_dict_list")).toArray().size(), 1);
            // Applied steps run over the given source; a plain export writes the session's frame.
            const QString expected = input.isEmpty() ? QStringLiteral("a\n3\n1\n2\n") : QStringLiteral("a\n7\n8\n9\n");
            QTRY_COMPARE_WITH_TIMEOUT(worker_text(node_out), expected, 30000);
        } else if (output == QLatin1String("node")) {
            QCOMPARE(worker_text(node_out), QStringLiteral("<missing>"));
        }
        wsm->delete_();
    }

    // The auto-save file's name: beside the worksheet file with a dot, the stem and the user; in the auto-save
    // folder for a tab without file. Names from outside stay one file-name component.
    void auto_save_path_data() {
        QTest::addColumn<QString>("file_name");  // empty: the tab has no file
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");   // name only; beside the file or in the auto-save folder
        QTest::newRow("saved") << "sales.vnt" << "sales" << "ann" << ".sales.ann.vnt";
        QTest::newRow("suffix in other case") << "sales.VNT" << "sales" << "ann" << ".sales.VNT.ann.vnt";
        QTest::newRow("other suffix") << "sales.csv" << "sales" << "ann" << ".sales.csv.ann.vnt";
        QTest::newRow("user with slash") << "sales.vnt" << "sales" << "a/b" << ".sales.a_b.vnt";
        QTest::newRow("user with dots") << "sales.vnt" << "sales" << "../x" << ".sales._x.vnt";
        QTest::newRow("no file") << "" << "Sheet 2" << "ann" << "Sheet 2.vnt";
        QTest::newRow("no file, name with separators") << "" << "../a/b" << "ann" << "_a_b.vnt";
    }
    void auto_save_path() {
        QFETCH(QString, file_name);
        QFETCH(QString, tab_name);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        vantoracore::CoreConf& conf = vantoracore::core_conf_glbl();
        const QString user_before = conf.current_username();
        conf.set_current_username(user);
        QDir(CoreDef::AUTOSAVE_PATH()).removeRecursively();
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(vnt_test::fixture(QStringLiteral("src_basic.csv"))),
                                 nullptr, tab_name);
        if (!file_name.isEmpty()) tab->save_conn_conf = std::make_shared<LocalFileConnConf>(path(file_name));
        const QString got = tab->_get_autosave_path();
        conf.set_current_username(user_before);
        const QString folder = file_name.isEmpty() ? CoreDef::AUTOSAVE_PATH() : dir->path();
        QCOMPARE(got, QDir(folder).filePath(expected));
        if (file_name.isEmpty()) QVERIFY(QFileInfo(CoreDef::AUTOSAVE_PATH()).isDir());
    }
};

VNT_TEST_MAIN(TestSheetSaving)
#include "test_sheet_saving.moc"
