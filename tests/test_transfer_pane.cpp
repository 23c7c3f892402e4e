// The file transfer tab in a real main window and deck, moving real files: local disk, local agents for
// worker files, and an S3 server for buckets. Also the transfer form and the progress delegate.
#include "test_common.h"

#include "answer_next.h"
#include "everything_translator.h"
#include "s3_fixture.h"
#include "special_files.h"
#include "worker_fixture.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/tree_store_transfer.h"
#include "fleet/transfer_pane.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "ui_ui_transfer_form.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"

#include <QDirIterator>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QStyleOptionProgressBar>
#include <QTabWidget>
#include <QTreeView>

#include <csignal>

using namespace vantoracore;

namespace {

// The shift starts from a qint64, so products such as 4096 * MiB (4294967296 bytes) are computed
// in 64 bits. In a 32-bit int that size would overflow.
constexpr qint64 MiB = qint64(1) << 20;

// A fixed seed repeats the same generator sequence in each run. Callers keep the returned array
// and compare the arrived file with it, so the content never has to be stored as test data.
QByteArray random_bytes(qint64 n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

// Creates missing parent folders first, so callers can name deep paths directly. A failed QVERIFY
// or QCOMPARE records the failure and returns from this helper, not from the test that called it.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file of `size` bytes whose first MiB is random and the rest a hole: long enough that no loaded machine carries
// it whole before a case stops it part-way, yet it costs no disk until its bytes are written.
void write_sparse_file(const QString& path, qint64 size, quint32 seed) {
    write_file(path, random_bytes(MiB, seed));
    QFile f(path);
    // ReadWrite keeps the first MiB just written; WriteOnly alone would make QFile truncate it.
    // The resize below then extends the file, and the added range reads as zeros.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(size));
}

// A file that cannot be opened gives the same empty array as an empty file. The cases therefore
// compare the list from files_under first and read contents afterwards, so a missing file is
// caught by its name.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under a folder, ".part" files included.
QStringList files_under(const QString& dir) {
    // Paths are relative to the folder and sorted, because the iterator promises no order and the
    // tests compare whole lists. A missing folder gives an empty list, the same as one without
    // files; empty subfolders do not show at all.
    QStringList out;
    // Hidden and System widen the filter to dot files and special files, so a leftover of an
    // unusual type still makes a comparison with an expected list fail.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Maps the short kind names of the tests to connection objects. Anything but "local" and "node"
// becomes a bucket connection named b1, which is enough for the icon rule; cases that talk to the
// S3 fixture replace it with the fixture's own connection.
ConnConfPtr side(const QString& kind) {
    if (kind == QLatin1String("local")) return std::make_shared<LocalFileConnConf>();
    if (kind == QLatin1String("node")) return std::make_shared<NodeFileConnConf>();
    auto s3 = std::make_shared<S3ConnConf>();
    s3->s3_bucket = QStringLiteral("b1");
    return s3;
}

// Builds the request the tab works from. The one node is set on both sides, so a download and an
// upload use the same argument; for local to local it stays null. The cut is the leading part of a
// source path that is not repeated below the target.
FileTransferDefPtr make_def(const QString& from, const QString& to, const QStringList& sources, const QString& cut,
                            const QString& target, CloudNodePtr node = {}) {
    auto def = std::make_shared<FileTransferDef>();
    def->source_conn_conf = side(from);
    def->target_conn_conf = side(to);
    def->source_path_list = sources;
    def->source_path_to_cut = cut;
    def->target_dir_path = target;
    def->source_node = node;
    def->target_node = node;
    return def;
}

// Each layout item of a host's tree, depth first, as text: what the form and the tab must agree on.
void describe_layout(QLayout* layout, const QString& indent, QStringList& out) {
    // Writes one line for the layout itself, then one for each widget or spacer, and recurses into
    // nested layouts. Two trees compare equal only if order, margins, spacing, names, texts and
    // minimum sizes all agree, and a mismatch shows as a readable line.
    const QMargins m = layout->contentsMargins();
    QString line = indent + QString::fromLatin1(layout->metaObject()->className()) + QLatin1Char(' ') +
                   layout->objectName() + QStringLiteral(" margins %1,%2,%3,%4 spacing %5 constraint %6")
                                              .arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom())
                                              .arg(layout->spacing()).arg(int(layout->sizeConstraint()));
    auto* grid = qobject_cast<QGridLayout*>(layout);
    // QGridLayout::spacing() returns -1 when its horizontal and vertical spacing differ, so the
    // horizontal value is written on its own; otherwise two grids with different gaps could look
    // the same.
    if (grid) line += QStringLiteral(" hspacing %1").arg(grid->horizontalSpacing());
    out << line;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        QString cell;
        if (grid) {
            int r, c, rs, cs;
            // Row, column, row span and column span go in front of the item. Without them, two
            // grids holding the same widgets in different cells would give the same text.
            grid->getItemPosition(i, &r, &c, &rs, &cs);
            cell = QStringLiteral("[%1,%2,%3,%4] ").arg(r).arg(c).arg(rs).arg(cs);
        }
        if (QWidget* w = item->widget()) {
            out << indent + QStringLiteral("  ") + cell + QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                       w->objectName() + QStringLiteral(" text '") + w->property("text").toString() +
                       QStringLiteral("' min %1x%2").arg(w->minimumWidth()).arg(w->minimumHeight());
        } else if (QLayout* l = item->layout()) {
            // The cell is passed on as part of the indent, so each line of a nested layout also
            // carries the position of that layout in its grid.
            describe_layout(l, indent + QStringLiteral("  ") + cell, out);
        } else if (QSpacerItem* s = item->spacerItem()) {
            out << indent + QStringLiteral("  spacer %1x%2 %3/%4")
                                .arg(s->sizeHint().width()).arg(s->sizeHint().height())
                                .arg(int(s->sizePolicy().horizontalPolicy())).arg(int(s->sizePolicy().verticalPolicy()));
        }
    }
}

// Size, title and size policy of the host, then its layout tree. The host's object name is left
// out because the form and the tab are meant to differ in it. The host must already have a layout.
QStringList describe(QWidget* host) {
    QStringList out{QStringLiteral("host %1x%2 '%3' policy %4/%5")
                        .arg(host->width()).arg(host->height()).arg(host->windowTitle())
                        .arg(int(host->sizePolicy().horizontalPolicy())).arg(int(host->sizePolicy().verticalPolicy()))};
    describe_layout(host->layout(), QString(), out);
    return out;
}

// The delegate's picture of one value, or of a bar drawn the way it must be drawn.
QImage paint_cell(const QVariant& value) {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), value);
    QTreeView view;
    // The view is the delegate's parent, but both live on the stack: the delegate is declared
    // later, so it is destroyed first and leaves the view's child list before the view would
    // delete it.
    ProgressDelegate delegate(&view);
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    // Just the rectangle is set. The cell covers the whole image, the same area that paint_bar
    // fills, so the two pictures can be compared pixel by pixel.
    option.rect = image.rect();
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

