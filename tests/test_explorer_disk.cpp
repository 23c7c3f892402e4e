// The explorer's local-file source on real files under the suite's temporary HOME: its view, the panes per event
// and mode, the preview decision, OK and double-click results, files handed to the desktop, and refresh.
#include "box_log.h"
#include "core_error_of.h"
#include "codepage_words.h"
#include "explorer_disk_fixture.h"
#include "xlsx_fixture.h"
#include "test_common.h"

#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/thread_registry.h"
#include "ui_ui_explorer_disk_browser_form.h"
#include "base/sampling_settings_widget.h"
#include "explorer/preview.h"
#include "explorer/source_factory.h"
#include "explorer/worker_selector.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/engine.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTreeView>
#include <QTextEdit>
#include <QScopeGuard>
#include <QSplitter>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantoracore;
using namespace vnt_test;

namespace {

QString home() { return QDir::homePath(); }
const QString kLongName = QStringLiteral("quarterly_sales_of_every_region_and_every_product_2026.csv");
QString data_dir() { return home() + QStringLiteral("/vantora/samples/data"); }

std::shared_ptr<const DefinedConnection> local_connection(ConnConfPtr conf = std::make_shared<LocalFileConnConf>()) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->uuid = DefinedConnectionProvider::LOCAL_FILES_UUID;
    conn->name = DefinedConnectionProvider::LOCAL_FILES_NAME;
    conn->region = std::make_shared<const LocalRegion>(QStringLiteral("here"));
    conn->conn_conf = std::move(conf);
    return conn;
}

// One local source shown in a holder window, as the explorer panel holds it.
struct Shown {
    QWidget holder;
    std::shared_ptr<Explore2Task> task;
    Exp2ConnMgrPtr owner;
    Exp2LocalFileConnMgr* source = nullptr;
    std::vector<std::shared_ptr<Explore2Result>> oks;
    int cancels = 0;

    explicit Shown(Explore2Mode mode) : task(std::make_shared<Explore2Task>(mode, QStringLiteral("Pick"))) {
        auto* layout = new QVBoxLayout(&holder);
        owner = Exp2ConnMgrFactory::create(local_connection(), &holder, task, nullptr);
        source = dynamic_cast<Exp2LocalFileConnMgr*>(owner.get());
        layout->addWidget(source->conn_widget);
        source->events->on_connection_ok_connect(&holder, [this](Exp2ConnMgr& m) { oks.push_back(m.explore2_result); });
        source->events->on_connection_cancel_connect(&holder, [this](Exp2ConnMgr&) { ++cancels; });
        holder.resize(900, 900);
        source->display();
        holder.show();
        if (!QTest::qWaitForWindowExposed(&holder)) qWarning("holder not exposed");
    }
    ~Shown() { source->delete_async(); }

    Exp2TreeNavWidget* tree() const { return source->tree_nav_widget(); }
    Exp2LocalFileConnWidget* view() const { return source->view(); }
    bool shown(QWidget* pane) const { return pane && pane->isVisibleTo(&holder) && !pane->isHidden(); }
    const LocalFileConnConf& conf() const { return static_cast<const LocalFileConnConf&>(*source->conn_conf); }
};

// Every preview the source started has been read off the GUI thread and its answer handled.
bool previews_read() {
    QCoreApplication::processEvents();
    return thread_manager_glbl().dynamic_threads().isEmpty();
}

const LocalFileConnConf& local_of(const std::shared_ptr<Explore2Result>& r) {
    return dynamic_cast<const LocalFileConnConf&>(*r->conn_conf);
}

}  // namespace

// Takes what the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

class TestExp2Disk : public QObject {
    Q_OBJECT
    LogCapture log;
    UrlCatcher desktop;

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        log.start(QDir(QString::fromStdString(temp_home())).filePath("exp2_disk.log"), true);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        const QByteArray sales = "city,amount\nOslo,3\nRome,4\nParis,5\n";
        QVERIFY(write_text(data_dir() + "/sales.csv", sales));
        QVERIFY(write_text(data_dir() + "/other.csv", "a\n1\n"));
        QVERIFY(write_text(data_dir() + "/cafes.csv", "city,amount\r\nCaf\xe9,3\nR\xf4me,4\r\nParis,5\n"));
        QVERIFY(write_text(data_dir() + "/frame.parquet", "not read"));
        QVERIFY(write_text(data_dir() + "/SALES.PARQUET", sales));
        QVERIFY(write_text(data_dir() + "/report.pdf", "%PDF-1.4\n"));
        QVERIFY(write_text(data_dir() + "/lines.jsonl", "{\"a\": 1}\n{\"a\": 2}\n"));
        QVERIFY(write_text(data_dir() + "/run.sh", "echo hi\n"));
        QVERIFY(write_text(data_dir() + "/gone.csv", sales));
        QVERIFY(QDir().mkpath(data_dir() + "/folder"));
        QVERIFY(write_text(data_dir() + "/folder/inside.csv", "a\n1\n"));
        QVERIFY(write_text(data_dir() + "/" + kLongName, "a\n1\n"));
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init() { desktop.urls.clear(); }

