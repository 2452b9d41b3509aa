// What the hub's connection banner says, without widgets: while any link to
// the service (the chat connection, the voice session) is lost and being
// brought back, "Connection lost — reconnecting…"; once the last of them is
// back, "Reconnected" for a moment; otherwise nothing. UI thread only.
#pragma once

enum ConnectionLink {
    CONNECTION_LINK_CHAT,
    CONNECTION_LINK_VOICE,
    CONNECTION_LINK_SESSION,  // the stored session, not yet confirmed by a service that did not answer
    CONNECTION_LINK_COUNT,
};

enum ConnectionBannerShows {
    CONNECTION_BANNER_HIDDEN,
    CONNECTION_BANNER_RECONNECTING,
    CONNECTION_BANNER_RECONNECTED,
};

// How long "Reconnected" stays.
constexpr unsigned kConnectionBannerBackShownMs = 3000;

// A link was lost (false) or is back (true); true when what the banner shows changed.
bool connection_banner_note_link(ConnectionLink link, bool connected);
// "Reconnected" has been shown long enough: hidden (true when it was shown).
bool connection_banner_back_shown();
ConnectionBannerShows connection_banner_shows();
// The text key of what is shown; null when hidden.
const char* connection_banner_text_key();
// Every link as connected, nothing shown (a sign-out, a new window).
void connection_banner_reset();
