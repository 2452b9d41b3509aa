// velto-server: the local Velto Voice Chat service. One main loop serves the
// REST backend and the chat WebSocket; the UDP voice server runs its own
// threads. Prints "velto-server ready" once every listener is bound and
// exits with status 2 when a port cannot be bound. SIGTERM and SIGINT stop
// it cleanly (connections closed, the store closed); SIGHUP reopens the log
// file, for log rotation.
#include "server/chat_ws.h"
#include "server/connection_slots.h"
#include "server/demo_seed.h"
#include "server/google_signin.h"
#include "server/http_api.h"
#include "server/http_server.h"
#include "server/instance_notices.h"
#include "server/log_sink.h"
#include "server/server_crypto.h"
#include "server/server_options.h"
#include "server/service_info.h"
#include "server/service_log.h"
#include "server/session_auth.h"
#include "server/signin_throttle.h"
#include "server/store.h"
#include "server/stream_transport.h"
#include "server/voice_nodes.h"

#include "server/voice/voice_server.h"
#include "server/voice/voice_keys.h"
#include "server/voice/voice_tickets.h"

#include <glib-unix.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

// Starts the service step by step, runs the GLib main loop until SIGTERM or SIGINT, and then takes
// it down. Failures before the listeners are opened return 1 at once. A port that cannot be bound
// only sets the status, so control skips the main loop and falls through to the same shutdown as a
// normal stop. Command-line options feed the connection limits, timeouts and voice settings, which
// are put in place before the first port opens.
static const int kExitBindFailed = 2;
// Descriptors kept for everything but client connections: the database and
// its journal, the voice socket, the listeners, logs, the main loop's own.
static const rlim_t kReservedDescriptors = 64;
// Bounds the automatically chosen cap; a positive --max-connections is not cut down to it.
static const size_t kMaxConnectionsCeiling = 4096;
static const size_t kMaxConnectionsPerAddress = 64;

static gboolean OnStopSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    // Keeps the source installed, so the ids that main removes after the loop are still valid.
    return G_SOURCE_CONTINUE;
}

static gboolean OnReopenLogSignal(gpointer logFile) {
    const std::string& path = *static_cast<const std::string*>(logFile);
    std::string error;
    if (path.empty()) {
        ServiceLog("SIGHUP: no log file to reopen (--log-file is not set)");
    } else if (LogSink_ReopenFile(&error)) {
        ServiceLog("log file reopened: %s", path.c_str());
    } else {
        ServiceLog("Error: %s", error.c_str());  // the old file stays in use
    }
    return G_SOURCE_CONTINUE;
}

static bool Listen(const ServerOptions& options, int port, const char* what) {
    HttpListenerConfig config;
    config.address = options.address;
    config.port = port;
    config.webSocket = ChatWs_Accept;
    config.tls = !options.tlsCert.empty();
    if (port == options.httpPort) {
        // The REST port also serves the chat on /ws.
        config.handler = HttpApi_Handle;
        config.bodyCap = HttpApi_BodyCap;
        config.bodyGate = HttpApi_BodyGate;
    } else {
        config.webSocketOnEveryPath = true;
    }
    std::string error;
    if (!HttpServer_Listen(config, &error)) {
        ServiceLog("Error: cannot listen for %s on %s:%d: %s", what, options.address.c_str(), port, error.c_str());
        return false;
    }
    ServiceLog("%s listening on %s:%d%s", what, options.address.c_str(), port, config.tls ? " (TLS)" : "");
    return true;
}

// Instances over one store count each other's sign-in attempts: each tells
// the others through a notice that names this instance, so it does not
// count its own twice. Accounts too long for a notice are counted here only.
static std::string g_instanceId;
static const size_t kMaxSharedAccountBytes = 320;
static const char* const kSignInEventWords[] = {"admitted", "given-back", "succeeded"};

static void ShareSignInEvent(SignInEvent event, const std::string& address, const std::string& account) {
    if (account.size() > kMaxSharedAccountBytes) return;
    InstanceNotices_Publish("signin", {g_instanceId, kSignInEventWords[static_cast<int>(event)], address, account});
}

