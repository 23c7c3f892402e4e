#pragma once
// Translates every text to one marker, so any text that went through translation shows.
#include <QString>
#include <QTranslator>

namespace vnt_test {

class EverythingTranslator : public QTranslator {
public:
    explicit EverythingTranslator(QString marker = QStringLiteral("XX")) : m_marker(std::move(marker)) {}
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char*, const char* = nullptr, int = -1) const override { return m_marker; }

private:
    QString m_marker;
};

}  // namespace vnt_test
