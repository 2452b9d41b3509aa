// The login and registration pages (see login_page.h). Every request runs on
// a request thread and its answer comes back to the UI thread; while one is
// under way the page's buttons are insensitive, so a second click sends
// nothing. Failures end in one message dialog and leave the user on the
// page with the typed values kept. UI thread only.
#include "ui/views/login_page.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/request_queue.h"
#include "ui/flows/session_restore.h"
#include "ui/flows/spaces_api.h"
#include "platform/network_watch.h"
#include "platform/reconnect_backoff.h"
#include "platform/text.h"
#include "ui/views/connection_banner.h"
#include "ui/views/google_sign_in.h"
#include "ui/model/google_sign_in_state.h"
#include "ui/model/login_page_state.h"
#include "ui/shell/hub_page.h"
#include "ui/model/localization.h"
#include "ui/kit/editable_input.h"
#include "platform/input_sanitizers.h"
#include "ui/kit/alert_dialog.h"
#include "ui/views/server_field.h"
#include "ui/shell/gui_shell.h"

/* --- Widgets --- */

GtkWidget* g_login_container = nullptr;
// Null until create_login_page fills it, like the pointers below, so code that may run without a
// built page tests them first.
GtkWidget* g_login_title_label = nullptr;
GtkWidget* g_login_subtitle_label = nullptr;
GtkWidget* g_login_username_label = nullptr;
GtkWidget* g_username_entry = nullptr;
GtkWidget* g_login_password_label = nullptr;
GtkWidget* g_password_entry = nullptr;
GtkWidget* g_login_hint_label = nullptr;
GtkWidget* g_login_btn = nullptr;
GtkWidget* g_register_btn = nullptr;
GtkWidget* g_google_login_btn = nullptr;
// Kept apart from the button because the button's child is a box with an icon; a new text goes to
// this label and leaves the icon in place.
GtkWidget* g_google_login_btn_label = nullptr;
// The registration widgets are filled by create_register_page, separately from the login ones, so
// either group can be null while the other is set.
GtkWidget* g_register_username_label = nullptr;
GtkWidget* g_register_username_entry = nullptr;
GtkWidget* g_register_password_label = nullptr;
GtkWidget* g_register_password_entry = nullptr;
GtkWidget* g_register_confirm_password_label = nullptr;
GtkWidget* g_register_confirm_password_entry = nullptr;
GtkWidget* g_register_create_btn = nullptr;
GtkWidget* g_register_back_btn = nullptr;
// The layout last applied to the login card. update_login_layout_for_width compares against it and
// does nothing while it stays the same.
bool g_login_compact_mode = false;

/* --- Building --- */

