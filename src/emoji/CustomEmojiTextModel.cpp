/*
 * Turns text with custom emoji into rich text for QML and fetches the pictures it needs. A change
 * of content, font, jumbo mode or store goes through scheduleUpdate to update, which splits the
 * content into tokens, composes the markup and starts the missing fetches. An emoji shows as its
 * shortcode between colons until its key is in m_resolved; fetch adds the key and composes again.
 * Since fetch is a coroutine, the model can change or be deleted while it waits.
 */
#include "CustomEmojiTextModel.h"

#include "CustomEmojiPictures.h"
#include "session/EmojiImageCache.h"
#include "session/EmojiRegistryStore.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlEngine>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

// The result is read as rich text, so characters with a meaning there are replaced; message text
// thus shows as typed and cannot add markup of its own.
void appendEscaped(QString& out, QStringView text)
{
    for (const QChar c : text) {
        if (c == u'\n')
            out += QLatin1String("<br>");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'"')
            out += QLatin1String("&quot;");
        else
            out += c;
    }
}

// Each emoji cluster in a span of the colour family: the line's own font
// would take DejaVu's black glyphs for many of them.
void appendRun(QString& out, const QString& run)
{
    static const QString open = QStringLiteral("<span style=\"font-family:'%1'\">").arg(Theme::emojiFamily());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, run);
    qsizetype start = 0;
    bool inEmoji = false;
    while (start < run.size()) {
        // Steps by grapheme, so an emoji made of several code points, such as a flag, stays whole
        // and is judged as one.
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = run.size();
        const QStringView cluster = QStringView(run).mid(start, end - start);
        const bool emoji = isEmojiLike(cluster);
        // A span opens or closes only where the kind changes: a letter, two emoji and a letter
        // give one span round both emoji.
        if (emoji != inEmoji) {
            out += emoji ? open : QStringLiteral("</span>");
            inEmoji = emoji;
        }
        appendEscaped(out, cluster);
        start = end;
    }
    if (inEmoji)
        out += QLatin1String("</span>");
}

} // namespace

CustomEmojiTextModel::CustomEmojiTextModel(QObject* parent)
    : QObject(parent)
    , m_baseFont(Theme::font(14))
{
    // Makes the first connections, to the shared store, and asks for the first update.
    setStore(nullptr);
}

void CustomEmojiTextModel::setContent(const QString& content)
{
    if (m_content == content)
        return;
    m_content = content;
    Q_EMIT contentChanged();
    scheduleUpdate();
}

void CustomEmojiTextModel::setBaseFont(const QFont& font)
{
    if (m_baseFont == font)
        return;
    m_baseFont = font;
    Q_EMIT baseFontChanged();
    // In jumbo mode font() does not depend on the base font, so nothing changes for its readers.
    if (!m_jumbo)
        Q_EMIT fontChanged();
    scheduleUpdate();
}

void CustomEmojiTextModel::setJumbo(bool jumbo)
{
    if (m_jumbo == jumbo)
        return;
    m_jumbo = jumbo;
    Q_EMIT jumboChanged();
    Q_EMIT fontChanged();
    scheduleUpdate();
}

EmojiRegistryStore& CustomEmojiTextModel::store() const { return m_store ? *m_store : EmojiRegistryStore::shared(); }

QObject* CustomEmojiTextModel::storeObject() const { return m_store; }

void CustomEmojiTextModel::setStoreObject(QObject* store) { setStore(qobject_cast<EmojiRegistryStore*>(store)); }

void CustomEmojiTextModel::setStore(EmojiRegistryStore* store)
{
    // Only a repeated non-null store returns early. Null has to go on, because the constructor
    // passes it while m_store is still unset.
    if (m_store && m_store == store)
        return;
    // Must come before the assignment: store() names the old store only until then.
    disconnect(&this->store(), nullptr, this, nullptr);
    m_store = store;
    // The names resolve through both maps; the store sends them after its
    // whole registry is in place.
    connect(&this->store(), &EmojiRegistryStore::byShortcodeChanged, this, &CustomEmojiTextModel::scheduleUpdate);
    connect(&this->store(), &EmojiRegistryStore::byQualifiedChanged, this, &CustomEmojiTextModel::scheduleUpdate);
    Q_EMIT storeChanged();
    scheduleUpdate();
}

QFont CustomEmojiTextModel::font() const { return m_jumbo ? Theme::font(kJumboTextSize) : m_baseFont; }

int CustomEmojiTextModel::pictureSize() const
{
    if (m_jumbo)
        return kJumboPictureSize;
    // The picture is as tall as the font: an ascent of 13.2 and a descent of 3.5 make 16.7,
    // rounded up to 17.
    const QFontMetricsF metrics(m_baseFont);
    return int(std::ceil(metrics.ascent() + metrics.descent()));
}

void CustomEmojiTextModel::classBegin() { m_creation = Creation::qmlBuilding; }

void CustomEmojiTextModel::componentComplete()
{
    m_creation = Creation::qmlComplete;
    update();
}

