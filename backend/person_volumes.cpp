// Per-person volumes of a voice call, remembered per user id (see person_volumes.h).
#include "backend/person_volumes.h"

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

constexpr char kVolumePrefix[] = "voice_volume.";
constexpr char kMutedPrefix[] = "voice_muted.";
// Room for 63 characters and the terminator. A longer id is refused rather than cut, since two
// people could share a cut one.
constexpr size_t kIdSize = 64;

struct Remembered {
    char user_id[kIdSize];
    PersonVolume volume;
};
// Filled from the front: only the first g_remembered_count entries count, and person_volumes_clear
// empties the table by resetting that number.
Remembered g_remembered[kPersonVolumesRemembered];
int g_remembered_count = 0;

// A user id goes into a key: no '=', no blanks or control characters.
bool usable_id(const char* id) {
    if (!id || !*id || strlen(id) >= kIdSize) return false;
    for (const char* c = id; *c; ++c) {
        // The cast matters: where char is signed, bytes above 0x7F would be negative and count as
        // blanks.
        if (static_cast<unsigned char>(*c) <= ' ' || *c == '=' || *c == 0x7F) return false;
    }
    return true;
}

Remembered* find(const char* id) {
    for (int i = 0; i < g_remembered_count; ++i) {
        if (strcmp(g_remembered[i].user_id, id) == 0) return &g_remembered[i];
    }
    return nullptr;
}

// The id between the prefix and '=', and the value after it.
bool split(const char* line, const char* prefix, char* id, const char** value) {
    size_t prefix_length = strlen(prefix);
    if (strncmp(line, prefix, prefix_length) != 0) return false;
    const char* equals = strchr(line + prefix_length, '=');
    if (!equals) return false;
    // For "voice_volume.ab=150" the prefix is 13 long and '=' sits at index 15, so the id has 2
    // characters and the value is "150".
    size_t id_length = static_cast<size_t>(equals - line) - prefix_length;
    if (id_length == 0 || id_length >= kIdSize) return false;
    Text_Format(id, kIdSize, "%.*s", static_cast<int>(id_length), line + prefix_length);
    *value = equals + 1;
    return usable_id(id);
}

}  // namespace

PersonVolume person_volume_get(const char* user_id) {
    Remembered* entry = usable_id(user_id) ? find(user_id) : nullptr;
    return entry ? entry->volume : PersonVolume{};
}

bool person_volume_set(const char* user_id, PersonVolume volume) {
    if (!usable_id(user_id)) return false;
    if (volume.percent < 0) volume.percent = 0;
    if (volume.percent > kPersonVolumeMaxPercent) volume.percent = kPersonVolumeMaxPercent;
    Remembered* entry = find(user_id);
    if (!entry) {
        // A full table turns away new ids only; someone already in it can still be changed.
        if (g_remembered_count == kPersonVolumesRemembered) return false;
        entry = &g_remembered[g_remembered_count++];
        Text_Copy(entry->user_id, sizeof(entry->user_id), user_id);
    }
    entry->volume = volume;
    return true;
}

float person_volume_gain(PersonVolume volume) { return volume.muted ? 0.0f : static_cast<float>(volume.percent) / 100.0f; }

void person_volumes_clear() { g_remembered_count = 0; }

bool person_volumes_read_line(const char* line) {
    char id[kIdSize];
    const char* value = nullptr;
    if (split(line, kVolumePrefix, id, &value)) {
        char* end = nullptr;
        long percent = strtol(value, &end, 10);
        // True although nothing is stored: the key is ours, so the line is claimed. "12x" stops at
        // the x and "250" is above the maximum, and both leave the earlier setting alone.
        if (end == value || *end != '\0' || percent < 0 || percent > kPersonVolumeMaxPercent) return true;  // ignored
        // Starts from what is remembered, so the percent and muted lines of one person can come in
        // either order without undoing each other.
        PersonVolume volume = person_volume_get(id);
        volume.percent = static_cast<int>(percent);
        person_volume_set(id, volume);
        return true;
    }
    if (split(line, kMutedPrefix, id, &value)) {
        PersonVolume volume = person_volume_get(id);
        volume.muted = strcmp(value, "1") == 0;
        person_volume_set(id, volume);
        return true;
    }
    return false;
}

void person_volumes_write_lines(FILE* file) {
    for (int i = 0; i < g_remembered_count; ++i) {
        const Remembered& entry = g_remembered[i];
        // Defaults are left out: someone muted at 100 % gets just the muted line, and the percent
        // comes back from PersonVolume's default.
        if (entry.volume.percent != 100) fprintf(file, "%s%s=%d\n", kVolumePrefix, entry.user_id, entry.volume.percent);
        if (entry.volume.muted) fprintf(file, "%s%s=1\n", kMutedPrefix, entry.user_id);
    }
}
