// The hub's settings tab (see settings_tab.h): six sections built top to
// bottom, their handlers, and the 50 ms meter tick. UI thread only.
#include "ui/views/settings_tab.h"

#include <algorithm>
#include <cmath>

#include "audio/audio.h"
#include "backend/local_files.h"
#include "ui/views/session_lifecycle.h"
#include "ui/views/space_users.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/language_ui.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_shell.h"
#include "ui/model/settings_tab_state.h"
#include "ui/model/voice_join_state.h"
#include "ui/views/transmission_settings.h"
#include "voice/network.h"

/* --- Widgets --- */

GtkWidget* g_input_device_combo = nullptr;
GtkWidget* g_output_device_combo = nullptr;
GtkWidget* g_input_volume_scale = nullptr;
GtkWidget* g_output_volume_scale = nullptr;
GtkWidget* g_audio_meter = nullptr;
GtkWidget* g_test_audio_btn = nullptr;
GtkWidget* g_noise_reduction_switch = nullptr;
GtkWidget* g_notifications_switch = nullptr;
GtkWidget* g_notifications_title_label = nullptr;
GtkWidget* g_notifications_label = nullptr;
GtkWidget* g_language_combo = nullptr;
GtkWidget* g_logout_btn = nullptr;
GtkWidget* g_devices_title_label = nullptr;
GtkWidget* g_input_device_label = nullptr;
GtkWidget* g_output_device_label = nullptr;
GtkWidget* g_volume_title_label = nullptr;
GtkWidget* g_input_volume_label = nullptr;
GtkWidget* g_output_volume_label = nullptr;
GtkWidget* g_meter_label = nullptr;
GtkWidget* g_test_title_label = nullptr;
GtkWidget* g_test_desc_label = nullptr;
GtkWidget* g_processing_title_label = nullptr;
GtkWidget* g_noise_label = nullptr;
GtkWidget* g_noise_desc_label = nullptr;
GtkWidget* g_language_title_label = nullptr;
GtkWidget* g_language_desc_label = nullptr;
GtkWidget* g_account_title_label = nullptr;
GtkWidget* g_account_desc_label = nullptr;

namespace {

/* --- Building blocks --- */

GtkWidget* new_label(GtkWidget** slot, const char* key, const char* css_class) {
    // The slot lets the text table reach the label again after a language change. The key has to
    // match the slot's row in kSettingsTexts, or the wording would change at the first
    // relabelling.
    GtkWidget* label = ui_keep_widget(slot, gtk_label_new(tr(key)));
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    // Null adds no class; append_row() uses that for its plain row labels.
    if (css_class) gtk_widget_add_css_class(label, css_class);
    return label;
}

// A text that wraps at its box's width.
GtkWidget* new_wrapping_label(GtkWidget** slot, const char* key, const char* css_class) {
    GtkWidget* label = new_label(slot, key, css_class);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    // The start alignment from new_label() places the widget, while this places the text inside
    // it, which shows when the label is wider than its lines.
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

GtkWidget* new_description(GtkWidget** slot, const char* key) {
    return new_wrapping_label(slot, key, "settings-description");
}

// A section's button, at the start edge.
GtkWidget* new_section_button(GtkWidget** slot, const char* key, const char* css_class, GCallback on_clicked) {
    GtkWidget* button = ui_keep_widget(slot, gtk_button_new_with_label(tr(key)));
    gtk_widget_add_css_class(button, css_class);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    // Handlers get null as user data, so they work on the global widgets and state.
    g_signal_connect(button, "clicked", on_clicked, nullptr);
    return button;
}

// The title goes in first and the section is returned, so whatever the caller appends lands below
// the title, 12 px apart.
GtkWidget* new_section(GtkWidget* parent, GtkWidget** title_slot, const char* title_key) {
    GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_add_css_class(section, "settings-section");
    gtk_box_append(GTK_BOX(section), new_label(title_slot, title_key, "settings-title"));
    gtk_box_append(GTK_BOX(parent), section);
    return section;
}

// A row: a 180 px label, then the control, which takes the rest.
void append_row(GtkWidget* section, GtkWidget** label_slot, const char* key, GtkWidget* control) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* label = new_label(label_slot, key, nullptr);
    // This is a minimum, not a fixed width. Labels that fit leave their controls lined up at 180 +
    // 12 = 192 px from the row's start; a longer translation widens its label and moves that row's
    // control alone.
    gtk_widget_set_size_request(label, 180, -1);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);  // the text too starts at the row's start
    gtk_box_append(GTK_BOX(row), label);
    gtk_widget_set_hexpand(control, TRUE);
    ui_set_labelled_by(control, label);
    gtk_box_append(GTK_BOX(row), control);
    gtk_box_append(GTK_BOX(section), row);
}

