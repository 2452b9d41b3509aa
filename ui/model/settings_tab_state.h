// The settings tab as state, without widgets: how many devices each
// drop-down lists, the microphone test, the local speaking detection that
// the 50 ms meter tick runs, and the drop-downs' item texts. settings_tab.h
// draws it. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

extern int32_t g_input_device_count;  // items of the input drop-down that are devices
extern int32_t g_output_device_count;
extern bool g_is_testing_audio;       // the loopback test runs
extern float g_speaking_threshold;    // input level above which the local user speaks (0.05)
extern bool g_is_speaking;            // the local user speaks now
extern bool g_was_speaking;           // ...as of the previous tick

// One 50 ms look at the input level: g_is_speaking follows the call
// controls' dot (strictly above the threshold, held 250 ms; muted never;
// in voice activity exactly while it sends). True when that differs from
// the previous tick; g_was_speaking then follows.
bool speaking_state_tick(float level);
// Not testing, not speaking (sign-out).
void reset_speaking_state();

// A drop-down item for the device at index: its name, with the translated
// " (Default)" for the system's default; "Device N" (N = index + 1) when it
// has no readable name, so that item positions stay device indices. A
// device name (at most 255 bytes) and the suffix fit 320 bytes whole.
void format_audio_device_item(const char* name, int index, bool is_default, char* out, size_t size);
// The volume scales' 0..200 as a linear factor 0.0..2.0.
float volume_scale_to_linear(double value);
