// The service's capability list (see service_caps.h).
#include "backend/service_caps.h"

#include <glib.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backend/request_queue.h"
#include "core/debug_log.h"
#include "platform/text.h"

namespace {

// Pairs a feature's bit with the exact, case-sensitive name the service lists it under. A feature
// missing from the table below cannot be switched on by an answer.
struct FeatureName {
    ServiceFeature bit;
    const char* name;
};
constexpr FeatureName kFeatureNames[] = {
    {SERVICE_FEATURE_VOICE_TICKETS, "voice-tickets"},  {SERVICE_FEATURE_LOGOUT, "logout"},
    {SERVICE_FEATURE_OPUS, "opus"},                    {SERVICE_FEATURE_CALL_STATE, "call-state"},
    {SERVICE_FEATURE_VOICE_CRYPTO, "voice-crypto"},    {SERVICE_FEATURE_CHAT_RESUME, "chat-resume"},
    {SERVICE_FEATURE_ROOM_PRESENCE, "room-presence"},  {SERVICE_FEATURE_LIVE_INVITES, "live-invitations"},
    {SERVICE_FEATURE_PROFILE, "profile"},              {SERVICE_FEATURE_SPACE_ADMIN, "space-admin"},
    {SERVICE_FEATURE_LONG_MESSAGES, "long-messages"},  {SERVICE_FEATURE_UNREAD, "unread"},
    {SERVICE_FEATURE_LOCALE, "locale"},                {SERVICE_FEATURE_VOICE_NODES, "voice-nodes"},
};

// Bounds of the answer: it is a few hundred bytes; anything near these is
// not a discovery answer of ours.
constexpr size_t kAnswerCap = 4096;
// Entries past this number are not looked at; the answer itself still counts as a list.
constexpr unsigned kMaxFeatureEntries = 64;
// The whole request, connection included: an address that answers nothing
// is reported within this time.
constexpr unsigned kFetchTimeoutSeconds = 10;
constexpr const char* kUserAgent = "VeltoClient/1.0";

std::mutex s_mutex;
// The record and s_answered_url are changed together under the lock, so a reader does not meet one
// answer's features with another's addresses.
ServiceCaps s_current;                   // under s_mutex
std::atomic<unsigned> s_features{0};     // s_current.features, for lock-free service_has
char s_answered_url[128] = "";           // under s_mutex: the address whose answer is current

unsigned feature_bit(const char* name) {
    for (const FeatureName& feature : kFeatureNames) {
        if (strcmp(feature.name, name) == 0) return feature.bit;
    }
    // No bit for an unknown name: OR-ing 0 changes nothing, so a service may list features this
    // client has no entry for.
    return 0;
}

// A member's string value, or null when absent or not a string.
const char* string_member(JsonObject* object, const char* key) {
    JsonNode* node = json_object_get_member(object, key);
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) return nullptr;
    // The string belongs to the parser's tree. Callers copy it before the parser is released.
    return json_node_get_string(node);
}

bool has_blank_or_control(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F) return true;
    }
    return false;
}

// An address is taken whole or not at all: a cut one would name another place.
void copy_address(char* out, size_t capacity, const char* value, bool (*acceptable)(const char*)) {
    // Emptied first, so a missing, overlong or refused value leaves "", which stands for no
    // address.
    out[0] = '\0';
    if (value && strlen(value) < capacity && !has_blank_or_control(value) && acceptable(value)) {
        Text_Copy(out, capacity, value);
    }
}

bool is_chat_url(const char* value) {
    const char* rest = strncmp(value, "wss://", 6) == 0 ? value + 6 : strncmp(value, "ws://", 5) == 0 ? value + 5 : nullptr;
    return rest && *rest && *rest != '/' && *rest != ':';
}

bool is_voice_address(const char* value) { return service_caps_is_voice_address(value); }

// The name is shown on a label: cut on a character boundary, controls made blanks.
void copy_name(char* out, size_t capacity, const char* value) {
    Text_CopyUtf8(out, capacity, value);
    // Going byte by byte cannot split a character: in UTF-8 the bytes of a multi-byte character
    // are all 0x80 or above.
    for (char* p = out; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = ' ';
    }
}