GtkWidget* new_device_dropdown(GtkWidget** slot) {
    // The drop-down takes over the reference to the new string list, so there is nothing to
    // release here. The list starts empty and fill_device_dropdown() puts another in its place.
    return ui_keep_widget(slot, gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(nullptr)), nullptr));
}

GtkWidget* new_volume_scale(GtkWidget** slot) {
    // The scale runs in percent-like steps of 1 from 0 to 200, and the handlers convert its value
    // with volume_scale_to_linear() before passing it on.
    GtkWidget* scale = ui_keep_widget(slot, gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 200, 1));
    gtk_range_set_value(GTK_RANGE(scale), 100);
    return scale;
}

/* --- Sections --- */

void build_devices_section(GtkWidget* content) {
    GtkWidget* section = new_section(content, &g_devices_title_label, "devices_title");
    // Both rows must exist before the refresh below, which returns without filling either
    // drop-down while one of them is null.
    append_row(section, &g_input_device_label, "input_device", new_device_dropdown(&g_input_device_combo));
    append_row(section, &g_output_device_label, "output_device", new_device_dropdown(&g_output_device_combo));
    // Filled first, so that filling them calls no handler.
    refresh_audio_device_dropdowns();
    g_signal_connect(g_input_device_combo, "notify::selected", G_CALLBACK(on_input_device_selected), nullptr);
    g_signal_connect(g_output_device_combo, "notify::selected", G_CALLBACK(on_output_device_selected), nullptr);
}

void build_volume_section(GtkWidget* content) {
    GtkWidget* section = new_section(content, &g_volume_title_label, "volume_title");
    append_row(section, &g_input_volume_label, "input_volume", new_volume_scale(&g_input_volume_scale));
    append_row(section, &g_output_volume_label, "output_volume", new_volume_scale(&g_output_volume_scale));
    // Connected after new_volume_scale() has set 100, so building the tab reports no volume change
    // to the core.
    g_signal_connect(g_input_volume_scale, "value-changed", G_CALLBACK(on_input_volume_changed), nullptr);
    g_signal_connect(g_output_volume_scale, "value-changed", G_CALLBACK(on_output_volume_changed), nullptr);
    // The interval matches what meter_value() returns, so a level needs no further scaling: 0.25
    // fills a quarter of the bar.
    ui_keep_widget(&g_audio_meter, gtk_level_bar_new_for_interval(0.0, 1.0));
    gtk_widget_add_css_class(g_audio_meter, "audio-meter");
    gtk_widget_set_valign(g_audio_meter, GTK_ALIGN_CENTER);
    append_row(section, &g_meter_label, "input_level", g_audio_meter);
}

void build_audio_test_section(GtkWidget* content) {
    GtkWidget* section = new_section(content, &g_test_title_label, "audio_test_title");
    gtk_box_append(GTK_BOX(section), new_description(&g_test_desc_label, "audio_test_desc"));
    // The start text is right for a test that is not running; from then on show_audio_test_state()
    // sets the label, which is why the button has no row in the text table.
    gtk_box_append(GTK_BOX(section), new_section_button(&g_test_audio_btn, "audio_test_start", "test-audio-btn",
                                                        G_CALLBACK(on_test_audio_clicked)));
}

void build_processing_section(GtkWidget* content) {
    GtkWidget* section = new_section(content, &g_processing_title_label, "processing_title");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    // The texts take the spare width, which pushes the switch to the row's end.
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_box_append(GTK_BOX(texts), new_label(&g_noise_label, "noise_reduction", "settings-option-title"));
    gtk_box_append(GTK_BOX(texts), new_wrapping_label(&g_noise_desc_label, "noise_reduction_desc", "settings-option-desc"));
    gtk_box_append(GTK_BOX(row), texts);
    ui_keep_widget(&g_noise_reduction_switch, gtk_switch_new());
    // Turned on before the handler is connected, so building the tab neither prints a state nor
    // calls the core.
    gtk_switch_set_active(GTK_SWITCH(g_noise_reduction_switch), TRUE);
    gtk_widget_set_valign(g_noise_reduction_switch, GTK_ALIGN_CENTER);
    g_signal_connect(g_noise_reduction_switch, "state-set", G_CALLBACK(on_noise_reduction_toggled), nullptr);
    gtk_box_append(GTK_BOX(row), g_noise_reduction_switch);
    gtk_box_append(GTK_BOX(section), row);
}

