// The GUI facade and the application window: the GTK application, its one
// window with the title bar, the style sheet, the page stack ("login",
// "register", "hub") and the page switches, message dialogs, and the
// registration of the core's callbacks. UI thread only, except
// GUI_UpdateAudioLevel (the capture thread stores one float).
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "backend/local_files.h"
#include "backend/request_queue.h"
#include "chat/chat_ws.h"
#include "core/app_state.h"
#include "core/debug_log.h"
#include "ui/kit/loading_popup.h"
#include "ui/views/login_page.h"
#include "ui/views/session_lifecycle.h"
#include "core/hub_log.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_create_popup.h"
#include "ui/views/space_users.h"
#include "ui/shell/language_ui.h"
#include "ui/model/localization.h"
#include "ui/views/person_volume_menu.h"
#include "ui/kit/ui_kit.h"
#include "ui/model/call_controls.h"
#include "ui/kit/alert_dialog.h"
#include "ui/shell/call_actions.h"
#include "ui/shell/global_shortcuts.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"
#include "ui/views/voice_join.h"
#include "ui/shell/voice_rejoin.h"
#include "ui/views/call_bar.h"
#include "ui/views/transmission_settings.h"

/* --- Module state --- */

GtkApplication* g_app = nullptr;
GtkWidget* g_window = nullptr;
GtkWidget* g_main_stack = nullptr;
GtkWidget* g_login_page = nullptr;
GtkWidget* g_register_page = nullptr;
GtkWidget* g_hub_page = nullptr;

std::atomic<float> g_audio_level{0.0f};
bool g_room_join_loading_active = false;

GuiConnectCallback g_on_connect = nullptr;
GuiJoinRoomCallback g_on_join_room = nullptr;
GuiLeaveRoomCallback g_on_leave_room = nullptr;
GuiLoopbackCallback g_on_loopback = nullptr;
GuiGainCallback g_on_gain = nullptr;
GuiVolumeCallback g_on_volume = nullptr;
GuiNoiseReductionCallback g_on_noise_reduction = nullptr;

namespace {

// The window's two repeating timers; removed with the window.
guint g_layout_timer_id = 0;
guint g_meter_timer_id = 0;

constexpr const char* kFallbackCss =
    "window { background-color: #1e1f22; }"
    "button { background-color: #313338; color: white; border-radius: 6px; padding: 10px; }"
    "button:hover { background-color: #404249; }"
    "entry { background-color: #1e1f22; color: white; border-radius: 8px; padding: 10px; }"
    ".suggested-action { background-color: #5865f2; }"
    ".login-container { background-color: #2b2d31; border-radius: 12px; padding: 32px; }";

void LoadCssFromString(GtkCssProvider* provider, const char* css) {
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(provider, css);
#else
    gtk_css_provider_load_from_data(provider, css, -1);
#endif
}

// The timers read widgets: they stop when the window goes (the widget
// references clear themselves).
void OnWindowDestroy(GtkWidget*, gpointer) {
    if (g_layout_timer_id) g_source_remove(g_layout_timer_id);
    if (g_meter_timer_id) g_source_remove(g_meter_timer_id);
    g_layout_timer_id = 0;
    g_meter_timer_id = 0;
    global_shortcuts_stop();
}

GtkWidget* CreateTitleBar() {
    GtkWidget* header = gtk_header_bar_new();
    gtk_widget_add_css_class(header, "app-titlebar");
    GtkWidget* title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(title), create_app_icon_image(20));
    GtkWidget* label = gtk_label_new("Velto Voice Chat");  // the product name, in every language
    gtk_widget_add_css_class(label, "app-titlebar-title");
    gtk_box_append(GTK_BOX(title), label);
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), title);
    return header;
}

