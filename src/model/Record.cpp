#include "Record.h"

#include <QJsonDocument>

namespace rec {

QLatin1StringView jsonTypeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QLatin1StringView("null");
    case QJsonValue::Bool: return QLatin1StringView("Bool");
    case QJsonValue::Double: return QLatin1StringView("Number");
    case QJsonValue::String: return QLatin1StringView("String");
    case QJsonValue::Array: return QLatin1StringView("Array");
    case QJsonValue::Object: return QLatin1StringView("Dictionary");
    case QJsonValue::Undefined: break;
    }
    return QLatin1StringView("nothing");
}

QJsonValue parseJson(const QByteArray& bytes)
{
    // Wrapping in [ ] lets Qt's reader take a bare null, number or string; a
    // body such as "1],[2" then shows up as two elements and is refused.
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                                       : QStringLiteral("not a single JSON value");
        throw DecodeError::corrupt(QStringLiteral("The given data was not valid JSON: ") + reason);
    }
    return doc.array().at(0);
}

QByteArray toJsonBytes(const QJsonValue& v)
{
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray { v }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace rec
