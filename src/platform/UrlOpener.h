#pragma once

#include <QList>
#include <QUrl>

// Opens a web address in the desktop's browser. Only an absolute http or
// https address with a host is handed on: an address from the server could
// otherwise name a local file, a script or another application's scheme.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // False when the address was refused or the desktop could not open it.
    // A refusal writes one log line naming the scheme, never the address.
    bool open(const QUrl& url);

    static bool isOpenable(const QUrl& url);

    // A link in a message: what open() takes, or a mailto address with a
    // recipient for the mail client.
    bool openLink(const QUrl& url);
    static bool isOpenableLink(const QUrl& url);

    // The desktop's opener, for the whole process.
    static UrlOpener& desktop();

protected:
    virtual bool openChecked(const QUrl& url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlOpener final : public UrlOpener {
protected:
    bool openChecked(const QUrl& url) override;
};

// Records what would have been opened.
class FakeUrlOpener final : public UrlOpener {
public:
    QList<QUrl> opened;
    bool succeeds = true;

protected:
    bool openChecked(const QUrl& url) override
    {
        opened.append(url);
        return succeeds;
    }
};
