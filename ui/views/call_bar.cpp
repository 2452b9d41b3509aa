// The call bar (see call_bar.h): one row of widgets owned here, redrawn
// from the call's state and the controls, and a one-second timer for the
// connection quality. UI thread only.
#include "ui/views/call_bar.h"

#include "audio/audio.h"
#include "core/debug_log.h"
#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_users.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/model/call_bar_state.h"
#include "ui/model/call_controls.h"
#include "ui/shell/gui_shell.h"
#include "ui/model/settings_tab_state.h"
#include "ui/model/voice_join_state.h"
#include "ui/shell/voice_rejoin.h"
#include "voice/network.h"

namespace {

/* --- Widgets --- */

GtkWidget* s_bar = nullptr;
GtkWidget* s_title_label = nullptr;     // "Voice connected"
GtkWidget* s_where_label = nullptr;     // "<room> · <space>"
GtkWidget* s_quality_icon = nullptr;    // good / fair / poor, the figures in its tooltip
GtkWidget* s_audio_failed_label = nullptr;
GtkWidget* s_open_settings_btn = nullptr;
GtkWidget* s_mute_btn = nullptr;
GtkWidget* s_deafen_btn = nullptr;
GtkWidget* s_leave_btn = nullptr;

constexpr guint kQualityIntervalMs = 1000;
// Source id of the quality timer, 0 when none runs. It is set when the bar is built and cleared
// when the bar is destroyed.
guint s_quality_timer = 0;
// The visibility found by the last refresh. Comparing it with the new one tells the start of a
// call from a redraw within the same call.
bool s_was_visible = false;
// The last sample: redraws between the timer's ticks show it, so the window
// of the lost share stays kCallQualityWindowSeconds long.
CallQuality s_quality = {CALL_QUALITY_GOOD, 0, 0.0};

/* --- Drawing --- */

void show_toggle(GtkWidget* button, bool on, const char* on_icon, const char* off_icon, const char* on_key,
                 const char* off_key) {
    // The shortcuts and the language change also lead here, so the button may not exist; the
    // controls' state still holds without it.
    if (!button) return;
    // The icon shows the present state while the tooltip names what a click would do: with the
    // microphone muted, the muted symbol comes with the "call_bar_unmute" text.
    gtk_button_set_icon_name(GTK_BUTTON(button), on ? on_icon : off_icon);
    ui_set_tooltip_name(button, tr(on ? on_key : off_key));
    if (on) {
        gtk_widget_add_css_class(button, "call-control-on");
    } else {
        gtk_widget_remove_css_class(button, "call-control-on");
    }
}

// Both toggles are redrawn from g_call_controls, whichever of them changed, so the buttons keep no
// state of their own.
void show_controls() {
    const CallControls& c = g_call_controls;
    show_toggle(s_mute_btn, c.muted, "microphone-sensitivity-muted-symbolic", "audio-input-microphone-symbolic",
                "call_bar_unmute", "call_bar_mute");
    show_toggle(s_deafen_btn, c.deafened, "audio-volume-muted-symbolic", "audio-headphones-symbolic",
                "call_bar_undeafen", "call_bar_deafen");
}

void show_quality(const CallQuality& quality) {
    if (!s_quality_icon) return;
    gtk_image_set_from_icon_name(GTK_IMAGE(s_quality_icon), call_quality_icon_name(quality.level));
    char tooltip[192];
    format_call_quality_tooltip(quality, tooltip, sizeof(tooltip));
    ui_set_tooltip_name(s_quality_icon, tooltip);
}

// Takes one new sample and keeps it in s_quality for later redraws. Only the timer's tick calls
// this: a call from a redraw would add samples between the seconds and shorten the window the lost
// share is measured over.
void sample_quality() {
    NetworkQualityCounters counters{};
    Network_GetQualityCounters(&counters);
    s_quality = sample_call_quality(counters);
    show_quality(s_quality);
}

// The timer runs for as long as the bar exists, in a call or not. A hidden bar takes no samples,
// so nothing has to start or stop the timer with each call.
gboolean call_quality_tick(gpointer) {
    if (s_bar && gtk_widget_get_visible(s_bar)) sample_quality();
    return G_SOURCE_CONTINUE;
}

// GLib keeps a timeout until it is removed, so without this the tick would go on after the bar is
// gone. Clearing the id keeps it from being removed twice.
void on_call_bar_destroy(GtkWidget*, gpointer) {
    if (s_quality_timer) g_source_remove(s_quality_timer);
    s_quality_timer = 0;
}

// The local user's own marks and dot under the room follow the controls.
void redraw_local_presence() {
    // The marks are set before the presence is synced below, so that the rows drawn there can
    // already show them.
    set_hub_local_call_marks(g_call_controls.muted, g_call_controls.deafened);
    // Muting ends the speaking mark at once, without waiting for the audio side to report silence.
    if (g_call_controls.muted) g_is_speaking = false;
    if (g_hub_presence_room_id[0]) sync_hub_room_presence_from_peers(nullptr, 0);
}

// The shared tail of both toggles, run after g_call_controls has changed: the controls take effect
// first, then the buttons and the user's own row under the room are drawn from the same values.
void after_control_change() {
    call_controls_apply();
    show_controls();
    redraw_local_presence();
}

/* --- Handlers --- */

void on_call_mute_clicked(GtkButton*, gpointer) { call_bar_toggle_mute(); }
void on_call_deafen_clicked(GtkButton*, gpointer) { call_bar_toggle_deafen(); }
void on_call_leave_clicked(GtkButton*, gpointer) { leave_voice_call(); }

void on_call_open_settings_clicked(GtkButton*, gpointer) {
    // GTK counts notebook pages from 0, so 1 is the second tab, the settings. Changing the order
    // of the hub's tabs means changing this number.
    if (g_hub_notebook) gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);
}

