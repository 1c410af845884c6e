/*
 * Describes why a JSON value could not be read and where it sat. A factory makes the error with
 * its detail text, outer readers add their key or index as it passes, and errorDescription() joins
 * detail and path into the text shown.
 */
#pragma once

#include "ClientError.h"

#include <QString>
#include <QStringList>

namespace rec {

// A JSON value that does not read as the record asked for. The coding path
// ("lastMessage.attachments[0].type") is collected while the error unwinds,
// so the success path pays nothing for it.
class DecodeError : public ClientError {
public:
    enum class Kind { Missing, Null, TypeMismatch, Corrupt };

    DecodeError(Kind kind, QString detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    static DecodeError missing(QLatin1StringView key)
    {
        DecodeError e(Kind::Missing, QStringLiteral("No value associated with key \"%1\"").arg(key));
        // The key is added at once, so callers further out add only their own keys. typeMismatch()
        // and corrupt() start with an empty path, as they are not given a key.
        e.prependKey(key);
        return e;
    }
    static DecodeError null(QLatin1StringView key, QLatin1StringView expected)
    {
        DecodeError e(Kind::Null, QStringLiteral("Expected %1 value but found null instead").arg(expected));
        e.prependKey(key);
        return e;
    }
    static DecodeError typeMismatch(QLatin1StringView expected, QLatin1StringView found)
    {
        return DecodeError(Kind::TypeMismatch,
                           QStringLiteral("Expected to decode %1 but found %2 instead").arg(expected, found));
    }
    static DecodeError corrupt(QString detail) { return DecodeError(Kind::Corrupt, std::move(detail)); }

    Kind kind() const noexcept { return m_kind; }
    QString detail() const { return m_detail; }

    // Pieces are pushed innermost first as the error travels outwards.
    void prependKey(QLatin1StringView key) { prependKey(QString(key)); }
    void prependKey(const QString& key) { m_reversedPath.append(key); }
    void prependIndex(qsizetype index)
    {
        m_reversedPath.append(QLatin1Char('[') + QString::number(index) + QLatin1Char(']'));
    }

    QString codingPath() const
    {
        QString path;
        // Walks backwards to put the outermost piece first. Pushing "type", "[0]" and
        // "attachments" gives "attachments[0].type": an index joins without a dot.
        for (auto it = m_reversedPath.crbegin(); it != m_reversedPath.crend(); ++it) {
            if (!path.isEmpty() && !it->startsWith(QLatin1Char('[')))
                path += QLatin1Char('.');
            path += *it;
        }
        return path;
    }

    QString errorDescription() const override
    {
        const QString path = codingPath();
        if (path.isEmpty())
            return m_detail;
        // Both values go in with one arg() call, so a "%2" inside the detail stays as it is and is
        // not replaced by the path.
        return QStringLiteral("%1 (at \"%2\")").arg(m_detail, path);
    }

private:
    Kind m_kind;
    QString m_detail;
    QStringList m_reversedPath;
};

} // namespace rec
