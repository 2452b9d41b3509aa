// The per-person volume menu (see person_volume_menu.h). UI thread only.
#include "ui/views/person_volume_menu.h"

#include <cstring>

#include "backend/local_files.h"
#include "backend/person_volumes.h"
#include "core/peer_roster.h"
#include "core/talker_playback.h"
#include "platform/text.h"
#include "ui/model/session_lifecycle_state.h"
#include "ui/shell/hub_page.h"
#include "ui/model/person_volume_state.h"
#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"
#include "voice/network.h"

namespace {

constexpr char kPersonNameKey[] = "person-name";
constexpr size_t kNameSize = 64;

/* --- Widgets --- */

// Parented to the spaces list, which outlives the rows: a speaking change
// rebuilds the rows while the menu is open.
GtkWidget* s_popover = nullptr;
GtkWidget* s_scale = nullptr;
GtkWidget* s_mute = nullptr;
// This is a copy because the row that supplied the name may be rebuilt while the menu is open, and
// the row's own string is freed with it.
char s_name[kNameSize];

/* --- Applying --- */

// What the menu shows for the person now: remembered by user id, else what the call has.
PersonVolume shown_volume(const char* name) {
    // A gain of exactly 0 reads as muted. It no longer tells which level was set before, so 100
    // stands in for the percentage. Other gains are rounded to the nearest percent: 1.25 gives
    // 125. A person who is not among the peers counts as gain 1.0, which is 100 % and not muted.
    char user_id[64];
    if (hub_person_user_id(name, user_id, sizeof(user_id))) return person_volume_get(user_id);
    const Peer* peer = FindPeerByUsername(name);
    PersonVolume volume;
    float gain = peer ? TalkerPlayback_PeerGain(peer->id) : 1.0f;
    volume.muted = gain == 0.0f;
    volume.percent = volume.muted ? 100 : static_cast<int>(gain * 100.0f + 0.5f);
    return volume;
}

// The two halves are independent. The settings file is written only when the name resolves to a
// user id and person_volume_set returns true, while the call's gain is set whenever a peer has
// that name. Without a user id the change therefore reaches the call but is not remembered.
void apply(const char* name, PersonVolume volume) {
    char user_id[64];
    if (hub_person_user_id(name, user_id, sizeof(user_id)) && person_volume_set(user_id, volume)) {
        save_local_settings();
    }
    if (const Peer* peer = FindPeerByUsername(name)) TalkerPlayback_SetPeerGain(peer->id, person_volume_gain(volume));
}

/* --- Handlers --- */

PersonVolume menu_volume() {
    // Both widgets are read together, so a change to one carries the other's present state along.
    // The scale's value is a double and is rounded, for example 62.6 to 63. A missing widget
    // counts as 100 % or not muted.
    PersonVolume volume;
    volume.percent = s_scale ? static_cast<int>(gtk_range_get_value(GTK_RANGE(s_scale)) + 0.5) : 100;
    volume.muted = s_mute && gtk_check_button_get_active(GTK_CHECK_BUTTON(s_mute));
    return volume;
}

void on_person_volume_changed(GtkRange*, gpointer) { apply(s_name, menu_volume()); }
void on_person_mute_toggled(GtkCheckButton*, gpointer) { apply(s_name, menu_volume()); }

// Zero means that no handler is connected to the list.
gulong s_list_unrealize_handler = 0;

// The pointer is saved first because the slots are cleared before the popover is unparented, so a
// nested call finds nothing left to do. The list outlives the menu, so its handler must be
// disconnected here, or every opened menu would leave one more behind.
void forget_menu() {
    GtkWidget* popover = s_popover;
    ui_keep_widget(&s_popover, nullptr);
    ui_keep_widget(&s_scale, nullptr);
    ui_keep_widget(&s_mute, nullptr);
    if (s_list_unrealize_handler && g_servers_list) g_signal_handler_disconnect(g_servers_list, s_list_unrealize_handler);
    s_list_unrealize_handler = 0;
    if (popover) gtk_widget_unparent(popover);
}

void on_person_volume_closed(GtkPopover*, gpointer) { forget_menu(); }

// The list going away (the window closes) with the menu open: the list
// would take the popover for one of its rows.
void on_servers_list_unrealize(GtkWidget*, gpointer) { forget_menu(); }

/* --- Building --- */

void build_menu(double x, double y) {
    ui_keep_widget(&s_popover, gtk_popover_new());
    gtk_widget_set_parent(s_popover, g_servers_list);
    gtk_popover_set_autohide(GTK_POPOVER(s_popover), TRUE);
    const GdkRectangle point{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(s_popover), &point);
    g_signal_connect(s_popover, "closed", G_CALLBACK(on_person_volume_closed), nullptr);
    // This connection is on the list and not on the popover, so it does not end with the menu;
    // forget_menu needs the id to remove it.
    s_list_unrealize_handler = g_signal_connect(g_servers_list, "unrealize", G_CALLBACK(on_servers_list_unrealize), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    ui_set_margin_all(box, 8);
    GtkWidget* title = gtk_label_new(s_name);
    gtk_widget_add_css_class(title, "settings-option-title");
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(box), title);
    GtkWidget* label = gtk_label_new(tr("person_volume_label"));
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(box), label);

