#pragma once

#include "model/RichText.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>

class EmojiRegistryStore;
class UrlOpener;

// What one bubble draws, decided from its message and the row's flags.
struct BubbleLook {
    Q_GADGET
    Q_PROPERTY(bool jumbo MEMBER jumbo CONSTANT)
    Q_PROPERTY(QString senderName MEMBER senderName CONSTANT)
    Q_PROPERTY(QColor senderColor MEMBER senderColor CONSTANT)
    Q_PROPERTY(bool showsQuote MEMBER showsQuote CONSTANT)
    Q_PROPERTY(bool showsAttachments MEMBER showsAttachments CONSTANT)
    Q_PROPERTY(QString textForm MEMBER textForm CONSTANT)
    Q_PROPERTY(QString trimmedText MEMBER trimmedText CONSTANT)
    Q_PROPERTY(QString markup MEMBER markup CONSTANT)
    Q_PROPERTY(QString plainText MEMBER plainText CONSTANT)
    Q_PROPERTY(QVariantList textLinks MEMBER textLinks CONSTANT)
    Q_PROPERTY(QString footer MEMBER footer CONSTANT)
    Q_PROPERTY(bool showsLinkPreview MEMBER showsLinkPreview CONSTANT)
    Q_PROPERTY(bool showsReactions MEMBER showsReactions CONSTANT)
    Q_PROPERTY(bool showsTime MEMBER showsTime CONSTANT)
    Q_PROPERTY(QString timeText MEMBER timeText CONSTANT)
    Q_PROPERTY(bool edited MEMBER edited CONSTANT)
    Q_PROPERTY(QString deliveryMark MEMBER deliveryMark CONSTANT)
    Q_PROPERTY(QString spokenName MEMBER spokenName CONSTANT)
    Q_PROPERTY(QString spokenDetails MEMBER spokenDetails CONSTANT)

public:
    // One to three emoji alone: drawn large, without the bubble's fill.
    bool jumbo = false;
    // Empty: no name line.
    QString senderName;
    QColor senderColor;
    bool showsQuote = false;
    bool showsAttachments = false;
    // "none", "jumbo" (56-point emoji), "custom" (14-point text with
    // emoji pictures) or "rich" (the escaped markup below).
    QString textForm = QStringLiteral("none");
    QString trimmedText;
    QString markup;
    // The markup's text unmarked when it has no link, else empty: measured
    // without parsing the markup.
    QString plainText;
    // The rich text's links, each {url, label, start, length} by the
    // markup's text: stops for the keys and links for readers.
    QVariantList textLinks;
    // Where the time and reactions go: "none", "text" (under the text),
    // "alone" (a row of its own) or "card" (under the link card).
    QString footer = QStringLiteral("none");
    bool showsLinkPreview = false;
    bool showsReactions = false;
    bool showsTime = false;
    QString timeText;
    bool edited = false;
    // "none" (other people's), "pending", "read" or "delivered".
    QString deliveryMark = QStringLiteral("none");
    // What a screen reader hears: "author, text, time", the user's own
    // author being the user (or "You" without a name); then the quote, the
    // delivery, an edit and the reactions.
    QString spokenName;
    QString spokenDetails;
};

// The reply quote's second line: "text" (the quoted text), "photo" (the
// photo label) or "empty".
struct QuotePreviewLine {
    Q_GADGET
    Q_PROPERTY(QString kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
public:
    QString kind;
    QString text;
};

// The bubble's decisions, for QML and for tests. A message is a map of the
// chat list's roles: content, text, links, author, authorId, timeText,
// isOptimistic, isRead, editedAt, replyTo, linkPreview, attachments,
// reactions.
class BubblePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr std::array<const char*, 8> kSenderPalette { "3B82F6", "22C55E", "8B5CF6", "EF4444",
                                                                 "F59E0B", "06B6D4", "EC4899", "14B8A6" };

    explicit BubblePresenter(QObject* parent = nullptr);

    struct Flags {
        bool isFromCurrentUser = false;
        bool isGroupChat = false;
        bool isFirstInGroup = false;
        bool showTimestamp = true;
    };
    static BubbleLook look(const QVariantMap& message, Flags flags, const EmojiRegistryStore& registry);
    Q_INVOKABLE BubbleLook look(const QVariantMap& message, bool isFromCurrentUser, bool isGroupChat,
                                bool isFirstInGroup, bool showTimestamp) const;
    // A message that arrived as a reader is told it: "author: text".
    Q_INVOKABLE QString arrivalText(const QVariantMap& message) const;

    // h = h × 31 + scalar in wrapping 64 bits; |h| mod 8.
    static int senderNameIndex(QStringView authorId);
    // |h| mod 8; the most negative h, whose magnitude does not fit, gives 0.
    static int paletteIndex(qint64 h);
    Q_INVOKABLE QColor senderNameColor(const QString& authorId) const;

    // The text escaped, each openable link span as an anchor (underlined on
    // the user's own messages), line breaks kept.
    static QString markup(const QString& text, const QList<RichText::LinkSpan>& links, bool isFromCurrentUser);

    // Links open only over http, https and mailto; pictures load only over
    // http and https. Anything else does nothing.
    static bool isOpenableLink(const QUrl& url);
    static bool isLoadableImage(const QUrl& url);
    // Hands an allowed link to the opener; false when refused.
    Q_INVOKABLE bool openLink(const QString& address) const;
    // The address for an image view, or an empty one that keeps its placeholder.
    Q_INVOKABLE QUrl imageSource(const QVariant& address) const;
    // Whether a link preview's picture gets its area: only for an address
    // the image view can load.
    Q_INVOKABLE bool hasPreviewImage(const QVariant& address) const { return !imageSource(address).isEmpty(); }

    // "Ann, Bo, Cy and 2 more"; the names as they come.
    static QString tooltipText(const QStringList& names);
    Q_INVOKABLE QString tooltipText(const QVariantList& users) const;
    Q_INVOKABLE bool showsCount(int count) const { return count >= 2; }
    // A badge click: {kind: "custom", value: id}, {kind: "emoji", value:
    // emoji} or {kind: "none"}. A custom emoji wins over an emoji text.
    Q_INVOKABLE QVariant reactionToggle(const QVariant& reaction) const;
    QVariant reactionToggle(const QVariantMap& reaction) const;
    // The registry's emoji of that id at this moment, as a map, or nothing.
    static QVariant customReaction(const QString& id, const EmojiRegistryStore& registry);
    Q_INVOKABLE QVariant customReaction(const QString& id) const;

    Q_INVOKABLE QuotePreviewLine previewLine(const QVariant& replyInfo) const;
    QuotePreviewLine previewLine(const QVariantMap& replyInfo) const;

    // Words, emoji pictures and line breaks of a text with custom emoji.
    Q_INVOKABLE QVariantList emojiRuns(const QString& text) const;

    // The outline as SVG path data.
    Q_INVOKABLE QString bubblePath(double w, double h, bool isFromCurrentUser, bool showTail) const;
    // The outline cut at the bubble's bounds, for its fill.
    Q_INVOKABLE QString bubbleFillPath(double w, double h, bool isFromCurrentUser, bool showTail) const;

    // The width the text view of a bubble takes for this markup unwrapped,
    // the same as the view's own implicit width; `plainText` is the look's.
    // Asked of the view, every new row laid its document out again at each
    // width it passed through.
    Q_INVOKABLE double markupWidth(const QString& markup, const QString& plainText, const QFont& font) const;

    // Where links go; the desktop's opener when none (tests set a recorder).
    static void setUrlOpener(UrlOpener* opener);
};
