// Connection to the sound server: see pulse_connection.h.
#include "audio/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include "platform/text.h"

static pa_threaded_mainloop* g_mainloop;
static pa_context* g_context;

static const pa_sample_spec kStreamSpec = {PA_SAMPLE_FLOAT32LE, 48000, 2};
static const uint32_t kFragmentBytes = 480 * 8;  // 10 ms of stereo float
// Playback keeps three fragments queued: enough to ride out a late wake-up
// of the render thread, short enough for conversation.
static const uint32_t kPlaybackFragments = 3;

/* --- Helpers (called with the main loop locked) --- */

static void SignalMainloop() { pa_threaded_mainloop_signal(g_mainloop, 0); }
static void ContextStateCallback(pa_context*, void*) { SignalMainloop(); }
static void StreamStateCallback(pa_stream*, void*) { SignalMainloop(); }

static bool ContextGood() { return g_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(g_context)); }

static void SetError(char* error, size_t errorSize, const char* text) {
    if (error && errorSize > 0) Text_Copy(error, errorSize, text);
}

static void SetContextError(char* error, size_t errorSize) {
    SetError(error, errorSize, g_context ? pa_strerror(pa_context_errno(g_context)) : "not connected");
}

// A server that accepts but never answers must not freeze the caller (the
// user interface thread): every wait gives up after this long.
static const int kServerTimeoutMs = 5000;

struct WaitDeadline {
    pa_time_event* event = nullptr;
    bool expired = false;
};

static void DeadlineCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<WaitDeadline*>(userdata)->expired = true;
    SignalMainloop();
}

static void StartDeadline(WaitDeadline* deadline) {
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, (pa_usec_t)kServerTimeoutMs * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(g_mainloop);
    deadline->event = api->time_new(api, &when, DeadlineCallback, deadline);
}

static void StopDeadline(WaitDeadline* deadline) {
    if (!deadline->event) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(g_mainloop);
    api->time_free(deadline->event);
    deadline->event = nullptr;
}

static void SetWaitError(char* error, size_t errorSize, const WaitDeadline& deadline) {
    if (deadline.expired) {
        SetError(error, errorSize, "Timeout");
    } else {
        SetContextError(error, errorSize);
    }
}

// Waits (with the main loop locked) until ready() holds; false with the reason
// in error when good() stops holding or the deadline passes first.
template <typename Ready, typename Good>
static bool WaitUntilReady(Ready ready, Good good, char* error, size_t errorSize) {
    WaitDeadline deadline;
    StartDeadline(&deadline);
    bool ok = true;
    while (ok && !ready()) {
        if (!good() || deadline.expired) {
            ok = false;
        } else {
            pa_threaded_mainloop_wait(g_mainloop);
        }
    }
    StopDeadline(&deadline);
    if (!ok) SetWaitError(error, errorSize, deadline);
    return ok;
}

