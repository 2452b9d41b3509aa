// The start-up restore of a stored session: the session file is read, the
// service confirms its token, the file is written again and the user's
// spaces are loaded. UI thread; blocks for the exchanges.
#pragma once

// True when signed in afterwards. A rejected or unanswered token deletes the
// session file, so the next start shows the login page.
bool try_auto_restore_session();