namespace {

// Limit for the email entry of both pages, which GTK counts in characters, not bytes.
constexpr int kEmailMaxChars = 128;

// A page: the card, centred in an outer box that takes all the room it gets.
// The login card is taller than many laptop screens, so the page scrolls
// when the window is shorter than the card instead of cutting it off.
GtkWidget* create_page_with_card(int spacing, GtkWidget** cardOut) {
    // Expanding claims the free space for this box; the centre alignment then keeps it at its
    // natural size in the middle of that space.
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_halign(outer, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(outer, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(outer, TRUE);
    gtk_widget_set_vexpand(outer, TRUE);
    // Handed back through cardOut because callers append their widgets to the card, while the page
    // they return is the scroller around it.
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    gtk_widget_add_css_class(card, "login-container");
    ui_set_margin_all(card, kLoginCardMarginWide);
    gtk_box_append(GTK_BOX(outer), card);
    *cardOut = card;

    GtkWidget* scroller = gtk_scrolled_window_new();
    // With no horizontal scrolling the content's minimum width becomes the page's minimum width.
    // That is why the compact layout drops the fixed button width and the hint wraps.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), outer);
    return scroller;
}

// Takes finished text; append_title and append_field_label take a localization key and translate
// it before calling this.
GtkWidget* append_label(GtkWidget* card, const char* text, const char* cssClass) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_add_css_class(label, cssClass);
    gtk_box_append(GTK_BOX(card), label);
    return label;
}

GtkWidget* append_title(GtkWidget* card, const char* key) {
    GtkWidget* title = append_label(card, tr(key), "app-title");
    gtk_widget_add_css_class(title, "login-title");
    return title;
}

// A field's label, start-aligned.
void append_field_label(GtkWidget* card, GtkWidget** slot, const char* key) {
    // The slot must be filled first, since the next line reaches the label through it.
    ui_keep_widget(slot, append_label(card, tr(key), "input-label"));
    gtk_widget_set_halign(*slot, GTK_ALIGN_START);
}

// Entries are named for screen readers by the field label above them.
void append_email_entry(GtkWidget* card, GtkWidget** slot, const char* placeholderKey, GtkWidget* label) {
    // The label is passed by value, so append_field_label has to run before this for the same
    // field; otherwise the caller would hand over a null pointer.
    ui_keep_widget(slot, gtk_entry_new());
    ui_set_labelled_by(*slot, label);
    gtk_entry_set_placeholder_text(GTK_ENTRY(*slot), tr(placeholderKey));
    gtk_entry_set_max_length(GTK_ENTRY(*slot), kEmailMaxChars);
    gtk_widget_add_css_class(*slot, "login-entry");
    gtk_box_append(GTK_BOX(card), *slot);
}

void append_password_entry(GtkWidget* card, GtkWidget** slot, const char* placeholderKey, GtkWidget* label) {
    // A GtkPasswordEntry is not a GtkEntry, so the gtk_entry_ setters do not apply to it. Reading
    // and clearing work for both kinds because they go through GtkEditable.
    ui_keep_widget(slot, gtk_password_entry_new());
    ui_set_labelled_by(*slot, label);
    // The placeholder is only a property on this widget type; the closing nullptr ends the
    // variable argument list.
    g_object_set(*slot, "placeholder-text", tr(placeholderKey), nullptr);
    gtk_widget_add_css_class(*slot, "login-entry");
    gtk_box_append(GTK_BOX(card), *slot);
}

GtkWidget* append_button(GtkWidget* card, GtkWidget** slot, GtkWidget* button, const char* styleClass,
                         GCallback onClicked) {
    // The button arrives ready made, so plain text buttons and the Google button with its box
    // share the same styling and wiring. Handlers get null user data and work on the global
    // widgets.
    ui_keep_widget(slot, button);
    gtk_widget_add_css_class(button, styleClass);
    gtk_widget_add_css_class(button, "login-btn");
    g_signal_connect(button, "clicked", onClicked, nullptr);
    gtk_box_append(GTK_BOX(card), button);
    return button;
}

// The texts that only this page re-labels, and its language switch.
GtkWidget* s_register_title_label = nullptr;
GtkWidget* s_login_or_label = nullptr;
GtkWidget* s_login_language_label = nullptr;
GtkWidget* s_login_language_combo = nullptr;

// Uses the position in the list as the language number, so the order of g_language_names must
// match the values of g_language. Runs on a change made from code too, not just on a user's
// choice.
void on_login_language_selected(GObject* drop_down, GParamSpec*, gpointer) {
    localization_switch_to(static_cast<int>(gtk_drop_down_get_selected(GTK_DROP_DOWN(drop_down))));
}

// The language switch at the card's top end: who cannot read the page can
// still find it.
void append_language_row(GtkWidget* card) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    ui_keep_widget(&s_login_language_label, gtk_label_new(tr("lang_title")));
    gtk_widget_add_css_class(s_login_language_label, "subtitle");
    gtk_box_append(GTK_BOX(row), s_login_language_label);
    ui_keep_widget(&s_login_language_combo, gtk_drop_down_new_from_strings(g_language_names));
    // Selected before the signal is connected, so building the page does not count as a language
    // switch. Language 1 picks item 1; any other value picks item 0.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(s_login_language_combo), g_language == 1 ? 1 : 0);
    g_signal_connect(s_login_language_combo, "notify::selected", G_CALLBACK(on_login_language_selected), nullptr);
    ui_set_labelled_by(s_login_language_combo, s_login_language_label);
    gtk_box_append(GTK_BOX(row), s_login_language_combo);
    gtk_box_append(GTK_BOX(card), row);
}

// The Google button's child: the icon and the label, centred.
GtkWidget* create_google_button() {
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(content), create_google_icon_image());
    ui_keep_widget(&g_google_login_btn_label, gtk_label_new(tr("login_google_btn")));
    gtk_box_append(GTK_BOX(content), g_google_login_btn_label);
    // Only the content is made here; append_button adds the slot, the style classes and the click
    // handler.
    GtkWidget* button = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(button), content);
    ui_set_labelled_by(button, g_google_login_btn_label);  // a child box alone leaves it unnamed
    g_signal_connect(button, "destroy", G_CALLBACK(on_google_login_btn_destroy), nullptr);
    return button;
}

}  // namespace

