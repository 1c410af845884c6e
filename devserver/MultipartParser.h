#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace devserver {

struct FormPart {
    QByteArray name;
    std::optional<QByteArray> fileName; // as sent, escapes and all
    QByteArray contentType;
    QByteArray data;
};

// Parses a multipart/form-data body; nothing when the body or the
// Content-Type header is not well formed.
std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body);

const FormPart* findPart(const QList<FormPart>& parts, QByteArrayView name);

} // namespace devserver
