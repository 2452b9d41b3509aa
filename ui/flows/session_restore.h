// The start-up restore of a stored session: the session file (and the
// keyring, when the token is kept there) is read, the service confirms the
// token, the session is stored again and the user's spaces are loaded. UI
// thread.
#pragma once
#include <functional>

// True when signed in afterwards. A token the service refuses (401 or 403)
// deletes the stored session; when the service cannot be asked or answers
// anything else, it stays for the next start. Blocks for the exchanges, and
// runs the thread-default main context while the keyring answers (tests,
// tools).
bool try_auto_restore_session();

struct RequestLane;
// The same off the UI thread: false at once, calling nothing, when no
// session is stored; otherwise true, and done(signed in) follows on the UI
// thread once the keyring gave the token (it may first ask to be unlocked),
// the service confirmed it and the spaces were loaded (or not). A sign-in or
// sign-out while the keyring answered is left alone: done(false).
bool try_auto_restore_session_async(RequestLane& lane, std::function<void(bool signed_in)> done);
// After done(false): the service gave no answer (or a server error), so the
// stored session stays and may be confirmed later; false after a refusal.
bool session_restore_service_was_away();