// Widgets appear on the card in the order they are appended here. The caller gets the scrolling
// page, and the card itself stays reachable through g_login_container.
GtkWidget* create_login_page() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* card = nullptr;
    GtkWidget* page = create_page_with_card(20, &card);
    // The card is kept, not the page, because switching between wide and compact changes the
    // card's margin.
    ui_keep_widget(&g_login_container, card);
    // Must match the wide margin and button widths set while building. A true left from an earlier
    // page would make update_login_layout_for_width skip a narrow window as already done.
    g_login_compact_mode = false;  // the card starts wide
    append_language_row(card);

    GtkWidget* icon = create_app_icon_image(72);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(card), icon);
    ui_keep_widget(&g_login_title_label, append_title(card, "login_title"));
    ui_keep_widget(&g_login_subtitle_label, append_label(card, tr("login_subtitle"), "subtitle"));
    // An empty box as extra space: with the card's spacing of 20 on both sides, the subtitle and
    // the first field label end up 20 + 20 + 20 = 60 pixels apart.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(spacer, -1, 20);
    gtk_box_append(GTK_BOX(card), spacer);

    append_field_label(card, &g_login_username_label, "login_user_label");
    append_email_entry(card, &g_username_entry, "login_user_placeholder", g_login_username_label);
    g_signal_connect(g_username_entry, "activate", G_CALLBACK(on_username_activate), nullptr);
    append_field_label(card, &g_login_password_label, "login_pass_label");
    append_password_entry(card, &g_password_entry, "login_pass_placeholder", g_login_password_label);  // Enter does nothing here

    ui_keep_widget(&g_login_hint_label, append_label(card, tr("login_hint"), "subtitle"));
    gtk_widget_set_halign(g_login_hint_label, GTK_ALIGN_START);
    // Narrow windows wrap the hint instead of widening the card.
    gtk_label_set_wrap(GTK_LABEL(g_login_hint_label), TRUE);
    // Limits the natural width; wrapping alone would still let the label ask for the width of its
    // whole text on one line.
    gtk_label_set_max_width_chars(GTK_LABEL(g_login_hint_label), 40);

    append_button(card, &g_login_btn, gtk_button_new_with_label(tr("login_login_btn")), "suggested-action",
                  G_CALLBACK(on_login_clicked));
    gtk_widget_set_margin_top(g_login_btn, 12);
    ui_keep_widget(&s_login_or_label, append_label(card, tr("login_or_separator"), "subtitle"));
    gtk_widget_set_halign(s_login_or_label, GTK_ALIGN_CENTER);
    ui_set_margins(s_login_or_label, 0, 0, 4, 4);
    append_button(card, &g_register_btn, gtk_button_new_with_label(tr("login_create_btn")), "btn-primary",
                  G_CALLBACK(on_register_clicked));
    append_button(card, &g_google_login_btn, create_google_button(), "btn-primary",
                  G_CALLBACK(on_google_login_clicked));
    // The same three buttons are resized in update_login_layout_for_width; a button added to one
    // list belongs in the other too. A height of -1 keeps the natural one.
    for (GtkWidget* button : {g_login_btn, g_register_btn, g_google_login_btn}) {
        gtk_widget_set_size_request(button, kLoginButtonWidthWide, -1);
    }

    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    ui_set_margins(separator, 0, 0, 12, 12);
    gtk_box_append(GTK_BOX(card), separator);
    // Registration depends on this field as well: with_field_backend reads the server address from
    // it for both pages.
    gtk_box_append(GTK_BOX(card), create_server_field());
    return page;
}

