// The call bar as state (see call_bar_state.h).
#include "ui/model/call_bar_state.h"

#include <cstring>

#include "core/app_state.h"
#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/model/voice_join_state.h"

namespace {

// One sample a second: the window spans kCallQualityWindowSeconds between its ends.
NetworkQualityCounters g_samples[kCallQualityWindowSeconds + 1];
// How many samples at the front of g_samples are in use, oldest first. Zero means no session has
// been sampled yet.
int g_sample_count = 0;

// The counters are unsigned, so a difference across a restart would wrap to a huge number. The
// round trip is left out, as it may fall within one session.
bool went_back(const NetworkQualityCounters& now, const NetworkQualityCounters& before) {
    return now.framesPlayed < before.framesPlayed || now.framesLost < before.framesLost;
}

// The room of the call in the spaces' room caches (the hub may show another space).
bool find_call_room(const char* room_id, CallBarView* view) {
    // Bounded by both the stored count and the array's capacity; the first room with this id wins.
    for (int s = 0; s < g_hub_server_count && s < kHubMaxSpaces; ++s) {
        const HubServer& space = g_hub_servers[s];
        for (int r = 0; r < space.room_count && r < kHubMaxRooms; ++r) {
            if (strcmp(space.rooms[r].room_id, room_id) != 0) continue;
            Text_Copy(view->space_name, sizeof(view->space_name), space.name);
            Text_Copy(view->room_name, sizeof(view->room_name), space.rooms[r].name);
            return true;
        }
    }
    return false;
}

}  // namespace

// The view is cleared first, so outside a call its names are empty and audio_failed is false.
void describe_call_bar(CallBarView* view) {
    *view = CallBarView{};
    view->visible = g_is_connected && g_hub_presence_room_id[0] != '\0';
    if (!view->visible) return;
    if (!find_call_room(g_hub_presence_room_id, view)) {
        // The space name stays empty here, which tells the reader that the room was not found.
        Text_Copy(view->room_name, sizeof(view->room_name), g_hub_presence_room_id);
    }
    view->audio_failed = !g_appState.audioStarted;
}

/* --- Connection quality --- */

CallQualityLevel classify_call_quality(uint32_t round_trip_ms, double lost_percent) {
    // Both values must be under their limits, and the limits themselves fall to the next level:
    // 150 ms with 0 % lost is fair, and 100 ms with 9 % lost is poor.
    if (round_trip_ms < 150 && lost_percent < 2.0) return CALL_QUALITY_GOOD;
    if (round_trip_ms < 300 && lost_percent < 8.0) return CALL_QUALITY_FAIR;
    return CALL_QUALITY_POOR;
}

CallQuality sample_call_quality(const NetworkQualityCounters& counters) {
    // Runs before anything is appended, so samples of two sessions never share a window.
    if (g_sample_count > 0 && went_back(counters, g_samples[g_sample_count - 1])) g_sample_count = 0;
    // A session's counters start at nothing: the window's first end.
    if (g_sample_count == 0) g_samples[g_sample_count++] = NetworkQualityCounters{counters.roundTripMs, 0, 0};
    if (g_sample_count == kCallQualityWindowSeconds + 1) {
        // With six entries kept, the oldest is dropped and the other five move down. The new
        // sample becomes the sixth, five one-second steps after the first.
        memmove(g_samples, g_samples + 1, sizeof(g_samples[0]) * kCallQualityWindowSeconds);
        --g_sample_count;
    }
    g_samples[g_sample_count++] = counters;
    const NetworkQualityCounters& oldest = g_samples[0];
    const uint32_t played = counters.framesPlayed - oldest.framesPlayed;
    const uint32_t lost = counters.framesLost - oldest.framesLost;
    CallQuality quality{};
    quality.round_trip_ms = counters.roundTripMs;
    // The check avoids a division by zero when no frame was due, and multiplying by 100.0 first
    // keeps the division in floating point.
    quality.lost_percent = played + lost > 0 ? 100.0 * lost / (played + lost) : 0.0;
    quality.level = classify_call_quality(quality.round_trip_ms, quality.lost_percent);
    return quality;
}

// Resetting the count is enough: old entries are overwritten before they are read again.
void reset_call_quality() { g_sample_count = 0; }

void format_call_quality_tooltip(const CallQuality& quality, char* out, size_t size) {
    // The translated texts are passed as arguments, so a percent sign in one of them is not taken
    // as a format.
    Text_Format(out, size, "%s\n%s: %u ms\n%s: %.1f %%", tr(call_quality_text_key(quality.level)),
                tr("call_quality_round_trip"), quality.round_trip_ms, tr("call_quality_lost"), quality.lost_percent);
}

const char* call_quality_icon_name(CallQualityLevel level) {
    switch (level) {
        case CALL_QUALITY_GOOD: return "network-cellular-signal-excellent-symbolic";
        case CALL_QUALITY_FAIR: return "network-cellular-signal-ok-symbolic";
        // Poor and any value outside the enum end here.
        default: return "network-cellular-signal-weak-symbolic";
    }
}

const char* call_quality_text_key(CallQualityLevel level) {
    switch (level) {
        case CALL_QUALITY_GOOD: return "call_quality_good";
        case CALL_QUALITY_FAIR: return "call_quality_fair";
        default: return "call_quality_poor";
    }
}
