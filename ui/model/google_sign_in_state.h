// The wait of the Google sign-in, off the UI thread: the service's sign-in
// session is started, the browser opened and the service polled (up to about
// two minutes) on a worker thread, and the outcome comes back to the UI
// thread through the main loop, where the sign-in page applies it. No GTK,
// tested without a display.
//
// While the worker runs it reads g_backend_url and, on success, writes
// g_user_id (the backend call does); the UI thread leaves both alone until
// the outcome arrives: the page lets no other sign-in start meanwhile.
#pragma once

struct GoogleSignInResult {
    bool ok;
    char username[64];
    char email[128];  // empty when the service sent none
    char token[256];
    char error[256];  // on failure; may be empty
};

// Runs on the UI thread, once per started wait that was not stopped.
typedef void (*GoogleSignInDone)(const GoogleSignInResult& result);

// UI thread only. False when a wait is already running or the thread could
// not be started (done is then not called).
bool google_sign_in_start(GoogleSignInDone done);
bool google_sign_in_running();
// Ends a running wait: its outcome is dropped, the browser is not opened if
// it was not yet, and the worker is waited for (a bounded time). Nothing
// happens when no wait runs.
void google_sign_in_stop();