// This card has no compact form: update_login_layout_for_width touches only the login card, so the
// margin here stays wide and the buttons get no fixed width.
GtkWidget* create_register_page() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* card = nullptr;
    GtkWidget* page = create_page_with_card(16, &card);
    ui_keep_widget(&s_register_title_label, append_title(card, "register_title"));

    append_field_label(card, &g_register_username_label, "register_user_label");
    append_email_entry(card, &g_register_username_entry, "register_user_placeholder", g_register_username_label);
    append_field_label(card, &g_register_password_label, "register_pass_label");
    append_password_entry(card, &g_register_password_entry, "register_pass_placeholder", g_register_password_label);
    append_field_label(card, &g_register_confirm_password_label, "register_confirm_pass_label");
    append_password_entry(card, &g_register_confirm_password_entry, "register_confirm_pass_placeholder", g_register_confirm_password_label);

    append_button(card, &g_register_create_btn, gtk_button_new_with_label(tr("register_create_btn")),
                  "suggested-action", G_CALLBACK(on_register_create_clicked));
    gtk_widget_set_margin_top(g_register_create_btn, 12);
    append_button(card, &g_register_back_btn, gtk_button_new_with_label(tr("register_back_btn")), "btn-primary",
                  G_CALLBACK(on_register_back_clicked));
    return page;
}

/* --- Layout --- */

void update_login_layout_for_width(int width) {
    // Returns before the mode is recorded, so a width seen before the page exists does not
    // suppress the first real change.
    if (!g_login_container || !g_login_btn || !g_register_btn || !g_google_login_btn) return;
    const bool compact = login_layout_is_compact(width);
    // The tick calls this over and over; only crossing the limit between wide and compact touches
    // the widgets.
    if (compact == g_login_compact_mode) return;
    g_login_compact_mode = compact;
    ui_set_margin_all(g_login_container, compact ? kLoginCardMarginCompact : kLoginCardMarginWide);
    for (GtkWidget* button : {g_login_btn, g_register_btn, g_google_login_btn}) {
        // A width of -1 removes the fixed request and lets the button shrink to its natural size.
        gtk_widget_set_size_request(button, compact ? -1 : kLoginButtonWidthWide, -1);
    }
}

// A repeating GLib callback that polls the window size instead of listening for resizes. It serves
// the hub as well: the height drives the chat input's layout.
gboolean update_login_layout_tick(gpointer) {
    if (g_window) {
        update_login_layout_for_width(gtk_widget_get_width(g_window));
        update_hub_chat_input_layout_for_height(gtk_widget_get_height(g_window));
    }
    // Keeps the source alive; G_SOURCE_REMOVE would freeze both layouts at their current form.
    return G_SOURCE_CONTINUE;
}

/* --- Handlers --- */

namespace {

// What the user typed, read through the sanitizers. Each sanitizer returns
// its own static buffer, so every value is copied before the next is read.
struct TypedCredentials {
    // Lives on the stack of a click handler and is gone when it returns, so a request that
    // outlives the handler needs its own copy. Only registration fills the confirmation; the login
    // path leaves it unset and must not read it.
    char email[128];
    char password[256];
    char confirmation[256];

