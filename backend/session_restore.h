// The start-up restore of a stored session: the session file (and the
// keyring, when the token is kept there) is read, the service confirms the
// token, the session is stored again and the user's spaces are loaded. UI
// thread; the service's answers are waited for, the keyring's are not.
#pragma once

// signed_in: true when signed in afterwards. A token the service refuses
// (401 or 403) deletes the stored session; when the service cannot be asked
// or answers anything else, it stays for the next start. A restore that
// finds someone signed in meanwhile (a sign-in while the keyring was
// answering) leaves that sign-in alone and reports false.
typedef void (*SessionRestoreDone)(bool signed_in, void* data);
// done is called at once when the session file settles it, otherwise once
// the keyring has answered, on the caller's main context.
void begin_auto_restore_session(SessionRestoreDone done, void* data);

// The same, waiting for the keyring by running the thread-default main
// context: for callers with no main loop of their own (tests, tools).
bool try_auto_restore_session();
