// The GlobalShortcuts portal (see global_shortcuts.h): the version property
// says whether the desktop has it; then a session is created and the
// push-to-talk shortcut bound, each step answered by a Request object's
// Response signal, and the portal's Activated and Deactivated signals press
// and release push-to-talk. UI thread only.
#include "ui/shell/global_shortcuts.h"

#include <gio/gio.h>

#include <cstring>
#include <string>

#include "platform/text.h"
#include "ui/views/call_bar.h"

namespace {

// Binds one push-to-talk shortcut through a chain of asynchronous D-Bus calls: get the session
// bus, read the interface version, create a session, bind the shortcut. Each step starts the next
// from its callback, and module variables carry the connection, session handle and current watch
// between them. A failure ends the chain in the missing or refused state and tells the caller,
// while cancellation ends it silently. Once a session exists, the portal's signals drive the call
// bar until the stop function closes it and releases everything.
constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kShortcutId[] = "push-to-talk";
// Ten seconds limits the wait for a method's direct reply. The user's decision comes later as a
// Response signal and is not bound by it.
constexpr int kCallTimeoutMs = 10000;

GDBusConnection* s_bus = nullptr;
// Shared by the calls of the chain; non-null also marks that the start has happened.
GCancellable* s_cancel = nullptr;
GlobalShortcutsState s_state = GLOBAL_SHORTCUTS_ASKING;
void (*s_changed)() = nullptr;
std::string s_preferred_key;
// Empty until the portal has answered CreateSession; the stop function closes a session only when
// this is set.
std::string s_session_handle;
// One id is enough because the requests run one after another.
guint s_response_watch = 0;
guint s_activated_watch = 0;
guint s_deactivated_watch = 0;
unsigned s_token_counter = 0;

// The state is stored before the callback runs, so a callback that asks for it reads the new
// value.
void set_state(GlobalShortcutsState state) {
    s_state = state;
    if (s_changed) s_changed();
}

// Zero means no watch, so calling this twice is harmless. It needs s_bus, which must therefore
// outlive the watches.
void unwatch(guint* watch) {
    if (*watch && s_bus) g_dbus_connection_signal_unsubscribe(s_bus, *watch);
    *watch = 0;
}

// A request's object path is known before the call: the portal builds it from
// our unique bus name and the token we hand it. Watching first means the
// answer cannot come before the watch.
std::string request_path_for(const char* token) {
    // With the unique name ":1.42" and the token "velto1" the result is
    // "/org/freedesktop/portal/desktop/request/1_42/velto1".
    std::string sender = g_dbus_connection_get_unique_name(s_bus) + 1;  // without the ':'
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

typedef void (*ResponseHandler)(guint32 response, GVariant* results);

void on_request_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer handler) {
    // The watch is dropped before the handler runs, because the handler may start the next request
    // and store a new id here; unwatching afterwards would remove that new watch.
    unwatch(&s_response_watch);
    guint32 response = 2;
    GVariant* results = nullptr;
    // The "@" hands over a reference to the dictionary, released after the handler; a handler that
    // wants to keep a value must copy it.
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    reinterpret_cast<ResponseHandler>(handler)(response, results);
    if (results) g_variant_unref(results);
}

// A fresh token per request; the Response of its path goes to handler.
std::string watch_next_request(ResponseHandler handler, char* token, size_t token_size) {
    // The counter makes each path differ from the one before, so a late Response to an earlier
    // request does not match the new watch.
    Text_Format(token, token_size, "velto%u", ++s_token_counter);
    const std::string path = request_path_for(token);
    unwatch(&s_response_watch);
    s_response_watch = g_dbus_connection_signal_subscribe(
        s_bus, kPortalName, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_request_response, reinterpret_cast<gpointer>(handler), nullptr);
    return path;
}

// A call whose reply is only the request path: a failure ends the binding.
void on_request_call_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    // Cancellation comes from the stop function, which has already removed the watches, so there
    // is no state to report.
    if (cancelled) return;
    // The call failed, so its Response is no longer awaited.
    unwatch(&s_response_watch);
    set_state(GLOBAL_SHORTCUTS_REFUSED);
}

void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer) {
    const gchar* session = nullptr;
    const gchar* shortcut = nullptr;
    // The "&" strings point into parameters and are valid only during this call; the timestamp and
    // options are skipped.
    g_variant_get(parameters, "(&o&sta{sv})", &session, &shortcut, nullptr, nullptr);
    // The subscription covers the portal's object, not one session, so the session and shortcut id
    // are compared here.
    if (!session || s_session_handle != session || !shortcut || strcmp(shortcut, kShortcutId) != 0) return;
    // The same handler serves both signals: "Activated" presses, "Deactivated" releases.
    call_bar_set_push_to_talk(strcmp(member, "Activated") == 0);
}