static void ShareSignInThrottle() {
    if (!Store_Shared()) return;
    g_instanceId = ServerCrypto_NewId("ins_");
    SignInThrottle_SetShareHook(ShareSignInEvent);
    InstanceNotices_On("signin", 4, [](const std::vector<std::string>& words) {
        if (words[0] == g_instanceId) return;
        for (int event = 0; event < 3; event++) {
            if (words[1] == kSignInEventWords[event])
                SignInThrottle_CountElsewhere(static_cast<SignInEvent>(event), words[2], words[3],
                                              g_get_monotonic_time());
        }
    });
}

// Raises the soft descriptor limit to the hard one; returns the limit in force.
static rlim_t RaiseDescriptorLimit() {
    rlimit limit{};
    // If the limit cannot be read, 1024 is assumed so that a cap can still be worked out.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If raising fails, limit keeps the old values and the lower soft limit is what gets
        // reported.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // An unlimited setting is reported as 1048576, a finite number the caller can do arithmetic
    // with.
    return limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
}

// The connection cap stays below the descriptor limit, so that the service
// never runs out of descriptors for its own work.
static void LimitConnections(const ServerOptions& options) {
    rlim_t descriptors = RaiseDescriptorLimit();
    // Taking at most half keeps the unsigned subtraction below from wrapping when the limit is
    // under 64. A limit of 1024 reserves 64 and leaves 960; a limit of 40 reserves 20 and leaves
    // 20.
    rlim_t reserve = std::min(kReservedDescriptors, descriptors / 2);
    size_t safe = std::min<size_t>(kMaxConnectionsCeiling, static_cast<size_t>(descriptors - reserve));
    // Zero or a negative option means the computed value is used.
    size_t cap = options.maxConnections > 0 ? static_cast<size_t>(options.maxConnections) : safe;
    // Only a warning: the operator's larger value is still the one configured.
    if (cap > safe) {
        ServiceLog("Warning: --max-connections %zu is more than the descriptor limit %llu leaves room for (%zu)", cap,
                   static_cast<unsigned long long>(descriptors), safe);
    }
    ConnectionSlots_Configure(cap, kMaxConnectionsPerAddress);
    ServiceLog("descriptor limit %llu; at most %zu connections, %zu from one address",
               static_cast<unsigned long long>(descriptors), cap, kMaxConnectionsPerAddress);
}

// What the voice server did over the run, for the operator (and the soak bench).
static void LogVoiceStats() {
    VoiceServerStats stats;
    if (!VoiceServer_GetStats(&stats)) return;
    double meanUs = stats.ticks ? static_cast<double>(stats.tickWorkMicrosTotal) / static_cast<double>(stats.ticks) : 0;
    ServiceLog("voice: %llu ticks, tick work mean %.0f us, max %u us; %llu frames mixed, %llu forwarded; %llu datagrams "
               "in, %llu dropped; voice threads %.2f s of CPU",
               static_cast<unsigned long long>(stats.ticks), meanUs, stats.tickWorkMicrosMax,
               static_cast<unsigned long long>(stats.audioPacketsSent),
               static_cast<unsigned long long>(stats.audioPacketsForwarded),
               static_cast<unsigned long long>(stats.datagramsReceived),
               static_cast<unsigned long long>(stats.datagramsDropped), stats.threadCpuSeconds);
}

