// The options of velto-server: the option table, the command line and the
// configuration file, which both go through the table.
#include "server/server_options.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

// Fills one ServerOptions from the environment, a configuration file and the command line, each
// overwriting the one before. ServerOptions_Parse first reads the command line into a list,
// applies the entries only it may give (one names the file), then the file, then the rest of the
// list. Both sources look up a row of kOptions by name and pass the text to ApplyOption, which
// sets the row's switch or calls its parser. The help text and the list of names come from the
// same rows. Rules that span several options are checked after all sources are in.
const char kDemoEmail[] = "demo@velto.local";
const char kDefaultDemoPassword[] = "VeltoDemo-2026!";

namespace {

/* --- Values --- */

// Each parser stores a value or names what is wrong with it ("bad port");
// the caller adds which option and which text.
using ValueParser = bool (*)(const std::string& text, ServerOptions* options, std::string* reason);

// Succeeds only when strtol uses up the whole text and the number lies from low to high, both
// included; *out is untouched otherwise. strtol skips leading blanks and takes a sign, so "+80"
// passes as 80 while "80x" does not.
bool ParseWhole(const std::string& text, long low, long high, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old error left
    // there would make a good number fail.
    errno = 0;
    long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end || value < low || value > high) return false;
    *out = value;
    return true;
}

bool ParsePort(const std::string& text, int* port, std::string* reason) {
    long value = 0;
    if (!ParseWhole(text, 1, 65535, &value)) {
        *reason = "bad port";
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

// Seconds, fractions allowed, from a millisecond up to an hour.
bool ParseSeconds(const std::string& text, int* milliseconds, std::string* reason) {
    char* end = nullptr;
    // Unlike strtod, this ignores the locale, so "2.5" means the same everywhere; it is stored
    // below as 2500 milliseconds.
    double value = g_ascii_strtod(text.c_str(), &end);
    // The range is tested in the positive and then negated, so that NaN, which fails every
    // comparison, is refused as well. An end still at the start of the text means that no number
    // was read.
    if (!end || end == text.c_str() || *end || !(value >= 0.001 && value <= 3600)) {
        *reason = "bad time-out";
        return false;
    }
    *milliseconds = static_cast<int>(value * 1000 + 0.5);
    return true;
}

// A parser per field, for the table.
template <int ServerOptions::*field>
bool StorePort(const std::string& text, ServerOptions* options, std::string* reason) {
    return ParsePort(text, &(options->*field), reason);
}
// The field is a template argument, so each instance is a plain function that fits ValueParser,
// which has no parameter to say where the value goes.
template <int ServerOptions::*field>
bool StoreSeconds(const std::string& text, ServerOptions* options, std::string* reason) {
    return ParseSeconds(text, &(options->*field), reason);
}

// A whole number from 1 to most.
template <int ServerOptions::*field, long most>
bool StoreWhole(const std::string& text, ServerOptions* options, std::string* reason) {
    long value = 0;
    if (!ParseWhole(text, 1, most, &value)) {
        *reason = "bad number";
        return false;
    }
    // The cast loses nothing as long as `most` fits an int; the table uses 64 and 1000000.
    options->*field = static_cast<int>(value);
    return true;
}

// The result says whether the word was recognised, not which way the switch goes. Case does not
// matter, and *on is left alone for an unknown word.
bool ParseSwitch(const std::string& text, bool* on) {
    static const char* const kOn[] = {"yes", "true", "on", "1"};
    static const char* const kOff[] = {"no", "false", "off", "0"};
    for (const char* word : kOn) {
        if (g_ascii_strcasecmp(text.c_str(), word) == 0) return *on = true, true;
    }
    for (const char* word : kOff) {
        // The comma stores false and then returns true; returning the stored value would make a
        // valid "no" look like an unknown word.
        if (g_ascii_strcasecmp(text.c_str(), word) == 0) return *on = false, true;
    }
    return false;
}

// A string literal cannot be a template argument, so the texts given to StoreNonEmpty are named
// arrays.
constexpr char kEmptyFileName[] = "empty file name";
constexpr char kEmptyDataFolder[] = "empty data folder";
constexpr char kEmptyDatabaseUrl[] = "empty database URL";
constexpr char kEmptyVoiceNode[] = "empty voice node";

// A text that must not be empty; `what` names the fault.
template <std::string ServerOptions::*field, const char* what>
bool StoreNonEmpty(const std::string& text, ServerOptions* options, std::string* reason) {
    if (text.empty()) {
        *reason = what;
        return false;
    }
    options->*field = text;
    return true;
}

// A DNS name or an IP address, as it may stand in a URL's host.
bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 95) return false;
    // Addresses are let through first because the loop below would refuse the colons of an IPv6
    // address.
    if (g_hostname_is_ip_address(host.c_str())) return true;
    for (char c : host) {
        // This also keeps out a port or a path: "chat.example:80" fails at the colon.
        if (!g_ascii_isalnum(c) && c != '-' && c != '.') return false;
    }
    // Empty labels are refused at the front and in the middle ("a..b"), while a single trailing
    // dot passes.
    return host.front() != '.' && host.front() != '-' && host.find("..") == std::string::npos;
}

