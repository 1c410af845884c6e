#include "AuthService.h"

#include "api/APIClient.h"
#include "api/HttpSession.h"

void AuthService::clearSessionCookies()
{
    HttpSession::cookieJar().deleteCookiesFor(APIClient::shared().baseURL());
}