// While QML is still setting properties nothing runs, since componentComplete updates once with
// all of them in place. After that each change takes effect at once. An object made in C++ queues
// its update instead, so several setters called in one turn cost a single one.
void CustomEmojiTextModel::scheduleUpdate()
{
    if (m_creation == Creation::qmlBuilding)
        return;
    if (m_creation == Creation::qmlComplete) {
        update();
        return;
    }
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void CustomEmojiTextModel::update()
{
    // Cleared first, so that a change made by a handler of the signal below can queue another
    // update.
    m_updateQueued = false;
    // Whichever engine shows the line can draw its pictures: the
    // application's, and each test's or bench's own.
    if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider(CustomEmojiPictures::kName))
        engine->addImageProvider(CustomEmojiPictures::kName, new CustomEmojiPictures);
    const QList<EmojiToken> tokens = EmojiToken::tokenize(m_content, store());
    const QString composed = composedText(tokens);
    if (composed != m_composed) {
        m_composed = composed;
        Q_EMIT composedTextChanged();
    }
    loadImages(tokens);
}

QString CustomEmojiTextModel::composedText(const QList<EmojiToken>& tokens) const
{
    const int size = pictureSize();
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const EmojiToken& token : tokens) {
        if (const QString* run = token.textRun()) {
            appendRun(out, *run);
            continue;
        }
        const CustomEmoji& emoji = *token.customEmoji();
        const QString key = CustomEmojiPictures::key(emoji.id, size);
        // Asks this model's own set and not the shared map, so a picture that another model has
        // stored appears here only after this model's fetch has run.
        if (m_resolved.contains(key))
            out += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%2\">")
                       .arg(CustomEmojiPictures::url(key))
                       .arg(size);
        else
            appendEscaped(out, QString(QLatin1Char(':') + emoji.shortcode + QLatin1Char(':')));
    }
    out += QLatin1String("</span>");
    return out;
}

void CustomEmojiTextModel::loadImages(const QList<EmojiToken>& tokens)
{
    const int size = pictureSize();
    QStringList ids;
    for (const EmojiToken& token : tokens) {
        if (const CustomEmoji* emoji = token.customEmoji())
            ids.append(emoji->id);
    }
    // Ids b, a, b become a, b, so the key below depends on which emoji were resolved and not on
    // their order or number.
    ids.sort();
    ids.removeDuplicates();
    // A redraw alone starts no run; a newly resolved name does.
    const QString runKey = m_content + QChar(0) + QString::number(size) + QChar(0) + ids.join(QChar(0));
    if (m_hasRun && runKey == m_runKey)
        return;
    m_hasRun = true;
    m_runKey = runKey;
    QSet<QString> seen;
    for (const EmojiToken& token : tokens) {
        const CustomEmoji* emoji = token.customEmoji();
        if (!emoji || seen.contains(emoji->id))
            continue;
        seen.insert(emoji->id);
        const QString key = CustomEmojiPictures::key(emoji->id, size);
        if (m_resolved.contains(key) || m_inflight.contains(key))
            continue;
        // Marked before the call, because fetch can finish without ever waiting and takes the mark
        // away itself; marked afterwards, the key would stay in flight for good and not be asked
        // for again.
        m_inflight.insert(key);
        ++m_fetchCount;
        fetch(*emoji, size, key);
    }
}

// The arguments are taken by value because the coroutine can outlive the caller's token list;
// references would dangle after the wait.
QCoro::Task<void> CustomEmojiTextModel::fetch(CustomEmoji emoji, int size, QString key)
{
    const QPointer<CustomEmojiTextModel> self(this);
    const QImage image = co_await EmojiImageCache::shared().image(emoji, size);
    // The model may have been deleted during the wait, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    m_inflight.remove(key);
    // A failure leaves the placeholder; the next run asks again.
    if (image.isNull())
        co_return;
    // Another model may have stored the same emoji at this size already; its picture is then used
    // and the redrawing saved.
    if (!CustomEmojiPictures::contains(key))
        CustomEmojiPictures::insert(key, resizedImage(image, size, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0));
    m_resolved.insert(key);
    // Splits the content anew, as content, store or size may have changed during the wait. A
    // picture of an outdated size does no harm: composedText looks for the key of the current
    // size.
    const QString composed = composedText(EmojiToken::tokenize(m_content, store()));
    if (composed != m_composed) {
        m_composed = composed;
        Q_EMIT composedTextChanged();
    }
}

QImage CustomEmojiTextModel::resizedImage(const QImage& image, int pointSize, qreal devicePixelRatio)
{
    // Size 17 at a ratio of 1.25 is 21.25, so the side is 22 pixels. Ratios below 1 count as 1.
    const int side = int(std::ceil(pointSize * std::max<qreal>(1.0, devicePixelRatio)));
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Copies the picture's pixels, transparency included, instead of blending them with the
    // background.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(0, 0, side, side), image);
    painter.end();
    // Uses the rounded side and not the screen's ratio: 22 / 17 makes the picture measure exactly
    // 17 points. pointSize must be above 0 here.
    out.setDevicePixelRatio(qreal(side) / pointSize);
    return out;
}