void on_activate(GtkApplication* app, gpointer) {
    // A second launch on the same session bus only brings the window forward.
    if (g_window) {
        gtk_window_present(GTK_WINDOW(g_window));
        return;
    }
    load_local_settings();
    call_controls_load_settings();
    load_css();
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }

    // The installed icon carries the application id (desktop file, task bar).
    // A prefix the desktop does not search (say ~/opt/velto) still has it.
    char icons[512];
    GdkDisplay* display = gdk_display_get_default();
    if (display && ui_installed_share_path("icons", icons, sizeof(icons)) && g_file_test(icons, G_FILE_TEST_IS_DIR)) {
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons);
    }
    gtk_window_set_default_icon_name("com.tolvane.pro");
    ui_keep_widget(&g_window, gtk_application_window_new(app));
    g_signal_connect(g_window, "destroy", G_CALLBACK(OnWindowDestroy), nullptr);
    gtk_window_set_title(GTK_WINDOW(g_window), tr("app_window_title"));
    gtk_window_set_default_size(GTK_WINDOW(g_window), 900, 650);
    gtk_window_maximize(GTK_WINDOW(g_window));
    gtk_window_set_titlebar(GTK_WINDOW(g_window), CreateTitleBar());
    install_call_shortcuts(app, g_window);

    ui_keep_widget(&g_main_stack, gtk_stack_new());
    gtk_stack_set_transition_type(GTK_STACK(g_main_stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(g_main_stack), 200);

    gtk_stack_add_named(GTK_STACK(g_main_stack), ui_keep_widget(&g_login_page, create_login_page()), "login");
    gtk_stack_add_named(GTK_STACK(g_main_stack), ui_keep_widget(&g_register_page, create_register_page()),
                        "register");
    ui_keep_widget(&g_hub_page, create_hub_page());
    gtk_stack_add_named(GTK_STACK(g_main_stack), g_hub_page, "hub");

    apply_language_to_ui();

    // The window comes up at once; a stored session is confirmed behind the
    // login page, which gives way to the hub when the answer says so.
    gtk_stack_set_visible_child_name(GTK_STACK(g_main_stack), "login");
    login_page_restore_session();

    gtk_window_set_child(GTK_WINDOW(g_window), create_app_shell());
    update_login_layout_for_width(gtk_widget_get_width(g_window));

    g_layout_timer_id = g_timeout_add(250, update_login_layout_tick, nullptr);
    g_meter_timer_id = g_timeout_add(50, update_audio_meter, nullptr);
    global_shortcuts_start(g_call_controls.push_to_talk_key, refresh_transmission_shortcut_note);

    gtk_window_present(GTK_WINDOW(g_window));
}

// SIGTERM and SIGINT end the main loop, so the modules still shut down in order.
gboolean OnQuitSignal(gpointer) {
    if (g_app) g_application_quit(G_APPLICATION(g_app));
    return G_SOURCE_CONTINUE;
}

void on_alert_dialog_closed(int, gpointer) {
    g_idle_add(restore_main_window_focus_idle, nullptr);
    g_timeout_add(80, restore_main_window_focus_retry, GINT_TO_POINTER(4));
}

}  // namespace

/* --- Facade --- */