// Leaves backend_url as it is, so a record without an answer still tells which address was asked.
void clear_answer(ServiceCaps* caps) {
    caps->listed = false;
    caps->features = 0;
    caps->name[0] = caps->chat_url[0] = caps->voice_address[0] = '\0';
}

}  // namespace

// host:port with a port of 1 to 65535; the voice socket speaks IPv4, so an
// IPv6 address (a second colon) is no use to it.
bool service_caps_is_voice_address(const char* value) {
    // Blanks have to be ruled out before strtol, which skips leading ones and would let "host: 80"
    // through.
    if (!value || has_blank_or_control(value)) return false;
    const char* colon = strchr(value, ':');
    // Refuses "host" (no colon), ":5000" (no host) and "fe80::1" (a second colon).
    if (!colon || colon == value || strchr(colon + 1, ':')) return false;
    char* end = nullptr;
    long port = strtol(colon + 1, &end, 10);
    // "host:80x" fails because the number does not reach the end, "host:" because there are no
    // digits. A number too large for long comes back as LONG_MAX and fails the upper limit.
    return end && end != colon + 1 && *end == '\0' && port >= 1 && port <= 65535;
}

// Turns a discovery answer into a record. The "features" array is the one member it insists on;
// name and addresses are optional and stay empty when unusable. The record is cleared before the
// body is looked at, so after false it holds nothing of an earlier answer.
bool service_caps_parse(const char* body, ServiceCaps* caps) {
    if (!caps) return false;
    clear_answer(caps);
    // The longest body taken is 4095 bytes. A read that filled the whole buffer may have been cut
    // short, and is refused here by its length of 4096.
    if (!body || strlen(body) >= kAnswerCap || !g_utf8_validate(body, -1, nullptr)) return false;
    JsonParser* parser = json_parser_new();
    bool read = json_parser_load_from_data(parser, body, -1, nullptr);
    // The root and all that is reached from it are borrowed from the parser, which is why the
    // parser is released last on both ways out.
    JsonNode* root = read ? json_parser_get_root(parser) : nullptr;
    JsonObject* object = root && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : nullptr;
    JsonNode* list = object ? json_object_get_member(object, "features") : nullptr;
    if (!list || !JSON_NODE_HOLDS_ARRAY(list)) {
        g_object_unref(parser);
        return false;
    }
    JsonArray* features = json_node_get_array(list);
    unsigned count = json_array_get_length(features);
    for (unsigned i = 0; i < count && i < kMaxFeatureEntries; ++i) {
        JsonNode* entry = json_array_get_element(features, i);
        // An entry that is not a string is passed over without spoiling the rest of the list.
        if (JSON_NODE_HOLDS_VALUE(entry) && json_node_get_value_type(entry) == G_TYPE_STRING) {
            caps->features |= feature_bit(json_node_get_string(entry));
        }
    }
    if (const char* name = string_member(object, "name")) copy_name(caps->name, sizeof(caps->name), name);
    copy_address(caps->chat_url, sizeof(caps->chat_url), string_member(object, "chatUrl"), is_chat_url);
    copy_address(caps->voice_address, sizeof(caps->voice_address), string_member(object, "voiceAddress"),
                 is_voice_address);
    // An empty array counts as well: {"features":[]} gives a listed record with no bits set,
    // unlike an answer without the member.
    caps->listed = true;
    g_object_unref(parser);
    return true;
}

/* --- The discovery request --- */

