#pragma once

#include <QVariant>

#include <optional>

// How records reach QML: a value a screen reads whole is a Q_GADGET, and a
// field that may be absent is a QVariant, invalid when absent (undefined in
// QML), because QML cannot read a std::optional property. Lists are item
// models with named roles changed row by row; a shared QObject such as
// Conversation is given QJSEngine::CppOwnership before it reaches QML.
template <class T> QVariant qmlValue(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}
