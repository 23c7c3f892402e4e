// The bucket and relational connection dialogs, built and driven through their real widgets. The fleet is a
// double whose region list the test sets (or makes fail); the configurations are the core's own classes.
#include "test_common.h"
#include "answer_next.h"
#include "box_log.h"

#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "explorer/connection_dialogs.h"
#include "fleet/worker_fleet.h"
#include "ui_ui_explorer_bucket_source_form.h"
#include "ui_ui_explorer_sql_source_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"
#include "s3_fixture.h"
#include "vantoracore/worksheet.h"

#include <QtWidgets>
#include <memory>

using namespace vantoracore;
using vnt_test::answer_next;
using vnt_test::BoxLog;

namespace {

// Installed as the global fleet hook in initTestCase. A dialog reads the region list while it is
// constructed, so a test has to fill regions, and set fail, before it builds one; a later change
// would not reach that dialog.
class FleetDouble : public WorkerFleetOps {
public:
    QList<CloudRegionPtr> regions;
    bool fail = false;
    // Counted before the throw in get_region_list, so a failing read counts as well. The regions
    // test relies on this when it expects exactly 1 in its failing rows too.
    int reads = 0;

    QList<CloudRegionPtr> get_region_list(bool) override {
        ++reads;
        if (fail) throw CoreError(ErrorKind::ValueError, QStringLiteral("core.conf holds no readable regions"));
        return regions;
    }
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr&) const override { return {}; }
    // QList::value gives a null pointer for an empty list where operator[] would be out of range,
    // so the rows without regions can run through here.
    CloudRegionPtr get_preferred_region() override { return regions.value(0); }
    void launch_with_dialog(const CloudRegionPtr&, std::optional<QString>, std::optional<QString>) override {}
};

// Each call makes a new object, so two calls with "b" give equal names behind different pointers.
// The edit tests depend on this: the saved region is never the very object the fleet lists. The
// combo shows the long name ("c0 long"), while the log line carries the short one ("c0").
CloudRegionPtr cluster(const QString& name) { return std::make_shared<const K8sRegion>(name, name + QStringLiteral(" long")); }

QStringList entries(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Gives null for an entry whose data is of another type, which includes the invalid QVariant Qt
// returns for an entry without data or an index out of range. The type has to match exactly: an
// entry stored as a pointer to a derived region class would read as null here.
CloudRegionPtr region_at(QComboBox* combo, int i) {
    const QVariant data = combo->itemData(i);
    return data.metaType() == QMetaType::fromType<CloudRegionPtr>() ? data.value<CloudRegionPtr>() : nullptr;
}

// Builds the stored connection that puts a dialog into edit mode. The configuration is held by
// shared pointer, not copied, so the caller's conf and the connection refer to one object. The
// dialogs are expected to show can_write false as a ticked read-only box, and an empty tree_path
// as no path at all.
std::shared_ptr<DefinedConnection> saved(const CloudRegionPtr& region, ConnConfPtr conf, bool can_write = true,
                                         const QString& tree_path = {}) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->uuid = QStringLiteral("uuid-1");
    conn->name = QStringLiteral("stored name");
    conn->tree_path = tree_path;
    conn->region = region;
    conn->conn_conf = std::move(conf);
    conn->can_write = can_write;
    return conn;
}

std::shared_ptr<S3ConnConf> bucket_conf() {
    auto c = std::make_shared<S3ConnConf>();
    c->aws_region = QStringLiteral("eu-west-1");
    c->s3_bucket = QStringLiteral("stored-bucket");
    c->aws_access_key_id = QStringLiteral("AKIASTORED");
    c->aws_secret_access_key = QStringLiteral("stored-secret");
    // The token and the sampling method below have no place in the form. They are set so that
    // bucket_edit can tell a value that was dropped from one that was never there.
    c->aws_session_token = QStringLiteral("stored-token");
    c->sampling_method = QStringLiteral("TOP");
    return c;
}

// Finds a field's editor by its "field_name" property, so the tests do not depend on row order or
// label wording. An unknown field gives null, and the callers use the result unchecked: pass only
// names from the list that relational_rows verifies.
QLineEdit* row(Exp2RelationalConnDialog& d, const QString& field) {
    for (QLineEdit* e : d.dynamic_field_line_edits)
        if (e->property("field_name").toString() == field) return e;
    return nullptr;
}

// Clicks the real button, so the dialog's own OK and Cancel handling runs instead of accept() or
// reject() being called directly. The box must contain the button asked for, as
// QDialogButtonBox::button returns null otherwise.
void press(QDialogButtonBox* box, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

}  // namespace

class TestExp2ConnDialogs : public QObject {
    Q_OBJECT
    vnt_test::LogCapture log;
    // One double serves every test. The global hook holds its bare address, so the hook has to be
    // cleared before this object goes away, which cleanupTestCase does.
    FleetDouble fleet;

private Q_SLOTS:
    void initTestCase() {
        // The resources are registered before the icon store is reset. Later tests check that
        // conn_img_label really carries a picture.
        qInitResources();
        icons_glbl().reset_icons();
        log.start(QDir(QString::fromStdString(vnt_test::temp_home())).filePath("exp2_conn_dialogs.log"), true);
        set_worker_fleet_ops(&fleet);
    }
    // Qt Test runs this before every test function and before every data row, so regions, a
    // failure or a read count from one row cannot leak into the next.
    void init() {
        fleet.regions.clear();
        fleet.fail = false;
        fleet.reads = 0;
        // Tests that need the mode off, such as bucket_new, switch it off themselves and need not
        // restore it, since this line does so for the next row. With it on, a new bucket dialog
        // also starts with the development bucket filled in.
        CoreDef::set_debug(true);  // debug lines are written only then
    }
    void cleanupTestCase() {
        CoreDef::set_debug(false);
        set_worker_fleet_ops(nullptr);
    }