// Desktop notifications of chat messages, on unless the settings file says otherwise.
gboolean on_notifications_toggled(GtkSwitch*, gboolean state, gpointer) {
    // save_local_settings() takes no arguments, so the new value has to be in the global before
    // the call.
    g_chat_notifications_enabled = state;
    save_local_settings();
    return FALSE;  // the switch takes the new state
}

void build_notifications_section(GtkWidget* content) {
    GtkWidget* section = new_section(content, &g_notifications_title_label, "notifications_title");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* label = new_label(&g_notifications_label, "notifications_switch", "settings-option-title");
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(row), label);
    ui_keep_widget(&g_notifications_switch, gtk_switch_new());
    // Shows the current setting before the handler is connected; the other way round, building the
    // tab could write the settings file.
    gtk_switch_set_active(GTK_SWITCH(g_notifications_switch), g_chat_notifications_enabled);
    gtk_widget_set_valign(g_notifications_switch, GTK_ALIGN_CENTER);
    ui_set_labelled_by(g_notifications_switch, label);
    g_signal_connect(g_notifications_switch, "state-set", G_CALLBACK(on_notifications_toggled), nullptr);
    gtk_box_append(GTK_BOX(row), g_notifications_switch);
    gtk_box_append(GTK_BOX(section), row);
}

void build_language_section(GtkWidget* content) {
    GtkWidget* section = new_section(content, &g_language_title_label, "lang_title");
    gtk_box_append(GTK_BOX(section), new_description(&g_language_desc_label, "lang_desc"));
    // The names stay in their own languages and are not translated. Their order fixes the
    // positions, 0 for Español and 1 for English, and the null ends the list.
    const char* const languages[] = {"Español", "English", nullptr};
    ui_keep_widget(&g_language_combo, gtk_drop_down_new_from_strings(languages));
    // Any value of g_language other than 1 shows Español. It is selected before the handler is
    // connected, so building the tab does not count as a language choice.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(g_language_combo), g_language == 1 ? 1 : 0);
    gtk_widget_set_halign(g_language_combo, GTK_ALIGN_START);
    // The section's title serves as the label here, since this drop-down has no row label of its
    // own; new_section() has already created it.
    ui_set_labelled_by(g_language_combo, g_language_title_label);
    g_signal_connect(g_language_combo, "notify::selected", G_CALLBACK(on_language_selected), nullptr);
    gtk_box_append(GTK_BOX(section), g_language_combo);
}

void build_account_section(GtkWidget* content) {
    GtkWidget* section = new_section(content, &g_account_title_label, "account_title");
    gtk_box_append(GTK_BOX(section), new_description(&g_account_desc_label, "account_desc"));
    gtk_box_append(GTK_BOX(section),
                   new_section_button(&g_logout_btn, "logout_btn", "btn-primary", G_CALLBACK(on_logout_clicked)));
}

/* --- Device lists --- */

struct DeviceDirection {
    // The engine's calls for one direction, so that input and output share one filling routine. A
    // count of 0 or less is handled as no device.
    int (*count)();
    // May answer with an index outside the list; the filling routine then takes device 0.
    int (*default_index)();
    // False means that info holds nothing to show, and the item is then formatted from an empty
    // name.
    bool (*info)(int index, AudioDeviceInfo* info);
    void (*select)(int index);
    // Text key of the single item that stands in the list when there is no device.
    const char* none_key;
};

// The entries follow the field order of DeviceDirection. Several fields share a type, so a swapped
// pair, such as count and default index, would still compile.
constexpr DeviceDirection kInputDevices = {Audio_GetInputDeviceCount, Audio_GetDefaultInputDevice,
                                           Audio_GetInputDeviceInfo, Audio_SetInputDevice, "dropdown_no_input"};
constexpr DeviceDirection kOutputDevices = {Audio_GetOutputDeviceCount, Audio_GetDefaultOutputDevice,
                                            Audio_GetOutputDeviceInfo, Audio_SetOutputDevice, "dropdown_no_output"};

