/*
 * Hands links to the desktop after checking what kind of address they are. open() takes web
 * addresses and openLink() also takes mailto; both check before they call the virtual
 * openChecked(), which does not check again. A failure comes back either as a false return or,
 * once xdg-open has been started, through the `failed` callback.
 */
#include "UrlOpener.h"

#include "model/Log.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

bool UrlOpener::isOpenable(const QUrl& url)
{
    // "https:page" has a scheme but no host and is refused here, as is "/tmp/page", which has no
    // scheme.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    // QUrl keeps schemes in lower case, so "HTTPS:" passes as "https".
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool UrlOpener::open(const QUrl& url, std::function<void()> failed)
{
    if (!isOpenable(url)) {
        // An invalid address is reported as one without a scheme.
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
    return openChecked(url, std::move(failed));
}

void UrlOpener::openOrOffer(const QUrl& url, std::function<void(const QString&)> unopened)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    // Holds copies, because it may be called after this method has returned.
    const auto failed = [unopened, address] { unopened(address); };
    // open() returns false for a refused address as well as for one the desktop could not open, so
    // isOpenable() tells the two apart.
    if (!open(url, failed) && isOpenable(url))
        failed();
}

bool UrlOpener::isOpenableLink(const QUrl& url)
{
    if (url.isValid() && url.scheme() == QLatin1String("mailto"))
        return !url.path().isEmpty() && url.host().isEmpty();
    return isOpenable(url);
}

bool UrlOpener::openLink(const QUrl& url)
{
    // Goes round open(), which would refuse the mailto scheme.
    if (url.isValid() && url.scheme() == QLatin1String("mailto") && isOpenableLink(url))
        return openChecked(url, {});
    return open(url);
}

UrlOpener& UrlOpener::desktop()
{
    static DesktopUrlOpener opener;
    return opener;
}

bool DesktopUrlOpener::openChecked(const QUrl& url, std::function<void()> failed)
{
    // QDesktopServices starts xdg-open detached and takes its start for
    // success, so a desktop without a browser would fail unseen.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    // Has no parent and outlives this call; whichever handler below ends the run deletes it, with
    // deleteLater() because it is still emitting its signal then.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({ url.toString(QUrl::FullyEncoded) });
    // Its messages may repeat the address, which can carry a token.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const auto fail = [failed](const QString& why) {
        Log::line(QLatin1StringView("[Browser]"), QStringLiteral("The desktop did not open the page: ") + why);
        if (failed)
            failed();
    };
    QObject::connect(process, &QProcess::finished, process, [process, fail](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit)
            fail(QStringLiteral("xdg-open crashed"));
        else if (code != 0)
            fail(QStringLiteral("xdg-open ended with %1").arg(code));
        process->deleteLater();
    });
    // A process that never started emits no finished(), so it is reported and deleted here. A
    // crash emits both signals and is left to the handler above, or `failed` would be called
    // twice.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        fail(QStringLiteral("xdg-open did not start"));
        process->deleteLater();
    });
    process->start();
    return true;
}