namespace {

// GET <backend_url>/api/service, or null for an address that is no http(s) URL.
SoupMessage* new_discovery_request(const char* backend_url) {
    char url[256];
    bool usable = backend_url && (strncmp(backend_url, "http://", 7) == 0 || strncmp(backend_url, "https://", 8) == 0) &&
                  Text_FormatWhole(url, sizeof(url), "%s/api/service", backend_url);
    // soup_message_new also gives null for a URL it cannot parse, so both kinds of unusable
    // address reach the callers as null.
    SoupMessage* message = usable ? soup_message_new("GET", url) : nullptr;
    // A redirect is answered, not followed: the user is told where they typed.
    if (message) soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    return message;
}

SoupSession* new_discovery_session() {
    // This time-out covers single socket operations, so a server that trickles bytes could outlast
    // it. The limit on the whole request comes from on_fetch_deadline or FetchDeadline.
    return soup_session_new_with_options("user-agent", kUserAgent, "timeout", kFetchTimeoutSeconds, nullptr);
}

// What the status says; SERVICE_CAPS_LISTED: a 200, whose body decides.
ServiceCapsOutcome outcome_of_status(SoupMessage* message) {
    unsigned status = soup_message_get_status(message);
    if (status >= 300 && status < 400) return SERVICE_CAPS_REDIRECTED;
    return status == 200 ? SERVICE_CAPS_LISTED : SERVICE_CAPS_NOT_LISTED;
}

// body holds read bytes (room for one more, the terminator).
ServiceCapsOutcome outcome_of_body(char* body, size_t read, ServiceCaps* caps) {
    body[read] = '\0';
    // A zero byte inside the answer would end the string early and let the front part pass as the
    // whole, so such a body is refused before parsing.
    bool listed = memchr(body, '\0', read) == nullptr && service_caps_parse(body, caps);
    return listed ? SERVICE_CAPS_LISTED : SERVICE_CAPS_NOT_JSON;
}

// One request in flight on a main context: the answer is read into body,
// at most kAnswerCap bytes, then the callback runs.
struct PendingFetch {
    ServiceCapsCallback callback;
    void* user_data;
    ServiceCaps caps;
    SoupSession* session = nullptr;
    SoupMessage* message = nullptr;
    GInputStream* stream = nullptr;
    // Shared by the send and the body read, so a single cancel ends whichever of the two is
    // pending.
    GCancellable* cancellable = g_cancellable_new();
    guint deadline = 0;
    char body[kAnswerCap + 1] = {};
};

// The single end of an asynchronous fetch, reached once on each path. It removes the deadline
// first, so that the timer cannot fire on a freed record, and deletes the fetch only after the
// callback, which is handed the caps inside it. Nothing may touch fetch afterwards.
void finish_fetch(PendingFetch* fetch, ServiceCapsOutcome outcome) {
    if (fetch->deadline) g_source_remove(fetch->deadline);
    if (outcome != SERVICE_CAPS_LISTED) clear_answer(&fetch->caps);
    fetch->callback(outcome, fetch->caps, fetch->user_data);
    if (fetch->stream) g_object_unref(fetch->stream);
    if (fetch->message) g_object_unref(fetch->message);
    if (fetch->session) g_object_unref(fetch->session);
    g_object_unref(fetch->cancellable);
    delete fetch;
}

gboolean on_fetch_deadline(gpointer data) {
    auto* fetch = static_cast<PendingFetch*>(data);
    // The source goes away with the return below; a remaining id would make finish_fetch remove it
    // a second time.
    fetch->deadline = 0;
    // The fetch must not be finished here: the pending send or read still holds the pointer, and
    // its callback does the finishing.
    g_cancellable_cancel(fetch->cancellable);  // the pending step then ends with an error
    return G_SOURCE_REMOVE;
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* fetch = static_cast<PendingFetch*>(data);
    gsize read = 0;
    bool whole = g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr);
    // An answer shorter than the buffer is still a success, ended by the end of the stream. Only
    // an error on the way, the deadline's cancel included, counts as unreachable.
    finish_fetch(fetch, whole ? outcome_of_body(fetch->body, read, &fetch->caps) : SERVICE_CAPS_UNREACHABLE);
}

void on_answer_head(GObject* source, GAsyncResult* result, gpointer data) {
    auto* fetch = static_cast<PendingFetch*>(data);
    // Null after any transport error or a cancel; the status is looked at only when there is a
    // stream.
    fetch->stream = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
    ServiceCapsOutcome outcome = fetch->stream ? outcome_of_status(fetch->message) : SERVICE_CAPS_UNREACHABLE;
    if (outcome != SERVICE_CAPS_LISTED) {
        finish_fetch(fetch, outcome);
        return;
    }
    // Reads straight into the record, which therefore has to stay in place until on_body_read
    // runs.
    g_input_stream_read_all_async(fetch->stream, fetch->body, kAnswerCap, G_PRIORITY_DEFAULT, fetch->cancellable,
                                  on_body_read, fetch);
}

