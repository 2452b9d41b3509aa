// The sign-in page's server field (see server_field.h). UI thread only; the
// discovery request runs on the main loop without blocking it.
#include "ui/views/server_field.h"

#include <cstdlib>
#include <cstring>

#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "platform/text.h"
#include "ui/kit/alert_dialog.h"
#include "ui/model/localization.h"
#include "ui/model/server_field_state.h"
#include "ui/shell/gui_gtk.h"
#include "ui/shell/gui_shell.h"

/* --- Widgets --- */

GtkWidget* g_server_label = nullptr;
GtkWidget* g_server_entry = nullptr;
GtkWidget* g_server_status_label = nullptr;

namespace {

constexpr int kServerMaxChars = 127;
// Typing pauses this long before the typed server is asked.
constexpr guint kCheckDelayMs = 700;

// This holds the one current check, including the user's consent to an unlisted server. Assigning
// ServerCheck{} therefore forgets the answer and the consent together.
ServerCheck s_check;
// The counter rises whenever a check starts or is abandoned, and each request carries its number.
// If request 4 is under way and the field then turns out invalid, the number becomes 5 and answer
// 4 is dropped.
unsigned s_generation = 0;
guint s_check_timer = 0;
void (*s_retry)() = nullptr;  // the sign-in waiting for the check's answer
// This holds the last URL read for a sign-in or by server_field_backend_url. It is a buffer of its
// own because callers receive a pointer to it.
char s_url[128];

const char* typed_server() { return g_server_entry ? gtk_editable_get_text(GTK_EDITABLE(g_server_entry)) : ""; }

// The typed server as a URL; the text key of its problem, or null.
const char* read_typed_url(char* url, size_t capacity) {
    return server_address_to_url(typed_server(), get_selected_backend_url(), url, capacity);
}

void show_status(const char* text) {
    if (g_server_status_label) gtk_label_set_text(GTK_LABEL(g_server_status_label), text ? text : "");
}

void show_check_status() {
    const char* key = server_check_status_key(s_check);
    // Only this text is completed with a name: the service's own, or its URL when it gives none. A
    // null key clears the line.
    if (key && strcmp(key, "server_found") == 0) {
        char text[160];
        const char* name = s_check.caps.name[0] ? s_check.caps.name : s_check.url;
        Text_Format(text, sizeof(text), "%s %s", tr(key), name);
        show_status(text);
    } else {
        show_status(key ? tr(key) : "");
    }
}

void on_check_answered(ServiceCapsOutcome outcome, const ServiceCaps& caps, void* data) {
    if (GPOINTER_TO_UINT(data) != s_check.generation) return;  // a later check took its place
    s_check.pending = false;
    s_check.answered = true;
    s_check.outcome = outcome;
    s_check.caps = caps;
    show_check_status();
    void (*retry)() = s_retry;
    // The pointer is cleared before the call, because the retry may enter
    // server_field_ready_for_sign_in again and store a new one, which clearing afterwards would
    // lose.
    s_retry = nullptr;
    if (!retry) return;
    // A sign-in waited for this answer: it goes on, or asks, or learns why not.
    if (outcome == SERVICE_CAPS_LISTED || outcome == SERVICE_CAPS_NOT_LISTED) retry();
    else GUI_ShowMessage(tr("msg_title_server"), tr(server_check_status_key(s_check)), ALERT_DIALOG_ERROR);
}

void start_check(const char* url) {
    s_check = ServerCheck{};
    Text_Copy(s_check.url, sizeof(s_check.url), url);
    // The number is stored before the request starts, so an answer is compared with the right one.
    // It travels inside the pointer itself, and nothing has to be freed.
    s_check.generation = ++s_generation;
    s_check.pending = true;
    show_check_status();
    service_caps_fetch_async(url, on_check_answered, GUINT_TO_POINTER(s_check.generation));
}

// Asks the typed server unless its answer is in or on its way. The built-in
// server is not asked here: a sign-in asks it.
void check_typed_server() {
    char url[128];
    if (const char* problem = read_typed_url(url, sizeof(url))) {
        s_check = ServerCheck{};
        s_check.generation = ++s_generation;  // an answer still on its way is dropped
        show_status(tr(problem));
        return;
    }
    if (strcmp(url, get_selected_backend_url()) == 0) {
        s_check = ServerCheck{};
        s_check.generation = ++s_generation;
        show_status("");
        return;
    }
    // Every outcome counts as an answer here, so pressing Enter again on the same address sends no
    // second request.
    if (strcmp(s_check.url, url) == 0 && (s_check.pending || s_check.answered)) return;
    start_check(url);
}

gboolean server_check_tick(gpointer) {
    // The id is cleared first because the source ends with this return, and cancel_check_timer
    // must not remove a source that no longer exists.
    s_check_timer = 0;
    check_typed_server();
    return G_SOURCE_REMOVE;
}

void cancel_check_timer() {
    if (s_check_timer) g_source_remove(s_check_timer);
    s_check_timer = 0;
}

// A timer or a waiting sign-in must not outlive the field that it belongs to.
void on_server_entry_destroy(GtkWidget*, gpointer) {
    cancel_check_timer();
    s_retry = nullptr;
}

void on_confirm_finished(int button, gpointer data) {
    auto retry = reinterpret_cast<void (*)()>(data);
    // Button 1 is "yes", the second entry of the dialog's list. The consent is recorded before the
    // retry, which then passes through server_field_ready_for_sign_in again and finds it.
    if (button != 1) return;
    s_check.confirmed = true;
    if (retry) retry();
}

// An empty field is saved as an empty string, so it keeps meaning the selected server and not a
// fixed address. Otherwise the complete URL from s_url is saved, not the typed text, so s_url must
// be set first. An unchanged choice does not write the file.
void remember_choice(const char* typed) {
    char chosen[128] = "";
    if (typed && *typed) Text_Copy(chosen, sizeof(chosen), s_url);
    if (strcmp(chosen, g_server_address) == 0) return;
    Text_Copy(g_server_address, sizeof(g_server_address), chosen);
    save_local_settings();
}

}  // namespace

