#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

// URLs opened by the desktop (at launch or handed over by a later launch)
// on their way to the view that handles them. Until that view installs its
// listener they are held, so a link that started the application is not lost.
class DeepLinkInbox : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(const QList<QUrl>& urls)>;

    using QObject::QObject;

    // Delivers at once when a listener is installed, else holds them.
    void open(const QList<QUrl>& urls);
    // Hands over whatever is held, in order, then every later opening.
    void setListener(Listener listener);

    qsizetype heldCount() const { return m_held.size(); }

    // What may be logged of a URL: scheme, host and path. The query carries
    // the sign-in token and the fragment may too.
    static QString loggable(const QUrl& url);
    // The URLs among the command-line arguments (program name excluded).
    static QList<QUrl> urlsFromArguments(const QStringList& arguments);

private:
    Listener m_listener;
    QList<QList<QUrl>> m_held;
};
