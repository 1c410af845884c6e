// Feeds arbitrary bytes to the development server's readers of request
// bodies. The first byte picks the reader: 'M' for multipart (the Content-Type
// value up to the first newline, then the body), anything else for JSON.
// Beyond not crashing, what the multipart reader answers must keep its rules.
#include "JsonInput.h"
#include "MultipartParser.h"

#include <cstdint>
#include <cstdlib>

namespace {

// No control character but a tab, which a header value may hold.
bool clean(const QByteArray& text)
{
    for (const char c : text) {
        if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f)
            return false;
    }
    return true;
}

void multipart(const QByteArray& input)
{
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0)
        return;
    const QByteArray contentType = input.left(newline);
    const QByteArray body = input.mid(newline + 1);
    const std::optional<QList<devserver::FormPart>> parts = devserver::parseMultipart(contentType, body);
    if (!parts)
        return;
    if (parts->isEmpty() || parts->size() > devserver::kMaxFormParts)
        std::abort();
    qsizetype total = 0;
    for (const devserver::FormPart& part : *parts) {
        total += part.data.size();
        if (part.name.isEmpty() || !clean(part.name) || (part.fileName && !clean(*part.fileName)))
            std::abort();
        if (!part.contentType.isEmpty() && devserver::mediaType(part.contentType) != part.contentType)
            std::abort();
    }
    if (total > body.size())
        std::abort();
}

void json(const QByteArray& input)
{
    devserver::HttpRequest request;
    request.body = input;
    const auto body = devserver::jsonObjectBody(request);
    if (const auto* refused = std::get_if<devserver::HttpReply>(&body); refused && refused->status != 400)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] == 'M')
        multipart(input);
    else
        json(input);
    return 0;
}