/* --- Building --- */

GtkWidget* create_server_field() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    ui_keep_widget(&g_server_label, gtk_label_new(tr("server_label")));
    gtk_widget_add_css_class(g_server_label, "input-label");
    gtk_widget_set_halign(g_server_label, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(box), g_server_label);

    ui_keep_widget(&g_server_entry, gtk_entry_new());
    ui_set_labelled_by(g_server_entry, g_server_label);
    // The placeholder shows the server that an empty field means.
    gtk_entry_set_placeholder_text(GTK_ENTRY(g_server_entry), get_selected_backend_url());
    gtk_entry_set_max_length(GTK_ENTRY(g_server_entry), kServerMaxChars);
    gtk_widget_add_css_class(g_server_entry, "login-entry");
    const char* override_url = getenv("VELTO_BACKEND_URL");
    // The remembered address is not filled in while the environment variable names a server. The
    // text is set before "changed" is connected, so it starts no timer.
    if (!(override_url && *override_url)) gtk_editable_set_text(GTK_EDITABLE(g_server_entry), g_server_address);
    g_signal_connect(g_server_entry, "changed", G_CALLBACK(on_server_entry_changed), nullptr);
    g_signal_connect(g_server_entry, "activate", G_CALLBACK(on_server_entry_activate), nullptr);
    g_signal_connect(g_server_entry, "destroy", G_CALLBACK(on_server_entry_destroy), nullptr);
    gtk_box_append(GTK_BOX(box), g_server_entry);

    ui_keep_widget(&g_server_status_label, gtk_label_new(""));
    gtk_widget_add_css_class(g_server_status_label, "subtitle");
    gtk_widget_set_halign(g_server_status_label, GTK_ALIGN_START);
    gtk_label_set_wrap(GTK_LABEL(g_server_status_label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(g_server_status_label), 40);
    gtk_box_append(GTK_BOX(box), g_server_status_label);

    s_check = ServerCheck{};
    if (g_server_address[0]) check_typed_server();  // the remembered server shows its name at once
    return box;
}

/* --- Signing in --- */

bool server_field_ready_for_sign_in(void (*retry)()) {
    // True lets the sign-in go on now. On false, either the address had a problem and the user has
    // been told, or the retry is kept and called after the answer or the confirmation. The retry
    // is expected to come through here again.
    UI_ASSERT_UI_THREAD();
    char url[128];
    if (const char* problem = read_typed_url(url, sizeof(url))) {
        GUI_ShowMessage(tr("msg_title_server"), tr(problem), ALERT_DIALOG_WARNING);
        return false;
    }
    Text_Copy(s_url, sizeof(s_url), url);
    // The selected server needs no verdict, so this whole step is skipped for it.
    if (strcmp(url, get_selected_backend_url()) != 0) {
        switch (server_check_verdict(s_check, url)) {
            case SERVER_SIGN_IN_GO:
                break;
            case SERVER_SIGN_IN_WAIT:
                // The check is already under way; on_check_answered calls the retry.
                s_retry = retry;
                return false;
            case SERVER_SIGN_IN_CONFIRM: {
                const char* const buttons[] = {tr("no"), tr("yes"), nullptr};
                alert_dialog_show(g_window ? GTK_WINDOW(g_window) : nullptr, ALERT_DIALOG_QUESTION,
                                  tr("server_confirm_title"), tr("server_confirm_detail"), buttons, 0, 0,
                                  on_confirm_finished, reinterpret_cast<gpointer>(retry));
                return false;
            }
            case SERVER_SIGN_IN_CHECK:
                // The check starts at once, so the typing delay has nothing left to wait for.
                cancel_check_timer();
                s_retry = retry;
                start_check(url);
                return false;
        }
        // Its answer is the current one: the sign-in does not ask again.
        service_caps_set_current(s_check.caps);
    }
    // This is reached only when the sign-in may proceed, so an address that was refused or is
    // still being checked is not remembered.
    remember_choice(typed_server());
    return true;
}

// An unusable address falls back to the selected server. The result may point to a static buffer
// that the next call overwrites, so it has to be used or copied before then.
const char* server_field_backend_url() {
    char url[128];
    if (read_typed_url(url, sizeof(url))) return get_selected_backend_url();
    Text_Copy(s_url, sizeof(s_url), url);
    return s_url;
}

/* --- Handlers --- */

void on_server_entry_changed(GtkEditable*, gpointer) {
    // Each keystroke restarts the 700 ms, so an address typed without a longer pause causes one
    // check and not one per letter.
    cancel_check_timer();
    s_retry = nullptr;  // a sign-in waited for another server
    show_status("");
    s_check_timer = g_timeout_add(kCheckDelayMs, server_check_tick, nullptr);
}

void on_server_entry_activate(GtkEntry*, gpointer) {
    // Enter skips the delay, and the pending timer is dropped so that it does not check again.
    cancel_check_timer();
    check_typed_server();
}

/* --- Texts --- */

namespace {

// The status line is not in the table because its text depends on the check;
// apply_server_field_language rebuilds it from s_check. The placeholder is a URL and needs no
// translation.
const UiTextRow kServerFieldTexts[] = {
    {&g_server_label, "server_label", UI_TEXT_LABEL},
};

}  // namespace

const UiTextTable g_server_field_texts = UI_TEXT_TABLE(kServerFieldTexts);

void apply_server_field_language() {
    ui_apply_text_table(g_server_field_texts);
    show_check_status();
}