    void view_and_navigator() {
        Shown s(Explore2Mode::LOAD);
        auto* nav = qobject_cast<Exp2LocalFileConnNavWidget*>(s.view()->navigation_widget.data());
        QVERIFY(nav);
        QVERIFY(s.view()->wn_widget->isHidden());
        QVERIFY(!nav->webs_client_mgr && !nav->conn && !s.view()->webs_client_mgr && !s.view()->conn);
        QCOMPARE(nav->ui->exp2_disk_nav_vl->count(), 1);
        QCOMPARE(nav->ui->exp2_disk_nav_vl->itemAt(0)->widget(), s.tree());
        QCOMPARE(nav->ui->exp2_disk_nav_vl->contentsMargins(), QMargins(12, 0, 12, 0));
        QVERIFY(s.shown(s.tree()));
        QVERIFY(nav->findChildren<QLabel*>().isEmpty());  // no loading text
        QCOMPARE(s.view()->conn_splitter->widget(0), nav);
        // The tree opened at the samples and lists them.
        QVERIFY(disk_row(s.tree(), data_dir() + "/sales.csv").isValid());
        s.tree()->events->on_load_completed();
        QVERIFY(s.shown(nav));
        nav->hide();
        QVERIFY(nav->isHidden());
    }

    // Name and Size fit what the tree shows at its first show (the tree was filled while hidden); opening a
    // folder never takes a width back, and a width the user dragged stays.
    void columns_fit_at_first_show_and_stay() {
        Shown s(Explore2Mode::LOAD);
        QTreeView* view = s.tree()->navigate_tree_view;
        const QModelIndex row = disk_row(s.tree(), data_dir() + "/" + kLongName);
        QVERIFY(row.isValid());
        const int name_col = VNTDirectoryTreeModel::COLUMN_INDEX_NAME;
        const int size_col = VNTDirectoryTreeModel::COLUMN_INDEX_SIZE;
        const int text = view->fontMetrics().horizontalAdvance(kLongName);
        QTRY_VERIFY_WITH_TIMEOUT(view->columnWidth(name_col) > text, 30000);
        const QString size_text = row.sibling(row.row(), size_col).data().toString();
        QVERIFY(!size_text.isEmpty());
        QVERIFY2(view->columnWidth(size_col) > view->fontMetrics().horizontalAdvance(size_text), qPrintable(size_text));
        const int fitted = view->columnWidth(name_col);

        // A folder opens: its short names take nothing back.
        QVERIFY(s.tree()->go_to_path(data_dir() + "/folder"));
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), data_dir() + "/folder/inside.csv").isValid(), 30000);
        QCOMPARE(view->columnWidth(name_col), fitted);

        // The user drags Name narrower; the next folder listing leaves it so.
        view->header()->resizeSection(name_col, 150);
        view->collapse(disk_row(s.tree(), data_dir() + "/folder"));
        QVERIFY(s.tree()->go_to_path(data_dir() + "/folder"));  // the expand fits the columns at once
        QVERIFY(view->isExpanded(disk_row(s.tree(), data_dir() + "/folder")));
        QCOMPARE(view->columnWidth(name_col), 150);
    }

    void panes_per_event_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("previews");  // preview-ready announcements
        QTest::addColumn<bool>("sampling");
        QTest::addColumn<bool>("preview");
        const int load = int(Explore2Mode::LOAD), save = int(Explore2Mode::SAVE);
        QTest::newRow("folder") << load << "folder" << 0 << true << false;
        // No preview of its data, but the pane says so and the sampling pane takes the footer's row count.
        QTest::newRow(".parquet not previewed") << load << "frame.parquet" << 1 << true << true;
        // Attempted: the reader finds no Parquet data, so no frame and the preview pane stays as the preview left it.
        QTest::newRow(".PARQUET previewed") << load << "SALES.PARQUET" << 1 << false << false;
        QTest::newRow("csv") << load << "sales.csv" << 1 << true << true;
        QTest::newRow("windows-1252, mixed line ends") << load << "cafes.csv" << 1 << true << true;
        QTest::newRow("csv, select path") << int(Explore2Mode::SELECT_PATH) << "sales.csv" << 1 << true << true;
        QTest::newRow("csv, save") << save << "sales.csv" << 1 << false << true;
        // The pane says why, in the reader's words.
        QTest::newRow("unreadable") << load << "gone.csv" << 1 << false << true;
    }
    void panes_per_event() {
        QFETCH(int, mode);
        QFETCH(QString, name);
        Shown s(static_cast<Explore2Mode>(mode));
        const bool saving = mode == int(Explore2Mode::SAVE);
        QCOMPARE(s.shown(s.view()->selected_key_widget), saving);
        QCOMPARE(s.shown(s.view()->action_buttons_widget), saving);
        const QString key = data_dir() + u'/' + name;
        QVERIFY(disk_row(s.tree(), key).isValid());
        if (name == QLatin1String("gone.csv")) QVERIFY(QFile::remove(key));
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        QVERIFY(click_disk_row(s.tree(), key));
        QTRY_VERIFY_WITH_TIMEOUT(previews_read(), 30000);
        QTEST(int(ready.size()), "previews");
        QCOMPARE(s.source->selected_path.value_or(QString()), key);
        QCOMPARE(s.conf().file_path, key);
        QCOMPARE(s.source->preview_conn_conf->file_path, key);
        QCOMPARE(selected_key_line(s.source)->text(), key);
        QVERIFY(s.shown(s.view()->selected_key_widget));
        QVERIFY(s.shown(s.view()->action_buttons_widget));
        QTEST(s.shown(s.view()->sampling_settings_widget), "sampling");
        QTEST(s.shown(s.view()->preview_widget), "preview");
        // A previewed table's row count shows in the tree, unless saving.
        const auto element = std::static_pointer_cast<VNTDirectoryTreeElement>(
            TreeModel::get_node(disk_row(s.tree(), name == "gone.csv" ? data_dir() : key))->ref);
        const bool counted = (name == QLatin1String("sales.csv") || name == QLatin1String("cafes.csv")) && !saving;
        QCOMPARE(element->total_rows.has_value(), counted);
        if (counted) {
            // Its rows as a table, not the file's raw text.
            auto* table = s.view()->preview_widget->findChild<QTableView*>(QStringLiteral("table_view"));
            QVERIFY(table && s.shown(table));
            QCOMPARE(table->model()->rowCount(), 3);
            QCOMPARE(*element->total_rows, qint64(3));
            QCOMPARE(s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->total_rows, qint64(3));
        }
        if (name == QLatin1String("gone.csv")) {
            auto* text = s.view()->preview_widget->findChild<QTextEdit*>(QStringLiteral("text_edit"));
            QVERIFY(text && s.shown(text));
            QCOMPARE(text->toPlainText(), QStringLiteral("File not found: ") + key);
        }
        QVERIFY(s.oks.empty());
    }

    // A typed key is the selection: the tree, the preview and the sampling pane follow it before OK, and OK
    // reads the typed file with its own fields, never those of the file clicked before.
    void ok_builds_a_result_from_the_edited_key_data() {
        QTest::addColumn<bool>("press_return");  // Return in the strip, or straight to OK
        QTest::addColumn<QString>("typed");      // under data_dir()
        QTest::addColumn<bool>("listed");        // a row of the tree stands for it
        QTest::addColumn<int>("total");
        QTest::newRow("return, listed") << true << "/other.csv" << true << 1;
        QTest::newRow("straight to ok, listed") << false << "/other.csv" << true << 1;
        QTest::newRow("return, in a folder not opened") << true << "/folder/inside.csv" << false << 1;
        QTest::newRow("straight to ok, in a folder not opened") << false << "/folder/inside.csv" << false << 1;
    }
    void ok_builds_a_result_from_the_edited_key() {
        QFETCH(bool, press_return);
        QFETCH(QString, typed);
        QFETCH(bool, listed);
        QFETCH(int, total);
        Shown s(Explore2Mode::LOAD);
        QVERIFY(click_disk_row(s.tree(), data_dir() + "/sales.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(previews_read(), 30000);
        choose_sampling(s.source, QStringLiteral("Bottom"), QStringLiteral("2"));
        QCOMPARE(s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->sampling_technique,
                 QStringLiteral("Bottom"));
        const QString edited = data_dir() + typed;
        type_selected_key(s.source, edited);
        if (press_return) {
            QTest::keyClick(selected_key_line(s.source), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(previews_read(), 30000);
            QCOMPARE(s.source->selected_path.value_or(QString()), edited);
            QCOMPARE(s.source->preview_conn_conf->file_path, edited);
            const auto pane = s.source->sampling_settings_widget_mgr->get_selected_sampling_settings();
            QCOMPARE(pane->total_rows, std::optional<qint64>(total));
            QVERIFY(pane->sampling_technique != QStringLiteral("Bottom"));
            const auto selected = s.tree()->selected_element();
            QCOMPARE(bool(selected), listed);
            if (selected) QCOMPARE(selected->key, edited);
            QVERIFY(s.oks.empty());
        }
        // Straight to OK: the typed file's preview is still being read, and OK waits for its figures.
        press_source_button(s.source, QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        const auto result = s.oks[0];
        QCOMPARE(result, s.source->explore2_result);
        QCOMPARE(local_of(result).file_path, edited);
        QCOMPARE(s.source->preview_conn_conf->file_path, edited);
        QCOMPARE(s.source->selected_path.value_or(QString()), edited);
        const auto pane = s.source->sampling_settings_widget_mgr->get_selected_sampling_settings();
        QCOMPARE(pane->total_rows, std::optional<qint64>(total));
        // The typed file's own fields: not the Bottom 2 chosen for the file clicked before.
        QVERIFY(local_of(result).sampling_method.value_or(QString()) != QStringLiteral("Bottom"));
        QCOMPARE(result->sampling_settings->sampling_technique, pane->sampling_technique);
        QCOMPARE(local_of(result).sample_size_app, pane->sample_size_app ? std::optional<qint64>(qint64(*pane->sample_size_app))
                                                                         : std::nullopt);
        QVERIFY(!s.source->preview_conn_conf->sampling_method);
        QVERIFY(result->eng_conf);
        QCOMPARE(result->region, s.source->region);
        QVERIFY(!result->node && !result->filter_str && !result->cancelled);
        // The result holds its own copy: the next selection leaves it as it was.
        QVERIFY(click_disk_row(s.tree(), data_dir() + "/folder"));
        QCOMPARE(s.conf().file_path, data_dir() + "/folder");
        QCOMPARE(local_of(result).file_path, edited);
        // Cancel tells the panel and changes nothing.
        press_source_button(s.source, QDialogButtonBox::Cancel);
        QCOMPARE(s.cancels, 1);
        QCOMPARE(s.source->explore2_result, result);
    }

    void ok_without_technique_keeps_the_sampling_fields() {
        Shown s(Explore2Mode::SELECT_PATH);
        auto& conf = static_cast<LocalFileConnConf&>(*s.source->conn_conf);
        conf.sampling_method = QStringLiteral("Random");
        conf.sample_size_app = 7;
        conf.sample_size = 8;
        QVERIFY(click_disk_row(s.tree(), data_dir() + "/sales.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(previews_read(), 30000);
        s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->sampling_technique.clear();
        press_source_button(s.source, QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        QCOMPARE(local_of(s.oks[0]).sampling_method.value_or(QString()), QStringLiteral("Random"));
        QCOMPARE(local_of(s.oks[0]).sample_size_app, std::optional<qint64>(7));
        QCOMPARE(local_of(s.oks[0]).sample_size, std::optional<qint64>(8));
        QVERIFY(s.oks[0]->sampling_settings->sampling_technique.isEmpty());
    }

    void double_click_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("desktop_open");  // handed to the desktop's default application
        QTest::addColumn<bool>("refused");  // the core refuses to run it: logged, and the user told
        QTest::newRow("csv") << "sales.csv" << true << false << false;
        QTest::newRow("json lines") << "lines.jsonl" << true << false << false;
        QTest::newRow("pdf") << "report.pdf" << false << true << false;
        QTest::newRow("script") << "run.sh" << false << false << true;
        QTest::newRow("folder") << "folder" << false << false << false;
    }
    void double_click() {
        QFETCH(QString, name);
        QFETCH(bool, result);
        QFETCH(bool, desktop_open);
        QFETCH(bool, refused);
        Shown s(Explore2Mode::LOAD);
        QVERIFY(click_disk_row(s.tree(), data_dir() + "/other.csv"));
        const auto before = static_cast<LocalFileConnConf&>(*s.source->conn_conf);
        log.mark();
        const QString key = data_dir() + u'/' + name;
        BoxLog boxes;
        if (refused) boxes.expect();
        QVERIFY(double_click_disk_row(s.tree(), key));
        QCOMPARE(s.oks.size(), std::size_t(result ? 1 : 0));
        QCOMPARE(desktop.urls.size(), desktop_open ? 1 : 0);
        if (desktop_open) QCOMPARE(desktop.urls[0], QUrl::fromLocalFile(key));
        QCOMPARE(log.since_mark().contains(QStringLiteral("Issue opening ") + key + QStringLiteral(" with OS")), refused);
        QCOMPARE(boxes.texts.size(), refused ? 1 : 0);
        if (refused)
            QCOMPARE(boxes.texts[0], QStringLiteral("Could not open ") + key + QStringLiteral(": Programs are not opened: ") + key +
                                         QStringLiteral(".\n\nThis kind of file is not read by the application; Vantora AI "
                                                        "reads .csv, .tsv, .txt, .json, .jsonl, .ndjson, .parquet, .xlsx "
                                                        "and .vnt files."));
        if (!result) return;
        const auto r = s.oks[0];
        QCOMPARE(local_of(r).file_path, key);
        QCOMPARE(*r->sampling_settings, SamplingSettings());  // the constructor's defaults, not the pane's
        QVERIFY(r->eng_conf);
        QCOMPARE(local_of(r).sampling_method, before.sampling_method);
        QCOMPARE(local_of(r).sample_size_app, before.sample_size_app);
    }

    // A real Parquet file: no preview of its rows, the pane says so, and its footer's row count reaches the
    // tree and the sampling pane, so a percentage means rows.
    void parquet_names_its_rows_without_a_preview() {
        const QString key = data_dir() + "/rows.parquet";
        {
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral("COPY (SELECT range AS n FROM range(37)) TO '%1' (FORMAT parquet)").arg(key), {}});
        }
        Shown s(Explore2Mode::LOAD);
        QVERIFY(click_disk_row(s.tree(), key));
        QVERIFY(s.shown(s.view()->preview_widget));
        auto* note = s.view()->preview_widget->findChild<QTextEdit*>(QStringLiteral("text_edit"));
        QVERIFY(note && s.shown(note));
        QCOMPARE(note->toPlainText(), Exp2LocalFileConnMgr::NO_PREVIEW_TEXT);
        QVERIFY(s.shown(s.view()->sampling_settings_widget));
        QCOMPARE(s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->total_rows, qint64(37));
        const auto element =
            std::static_pointer_cast<VNTDirectoryTreeElement>(TreeModel::get_node(disk_row(s.tree(), key))->ref);
        QCOMPARE(element->total_rows, std::optional<qint64>(37));
    }

    // Text tables as the load reads them: a spreadsheet's "Unicode Text" export (UTF-16, tab separated, .txt) is
    // marked as data in the tree and previewed in its columns; a Russian spreadsheet's CSV (Windows-1251) in its
    // letters. Clicked in the tree, as a user does.
    void text_tables_as_the_load_reads_them_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("cell");  // row 0, column 1 of the preview
        QTest::addColumn<qint64>("rows");
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QString export_text = QStringLiteral("id\tname\tprice\r\n");
        for (int i = 0; i < 30; ++i) export_text += QStringLiteral("%1\tM\u00fcller %1\t%1.5\r\n").arg(i);
        QTest::newRow("unicode text export") << "export.txt" << QByteArray(utf16.encode(export_text)) << QStringList{"id", "name", "price"}
                                             << QStringLiteral("M\u00fcller 0") << qint64(30);
        const QString russian = vnt_test::codepage_rows("ru", 40);
        QTest::newRow("windows-1251") << "russian.csv" << vnt_test::python_encoded(russian, QStringLiteral("cp1251"))
                                      << QStringList{"id", "name", "city", "amount"}
                                      << russian.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(','), 1, 1) << qint64(40);
    }
    void text_tables_as_the_load_reads_them() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, columns);
        QFETCH(QString, cell);
        QFETCH(qint64, rows);
        const QString key = data_dir() + u'/' + name;
        QVERIFY(write_text(key, bytes));
        const auto remove = qScopeGuard([&key] { QFile::remove(key); });
        Shown s(Explore2Mode::LOAD);
        const QModelIndex row = disk_row(s.tree(), key);
        QVERIFY(row.isValid());
        QCOMPARE(row.data(Qt::DecorationRole).value<QIcon>().cacheKey(), icons_glbl().table_mini_icon().cacheKey());
        QVERIFY(click_disk_row(s.tree(), key));
        QTRY_VERIFY_WITH_TIMEOUT(previews_read(), 30000);
        auto* table = s.view()->preview_widget->findChild<QTableView*>(QStringLiteral("table_view"));
        QVERIFY(table && s.shown(table));
        QStringList shown;
        for (int c = 0; c < table->model()->columnCount(); ++c) shown << table->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(shown, columns);
        QCOMPARE(table->model()->rowCount(), int(rows));
        QCOMPARE(table->model()->index(0, 1).data().toString(), cell);
        const auto element = std::static_pointer_cast<VNTDirectoryTreeElement>(TreeModel::get_node(disk_row(s.tree(), key))->ref);
        QCOMPARE(element->total_rows, std::optional<qint64>(rows));
    }

    // A real workbook's total reaches its Total Rows cell: the sheet's used range beyond the preview ("~"), the
    // rows themselves when the preview read the sheet whole, nothing when neither is known.
    void workbook_total_rows_in_the_tree_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<qint64>("pane_total");  // the sampling pane's total; -1: none
        QTest::newRow("used range") << "book_range.xlsx" << 3376 << "" << "~3K" << qint64(3376);
        QTest::newRow("read whole") << "book_small.xlsx" << 3 << "" << "3" << qint64(3);
        QTest::newRow("no used range") << "book_plain.xlsx" << 3376 << "-" << "" << qint64(-1);
    }
    void workbook_total_rows_in_the_tree() {
        QFETCH(QString, name);
        QFETCH(int, rows);
        QFETCH(QString, ref);
        QFETCH(qint64, pane_total);
        const QString key = data_dir() + u'/' + name;
        QVERIFY(write_xlsx_fixture(key, rows, ref));
        Shown s(Explore2Mode::LOAD);
        const QModelIndex row = disk_row(s.tree(), key);
        QVERIFY(row.isValid());
        const QModelIndex cell = row.sibling(row.row(), VNTDirectoryTreeModel::COLUMN_INDEX_TOTAL_ROWS);
        QCOMPARE(cell.data().toString(), QString());
        QVERIFY(click_disk_row(s.tree(), key));
        QTRY_VERIFY_WITH_TIMEOUT(previews_read(), 30000);
        QVERIFY(s.shown(s.view()->preview_widget));
        QTEST(cell.data().toString(), "cell");
        QCOMPARE(s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->total_rows.value_or(-1),
                 pane_total);
        QVERIFY(QFile::remove(key));
    }

    // Saving names a file to write: OK on a folder or a name without a written ending says what to type, and
    // neither the desktop opens anything nor a result is made.
    void save_refuses_what_it_cannot_write_data() {
        QTest::addColumn<QString>("typed");  // relative to the data folder; empty: the folder row clicked
        QTest::addColumn<QString>("lead");
        QTest::newRow("folder selected") << "" << "A folder is selected.";
        QTest::newRow("name without ending") << "/out" << "This file name has no ending the application writes.";
        QTest::newRow("another kind") << "/report.pdf" << "This file name has no ending the application writes.";
    }
    void save_refuses_what_it_cannot_write() {
        QFETCH(QString, typed);
        QFETCH(QString, lead);
        Shown s(Explore2Mode::SAVE);
        QVERIFY(click_disk_row(s.tree(), data_dir() + "/folder"));
        if (!typed.isEmpty()) type_selected_key(s.source, data_dir() + typed);
        BoxLog boxes;
        boxes.expect();
        press_source_button(s.source, QDialogButtonBox::Ok);
        QCOMPARE(boxes.texts.size(), 1);
        const QString folder = typed.isEmpty() ? data_dir() + "/folder" : data_dir();
        QCOMPARE(boxes.texts[0], lead + QStringLiteral(" Please type a file name ending in .csv, .tsv, .txt, .json, "
                                                       ".parquet, .xlsx or .vnt, for example ") +
                                     folder + QStringLiteral("/data.csv"));
        QVERIFY(s.oks.empty());
        QVERIFY(desktop.urls.isEmpty());
        // A name with a written ending is taken.
        type_selected_key(s.source, data_dir() + "/out.csv");
        press_source_button(s.source, QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        QCOMPARE(local_of(s.oks[0]).file_path, data_dir() + "/out.csv");
    }

    void refresh_per_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("save") << int(Explore2Mode::SAVE);
        QTest::newRow("load") << int(Explore2Mode::LOAD);
    }
    void refresh_per_mode() {
        QFETCH(int, mode);
        Shown s(static_cast<Explore2Mode>(mode));
        QVERIFY(click_disk_row(s.tree(), data_dir() + "/sales.csv"));
        type_selected_key(s.source, data_dir() + "/typed.csv");
        s.source->refresh();
        const bool saving = mode == int(Explore2Mode::SAVE);
        QCOMPARE(s.shown(s.view()->selected_key_widget), saving);
        QCOMPARE(s.shown(s.view()->action_buttons_widget), saving);
        QVERIFY(!s.shown(s.view()->sampling_settings_widget));
        QVERIFY(!s.shown(s.view()->preview_widget));
        QCOMPARE(selected_key_line(s.source)->text(), data_dir() + "/typed.csv");
        QCOMPARE(s.source->selected_path.value_or(QString()), data_dir() + "/sales.csv");
        // The tree was listed again from the root.
        QVERIFY(s.tree()->tree_model());
    }

    void handlers_go_with_unregistering() {
        Shown s(Explore2Mode::LOAD);
        s.source->_un_register_events();
        QVERIFY(click_disk_row(s.tree(), data_dir() + "/sales.csv"));
        QVERIFY(!s.source->selected_path);
        press_source_button(s.source, QDialogButtonBox::Cancel);
        QCOMPARE(s.cancels, 0);
        s.source->_un_register_events();  // twice: nothing more
    }

    void wrong_kind_is_refused() {
        QWidget holder;
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        Exp2LocalFileConnMgr mgr(local_connection(std::make_shared<NodeFileConnConf>(QStringLiteral("/x.csv"))), task,
                                 &holder);
        const auto error = error_of([&] { mgr.init(); });
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Expected conn_conf type LocalFileConnConf but found : NODE_FILE"));
    }

    // A data file swapped for a FIFO after the folder was listed: the click's preview (a Parquet footer on the GUI
    // thread, a text head in the preview's job) is refused at once instead of waiting in open() for a writer. A
    // watchdog thread ends the suite with a message should the click not return.
    void a_fifo_swapped_in_after_the_listing_does_not_block_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"piped.csv", "piped.json", "piped.parquet"}) QTest::newRow(name) << QString::fromLatin1(name);
    }
    void a_fifo_swapped_in_after_the_listing_does_not_block() {
        QFETCH(QString, name);
        const QString key = data_dir() + QLatin1Char('/') + name;
        QVERIFY(write_text(key, "city,amount\nOslo,3\n"));
        const auto remove = qScopeGuard([key] { QFile::remove(key); });
        Shown s(Explore2Mode::LOAD);
        QVERIFY(disk_row(s.tree(), key).isValid());
        const QByteArray fifo = QFile::encodeName(key + QStringLiteral(".fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QCOMPARE(::rename(fifo.constData(), QFile::encodeName(key).constData()), 0);
        log.mark();
        std::promise<void> returned;
        std::thread watchdog([done = returned.get_future(), key]() mutable {
            if (done.wait_for(std::chrono::milliseconds(vnt_test::ms(20000))) != std::future_status::ready)
                qFatal("The preview of the FIFO %s did not return", qPrintable(key));
        });
        const bool clicked = click_disk_row(s.tree(), key);
        returned.set_value();
        watchdog.join();
        QVERIFY(clicked);
        QTRY_VERIFY2(log.since_mark().contains(QStringLiteral("Not a regular file: ") + key), qPrintable(log.since_mark()));
        QTRY_VERIFY_WITH_TIMEOUT(previews_read(), 30000);
        // Nothing of it shows as data.
        auto* table = s.view()->preview_widget->findChild<QTableView*>();
        QVERIFY(!table || !s.shown(table) || !table->model() || table->model()->rowCount() == 0);
    }
};

VNT_TEST_MAIN(TestExp2Disk)
#include "test_explorer_disk.moc"