gboolean report_bad_address(gpointer data) {
    finish_fetch(static_cast<PendingFetch*>(data), SERVICE_CAPS_BAD_ADDRESS);
    return G_SOURCE_REMOVE;
}

// Cancels a blocking request that has not ended within the time-out, the
// connection included (an address that drops packets never refuses).
class FetchDeadline {
public:
    explicit FetchDeadline(GCancellable* cancellable)
        : m_thread([this, cancellable] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The flag, not the wake-up, decides: a spurious wake-up goes on waiting, and an end
              // signalled before the wait began is still seen. False means the time ran out first.
              if (!m_done.wait_for(lock, std::chrono::seconds(kFetchTimeoutSeconds), [this] { return m_ended; })) {
                  g_cancellable_cancel(cancellable);
              }
          }) {}
    ~FetchDeadline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock, or the change could fall between the thread's check and its
            // sleep; the destructor would then sit in join until the time-out.
            m_ended = true;
        }
        m_done.notify_one();
        // After the join the thread can no longer reach the cancellable, so the caller is free to
        // release it.
        m_thread.join();
    }
    FetchDeadline(const FetchDeadline&) = delete;
    FetchDeadline& operator=(const FetchDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_ended = false;
    // Declared last because members are built in order: the thread starts at once and uses the
    // mutex, the condition and the flag.
    std::thread m_thread;
};

}  // namespace

void service_caps_fetch_async(const char* backend_url, ServiceCapsCallback callback, void* user_data) {
    auto* fetch = new PendingFetch{callback, user_data, ServiceCaps{}};
    Text_Copy(fetch->caps.backend_url, sizeof(fetch->caps.backend_url), backend_url);
    fetch->message = new_discovery_request(backend_url);
    // The source goes on the calling thread's own default context, where libsoup also delivers its
    // asynchronous answers.
    GMainContext* context = g_main_context_ref_thread_default();
    // Both ways end on the main loop: the caller is never called back from inside its own call.
    GSource* source = fetch->message ? g_timeout_source_new_seconds(kFetchTimeoutSeconds) : g_idle_source_new();
    // One source with two roles: the deadline of a request that is sent, or the report of an
    // address that cannot be asked.
    g_source_set_callback(source, fetch->message ? on_fetch_deadline : report_bad_address, fetch, nullptr);
    guint id = g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_unref(context);
    // From here the idle source holds the record and report_bad_address frees it. Its deadline
    // stays 0, as that source removes itself.
    if (!fetch->message) return;
    fetch->deadline = id;
    fetch->session = new_discovery_session();
    soup_session_send_async(fetch->session, fetch->message, G_PRIORITY_DEFAULT, fetch->cancellable, on_answer_head,
                            fetch);
}

// The blocking form, for a request thread or a caller that can wait up to the time-out. It gives
// the same outcomes as the asynchronous one, and caps may be null when only the outcome matters.
ServiceCapsOutcome service_caps_fetch(const char* backend_url, ServiceCaps* caps) {
    ServiceCaps answer;
    Text_Copy(answer.backend_url, sizeof(answer.backend_url), backend_url);
    ServiceCapsOutcome outcome = SERVICE_CAPS_BAD_ADDRESS;
    if (SoupMessage* message = new_discovery_request(backend_url)) {
        SoupSession* session = new_discovery_session();
        GCancellable* cancellable = g_cancellable_new();
        {
            // The inner block ends the deadline's thread before the cancellable is released below.
            FetchDeadline deadline(cancellable);
            GInputStream* stream = soup_session_send(session, message, cancellable, nullptr);
            outcome = stream ? outcome_of_status(message) : SERVICE_CAPS_UNREACHABLE;
            if (outcome == SERVICE_CAPS_LISTED) {
                // Static to keep 4 KB off the stack, and one per thread because several request
                // threads may fetch side by side.
                static thread_local char body[kAnswerCap + 1];
                gsize read = 0;
                bool whole = g_input_stream_read_all(stream, body, kAnswerCap, &read, cancellable, nullptr);
                outcome = whole ? outcome_of_body(body, read, &answer) : SERVICE_CAPS_UNREACHABLE;
            }
            if (stream) g_object_unref(stream);
        }
        g_object_unref(cancellable);
        g_object_unref(session);
        g_object_unref(message);
    }
    if (outcome != SERVICE_CAPS_LISTED) clear_answer(&answer);
    if (caps) *caps = answer;
    return outcome;
}

