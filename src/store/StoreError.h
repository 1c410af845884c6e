#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the local store: opening, reading or writing it. The text is
// the database's own account of what went wrong.
class StoreError : public std::exception {
public:
    explicit StoreError(QString text)
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
    {
    }

    const QString& text() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};
