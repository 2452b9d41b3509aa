// The settings tab as state (see settings_tab_state.h).
#include "ui/model/settings_tab_state.h"

#include "platform/text.h"
#include "ui/model/localization.h"
#include "ui/model/call_controls.h"

// Holds the settings tab's shared audio state and formats its values. Each meter tick passes the
// level to the call controls' dot and reports only changes, so the caller can redraw just then.
int32_t g_input_device_count = 0;
int32_t g_output_device_count = 0;
bool g_is_testing_audio = false;
float g_speaking_threshold = 0.05f;
bool g_is_speaking = false;
bool g_was_speaking = false;

bool speaking_state_tick(float level) {
    g_is_speaking = call_speaking_dot_tick(level, g_speaking_threshold);
    if (g_is_speaking == g_was_speaking) return false;
    g_was_speaking = g_is_speaking;
    return true;
}

void reset_speaking_state() {
    g_is_testing_audio = false;
    g_is_speaking = false;
    g_was_speaking = false;
    // The dot keeps state of its own, which would otherwise outlive these flags.
    reset_call_speaking_dot();
}

void format_audio_device_item(const char* name, int index, bool is_default, char* out, size_t size) {
    // Declared outside the if because name may point to it until the final format.
    char fallback[32];
    if (!name || !name[0]) {
        Text_Format(fallback, sizeof(fallback), "Device %d", index + 1);
        name = fallback;
    }
    Text_Format(out, size, "%s%s", name, is_default ? tr("dropdown_default_suffix") : "");
}

// For example, 100 gives 1.0 and 150 gives 1.5.
float volume_scale_to_linear(double value) { return static_cast<float>(value / 100.0); }