/* --- Building --- */

GtkWidget* new_control_button(GtkWidget** slot, const char* icon, const char* key, GCallback on_clicked) {
    GtkWidget* button = ui_keep_widget(slot, gtk_button_new_from_icon_name(icon));
    gtk_widget_add_css_class(button, "call-control");
    // For mute and deafen this tooltip is only the initial one: show_controls replaces it
    // according to the state. The leave button keeps its text until the language changes.
    ui_set_tooltip_name(button, tr(key));
    g_signal_connect(button, "clicked", on_clicked, nullptr);
    return button;
}

GtkWidget* new_bar_label(GtkWidget** slot, const char* text, const char* css_class) {
    GtkWidget* label = ui_keep_widget(slot, gtk_label_new(text));
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_add_css_class(label, css_class);
    // Room and space names can be long; they are cut with an ellipsis so that they do not push the
    // buttons out of the row.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    return label;
}

}  // namespace

GtkWidget* create_call_bar() {
    UI_ASSERT_UI_THREAD();
    ui_keep_widget(&s_bar, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12));
    gtk_widget_add_css_class(s_bar, "call-bar");
    ui_set_margins(s_bar, 24, 24, 6, 12);

    ui_keep_widget(&s_quality_icon, gtk_image_new_from_icon_name(call_quality_icon_name(CALL_QUALITY_GOOD)));
    gtk_widget_add_css_class(s_quality_icon, "call-quality");
    gtk_box_append(GTK_BOX(s_bar), s_quality_icon);

    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(texts), new_bar_label(&s_title_label, tr("call_bar_connected"), "call-bar-title"));
    gtk_box_append(GTK_BOX(texts), new_bar_label(&s_where_label, "", "settings-option-desc"));
    gtk_box_append(GTK_BOX(s_bar), texts);

    GtkWidget* warning = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // This box takes the row's spare width and so keeps the buttons at the far end. A refresh
    // hides only the label and button inside it, never the box, so the buttons stay put when there
    // is no warning.
    gtk_widget_set_hexpand(warning, TRUE);
    gtk_widget_set_halign(warning, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(warning), new_bar_label(&s_audio_failed_label, tr("call_bar_audio_failed"), "call-bar-warning"));
    ui_keep_widget(&s_open_settings_btn, gtk_button_new_with_label(tr("call_bar_open_settings")));
    gtk_widget_add_css_class(s_open_settings_btn, "btn-primary");
    g_signal_connect(s_open_settings_btn, "clicked", G_CALLBACK(on_call_open_settings_clicked), nullptr);
    gtk_box_append(GTK_BOX(warning), s_open_settings_btn);
    gtk_box_append(GTK_BOX(s_bar), warning);

    gtk_box_append(GTK_BOX(s_bar), new_control_button(&s_mute_btn, "audio-input-microphone-symbolic", "call_bar_mute",
                                                      G_CALLBACK(on_call_mute_clicked)));
    gtk_box_append(GTK_BOX(s_bar), new_control_button(&s_deafen_btn, "audio-headphones-symbolic", "call_bar_deafen",
                                                      G_CALLBACK(on_call_deafen_clicked)));
    gtk_box_append(GTK_BOX(s_bar), new_control_button(&s_leave_btn, "call-stop-symbolic", "call_bar_leave",
                                                      G_CALLBACK(on_call_leave_clicked)));
    gtk_widget_add_css_class(s_leave_btn, "destructive-action");

    s_quality_timer = g_timeout_add(kQualityIntervalMs, call_quality_tick, nullptr);
    g_signal_connect(s_bar, "destroy", G_CALLBACK(on_call_bar_destroy), nullptr);
    gtk_widget_set_visible(s_bar, FALSE);
    return s_bar;
}

