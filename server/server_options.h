// The command line of velto-server and the settings read from the
// environment.
#pragma once
#include <string>

struct ServerOptions {
    std::string dataDir;  // default: <user data folder>/velto-server
    std::string address = "127.0.0.1";
    int httpPort = 8080;
    int wsPort = 3603;
    int voicePort = 3602;
    bool demo = false;
    std::string demoPassword;  // --demo-password, else $VELTO_DEMO_PASSWORD, else the built-in demo one
    bool fastKdf = false;      // $VELTO_SERVER_FAST_KDF=1: minimum password hashing cost (tests)
    bool googleStandin = false;  // --google-standin (also on with --demo)
    bool voiceOpen = false;      // --voice-open: voice joins need no ticket
    int headerTimeoutMs = 10000;
    int idleTimeoutMs = 15000;
    int bodyTimeoutMs = 60000;
    int maxConnections = 0;  // 0: derived from the descriptor limit
    std::string tlsCert, tlsKey;  // --tls-cert, --tls-key: HTTPS and WSS with this chain and key (PEM)
    std::string publicHost;       // --public-host: the name clients reach the service by
    bool help = false;
};

extern const char kDemoEmail[];
extern const char kDefaultDemoPassword[];

// Fills options from argv and the environment. False with a message in
// *error for an unknown option or a bad value.
bool ServerOptions_Parse(int argc, char** argv, ServerOptions* options, std::string* error);
const char* ServerOptions_Usage();