// Draws the reference picture with the application's style. Size, format, range 0 to 100 and the
// text, such as "57%", must match what the delegate draws, since QImage equality covers the whole
// picture.
QImage paint_bar(int progress) {
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionProgressBar bar;
    bar.rect = image.rect();
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress;
    bar.text = QString::number(progress) + QLatin1Char('%');
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, &painter, nullptr);
    return image;
}

// What a cell looks like when the delegate draws nothing: the same size, format and white fill as
// in paint_cell.
QImage blank() {
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

}  // namespace

// The cases share one main window, one worker and one S3 server, because starting them is slow. A
// typical case makes a fresh folder, writes sources, builds a request with make_def, opens the tab
// through request(), clicks Start and waits for completed() or for a recorded message box. It then
// compares the files on disk. Tabs may stay open between cases, so page counts are compared
// relatively, never as fixed numbers.
class TestTransferPane : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture m_workers;
    // Null until node() has been called. Cases that need a worker call QVERIFY(node()) first and
    // then use this member directly.
    CloudNodePtr m_node;
    // Created by the first bucket case that runs and kept for the later ones. Each of those cases
    // repeats the check for null, so any of them can be run alone.
    std::unique_ptr<vnt_test::S3Fixture> m_s3;
    MainWin* win = nullptr;
    // One entry per answered message box, in the order they appeared. init() empties it, so index
    // 0 is the first box of the running case or data row.
    QStringList box_texts;
    QString m_dir;

    TabManager* deck() { return &*win->tab_deck; }

    // A fresh folder for one case.
    QString fresh(const QString& name) {
        const QString dir = m_dir + QLatin1Char('/') + name;
        // The name is reused by each data row of a case, and files of the previous row would show
        // up in files_under, so the old folder is removed before the new one is made.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }

    // Launches the shared worker on the first call. If the launch gives null, nothing is
    // remembered and the next case that asks tries again.
    CloudNodePtr node() {
        if (!m_node) m_node = m_workers.launch(QStringLiteral("transfer tab worker"));
        return m_node;
    }

    // Asks the deck for a transfer, as the explorer does; the tab once its files are listed.
    FileTransferTab* request(const FileTransferDefPtr& def) {
        // Counted before the signal. Exactly one page more afterwards proves that the request
        // opened a new tab and that the current tab is not one left by an earlier case.
        const int pages = win->tab_holder->count();
        // The result is read on the next line without a wait, so the deck has to create the tab
        // and make it current while the signal is being emitted.
        app_status_glbl().signals->on_file_transfer_request(def);
        auto* tab = dynamic_cast<FileTransferTab*>(deck()->get_current_tab());
        if (!tab) return nullptr;
        if (win->tab_holder->count() != pages + 1) return nullptr;
        // The start button becomes enabled when the listing is over, also when it failed: the
        // cases with nothing to transfer get their tab here and then find the reason in a box. The
        // wait runs the event loop, so boxes can be answered meanwhile. The result is null when
        // the limit passes.
        if (!QTest::qWaitFor([tab] { return tab->ui->start_transfer_button->isEnabled(); }, vnt_test::ms(20000))) return nullptr;
        return tab;
    }

    // Answers every message box from now on, recording title and text.
    void answer_boxes() {
        // One call handles one box. The handler arms the next one itself, which is what keeps the
        // whole suite answered; without it a second box would wait for a user.
        vnt_test::answer_next<QMessageBox>(
            [this](QMessageBox* box) {
                // Title, text and details are joined with '|'. The refused target case splits the
                // entry at that sign and expects exactly three parts, so the order and the
                // separator must stay as they are.
                box_texts << box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') + box->detailedText();
                box->accept();
                // Armed again after this box has been recorded and accepted, so the handler for
                // the next box is not given the one that is just closing.
                answer_boxes();
            },
            nullptr, 100000);
    }

    // Null if the view has no model yet or one of another class. The cases call it after
    // request(), when the files are listed.
    VNTFileTransferTreeModel* model(FileTransferTab* tab) {
        return qobject_cast<VNTFileTransferTreeModel*>(tab->ui->file_transfer_tree_view->model());
    }

    // Completion is read from what the user sees, the button's text. With that text a click closes
    // the tab instead of starting a transfer, so cases that fail check that it never appears.
    static bool completed(FileTransferTab* tab) {
        return tab->ui->start_transfer_button->text() == QLatin1String("File transfer completed - close tab");
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        m_workers.init();
        m_dir = QDir::homePath() + QStringLiteral("/transfers");
        // The tab kinds are registered before the window exists, so that the deck knows them by
        // the time the first request arrives.
        register_tab_kinds();
        win = new MainWin(nullptr, false, MainWin::no_open_file_requests());
        win->resize(1000, 700);
        win->show();
        // The first handler is armed before any case runs, so even an unexpected box is recorded
        // and closed instead of holding up the suite.
        answer_boxes();
    }

    void cleanupTestCase() {
        // The window is deleted here, while the worker fixture and the S3 server, members of this
        // object, still exist; those go later, when the test object itself is destroyed.
        delete win;
        win = nullptr;
    }

    // Qt Test calls this before each test function and before each of its data rows, so no box
    // text carries over from one row to the next.
    void init() { box_texts.clear(); }

    // ---- form and view

    void form_tree() {
        // Part one sets up the generated form on a plain widget and checks it piece by piece. Part
        // two builds the tab's own view on another widget and compares the two trees as text, so
        // the first part's values hold for both.
        QWidget host;
        Ui::FileTransferWidgetBase form;
        form.setupUi(&host);
        QCOMPARE(host.objectName(), QStringLiteral("FileTransferWidgetBase"));
        QCOMPARE(host.size(), QSize(800, 595));
        QCOMPARE(host.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(host.layout(), form.verticalLayout_2);
        QCOMPARE(form.verticalLayout_2->count(), 1);
        QCOMPARE(form.verticalLayout->sizeConstraint(), QLayout::SetMaximumSize);
        QCOMPARE(form.verticalLayout->spacing(), 0);
        QCOMPARE(form.verticalLayout->contentsMargins().bottom(), 0);
        QCOMPARE(form.verticalLayout->itemAt(0)->layout(), form.horizontalLayout_1);
        QCOMPARE(form.verticalLayout->itemAt(1)->layout(), form.horizontalLayout_2);
        QCOMPARE(form.verticalLayout->itemAt(2)->layout(), form.horizontalLayout_6);
        QCOMPARE(form.horizontalLayout_6->count(), 1);
        QVERIFY(form.horizontalLayout_6->itemAt(0)->spacerItem());
        QCOMPARE(form.horizontalLayout_2->contentsMargins().top(), 20);
        QCOMPARE(form.gridLayout->horizontalSpacing(), 50);
        QCOMPARE(form.gridLayout->contentsMargins().right(), 0);
        QCOMPARE(form.source_label->minimumSize(), QSize(300, 0));
        const struct {
            QWidget* w;
            int row, col;
            QString text;
        } cells[] = {
            {form.source_header_label, 1, 0, QStringLiteral("Source:")}, {form.source_label, 1, 1, QString("")},
            {form.target_header_label, 6, 0, QStringLiteral("Target:")}, {form.target_label, 6, 1, QString("")},
            {form.total_files_header_label, 8, 0, QStringLiteral("Total Files:")}, {form.total_files_label, 8, 1, QString("")},
            {form.total_size_header_label, 9, 0, QStringLiteral("Total Size:")}, {form.total_size_label, 9, 1, QString("")},
            {form.start_transfer_button, 10, 1, QStringLiteral("Start Transfer")},
        };
        // Four pairs of header and value labels plus the button make nine items. The tree view is
        // not among them.
        QCOMPARE(form.gridLayout->count(), 9);
        for (const auto& c : cells) {
            int r, col, rs, cs;
            form.gridLayout->getItemPosition(form.gridLayout->indexOf(c.w), &r, &col, &rs, &cs);
            // The last two numbers are the spans: each item takes one row and one column.
            QCOMPARE(QList<int>({r, col, rs, cs}), QList<int>({c.row, c.col, 1, 1}));
            QCOMPARE(c.w->property("text").toString(), c.text);
            QCOMPARE(c.w->parentWidget(), &host);
        }
        // The rows between the labels are empty on purpose in the expected layout. An item moved
        // into one of them would shift the form even though the nine named cells still matched.
        for (int row : {0, 2, 3, 4, 5, 7}) QVERIFY(!form.gridLayout->itemAtPosition(row, 0) && !form.gridLayout->itemAtPosition(row, 1));
        QVERIFY(!form.gridLayout->itemAtPosition(10, 0));
        QVERIFY(!form.file_transfer_tree_view->model());

        vnt_test::EverythingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        form.source_label->setText(QStringLiteral("set later"));
        // Called while the translator is installed. The checks that follow require that it does
        // not reset a value label filled in after setup, and that the button keeps its English
        // text, which completed() and other cases compare with.
        form.retranslateUi(&host);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(form.source_label->text(), QStringLiteral("set later"));
        QCOMPARE(form.start_transfer_button->text(), QStringLiteral("Start Transfer"));

        // The tab's view: the same tree but for the outer layout's name and the host's own name.
        QWidget tab_host;
        // Named before the view is built, so the check below can tell that building the view
        // leaves the host's name alone, unlike setupUi, which names its host.
        tab_host.setObjectName(QStringLiteral("tab_widget_7"));
        FileTransferTabUI view(&tab_host);
        QCOMPARE(view.parent, &tab_host);
        QCOMPARE(tab_host.objectName(), QStringLiteral("tab_widget_7"));
        QCOMPARE(tab_host.layout(), view.main_vertical_layout);
        QCOMPARE(view.main_vertical_layout->objectName(), QStringLiteral("main_vertical_layout"));
        // The view object is not the container: it has no layout of its own, and its widgets are
        // children of the host it was given.
        QVERIFY(!view.layout());
        QCOMPARE(view.source_label->parentWidget(), &tab_host);
        // Takes back the "set later" text from the translation check. The value label is part of
        // the description, so it would otherwise differ from the tab's empty one.
        form.source_label->setText(QString());
        QStringList tab_tree = describe(&tab_host);
        // The outer layout's name is the one expected difference in the text, so it is mapped to
        // the form's name before the lists are compared.
        tab_tree.replaceInStrings(QStringLiteral("main_vertical_layout"), QStringLiteral("verticalLayout_2"));
        QCOMPARE(tab_tree, describe(&host));
        // The start button comes before the tree in the focus chain.
        QWidget* w = view.start_transfer_button;
        while (w && w != view.file_transfer_tree_view && w != &tab_host) w = w->nextInFocusChain();
        // The focus chain is a ring, so the walk also stops at the host. It then ends on the wrong
        // widget, and this check fails, when the tree is not reached after the button and before
        // the host.
        QCOMPARE(w, view.file_transfer_tree_view);
    }

    // The value is a percentage as the model stores it, and the second column the whole number to
    // be drawn. 57.9 gives 57, not 58; 0.5 becomes 0, which draws nothing; 120 stays 120 although
    // the bar's maximum is 100.
    void delegate_paints_whole_percentages_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("drawn");  // -1: nothing
        QTest::newRow("0") << QVariant(0.0) << -1;
        QTest::newRow("0.5") << QVariant(0.5) << -1;
        QTest::newRow("57.9 truncates") << QVariant(57.9) << 57;
        QTest::newRow("100 of an empty file") << QVariant(100) << 100;
        QTest::newRow("120 not clamped") << QVariant(120.0) << 120;
    }

    void delegate_paints_whole_percentages() {
        QFETCH(QVariant, value);
        QFETCH(int, drawn);
        const QImage image = paint_cell(value);
        if (drawn < 0) {
            QCOMPARE(image, blank());
            return;
        }
        QCOMPARE(image, paint_bar(drawn));
        // Guards the comparison itself: if the style drew nothing here, the picture would equal
        // the expected one without proving anything.
        QVERIFY(image != blank());
        // The next whole number must look different, 58 against 57 for instance. That shows the
        // pictures are fine enough to notice an error of one percent.
        QVERIFY(image != paint_bar(drawn + 1));
    }

    // The upload icon belongs to one direction: from the local disk to something that is not
    // local. All other pairs, worker to bucket and a tab without a request included, get the
    // download icon.
    void icon_rule_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("upload");
        QTest::newRow("local to worker") << "local" << "node" << true;
        QTest::newRow("local to bucket") << "local" << "s3" << true;
        QTest::newRow("worker to local") << "node" << "local" << false;
        QTest::newRow("bucket to local") << "s3" << "local" << false;
        QTest::newRow("local to local") << "local" << "local" << false;
        QTest::newRow("worker to bucket") << "node" << "s3" << false;
        QTest::newRow("no request") << "" << "" << false;
    }

    void icon_rule() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, upload);
        // An empty "from" stands for a tab without a request, so the definition stays null and the
        // tab has to cope with that.
        const FileTransferDefPtr def = from.isEmpty() ? nullptr : make_def(from, to, {QStringLiteral("/x")}, {}, QStringLiteral("/y"));
        // Built directly instead of through the deck, because the icon follows from the definition
        // alone. The paths need not exist.
        FileTransferTab tab(99, QStringLiteral("File Transfer"), def, TabState::READY);
        tab.init();
        const std::optional<QIcon> icon = tab.icon();
        QVERIFY(icon);
        // QIcon has no equality operator. Equal cache keys mean that both objects refer to the
        // same icon contents.
        QCOMPARE(icon->cacheKey(), (upload ? icons_glbl().upload_icon() : icons_glbl().download_icon()).cacheKey());
        QVERIFY(!tab.ui->start_transfer_button->isEnabled());
        // No deck holds this tab, so the case ends it itself and then deletes its page.
        tab.delete_();
        delete tab.tab_widget;
    }

    // The rows fix these rules: the cut is removed, a colon in the source is dropped, backslashes
    // in the source become slashes, blanks become underscores and double slashes are reduced.
    // Target and source are joined as they are, so "out" and "a.txt" give "outa.txt". A target
    // keeps its colon and backslashes but not its blanks.
    void path_for_target_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QVariant>("cut");
        QTest::addColumn<QString>("result");
        // Without "/sales" the source is "/y1/q1.csv". Joined to a target ending in a slash it has
        // two slashes in a row, which are reduced to one.
        QTest::newRow("cut at the start") << "/home/user/in/" << "/sales/y1/q1.csv" << QVariant("/sales") << "/home/user/in/y1/q1.csv";
        QTest::newRow("no cut, no separator added") << "/home/user/in" << "/sales/y1/q1.csv" << QVariant() << "/home/user/in/sales/y1/q1.csv";
        QTest::newRow("drive cut") << "/home/user/in/" << "C:\\data\\my file.csv" << QVariant("C:\\data") << "/home/user/in/my_file.csv";
        QTest::newRow("drive kept") << "/home/user/in/" << "C:\\data\\my file.csv" << QVariant() << "/home/user/in/C/data/my_file.csv";
        QTest::newRow("blanks in the target too") << "C:\\my out\\" << "data/a b.csv" << QVariant() << "C:\\my_out\\data/a_b.csv";
        QTest::newRow("plain join") << "out" << "a.txt" << QVariant() << "outa.txt";
        // The cut is not tied to the start of the path: "a/b/c.txt" without "b" is "a//c.txt", and
        // the double slash is then reduced.
        QTest::newRow("cut in the middle") << "out/" << "a/b/c.txt" << QVariant("b") << "out/a/c.txt";
        // Pairs are replaced once from left to right: of three slashes the first two become one
        // and the third stays, so two remain. Repeating the replacement until none is left would
        // break this row.
        QTest::newRow("one pass over slashes") << "out/" << "x///y.txt" << QVariant() << "out/x//y.txt";
        QTest::newRow("empty cut") << "out/" << "/a.txt" << QVariant("") << "out/a.txt";
    }

    void path_for_target() {
        QFETCH(QString, target);
        QFETCH(QString, source);
        QFETCH(QVariant, cut);
        QFETCH(QString, result);
        // An invalid QVariant means no cut at all, while an empty string is a cut that was given
        // but is empty. The optional keeps the two cases apart when the function is called.
        const std::optional<QString> c = cut.isValid() ? std::optional<QString>(cut.toString()) : std::nullopt;
        QCOMPARE(FileTransferTab::_generate_path_for_target(target, source, c), result);
    }

    // ---- transfers through the tab

    void local_folder_with_an_empty_file_then_close() {
        const QString dir = fresh(QStringLiteral("local"));
        const QByteArray big = random_bytes(2 * MiB + 123, 3);
        write_file(dir + "/src/set/big.bin", big);
        write_file(dir + "/src/set/empty.txt", {});
        write_file(dir + "/src/set/sub/a.csv", "a,b\n1,2\n");
        // The source is the folder "set" and the cut is its parent, so "set/" itself is kept and
        // the files arrive as dst/set/...
        FileTransferTab* tab = request(make_def("local", "local", {dir + "/src/set"}, dir + "/src", dir + "/dst"));
        QVERIFY(tab);
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->currentIndex()), tab->tab_name());
        QVERIFY(tab->tab_name().startsWith(QStringLiteral("File Transfer")));
        QCOMPARE(tab->ui->source_label->text(), tab->file_transfer_def->source_text());
        QCOMPARE(tab->ui->target_label->text(), tab->file_transfer_def->target_text());
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("3"));
        // 2097275 bytes of big.bin, none of empty.txt and 8 of a.csv make 2097283, shown as whole
        // megabytes.
        QCOMPARE(tab->ui->total_size_label->text(), QStringLiteral("2 MB"));
        QCOMPARE(model(tab)->rowCount(), 3);
        QCOMPARE(tab->ui->start_transfer_button->text(), QStringLiteral("Start Transfer"));
        QVERIFY(box_texts.isEmpty());

        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        // Disabled as soon as the click is handled, so a second click cannot start the same
        // transfer again.
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(completed(tab), 20000);
        QVERIFY(tab->ui->start_transfer_button->isEnabled());
        // The empty file counts as well: it has no bytes whose arrival could move its percentage,
        // yet its row must end at 100.
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model(tab)->index(row, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble(), 100.0);
        // The exact list also shows that no ".part" file is left and that the empty file was
        // created.
        QCOMPARE(files_under(dir + "/dst"), QStringList({"set/big.bin", "set/empty.txt", "set/sub/a.csv"}));
        QCOMPARE(read_file(dir + "/dst/set/big.bin"), big);
        QCOMPARE(read_file(dir + "/dst/set/sub/a.csv"), QByteArray("a,b\n1,2\n"));
        // The button can show completion a moment before the worker thread has returned, so the
        // end of the thread is waited for apart. A thread pointer that is already null counts as
        // finished.
        QTRY_VERIFY(!tab->transfer_thread || tab->transfer_thread->isFinished());
        QVERIFY(box_texts.isEmpty());

        // The button now closes the tab.
        QPointer<QWidget> page = tab->tab_widget;
        const int pages = win->tab_holder->count();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QCOMPARE(win->tab_holder->count(), pages - 1);
        // The page leaves the tab bar at once, but the widget is deleted later from the event
        // loop, hence the wait. The tab pointer must not be used after the click above.
        QTRY_VERIFY(!page);
    }

    void upload_to_a_worker_and_back() {
        QVERIFY(node());
        const QString dir = fresh(QStringLiteral("node"));
        const QByteArray big = random_bytes(3 * MiB + 5, 9);
        write_file(dir + "/src/up/big.bin", big);
        write_file(dir + "/src/up/empty.txt", {});
        // The target is a path as the worker sees it. /home/ubuntu there is the folder that
        // home_of() returns here, which is how the case reads the result directly from disk.
        FileTransferTab* up = request(make_def("local", "node", {dir + "/src/up"}, dir + "/src", "/home/ubuntu/tab_up", m_node));
        QVERIFY(up);
        QCOMPARE(up->icon()->cacheKey(), icons_glbl().upload_icon().cacheKey());
        QTest::mouseClick(up->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(completed(up), 30000);
        const QString home = vnt_test::WorkerFixture::home_of(m_node);
        QCOMPARE(files_under(home + "/tab_up"), QStringList({"up/big.bin", "up/empty.txt"}));
        QCOMPARE(read_file(home + "/tab_up/up/big.bin"), big);

        // Fetches what the first half uploaded. With "/home/ubuntu/tab_up" cut off, the files
        // arrive as back/up/..., so both directions can be compared with the same source bytes.
        FileTransferTab* down = request(make_def("node", "local", {"/home/ubuntu/tab_up/up"}, "/home/ubuntu/tab_up", dir + "/back", m_node));
        QVERIFY(down);
        // The worker's listing has to include the empty file too.
        QCOMPARE(down->ui->total_files_label->text(), QStringLiteral("2"));
        QTest::mouseClick(down->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(completed(down), 30000);
        QCOMPARE(files_under(dir + "/back"), QStringList({"up/big.bin", "up/empty.txt"}));
        QCOMPARE(read_file(dir + "/back/up/big.bin"), big);
        QVERIFY(box_texts.isEmpty());
    }

    void bucket_to_local() {
        QVERIFY(node());
        if (!m_s3) m_s3 = std::make_unique<vnt_test::S3Fixture>();
        QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
        const QString dir = fresh(QStringLiteral("bucket"));
        const QByteArray bytes = random_bytes(MiB + 77, 21);
        write_file(dir + "/seed.bin", bytes);
        // Takes pairs of object key and local file, and returns an error text that is empty on
        // success; comparing with an empty string prints the reason when it fails.
        QCOMPARE(m_s3->put({{QStringLiteral("tab/in/data.bin"), dir + "/seed.bin"}}), QString());
        // The key without its cut "tab" is "in/data.bin", the path expected below dst. The
        // worker's node goes into the request although neither end is a worker file.
        auto def = make_def("s3", "local", {"tab/in/data.bin"}, "tab", dir + "/dst", m_node);
        def->source_conn_conf = std::make_shared<S3ConnConf>(m_s3->conn());
        FileTransferTab* tab = request(def);
        QVERIFY(tab);
        QCOMPARE(tab->icon()->cacheKey(), icons_glbl().download_icon().cacheKey());
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(completed(tab), 30000);
        QCOMPARE(files_under(dir + "/dst"), QStringList({"in/data.bin"}));
        QCOMPARE(read_file(dir + "/dst/in/data.bin"), bytes);
    }

    // A download of bucket keys as the explorer asks it (the selected key, cut at the folder holding it): a
    // folder is planned as its objects, each with the listing's size and date and nothing done yet; an object
    // as itself; then every file arrives below the target folder.
    void bucket_download_plans_objects_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("rows");     // the planned keys
        QTest::addColumn<QStringList>("arrived");  // below the target folder
        QTest::newRow("folder") << "nested/up" << QStringList{"nested/up/a.csv", "nested/up/deep/b.bin", "nested/up/z.txt"}
                                << QStringList{"up/a.csv", "up/deep/b.bin", "up/z.txt"};
        // A trailing slash on the key must not change anything: the same objects are planned and
        // they arrive under the same names as without it.
        QTest::newRow("folder named with its slash")
            << "nested/up/" << QStringList{"nested/up/a.csv", "nested/up/deep/b.bin", "nested/up/z.txt"}
            << QStringList{"up/a.csv", "up/deep/b.bin", "up/z.txt"};
        // A key at the root has no folder to cut, so the whole key is kept below the target and
        // "nested/" shows in the arrived names.
        QTest::newRow("folder at the root") << "nested" << QStringList{"nested/up/a.csv", "nested/up/deep/b.bin", "nested/up/z.txt"}
                                            << QStringList{"nested/up/a.csv", "nested/up/deep/b.bin", "nested/up/z.txt"};
        QTest::newRow("one object") << "nested/up/deep/b.bin" << QStringList{"nested/up/deep/b.bin"} << QStringList{"b.bin"};
    }
    void bucket_download_plans_objects() {
        QFETCH(QString, key);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, arrived);
        QVERIFY(node());
        if (!m_s3) m_s3 = std::make_unique<vnt_test::S3Fixture>();
        QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
        const QString dir = fresh(QStringLiteral("bucket_folder"));
        // The map has no useful order. The expected order of the rows comes from the "rows"
        // column, and this map supplies the bytes and sizes for each key.
        const QHash<QString, QByteArray> objects{{QStringLiteral("nested/up/a.csv"), "id,v\n1,2\n"},
                                                 {QStringLiteral("nested/up/deep/b.bin"), random_bytes(MiB + 5, 17)},
                                                 {QStringLiteral("nested/up/z.txt"), "z"}};
        // Taken before the upload, so that the dates of the objects can be compared with the span
        // of this case.
        const qint64 seeded = QDateTime::currentSecsSinceEpoch();
        QList<QPair<QString, QString>> put;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QString path = dir + "/seed/" + it.key();
            write_file(path, it.value());
            put.append({it.key(), path});
        }
        QCOMPARE(m_s3->put(put), QString());
        // Works out the folder that holds the key. "nested/up/" loses its slash and is cut at
        // "nested"; "nested/up/deep/b.bin" is cut at "nested/up/deep" and arrives as "b.bin";
        // "nested" has no slash left, so the cut is empty.
        QString cut = key;
        while (cut.endsWith(QLatin1Char('/'))) cut.chop(1);
        cut = cut.contains(QLatin1Char('/')) ? cut.left(cut.lastIndexOf(QLatin1Char('/'))) : QString();
        auto def = make_def("s3", "local", {key}, cut, dir + "/dst", m_node);
        def->source_conn_conf = std::make_shared<S3ConnConf>(m_s3->conn());
        FileTransferTab* tab = request(def);
        QVERIFY(tab);
        QVERIFY2(box_texts.isEmpty(), qPrintable(box_texts.join('\n')));
        QCOMPARE(tab->ui->total_files_label->text(), QString::number(rows.size()));
        qint64 total = 0;
        // The expected total comes from the seeded bytes. For the folder that is 9 + 1048581 + 1 =
        // 1048591.
        for (const QString& k : rows) total += objects.value(k).size();
        QCOMPARE(tab->ui->total_size_label->text(), TextUtil::bytes_to_text(total));
        VNTFileTransferTreeModel* m = model(tab);
        QCOMPARE(m->rowCount(), rows.size());
        for (int row = 0; row < rows.size(); ++row) {
            // The tree node refers to its element through a base type. The static cast is valid
            // because the rows of this model hold transfer elements.
            const auto* e = static_cast<const VNTFileTransferTreeElement*>(TreeModel::get_node(m->index(row, 0))->ref.get());
            QCOMPARE(e->file_path, rows[row]);
            QCOMPARE(e->file_size, qint64(objects.value(rows[row]).size()));
            QCOMPARE(m->index(row, VNTFileTransferTreeModel::COLUMN_INDEX_FILE_SIZE).data().toString(),
                     TextUtil::bytes_to_text(e->file_size));
            // The object's own date: seeded during this case (the server keeps whole seconds).
            QVERIFY2(e->file_epoch >= seeded - 2 && e->file_epoch <= QDateTime::currentSecsSinceEpoch() + 2,
                     qPrintable(QString::number(e->file_epoch)));
            QCOMPARE(m->index(row, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble(), 0.0);
        }
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(completed(tab), 60000);
        QVERIFY2(box_texts.isEmpty(), qPrintable(box_texts.join('\n')));
        // files_under sorts its result, so the "arrived" column has to be written in sorted order.
        QCOMPARE(files_under(dir + "/dst"), arrived);
        for (int i = 0; i < rows.size(); ++i) {
            // Planned key and arrived path are matched by index, so the two columns of a data row
            // must list the files in the same order.
            QCOMPARE(read_file(dir + "/dst/" + arrived[i]), objects.value(rows[i]));
            QCOMPARE(m->index(i, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble(), 100.0);
        }
    }

    // A folder of more objects than one listing page holds: every page is followed, each object planned once.
    void bucket_folder_over_one_page() {
        QVERIFY(node());
        if (!m_s3) m_s3 = std::make_unique<vnt_test::S3Fixture>();
        QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
        const QString dir = fresh(QStringLiteral("bucket_pages"));
        write_file(dir + "/p.txt", "p");
        QList<QPair<QString, QString>> many;
        // 1100 keys exceed the 1000 that S3 returns in one listing page. The number is padded to
        // four digits, part-0000 to part-1099, so that key order is also number order and the last
        // row can be named below.
        for (int i = 0; i < 1100; ++i) many.append({QStringLiteral("pages/part-%1").arg(i, 4, 10, QLatin1Char('0')), dir + "/p.txt"});
        QCOMPARE(m_s3->put(many), QString());
        // The transfer is never started; the plan is what counts here, and listing it is enough to
        // show that the pages were followed.
        auto def = make_def("s3", "local", {"pages"}, QString(), dir + "/dst", m_node);
        def->source_conn_conf = std::make_shared<S3ConnConf>(m_s3->conn());
        FileTransferTab* tab = request(def);
        QVERIFY(tab);
        QVERIFY2(box_texts.isEmpty(), qPrintable(box_texts.join('\n')));
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("1100"));
        QCOMPARE(model(tab)->rowCount(), 1100);
        const auto* last = static_cast<const VNTFileTransferTreeElement*>(TreeModel::get_node(model(tab)->index(1099, 0))->ref.get());
        QCOMPARE(last->file_path, QStringLiteral("pages/part-1099"));
        // All keys were seeded from the same one-byte file, so the size shows that the last page's
        // details were read too, not just its names.
        QCOMPARE(last->file_size, qint64(1));
    }

    // Keys that bring nothing: the tab says the transfer is not ready and why, and Start writes nothing.
    void bucket_download_without_objects_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("why");
        // Two different reasons: a key that matches nothing is named in the message, while a
        // folder that exists only as its marker is found but has nothing to carry.
        QTest::newRow("missing key") << "nowhere/gone.csv" << "No such object in the bucket: nowhere/gone.csv";
        QTest::newRow("empty folder") << "hollow" << "No files to transfer";
    }
    void bucket_download_without_objects() {
        QFETCH(QString, key);
        QFETCH(QString, why);
        QVERIFY(node());
        if (!m_s3) m_s3 = std::make_unique<vnt_test::S3Fixture>();
        QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
        QCOMPARE(m_s3->put({{QStringLiteral("hollow/"), QString()}}), QString());  // a folder's marker only
        const QString dir = fresh(QStringLiteral("bucket_nothing"));
        auto def = make_def("s3", "local", {key}, QString(), dir + "/dst", m_node);
        def->source_conn_conf = std::make_shared<S3ConnConf>(m_s3->conn());
        FileTransferTab* tab = request(def);
        QVERIFY(tab);
        // The first box comes from the listing, without any click. The button is enabled all the
        // same, which is why the click below can bring the second box.
        QTRY_COMPARE(box_texts.size(), 1);
        QVERIFY2(box_texts[0].contains(QStringLiteral("File transfer is not ready")) && box_texts[0].contains(why),
                 qPrintable(box_texts[0]));
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE(box_texts.size(), 2);
        QVERIFY(!completed(tab));
        // The whole case folder is checked, not just dst, so a stray file beside the target would
        // be found as well.
        QCOMPARE(files_under(dir), QStringList());
    }

    // An upload to a bucket the server does not have: every byte reaches the worker's staging (the row shows
    // 100 %), then the bucket copy fails. The window is held until the job has ended, so the reports are handled
    // after it: the job's failure decides, the button never offers to close the tab.
    void failure_after_the_last_byte_is_no_completion() {
        QVERIFY(node());
        if (!m_s3) m_s3 = std::make_unique<vnt_test::S3Fixture>();
        QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
        const QString dir = fresh(QStringLiteral("late_failure"));
        write_file(dir + "/src/data.bin", random_bytes(MiB + 11, 31));
        auto def = make_def("local", "s3", {dir + "/src/data.bin"}, dir + "/src", QStringLiteral("late"), m_node);
        // A copy, so that the wrong bucket name stays in this request and the fixture's connection
        // remains usable for the other cases.
        S3ConnConf missing = m_s3->conn();
        missing.s3_bucket = QStringLiteral("no-such-bucket");
        def->target_conn_conf = std::make_shared<S3ConnConf>(missing);
        FileTransferTab* tab = request(def);
        QVERIFY(tab);
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        // A guarded pointer: it becomes null if the thread object is deleted, so the check below
        // cannot follow a dangling one.
        QPointer<TransferThread> job = tab->transfer_thread;
        QVERIFY(job);
        // Blocks the main thread without running its event loop, so reports queued for the window
        // stay unhandled until the wait below. This limit is in plain milliseconds; the QTRY
        // limits are stretched by the time factor.
        QVERIFY(job->wait(120000));
        QTRY_VERIFY_WITH_TIMEOUT(!box_texts.isEmpty(), 30000);
        QVERIFY2(box_texts[0].contains(QStringLiteral("Could not transfer file")), qPrintable(box_texts[0]));
        QCOMPARE(model(tab)->index(0, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble(), 100.0);
        // Leaves time for late progress reports. If the row at 100 % could still switch the button
        // to completion, it would happen here, before the checks.
        QTest::qWait(100);
        QVERIFY(!completed(tab));
        QCOMPARE(tab->ui->start_transfer_button->text(), QStringLiteral("Start Transfer"));
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
    }

    // A download whose worker dies part-way: the error is reported, no file takes its final name, no
    // ".part" stays, and the button stays disabled.
    void failure_mid_file_leaves_no_partial_file() {
        // A worker of its own, because this case kills the agent; the shared one is needed by the
        // other cases.
        vnt_test::WorkerFixture own;
        const CloudNodePtr doomed = own.launch(QStringLiteral("doomed worker"));
        QVERIFY(doomed);
        const QString dir = fresh(QStringLiteral("failure"));
        // 64 MiB went whole in a fraction of a second: a main thread held up by load once saw the first bytes only
        // after the last, and the kill found the file done. 4 GiB takes seconds.
        write_sparse_file(vnt_test::WorkerFixture::home_of(doomed) + "/big/big.bin", 4096 * MiB, 5);
        FileTransferTab* tab = request(make_def("node", "local", {"/home/ubuntu/big/big.bin"}, "/home/ubuntu/big", dir + "/dst", doomed));
        QVERIFY(tab);
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        // The kill below has to fall inside the file, so the case first waits for progress above
        // zero. Killing earlier would test a transfer that never began to write.
        QTRY_VERIFY_WITH_TIMEOUT(model(tab)->index(0, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble() > 0, 20000);
        ::kill(static_cast<pid_t>(vnt_test::WorkerFixture::agent_pid(doomed)), SIGKILL);
        // Describes the state for the failure message: how far the row got and which files exist.
        // It is called after the wait is over, so it shows the situation at the time limit.
        const auto seen = [&] {
            return QStringLiteral("no box; the row at %1 %, files here: %2")
                .arg(model(tab)->index(0, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble())
                .arg(files_under(dir).join(QStringLiteral(", ")));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!box_texts.isEmpty(), qPrintable(seen()), 30000);
        QVERIFY2(box_texts[0].contains(QStringLiteral("Could not transfer file")), qPrintable(box_texts[0]));
        QVERIFY(!files_under(dir).contains(QStringLiteral("dst/big.bin")));
        // Nothing may be left in the whole case folder. The line above names the final file
        // separately, so a failure tells at once whether a cut-off file took its real name.
        QCOMPARE(files_under(dir), QStringList());
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
        QCOMPARE(tab->ui->start_transfer_button->text(), QStringLiteral("Start Transfer"));
    }

    // An upload onto a pipe, a socket, a device or a link in the worker, and a download onto one here: the node is
    // kept, and the box's own text says why (its details still hold every message), not only "Could not transfer
    // file"; the tab never offers to close as completed.
    void a_refused_target_is_named_in_the_box_data() {
        // Each kind of special file is combined with both directions, since the refusal comes from
        // the worker in one case and from this side in the other.
        QTest::addColumn<QString>("road");  // "upload" (onto the worker's node) or "download" (onto a local one)
        QTest::addColumn<QString>("kind");
        for (const char* road : {"upload", "download"})
            for (const QString& kind : vnt_test::special_file_kinds())
                QTest::newRow(qPrintable(QStringLiteral("%1 onto %2").arg(QLatin1String(road), kind))) << QString::fromLatin1(road) << kind;
    }
    void a_refused_target_is_named_in_the_box() {
        QFETCH(QString, road);
        QFETCH(QString, kind);
        QVERIFY(node());
        const bool upload = road == QLatin1String("upload");
        const QString dir = fresh(QStringLiteral("refused_target"));
        const QString home = vnt_test::WorkerFixture::home_of(m_node);
        // fresh() clears the local folder only. The worker's home lives on between the rows, so
        // the special file and the source of the row before are removed here.
        QDir(home + "/refused_up").removeRecursively();
        QDir(home + "/refused_down").removeRecursively();
        QVERIFY(QDir().mkpath(upload ? home + "/refused_up" : dir + "/dst"));
        // The node where the file would go, and the path the refusal names it by.
        const QString target = upload ? home + "/refused_up/a.csv" : dir + "/dst/a.csv";
        // A worker names the file by its own path, not by the local folder behind it. For a
        // download the path in the message is the real one.
        const QString named = upload ? QStringLiteral("/home/ubuntu/refused_up/a.csv") : target;
        // An empty text means that the special file was made. Otherwise it says why this machine
        // cannot make it, and the row is skipped instead of failing.
        const QString why_not = vnt_test::make_special_file(kind, target);
        if (!why_not.isEmpty()) QSKIP(qPrintable(why_not));
        FileTransferDefPtr def;
        if (upload) {
            // The source has the same name as the special file, so with its folder cut off it is
            // aimed exactly at that node.
            write_file(dir + "/src/a.csv", "1\n");
            def = make_def("local", "node", {dir + "/src/a.csv"}, dir + "/src", "/home/ubuntu/refused_up", m_node);
        } else {
            write_file(home + "/refused_down/a.csv", "1\n");
            def = make_def("node", "local", {"/home/ubuntu/refused_down/a.csv"}, "/home/ubuntu/refused_down", dir + "/dst", m_node);
        }
        FileTransferTab* tab = request(def);
        QVERIFY(tab);
        // A link where a download goes is refused by the paths' own check while the files are listed: that box
        // already says why. Every other refusal comes from the write, once Start is clicked.
        const bool refused_when_listed = !upload && kind == QLatin1String("a link to a pipe");
        if (refused_when_listed) {
            QTRY_VERIFY_WITH_TIMEOUT(!box_texts.isEmpty(), 30000);
            QCOMPARE(box_texts[0], QStringLiteral("Error|An error occurred:\n\nFile transfer is not ready\n\n"
                                                  "Refused path a.csv: it is a symbolic link, and links are not followed|"));
            // The listing's box has been checked. Clearing the record makes index 0 below the box
            // that follows the click, in all rows alike.
            box_texts.clear();
        }
        QVERIFY2(box_texts.isEmpty(), qPrintable(box_texts.join('\n')));
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!box_texts.isEmpty(), 30000);
        // The worker refuses in the words a save here uses, after its own name.
        QString reason;
        if (refused_when_listed)
            reason = QStringLiteral("Refused path a.csv: it is a symbolic link, and links are not followed");
        else if (upload)
            reason = QStringLiteral("Ruzid Ivedur %1 refused the transfer: %2").arg(m_node->name, vnt_test::refusal_of_special(kind, named));
        else
            reason = vnt_test::refusal_of_special(kind, named);
        // Part 0 is the title, 1 the text and 2 the details, as answer_boxes joined them. A '|'
        // inside a message would give more parts and fail the count.
        const QStringList parts = box_texts[0].split(QLatin1Char('|'));
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[1], QStringLiteral("An error occurred:\n\nCould not transfer file: ") + reason);
        QVERIFY2(parts[2].contains(reason), qPrintable(parts[2]));
        // A refusal is reported once: the box for the file must not be followed by another one for
        // the whole job.
        QCOMPARE(box_texts.size(), 1);
        // The refusal must leave the node as it was made, neither replaced by a regular file nor
        // changed.
        QVERIFY(vnt_test::special_file_unchanged(kind, target));
        QVERIFY(!completed(tab));
        QCOMPARE(tab->ui->start_transfer_button->text(), QStringLiteral("Start Transfer"));
        // A refused transfer leaves its tab open. It is closed here so that the rows do not pile
        // up tabs in the shared window.
        deck()->close_tab(tab);
    }

    // Closing the tab mid-transfer stops it within a chunk: no final file, no ".part" on either side, and no
    // report or box afterwards.
    void closing_the_tab_cancels_the_transfer() {
        QVERIFY(node());
        const QString dir = fresh(QStringLiteral("close"));
        write_sparse_file(dir + "/src/huge.bin", 4096 * MiB, 8);
        FileTransferTab* tab = request(make_def("local", "node", {dir + "/src/huge.bin"}, dir + "/src", "/home/ubuntu/closed", m_node));
        QVERIFY(tab);
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        // Waits until bytes have arrived, so the close below interrupts a running transfer and not
        // one still being set up.
        QTRY_VERIFY_WITH_TIMEOUT(model(tab)->index(0, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble() > 0, 20000);
        QPointer<TransferThread> job = tab->transfer_thread;
        // Checks the condition the case rests on. If the transfer had already ended, the later
        // checks would fail for a misleading reason, so the message says how far the row had come.
        QVERIFY2(job && job->isRunning(),
                 qPrintable(QStringLiteral("the transfer had ended before the tab was closed, the row at %1 %")
                                .arg(model(tab)->index(0, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE).data().toDouble())));
        QPointer<QWidget> page = tab->tab_widget;
        deck()->close_tab(tab);
        // The guarded pointer turns null when the thread object is deleted, which shows that
        // closing the tab both stopped the job and released it.
        QTRY_VERIFY_WITH_TIMEOUT(!job, 20000);
        QTRY_VERIFY(!page);
        // Nothing is expected now, so there is no condition to wait for. The pause gives a late
        // report or box the chance to appear before the checks.
        QTest::qWait(200);
        const QString home = vnt_test::WorkerFixture::home_of(m_node);
        // Looks at the worker's side, where a ".part" file would lie. A target folder that was
        // never created passes as well.
        QCOMPARE(files_under(home + "/closed"), QStringList());
        QVERIFY(box_texts.isEmpty());
    }

    // A request without files: nothing to list, totals 0 and empty; starting it reports the failure and
    // leaves the button disabled.
    void request_without_files() {
        const QString dir = fresh(QStringLiteral("nofiles"));
        // The source folder exists but holds no file, so the request is valid and it is the
        // listing that comes out empty.
        QDir().mkpath(dir + "/src/empty_folder");
        FileTransferTab* tab = request(make_def("local", "local", {dir + "/src/empty_folder"}, dir + "/src", dir + "/dst"));
        QVERIFY(tab);
        QTRY_COMPARE(box_texts.size(), 1);
        QVERIFY2(box_texts[0].contains(QStringLiteral("File transfer is not ready")), qPrintable(box_texts[0]));
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("0"));
        // Without files the size label stays empty, while the count next to it does show "0".
        QCOMPARE(tab->ui->total_size_label->text(), QString());
        QCOMPARE(model(tab)->rowCount(), 0);
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        // Start is allowed after the failed listing and reports a failure of its own, so the
        // second box differs from the first. After that the button stays disabled.
        QTRY_COMPARE(box_texts.size(), 2);
        QVERIFY2(box_texts[1].contains(QStringLiteral("Could not transfer file")), qPrintable(box_texts[1]));
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
        QCOMPARE(tab->ui->start_transfer_button->text(), QStringLiteral("Start Transfer"));
        // Not even the target folder may be created when there is nothing to put in it.
        QVERIFY(!QFileInfo::exists(dir + "/dst"));
    }

    // A worker listing that names a key outside the target folder is refused before anything is written.
    void worker_listing_outside_the_target_refused() {
        QVERIFY(node());
        const QString dir = fresh(QStringLiteral("rogue"));
        // With "/home/ubuntu" cut off, "/../x" remains. Below dst that would climb to dst/../x,
        // outside the chosen folder, so the listing has to refuse it before a start is possible.
        FileTransferTab* tab = request(make_def("node", "local", {"/home/ubuntu/../x"}, "/home/ubuntu", dir + "/dst", m_node));
        QVERIFY(tab);
        QTRY_COMPARE(box_texts.size(), 1);
        QVERIFY2(box_texts[0].contains(QStringLiteral("File transfer is not ready")), qPrintable(box_texts[0]));
        // The case folder also covers dst/../x, the place the path would have reached, so an empty
        // list shows that nothing was written there either.
        QCOMPARE(files_under(dir), QStringList());
    }
};

VNT_TEST_MAIN(TestTransferPane)
#include "test_transfer_pane.moc"