    ~TypedCredentials() {
        memset(password, 0, sizeof(password));
        memset(confirmation, 0, sizeof(confirmation));
    }
};

// A missing entry is passed on as a null editable. The capacity is the size of the whole output
// buffer, as the callers' sizeof shows.
void read_typed(GtkWidget* entry, const InputSanitizer sanitizer, char* out, size_t capacity) {
    Text_Copy(out, capacity, get_sanitized_editable_text(entry ? GTK_EDITABLE(entry) : nullptr, sanitizer));
}

void set_entry_text(GtkWidget* entry, const char* text) {
    if (entry) gtk_editable_set_text(GTK_EDITABLE(entry), text);
}

// A retry runs the whole click handler again, so it rereads the fields and repeats the checks
// instead of reusing the values of the first click.
void retry_login() { on_login_clicked(nullptr, nullptr); }
void retry_registration() { on_register_create_clicked(nullptr, nullptr); }

// A problem found before anything is sent.
bool refuse_typed(const char* problemKey) {
    // A null key means the checks found no problem. True tells the handler to stop, after the user
    // has seen the warning.
    if (!problemKey) return false;
    GUI_ShowMessage(tr("msg_title_error"), tr(problemKey), ALERT_DIALOG_WARNING);
    return true;
}

}  // namespace

namespace {

// The sign-in, registration and start-up restore: one at a time.
RequestLane s_account_lane;

// While a request of the page is under way, its buttons take no click.
void set_account_buttons_sensitive(bool sensitive) {
    // Covers the buttons of both pages, whichever is showing; those of a page not built yet are
    // skipped.
    for (GtkWidget* button : {g_login_btn, g_register_btn, g_google_login_btn, g_register_create_btn}) {
        if (button) gtk_widget_set_sensitive(button, sensitive);
    }
}

// The Google sign-in is asked about separately because a lane that is not busy does not rule it
// out.
bool account_request_under_way() { return RequestQueue_Busy(s_account_lane) || google_sign_in_running(); }

// Each path that ends a request has to come through here, or the buttons stay insensitive. It
// touches the buttons only, not the lane.
void end_account_request() { set_account_buttons_sensitive(true); }

// What the user typed, kept on the heap for the request that follows the
// service's answer to what it offers; the password is wiped with it.
struct SentCredentials {
    // Owned strings, since the character arrays they are copied from disappear when the click
    // handler returns.
    std::string email;
    std::string password;
    ~SentCredentials() { std::fill(password.begin(), password.end(), '\0'); }
};

// The server of the field is asked what it offers (once per address), then the request follows.
void with_field_backend(const TypedCredentials& typed, std::function<void(const SentCredentials&)> request) {
    set_account_buttons_sensitive(false);
    // std::function needs a copyable callable. Sharing the object lets copies of the callback
    // refer to one set of credentials instead of duplicating the password.
    auto sent = std::make_shared<SentCredentials>();
    sent->email = typed.email;
    sent->password = typed.password;
    // The callback keeps the credentials alive while the request function runs. That function gets
    // only a reference, so whatever its later answer needs must be copied, as both callers do with
    // the email.
    select_backend_for_sign_in_async(s_account_lane, server_field_backend_url(),
                                     [sent, request = std::move(request)] { request(*sent); });
}

}  // namespace

// Both the login answer and other sign-in paths can start here, so it disables the buttons itself
// even if they already are. They stay that way until the spaces have arrived or failed.
void open_hub_after_sign_in() {
    set_account_buttons_sensitive(false);
    backend_load_spaces_async(s_account_lane, [](bool ok, const char* error) {
        // Done before looking at the result, so a failed load leaves the buttons usable too.
        end_account_request();
        // On failure the error text must not be null, because its first character is read; an
        // empty one selects the general message.
        if (!ok) {
            // Signed in all the same: the hub opens without its spaces.
            GUI_ShowMessage(tr("msg_title_spaces"), error[0] ? error : tr("msg_spaces_load_failed"),
                            ALERT_DIALOG_WARNING);
        }
        switch_to_hub_page();
    });
}

/* --- Restore of the stored session --- */