/* --- The option table --- */

struct OptionSpec {
    const char* name;       // --name on the command line, `name = ...` in the file
    const char* valueName;  // shown in the help; nullptr for a switch
    const char* help;       // '\n' starts a continuation line
    // Each row sets either switchField or parse, and the other is null. ApplyOption relies on
    // this: without a switchField it calls parse unchecked.
    bool ServerOptions::*switchField;  // a switch's field
    ValueParser parse;                 // an option with a value
    // Set for the options that ServerOptions_Parse acts on before the file is read, where a value
    // from the file would come too late.
    bool commandLineOnly;
};

// The help lists the rows in this order. A row with a parser also needs a valueName, because that
// is what makes ReadCommandLine fetch a value for it. The lambdas capture nothing, so they convert
// to ValueParser.
const OptionSpec kOptions[] = {
    {"help", nullptr, "show this help and exit", &ServerOptions::help, nullptr, true},
    {"config", "FILE", "read options from FILE, one `name = value` line each\n(the command line wins)", nullptr,
     StoreNonEmpty<&ServerOptions::configFile, kEmptyFileName>,
     true},
    {"data", "DIR", "data folder (default: $XDG_DATA_HOME/velto-server)", nullptr,
     StoreNonEmpty<&ServerOptions::dataDir, kEmptyDataFolder>,
     false},
    {"database", "URL",
     "a PostgreSQL database (postgresql://...) shared with other\ninstances, instead of the data folder's SQLite file\n"
     "(default: $VELTO_DATABASE_URL, which keeps a password off\nthe command line)",
     nullptr, StoreNonEmpty<&ServerOptions::databaseUrl, kEmptyDatabaseUrl>, false},
    {"database-pool", "N", "database connections at most (default: 8)", nullptr,
     StoreWhole<&ServerOptions::databasePool, 64>, false},
    {"voice-node", "NODE",
     "serve voice as a node of the shared database's service:\nNAME, or NAME=HOST:PORT where clients reach its voice\n"
     "port (default: the listen address and the voice port);\nrooms are spread over the nodes that run",
     nullptr, StoreNonEmpty<&ServerOptions::voiceNode, kEmptyVoiceNode>, false},
    {"address", "ADDR", "address to listen on (default: 127.0.0.1)", nullptr,
     [](const std::string& text, ServerOptions* o, std::string* reason) {
         // Only a literal address is taken; a name such as "localhost" is refused.
         if (!g_hostname_is_ip_address(text.c_str())) {
             *reason = "not an IP address";
             return false;
         }
         o->address = text;
         return true;
     },
     false},
    {"http-port", "N", "REST port (default: 8080)", nullptr, StorePort<&ServerOptions::httpPort>, false},
    {"ws-port", "N", "chat WebSocket port (default: 3603)", nullptr, StorePort<&ServerOptions::wsPort>, false},
    {"voice-port", "N", "UDP voice port (default: 3602)", nullptr, StorePort<&ServerOptions::voicePort>, false},
    {"demo", nullptr, "seed a demo account, spaces, rooms and chat on first run", &ServerOptions::demo, nullptr, false},
    {"demo-password", "PW", "password of the demo accounts (default: $VELTO_DEMO_PASSWORD\nor VeltoDemo-2026!)",
     nullptr,
     [](const std::string& text, ServerOptions* o, std::string*) {
         o->demoPassword = text;
         return true;
     },
     false},
    {"google-standin", nullptr,
     "serve the local stand-in for Google sign-in, whose page\nsigns in anyone who types an e-mail (on with --demo)",
     &ServerOptions::googleStandin, nullptr, false},
    {"voice-open", nullptr, "let voice joins in without a voice ticket", &ServerOptions::voiceOpen, nullptr, false},
    {"header-timeout", "S", "seconds for a request's head (default: 10)", nullptr,
     StoreSeconds<&ServerOptions::headerTimeoutMs>, false},
    {"idle-timeout", "S", "seconds a kept-alive connection may wait for its next\nrequest (default: 15)", nullptr,
     StoreSeconds<&ServerOptions::idleTimeoutMs>, false},
    {"body-timeout", "S", "seconds for a request's body, and for a client to take an\nanswer (default: 60)", nullptr,
     StoreSeconds<&ServerOptions::bodyTimeoutMs>, false},
    {"max-connections", "N", "open connections at most (default: from the descriptor\nlimit, at most 4096)", nullptr,
     StoreWhole<&ServerOptions::maxConnections, 1000000>, false},
    {"log-file", "FILE", "also append the log to FILE; SIGHUP reopens it (for log\nrotation)", nullptr,
     StoreNonEmpty<&ServerOptions::logFile, kEmptyFileName>,
     false},
    {"tls-cert", "FILE", "serve HTTPS and WSS with this certificate chain (PEM)", nullptr,
     StoreNonEmpty<&ServerOptions::tlsCert, kEmptyFileName>, false},
    {"tls-key", "FILE", "the private key of --tls-cert (PEM)", nullptr,
     StoreNonEmpty<&ServerOptions::tlsKey, kEmptyFileName>, false},
    {"public-host", "NAME",
     "the host name or address clients use (the one in the\ncertificate); the service lists its chat and voice\n"
     "addresses under it (default: the --address, when it is\nnot 0.0.0.0 or ::)",
     nullptr,
     [](const std::string& text, ServerOptions* o, std::string* reason) {
         if (!IsHostName(text)) {
             *reason = "not a host name or address";
             return false;
         }
         o->publicHost = text;
         return true;
     },
     false},
};

