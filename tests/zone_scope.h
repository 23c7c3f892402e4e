#pragma once
// The process's zone for one block (the C library re-reads TZ on tzset(); Qt's system zone follows TZ too).
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class ZoneScope {
public:
    explicit ZoneScope(const char* tz) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        ::tzset();
    }
    ~ZoneScope() {
        if (m_had) qputenv("TZ", m_old);
        else qunsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    QByteArray m_old;
    bool m_had;
};
