// velto-server: the local Velto Voice Chat service. One main loop serves the
// REST backend and the chat WebSocket; the UDP voice server runs its own
// threads. Prints "velto-server ready" once every listener is bound and
// exits with status 2 when a port cannot be bound.
#include "server/chat_ws.h"
#include "server/demo_seed.h"
#include "server/google_signin.h"
#include "server/http_api.h"
#include "server/server_crypto.h"
#include "server/server_options.h"
#include "server/service_log.h"
#include "server/session_auth.h"
#include "server/store.h"

#include "server/voice/voice_server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>

static const int kExitBindFailed = 2;

static gboolean OnStopSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

static SoupServer* Listen(const ServerOptions& options, int port, const char* what) {
    SoupServer* server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "velto-server ", nullptr));
    if (port == options.httpPort) {
        HttpApiConfig config{options.address, options.httpPort};
        HttpApi_Attach(server, config);
        ChatWs_Attach(server, "/ws");
    } else {
        ChatWs_Attach(server, nullptr);
    }
    GSocketAddress* address = g_inet_socket_address_new_from_string(options.address.c_str(), port);
    GError* error = nullptr;
    gboolean ok = address && soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
    if (address) g_object_unref(address);
    if (!ok) {
        fprintf(stderr, "velto-server: cannot listen for %s on %s:%d: %s\n", what, options.address.c_str(), port,
                error ? error->message : "bad address");
        ServiceLog("Error: cannot listen for %s on %s:%d", what, options.address.c_str(), port);
        g_clear_error(&error);
        g_object_unref(server);
        return nullptr;
    }
    ServiceLog("%s listening on %s:%d", what, options.address.c_str(), port);
    return server;
}

static void StopServer(SoupServer* server) {
    if (!server) return;
    soup_server_disconnect(server);
    g_object_unref(server);
}

int main(int argc, char** argv) {
    ServerOptions options;
    std::string error;
    if (!ServerOptions_Parse(argc, argv, &options, &error)) {
        fprintf(stderr, "velto-server: %s\n\n%s", error.c_str(), ServerOptions_Usage());
        return 1;
    }
    if (options.help) {
        fputs(ServerOptions_Usage(), stdout);
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!ServerCrypto_Init(options.fastKdf)) {
        fprintf(stderr, "velto-server: libsodium failed to start\n");
        return 1;
    }
    bool isNew = false;
    if (!Store_Open(options.dataDir, &isNew)) return 1;
    ServiceLog("data folder %s%s", options.dataDir.c_str(), isNew ? " (new)" : "");
    SessionAuth_Init();
    if (options.demo && !DemoSeed_Run(isNew, options.demoPassword)) {
        Store_Close();
        return 1;
    }

    int status = 0;
    SoupServer* http = nullptr;
    SoupServer* chat = nullptr;
    bool voiceStarted = false;
    http = Listen(options, options.httpPort, "REST");
    if (http && options.wsPort != options.httpPort) chat = Listen(options, options.wsPort, "chat WebSocket");
    if (!http || (!chat && options.wsPort != options.httpPort)) status = kExitBindFailed;
    if (status == 0) {
        voiceStarted = VoiceServer_Start(options.address.c_str(), options.voicePort);
        if (!voiceStarted) {
            fprintf(stderr, "velto-server: cannot bind the voice port %s:%d\n", options.address.c_str(),
                    options.voicePort);
            status = kExitBindFailed;
        }
    }

    if (status == 0) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        guint term = g_unix_signal_add(SIGTERM, OnStopSignal, loop);
        guint interrupt = g_unix_signal_add(SIGINT, OnStopSignal, loop);
        fputs("velto-server ready\n", stdout);
        fflush(stdout);
        g_main_loop_run(loop);
        g_source_remove(term);
        g_source_remove(interrupt);
        g_main_loop_unref(loop);
        ServiceLog("stopping");
    }

    ChatWs_CloseAll();
    StopServer(chat);
    StopServer(http);
    if (voiceStarted) VoiceServer_Stop();
    SessionAuth_Cleanup();
    GoogleSignin_Cleanup();
    Store_Close();
    ServiceLog("velto-server stopped");
    return status;
}
