#pragma once

#include <QCoreApplication>
#include <QList>
#include <QUrl>

#include <functional>

// Opens a web address in the desktop's browser. Only an absolute http or
// https address with a host is handed on: an address from the server could
// otherwise name a local file, a script or another application's scheme.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // False when the address was refused or the desktop could not open it.
    // A refusal writes one log line naming the scheme, never the address.
    // The desktop's opener may fail only after it started (no browser is
    // set): `failed`, when given, is then called later on this thread.
    bool open(const QUrl& url, std::function<void()> failed = {});

    static bool isOpenable(const QUrl& url);

    // open(), and when the desktop could not open it, now or later, hands
    // `unopened` the address so the person can be offered it to copy. An
    // address refused as unsafe is never handed on.
    void openOrOffer(const QUrl& url, std::function<void(const QString&)> unopened);

    // A link in a message: what open() takes, or a mailto address with a
    // recipient for the mail client.
    bool openLink(const QUrl& url);
    static bool isOpenableLink(const QUrl& url);

    // The desktop's opener, for the whole process.
    static UrlOpener& desktop();

protected:
    virtual bool openChecked(const QUrl& url, std::function<void()> failed) = 0;
};

// The desktop's xdg-open, watched to its end; QDesktopServices::openUrl
// where there is none.
class DesktopUrlOpener final : public UrlOpener {
protected:
    bool openChecked(const QUrl& url, std::function<void()> failed) override;
};

// Records what would have been opened.
class FakeUrlOpener final : public UrlOpener {
public:
    QList<QUrl> opened;
    bool succeeds = true;
    // Started, then reports that no browser opened it.
    bool failsLater = false;

protected:
    bool openChecked(const QUrl& url, std::function<void()> failed) override
    {
        opened.append(url);
        if (failsLater && failed)
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(failed), Qt::QueuedConnection);
        return succeeds;
    }
};
