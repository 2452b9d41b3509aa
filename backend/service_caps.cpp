// The service's capability list (see service_caps.h).
#include "backend/service_caps.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "backend/http_client.h"
#include "backend/request_queue.h"
#include "core/debug_log.h"
#include "platform/text.h"

namespace {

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
constexpr unsigned kMaxFeatureEntries = 64;

std::mutex s_mutex;
ServiceCaps s_current;                   // under s_mutex
std::atomic<unsigned> s_features{0};     // s_current.features, for lock-free service_has
char s_answered_url[128] = "";           // under s_mutex: the address whose answer is current

unsigned feature_bit(const char* name) {
    for (const FeatureName& feature : kFeatureNames) {
        if (strcmp(feature.name, name) == 0) return feature.bit;
    }
    return 0;
}

// A member's string value, or null when absent or not a string.
const char* string_member(JsonObject* object, const char* key) {
    JsonNode* node = json_object_get_member(object, key);
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) return nullptr;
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
    for (char* p = out; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = ' ';
    }
}

void clear_answer(ServiceCaps* caps) {
    caps->listed = false;
    caps->features = 0;
    caps->name[0] = caps->chat_url[0] = caps->voice_address[0] = '\0';
}

}  // namespace

// host:port with a port of 1 to 65535; the voice socket speaks IPv4, so an
// IPv6 address (a second colon) is no use to it.
bool service_caps_is_voice_address(const char* value) {
    if (!value || has_blank_or_control(value)) return false;
    const char* colon = strchr(value, ':');
    if (!colon || colon == value || strchr(colon + 1, ':')) return false;
    char* end = nullptr;
    long port = strtol(colon + 1, &end, 10);
    return end && end != colon + 1 && *end == '\0' && port >= 1 && port <= 65535;
}

bool service_caps_parse(const char* body, ServiceCaps* caps) {
    if (!caps) return false;
    clear_answer(caps);
    if (!body || strlen(body) >= kAnswerCap || !g_utf8_validate(body, -1, nullptr)) return false;
    JsonParser* parser = json_parser_new();
    bool read = json_parser_load_from_data(parser, body, -1, nullptr);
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
        if (JSON_NODE_HOLDS_VALUE(entry) && json_node_get_value_type(entry) == G_TYPE_STRING) {
            caps->features |= feature_bit(json_node_get_string(entry));
        }
    }
    if (const char* name = string_member(object, "name")) copy_name(caps->name, sizeof(caps->name), name);
    copy_address(caps->chat_url, sizeof(caps->chat_url), string_member(object, "chatUrl"), is_chat_url);
    copy_address(caps->voice_address, sizeof(caps->voice_address), string_member(object, "voiceAddress"),
                 is_voice_address);
    caps->listed = true;
    g_object_unref(parser);
    return true;
}

ServiceCapsOutcome service_caps_fetch(const char* backend_url, ServiceCaps* caps) {
    ServiceCaps answer;
    Text_Copy(answer.backend_url, sizeof(answer.backend_url), backend_url);
    ServiceCapsOutcome outcome = SERVICE_CAPS_BAD_ADDRESS;
    char url[256];
    bool usable = backend_url && (strncmp(backend_url, "http://", 7) == 0 || strncmp(backend_url, "https://", 8) == 0);
    if (usable && Text_FormatWhole(url, sizeof(url), "%s/api/service", backend_url)) {
        static thread_local char body[kAnswerCap + 1];
        uint32_t status = 0;
        body[0] = '\0';
        if (!http_get_without_redirect(url, &status, body, sizeof(body))) outcome = SERVICE_CAPS_UNREACHABLE;
        else if (status >= 300 && status < 400) outcome = SERVICE_CAPS_REDIRECTED;
        else if (status != 200) outcome = SERVICE_CAPS_NOT_LISTED;
        else outcome = service_caps_parse(body, &answer) ? SERVICE_CAPS_LISTED : SERVICE_CAPS_NOT_JSON;
    }
    if (caps) *caps = answer;
    return outcome;
}

void service_caps_set_current(const ServiceCaps& caps) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_current = caps;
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
    service_caps_set_current(caps);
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
    auto discovery = std::make_shared<Discovery>();
    discovery->url = backend_url ? backend_url : "";
    RequestQueue_Submit(
        lane, [discovery] { discovery->outcome = service_caps_fetch(discovery->url.c_str(), &discovery->caps); },
        [discovery, then = std::move(then)] {
            adopt_discovery(discovery->caps, discovery->outcome);
            if (then) then();
        });
}

void service_caps_ensure_async(RequestLane& lane, const char* backend_url, std::function<void()> then) {
    if (answers_for(backend_url)) {
        if (then) then();
        return;
    }
    service_caps_discover_async(lane, backend_url, std::move(then));
}

void service_caps_ensure(const char* backend_url) {
    if (!answers_for(backend_url)) service_caps_discover(backend_url);
}
