// The session token in the desktop's Secret Service (GNOME Keyring, KWallet)
// through libsecret: one item per backend address and user name, labelled so
// that a person recognises it in Seahorse. The operations are asynchronous
// (a locked keyring asks the user through the desktop, which may take as long
// as the user likes) and run one at a time in the order they were asked, so a
// delete asked after a store always finds the item the store made. UI thread:
// the callbacks run on the main context that was the caller's thread-default
// one when it asked.
#pragma once

enum KeyringOutcome {
    KEYRING_OK,
    KEYRING_NOT_FOUND,    // a lookup found no item
    KEYRING_UNAVAILABLE,  // no Secret Service on the session bus (or no bus)
    KEYRING_REFUSED,      // the service answered but did not do it: a locked keyring left locked, an error
};

// token: the item's secret for a lookup that found one, otherwise null. It
// is wiped when the callback returns.
typedef void (*KeyringDone)(KeyringOutcome outcome, const char* token, void* data);

// Whether a Secret Service runs on the session bus or the bus can start one.
// Asks only the bus itself, so it never prompts and answers at once.
bool keyring_available();

// done may be null. The texts are copied at the call.
void keyring_store_token(const char* backend_url, const char* username, const char* token, KeyringDone done,
                         void* data);
void keyring_lookup_token(const char* backend_url, const char* username, KeyringDone done, void* data);
void keyring_delete_token(const char* backend_url, const char* username, KeyringDone done, void* data);

// Operations asked and not yet finished (for tests that wait for the queue to drain).
int keyring_pending_operations();