int GUI_Init(int argc, char** argv) {
    append_hub_click_log("[HUB][LOG] GUI_Init start");
    g_app = gtk_application_new("com.tolvane.pro", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(g_app, "activate", G_CALLBACK(on_activate), nullptr);
    install_call_actions(g_app);
    const guint termSource = g_unix_signal_add(SIGTERM, OnQuitSignal, nullptr);
    const guint intSource = g_unix_signal_add(SIGINT, OnQuitSignal, nullptr);
    const int status = g_application_run(G_APPLICATION(g_app), argc, argv);
    // The chat worker and the request threads hand their answers to this
    // main loop: they end before anything is cleaned up.
    chat_ws_stop();
    RequestQueue_Shutdown();
    g_source_remove(termSource);
    g_source_remove(intSource);
    return status;
}

void GUI_Cleanup() {
    // A quit by signal leaves the window alive; it goes with the application.
    if (g_window) gtk_window_destroy(GTK_WINDOW(g_window));
    g_clear_object(&g_app);
}

void GUI_UpdateConnectionState(int state) {
    // The join's outcome is known once the core reports anything but "connecting".
    const bool settled = state == STATE_DISCONNECTED || state == STATE_CONNECTED || state == STATE_IN_ROOM;
    if (g_room_join_loading_active && settled) {
        hide_loading_popup();
        g_room_join_loading_active = false;
    }
    voice_join_on_connection_state(state);
    call_bar_refresh();
}

void GUI_UpdateAudioLevel(float level) { g_audio_level.store(level, std::memory_order_relaxed); }

void GUI_UpdatePeerList(const Peer* peers, int count) {
    person_volumes_apply_to_call(peers, count);
    sync_hub_room_presence_from_peers(peers, count);
}

void GUI_ShowMessage(const char* title, const char* detail, int kind) {
    UI_ASSERT_UI_THREAD();
    if (!g_window) return;
    // A failure of an attempt to bring the call back: the banner says it.
    if (voice_rejoin_quiets_dialogs()) {
        DebugLog("Held back while reconnecting: %s: %s", title ? title : "", detail ? detail : "");
        return;
    }
    alert_dialog_show(GTK_WINDOW(g_window), kind, title, detail, nullptr, -1, -1, on_alert_dialog_closed, nullptr);
}

void GUI_SetConnectCallback(GuiConnectCallback callback) { g_on_connect = callback; }
void GUI_SetJoinRoomCallback(GuiJoinRoomCallback callback) { g_on_join_room = callback; }
void GUI_SetLeaveRoomCallback(GuiLeaveRoomCallback callback) { g_on_leave_room = callback; }
void GUI_SetLoopbackCallback(GuiLoopbackCallback callback) { g_on_loopback = callback; }
void GUI_SetGainCallback(GuiGainCallback callback) { g_on_gain = callback; }
void GUI_SetVolumeCallback(GuiVolumeCallback callback) { g_on_volume = callback; }
void GUI_SetNoiseReductionCallback(GuiNoiseReductionCallback callback) { g_on_noise_reduction = callback; }

/* --- Texts --- */

namespace {

const UiTextRow kShellTexts[] = {
    {&g_window, "app_window_title", UI_TEXT_WINDOW_TITLE},
};

}  // namespace

const UiTextTable g_shell_texts = UI_TEXT_TABLE(kShellTexts);

void apply_shell_language() { ui_apply_text_table(g_shell_texts); }

/* --- Pages, style and icon --- */

GtkWidget* create_app_shell() { return g_main_stack; }

void switch_to_hub_page() {
    if (!g_main_stack) return;
    gtk_stack_set_visible_child_name(GTK_STACK(g_main_stack), "hub");
    if (g_hub_notebook) gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 0);
    refresh_hub_user_profile();
    // A mode never chosen follows the service signed in to.
    call_controls_load_settings();
    refresh_transmission_section();
}

void switch_to_login_page() {
    if (g_main_stack) gtk_stack_set_visible_child_name(GTK_STACK(g_main_stack), "login");
}

void switch_to_register_page() {
    if (g_main_stack) gtk_stack_set_visible_child_name(GTK_STACK(g_main_stack), "register");
}

void load_css() {
    GtkCssProvider* provider = gtk_css_provider_new();
    char path[512];
    if (ui_find_resource("style.css", path, sizeof(path))) {
        gtk_css_provider_load_from_path(provider, path);
        g_print("CSS loaded from: %s\n", path);
    } else {
        LoadCssFromString(provider, kFallbackCss);
        g_print("Using fallback CSS\n");
    }
    if (GdkDisplay* display = gdk_display_get_default()) {
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(provider);
}

GtkWidget* create_app_icon_image(int size) {
    char path[512];
    GtkWidget* image = ui_find_resource("velto-app-icon.svg", path, sizeof(path))
                           ? gtk_image_new_from_file(path)
                           : gtk_image_new_from_icon_name("audio-headset-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(image), size);
    return image;
}
