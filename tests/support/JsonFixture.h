#pragma once

#include "model/Record.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Parses JSON written in a test; a typo in a fixture fails loudly.
inline QJsonObject jsonObject(const char* text)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad JSON fixture: %s", text);
    return doc.object();
}

// Decodes and answers the failure, or nothing when decoding succeeded.
template <class T> std::optional<rec::DecodeError> decodeFailure(const QByteArray& json)
{
    try {
        (void)rec::decode<T>(json);
    } catch (const rec::DecodeError& e) {
        return e;
    }
    return std::nullopt;
}

inline QStringList sortedKeys(const QJsonObject& o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}
