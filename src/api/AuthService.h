#pragma once

// Sign-in and sign-out against the server. For now only the step that
// sign-out takes after its server call.
class AuthService {
public:
    // Deletes every cookie the store holds for the shared client's base URL;
    // replies to requests sent before this call no longer bring the session
    // cookie back.
    static void clearSessionCookies();
};
