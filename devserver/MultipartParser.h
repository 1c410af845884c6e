#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace devserver {

struct FormPart {
    QByteArray name;
    std::optional<QByteArray> fileName; // as sent, escapes and all
    QByteArray contentType; // "type/subtype" in lower case, or empty
    QByteArray data;
};

// The uploads send at most four parts (file, thumbnail, width, height).
inline constexpr qsizetype kMaxFormParts = 8;

// Parses a multipart/form-data body in one pass; nothing when the body or the
// Content-Type header is not well formed, when a part's headers hold control
// characters or a content type that is not "type/subtype", or when there are
// more than kMaxFormParts parts.
std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body);

// "type/subtype" out of a Content-Type value, parameters dropped and in lower
// case; nothing when it has another shape.
std::optional<QByteArray> mediaType(QByteArrayView value);

const FormPart* findPart(const QList<FormPart>& parts, QByteArrayView name);

} // namespace devserver