// Every device gets an item, so a picked position is the device's index.
void fill_device_dropdown(GtkWidget* combo, const DeviceDirection& direction, int32_t* device_count) {
    // Asked once, so that the range check, the loop and the sensitivity below agree even if a
    // device comes or goes meanwhile.
    const int count = direction.count();
    *device_count = count > 0 ? count : 0;
    GtkStringList* items = gtk_string_list_new(nullptr);
    int selected = 0;
    if (count <= 0) {
        // This item is a message and not a device. The stored count of 0 keeps picked_device()
        // from taking its position 0 for an index.
        gtk_string_list_append(items, tr(direction.none_key));
    } else {
        selected = direction.default_index();
        // With 3 devices, a default of -1 or 3 becomes 0, while 2 is kept.
        if (selected < 0 || selected >= count) selected = 0;
        for (int i = 0; i < count; ++i) {
            AudioDeviceInfo info{};
            char item[320];
            // A device whose details cannot be read is still listed, because skipping it would
            // shift the later items. If device 1 of 3 were left out, device 2 would sit at
            // position 1 and picking it would select the wrong one.
            format_audio_device_item(direction.info(i, &info) ? info.name : "", i, i == selected, item, sizeof(item));
            gtk_string_list_append(items, item);
        }
    }
    gtk_drop_down_set_model(GTK_DROP_DOWN(combo), G_LIST_MODEL(items));
    // The drop-down holds its own reference to the model by now, so this releases the one from
    // gtk_string_list_new().
    g_object_unref(items);
    // Has to follow the change of model, because the position counts in the model that is set at
    // that moment.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(combo), static_cast<guint>(selected));
    // With no device the message can be read but not opened or picked.
    gtk_widget_set_sensitive(combo, count > 0);
    // Tells the engine directly, since the first fill happens before the selection handlers are
    // connected. Without it the drop-down could show a device that the engine was never given.
    if (count > 0) direction.select(selected);
}

// The picked position when it names one of count devices, else -1.
int picked_device(GObject* drop_down, int count) {
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(drop_down));
    // With 2 devices, positions 0 and 1 pass, while 2 and GTK_INVALID_LIST_POSITION, the largest
    // guint, give -1. The test on count comes first, so the cast never sees a negative number.
    return count > 0 && position < static_cast<guint>(count) ? static_cast<int>(position) : -1;
}

// The bar's 0..1, whatever the engine reported.
double meter_value(float level) { return std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0; }

// Derives label and style from g_is_testing_audio alone, so it can be called again at any time:
// after a click, at sign-out and after a language change. Before the tab is built it does nothing.
void show_audio_test_state() {
    if (!g_test_audio_btn) return;
    gtk_button_set_label(GTK_BUTTON(g_test_audio_btn), tr(g_is_testing_audio ? "audio_test_stop" : "audio_test_start"));
    if (g_is_testing_audio) {
        gtk_widget_add_css_class(g_test_audio_btn, "testing");
    } else {
        gtk_widget_remove_css_class(g_test_audio_btn, "testing");
    }
}

}  // namespace

/* --- Building --- */

GtkWidget* create_settings_tab() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(tab, TRUE);
    gtk_widget_set_vexpand(tab, TRUE);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
    ui_set_margin_all(content, 24);
    GtkWidget* scroller = gtk_scrolled_window_new();
    // There is no sideways scrolling, so the content gets the visible width and the long
    // descriptions wrap to it; the height scrolls when needed.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), content);
    gtk_box_append(GTK_BOX(tab), scroller);

    // The order of these calls is the order of the sections on the page.
    build_devices_section(content);
    build_volume_section(content);
    build_audio_test_section(content);
    build_processing_section(content);
    append_transmission_section(content);
    build_notifications_section(content);
    build_language_section(content);
    build_account_section(content);
    return tab;
}

void refresh_audio_device_dropdowns() {
    UI_ASSERT_UI_THREAD();
    // Lets a refresh arrive before the tab is built; nothing is filled and the stored counts stay
    // as they are.
    if (!g_input_device_combo || !g_output_device_combo) return;
    fill_device_dropdown(g_input_device_combo, kInputDevices, &g_input_device_count);
    fill_device_dropdown(g_output_device_combo, kOutputDevices, &g_output_device_count);
}

/* --- Handlers --- */

void on_input_device_selected(GObject* drop_down, GParamSpec*, gpointer) {
    const int index = picked_device(drop_down, g_input_device_count);
    // Skipped for -1, so the engine keeps its device when the selection is empty or is the "no
    // device" message.
    if (index >= 0) Audio_SetInputDevice(index);
}

void on_output_device_selected(GObject* drop_down, GParamSpec*, gpointer) {
    const int index = picked_device(drop_down, g_output_device_count);
    if (index >= 0) Audio_SetOutputDevice(index);
}

void on_input_volume_changed(GtkRange* scale, gpointer) {
    // The callback is optional: while none is set, the slider moves without effect on the core.
    if (g_on_gain) g_on_gain(volume_scale_to_linear(gtk_range_get_value(scale)));
}

void on_output_volume_changed(GtkRange* scale, gpointer) {
    if (g_on_volume) g_on_volume(volume_scale_to_linear(gtk_range_get_value(scale)));
}

