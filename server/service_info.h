// The service's discovery answer, GET /api/service: its name, the
// extensions it speaks beyond the base protocol, and where its chat and
// voice listen. A client uses an extension only when it is listed here, so
// the list below is the one place a new extension is switched on.
// Unauthenticated and small: it tells nothing about accounts.
#pragma once
#include <cstddef>
#include <string>

// The names a client looks for; unknown ones are ignored by clients.
extern const char* const kServiceFeatures[];
extern const size_t kServiceFeatureCount;

struct ServiceInfoConfig {
    std::string name = "velto-server";
    // The host clients reach the service by; empty (a wildcard listen
    // address and no public name given): the answer names no addresses and
    // clients derive them from the backend URL they used.
    std::string publicHost;
    int httpPort = 8080;
    int voicePort = 3602;
    bool tls = false;  // the HTTP port speaks TLS, so its chat is wss://
};
void ServiceInfo_Configure(const ServiceInfoConfig& config);

// The public host for a listen address: the address itself, or empty for a
// wildcard one (0.0.0.0, ::), which names no single host.
std::string ServiceInfo_HostForAddress(const std::string& address);

// {"name":…,"features":[…],"chatUrl":…,"voiceAddress":…}
std::string ServiceInfo_Json();
