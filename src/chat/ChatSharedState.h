#pragma once

#include "message/DateFormatters.h"
#include "message/DateSeparatorText.h"
#include "message/LinkDetector.h"
#include "model/Message.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppState;

// The local thumbnails of attachments just sent: written on the main thread
// and read by QML's image threads as well, so behind a lock of its own, and
// not a part of any QObject an image thread could be first to create.
class LocalThumbnails final {
public:
    static LocalThumbnails& shared();

    void insert(const QString& attachmentId, const QImage& image);
    void remove(const QString& attachmentId);
    void clear();
    QImage value(const QString& attachmentId) const;
    bool contains(const QString& attachmentId) const;
    bool isEmpty() const;

private:
    mutable QMutex m_lock;
    QHash<QString, QImage> m_images;
};

// What every chat view model of the process shares: the last list shown per
// conversation, the local thumbnails of attachments just sent, the user id
// last seen, the link detector and the two date formatters. Created on
// first use, main thread only (but for the thumbnails). Emptied when the session is reset, so the
// next account never sees the previous one's messages.
class ChatSharedState final : public QObject {
    Q_OBJECT

public:
    static ChatSharedState& instance();

    QHash<QString, QList<Message>>& messageCache() { return m_messageCache; }
    LocalThumbnails& thumbnailCache() { return LocalThumbnails::shared(); }
    std::optional<QString>& lastKnownCurrentUserId() { return m_lastKnownCurrentUserId; }
    const LinkDetector& linkDetector() const { return m_linkDetector; }
    MessageTimeFormatter& messageTimeFormatter() { return m_messageTimeFormatter; }
    // The day dividers' own formatter: one per process.
    DayLabelFormatter& dayLabelFormatter() { return DateSeparatorText::formatter(); }

    // The storage the next message list of a view model is built in, kept
    // from one list to the next so that a page applied over a long list
    // reuses warm memory instead of asking the system for more.
    QList<Message>& spareMessages() { return m_spareMessages; }

    // Set while the spare keeps the entries of a view model's previous list,
    // so that its next change only writes what differs: the spare equals the
    // list whose storage is `follows` but for its entries [from, from +
    // behind), where that list has [from, from + ahead).
    struct SpareLag {
        const QObject* owner = nullptr;
        const Message* follows = nullptr;
        qsizetype from = 0;
        qsizetype behind = 0;
        qsizetype ahead = 0;
    };
    std::optional<SpareLag>& spareLag() { return m_spareLag; }

    // Counts the resets: a view model that began in an earlier session no
    // longer writes into the cache.
    quint64 session() const { return m_session; }

    // Clears with every sessionReset of `state`; connecting twice is harmless.
    void follow(AppState* state);
    void reset();

    // A socket service's chat events reach one view model, the one that
    // connected last: its connections replace those of the previous one.
    void takeChatEvents(const QObject* service, QList<QMetaObject::Connection> connections);

private:
    ChatSharedState() = default;

    QHash<QString, QList<Message>> m_messageCache;
    QList<Message> m_spareMessages;
    std::optional<SpareLag> m_spareLag;
    std::optional<QString> m_lastKnownCurrentUserId;
    LinkDetector m_linkDetector;
    MessageTimeFormatter m_messageTimeFormatter;
    quint64 m_session = 0;
    QHash<const QObject*, QList<QMetaObject::Connection>> m_chatEvents;
};