namespace {

// A service that does not answer at start-up: the hub opens, says it is
// reconnecting, and the restore is asked again with the back-off until the
// service answers (or the user signs out).
ReconnectBackoff s_restore_backoff;
// The pending retry timer, 0 when there is none. At most one exists at a time.
guint s_restore_source = 0;
// Set once the network listener is registered, so a later outage does not add a second one. The
// listener stays registered and ignores calls while no retry is waiting.
bool s_watching_network = false;

void cancel_restore_retry() {
    if (s_restore_source) g_source_remove(s_restore_source);
    s_restore_source = 0;
    // The banner hears that the link is back only if it was told it was down, which is what
    // Waiting() stands for. It is therefore asked before Cancel().
    if (s_restore_backoff.Waiting()) connection_banner_link_changed(CONNECTION_LINK_SESSION, true);
    s_restore_backoff.Cancel();
}

// Declared early because the retry is a cycle: ask_restore, on_restore_answer,
// schedule_restore_retry, restore_retry_tick and back to ask_restore.
void ask_restore();

gboolean restore_retry_tick(gpointer) {
    // Cleared before asking, since ask_restore can reach cancel_restore_retry, which would
    // otherwise remove the very source that is running now. Returning G_SOURCE_REMOVE ends it.
    s_restore_source = 0;
    ask_restore();
    return G_SOURCE_REMOVE;
}

void schedule_restore_retry() {
    // Replaces a timer already set, so two retries never run side by side.
    if (s_restore_source) g_source_remove(s_restore_source);
    // An overdue attempt may give a negative delay. Cast straight to guint, -5 would become
    // 4294967295 - 4 milliseconds, almost 50 days; clamped to 0 it runs at the next chance.
    s_restore_source = g_timeout_add(static_cast<guint>(std::max<int64_t>(0, s_restore_backoff.MsUntilNextAttempt())),
                                     restore_retry_tick, nullptr);
}

void on_network_back_for_restore() {
    // With a request already under way nothing is rescheduled: its answer decides whether another
    // attempt is needed.
    if (!s_restore_backoff.Waiting() || RequestQueue_Busy(s_account_lane)) return;
    s_restore_backoff.NetworkBack();
    schedule_restore_retry();
}

// Three outcomes: signed in opens the hub, a refusal ends the retries, and a service that was away
// keeps them going. Only the last one sets a new timer.
void on_restore_answer(bool signed_in) {
    end_account_request();
    // Read up front because cancel_restore_retry resets the back-off, and the refusal branch still
    // needs to know afterwards whether the hub had been opened.
    const bool waiting = s_restore_backoff.Waiting();
    if (signed_in) {
        cancel_restore_retry();  // "Reconnected" when the hub said it was waiting
        switch_to_hub_page();
        return;
    }
    if (!session_restore_service_was_away()) {
        // Refused (or nothing stored any more): the sign-in page, as always.
        cancel_restore_retry();
        // Only an earlier unanswered attempt has opened the hub; on the first attempt no page was
        // switched, so there is nothing to go back from.
        if (waiting) switch_to_login_page();
        return;
    }
    // The first unanswered attempt starts the back-off, raises the banner and opens the hub. The
    // second and later ones only count the failure, so the user is not moved to the hub page
    // again.
    if (!waiting) {
        s_restore_backoff.LinkLost();
        if (!s_watching_network) {
            s_watching_network = true;
            NetworkWatch_AddListener(on_network_back_for_restore);
        }
        connection_banner_link_changed(CONNECTION_LINK_SESSION, false);
        switch_to_hub_page();
    } else {
        s_restore_backoff.AttemptFailed();
    }
    // Comes after the back-off is updated, because the delay is taken from it.
    schedule_restore_retry();
}

void ask_restore() {
    // False means no request was started. The hub may be open by now, so this path must lead back
    // to the sign-in page itself.
    if (!try_auto_restore_session_async(s_account_lane, on_restore_answer)) {
        cancel_restore_retry();  // the session file went meanwhile
        switch_to_login_page();
        return;
    }
    set_account_buttons_sensitive(false);
}

}  // namespace

