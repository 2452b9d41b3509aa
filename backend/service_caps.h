// What the current service offers beyond the base protocol. Before a
// sign-in to a backend address (and again after a restored session) the
// client asks <backend>/api/service once; the answer lists the extensions
// the service speaks, its name and where its chat and voice listen. A
// service that answers anything else (the hosted service answers 404) lists
// nothing, and then the client sends only the base protocol's requests.
// The current record may be read from any thread.
#pragma once
#include <cstddef>
#include <functional>

struct RequestLane;

enum ServiceFeature : unsigned {
    SERVICE_FEATURE_VOICE_TICKETS = 1u << 0,   // "voice-tickets"
    SERVICE_FEATURE_LOGOUT = 1u << 1,          // "logout"
    SERVICE_FEATURE_OPUS = 1u << 2,            // "opus"
    SERVICE_FEATURE_CALL_STATE = 1u << 3,      // "call-state": muted/deafened marks
    SERVICE_FEATURE_VOICE_CRYPTO = 1u << 4,    // "voice-crypto"
    SERVICE_FEATURE_CHAT_RESUME = 1u << 5,     // "chat-resume"
    SERVICE_FEATURE_ROOM_PRESENCE = 1u << 6,   // "room-presence"
    SERVICE_FEATURE_LIVE_INVITES = 1u << 7,    // "live-invitations"
    SERVICE_FEATURE_PROFILE = 1u << 8,         // "profile"
    SERVICE_FEATURE_SPACE_ADMIN = 1u << 9,     // "space-admin"
    SERVICE_FEATURE_LONG_MESSAGES = 1u << 10,  // "long-messages"
    SERVICE_FEATURE_UNREAD = 1u << 11,         // "unread"
    SERVICE_FEATURE_LOCALE = 1u << 12,         // "locale"
    SERVICE_FEATURE_VOICE_NODES = 1u << 13,    // "voice-nodes"
};
// True when the current backend's discovery answer listed the feature.
bool service_has(ServiceFeature feature);

struct ServiceCaps {
    bool listed = false;     // a discovery answer was read
    unsigned features = 0;   // ServiceFeature bits
    char backend_url[128] = "";     // the address that was asked
    char name[64] = "";             // the service's own name, for the sign-in page
    char chat_url[128] = "";        // ws:// or wss:// URL; empty: derive it
    char voice_address[128] = "";   // host:port; empty: derive it
};

// How the discovery request ended.
enum ServiceCapsOutcome {
    SERVICE_CAPS_LISTED,       // a discovery answer was read
    SERVICE_CAPS_NOT_LISTED,   // answered without one (404 or another status)
    SERVICE_CAPS_NOT_JSON,     // answered 200 with something that is no discovery answer
    SERVICE_CAPS_REDIRECTED,   // answered with a redirect, which is not followed
    SERVICE_CAPS_UNREACHABLE,  // no answer: name, connection, TLS or time-out
    SERVICE_CAPS_BAD_ADDRESS,  // not an http(s) URL; nothing was sent
};

// Reads a discovery answer within fixed bounds: unknown features are
// ignored, a long name is cut on a character boundary, an over-long or
// malformed chat URL or voice address is left out. False (caps listing
// nothing) for anything that is not a JSON object with a "features" array.
bool service_caps_parse(const char* body, ServiceCaps* caps);
// A voice address the client can use: host:port (IPv4 or a name), port 1 to 65535.
bool service_caps_is_voice_address(const char* value);

// GET <backend_url>/api/service, redirects not followed, within 10 s. The
// callback runs once on the calling thread's main context (also for an
// unusable address); caps lists nothing unless the outcome is
// SERVICE_CAPS_LISTED, and its backend_url is set in every case.
typedef void (*ServiceCapsCallback)(ServiceCapsOutcome outcome, const ServiceCaps& caps, void* user_data);
void service_caps_fetch_async(const char* backend_url, ServiceCapsCallback callback, void* user_data);
// The same, blocking (on a private main context); any thread.
ServiceCapsOutcome service_caps_fetch(const char* backend_url, ServiceCaps* caps);

// The record every later request consults.
void service_caps_set_current(const ServiceCaps& caps);
ServiceCaps service_caps_current();

// Asks backend_url and makes the answer current (blocks). A transport
// failure also leaves a record that lists nothing, but the next
// service_caps_ensure asks again.
ServiceCapsOutcome service_caps_discover(const char* backend_url);
// Asks only when backend_url is not the address the current record
// answered for: once per backend address.
void service_caps_ensure(const char* backend_url);

// The same off the UI thread: the request runs on a request thread of the
// lane, the record becomes current on the UI thread and then follows there
// (ensure: at once when the record already answers for backend_url).
void service_caps_discover_async(RequestLane& lane, const char* backend_url, std::function<void()> then);
void service_caps_ensure_async(RequestLane& lane, const char* backend_url, std::function<void()> then);