void service_caps_set_current(const ServiceCaps& caps) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_current = caps;
    // Written while the lock is held, so concurrent setters cannot leave the bits of one record
    // beside the other. A record that is not listed switches every feature off.
    s_features = caps.listed ? caps.features : 0u;
    // Set by hand (tests, or a page that fetched it itself): the record
    // stands for its address.
    Text_Copy(s_answered_url, sizeof(s_answered_url), caps.backend_url);
}

ServiceCaps service_caps_current() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_current;
}

bool service_has(ServiceFeature feature) { return (s_features.load() & feature) != 0; }

namespace {

// Makes a fetched answer current; a transport failure asks again next time.
void adopt_discovery(const ServiceCaps& caps, ServiceCapsOutcome outcome) {
    // Has to come before the reset below, since it records the address as answered. It also
    // releases the mutex, which is not recursive, before the lock is taken again.
    service_caps_set_current(caps);
    // Only these two outcomes are asked again. A redirect, another status or a body that is no
    // list is an answer too, and service_caps_ensure does not repeat the request for that address.
    if (outcome == SERVICE_CAPS_UNREACHABLE || outcome == SERVICE_CAPS_BAD_ADDRESS) {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_answered_url[0] = '\0';
    }
    DebugLog("Service %s: %s (features 0x%x)", caps.backend_url, caps.listed ? "capability list read" : "lists nothing",
             caps.features);
}

bool answers_for(const char* backend_url) {
    std::lock_guard<std::mutex> lock(s_mutex);
    return backend_url && s_answered_url[0] && strcmp(s_answered_url, backend_url) == 0;
}

}  // namespace

ServiceCapsOutcome service_caps_discover(const char* backend_url) {
    ServiceCaps caps;
    ServiceCapsOutcome outcome = service_caps_fetch(backend_url, &caps);
    adopt_discovery(caps, outcome);
    return outcome;
}

void service_caps_discover_async(RequestLane& lane, const char* backend_url, std::function<void()> then) {
    struct Discovery {
        std::string url;
        ServiceCaps caps;
        ServiceCapsOutcome outcome = SERVICE_CAPS_BAD_ADDRESS;
    };
    // Shared by the work and the answer: the request thread fills it and the UI thread reads it
    // later. If the answer is dropped, the record goes with the last of the two closures.
    auto discovery = std::make_shared<Discovery>();
    // Copied because the request thread runs after this call has returned, when the caller's
    // string may be gone.
    discovery->url = backend_url ? backend_url : "";
    RequestQueue_Submit(
        lane, [discovery] { discovery->outcome = service_caps_fetch(discovery->url.c_str(), &discovery->caps); },
        [discovery, then = std::move(then)] {
            // Current state changes here, on the UI thread, and not in the work. An answer dropped
            // because the lane moved on or the session ended thus leaves the current record alone.
            adopt_discovery(discovery->caps, discovery->outcome);
            // Runs whatever the outcome was; the follower finds the result through
            // service_caps_current or service_has.
            if (then) then();
        });
}

void service_caps_ensure_async(RequestLane& lane, const char* backend_url, std::function<void()> then) {
    if (answers_for(backend_url)) {
        // With the answer already there, then runs inside this call, before it returns; otherwise
        // it comes later from the main loop. Callers have to cope with both.
        if (then) then();
        return;
    }
    service_caps_discover_async(lane, backend_url, std::move(then));
}

void service_caps_ensure(const char* backend_url) {
    // Blocks for the length of a fetch when the address has no current answer, and returns at once
    // when it has.
    if (!answers_for(backend_url)) service_caps_discover(backend_url);
}