int main(int argc, char** argv) {
    ServerOptions options;
    std::string error;
    if (!ServerOptions_Parse(argc, argv, &options, &error)) {
        fprintf(stderr, "velto-server: %s\n(velto-server --help lists the options)\n", error.c_str());
        return 1;
    }
    if (options.help) {
        fputs(ServerOptions_Usage(), stdout);
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!options.logFile.empty() && !LogSink_OpenFile(options.logFile, &error)) {
        fprintf(stderr, "velto-server: %s\n", error.c_str());
        return 1;
    }
    if (!options.configFile.empty()) ServiceLog("options read from %s", options.configFile.c_str());
    if (!ServerCrypto_Init(options.fastKdf)) {
        ServiceLog("Error: libsodium failed to start");
        return 1;
    }
    if (!options.tlsCert.empty() && !StreamTransport_LoadTls(options.tlsCert, options.tlsKey, &error)) {
        fprintf(stderr, "velto-server: cannot load the TLS certificate %s and key %s: %s\n", options.tlsCert.c_str(),
                options.tlsKey.c_str(), error.c_str());
        return 1;
    }
    bool isNew = false;
    if (options.databaseUrl.empty()) {
        if (!Store_Open(options.dataDir, &isNew)) return 1;
        ServiceLog("data folder %s%s", options.dataDir.c_str(), isNew ? " (new)" : "");
    } else {
        if (!Store_OpenShared(options.databaseUrl, options.databasePool, &isNew)) return 1;
        ServiceLog("shared PostgreSQL database%s, at most %d connections", isNew ? " (new)" : "",
                   options.databasePool);
    }
    VoiceNode voiceNode;
    if (!options.voiceNode.empty() &&
        !VoiceNodes_ParseOption(options.voiceNode, options.address + ":" + std::to_string(options.voicePort), &voiceNode,
                                &error)) {
        fprintf(stderr, "velto-server: %s\n", error.c_str());
        Store_Close();
        return 1;
    }
    ChatWs_ListenToOtherInstances();
    ShareSignInThrottle();
    if (!InstanceNotices_Start()) {
        Store_Close();
        return 1;
    }
    // Instances over one store check each other's voice tickets and seal
    // with each other's voice keys.
    if (Store_Shared()) {
        VoiceTickets_UseTable(Store_VoiceTicketTable());
        VoiceKeys_UseTable(Store_VoiceKeyTable());
    }
    SessionAuth_Init();
    if (options.demo && !DemoSeed_Run(isNew, options.demoPassword)) {
        Store_Close();
        return 1;
    }

    if (options.googleStandin) {
        ServiceLog("Warning: the Google sign-in stand-in is on: its page signs in whoever types the e-mail of an "
                   "account it made, without any password");
    }
    VoiceTickets_SetRequired(!options.voiceOpen);
    if (options.voiceOpen) ServiceLog("Warning: voice joins need no voice ticket (--voice-open)");
    LimitConnections(options);
    HttpServer_SetTimeouts({options.headerTimeoutMs, options.idleTimeoutMs, options.bodyTimeoutMs});
    HttpApi_Configure({options.publicHost.empty() ? options.address : options.publicHost, options.httpPort,
                       options.googleStandin, !options.tlsCert.empty()});
    ServiceInfoConfig info;
    info.publicHost = options.publicHost.empty() ? ServiceInfo_HostForAddress(options.address) : options.publicHost;
    info.tls = !options.tlsCert.empty();
    info.httpPort = options.httpPort;
    info.voicePort = options.voicePort;
    ServiceInfo_Configure(info);

    int status = 0;
    bool voiceStarted = false;
    bool listening = Listen(options, options.httpPort, "REST");
    if (listening && options.wsPort != options.httpPort) listening = Listen(options, options.wsPort, "chat WebSocket");
    if (!listening) status = kExitBindFailed;
    if (status == 0) {
        voiceStarted = VoiceServer_Start(options.address.c_str(), options.voicePort);
        if (!voiceStarted) status = kExitBindFailed;  // the voice server logged why
    }

    if (status == 0) VoiceNodes_Start(options.voiceNode.empty() ? nullptr : &voiceNode);
    if (status == 0) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        guint term = g_unix_signal_add(SIGTERM, OnStopSignal, loop);
        guint interrupt = g_unix_signal_add(SIGINT, OnStopSignal, loop);
        guint hangup = g_unix_signal_add(SIGHUP, OnReopenLogSignal, &options.logFile);
        fputs("velto-server ready\n", stdout);
        fflush(stdout);
        g_main_loop_run(loop);
        g_source_remove(term);
        g_source_remove(interrupt);
        g_source_remove(hangup);
        g_main_loop_unref(loop);
        ServiceLog("stopping");
    }

    VoiceNodes_Stop();
    ChatWs_CloseAll();
    HttpServer_StopAll();
    if (voiceStarted) {
        LogVoiceStats();
        VoiceServer_Stop();
    }
    SessionAuth_Cleanup();
    GoogleSignin_Cleanup();
    Store_Close();
    StreamTransport_UnloadTls();
    ServiceLog("velto-server stopped");
    LogSink_CloseFile();
    return status;
}
