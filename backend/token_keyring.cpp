// The session token in the Secret Service (see token_keyring.h).
#include "backend/token_keyring.h"

#include <libsecret/secret.h>

#include <cstring>
#include <deque>
#include <string>

#include "core/debug_log.h"
#include "platform/text.h"

namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

const SecretSchema kSessionSchema = {
    "com.tolvane.pro.Session",
    SECRET_SCHEMA_NONE,
    {
        {"backend_url", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

enum class Kind { Store, Lookup, Delete };

// One asked operation; the token is wiped when it is done.
struct Operation {
    Kind kind;
    std::string backend_url;
    std::string username;
    std::string token;
    KeyringDone done;
    void* data;
    GMainContext* context;  // where the caller wants its answer (owned reference)
};

/* --- Queue --- */

// Operations wait here; the front one runs. Touched on the UI thread only.
std::deque<Operation*> s_queue;

void wipe(std::string* text) {
    if (!text->empty()) explicit_bzero(text->data(), text->size());
    text->clear();
}

void start_front();

// Ends the front operation with its outcome and starts the next.
void finish_front(KeyringOutcome outcome, const char* token) {
    Operation* operation = s_queue.front();
    // Still in front while its caller hears the answer: an operation asked
    // from the callback waits behind it instead of starting beside it.
    if (operation->done) operation->done(outcome, token, operation->data);
    s_queue.pop_front();
    wipe(&operation->token);
    g_main_context_unref(operation->context);
    delete operation;
    if (!s_queue.empty()) start_front();
}

// No Secret Service to ask (none on the bus, none it can start, no bus at
// all) tells apart from a service that answered no.
KeyringOutcome outcome_of_error(const GError* error) {
    if (!error) return KEYRING_REFUSED;  // a dismissed prompt ends without an error
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return KEYRING_UNAVAILABLE;
            default:
                return KEYRING_REFUSED;
        }
    }
    // Connecting to the bus itself failed.
    if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED) return KEYRING_UNAVAILABLE;
    return KEYRING_REFUSED;
}

void log_failure(const char* what, KeyringOutcome outcome, const GError* error) {
    if (outcome == KEYRING_UNAVAILABLE) return;  // the session file's code says what it does instead
    DebugLog("Warning: Keyring %s failed: %s", what, error ? error->message : "refused");
}

/* --- Callbacks of libsecret --- */

void on_stored(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    const bool stored = secret_password_store_finish(result, &error);
    KeyringOutcome outcome = stored ? KEYRING_OK : outcome_of_error(error);
    if (!stored) log_failure("store", outcome, error);
    g_clear_error(&error);
    finish_front(outcome, nullptr);
}

void on_looked_up(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    gchar* token = secret_password_lookup_finish(result, &error);
    KeyringOutcome outcome = token ? KEYRING_OK : error ? outcome_of_error(error) : KEYRING_NOT_FOUND;
    if (!token && error) log_failure("lookup", outcome, error);
    g_clear_error(&error);
    finish_front(outcome, token);
    if (token) secret_password_free(token);  // wipes it
}

void on_deleted(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    const bool deleted = secret_password_clear_finish(result, &error);
    KeyringOutcome outcome = deleted ? KEYRING_OK : error ? outcome_of_error(error) : KEYRING_NOT_FOUND;
    if (error) log_failure("delete", outcome, error);
    g_clear_error(&error);
    finish_front(outcome, nullptr);
}

/* --- Running one operation --- */

// Runs on the caller's context, so libsecret answers there too.
gboolean run_front_idle(gpointer) {
    Operation* operation = s_queue.front();
    const char* url = operation->backend_url.c_str();
    const char* user = operation->username.c_str();
    g_main_context_push_thread_default(operation->context);
    switch (operation->kind) {
        case Kind::Store: {
            char label[256];
            Text_Format(label, sizeof(label), "Velto Voice Chat session of %s at %s", user, url);
            secret_password_store(&kSessionSchema, SECRET_COLLECTION_DEFAULT, label, operation->token.c_str(),
                                  nullptr, on_stored, nullptr, "backend_url", url, "username", user, nullptr);
            break;
        }
        case Kind::Lookup:
            secret_password_lookup(&kSessionSchema, nullptr, on_looked_up, nullptr, "backend_url", url, "username",
                                   user, nullptr);
            break;
        case Kind::Delete:
            secret_password_clear(&kSessionSchema, nullptr, on_deleted, nullptr, "backend_url", url, "username",
                                  user, nullptr);
            break;
    }
    g_main_context_pop_thread_default(operation->context);
    return G_SOURCE_REMOVE;
}

void start_front() {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, run_front_idle, nullptr, nullptr);
    g_source_attach(source, s_queue.front()->context);
    g_source_unref(source);
}

void enqueue(Kind kind, const char* backend_url, const char* username, const char* token, KeyringDone done,
             void* data) {
    auto* operation = new Operation{kind, backend_url ? backend_url : "", username ? username : "",
                                    token ? token : "", done, data, g_main_context_ref_thread_default()};
    s_queue.push_back(operation);
    if (s_queue.size() == 1) start_front();
}

bool bus_knows_name(GDBusConnection* bus, const char* method, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method,
                                                  name ? g_variant_new("(s)", name) : nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    bool known = false;
    if (name) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        known = owned;
    } else {
        GVariantIter* names = nullptr;
        const char* each = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (!known && g_variant_iter_next(names, "&s", &each)) known = strcmp(each, kSecretServiceName) == 0;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return known;
}

}  // namespace

bool keyring_available() {
    // Only a session bus that runs already: without one GLib would start a
    // bus of its own (through X11), and with it a keyring nobody unlocked.
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !address[0]) {
        char* user_bus = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
        const bool running = g_file_test(user_bus, G_FILE_TEST_EXISTS);
        g_free(user_bus);
        if (!running) return false;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const bool available = bus_knows_name(bus, "NameHasOwner", kSecretServiceName) ||
                           bus_knows_name(bus, "ListActivatableNames", nullptr);
    g_object_unref(bus);
    return available;
}

void keyring_store_token(const char* backend_url, const char* username, const char* token, KeyringDone done,
                         void* data) {
    enqueue(Kind::Store, backend_url, username, token, done, data);
}

void keyring_lookup_token(const char* backend_url, const char* username, KeyringDone done, void* data) {
    enqueue(Kind::Lookup, backend_url, username, nullptr, done, data);
}

void keyring_delete_token(const char* backend_url, const char* username, KeyringDone done, void* data) {
    enqueue(Kind::Delete, backend_url, username, nullptr, done, data);
}

int keyring_pending_operations() { return static_cast<int>(s_queue.size()); }