void on_test_audio_clicked(GtkButton*, gpointer) {
    // Flipped first, since the label and the core both take the new state. The first click makes
    // it true, shows the stop text and turns the loopback on; the second undoes all three.
    g_is_testing_audio = !g_is_testing_audio;
    show_audio_test_state();
    if (g_on_loopback) g_on_loopback(g_is_testing_audio);
}

gboolean on_noise_reduction_toggled(GtkSwitch*, gboolean state, gpointer) {
    g_print("Noise reduction: %s\n", state ? "ON" : "OFF");
    if (g_on_noise_reduction) g_on_noise_reduction(state);
    return FALSE;  // the switch takes the new state
}

gboolean update_audio_meter(gpointer) {
    // Relaxed order is enough, because the level is a single value and no other data is read on
    // the strength of it. It is read once, so the bar and the speaking detection work from the
    // same number.
    const float level = g_audio_level.load(std::memory_order_relaxed);
    if (g_audio_meter && GTK_IS_LEVEL_BAR(g_audio_meter)) {
        gtk_level_bar_set_value(GTK_LEVEL_BAR(g_audio_meter), meter_value(level));
    }
    // False means there is nothing to announce, so most of the work below is left out on such a
    // tick; the return value still keeps the timer alive.
    if (!speaking_state_tick(level)) return G_SOURCE_CONTINUE;
    // Sent only while connected, but the local state has been updated either way.
    if (g_is_connected) Network_SendSpeakingState(g_is_speaking);
    // An empty id means that no room's presence is on show, so there is nothing to bring up to
    // date.
    if (g_hub_presence_room_id[0]) sync_hub_room_presence_from_peers(nullptr, 0);
    return G_SOURCE_CONTINUE;
}

void reset_settings_tab_for_sign_out() {
    UI_ASSERT_UI_THREAD();
    // The engine's loopback copy would otherwise still run in the next call.
    if (g_is_testing_audio && g_on_loopback) g_on_loopback(false);
    reset_speaking_state();
    // The timer keeps running after sign-out, and its next tick would otherwise read the last
    // level again and put it back on the bar.
    g_audio_level.store(0.0f, std::memory_order_relaxed);
    show_audio_test_state();
    // Empties the bar at once instead of at the next tick, up to 50 ms later.
    if (g_audio_meter) gtk_level_bar_set_value(GTK_LEVEL_BAR(g_audio_meter), 0.0);
}

/* --- Texts --- */

namespace {

// Rows hold the addresses of the widget variables and not the widgets, so the table can be set up
// while they are still null. A new translated label needs a row here, or it keeps the language it
// was built in.
const UiTextRow kSettingsTexts[] = {
    {&g_notifications_title_label, "notifications_title", UI_TEXT_LABEL},
    {&g_notifications_label, "notifications_switch", UI_TEXT_LABEL},
    {&g_devices_title_label, "devices_title", UI_TEXT_LABEL},
    {&g_input_device_label, "input_device", UI_TEXT_LABEL},
    {&g_output_device_label, "output_device", UI_TEXT_LABEL},
    {&g_volume_title_label, "volume_title", UI_TEXT_LABEL},
    {&g_input_volume_label, "input_volume", UI_TEXT_LABEL},
    {&g_output_volume_label, "output_volume", UI_TEXT_LABEL},
    {&g_meter_label, "input_level", UI_TEXT_LABEL},
    {&g_test_title_label, "audio_test_title", UI_TEXT_LABEL},
    {&g_test_desc_label, "audio_test_desc", UI_TEXT_LABEL},
    {&g_processing_title_label, "processing_title", UI_TEXT_LABEL},
    {&g_noise_label, "noise_reduction", UI_TEXT_LABEL},
    {&g_noise_desc_label, "noise_reduction_desc", UI_TEXT_LABEL},
    {&g_language_title_label, "lang_title", UI_TEXT_LABEL},
    {&g_language_desc_label, "lang_desc", UI_TEXT_LABEL},
    {&g_account_title_label, "account_title", UI_TEXT_LABEL},
    {&g_account_desc_label, "account_desc", UI_TEXT_LABEL},
    {&g_logout_btn, "logout_btn", UI_TEXT_BUTTON},
};

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// settings_tab.h is what makes this one visible to others.
const UiTextTable g_settings_tab_texts = UI_TEXT_TABLE(kSettingsTexts);

// The test button's label follows the test's state.
void apply_settings_tab_language() {
    ui_apply_text_table(g_settings_tab_texts);
    show_audio_test_state();
}
