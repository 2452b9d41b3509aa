// Connection to the sound server: see pulse_connection.h.
#include "audio/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include "platform/text.h"

// A threaded main loop and its connection to the server.
struct PulseLink {
    // Null while the link is closed. The entry points test this pointer before locking, so it has
    // to be set and cleared together with the main loop's life.
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
};

// The engine's own connection: device queries and the defaults.
static PulseLink g_link;

static const pa_sample_spec kStreamSpec = {PA_SAMPLE_FLOAT32LE, 48000, 2};
// 480 frames of 8 bytes each (two 4-byte floats) make 3840 bytes.
static const uint32_t kFragmentBytes = 480 * 8;  // 10 ms of stereo float
// Playback keeps three fragments queued: enough to ride out a late wake-up
// of the main loop thread, short enough for conversation.
static const uint32_t kPlaybackFragments = 3;

/* --- Helpers (called with the link's main loop locked) --- */

static void SignalMainloop(void* mainloop) {
    // The 0 means the signalling thread does not wait for the woken one to accept. A waiter
    // resumes only once the main loop's lock is free, so it sees whatever the callback wrote
    // before signalling.
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}
static void ContextStateCallback(pa_context*, void* mainloop) { SignalMainloop(mainloop); }
static void StreamStateCallback(pa_stream*, void* mainloop) { SignalMainloop(mainloop); }

// Good is wider than ready: it also holds while the context is still connecting, and stops holding
// once it has failed or terminated. That lets the same test guard the wait for the connection
// itself.
static bool ContextGood(const PulseLink* link) {
    return link->context && PA_CONTEXT_IS_GOOD(pa_context_get_state(link->context));
}

// A null buffer or a size of 0 drops the text, which WaitOperation relies on when it waits without
// reporting a reason.
static void SetError(char* error, size_t errorSize, const char* text) {
    if (error && errorSize > 0) Text_Copy(error, errorSize, text);
}

static void SetContextError(const PulseLink* link, char* error, size_t errorSize) {
    SetError(error, errorSize, link->context ? pa_strerror(pa_context_errno(link->context)) : "not connected");
}

// A server that accepts but never answers must not freeze the caller (the
// user interface thread): every wait gives up after this long.
static const int kServerTimeoutMs = 5000;

// Lives in the waiting function's frame. The loop thread sets expired and the waiter reads it,
// both with the main loop's lock held, so a plain bool is enough.
struct WaitDeadline {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_time_event* event = nullptr;
    bool expired = false;
};

static void DeadlineCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    WaitDeadline* deadline = static_cast<WaitDeadline*>(userdata);
    deadline->expired = true;
    SignalMainloop(deadline->mainloop);
}

// The deadline is one absolute time, 5000 * 1000 = 5,000,000 microseconds from now. Wake-ups for
// other reasons therefore do not extend the wait.
static void StartDeadline(WaitDeadline* deadline) {
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, (pa_usec_t)kServerTimeoutMs * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(deadline->mainloop);
    deadline->event = api->time_new(api, &when, DeadlineCallback, deadline);
}

// The timer event keeps a pointer to the deadline, so it must be freed before the waiter's frame
// ends, whether or not it has fired.
static void StopDeadline(WaitDeadline* deadline) {
    if (!deadline->event) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(deadline->mainloop);
    api->time_free(deadline->event);
    deadline->event = nullptr;
}

// Waits (with the main loop locked) until ready() holds; false with the reason
// in error when good() stops holding or the deadline passes first.
template <typename Ready, typename Good>
static bool WaitUntilReady(const PulseLink* link, Ready ready, Good good, char* error, size_t errorSize) {
    WaitDeadline deadline;
    deadline.mainloop = link->mainloop;
    StartDeadline(&deadline);
    bool ok = true;
    // The wait releases the lock while it sleeps and holds it again on return. State changes,
    // operation answers and the timer share one signal, so a wake-up proves nothing and the
    // conditions are tested afresh. ready() is tested first: a result that arrives together with
    // the deadline still counts as success.
    while (ok && !ready()) {
        if (!good() || deadline.expired) {
            ok = false;
        } else {
            pa_threaded_mainloop_wait(link->mainloop);
        }
    }
    StopDeadline(&deadline);
    // When the deadline has passed and the connection has broken as well, the timeout is the
    // reason reported.
    if (!ok && deadline.expired) {
        SetError(error, errorSize, "Timeout");
    } else if (!ok) {
        SetContextError(link, error, errorSize);
    }
    return ok;
}