// Names must match in full, so "http" does not find "http-port". The pointer leads into the
// constant table and stays valid for the whole run.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

// Stores one option's value; `shown` names it as the user wrote it
// ("--http-port" or "http-port"). A switch without a value is turned on.
bool ApplyOption(const OptionSpec& spec, const std::string& shown, const std::string* value, ServerOptions* options,
                 std::string* error) {
    std::string reason;
    if (spec.switchField) {
        bool on = true;
        // A null value leaves `on` at true, so "--demo" and "--demo=yes" do the same and
        // "--demo=no" turns it off.
        if (value && !ParseSwitch(*value, &on)) {
            *error = "expected yes or no for " + shown + ": " + *value;
            return false;
        }
        options->*spec.switchField = on;
        return true;
    }
    // A value must be present here. ReadCommandLine ensures it for rows with a valueName, and the
    // configuration file passes one with each key.
    if (!spec.parse(*value, options, &reason)) {
        *error = reason + " for " + shown + ": " + *value;
        return false;
    }
    return true;
}

std::string Trim(const std::string& text) {
    // The '\r' lets files with Windows line ends read the same as others.
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    // For blank text there is no position to cut from, and substr would throw on npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// One option of the command line, read but not applied yet.
struct GivenOption {
    const OptionSpec* spec;
    std::string shown;
    // Tells "--demo", which turns the switch on, from "--demo=", whose empty value is refused.
    bool hasValue;
    std::string value;
};

// Only collects: nothing is stored in the options here, so that ServerOptions_Parse can apply the
// list in two passes around the file. "--http-port=9000" and "--http-port 9000" give the same
// entry. A repeated option is kept twice, and the later one wins when applied.
bool ReadCommandLine(int argc, char** argv, std::vector<GivenOption>* given, std::string* error) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h") arg = "--help";
        GivenOption option{nullptr, arg, false, ""};
        // Only the first '=' splits, so a database URL with "=" in its parameters stays whole.
        size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            option.shown = arg.substr(0, equals);
            option.hasValue = true;
            option.value = arg.substr(equals + 1);
        }
        // An argument without the leading "--" gets no row, so a stray word is reported as an
        // unknown option.
        option.spec = option.shown.rfind("--", 0) == 0 ? FindOption(option.shown.substr(2)) : nullptr;
        if (!option.spec) {
            *error = "unknown option " + option.shown;
            return false;
        }
        // A switch does not take the next argument: in "--demo no" the "no" is read as an argument
        // of its own and refused.
        if (option.spec->valueName && !option.hasValue) {
            if (i + 1 >= argc) {
                *error = "missing value for " + option.shown;
                return false;
            }
            option.hasValue = true;
            // The next argument is taken as it stands, even when it starts with "--", and the
            // increment keeps the loop from reading it again.
            option.value = argv[++i];
        }
        given->push_back(option);
    }
    return true;
}

}  // namespace

// Applies each line as it is read, so after a failure the options still hold the values of the
// lines before it. Errors start with the file name and line number. Empty text is valid and
// changes nothing.
bool ServerOptions_ApplyConfigText(const std::string& text, const std::string& fileName, ServerOptions* options,
                                   std::string* error) {
    std::map<std::string, int> seenOnLine;
    int lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; start then moves past the end of the text and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        lineNumber++;
        // A comment takes a whole line. In "data = /srv/x # main" the value is all of "/srv/x #
        // main".
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;

        std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            *error = where + "expected `name = value`: " + line;
            return false;
        }
        std::string key = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        const OptionSpec* spec = FindOption(key);
        if (!spec) {
            *error = where + "unknown key " + (key.empty() ? "(empty)" : key);
            return false;
        }
        if (spec->commandLineOnly) {
            *error = where + key + " is only taken on the command line";
            return false;
        }
        // A repeated key is an error here, whereas on the command line the last one wins. emplace
        // leaves the existing entry alone, so the message names the line that set the key first.
        auto [seen, isNew] = seenOnLine.emplace(key, lineNumber);
        if (!isNew) {
            *error = where + key + " is already set on line " + std::to_string(seen->second);
            return false;
        }
        std::string valueError;
        // The value is passed even when empty, so a switch needs a word in the file: "demo =" is
        // refused, not read as on.
        if (!ApplyOption(*spec, key, &value, options, &valueError)) {
            *error = where + valueError;
            return false;
        }
    }
    return true;
}