// Waits for an operation to finish; false when it failed, timed out or the
// connection broke. A cancelled operation never calls back into the caller's frame.
static bool WaitOperation(pa_operation* op) {
    if (!op) return false;
    WaitUntilReady([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, [] { return ContextGood(); },
                   nullptr, 0);
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

/* --- Connection --- */

bool PulseConnection_Open(char* error, size_t errorSize) {
    if (g_mainloop) return true;
    g_mainloop = pa_threaded_mainloop_new();
    if (!g_mainloop) {
        SetError(error, errorSize, "could not create the main loop");
        return false;
    }
    g_context = pa_context_new(pa_threaded_mainloop_get_api(g_mainloop), "Velto Voice Chat");
    if (!g_context || pa_threaded_mainloop_start(g_mainloop) < 0) {
        SetError(error, errorSize, "could not create the connection");
        PulseConnection_Close();
        return false;
    }
    pa_threaded_mainloop_lock(g_mainloop);
    pa_context_set_state_callback(g_context, ContextStateCallback, nullptr);
    bool ready = pa_context_connect(g_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    ready = ready && WaitUntilReady([] { return pa_context_get_state(g_context) == PA_CONTEXT_READY; },
                                    [] { return ContextGood(); }, error, errorSize);
    pa_threaded_mainloop_unlock(g_mainloop);
    if (!ready) PulseConnection_Close();
    return ready;
}

void PulseConnection_Close() {
    if (!g_mainloop) return;
    pa_threaded_mainloop_lock(g_mainloop);
    if (g_context) {
        pa_context_set_state_callback(g_context, nullptr, nullptr);
        pa_context_disconnect(g_context);
        pa_context_unref(g_context);
        g_context = nullptr;
    }
    pa_threaded_mainloop_unlock(g_mainloop);
    pa_threaded_mainloop_stop(g_mainloop);
    pa_threaded_mainloop_free(g_mainloop);
    g_mainloop = nullptr;
}

bool PulseConnection_IsOpen() { return g_mainloop != nullptr; }

bool PulseConnection_IsReady() {
    if (!g_mainloop) return false;
    pa_threaded_mainloop_lock(g_mainloop);
    bool ready = g_context && pa_context_get_state(g_context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(g_mainloop);
    return ready;
}

void PulseConnection_Lock() {
    if (g_mainloop) pa_threaded_mainloop_lock(g_mainloop);
}

void PulseConnection_Unlock() {
    if (g_mainloop) pa_threaded_mainloop_unlock(g_mainloop);
}

/* --- Devices --- */

struct DeviceQuery {
    PulseDevice* devices;
    int maxDevices;
    int count;
};

static void AddDevice(DeviceQuery* query, const char* name, const char* description) {
    if (query->count >= query->maxDevices) return;
    PulseDevice* device = &query->devices[query->count++];
    Text_CopyUtf8(device->name, sizeof device->name, name);
    Text_CopyUtf8(device->description, sizeof device->description, description && *description ? description : name);
}

static void SinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (!eol && info) AddDevice(static_cast<DeviceQuery*>(userdata), info->name, info->description);
    SignalMainloop();
}

static void SourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    // Monitors of sinks are the speakers' output, not microphones.
    if (!eol && info && info->monitor_of_sink == PA_INVALID_INDEX) {
        AddDevice(static_cast<DeviceQuery*>(userdata), info->name, info->description);
    }
    SignalMainloop();
}

int PulseConnection_ListDevices(PulseDirection direction, PulseDevice* devices, int maxDevices) {
    if (!g_mainloop || !devices || maxDevices <= 0) return -1;
    DeviceQuery query = {devices, maxDevices, 0};
    pa_threaded_mainloop_lock(g_mainloop);
    bool done = false;
    if (ContextGood()) {
        done = WaitOperation(direction == PULSE_CAPTURE
                                 ? pa_context_get_source_info_list(g_context, SourceInfoCallback, &query)
                                 : pa_context_get_sink_info_list(g_context, SinkInfoCallback, &query));
    }
    pa_threaded_mainloop_unlock(g_mainloop);
    return done ? query.count : -1;
}

struct DefaultQuery {
    PulseDirection direction;
    char* name;
    size_t nameSize;
    bool found;
};

static void ServerInfoCallback(pa_context*, const pa_server_info* info, void* userdata) {
    DefaultQuery* query = static_cast<DefaultQuery*>(userdata);
    const char* name = nullptr;
    if (info) name = query->direction == PULSE_CAPTURE ? info->default_source_name : info->default_sink_name;
    if (name && *name) {
        Text_Copy(query->name, query->nameSize, name);
        query->found = true;
    }
    SignalMainloop();
}

bool PulseConnection_GetDefaultDevice(PulseDirection direction, char* name, size_t nameSize) {
    if (!g_mainloop || !name || nameSize == 0) return false;
    DefaultQuery query = {direction, name, nameSize, false};
    pa_threaded_mainloop_lock(g_mainloop);
    bool done = ContextGood() && WaitOperation(pa_context_get_server_info(g_context, ServerInfoCallback, &query));
    pa_threaded_mainloop_unlock(g_mainloop);
    return done && query.found;
}

/* --- Streams --- */

pa_stream* PulseConnection_CreateStream(PulseDirection direction, char* error, size_t errorSize) {
    if (!g_mainloop) {
        SetError(error, errorSize, "not connected");
        return nullptr;
    }
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_threaded_mainloop_lock(g_mainloop);
    pa_stream* stream = nullptr;
    if (ContextGood()) {
        stream = pa_stream_new(g_context, direction == PULSE_CAPTURE ? "Microphone" : "Voice", &kStreamSpec, &map);
    }
    if (stream) {
        pa_stream_set_state_callback(stream, StreamStateCallback, nullptr);
    } else {
        SetContextError(error, errorSize);
    }
    pa_threaded_mainloop_unlock(g_mainloop);
    return stream;
}

bool PulseConnection_ConnectStream(pa_stream* stream, PulseDirection direction, const char* device, char* error,
                                   size_t errorSize) {
    if (!g_mainloop || !stream) return false;
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    attr.prebuf = (uint32_t)-1;
    if (direction == PULSE_CAPTURE) {
        attr.tlength = attr.minreq = (uint32_t)-1;
        attr.fragsize = kFragmentBytes;
    } else {
        attr.tlength = kFragmentBytes * kPlaybackFragments;
        attr.minreq = kFragmentBytes;
        attr.fragsize = (uint32_t)-1;
    }
    pa_stream_flags_t flags = (pa_stream_flags_t)(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    pa_threaded_mainloop_lock(g_mainloop);
    int rc = direction == PULSE_CAPTURE ? pa_stream_connect_record(stream, device, &attr, flags)
                                        : pa_stream_connect_playback(stream, device, &attr, flags, nullptr, nullptr);
    bool ready = rc >= 0;
    ready = ready && WaitUntilReady([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                                    [stream] { return PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && ContextGood(); },
                                    error, errorSize);
    pa_threaded_mainloop_unlock(g_mainloop);
    return ready;
}

static void SuccessCallback(pa_stream*, int success, void* userdata) {
    *static_cast<int*>(userdata) = success;
    SignalMainloop();
}

bool PulseConnection_StartStream(pa_stream* stream, char* error, size_t errorSize) {
    if (!g_mainloop || !stream) return false;
    int success = 0;
    pa_threaded_mainloop_lock(g_mainloop);
    bool done = WaitOperation(pa_stream_cork(stream, 0, SuccessCallback, &success)) && success;
    if (!done) SetContextError(error, errorSize);
    pa_threaded_mainloop_unlock(g_mainloop);
    return done;
}

void PulseConnection_CloseStream(pa_stream* stream) {
    if (!stream || !g_mainloop) return;
    pa_threaded_mainloop_lock(g_mainloop);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_threaded_mainloop_unlock(g_mainloop);
}