    PersonVolume volume = shown_volume(s_name);
    ui_keep_widget(&s_scale, gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, kPersonVolumeMaxPercent, 5));
    gtk_widget_set_size_request(s_scale, 200, -1);
    gtk_scale_add_mark(GTK_SCALE(s_scale), 100, GTK_POS_BOTTOM, "100 %");
    gtk_scale_set_value_pos(GTK_SCALE(s_scale), GTK_POS_RIGHT);
    // The value is set before "value-changed" is connected, so opening the menu neither changes
    // the gain nor writes the settings file. The mute button below follows the same order.
    gtk_range_set_value(GTK_RANGE(s_scale), volume.percent);
    g_signal_connect(s_scale, "value-changed", G_CALLBACK(on_person_volume_changed), nullptr);
    gtk_box_append(GTK_BOX(box), s_scale);

    ui_keep_widget(&s_mute, gtk_check_button_new_with_label(tr("person_volume_mute")));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(s_mute), volume.muted);
    g_signal_connect(s_mute, "toggled", G_CALLBACK(on_person_mute_toggled), nullptr);
    gtk_box_append(GTK_BOX(box), s_mute);
    gtk_popover_set_child(GTK_POPOVER(s_popover), box);
}

}  // namespace

// The row owns its copy of the name, and g_free runs when the row goes or is marked again. A null
// name is stored as an empty string, which person_volume_menu_open_for_row treats like an unmarked
// row.
void person_volume_mark_row(GtkWidget* row, const char* name) {
    g_object_set_data_full(G_OBJECT(row), kPersonNameKey, g_strdup(name ? name : ""), g_free);
}

bool person_volume_menu_open_for_row(GtkWidget* row, double x, double y) {
    UI_ASSERT_UI_THREAD();
    const char* name = row ? static_cast<const char*>(g_object_get_data(G_OBJECT(row), kPersonNameKey)) : nullptr;
    if (!name || !*name || !g_servers_list) return false;
    // Our own row, or one mixed stream: the row's other menu, if any.
    if (strcmp(name, get_shown_display_name()) == 0 || !Network_VoiceCodecIsOpus()) return false;
    if (s_popover) gtk_popover_popdown(GTK_POPOVER(s_popover));  // its "closed" clears it
    // The name must be in place before build_menu, which reads it for the title and for the
    // starting volume.
    Text_Copy(s_name, sizeof(s_name), name);
    build_menu(x, y);
    gtk_popover_popup(GTK_POPOVER(s_popover));
    return true;
}

void person_volumes_apply_to_call(const Peer* peers, int count) {
    UI_ASSERT_UI_THREAD();
    for (int i = 0; i < count; ++i) {
        char user_id[64];
        // People without a peer id or a known user id are skipped and keep the gain they have.
        if (!peers[i].id[0] || !hub_person_user_id(peers[i].username, user_id, sizeof(user_id))) continue;
        TalkerPlayback_SetPeerGain(peers[i].id, person_volume_gain(person_volume_get(user_id)));
    }
}

GtkWidget* person_volume_menu_scale_for_test() { return s_scale; }
GtkWidget* person_volume_menu_mute_for_test() { return s_mute; }