    // ---- region loading, the same in both dialogs

    void regions_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("fail");
        // Two dialogs times four cases make eight rows. The failing rows still give the fleet
        // three regions, so the test can show that none of them reaches the combo when the read
        // throws.
        for (const char* kind : {"s3", "postgresql"}) {
            QTest::addRow("%s, no region", kind) << kind << 0 << false;
            QTest::addRow("%s, one region", kind) << kind << 1 << false;
            QTest::addRow("%s, three regions", kind) << kind << 3 << false;
            QTest::addRow("%s, failing fleet", kind) << kind << 3 << true;
        }
    }
    void regions() {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(bool, fail);
        for (int i = 0; i < count; ++i) fleet.regions << cluster(QStringLiteral("c%1").arg(i));
        fleet.fail = fail;
        BoxLog boxes;
        QString details;
        // The constructor itself loads the regions and shows the error box, so the answer has to
        // be prepared before the dialog is built. The texts are copied inside the callback because
        // the box is gone once it has been accepted.
        if (fail)
            answer_next<QMessageBox>([&](QMessageBox* b) {
                boxes.texts << b->text();
                details = b->detailedText();
                b->accept();
            });
        // Marked directly before the construction, so that logged holds only what building the
        // dialog wrote and nothing from earlier rows.
        log.mark();
        // Held through the base class, since the region combo, the selection getter and edit_mode
        // are reached in the same way for both dialogs. The checks below can then be written once.
        std::unique_ptr<Exp2ConnDialogBase> d;
        if (kind == "s3")
            d = std::make_unique<Exp2S3ConnDialog>(nullptr);
        else
            d = std::make_unique<Exp2RelationalConnDialog>(nullptr, VNTConn::POSTGRESQL);
        const QString logged = log.since_mark();
        // One read for each construction, also when it fails: the dialog does not try again.
        QCOMPARE(fleet.reads, 1);
        QVERIFY(!d->edit_mode);

        // Entry 0 is the placeholder and carries no region, so region i of the fleet stands at
        // entry i + 1. After a failure the placeholder is the only entry.
        QStringList expected{"Please select"};
        if (!fail)
            for (const CloudRegionPtr& r : fleet.regions) expected << r->long_name;
        QCOMPARE(entries(d->region_combo), expected);
        QVERIFY(!region_at(d->region_combo, 0));
        // This compares pointers, not names: the combo must hold the fleet's own objects, in the
        // fleet's order.
        for (int i = 1; i < d->region_combo->count(); ++i) QCOMPARE(region_at(d->region_combo, i), fleet.regions[i - 1]);
        const bool any = count > 0 && !fail;
        QCOMPARE(d->get_selected_region(), any ? fleet.regions[0] : CloudRegionPtr());
        // Three outcomes are told apart. With one or three regions the first region is current, at
        // index 1 after the placeholder. After a failure the placeholder at 0 is current. With an
        // empty list that loaded without error nothing is current, so the index is -1 although the
        // placeholder is there.
        QCOMPARE(d->region_combo->currentIndex(), any ? 1 : (fail ? 0 : -1));
        QCOMPARE(logged.contains("Loading regions finished"), !fail);
        // The loading is silent: the bucket dialog's handler does not run for it.
        QVERIFY(!logged.contains("region : ") && !logged.contains("Region not selected"));
        if (fail) {
            QCOMPARE(boxes.texts.size(), 1);
            // The box shows a general text made of a lead-in and the dialog's constant. The thrown
            // error's own message is expected only in the detailed text, checked two lines below.
            QCOMPARE(boxes.texts[0], QStringLiteral("An error occurred:\n\n") + Exp2ConnDialogBase::LOAD_REGIONS_ERROR);
            QVERIFY2(boxes.texts[0].contains(".vantora > core.conf"), qPrintable(boxes.texts[0]));
            QVERIFY2(details.contains("core.conf holds no readable regions"), qPrintable(details));
            QVERIFY(logged.contains("Could not load regions"));
        }
        // Signals flow again after the loading, failed or not.
        if (kind == "s3" && d->region_combo->count() > 1) {
            log.mark();
            // The combo stands at 1 after loading, so going to 0 and back to 1 makes two real
            // changes, and each should leave its log line. Setting the index it already has would
            // emit no signal and prove nothing.
            d->region_combo->setCurrentIndex(0);
            d->region_combo->setCurrentIndex(1);
            const QString changes = log.since_mark();
            QVERIFY2(changes.contains("Region not selected"), qPrintable(changes));
            QVERIFY(changes.contains("region : c0"));
        }
    }

    // ---- the bucket dialog

    void bucket_new() {
        // Switched off before the dialog is built, because the bucket combo is filled during
        // construction. With the mode on, the check for an empty bucket text further down would
        // meet the development bucket.
        CoreDef::set_debug(false);
        fleet.regions = {cluster("a"), cluster("b")};
        Exp2S3ConnDialog d(nullptr);
        QCOMPARE(d.get_conn_name(), Exp2S3ConnDialog::SAMPLE_NAME);
        QCOMPARE(d.conn_name_line_edit->placeholderText(), Exp2S3ConnDialog::SAMPLE_NAME);
        QCOMPARE(d.ui->aws_secret_key_edit->echoMode(), QLineEdit::Password);
        QVERIFY(d.ui->aws_access_key_edit->text().isEmpty() && d.ui->aws_secret_key_edit->text().isEmpty());
        // An empty path field means no value, not an empty string; callers can tell the two apart
        // through the optional.
        QVERIFY(!d.get_tree_path());
        QVERIFY(!d.readonly_check->isChecked());
        QVERIFY(d.region_combo->isEnabled());
        QVERIFY(!d.conn_img_label->pixmap().isNull());
        QVERIFY(d.conn_img_label->pixmap().width() <= 32 && d.conn_img_label->pixmap().height() <= 32);
        QCOMPARE(d.ui->bucket_combo->currentText(), QString());

        // AWS entries: "<long_name>  [<name>] " with the region as data; the first current.
        const CloudRegionList aws = CloudRegions::get_aws_regions();
        QVERIFY(!aws.empty());
        QCOMPARE(d.ui->aws_region_combo->count(), int(aws.size()));
        for (int i = 0; i < int(aws.size()); ++i) {
            QCOMPARE(d.ui->aws_region_combo->itemText(i), aws[i]->long_name + "  [" + aws[i]->name + "] ");
            // Compared by name, so the combo need not hold the same objects that this separate
            // call to get_aws_regions returned.
            QCOMPARE(region_at(d.ui->aws_region_combo, i)->name, aws[i]->name);
        }
        QCOMPARE(d.ui->aws_region_combo->currentIndex(), 0);
        // Moves the selection to the last entry first. The miss that follows can then show that an
        // unknown name leaves the current entry alone; from entry 0 it could not be told from a
        // reset to the first one.
        d._set_aws_region(aws.back()->name);
        QCOMPARE(d.ui->aws_region_combo->currentIndex(), int(aws.size()) - 1);
        d._set_aws_region(aws.back()->name.toUpper() + "x");  // exact names only
        QCOMPARE(d.ui->aws_region_combo->currentIndex(), int(aws.size()) - 1);

        // Debug mode offers the development bucket.
        CoreDef::set_debug(true);
        // A second dialog is needed because the mode is read during construction; the first one
        // keeps its empty bucket list.
        Exp2S3ConnDialog debug(nullptr);
        QCOMPARE(entries(debug.ui->bucket_combo), QStringList{Exp2S3ConnDialog::DEV_BUCKET});
        QCOMPARE(debug.ui->bucket_combo->currentText(), Exp2S3ConnDialog::DEV_BUCKET);
    }

    // OK accepts whatever is typed; Cancel ends the run rejected. Neither checks anything.
    void bucket_ok_and_cancel_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }
    void bucket_ok_and_cancel() {
        QFETCH(bool, ok);
        fleet.regions = {cluster("a")};
        Exp2S3ConnDialog d(nullptr);
        d.show();
        // Index 0 is the placeholder, so no region is selected, and the next line empties the
        // name. These are the two entries a check would most likely refuse, and OK must still
        // accept them.
        d.region_combo->setCurrentIndex(0);
        d.conn_name_line_edit->clear();
        press(d.button_box, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(d.get_conn_name(), QString());
        QVERIFY(!d.get_selected_region());
    }

    void bucket_edit_data() {
        QTest::addColumn<bool>("can_write");
        QTest::addColumn<QString>("tree_path");
        QTest::addColumn<QString>("aws_region");
        QTest::newRow("writable, with path") << true << "Finance/Q4" << "eu-west-1";
        QTest::newRow("read-only, no path") << false << "" << "eu-west-1";
        // No AWS entry bears this name, so the combo stays at its first entry. The configuration
        // built from the form then names that first region and no longer "mars-north-1".
        QTest::newRow("AWS region unknown") << true << "" << "mars-north-1";
    }
    void bucket_edit() {
        QFETCH(bool, can_write);
        QFETCH(QString, tree_path);
        QFETCH(QString, aws_region);
        fleet.regions = {cluster("a"), cluster("b")};
        auto conf = bucket_conf();
        // Changing conf here is enough for the stored connection to have the new values, since
        // saved() below only takes another pointer to the same object.
        conf->aws_region = aws_region;
        conf->endpoint_url = QStringLiteral("http://127.0.0.1:9000");
        // Another object with the same identity: matched by hash_key.
        const auto stored = saved(cluster("b"), conf, can_write, tree_path);
        log.mark();
        Exp2S3ConnDialog d(nullptr, stored);
        QVERIFY(d.edit_mode);
        QCOMPARE(d.get_selected_region(), fleet.regions[1]);
        QVERIFY(log.since_mark().contains("region : b"));  // the edit's selection is a change
        QVERIFY(!d.region_combo->isEnabled());
        QVERIFY(d.conn_name_line_edit->isEnabled() && d.ui->bucket_combo->isEnabled());
        QCOMPARE(d.get_conn_name(), QStringLiteral("stored name"));
        QCOMPARE(d.get_tree_path(), tree_path.isEmpty() ? std::optional<QString>() : std::optional<QString>(tree_path));
        QCOMPARE(d.readonly_check->isChecked(), !can_write);
        QCOMPARE(d.ui->aws_access_key_edit->text(), QStringLiteral("AKIASTORED"));
        QCOMPARE(d.ui->aws_secret_key_edit->text(), QStringLiteral("stored-secret"));
        QCOMPARE(d.ui->aws_secret_key_edit->echoMode(), QLineEdit::Password);
        QCOMPARE(d.ui->bucket_combo->currentText(), QStringLiteral("stored-bucket"));
        // Debug mode is on here, so the development bucket may already be in the combo. The stored
        // bucket is expected as the last entry and as the current text.
        QCOMPARE(d.ui->bucket_combo->itemText(d.ui->bucket_combo->count() - 1), QStringLiteral("stored-bucket"));
        const CloudRegionPtr shown = d._selected_aws_region();
        QVERIFY(shown);
        if (aws_region == "mars-north-1")
            QCOMPARE(d.ui->aws_region_combo->currentIndex(), 0);
        else
            QCOMPARE(shown->name, aws_region);

        // Only the name changed: keys, bucket and AWS region come back; the token and sampling do not.
        d.conn_name_line_edit->setText(QStringLiteral("renamed"));
        const auto made = std::dynamic_pointer_cast<S3ConnConf>(d.get_conn_conf());
        QVERIFY(made);
        // Compared with the region on display, not with the stored name: in the unknown-region row
        // the two differ, and the form's choice is the one that is written.
        QCOMPARE(made->aws_region, shown->name);
        QCOMPARE(made->s3_bucket, QStringLiteral("stored-bucket"));
        QCOMPARE(made->aws_access_key_id, QStringLiteral("AKIASTORED"));
        QCOMPARE(made->aws_secret_access_key, QStringLiteral("stored-secret"));
        QVERIFY(made->aws_session_token.isEmpty());
        QVERIFY(!made->sampling_method && !made->sample_size);
        QCOMPARE(made->endpoint_url, QStringLiteral("http://127.0.0.1:9000"));
    }

    // A saved region the fleet no longer lists: the loader's choice stays, locked.
    // An S3-compatible store typed into the form: stored with the connection, shown by Edit Conn, and the store is
    // reached through it.
    void bucket_endpoint_reaches_the_store() {
        // Both error() and put() report trouble as text, and an empty text means success. A
        // fixture that could not start therefore ends the test here with its reason, before any
        // dialog is involved.
        vnt_test::S3Fixture s3;
        QVERIFY2(s3.error().isEmpty(), qPrintable(s3.error()));
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("a.csv"));
        {
            // The inner block closes the file at its end, which flushes the written bytes. Without
            // it put() could read an empty or partial file.
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("k,v\n1,x\n2,y\n");
        }
        QCOMPARE(s3.put({{QStringLiteral("in/a.csv"), csv}}), QString());
        fleet.regions = {cluster("a")};
        Exp2S3ConnDialog d(nullptr);
        d.show();
        QVERIFY(d.ui->endpoint_edit->text().isEmpty());
        QVERIFY(d.ui->path_style_check->isChecked());
        QTest::keyClicks(d.ui->aws_access_key_edit, QString::fromLatin1(vnt_test::S3Fixture::kKeyId));
        QTest::keyClicks(d.ui->aws_secret_key_edit, QString::fromLatin1(vnt_test::S3Fixture::kSecret));
        // The line edit starts with the development bucket because debug mode is on. Typed keys
        // are added to the text already there, so it has to be cleared first.
        d.ui->bucket_combo->lineEdit()->clear();
        QTest::keyClicks(d.ui->bucket_combo->lineEdit(), s3.bucket());
        // Typed with a space on either side, while the configuration is expected to hold the bare
        // address: the endpoint is trimmed. The key fields are not, as bucket_conf_from_the_form
        // shows.
        QTest::keyClicks(d.ui->endpoint_edit, QStringLiteral(" ") + s3.endpoint() + QStringLiteral(" "));
        press(d.button_box, QDialogButtonBox::Ok);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const auto made = std::dynamic_pointer_cast<S3ConnConf>(d.get_conn_conf());
        QVERIFY(made);
        QCOMPARE(made->endpoint_url, s3.endpoint());
        QVERIFY(made->path_style);

        // As the connection's file keeps it, then read back.
        const QJsonObject stored_dict = made->to_dict(SecretPolicy::Include);
        QCOMPARE(stored_dict.value(QStringLiteral("endpoint_url")).toString(), s3.endpoint());
        const auto stored = S3ConnConf::from_dict(stored_dict);
        // Read as a worker reads it.
        auto source = std::static_pointer_cast<S3ConnConf>(stored->clone());
        source->s3_keys = {QStringLiteral("in/a.csv")};
        SamplingSettings all;
        // The whole file has to be read for the row count below to hold.
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager reader(CloudNodePtr{}, all);
        reader.set_on_node(true);
        const OPResult read = reader.load({source, std::nullopt});
        QVERIFY2(read.success, qPrintable(read.msg.value_or(QString()) + u' ' + read.details.value_or(QString())));
        // The file has three lines; the first, "k,v", becomes the column names, which leaves the
        // rows "1,x" and "2,y".
        QCOMPARE(reader.ws()->df().row_count(), 2);
        QCOMPARE(reader.ws()->df().columns(), (QStringList{QStringLiteral("k"), QStringLiteral("v")}));
        reader.delete_();

        // Edit Conn shows both and keeps a change of the addressing.
        Exp2S3ConnDialog edit(nullptr, saved(cluster("a"), stored));
        edit.show();
        QCOMPARE(edit.ui->endpoint_edit->text(), s3.endpoint());
        QVERIFY(edit.ui->path_style_check->isChecked());
        // The box starts ticked, so a single click clears it, and the configuration made after OK
        // must say so.
        QTest::mouseClick(edit.ui->path_style_check, Qt::LeftButton);
        press(edit.button_box, QDialogButtonBox::Ok);
        QCOMPARE(edit.result(), int(QDialog::Accepted));
        const auto edited = std::dynamic_pointer_cast<S3ConnConf>(edit.get_conn_conf());
        QVERIFY(!edited->path_style);
        QCOMPARE(edited->endpoint_url, s3.endpoint());
        // A cleared flag has to be written out and read back as false. If it were left out of the
        // dict, reading could fall back to a default.
        QVERIFY(!S3ConnConf::from_dict(edited->to_dict())->path_style);
        // Cleared, the connection is Amazon's own again.
        Exp2S3ConnDialog cleared(nullptr, saved(cluster("a"), stored));
        cleared.ui->endpoint_edit->clear();
        QVERIFY(std::dynamic_pointer_cast<S3ConnConf>(cleared.get_conn_conf())->endpoint_url.isEmpty());
    }

    // An endpoint that is not an http(s) address: a box in the application's words, and the dialog stays open.
    void bucket_endpoint_refused_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("box");
        // The box text names the field first and then gives the reason, in the same form that the
        // relational dialog uses for its own fields.
        const QString lead = QStringLiteral("Endpoint field is not valid.\nError: ");
        QTest::newRow("another scheme") << "ftp://127.0.0.1:21" << lead + "The endpoint must be an http or https address";
        QTest::newRow("no host") << "http://" << lead + "The endpoint must be an http or https address";
        QTest::newRow("credentials") << "http://me:pw@127.0.0.1:9000" << lead + "Credentials do not belong in the endpoint address";
    }
    void bucket_endpoint_refused() {
        QFETCH(QString, endpoint);
        QFETCH(QString, box);
        fleet.regions = {cluster("a")};
        Exp2S3ConnDialog d(nullptr);
        d.show();
        QTest::keyClicks(d.ui->endpoint_edit, endpoint);
        BoxLog boxes;
        // Announced before the click, because the click is what opens the box.
        boxes.expect();
        press(d.button_box, QDialogButtonBox::Ok);
        QTRY_COMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.texts, QStringList{box});
        QVERIFY(d.isVisible());
        QCOMPARE(d.ui->endpoint_edit->text(), endpoint);
        press(d.button_box, QDialogButtonBox::Cancel);
    }

    // Edit mode locks the region combo whether or not the saved region was found. Here the saved
    // region is "gone" and the fleet lists only "a", so the dialog reports "a" and the user cannot
    // change it.
    void bucket_edit_region_gone() {
        fleet.regions = {cluster("a")};
        Exp2S3ConnDialog d(nullptr, saved(cluster("gone"), bucket_conf()));
        QCOMPARE(d.get_selected_region(), fleet.regions[0]);
        QVERIFY(!d.region_combo->isEnabled());
    }

    void bucket_conf_from_the_form() {
        CoreDef::set_debug(false);  // no development bucket
        fleet.regions = {cluster("a")};
        Exp2S3ConnDialog d(nullptr);
        // Empty fields give empty texts.
        auto empty = std::dynamic_pointer_cast<S3ConnConf>(d.get_conn_conf());
        QVERIFY(empty);
        QVERIFY(empty->aws_access_key_id.isEmpty() && empty->aws_secret_access_key.isEmpty() && empty->s3_bucket.isEmpty());
        // Nothing was chosen, but the AWS combo starts on its first entry, so even an untouched
        // form names a region.
        QCOMPARE(empty->aws_region, CloudRegions::get_aws_regions().front()->name);

        QTest::keyClicks(d.ui->aws_access_key_edit, QStringLiteral(" AKIA "));
        QTest::keyClicks(d.ui->aws_secret_key_edit, QStringLiteral("typed-secret"));
        // setEditText changes the text without adding a list entry, so the configuration has to
        // come from the current text and not from a selected item.
        d.ui->bucket_combo->setEditText(QStringLiteral("typed-bucket"));
        auto typed = std::dynamic_pointer_cast<S3ConnConf>(d.get_conn_conf());
        QCOMPARE(typed->aws_access_key_id, QStringLiteral(" AKIA "));  // untrimmed
        QCOMPARE(typed->aws_secret_access_key, QStringLiteral("typed-secret"));
        QCOMPARE(typed->s3_bucket, QStringLiteral("typed-bucket"));

        // No AWS region current: the configuration names none.
        d.ui->aws_region_combo->clear();
        QVERIFY(!d._selected_aws_region());
        QVERIFY(std::dynamic_pointer_cast<S3ConnConf>(d.get_conn_conf())->aws_region.isEmpty());
    }

    void bucket_getters_as_typed() {
        fleet.regions = {cluster("a")};
        Exp2S3ConnDialog d(nullptr);
        d.conn_name_line_edit->setText(QStringLiteral("  spaced  "));
        QCOMPARE(d.get_conn_name(), QStringLiteral("  spaced  "));
        // Blank, slash-edged and double-slashed paths all come back unchanged. Three spaces still
        // count as a path; only a truly empty field gives none.
        for (const QString& path : {QStringLiteral("   "), QStringLiteral("/Finance/"), QStringLiteral("a//b")}) {
            d.conn_tree_path_line_edit->setText(path);
            QCOMPARE(d.get_tree_path(), std::optional<QString>(path));
        }
    }

    // ---- the relational dialog

    void relational_rows_data() {
        QTest::addColumn<VNTConn>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("port_text");
        // A required field's label ends in " : " and an optional one's in " (Optional): ". Which
        // fields are required depends on the kind: the host is needed for PostgreSQL but optional
        // for SQLite, which also has no default port.
        QTest::newRow("PostgreSQL") << VNTConn::POSTGRESQL << "PostgreSQL"
                                    << QStringList{"Host : ", "Port (Optional): ", "Database : ", "User (Optional): ",
                                                   "Password (Optional): ", "Schema (Optional): ", "Options (Optional): ",
                                                   "Target table (Optional): "}
                                    << "5432";
        QTest::newRow("SQLite") << VNTConn::SQLITE << "SQLite"
                                << QStringList{"Host (Optional): ", "Port (Optional): ", "Database : ", "User (Optional): ",
                                               "Password (Optional): ", "Schema (Optional): ", "Options (Optional): ",
                                               "Target table (Optional): "}
                                << "";
    }
    void relational_rows() {
        QFETCH(VNTConn, kind);
        QFETCH(QString, title);
        QFETCH(QStringList, labels);
        QFETCH(QString, port_text);
        fleet.regions = {cluster("a")};
        Exp2RelationalConnDialog d(nullptr, kind);
        QCOMPARE(d.windowTitle(), title + " Connection");
        QCOMPARE(d.conn_title_label->text(), title + " Connection");
        QCOMPARE(d.get_conn_name(), "Sample " + title + " conn");
        QVERIFY(!d.conn_img_label->pixmap().isNull());

        QStringList shown, fields, names;
        for (QLabel* l : d.dynamic_field_labels) shown << l->text();
        QCOMPARE(shown, labels);
        QCOMPARE(d.dynamic_field_line_edits.size(), labels.size());
        QGridLayout* grid = d.ui->gridLayout;
        for (int k = 0; k < labels.size(); ++k) {
            // Field k stands in grid row STARTING_GRID_ROW_INDEX + k, and the object names carry
            // that grid row, not k. A change of the starting index therefore changes the names
            // too.
            const int r = Exp2RelationalConnDialog::STARTING_GRID_ROW_INDEX + k;
            QLabel* label = d.dynamic_field_labels[k];
            QLineEdit* edit = d.dynamic_field_line_edits[k];
            QCOMPARE(label->objectName(), QStringLiteral("dynamic_field_label_%1").arg(r));
            QCOMPARE(edit->objectName(), QStringLiteral("dynamic_field_line_edit_%1").arg(r));
            QCOMPARE(grid->itemAtPosition(r, 0)->widget(), label);
            QCOMPARE(grid->itemAtPosition(r, 1)->widget(), edit);
            QCOMPARE(edit->maximumWidth(), Exp2RelationalConnDialog::MAX_WIDTH_FOR_LINE_EDITS);
            QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
            QCOMPARE(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            fields << edit->property("field_name").toString();
        }
        // The query is the source's business: no row for it.
        QCOMPARE(fields, (QStringList{"host", "port", "database", "user", "password", "schema", "options", "target_table_name"}));
        // With eight fields this is STARTING_GRID_ROW_INDEX + 8, the row directly below the last
        // field. The button box has to be there, and grid_row_index has to have stopped there.
        const int after = Exp2RelationalConnDialog::STARTING_GRID_ROW_INDEX + labels.size();
        QCOMPARE(d.grid_row_index, after);
        QCOMPARE(grid->itemAtPosition(after, 1)->widget(), d.button_box);
        QCOMPARE(d.button_box->objectName(), QStringLiteral("button_box"));
        QCOMPARE(d.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(d.focusWidget(), d.dynamic_field_line_edits[0]);

        // Defaults as text, else the tip as placeholder; passwords masked.
        QCOMPARE(row(d, "port")->text(), port_text);
        // Exactly one of text and placeholder is filled: PostgreSQL shows "5432" and no tip,
        // SQLite an empty field with the tip.
        QCOMPARE(row(d, "port")->placeholderText().isEmpty(), !port_text.isEmpty());
        QVERIFY(row(d, "host")->text().isEmpty());
        QCOMPARE(row(d, "host")->placeholderText(), QStringLiteral("The database server's name or address"));
        QCOMPARE(row(d, "password")->echoMode(), QLineEdit::Password);
        QCOMPARE(row(d, "user")->echoMode(), QLineEdit::Normal);
    }

    // OK checks the fields first, then the name; the dialog stays open with the entries as typed.
    void relational_validation_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("box");  // empty: accepted
        // The host and the name are both missing here, and the box must speak of the host. This
        // row is what pins the order of the checks.
        QTest::newRow("missing host, empty name") << "" << "shop" << "5432" << ""
                                                 << "Host field is not valid.\nError: Please enter the database server";
        QTest::newRow("missing database") << "db.internal" << "" << "5432" << "n"
                                          << "Database field is not valid.\nError: Please enter the database";
        QTest::newRow("port out of range") << "db.internal" << "shop" << "70000" << "n"
                                           << "Port field is not valid.\nError: A port is a number from 1 to 65535";
        QTest::newRow("valid fields, empty name") << "db.internal" << "shop" << "5432" << ""
                                                  << "You must enter connection name";
        // Only an empty name is refused; spaces count as a name and come back as typed. The empty
        // port is accepted too, as it is optional.
        QTest::newRow("a name of spaces") << "db.internal" << "shop" << "" << "   " << "";
        QTest::newRow("valid") << "db.internal" << "shop" << "5432" << "warehouse" << "";
    }
    void relational_validation() {
        QFETCH(QString, host);
        QFETCH(QString, database);
        QFETCH(QString, port);
        QFETCH(QString, name);
        QFETCH(QString, box);
        fleet.regions = {cluster("a")};
        Exp2RelationalConnDialog d(nullptr, VNTConn::POSTGRESQL);
        d.show();
        row(d, "host")->setText(host);
        row(d, "database")->setText(database);
        row(d, "port")->setText(port);
        d.conn_name_line_edit->setText(name);
        BoxLog boxes;
        // A refused form is submitted twice, to show that the first refusal leaves the dialog
        // usable and that the same box comes again. An accepted form closes at the first press, so
        // it gets one.
        const int presses = box.isEmpty() ? 1 : 2;
        for (int i = 0; i < presses; ++i) {
            if (!box.isEmpty()) boxes.expect();
            press(d.button_box, QDialogButtonBox::Ok);
            // Counts up with the presses, 1 and then 2, so each press must bring exactly one box.
            if (!box.isEmpty()) QTRY_COMPARE(boxes.texts.size(), i + 1);
        }
        if (box.isEmpty()) {
            QVERIFY(!d.isVisible());
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(d.get_conn_name(), name);
            return;
        }
        // The same box each time, shown as worded (no error lead-in); the dialog stays open as typed.
        QCOMPARE(boxes.texts, QStringList(presses, box));
        QVERIFY(d.isVisible());
        QCOMPARE(row(d, "host")->text(), host);
        QCOMPARE(d.get_conn_name(), name);
        // Cancel closes without a check or a box.
        press(d.button_box, QDialogButtonBox::Cancel);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(boxes.texts.size(), presses);
    }

    // A value the configuration class cannot take (not a number) reaches the error hook; the dialog stays.
    void relational_class_failure() {
        fleet.regions = {cluster("a")};
        Exp2RelationalConnDialog d(nullptr, VNTConn::POSTGRESQL);
        d.show();
        row(d, "host")->setText("db.internal");
        row(d, "database")->setText("shop");
        // Unlike 70000, which is a number and is refused with a box for its range, this text
        // cannot be turned into a number at all. The failure is looked for in the log instead.
        row(d, "port")->setText("54x");
        log.mark();
        press(d.button_box, QDialogButtonBox::Ok);
        QVERIFY(d.isVisible());
        QVERIFY2(log.since_mark().contains("port must be a number"), qPrintable(log.since_mark()));
    }

    void relational_conf_from_the_rows() {
        fleet.regions = {cluster("a")};
        Exp2RelationalConnDialog d(nullptr, VNTConn::POSTGRESQL);
        row(d, "host")->setText(" db.internal ");
        row(d, "database")->setText("shop");
        QTest::keyClicks(row(d, "password"), QStringLiteral("typed-pw"));
        const auto a = std::dynamic_pointer_cast<RelationalConnConf>(d.get_conn_conf());
        // Asked twice on purpose: each call must build a new object from the rows, equal in value
        // but not shared, so changing one result cannot alter another.
        const auto b = std::dynamic_pointer_cast<RelationalConnConf>(d.get_conn_conf());
        QVERIFY(a && b && a != b);
        QVERIFY(*a == *b);
        QCOMPARE(a->conn_type, VNTConn::POSTGRESQL);
        QCOMPARE(a->host, QStringLiteral(" db.internal "));
        // The port row was never touched, so this is the default text "5432" turned into a number.
        QCOMPARE(a->port, 5432);
        QCOMPARE(a->database, QStringLiteral("shop"));
        QCOMPARE(a->password, QStringLiteral("typed-pw"));
        QVERIFY(a->user.isEmpty() && a->schema.isEmpty() && a->target_table_name.isEmpty());
        QCOMPARE(a->sql_query, QString());  // a new connection has no query yet: the editor writes it
        QVERIFY(!a->sampling_method && !a->sample_size);

        // Rows that no longer validate: none, after the same box as OK shows.
        row(d, "database")->clear();
        BoxLog boxes;
        boxes.expect();
        // get_conn_conf checks the rows itself and shows the box before it returns null, so a
        // caller has to be ready for null. The box is already answered when the call returns,
        // which is why the next line can compare without waiting.
        QVERIFY(!d.get_conn_conf());
        QCOMPARE(boxes.texts, QStringList{"Database field is not valid.\nError: Please enter the database"});
    }

    void relational_edit_data() {
        QTest::addColumn<bool>("can_write");
        QTest::addColumn<QString>("tree_path");
        QTest::newRow("writable, with path") << true << "Finance";
        QTest::newRow("read-only, no path") << false << "";
    }
    void relational_edit() {
        QFETCH(bool, can_write);
        QFETCH(QString, tree_path);
        fleet.regions = {cluster("a"), cluster("b")};
        auto conf = std::make_shared<RelationalConnConf>(VNTConn::MYSQL);
        conf->host = QStringLiteral("mysql.internal");
        // Not MySQL's usual 3306, so the row's text can be recognised as the stored value.
        conf->port = 3307;
        conf->database = QStringLiteral("crm");
        conf->user = QStringLiteral("reader");
        conf->password = QStringLiteral("stored-pw");
        conf->schema = QString();  // an empty stored value empties its row
        conf->sql_query = QStringLiteral("SELECT 1");
        // Neither the query nor the sampling method has a row, yet they fare differently below:
        // the query comes back from the saved connection, while the sampling method is dropped.
        conf->sampling_method = QStringLiteral("TOP");
        Exp2RelationalConnDialog d(nullptr, VNTConn::MYSQL, saved(cluster("b"), conf, can_write, tree_path));
        QVERIFY(d.edit_mode);
        QCOMPARE(d.windowTitle(), QStringLiteral("MySQL Connection"));
        QCOMPARE(d.get_selected_region(), fleet.regions[1]);
        QVERIFY(!d.region_combo->isEnabled());
        // Edit mode locks only the region; every field of the connection can still be changed.
        for (QLineEdit* e : d.dynamic_field_line_edits) QVERIFY(e->isEnabled());
        QCOMPARE(d.get_conn_name(), QStringLiteral("stored name"));
        QCOMPARE(d.get_tree_path(), tree_path.isEmpty() ? std::optional<QString>() : std::optional<QString>(tree_path));
        QCOMPARE(d.readonly_check->isChecked(), !can_write);
        QCOMPARE(row(d, "host")->text(), QStringLiteral("mysql.internal"));
        QCOMPARE(row(d, "port")->text(), QStringLiteral("3307"));
        QCOMPARE(row(d, "password")->text(), QStringLiteral("stored-pw"));
        QCOMPARE(row(d, "password")->echoMode(), QLineEdit::Password);
        QVERIFY(row(d, "schema")->text().isEmpty());

        // What has no row is not carried over: the query is the dialog's own text, sampling the default.
        const auto made = std::dynamic_pointer_cast<RelationalConnConf>(d.get_conn_conf());
        QVERIFY(made);
        QCOMPARE(made->database, QStringLiteral("crm"));
        QCOMPARE(made->port, 3307);
        QCOMPARE(made->sql_query, QStringLiteral("SELECT 1"));  // the saved query stays
        QVERIFY(!made->sampling_method);
    }

    // Every row takes the stored value, an empty one included; a region the fleet no longer lists stays unmatched.
    void relational_edit_region_gone_and_empty_port() {
        fleet.regions = {cluster("a")};
        // The port is left unset. A new PostgreSQL dialog would show "5432" in that row, so the
        // edit has to replace the default with an empty text and not just skip fields without a
        // value.
        auto conf = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        conf->host = QStringLiteral("h");
        conf->database = QStringLiteral("d");
        Exp2RelationalConnDialog d(nullptr, VNTConn::POSTGRESQL, saved(cluster("gone"), conf));
        // Port 0 is stored as no value: the field reads empty, as the configuration gives it.
        QCOMPARE(row(d, "port")->text(), QString());
        QCOMPARE(d.get_selected_region(), fleet.regions[0]);  // no match: the loader's choice, locked
        QVERIFY(!d.region_combo->isEnabled());
    }

    // A kind without a configuration class: the constructor fails and no dialog is shown.
    void relational_unknown_kind() {
        // The error is thrown by the constructor, so it has to be caught here for its kind to be
        // checked. If the dialog were built after all, QFAIL would end the test as failed.
        try {
            Exp2RelationalConnDialog d(nullptr, VNTConn::DYNAMODB);
            QFAIL("a kind without a configuration class must fail");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::KeyError);
        }
    }
};

// The moc file is included after the class because a Q_OBJECT class declared in a .cpp file needs
// its meta-object code in the same unit.
VNT_TEST_MAIN(TestExp2ConnDialogs)
#include "test_explorer_conn_dialogs.moc"
