// Test fixture for the local service: starts the real velto-server binary
// on a loopback address of its own (127.0.0.X, so parallel tests and whole
// clients with the default ports do not collide), with a fresh data folder,
// and stops it. The server's output goes to "stdout.log" in the fixture's
// temporary folder.
#pragma once
#include <string>
#include <vector>

struct LocalServiceOptions {
    bool demo = false;
    std::string dataDir;  // empty: a fresh temp folder
    std::string databaseUrl;  // a shared PostgreSQL store (given as $VELTO_DATABASE_URL); empty: SQLite
    std::string demoPassword;  // empty: kLocalServiceDemoPassword (given as $VELTO_DEMO_PASSWORD)
    bool googleStandin = true;  // the tests sign in with the Google stand-in
    bool voiceOpen = false;     // voice joins without a ticket
    bool fastKdf = true;        // password hashing at the lowest cost (false: the real cost)
    std::vector<std::string> extraArgs;  // more options, e.g. shortened time-outs
    std::string tlsCert, tlsKey;         // set: HTTPS and WSS with this certificate (see test_ca.h)
    unsigned long descriptorLimit = 0;    // RLIMIT_NOFILE (soft and hard) of the server; 0: inherited
};

struct LocalService {
    std::string address;  // 127.0.0.X
    int httpPort = 8080, wsPort = 3603, voicePort = 3602;
    std::string dataDir;
    int pid = -1;
    std::string logPath;  // the server's output of the last start
    bool tls = false;
    std::string BackendUrl() const;  // "http://<address>:<httpPort>" ("https://" with TLS)
    std::string VoiceUrl() const;    // "udp://<address>:<voicePort>"
};

// Waits for "velto-server ready" (10 s limit). Password hashing runs at the
// lowest cost so tests stay fast (VELTO_SERVER_FAST_KDF=1) unless told otherwise.
bool LocalService_Start(LocalService* service, const LocalServiceOptions& options = {});
// Starts a stopped service again on the same address, ports and data folder,
// as a restarted server comes back for the clients that knew it.
bool LocalService_Restart(LocalService* service, const LocalServiceOptions& options = {});
// SIGTERM, wait, SIGKILL after 5 s.
void LocalService_Stop(LocalService* service);
// What the server printed since its last start.
std::string LocalService_ReadLog(const LocalService& service);

// The demo account seeded with options.demo.
extern const char kLocalServiceDemoEmail[];
extern const char kLocalServiceDemoPassword[];
