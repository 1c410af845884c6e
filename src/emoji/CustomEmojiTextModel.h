#pragma once

#include "session/EmojiToken.h"

#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

class EmojiRegistryStore;

// The line behind CustomEmojiText.qml: the text cut at the registry's names,
// as rich text in which every run of the message is escaped, standard emoji
// sit in spans of the colour emoji family, and each custom emoji is its
// fetched picture or, until then, ":shortcode:". Pictures are fetched once
// per emoji through the emoji image cache, all at once, and each shows as it
// arrives.
class CustomEmojiTextModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QFont baseFont READ baseFont WRITE setBaseFont NOTIFY baseFontChanged)
    Q_PROPERTY(bool jumbo READ jumbo WRITE setJumbo NOTIFY jumboChanged)
    // The process-wide store when none is set.
    Q_PROPERTY(QObject* store READ storeObject WRITE setStoreObject NOTIFY storeChanged)
    Q_PROPERTY(QString composedText READ composedText NOTIFY composedTextChanged)
    // The line's font: the system font of kJumboTextSize in jumbo mode.
    Q_PROPERTY(QFont font READ font NOTIFY fontChanged)
    Q_PROPERTY(int pictureSize READ pictureSize NOTIFY fontChanged)
    Q_PROPERTY(int resolvedCount READ resolvedCount NOTIFY composedTextChanged)

public:
    static constexpr int kJumboTextSize = 56;
    static constexpr int kJumboPictureSize = 64;

    explicit CustomEmojiTextModel(QObject* parent = nullptr);

    const QString& content() const { return m_content; }
    void setContent(const QString& content);
    const QFont& baseFont() const { return m_baseFont; }
    void setBaseFont(const QFont& font);
    bool jumbo() const { return m_jumbo; }
    void setJumbo(bool jumbo);
    EmojiRegistryStore& store() const;
    QObject* storeObject() const;
    void setStoreObject(QObject* store);
    void setStore(EmojiRegistryStore* store);

    const QString& composedText() const { return m_composed; }
    QFont font() const;
    // ceil(ascent + descent) of the line's font, or the jumbo size.
    int pictureSize() const;
    int resolvedCount() const { return int(m_resolved.size()); }
    // Fetches this view started, in all.
    int fetchCount() const { return m_fetchCount; }

    // The rich text of the tokens at the current picture size.
    QString composedText(const QList<EmojiToken>& tokens) const;
    // Stretched into the square, the aspect ratio not kept.
    static QImage resizedImage(const QImage& image, int pointSize, qreal devicePixelRatio);

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void contentChanged();
    void baseFontChanged();
    void jumboChanged();
    void storeChanged();
    void composedTextChanged();
    void fontChanged();

private:
    // On the next turn, so the properties set at once make one run; made
    // from QML, at once once complete, so that a reused list row has its
    // line (and its height) in the frame it shows another message.
    void scheduleUpdate();
    void update();
    void loadImages(const QList<EmojiToken>& tokens);
    QCoro::Task<void> fetch(CustomEmoji emoji, int size, QString key);

    QString m_content;
    QFont m_baseFont;
    bool m_jumbo = false;
    QPointer<EmojiRegistryStore> m_store;
    QString m_composed;
    // Picture keys (id and size) that have arrived, and those on their way.
    QSet<QString> m_resolved;
    QSet<QString> m_inflight;
    // What the last run was started for: the text, the size and the ids it
    // resolved, so a name the registry resolves later is fetched too.
    QString m_runKey;
    bool m_hasRun = false;
    bool m_updateQueued = false;
    enum class Creation { cpp, qmlBuilding, qmlComplete };
    Creation m_creation = Creation::cpp;
    int m_fetchCount = 0;
};
