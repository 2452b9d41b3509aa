// The call controls as the application's actions (see call_actions.h).
#include "ui/shell/call_actions.h"

#include <cstdio>
#include <cstring>

#include "ui/model/call_controls.h"
#include "ui/views/call_bar.h"

namespace {

// Connects three outside triggers to the call bar and the leave function: application actions, a
// command line option and the keys of the window. The actions sit in one table, which also decides
// which names the option accepts. The option handler runs in the second process, registers on the
// bus and forwards the name to the primary instance. The window's push-to-talk key bypasses the
// actions and keeps a flag between press and release, so that losing the focus can end the talking
// too.
void on_toggle_mute(GSimpleAction*, GVariant*, gpointer) { call_bar_toggle_mute(); }
void on_toggle_deafen(GSimpleAction*, GVariant*, gpointer) { call_bar_toggle_deafen(); }
void on_leave_call(GSimpleAction*, GVariant*, gpointer) { leave_voice_call(); }
void on_push_to_talk_press(GSimpleAction*, GVariant*, gpointer) { call_bar_set_push_to_talk(true); }
void on_push_to_talk_release(GSimpleAction*, GVariant*, gpointer) { call_bar_set_push_to_talk(false); }

const GActionEntry kCallActions[] = {
    {"toggle-mute", on_toggle_mute, nullptr, nullptr, nullptr, {}},
    {"toggle-deafen", on_toggle_deafen, nullptr, nullptr, nullptr, {}},
    {"leave-call", on_leave_call, nullptr, nullptr, nullptr, {}},
    {"push-to-talk-press", on_push_to_talk_press, nullptr, nullptr, nullptr, {}},
    {"push-to-talk-release", on_push_to_talk_release, nullptr, nullptr, nullptr, {}},
};

// Searches the registered table itself, so an action added there is accepted by --action as well;
// the name lists in the error and help texts are separate.
bool is_call_action(const char* name) {
    for (const GActionEntry& entry : kCallActions) {
        if (strcmp(entry.name, name) == 0) return true;
    }
    return false;
}

// "velto --action NAME": runs the action in the instance already running on
// this session bus and ends; starts no window of its own.
gint on_handle_local_options(GApplication* app, GVariantDict* options, gpointer) {
    const char* name = nullptr;
    // Returning -1 lets GApplication go on with its normal start; a value of 0 or more ends the
    // process with that exit status.
    if (!g_variant_dict_lookup(options, "action", "&s", &name)) return -1;
    if (!is_call_action(name)) {
        fprintf(stderr, "velto: unknown action \"%s\" (toggle-mute, toggle-deafen, leave-call, push-to-talk-press, "
                        "push-to-talk-release)\n", name);
        return 2;
    }
    GError* error = nullptr;
    // Whether another instance is the primary one is known only after registration, so this
    // precedes the remote check.
    if (!g_application_register(app, nullptr, &error)) {
        fprintf(stderr, "velto: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    // Not remote means this process has itself become the primary instance. Returning here ends it
    // before activation, so no window appears.
    if (!g_application_get_is_remote(app)) {
        fprintf(stderr, "velto: Velto Voice Chat is not running\n");
        return 1;
    }
    g_action_group_activate_action(G_ACTION_GROUP(app), name, nullptr);
    return 0;
}

// Held by the key in this window (the desktop's portal holds it otherwise).
bool s_held_by_window_key = false;

// Compares GDK key names exactly, case included: "a" and "A" are different keys. A keyval without
// a name matches nothing.
bool is_push_to_talk_key(guint keyval) {
    const char* name = gdk_keyval_name(keyval);
    return name && strcmp(name, g_call_controls.push_to_talk_key) == 0;
}

gboolean on_window_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer) {
    // In other modes the key passes on to the focused widget; TRUE below consumes it.
    if (g_call_controls.mode != TRANSMIT_PUSH_TO_TALK || !is_push_to_talk_key(keyval)) return FALSE;
    s_held_by_window_key = true;
    call_bar_set_push_to_talk(true);
    return TRUE;
}

void on_window_key_released(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer) {
    // Tests the flag, not the mode, so a mode switched while the key is down still lets the
    // release end the talking. A release without a press seen here is ignored.
    if (!is_push_to_talk_key(keyval) || !s_held_by_window_key) return;
    s_held_by_window_key = false;
    call_bar_set_push_to_talk(false);
}

// A key released in another window never reaches this one: letting go of
// the focus lets go of the key.
void on_window_active_changed(GObject* window, GParamSpec*, gpointer) {
    if (gtk_window_is_active(GTK_WINDOW(window)) || !s_held_by_window_key) return;
    s_held_by_window_key = false;
    call_bar_set_push_to_talk(false);
}

}  // namespace

void install_call_actions(GtkApplication* app) {
    g_action_map_add_action_entries(G_ACTION_MAP(app), kCallActions, G_N_ELEMENTS(kCallActions), nullptr);
    g_application_add_main_option(G_APPLICATION(app), "action", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_STRING,
                                  "Run a call action in the running app: toggle-mute, toggle-deafen, leave-call, "
                                  "push-to-talk-press, push-to-talk-release",
                                  "NAME");
    g_signal_connect(app, "handle-local-options", G_CALLBACK(on_handle_local_options), nullptr);
}

void install_call_shortcuts(GtkApplication* app, GtkWidget* window) {
    const char* const mute[] = {"<Control><Shift>m", nullptr};
    const char* const deafen[] = {"<Control><Shift>d", nullptr};
    gtk_application_set_accels_for_action(app, "app.toggle-mute", mute);
    gtk_application_set_accels_for_action(app, "app.toggle-deafen", deafen);
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the window sees the key before the focused child, so a text entry does
    // not receive the push-to-talk key as typing.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_window_key_pressed), nullptr);
    g_signal_connect(keys, "key-released", G_CALLBACK(on_window_key_released), nullptr);
    gtk_widget_add_controller(window, keys);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_window_active_changed), nullptr);
}