void call_bar_refresh() {
    UI_ASSERT_UI_THREAD();
    // The marks go to the room at every join (a new session), and after changes.
    call_controls_apply();
    CallBarView view;
    describe_call_bar(&view);
    // Only the change from hidden to visible starts the quality afresh, so a new call does not
    // open with the last call's figures. A refresh in mid-call, after a mute for example, finds
    // both flags true and keeps the sample.
    if (view.visible && !s_was_visible) {
        reset_call_quality();
        s_quality = CallQuality{CALL_QUALITY_GOOD, 0, 0.0};
    }
    // Noted before the check for the widget, so the start of a call is tracked even while no bar
    // is built.
    s_was_visible = view.visible;
    if (!s_bar) return;
    gtk_widget_set_visible(s_bar, view.visible);
    if (!view.visible) return;
    char where[160];
    // A call in "Lobby" of the space "Team" reads "Lobby · Team"; without a space name it is
    // "Lobby" alone, with no dangling separator.
    if (view.space_name[0]) {
        Text_Format(where, sizeof(where), "%s · %s", view.room_name, view.space_name);
    } else {
        Text_Copy(where, sizeof(where), view.room_name);
    }
    gtk_label_set_text(GTK_LABEL(s_where_label), where);
    gtk_widget_set_visible(s_audio_failed_label, view.audio_failed);
    gtk_widget_set_visible(s_open_settings_btn, view.audio_failed);
    show_controls();
    // Draws the last sample again and takes no new one; the next tick brings fresh figures.
    show_quality(s_quality);
}

/* --- The controls --- */

void call_bar_toggle_mute() {
    call_controls_toggle_mute();
    DebugLog("Mute: %s", g_call_controls.muted ? "ON" : "OFF");
    after_control_change();
}

void call_bar_toggle_deafen() {
    call_controls_toggle_deafen();
    DebugLog("Deafen: %s", g_call_controls.deafened ? "ON" : "OFF");
    after_control_change();
}

void call_bar_set_push_to_talk(bool held) {
    // A held key may report its press again and again; only a real change is logged and passed on.
    // The buttons are not redrawn, as they show nothing but muted and deafened.
    if (g_call_controls.push_to_talk_held == held) return;
    DebugLog("Push-to-talk: %s", held ? "pressed" : "released");
    call_controls_set_push_to_talk(held);
}

void leave_voice_call() {
    UI_ASSERT_UI_THREAD();
    // Either sign of a call is enough. While a rejoin waits, g_is_connected stays true though the
    // session may already be closed, and the user must still be able to leave.
    if (!g_is_connected && !Network_IsConnected()) return;
    // This comes before the disconnect: it forgets the room to return to, so the session ending
    // below is not taken for a lost one and no pending attempt brings the user back.
    voice_rejoin_cancel();  // also a call that was coming back
    // The leave message needs the session, so it goes out before the session is closed.
    if (g_on_leave_room) g_on_leave_room();
    Network_Disconnect();  // the core marks itself disconnected and stops the audio
    Audio_Stop();
    g_is_connected = false;
    g_is_speaking = g_was_speaking = false;
    clear_hub_room_presence();
    // Comes last, so that the bar is drawn from the state after the call and not from flags still
    // to be cleared.
    call_bar_refresh();
}

/* --- Texts --- */

namespace {

// Only texts that do not depend on state belong here. A row for mute or deafen would put back the
// "off" wording while the control is on; the room and space line holds names, which are not
// translated.
const UiTextRow kCallBarTexts[] = {
    {&s_title_label, "call_bar_connected", UI_TEXT_LABEL},
    {&s_audio_failed_label, "call_bar_audio_failed", UI_TEXT_LABEL},
    {&s_open_settings_btn, "call_bar_open_settings", UI_TEXT_BUTTON},
    {&s_leave_btn, "call_bar_leave", UI_TEXT_TOOLTIP},
};

}  // namespace

// A const at namespace scope is private to its source file in C++; the extern declaration in
// call_bar.h is what makes this table visible to others.
const UiTextTable g_call_bar_texts = UI_TEXT_TABLE(kCallBarTexts);

// The toggles' tooltips and the quality's follow their state.
void apply_call_bar_language() {
    ui_apply_text_table(g_call_bar_texts);
    show_controls();
    show_quality(s_quality);
}
