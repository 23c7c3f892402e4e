// The fuzz harnesses' entry points over their seed corpora, so a regression shows in the normal run;
// and the SQL audit itself, on texts it must refuse.
#include "test_common.h"
#include "corpus_files.h"
#include "fuzz/fuzz_entry.h"

#include <QDir>
#include <QFile>

using vnt_test::corpus_files;

// Feeds each seed file of the filter and formula corpora to its fuzz check and fails on a reported
// problem. A second pass over the same seeds counts how many ran, so the corpus cannot pass by
// being rejected early. The remaining tests check the harness's own judges: is_sql_defect on two
// real engine errors, and audit_sql on hand-written SQL.
class TestCoreFuzzCorpus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void corpus_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("path");
        for (const QString& lang : {QStringLiteral("filter"), QStringLiteral("formula")}) {
            // The language in the row name keeps seeds of the same file name apart and shows which
            // check failed.
            for (const QString& p : corpus_files(lang))
                QTest::newRow(qPrintable(lang + QLatin1Char('/') + QFileInfo(p).fileName())) << lang << p;
        }
    }
    void corpus() {
        QFETCH(QString, language);
        QFETCH(QString, path);
        const QByteArray input = vnt_test::read_bytes(path);
        const vnt_fuzz::FuzzResult r =
            language == QLatin1String("filter") ? vnt_fuzz::check_filter(input) : vnt_fuzz::check_formula(input);
        QVERIFY2(r.problem.isEmpty(), qPrintable(QString::fromUtf8(input) + QStringLiteral(" -> ") + r.problem));
    }

    // Most seeds are valid texts, so the corpus really reaches SQL and DuckDB.
    void corpus_mostly_runs() {
        for (const QString& lang : {QStringLiteral("filter"), QStringLiteral("formula")}) {
            const QStringList files = corpus_files(lang);
            // With no seeds, corpus() would have no rows to fail on; this minimum catches an empty
            // or missing corpus.
            QVERIFY(files.size() >= 25);
            int ran = 0;
            for (const QString& p : files) {
                const QByteArray in = vnt_test::read_bytes(p);
                const auto r = lang == QLatin1String("filter") ? vnt_fuzz::check_filter(in) : vnt_fuzz::check_formula(in);
                // Only r.ran counts here; r.problem is left to corpus().
                ran += r.ran ? 1 : 0;
            }
            // At least two thirds must run, multiplied out to avoid integer division: of 25 seeds,
            // 17 pass (51 >= 50) and 16 do not (48).
            QVERIFY2(ran * 3 >= files.size() * 2, qPrintable(QStringLiteral("%1: %2 of %3 ran").arg(lang).arg(ran).arg(files.size())));
        }
    }

    // The harness tells SQL the engine cannot bind from errors of the data.
    void engine_errors_are_classified() {
        using namespace vantoracore;
        ConnLease conn = engine_glbl().connect();
        try {
            conn.query_rows(SqlQuery{QStringLiteral("SELECT no_such_function(1)"), {}});
            QFAIL("no error");
        } catch (const CoreError& e) {
            QVERIFY2(vnt_fuzz::is_sql_defect(e), qPrintable(e.details()));
        }
        try {
            // This binds, as both operands are BIGINT, and fails only when run: 1 plus the largest
            // 64-bit integer overflows. The value decides that, so it is not a defect of the SQL.
            conn.query_rows(SqlQuery{QStringLiteral("SELECT CAST(? AS BIGINT) + 9223372036854775807"), {Value::from_int(1)}});
            QFAIL("no error");
        } catch (const CoreError& e) {
            QVERIFY2(!vnt_fuzz::is_sql_defect(e), qPrintable(e.details()));
        }
    }

    void audit_refuses_foreign_text_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("params");
        QTest::addColumn<bool>("ok");
        QTest::newRow("own tokens") << "COALESCE((\"City\" = CAST(? AS VARCHAR)), FALSE)" << 1 << true;
        // The single quote belongs to a double-quoted name, so the audit must not take it for the
        // start of a string literal.
        QTest::newRow("quoted weird name") << "(\"te'xt\" IS NULL)" << 0 << true;
        QTest::newRow("spliced text") << "COALESCE((\"City\" = 'Oslo'), FALSE)" << 0 << false;
        QTest::newRow("spliced number") << "(\"A\" > 12345)" << 0 << false;
        QTest::newRow("foreign word") << "(\"A\" > 1) OR DROP" << 0 << false;
        QTest::newRow("unknown column") << "(\"Nope\" IS NULL)" << 0 << false;
        QTest::newRow("semicolon") << "(\"A\" IS NULL);" << 0 << false;
        // One mark against two declared parameters: the text is otherwise well formed, so the
        // count alone must refuse it.
        QTest::newRow("mark count") << "(\"A\" > CAST(? AS BIGINT))" << 2 << false;
        QTest::newRow("comment") << "(\"A\" IS NULL) -- x" << 0 << false;
    }
    void audit_refuses_foreign_text() {
        QFETCH(QString, sql);
        QFETCH(int, params);
        QFETCH(bool, ok);
        // Names the audit accepts come from the fuzz frame, so a quoted name used in an accepted
        // row must be one of its columns.
        QSet<QString> idents;
        for (const QString& c : vnt_fuzz::fuzz_frame().columns()) idents.insert(c);
        const QString problem = vnt_fuzz::audit_sql(sql, size_t(params), idents);
        // Only the presence of a problem is compared, not its wording.
        QCOMPARE(problem.isEmpty(), ok);
    }
};

VNT_TEST_MAIN(TestCoreFuzzCorpus)
#include "test_core_fuzz_corpus.moc"