// Waits for an operation to finish; false when it failed, timed out or the
// connection broke. A cancelled operation never calls back into the caller's frame.
static bool WaitOperation(const PulseLink* link, pa_operation* op) {
    // The client library returns no operation when it cannot issue the request, so callers can
    // pass the result of a request straight in.
    if (!op) return false;
    WaitUntilReady(
        link, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, [link] { return ContextGood(link); },
        nullptr, 0);
    // The operation's final state decides, not the wait's result. One still running after a
    // timeout is cancelled, because its userdata points into a frame about to end; the unref then
    // gives up the reference held here.
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

/* --- Connections --- */

static void CloseLink(PulseLink* link) {
    // Makes closing twice, or closing a link that never opened, do nothing.
    if (!link->mainloop) return;
    pa_threaded_mainloop_lock(link->mainloop);
    if (link->context) {
        // Disconnecting changes the context's state, so the callback is removed first and is not
        // called during teardown.
        pa_context_set_state_callback(link->context, nullptr, nullptr);
        pa_context_disconnect(link->context);
        pa_context_unref(link->context);
        link->context = nullptr;
    }
    // Stopping waits for the loop thread to end, and that thread may need the lock to get there.
    // Stopping with the lock held would deadlock.
    pa_threaded_mainloop_unlock(link->mainloop);
    pa_threaded_mainloop_stop(link->mainloop);
    pa_threaded_mainloop_free(link->mainloop);
    link->mainloop = nullptr;
}

// server: the server's address, or null for the environment's choice.
static bool OpenLink(PulseLink* link, const char* threadName, const char* server, char* error, size_t errorSize) {
    link->mainloop = pa_threaded_mainloop_new();
    if (!link->mainloop) {
        SetError(error, errorSize, "could not create the main loop");
        return false;
    }
    pa_threaded_mainloop_set_name(link->mainloop, threadName);
    link->context = pa_context_new(pa_threaded_mainloop_get_api(link->mainloop), "Velto Voice Chat");
    // From here a failure can leave the link half built. CloseLink handles that by skipping a null
    // context and freeing the main loop.
    if (!link->context || pa_threaded_mainloop_start(link->mainloop) < 0) {
        SetError(error, errorSize, "could not create the connection");
        CloseLink(link);
        return false;
    }
    pa_threaded_mainloop_lock(link->mainloop);
    // Set before connecting, under the lock, so that no state change goes by without a signal. A
    // missed one could leave the wait below asleep until its deadline.
    pa_context_set_state_callback(link->context, ContextStateCallback, link->mainloop);
    bool ready = pa_context_connect(link->context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    ready = ready && WaitUntilReady(
                         link, [link] { return pa_context_get_state(link->context) == PA_CONTEXT_READY; },
                         [link] { return ContextGood(link); }, error, errorSize);
    // Released before CloseLink, which takes the lock itself and must stop the thread without it.
    pa_threaded_mainloop_unlock(link->mainloop);
    if (!ready) CloseLink(link);
    return ready;
}

bool PulseConnection_Open(char* error, size_t errorSize) {
    // Only the main loop is tested, so a connection whose server went away still counts as open.
    // Connecting anew takes a PulseConnection_Close first.
    if (g_link.mainloop) return true;
    return OpenLink(&g_link, "pulse-control", nullptr, error, errorSize);
}

void PulseConnection_Close() { CloseLink(&g_link); }

bool PulseConnection_IsOpen() { return g_link.mainloop != nullptr; }

bool PulseConnection_IsReady() {
    if (!g_link.mainloop) return false;
    // The loop thread changes the context's state, so it is read under the lock, unlike the plain
    // pointer test in PulseConnection_IsOpen.
    pa_threaded_mainloop_lock(g_link.mainloop);
    bool ready = g_link.context && pa_context_get_state(g_link.context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(g_link.mainloop);
    return ready;
}

PulseLink* PulseLink_Open(char* error, size_t errorSize) {
    // The same server as the engine's connection, whatever the environment says by now.
    char server[512] = "";
    if (g_link.mainloop) {
        pa_threaded_mainloop_lock(g_link.mainloop);
        // The name belongs to the context, so it is copied out before the lock is released.
        const char* name = ContextGood(&g_link) ? pa_context_get_server(g_link.context) : nullptr;
        if (name) Text_Copy(server, sizeof server, name);
        pa_threaded_mainloop_unlock(g_link.mainloop);
    }
    // Refuses here rather than passing null on, which would let the environment choose a different
    // server.
    if (!server[0]) {
        SetError(error, errorSize, "not connected");
        return nullptr;
    }
    PulseLink* link = new PulseLink;
    // OpenLink has already released the main loop and context on failure, which leaves only the
    // struct to delete.
    if (!OpenLink(link, "audio-streams", server, error, errorSize)) {
        delete link;
        return nullptr;
    }
    return link;
}

void PulseLink_Close(PulseLink* link) {
    if (!link) return;
    // Close the link's streams before this: PulseLink_CloseStream locks the main loop that is
    // freed here.
    CloseLink(link);
    delete link;
}

void PulseLink_Lock(PulseLink* link) {
    if (link && link->mainloop) pa_threaded_mainloop_lock(link->mainloop);
}

void PulseLink_Unlock(PulseLink* link) {
    if (link && link->mainloop) pa_threaded_mainloop_unlock(link->mainloop);
}

/* --- Devices --- */

struct DeviceQuery {
    PulseDevice* devices;
    int maxDevices;
    int count;
};

static void AddDevice(DeviceQuery* query, const char* name, const char* description) {
    // Devices beyond the caller's array are dropped without an error: with room for 2 and 3 found,
    // count stays at 2.
    if (query->count >= query->maxDevices) return;
    PulseDevice* device = &query->devices[query->count++];
    Text_CopyUtf8(device->name, sizeof device->name, name);
    // A missing or empty description is replaced by the server-side name, so the list has a text
    // to show.
    Text_CopyUtf8(device->description, sizeof device->description, description && *description ? description : name);
}

static void SinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    // The server's list arrives as one call per sink, then a closing call with eol set and no
    // info. Signalling on each call is harmless, since the waiter checks the operation's state
    // again.
    if (!eol && info) AddDevice(static_cast<DeviceQuery*>(userdata), info->name, info->description);
    SignalMainloop(g_link.mainloop);
}

static void SourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    // Monitors of sinks are the speakers' output, not microphones.
    if (!eol && info && info->monitor_of_sink == PA_INVALID_INDEX) {
        AddDevice(static_cast<DeviceQuery*>(userdata), info->name, info->description);
    }
    SignalMainloop(g_link.mainloop);
}

int PulseConnection_ListDevices(PulseDirection direction, PulseDevice* devices, int maxDevices) {
    if (!g_link.mainloop || !devices || maxDevices <= 0) return -1;
    DeviceQuery query = {devices, maxDevices, 0};
    pa_threaded_mainloop_lock(g_link.mainloop);
    bool done = false;
    // Without a good context no request is made and the result is -1. A query that succeeds but
    // finds nothing returns 0, so callers can tell the two apart.
    if (ContextGood(&g_link)) {
        done = WaitOperation(&g_link, direction == PULSE_CAPTURE
                                          ? pa_context_get_source_info_list(g_link.context, SourceInfoCallback, &query)
                                          : pa_context_get_sink_info_list(g_link.context, SinkInfoCallback, &query));
    }
    pa_threaded_mainloop_unlock(g_link.mainloop);
    return done ? query.count : -1;
}

struct DefaultQuery {
    PulseDirection direction;
    char* name;
    size_t nameSize;
    // Kept apart from the operation's success, because the server may answer and yet name no
    // default device.
    bool found;
};

static void ServerInfoCallback(pa_context*, const pa_server_info* info, void* userdata) {
    DefaultQuery* query = static_cast<DefaultQuery*>(userdata);
    const char* name = nullptr;
    if (info) name = query->direction == PULSE_CAPTURE ? info->default_source_name : info->default_sink_name;
    if (name && *name) {
        // The caller's buffer is written only here, so it keeps its old content when no default is
        // found.
        Text_Copy(query->name, query->nameSize, name);
        query->found = true;
    }
    SignalMainloop(g_link.mainloop);
}

bool PulseConnection_GetDefaultDevice(PulseDirection direction, char* name, size_t nameSize) {
    if (!g_link.mainloop || !name || nameSize == 0) return false;
    DefaultQuery query = {direction, name, nameSize, false};
    pa_threaded_mainloop_lock(g_link.mainloop);
    bool done = ContextGood(&g_link) &&
                WaitOperation(&g_link, pa_context_get_server_info(g_link.context, ServerInfoCallback, &query));
    pa_threaded_mainloop_unlock(g_link.mainloop);
    return done && query.found;
}

/* --- Streams --- */

pa_stream* PulseLink_CreateStream(PulseLink* link, PulseDirection direction, char* error, size_t errorSize) {
    if (!link || !link->mainloop) {
        SetError(error, errorSize, "not connected");
        return nullptr;
    }
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_threaded_mainloop_lock(link->mainloop);
    pa_stream* stream = nullptr;
    if (ContextGood(link)) {
        stream = pa_stream_new(link->context, direction == PULSE_CAPTURE ? "Microphone" : "Voice", &kStreamSpec, &map);
    }
    if (stream) {
        // PulseLink_ConnectStream sleeps until the stream's state changes, and this callback is
        // what wakes it. The stream is returned unconnected and belongs to the caller until
        // PulseLink_CloseStream.
        pa_stream_set_state_callback(stream, StreamStateCallback, link->mainloop);
    } else {
        SetContextError(link, error, errorSize);
    }
    pa_threaded_mainloop_unlock(link->mainloop);
    return stream;
}

bool PulseLink_ConnectStream(PulseLink* link, pa_stream* stream, PulseDirection direction, const char* device,
                             char* error, size_t errorSize) {
    if (!link || !link->mainloop || !stream) return false;
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server. tlength, minreq and prebuf matter only for
    // playback and fragsize only for recording, so each direction sets just its own.
    attr.maxlength = (uint32_t)-1;
    attr.prebuf = (uint32_t)-1;
    if (direction == PULSE_CAPTURE) {
        attr.tlength = attr.minreq = (uint32_t)-1;
        attr.fragsize = kFragmentBytes;
    } else {
        // 3 * 3840 = 11520 bytes, or 30 ms queued, which the server asks to have refilled in steps
        // of at least 10 ms.
        attr.tlength = kFragmentBytes * kPlaybackFragments;
        attr.minreq = kFragmentBytes;
        attr.fragsize = (uint32_t)-1;
    }
    // Corked, the stream moves no audio until PulseLink_StartStream. The latency flag asks the
    // server to adjust the device's own buffering to the sizes requested above.
    pa_stream_flags_t flags = (pa_stream_flags_t)(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    pa_threaded_mainloop_lock(link->mainloop);
    int rc = direction == PULSE_CAPTURE ? pa_stream_connect_record(stream, device, &attr, flags)
                                        : pa_stream_connect_playback(stream, device, &attr, flags, nullptr, nullptr);
    bool ready = rc >= 0;
    // Stream and context are both watched, so losing either ends the wait early. A failed stream
    // is not freed here: the caller still has to close it.
    ready = ready && WaitUntilReady(
                         link, [stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                         [link, stream] { return PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && ContextGood(link); },
                         error, errorSize);
    pa_threaded_mainloop_unlock(link->mainloop);
    return ready;
}

struct CorkAnswer {
    pa_threaded_mainloop* mainloop;
    int success;
};

static void SuccessCallback(pa_stream*, int success, void* userdata) {
    CorkAnswer* answer = static_cast<CorkAnswer*>(userdata);
    answer->success = success;
    SignalMainloop(answer->mainloop);
}

bool PulseLink_StartStream(PulseLink* link, pa_stream* stream, char* error, size_t errorSize) {
    if (!link || !link->mainloop || !stream) return false;
    // success starts at 0, so the stream counts as started only after the server has confirmed it.
    CorkAnswer answer = {link->mainloop, 0};
    pa_threaded_mainloop_lock(link->mainloop);
    // Cork value 0 means resume. A finished operation only shows that an answer came;
    // answer.success says whether the server agreed.
    bool done = WaitOperation(link, pa_stream_cork(stream, 0, SuccessCallback, &answer)) && answer.success;
    if (!done) SetContextError(link, error, errorSize);
    pa_threaded_mainloop_unlock(link->mainloop);
    return done;
}

void PulseLink_CloseStream(PulseLink* link, pa_stream* stream) {
    if (!stream || !link || !link->mainloop) return;
    pa_threaded_mainloop_lock(link->mainloop);
    // Holding the lock means no callback is running on the loop thread. With all three cleared
    // before the disconnect, none can later reach data the caller is about to free.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_threaded_mainloop_unlock(link->mainloop);
}
