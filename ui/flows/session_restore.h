// The start-up restore of a stored session: the session file is read, the
// service confirms its token, the file is written again and the user's
// spaces are loaded. UI thread; blocks for the exchanges.
#pragma once
#include <functional>

// True when signed in afterwards. A token the service refuses (401 or 403)
// deletes the session file; when the service cannot be asked or answers
// anything else, the file stays for the next start.
bool try_auto_restore_session();

struct RequestLane;
// The same off the UI thread: false at once, calling nothing, when no
// session is stored; otherwise true, and done(signed in) follows on the UI
// thread once the token was confirmed and the spaces loaded (or not).
bool try_auto_restore_session_async(RequestLane& lane, std::function<void(bool signed_in)> done);
// After done(false): the service gave no answer (or a server error), so the
// stored session stays and may be confirmed later; false after a refusal.
bool session_restore_service_was_away();
