#include "UrlOpener.h"

#include "model/Log.h"

#include <QDesktopServices>

bool UrlOpener::isOpenable(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    // QUrl keeps schemes in lower case, so "HTTPS:" passes as "https".
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool UrlOpener::open(const QUrl& url)
{
    if (!isOpenable(url)) {
        const QString scheme = url.isValid() ? url.scheme() : QString();
        QString why;
        if (scheme.isEmpty())
            why = QStringLiteral("Refused to open an address without a scheme");
        else if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
            why = QStringLiteral("Refused to open an address of the scheme \"%1\" without a host").arg(scheme);
        else
            why = QStringLiteral("Refused to open an address of the scheme \"%1\"").arg(scheme);
        Log::line(QLatin1StringView("[Browser]"), why);
        return false;
    }
    return openChecked(url);
}

bool UrlOpener::isOpenableLink(const QUrl& url)
{
    if (url.isValid() && url.scheme() == QLatin1String("mailto"))
        return !url.path().isEmpty() && url.host().isEmpty();
    return isOpenable(url);
}

bool UrlOpener::openLink(const QUrl& url)
{
    if (url.isValid() && url.scheme() == QLatin1String("mailto") && isOpenableLink(url))
        return openChecked(url);
    return open(url);
}

UrlOpener& UrlOpener::desktop()
{
    static DesktopUrlOpener opener;
    return opener;
}

bool DesktopUrlOpener::openChecked(const QUrl& url) { return QDesktopServices::openUrl(url); }
