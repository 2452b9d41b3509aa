// The listener's volume for each person of a voice call, remembered per
// user id in the settings file: "voice_volume.<user id>=<0..200>" (percent)
// and "voice_muted.<user id>=1" ("mute for me"). Keys added beside the
// settings file's own; a person at 100 % and not muted is not written.
// UI thread only.
#pragma once
#include <cstddef>
#include <cstdio>

constexpr int kPersonVolumeMaxPercent = 200;
constexpr int kPersonVolumesRemembered = 64;

struct PersonVolume {
    int percent = 100;   // 0 to 200
    bool muted = false;  // "mute for me"
};

// The remembered setting of a user id (100 %, not muted, when none).
PersonVolume person_volume_get(const char* user_id);
// Remembers it (saved with the settings file); a user id that is empty or
// would not fit a line is not remembered. False when not remembered.
bool person_volume_set(const char* user_id, PersonVolume volume);
// The gain it asks for: 0 when muted, else percent / 100.
float person_volume_gain(PersonVolume volume);
void person_volumes_clear();

// For the settings file: true when line (without its line end) was one of
// these keys, then taken; and the lines to write.
bool person_volumes_read_line(const char* line);
void person_volumes_write_lines(FILE* file);
