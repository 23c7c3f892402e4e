/*
 * Pins down how an operation's result is built, read and passed on, and how names and texts are
 * quoted for SQL. Results are made through the factories, from an exception being handled and from
 * JSON, and then read through their public members. The cases share no state, so they can run in
 * any order.
 */
#include "test_common.h"

#include "vantoracore/errors.h"
#include "vantoracore/op_result.h"
#include "vantoracore/sql.h"

using namespace vantoracore;

class TestCoreResult : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void status_invariant() {
        // The last three rows give the status as text; "odd" is neither success nor error, so both
        // flags must be false for it.
        const OPResult rs[] = {OPResult::unknown(), OPResult::ok(), OPResult::fail(QStringLiteral("x")),
                               OPResult::user_fail(QStringLiteral("y")),
                               OPResult::with_status(std::nullopt, std::nullopt, QStringLiteral("success")),
                               OPResult::with_status(std::nullopt, std::nullopt, QStringLiteral("error")),
                               OPResult::with_status(std::nullopt, std::nullopt, QStringLiteral("odd"))};
        for (const OPResult& r : rs) {
            QCOMPARE(r.success, r.status == QLatin1String("success"));
            QCOMPARE(r.error, r.status == QLatin1String("error"));
        }
        QCOMPARE(OPResult::unknown().status, QStringLiteral("unknown"));
        // No message and an empty message are different results, which is why msg is an optional.
        QVERIFY(!OPResult::ok().msg.has_value());
        QCOMPARE(OPResult::ok(QString()).msg, std::optional<QString>(QString()));
    }

    void from_exception_carries_trace() {
        OPResult r;
        try {
            throw CoreError(ErrorKind::ValueError, QStringLiteral("bad value"), QStringLiteral("more"));
        } catch (...) {
            // No exception is passed, so this call has to stay inside the handler, where the
            // current exception can still be found.
            r = OPResult::from_exception(QStringLiteral("Could not load"));
        }
        QVERIFY(r.error);
        QCOMPARE(*r.msg, QStringLiteral("Could not load: ValueError: bad value"));
        QVERIFY(r.details->contains(QStringLiteral("ValueError: bad value")));
        QVERIFY(r.details->contains(QStringLiteral("more")));

        try {
            try {
                throw std::runtime_error("inner");
            } catch (...) {
                // Throwing from inside the handler attaches the runtime_error to the CoreError,
                // and details must then name both.
                std::throw_with_nested(CoreError(ErrorKind::OSError, QStringLiteral("outer")));
            }
        } catch (...) {
            r = OPResult::from_exception(QStringLiteral("x"), std::current_exception(), {.exc_msg_in_details_only = true});
        }
        QCOMPARE(*r.msg, QStringLiteral("x"));
        QVERIFY(r.details->contains(QStringLiteral("OSError: outer")));
        QVERIFY(r.details->contains(QStringLiteral("std::runtime_error: inner")));
    }

    void json_round_trip() {
        OPResult r = OPResult::fail(QStringLiteral("m"), QStringLiteral("d"), OPResultErrorCode::BUSY);
        r.add_warning(QStringLiteral("w"));
        const OPResult back = OPResult::from_json(
            QString::fromUtf8(QJsonDocument(r.to_json()).toJson()));
        QVERIFY(back.error);
        QCOMPARE(*back.msg, QStringLiteral("m"));
        QCOMPARE(*back.details, QStringLiteral("d"));
        QCOMPARE(back.error_code, std::optional(OPResultErrorCode::BUSY));
        QCOMPARE(back.msgs, QStringList{QStringLiteral("w")});
        // Broken JSON comes back as an error result, not as an exception.
        const OPResult bad = OPResult::from_json(QStringLiteral("{not json"));
        QVERIFY(bad.error);
    }

    void sql_quoting() {
        // A quote inside is doubled: a"b becomes "a""b".
        QCOMPARE(sql::ident(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
        QCOMPARE(sql::literal(QStringLiteral("it's")), QStringLiteral("'it''s'"));
        QVERIFY_THROWS_EXCEPTION(CoreError, sql::ident(QStringLiteral("a") + QChar(0)));
    }
};

VNT_TEST_MAIN(TestCoreResult)
#include "test_core_result.moc"
