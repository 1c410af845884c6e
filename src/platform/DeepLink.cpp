/*
 * Passes opened URLs to a listener and holds them, batch by batch, while none is set. open() logs
 * each batch in shortened form before it delivers or holds it.
 */
#include "DeepLink.h"

#include "model/Log.h"

void DeepLinkInbox::open(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    QStringList shown;
    for (const QUrl& url : urls)
        shown.append(loggable(url));
    Log::line(QStringLiteral("[DeepLink] Opened %1 URL(s): %2").arg(urls.size()).arg(shown.join(QStringLiteral(", "))));
    if (!m_listener) {
        m_held.append(urls);
        return;
    }
    m_listener(urls);
}

void DeepLinkInbox::setListener(Listener listener)
{
    m_listener = std::move(listener);
    if (!m_listener)
        return;
    // Emptied before delivery, so a listener that calls setListener() again does not receive the
    // same batches twice.
    const QList<QList<QUrl>> held = std::exchange(m_held, {});
    for (const QList<QUrl>& urls : held)
        m_listener(urls);
}

QString DeepLinkInbox::loggable(const QUrl& url)
{
    // Port and user info are left out as well.
    return url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded) + url.path(QUrl::FullyEncoded);
}

QList<QUrl> DeepLinkInbox::urlsFromArguments(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        // The length check below also refuses one-letter schemes: "C:/a" would parse with the
        // scheme "c".
        const QUrl url(arg, QUrl::StrictMode);
        // A bare path parses as a relative URL; only scheme URLs are links.
        if (url.isValid() && url.scheme().size() > 1)
            urls.append(url);
    }
    return urls;
}
