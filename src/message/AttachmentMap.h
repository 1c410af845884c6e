/*
 * Flattens an attachment record into a string-keyed map so that QML can read its fields by name;
 * each call builds a new map from the record's current values.
 */
#pragma once

#include "model/MessageParts.h"
#include "model/Record.h"

#include <QVariantMap>

// An attachment as QML reads it: its JSON fields, invalid for an absent one.
inline QVariantMap attachmentMap(const Attachment& a)
{
    // Both branches yield a QVariant, so the key stays in the map even when its value is absent.
    const auto optional = [](const auto& value) { return value ? QVariant::fromValue(*value) : QVariant(); };
    return { { QStringLiteral("id"), a.id },
             { QStringLiteral("type"), rec::rawValue(a.type) },
             { QStringLiteral("url"), a.url },
             { QStringLiteral("filename"), a.filename },
             { QStringLiteral("mimeType"), a.mimeType },
             { QStringLiteral("size"), a.size },
             { QStringLiteral("width"), optional(a.width) },
             { QStringLiteral("height"), optional(a.height) },
             { QStringLiteral("thumbnailUrl"), optional(a.thumbnailUrl) } };
}
