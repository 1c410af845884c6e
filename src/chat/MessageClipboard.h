#pragma once

#include "model/Message.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

class Clipboard;

// A message's text or first image put on the clipboard: the Copy and Copy
// Image actions of the chat screen. Main thread only.
class MessageClipboard final {
public:
    static constexpr int kImageFetchTimeoutMs = 30'000;

    // The clipboard must outlive every copy started, downloads included.
    explicit MessageClipboard(Clipboard& clipboard);

    Clipboard& clipboard() const { return *m_clipboard; }
    void setClipboard(Clipboard& clipboard) { m_clipboard = &clipboard; }

    // The content exactly as stored, an empty one included.
    void copyMessageText(const Message& message) const;
    // Fetches the first image that has an address, over http or https only,
    // with no token or cookie of ours; the clipboard changes only for a 2xx
    // reply with a body, decoded on a worker thread and written on this one.
    // Ends when the clipboard is written or left alone.
    QCoro::Task<void> copyImageAttachments(Message message) const;
    // A GIF keeps its bytes beside a still picture; anything else goes as
    // the decoded picture, or as its raw bytes when it does not decode.
    void copyImage(const QByteArray& data, const QString& mimeType) const;

    // The clipboard type raw bytes of an image MIME type go under.
    static QString clipboardTypeForMIME(const QString& mimeType);
    // The first image attachment with a non-empty address.
    static std::optional<Attachment> firstCopyableImage(const Message& message);
    static bool isFetchable(const QUrl& url);

private:
    // `picture` is `data` decoded, null when it does not decode.
    static void writeImage(Clipboard& clipboard, const QByteArray& data, const QString& mimeType,
                           const QImage& picture);

    Clipboard* m_clipboard;
};