void watch_shortcut_signals() {
    for (auto [watch, member] : {std::pair{&s_activated_watch, "Activated"}, std::pair{&s_deactivated_watch, "Deactivated"}}) {
        *watch = g_dbus_connection_signal_subscribe(s_bus, kPortalName, kShortcutsInterface, member, kPortalPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut_signal, nullptr,
                                                    nullptr);
    }
}

/* --- The steps --- */

void on_bind_response(guint32 response, GVariant*) {
    // Response 0 means success; other values, such as a dialog the user cancelled, count as
    // refused.
    set_state(response == 0 ? GLOBAL_SHORTCUTS_BOUND : GLOBAL_SHORTCUTS_REFUSED);
}

void bind_push_to_talk() {
    char token[32];
    // The watch comes first and fills the token that the options must carry; with another token
    // the answer would arrive on an unwatched path.
    watch_next_request(on_bind_response, token, sizeof(token));
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("Push to talk"));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(s_preferred_key.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // Ending the inner builder hands its dictionary to the outer one, so neither needs freeing
    // here.
    g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&shortcut));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    g_dbus_connection_call(s_bus, kPortalName, kPortalPath, kShortcutsInterface, "BindShortcuts",
                           g_variant_new("(o@a(sa{sv})s@a{sv})", s_session_handle.c_str(),
                                         g_variant_builder_end(&shortcuts), "", g_variant_builder_end(&options)),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, s_cancel,
                           on_request_call_done, nullptr);
}

void on_session_response(guint32 response, GVariant* results) {
    const gchar* handle = nullptr;
    if (response != 0 || !results || !g_variant_lookup(results, "session_handle", "&s", &handle)) {
        set_state(GLOBAL_SHORTCUTS_REFUSED);
        return;
    }
    // Copied, since the handle points into results, which the caller releases on return.
    s_session_handle = handle;
    // Subscribed before binding, so that a press right after the binding is not missed.
    watch_shortcut_signals();
    bind_push_to_talk();
}

void create_session() {
    char token[32];
    watch_next_request(on_session_response, token, sizeof(token));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    // One token can serve both options because requests and sessions have separate object paths.
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token));
    g_dbus_connection_call(s_bus, kPortalName, kPortalPath, kShortcutsInterface, "CreateSession",
                           g_variant_new("(@a{sv})", g_variant_builder_end(&options)), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, s_cancel, on_request_call_done, nullptr);
}

// The interface's version property answers only where the portal implements it.
void on_version_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        // An error or a timeout counts as no support.
        if (!cancelled) set_state(GLOBAL_SHORTCUTS_MISSING);
        return;
    }
    // The version number is not looked at: that an answer came is enough.
    g_variant_unref(reply);
    create_session();
}

void on_bus_ready(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (!cancelled) set_state(GLOBAL_SHORTCUTS_MISSING);
        return;
    }
    // Takes over the reference from g_bus_get_finish; the stop function releases it.
    s_bus = bus;
    g_dbus_connection_call(s_bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, s_cancel, on_version_done, nullptr);
}

}  // namespace

void global_shortcuts_start(const char* preferred_key, void (*changed)()) {
    if (s_cancel) return;  // once per run
    s_changed = changed;
    // Copied, because the key is used only when the binding step is reached, long after this call
    // has returned.
    s_preferred_key = preferred_key ? preferred_key : "";
    s_cancel = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, s_cancel, on_bus_ready, nullptr);
}

GlobalShortcutsState global_shortcuts_state() { return s_state; }

void global_shortcuts_stop() {
    // Cancelled calls still run their callbacks later from the main loop; those see the cancelled
    // error and return without touching the state.
    if (s_cancel) g_cancellable_cancel(s_cancel);
    unwatch(&s_response_watch);
    unwatch(&s_activated_watch);
    unwatch(&s_deactivated_watch);
    if (s_bus && !s_session_handle.empty()) {
        // Sent without a callback or s_cancel, which is already cancelled and would stop this call
        // too.
        g_dbus_connection_call(s_bus, kPortalName, s_session_handle.c_str(), "org.freedesktop.portal.Session", "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    s_session_handle.clear();
    s_changed = nullptr;
    // Last, since unsubscribing and the Close call above need the connection.
    g_clear_object(&s_bus);
    g_clear_object(&s_cancel);
}