bool ServerOptions_Parse(int argc, char** argv, ServerOptions* options, std::string* error) {
    const char* envPassword = getenv("VELTO_DEMO_PASSWORD");
    // A variable that is set but empty counts as not set.
    options->demoPassword = envPassword && *envPassword ? envPassword : kDefaultDemoPassword;
    const char* fast = getenv("VELTO_SERVER_FAST_KDF");
    options->fastKdf = fast && strcmp(fast, "1") == 0;
    const char* database = getenv("VELTO_DATABASE_URL");
    // Set before the other sources, so a URL from the file or the command line replaces it.
    if (database) options->databaseUrl = database;

    std::vector<GivenOption> given;
    if (!ReadCommandLine(argc, argv, &given, error)) return false;
    // The first pass applies only help and config, which decide whether a file is read and which
    // one.
    for (const GivenOption& option : given) {
        if (option.spec->commandLineOnly &&
            !ApplyOption(*option.spec, option.shown, option.hasValue ? &option.value : nullptr, options, error)) {
            return false;
        }
    }
    // A request for help skips the file, so a broken or unreadable one cannot get in the way.
    if (!options->help && !options->configFile.empty()) {
        gchar* contents = nullptr;
        gsize length = 0;
        GError* readError = nullptr;
        if (!g_file_get_contents(options->configFile.c_str(), &contents, &length, &readError)) {
            *error = std::string("cannot read the configuration file: ") + readError->message;
            g_error_free(readError);
            return false;
        }
        // Built with the length, so a zero byte in the file does not cut the text short.
        std::string text(contents, length);
        g_free(contents);
        if (!ServerOptions_ApplyConfigText(text, options->configFile, options, error)) return false;
    }
    // The second pass runs after the file, so with "http-port = 9000" in the file and
    // "--http-port=9100" given, the port is 9100.
    for (const GivenOption& option : given) {
        if (!option.spec->commandLineOnly &&
            !ApplyOption(*option.spec, option.shown, option.hasValue ? &option.value : nullptr, options, error)) {
            return false;
        }
    }
    // Only when no data folder was given: a system service's user may have
    // no home folder to look up.
    if (options->dataDir.empty()) options->dataDir = std::string(g_get_user_data_dir()) + "/velto-server";
    // Fails when just one of the two is set. Checked after all sources, so the certificate may
    // come from the file and the key from the command line.
    if (options->tlsCert.empty() != options->tlsKey.empty()) {
        *error = "--tls-cert and --tls-key go together";
        return false;
    }
    // Comes after both passes, so demo mode wins even over "--google-standin=no".
    if (options->demo) options->googleStandin = true;
    // A URL from the environment satisfies this too.
    if (!options->voiceNode.empty() && options->databaseUrl.empty()) {
        *error = "--voice-node needs a shared database (--database)";
        return false;
    }
    return true;
}

// The text is built on the first call and kept in a static, so the returned pointer stays valid
// for later use.
const char* ServerOptions_Usage() {
    static const std::string usage = [] {
        std::string text =
            "Usage: velto-server [options]\n"
            "Local Velto Voice Chat service: REST backend, chat WebSocket and UDP voice server.\n"
            "\n";
        const size_t column = 23;
        for (const OptionSpec& spec : kOptions) {
            std::string left = std::string("  --") + spec.name + (spec.valueName ? std::string(" ") + spec.valueName : "");
            // Pads the left part to the help column, keeping at least two spaces. "
            // --max-connections N" has 21 characters and just fits with 2; a longer one would push
            // its help text to the right.
            left += left.size() + 2 <= column ? std::string(column - left.size(), ' ') : "  ";
            text += left;
            for (const char* at = spec.help; *at; at++) {
                text += *at;
                // Indents a continuation line to the column where the help text starts.
                if (*at == '\n') text += std::string(column, ' ');
            }
            text += '\n';
        }
        return text;
    }();
    return usage.c_str();
}

// Gives the names without dashes, in table order, including those the configuration file may not
// set.
std::vector<std::string> ServerOptions_Names() {
    std::vector<std::string> names;
    for (const OptionSpec& spec : kOptions) names.push_back(spec.name);
    return names;
}
