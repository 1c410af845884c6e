/*
 * Lets the socket service run on an API client: its base URL when none is given, and its session
 * token and cookies as handshake headers. The returned function runs at each openSocket, so a
 * reconnect carries the token and cookies of that moment.
 */
#include "WebSocketService.h"

#include "api/APIClient.h"
#include "api/HttpSession.h"

#include <QNetworkCookie>

WebSocketService::WebSocketService(APIClient& api, std::optional<QUrl> baseURL,
                                   std::shared_ptr<IWebSocketFactory> factory, Platform platform, QObject* parent)
    : WebSocketService(baseURL.value_or(api.baseURL()), apiCredentials(api), std::move(factory), std::move(platform),
                       parent)
{
}

// The client is captured by address and must outlive the service that keeps this function.
WebSocketService::Credentials WebSocketService::apiCredentials(APIClient& api)
{
    // QWebSocket shares neither the cookie jar nor the client's headers.
    return [client = &api](const QUrl& url) {
        IWebSocket::Headers headers;
        if (const std::optional<QString> token = client->sessionToken(); token && !token->isEmpty())
            headers.append({ QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8() });
        QUrl httpURL = url;
        // The jar matches by HTTP scheme: cookies marked secure are given for https and withheld
        // for http.
        httpURL.setScheme(url.scheme() == QLatin1StringView("wss") ? QStringLiteral("https") : QStringLiteral("http"));
        QByteArrayList cookies;
        for (const QNetworkCookie& c : HttpSession::cookieJar().cookiesForUrl(httpURL))
            cookies.append(c.name() + '=' + c.value());
        if (!cookies.isEmpty())
            headers.append({ QByteArrayLiteral("Cookie"), cookies.join("; ") });
        return headers;
    };
}
