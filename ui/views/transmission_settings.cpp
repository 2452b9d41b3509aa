// The settings tab's voice transmission section (see
// transmission_settings.h): the mode drop-down, the push-to-talk key
// drop-down, and notes on the shortcuts. UI thread only.
#include "ui/views/transmission_settings.h"

#include "ui/model/localization.h"
#include "ui/model/call_controls.h"
#include "ui/shell/global_shortcuts.h"

namespace {

/* --- Widgets --- */

GtkWidget* s_title_label = nullptr;
GtkWidget* s_desc_label = nullptr;
GtkWidget* s_mode_label = nullptr;
GtkWidget* s_mode_combo = nullptr;   // continuous, voice activity, push-to-talk (TransmitMode order)
GtkWidget* s_key_label = nullptr;
GtkWidget* s_key_combo = nullptr;    // push_to_talk_key_name order
GtkWidget* s_shortcut_note = nullptr;
GtkWidget* s_keys_hint = nullptr;    // the in-window shortcuts
bool s_filling = false;              // the drop-downs are set from the state, not by the user

// A row's position is cast straight to TransmitMode when picked and the mode is cast back to a
// position when shown, so these keys must stay in the enum's order.
constexpr const char* kModeKeys[] = {"transmit_continuous", "transmit_voice_activity", "transmit_push_to_talk"};

// Alignment start keeps the label at the left of its box, and xalign 0 keeps the lines of a
// wrapped text left-aligned within it.
GtkWidget* new_text(GtkWidget** slot, const char* key, const char* css_class, bool wrap) {
    GtkWidget* label = ui_keep_widget(slot, gtk_label_new(tr(key)));
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_add_css_class(label, css_class);
    gtk_label_set_wrap(GTK_LABEL(label), wrap);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

// The combo must exist already: callers fill its slot first, then pass it here to be placed after
// its label.
GtkWidget* new_choice_row(GtkWidget** label_slot, const char* key, GtkWidget* combo) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* label = new_text(label_slot, key, "settings-option-title", false);
    // The same minimum width in both rows lets the two drop-downs start at the same x.
    gtk_widget_set_size_request(label, 180, -1);
    gtk_box_append(GTK_BOX(row), label);
    gtk_widget_set_hexpand(combo, TRUE);
    ui_set_labelled_by(combo, label);
    gtk_box_append(GTK_BOX(row), combo);
    return row;
}

// Texts are translated as the list is built, so a language change needs a new list. The caller
// owns the reference returned.
GtkStringList* mode_items() {
    GtkStringList* items = gtk_string_list_new(nullptr);
    for (const char* key : kModeKeys) gtk_string_list_append(items, tr(key));
    return items;
}

void show_mode_items() {
    if (!s_mode_combo) return;
    // Swapping the model resets the selection, which notifies the handler at once; without the
    // flag, a language change would be taken for the user choosing a mode.
    s_filling = true;
    GtkStringList* items = mode_items();
    gtk_drop_down_set_model(GTK_DROP_DOWN(s_mode_combo), G_LIST_MODEL(items));
    // Setting the model takes the drop-down's own reference, so the one from mode_items is
    // released here.
    g_object_unref(items);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(s_mode_combo), static_cast<guint>(g_call_controls.mode));
    s_filling = false;
}

const char* shortcut_note_key() {
    switch (global_shortcuts_state()) {
        case GLOBAL_SHORTCUTS_BOUND: return "shortcuts_portal_bound";
        case GLOBAL_SHORTCUTS_ASKING: return "shortcuts_portal_asking";
        case GLOBAL_SHORTCUTS_REFUSED: return "shortcuts_portal_refused";
        default: return "shortcuts_portal_missing";
    }
}

/* --- Handlers --- */

void on_transmit_mode_selected(GObject* drop_down, GParamSpec*, gpointer) {
    if (s_filling) return;
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(drop_down));
    // With nothing selected GTK reports its invalid position, the largest guint, which this test
    // drops along with anything past the last mode.
    if (position > TRANSMIT_PUSH_TO_TALK) return;
    call_controls_choose_mode(static_cast<TransmitMode>(position));
    // Shows the mode the controls now hold and enables the key drop-down only for push-to-talk.
    refresh_transmission_section();
}