// The start-up attempt. Unlike ask_restore it changes no page when nothing can be restored and
// leaves that to the caller; true means the outcome arrives in on_restore_answer.
bool login_page_restore_session() {
    if (!try_auto_restore_session_async(s_account_lane, on_restore_answer)) return false;
    // Only after a request has really started, since it is its answer that makes the buttons
    // sensitive again.
    set_account_buttons_sensitive(false);
    return true;
}

void login_page_end_session() {
    cancel_restore_retry();
    // Disowns an answer still to come, so a late one cannot sign the user back in. That answer
    // will then not re-enable the buttons either, hence the next call.
    RequestQueue_Advance(s_account_lane);
    end_account_request();
}

void on_login_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (account_request_under_way()) return;  // that request owns the identity until it ends
    TypedCredentials typed;
    read_typed(g_username_entry, sanitize_email, typed.email, sizeof(typed.email));
    read_typed(g_password_entry, sanitize_password_input, typed.password, sizeof(typed.password));
    // The local checks come before the server check, so an incomplete form is refused without
    // involving the server.
    if (refuse_typed(login_credentials_problem(typed.email, typed.password))) return;
    if (!server_field_ready_for_sign_in(retry_login)) return;  // nothing is sent before the server answered

    with_field_backend(typed, [](const SentCredentials& sent) {
        // Copied for the answer, which arrives after this function and its reference to the
        // credentials are gone.
        std::string typed_email = sent.email;
        backend_auth_login_async(s_account_lane, sent.email.c_str(), sent.password.c_str(),
                                 [typed_email](bool ok, const char* error, const BackendIdentity& identity) {
                                     if (!ok) {
                                         // Only a failure ends the request here. On success the
                                         // buttons stay insensitive until open_hub_after_sign_in
                                         // has its spaces, leaving no gap for a second click.
                                         end_account_request();
                                         GUI_ShowMessage(tr("msg_title_login"),
                                                         error[0] ? error : tr("msg_login_failed"), ALERT_DIALOG_ERROR);
                                         return;
                                     }
                                     // Stored before the spaces are loaded, because that call is
                                     // handed only the lane and no identity.
                                     store_signed_in_identity(identity.username, identity.email, identity.token,
                                                              typed_email.c_str());
                                     // Emptied on success only; after a failure the user can
                                     // correct the typed password.
                                     set_entry_text(g_password_entry, "");
                                     open_hub_after_sign_in();
                                 });
    });
}

void on_username_activate(GtkEntry*, gpointer) { on_login_clicked(nullptr, nullptr); }

// Carries the email typed on the login page over to the registration form, and clears both
// password fields so nothing from an earlier visit remains.
void on_register_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    char email[128];
    read_typed(g_username_entry, sanitize_email, email, sizeof(email));
    set_entry_text(g_register_username_entry, email);
    set_entry_text(g_register_password_entry, "");
    set_entry_text(g_register_confirm_password_entry, "");
    switch_to_register_page();
}

