/*
 * Converts between raw bytes and single JSON values for the record codec. Qt's documents hold only
 * an object or an array, so other values are wrapped in a one-element array on the way in and on
 * the way out.
 */
#include "Record.h"

#include <QJsonDocument>

namespace rec {

QLatin1StringView jsonTypeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QLatin1StringView("null");
    case QJsonValue::Bool:
        return QLatin1StringView("Bool");
    case QJsonValue::Double:
        return QLatin1StringView("Number");
    case QJsonValue::String:
        return QLatin1StringView("String");
    case QJsonValue::Array:
        return QLatin1StringView("Array");
    case QJsonValue::Object:
        return QLatin1StringView("Dictionary");
    case QJsonValue::Undefined:
        break;
    }
    // Reached for an undefined value, so that a mismatch message still has a word for what was
    // found.
    return QLatin1StringView("nothing");
}

QJsonValue parseJson(const QByteArray& bytes)
{
    QJsonParseError error {};
    // Captures the error by reference and so reports the latest parse. The fallback is used when
    // the parse itself succeeded but the result was refused.
    const auto fail = [&error](const char* fallback) {
        const QString reason
            = error.error != QJsonParseError::NoError ? error.errorString() : QString::fromLatin1(fallback);
        return DecodeError::corrupt(QStringLiteral("The given data was not valid JSON: ") + reason);
    };

    // Objects and arrays, nearly every reply, go to Qt's reader as they are.
    const QByteArray trimmed = bytes.trimmed();
    if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError)
            throw fail("");
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }

    // Qt's reader takes no bare null, number or string: wrap the text in
    // [ ] and require exactly one element, so "1],[2" is refused.
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    // The count catches what parses but is not one value: an empty body becomes "[]" with no
    // element, and "1,2" becomes "[1,2]" with two.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw fail("not a single JSON value");
    return doc.array().at(0);
}

QByteArray toJsonBytes(const QJsonValue& v)
{
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    // Compact output adds no whitespace, so dropping the first and last byte removes just the
    // brackets: "[true]" becomes "true".
    QByteArray wrapped = QJsonDocument(QJsonArray { v }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace rec