void on_push_to_talk_key_selected(GObject* drop_down, GParamSpec*, gpointer) {
    if (s_filling) return;
    // The row number is the key's index, because the list was filled by counting through the same
    // function. A null name leaves the current key alone.
    const char* name = push_to_talk_key_name(static_cast<int>(gtk_drop_down_get_selected(GTK_DROP_DOWN(drop_down))));
    if (name) call_controls_choose_push_to_talk_key(name);
}

}  // namespace

/* --- Building --- */

void append_transmission_section(GtkWidget* content) {
    UI_ASSERT_UI_THREAD();
    GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_add_css_class(section, "settings-section");
    gtk_box_append(GTK_BOX(section), new_text(&s_title_label, "transmit_title", "settings-title", false));
    gtk_box_append(GTK_BOX(section), new_text(&s_desc_label, "transmit_desc", "settings-description", true));

    // Unlike setting a model later, gtk_drop_down_new takes over the caller's reference, so
    // neither list is unreferenced in this function.
    GtkStringList* modes = mode_items();
    ui_keep_widget(&s_mode_combo, gtk_drop_down_new(G_LIST_MODEL(modes), nullptr));
    gtk_box_append(GTK_BOX(section), new_choice_row(&s_mode_label, "transmit_mode", s_mode_combo));

    GtkStringList* keys = gtk_string_list_new(nullptr);
    for (int i = 0; i < push_to_talk_key_count(); ++i) gtk_string_list_append(keys, push_to_talk_key_name(i));
    ui_keep_widget(&s_key_combo, gtk_drop_down_new(G_LIST_MODEL(keys), nullptr));
    gtk_box_append(GTK_BOX(section), new_choice_row(&s_key_label, "push_to_talk_key", s_key_combo));

    gtk_box_append(GTK_BOX(section), new_text(&s_shortcut_note, shortcut_note_key(), "settings-option-desc", true));
    gtk_box_append(GTK_BOX(section), new_text(&s_keys_hint, "shortcuts_in_window", "settings-option-desc", true));
    gtk_box_append(GTK_BOX(content), section);

    // The handlers are connected only after this first fill, so building the section never writes
    // a choice back to the controls.
    refresh_transmission_section();
    g_signal_connect(s_mode_combo, "notify::selected", G_CALLBACK(on_transmit_mode_selected), nullptr);
    g_signal_connect(s_key_combo, "notify::selected", G_CALLBACK(on_push_to_talk_key_selected), nullptr);
}

void refresh_transmission_section() {
    // May be called before the section is built; it then does nothing, and building it runs the
    // refresh again.
    if (!s_mode_combo || !s_key_combo) return;
    // GTK notifies synchronously within the set calls, so raising the flag around them is enough
    // to keep both handlers quiet.
    s_filling = true;
    gtk_drop_down_set_selected(GTK_DROP_DOWN(s_mode_combo), static_cast<guint>(g_call_controls.mode));
    const int key = push_to_talk_key_index(g_call_controls.push_to_talk_key);
    // A key name missing from the list (negative index) shows the first row, while the key held by
    // the controls stays as it was.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(s_key_combo), key >= 0 ? static_cast<guint>(key) : 0u);
    gtk_widget_set_sensitive(s_key_combo, g_call_controls.mode == TRANSMIT_PUSH_TO_TALK);
    s_filling = false;
}

void refresh_transmission_shortcut_note() {
    if (s_shortcut_note) gtk_label_set_text(GTK_LABEL(s_shortcut_note), tr(shortcut_note_key()));
}

/* --- Texts --- */

namespace {

// Rows hold the addresses of the slots, not the widgets, so the table can be set up before
// anything is built. The shortcut note has no row because its key depends on the desktop's current
// answer.
const UiTextRow kTransmissionTexts[] = {
    {&s_title_label, "transmit_title", UI_TEXT_LABEL},
    {&s_desc_label, "transmit_desc", UI_TEXT_LABEL},
    {&s_mode_label, "transmit_mode", UI_TEXT_LABEL},
    {&s_key_label, "push_to_talk_key", UI_TEXT_LABEL},
    {&s_keys_hint, "shortcuts_in_window", UI_TEXT_LABEL},
};

}  // namespace

const UiTextTable g_transmission_settings_texts = UI_TEXT_TABLE(kTransmissionTexts);

// The modes' items and the shortcut note are texts too.
void apply_transmission_settings_language() {
    ui_apply_text_table(g_transmission_settings_texts);
    // Replaces the drop-down's list, then selects the current mode again.
    show_mode_items();
    refresh_transmission_shortcut_note();
}
