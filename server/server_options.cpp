// Command-line parsing of velto-server.
#include "server/server_options.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

const char kDemoEmail[] = "demo@velto.local";
const char kDefaultDemoPassword[] = "VeltoDemo-2026!";

const char* ServerOptions_Usage() {
    return "Usage: velto-server [options]\n"
           "Local Velto Voice Chat service: REST backend, chat WebSocket and UDP voice server.\n"
           "\n"
           "  --help               show this help and exit\n"
           "  --data DIR           data folder (default: $XDG_DATA_HOME/velto-server)\n"
           "  --address ADDR       address to listen on (default: 127.0.0.1)\n"
           "  --http-port N        REST port (default: 8080)\n"
           "  --ws-port N          chat WebSocket port (default: 3603)\n"
           "  --voice-port N       UDP voice port (default: 3602)\n"
           "  --demo               seed a demo account, spaces, rooms and chat on first run\n"
           "  --demo-password PW   password of the demo accounts (default: $VELTO_DEMO_PASSWORD\n"
           "                       or VeltoDemo-2026!)\n"
           "  --google-standin     serve the local stand-in for Google sign-in, whose page\n"
           "                       signs in anyone who types an e-mail (on with --demo)\n"
           "  --voice-open         let voice joins in without a voice ticket\n"
           "  --header-timeout S   seconds for a request's head (default: 10)\n"
           "  --idle-timeout S     seconds a kept-alive connection may wait for its next\n"
           "                       request (default: 15)\n"
           "  --body-timeout S     seconds for a request's body, and for a client to take an\n"
           "                       answer (default: 60)\n"
           "  --max-connections N  open connections at most (default: from the descriptor\n"
           "                       limit, at most 4096)\n"
           "  --tls-cert FILE      serve HTTPS and WSS with this certificate chain (PEM)\n"
           "  --tls-key FILE       the private key of --tls-cert (PEM)\n"
           "  --public-host NAME   the host name or address clients use (the one in the\n"
           "                       certificate); the service lists its chat and voice\n"
           "                       addresses under it (default: the --address, when it is\n"
           "                       not 0.0.0.0 or ::)\n";
}

// Seconds, fractions allowed, from a millisecond up to an hour.
static bool ParseSeconds(const char* text, int* milliseconds) {
    char* end = nullptr;
    double value = g_ascii_strtod(text, &end);
    if (!end || end == text || *end || !(value >= 0.001 && value <= 3600)) return false;
    *milliseconds = static_cast<int>(value * 1000 + 0.5);
    return true;
}

// A DNS name or an IP address, as it may stand in a URL's host.
static bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 95) return false;
    if (g_hostname_is_ip_address(host.c_str())) return true;
    for (char c : host) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '.') return false;
    }
    return host.front() != '.' && host.front() != '-' && host.find("..") == std::string::npos;
}

static bool ParsePort(const char* text, int* port) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (!end || *end || value < 1 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

bool ServerOptions_Parse(int argc, char** argv, ServerOptions* options, std::string* error) {
    const char* envPassword = getenv("VELTO_DEMO_PASSWORD");
    options->demoPassword = envPassword && *envPassword ? envPassword : kDefaultDemoPassword;
    const char* fast = getenv("VELTO_SERVER_FAST_KDF");
    options->fastKdf = fast && strcmp(fast, "1") == 0;
    options->dataDir = std::string(g_get_user_data_dir()) + "/velto-server";

    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        size_t equals = arg.find('=');
        bool inlineValue = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        auto takeValue = [&](std::string* out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = "missing value for " + arg;
                return false;
            }
            *out = argv[++i];
            return true;
        };
        auto takePort = [&](int* port) {
            std::string text;
            if (!takeValue(&text)) return false;
            if (!ParsePort(text.c_str(), port)) {
                *error = "bad port for " + arg + ": " + text;
                return false;
            }
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--demo") {
            options->demo = true;
        } else if (arg == "--data") {
            if (!takeValue(&options->dataDir)) return false;
            if (options->dataDir.empty()) {
                *error = "empty data folder";
                return false;
            }
        } else if (arg == "--address") {
            if (!takeValue(&options->address)) return false;
            if (!g_hostname_is_ip_address(options->address.c_str())) {
                *error = "not an IP address: " + options->address;
                return false;
            }
        } else if (arg == "--http-port") {
            if (!takePort(&options->httpPort)) return false;
        } else if (arg == "--ws-port") {
            if (!takePort(&options->wsPort)) return false;
        } else if (arg == "--voice-port") {
            if (!takePort(&options->voicePort)) return false;
        } else if (arg == "--demo-password") {
            if (!takeValue(&options->demoPassword)) return false;
        } else if (arg == "--google-standin") {
            options->googleStandin = true;
        } else if (arg == "--voice-open") {
            options->voiceOpen = true;
        } else if (arg == "--header-timeout" || arg == "--idle-timeout" || arg == "--body-timeout") {
            int* target = arg == "--header-timeout" ? &options->headerTimeoutMs
                          : arg == "--idle-timeout" ? &options->idleTimeoutMs
                                                    : &options->bodyTimeoutMs;
            std::string text;
            if (!takeValue(&text)) return false;
            if (!ParseSeconds(text.c_str(), target)) {
                *error = "bad time-out for " + arg + ": " + text;
                return false;
            }
        } else if (arg == "--tls-cert" || arg == "--tls-key") {
            if (!takeValue(arg == "--tls-cert" ? &options->tlsCert : &options->tlsKey)) return false;
        } else if (arg == "--public-host") {
            if (!takeValue(&options->publicHost)) return false;
            if (!IsHostName(options->publicHost)) {
                *error = "not a host name or address: " + options->publicHost;
                return false;
            }
        } else if (arg == "--max-connections") {
            std::string text;
            if (!takeValue(&text)) return false;
            char* end = nullptr;
            long value = strtol(text.c_str(), &end, 10);
            if (!end || *end || value < 1 || value > 1000000) {
                *error = "bad number for " + arg + ": " + text;
                return false;
            }
            options->maxConnections = static_cast<int>(value);
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (options->tlsCert.empty() != options->tlsKey.empty()) {
        *error = "--tls-cert and --tls-key go together";
        return false;
    }
    if (options->demo) options->googleStandin = true;
    return true;
}