void on_register_create_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (account_request_under_way()) return;
    TypedCredentials typed;
    read_typed(g_register_username_entry, sanitize_email, typed.email, sizeof(typed.email));
    read_typed(g_register_password_entry, sanitize_password_input, typed.password, sizeof(typed.password));
    read_typed(g_register_confirm_password_entry, sanitize_password_input, typed.confirmation,
               sizeof(typed.confirmation));
    // Checks all three values together, so the confirmation is not needed any further:
    // with_field_backend takes along only the email and the password.
    if (refuse_typed(registration_problem(typed.email, typed.password, typed.confirmation))) return;
    if (!server_field_ready_for_sign_in(retry_registration)) return;

    with_field_backend(typed, [](const SentCredentials& sent) {
        std::string typed_email = sent.email;
        // The new account signs in from the login page: its token is not kept.
        backend_auth_register_async(s_account_lane, sent.email.c_str(), sent.password.c_str(),
                                    [typed_email](bool ok, const char* error, const BackendIdentity&) {
                                        // Registration is complete with this answer, good or bad,
                                        // so the buttons come back at once; the login handler
                                        // waits for the spaces first.
                                        end_account_request();
                                        if (!ok) {
                                            GUI_ShowMessage(tr("msg_title_register"),
                                                            error[0] ? error : tr("msg_register_failed"),
                                                            ALERT_DIALOG_ERROR);
                                            return;
                                        }
                                        // Registering signs nobody in, so a session stored earlier
                                        // is dropped too. The login page then opens with the new
                                        // email filled in and the password left to type.
                                        clear_local_session();
                                        set_entry_text(g_username_entry, typed_email.c_str());
                                        set_entry_text(g_password_entry, "");
                                        GUI_ShowMessage(tr("msg_title_register"), tr("msg_register_success"),
                                                        ALERT_DIALOG_INFO);
                                        switch_to_login_page();
                                    });
    });
}

// This button is not among those set_account_buttons_sensitive disables, so it still responds
// during a registration.
void on_register_back_clicked(GtkButton*, gpointer) { switch_to_login_page(); }

/* --- Texts --- */

namespace {

// Rows hold the address of each pointer, not its value, because the table is set up while the
// widgets are still null. A new translated text on either page needs a row here, or it keeps its
// old language after a switch. The Google button is listed by its inner label.
const UiTextRow kLoginPageTexts[] = {
    {&s_login_language_label, "lang_title", UI_TEXT_LABEL},
    {&g_login_title_label, "login_title", UI_TEXT_LABEL},
    {&g_login_subtitle_label, "login_subtitle", UI_TEXT_LABEL},
    {&g_login_username_label, "login_user_label", UI_TEXT_LABEL},
    {&g_username_entry, "login_user_placeholder", UI_TEXT_PLACEHOLDER},
    {&g_login_password_label, "login_pass_label", UI_TEXT_LABEL},
    {&g_password_entry, "login_pass_placeholder", UI_TEXT_PLACEHOLDER},
    {&g_login_hint_label, "login_hint", UI_TEXT_LABEL},
    {&g_login_btn, "login_login_btn", UI_TEXT_BUTTON},
    {&g_register_btn, "login_create_btn", UI_TEXT_BUTTON},
    {&s_login_or_label, "login_or_separator", UI_TEXT_LABEL},
    {&g_google_login_btn_label, "login_google_btn", UI_TEXT_LABEL},
    {&s_register_title_label, "register_title", UI_TEXT_LABEL},
    {&g_register_username_label, "register_user_label", UI_TEXT_LABEL},
    {&g_register_username_entry, "register_user_placeholder", UI_TEXT_PLACEHOLDER},
    {&g_register_password_label, "register_pass_label", UI_TEXT_LABEL},
    {&g_register_password_entry, "register_pass_placeholder", UI_TEXT_PLACEHOLDER},
    {&g_register_confirm_password_label, "register_confirm_pass_label", UI_TEXT_LABEL},
    {&g_register_confirm_password_entry, "register_confirm_pass_placeholder", UI_TEXT_PLACEHOLDER},
    {&g_register_create_btn, "register_create_btn", UI_TEXT_BUTTON},
    {&g_register_back_btn, "register_back_btn", UI_TEXT_BUTTON},
};

}  // namespace

const UiTextTable g_login_page_texts = UI_TEXT_TABLE(kLoginPageTexts);

// The drop-down shows a switch made in the settings tab.
void apply_login_page_language() {
    ui_apply_text_table(g_login_page_texts);
    if (s_login_language_combo) {
        // Uses the same mapping as append_language_row. If the selection changes,
        // on_login_language_selected runs too, but with the language that is already current: for
        // g_language 1 it is given 1.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(s_login_language_combo), g_language == 1 ? 1 : 0);
    }
}
