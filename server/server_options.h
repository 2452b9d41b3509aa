// The options of velto-server: one table serves the command line
// (`--name VALUE`, `--name=VALUE`, `--switch`) and the configuration file
// given with --config (`name = value` lines), so every option is in both and
// in the help text. Options on the command line win over the file.
#pragma once
#include <string>
#include <vector>

struct ServerOptions {
    std::string dataDir;  // default: <user data folder>/velto-server
    // --database, else $VELTO_DATABASE_URL: a PostgreSQL URL shared by
    // several instances; empty: the SQLite file in the data folder.
    std::string databaseUrl;
    int databasePool = 8;  // --database-pool: connections at most
    // --voice-node NAME[=HOST:PORT]: serve voice as this node of a shared
    // store (needs databaseUrl); empty: rooms are not spread over nodes.
    std::string voiceNode;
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
    std::string logFile;     // --log-file: log lines also go here (reopened on SIGHUP)
    std::string configFile;  // --config: the file the options above were read from, if any
    std::string tlsCert, tlsKey;  // --tls-cert, --tls-key: HTTPS and WSS with this chain and key (PEM)
    std::string publicHost;       // --public-host: the name clients reach the service by
    bool help = false;
};

extern const char kDemoEmail[];
extern const char kDefaultDemoPassword[];

// Fills options from argv, the configuration file named by --config and the
// environment. False with a message in *error for an unknown option or key,
// a bad value, a file that cannot be read, or a key given twice in the file
// (file errors carry "FILE:LINE: ").
bool ServerOptions_Parse(int argc, char** argv, ServerOptions* options, std::string* error);
// Applies the `name = value` lines of a configuration file's text; fileName
// only names the file in errors. Blank lines and lines that start with '#'
// or ';' are skipped; a value runs to the end of its line (so it may hold
// '#'), without the blanks around it. Switches take yes/no, true/false,
// on/off or 1/0.
bool ServerOptions_ApplyConfigText(const std::string& text, const std::string& fileName, ServerOptions* options,
                                   std::string* error);
const char* ServerOptions_Usage();
// The long names of every option, without "--" (for the man page's check).
std::vector<std::string> ServerOptions_Names();
