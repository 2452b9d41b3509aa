// The call bar as state, without widgets: whether the user is in a call and
// where (space and room names), whether the call's audio failed to start,
// and the connection quality from the voice session's counters over the
// last seconds. ui/views/call_bar.h draws it. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "voice/network.h"

struct CallBarView {
    bool visible;          // in a voice room
    char space_name[64];   // empty when the room's space is not known
    char room_name[64];    // the room's name, else its id
    bool audio_failed;     // no sound server or no microphone at the join
};

void describe_call_bar(CallBarView* view);

/* --- Connection quality --- */

enum CallQualityLevel {
    CALL_QUALITY_GOOD = 0,
    CALL_QUALITY_FAIR = 1,
    CALL_QUALITY_POOR = 2,
};

struct CallQuality {
    CallQualityLevel level;
    uint32_t round_trip_ms;
    double lost_percent;  // of the frames due over the window
};

// Seconds of counters the lost share is taken over.
constexpr int kCallQualityWindowSeconds = 5;

// Good: a round trip under 150 ms and under 2 % lost; fair: under 300 ms
// and under 8 %; poor beyond either.
CallQualityLevel classify_call_quality(uint32_t round_trip_ms, double lost_percent);
// One sample a second of the session's counters (counters that went back
// mean a new session: the window starts over from nothing). A window without received
// frames counts as nothing lost.
CallQuality sample_call_quality(const NetworkQualityCounters& counters);
void reset_call_quality();
// The icon's tooltip: the level's word, the round trip and the share lost, in the language.
void format_call_quality_tooltip(const CallQuality& quality, char* out, size_t size);
// The level's icon name and its text key.
const char* call_quality_icon_name(CallQualityLevel level);
const char* call_quality_text_key(CallQualityLevel level);
