// The service's discovery answer (see service_info.h).
#include "server/service_info.h"

#include "server/json_writer.h"

const char* const kServiceFeatures[] = {
    "voice-tickets",  // POST .../rooms/<id>/voice-ticket before a voice join
    "logout",         // POST /api/auth/logout ends the session on the service
    "voice-nodes",    // a voice ticket may name the room's voice address
    "call-state",     // MSG_CALL_STATE marks relayed in the voice rosters
    "opus",           // a join may offer the Opus codec; each talker is then forwarded
    "long-messages",  // chat texts of up to 4000 characters, line breaks included
    "chat-resume",    // message:send takes a clientMessageId, stored once per sender
    "voice-crypto",   // the voice ticket carries a session key; the voice datagrams are sealed with it
};
const size_t kServiceFeatureCount = sizeof(kServiceFeatures) / sizeof(kServiceFeatures[0]);

static ServiceInfoConfig g_serviceInfo;

void ServiceInfo_Configure(const ServiceInfoConfig& config) { g_serviceInfo = config; }

std::string ServiceInfo_HostForAddress(const std::string& address) {
    if (address.empty() || address == "0.0.0.0" || address == "::") return "";
    return address;
}

// An IPv6 address in a URL or host:port stands in brackets.
static std::string HostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string ServiceInfo_Json() {
    const ServiceInfoConfig& c = g_serviceInfo;
    JsonWriter json;
    json.BeginObject().Field("name", c.name).Key("features").BeginArray();
    for (size_t i = 0; i < kServiceFeatureCount; i++) json.String(kServiceFeatures[i]);
    json.EndArray();
    if (!c.publicHost.empty()) {
        std::string host = HostForUrl(c.publicHost);
        // The chat is served on the HTTP port's /ws, so one port carries
        // REST and chat (and one certificate covers both under TLS).
        json.Field("chatUrl", std::string(c.tls ? "wss://" : "ws://") + host + ":" + std::to_string(c.httpPort) + "/ws");
        // The client's voice socket is IPv4: an IPv6 host is left for it to derive.
        if (host[0] != '[') json.Field("voiceAddress", host + ":" + std::to_string(c.voicePort));
    }
    return json.EndObject().Text();
}
