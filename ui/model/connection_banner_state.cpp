// The connection banner's state (see connection_banner_state.h).
#include "ui/model/connection_banner_state.h"

namespace {

// UI thread only.
bool g_link_lost[CONNECTION_LINK_COUNT];
ConnectionBannerShows g_shows = CONNECTION_BANNER_HIDDEN;

bool any_link_lost() {
    for (bool lost : g_link_lost)
        if (lost) return true;
    return false;
}

// True only on a real change; callers return this result as their own, and it sets the state, so
// they test their conditions before calling it.
bool show(ConnectionBannerShows shows) {
    if (g_shows == shows) return false;
    g_shows = shows;
    return true;
}

}  // namespace

bool connection_banner_note_link(ConnectionLink link, bool connected) {
    // The count is no link: as an index it would write past the array.
    if (link < 0 || link >= CONNECTION_LINK_COUNT) return false;
    g_link_lost[link] = !connected;
    // With chat and voice both lost, voice coming back still finds chat lost: the state stays and
    // the result is false.
    if (any_link_lost()) return show(CONNECTION_BANNER_RECONNECTING);
    // Only a banner that said "reconnecting" turns into "Reconnected".
    return g_shows == CONNECTION_BANNER_RECONNECTING && show(CONNECTION_BANNER_RECONNECTED);
}

bool connection_banner_back_shown() {
    // A hide that comes after a new loss leaves "reconnecting" standing.
    return g_shows == CONNECTION_BANNER_RECONNECTED && show(CONNECTION_BANNER_HIDDEN);
}

ConnectionBannerShows connection_banner_shows() { return g_shows; }

const char* connection_banner_text_key() {
    switch (g_shows) {
        case CONNECTION_BANNER_RECONNECTING: return "conn_banner_lost";
        case CONNECTION_BANNER_RECONNECTED: return "conn_banner_back";
        case CONNECTION_BANNER_HIDDEN: break;
    }
    return nullptr;
}

void connection_banner_reset() {
    for (bool& lost : g_link_lost) lost = false;
    g_shows = CONNECTION_BANNER_HIDDEN;
}
