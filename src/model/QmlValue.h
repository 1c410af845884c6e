#pragma once

#include <QList>
#include <QMetaProperty>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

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

// A list of records as a JavaScript array of gadgets; absent stays undefined.
template <class T> QVariant qmlList(const QList<T>& items)
{
    QVariantList list;
    list.reserve(items.size());
    for (const T& item : items)
        list.append(QVariant::fromValue(item));
    return list;
}

template <class T> QVariant qmlList(const std::optional<QList<T>>& items)
{
    return items ? qmlList(*items) : QVariant();
}

// The fields of a record handed back from QML, whether it crossed as a
// gadget or as a plain object, so C++ helpers read both the same way.
inline QVariantMap qmlFields(const QVariant& value)
{
    const QMetaObject* meta = value.metaType().metaObject();
    if (!meta || !(value.metaType().flags() & QMetaType::IsGadget))
        return value.toMap();
    QVariantMap map;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        map.insert(QString::fromLatin1(property.name()), property.readOnGadget(value.constData()));
    }
    return map;
}
