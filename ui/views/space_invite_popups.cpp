// The join-by-code popup, the invitation-code popup with the e-mail
// invitation of an administrator, and the pending invitations with their
// Accept / Decline popup (see space_invite_popups.h). UI thread only.
#include "ui/views/space_invite_popups.h"

#include <functional>

#include "ui/flows/invitations_api.h"
#include "backend/request_queue.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/kit/hub_popup.h"
#include "ui/views/space_create_popup.h"
#include "ui/model/space_invite_popups_state.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_thumbnails.h"
#include "ui/model/localization.h"
#include "ui/kit/editable_input.h"
#include "platform/input_sanitizers.h"
#include "ui/kit/alert_dialog.h"
#include "ui/shell/gui_shell.h"

/* --- Widgets --- */

namespace {

// These keys sit on the buttons. The copy button holds the code entry, the send button its entry
// and space id, and the two decision buttons the space and invitation ids, so a handler acts on
// what its popup was opened for.
constexpr char kInviteCodeEntryKey[] = "invite-code-entry";
constexpr char kInviteEmailEntryKey[] = "invite-email-entry";
constexpr char kSpaceIdKey[] = "space-id";
constexpr char kInvitationIdKey[] = "invitation-id";
constexpr int kInvitationPictureSize = 36;

// Kept only for the texts of an open popup.
GtkWidget* s_join_window = nullptr;
GtkWidget* s_join_title = nullptr;
GtkWidget* s_join_entry = nullptr;
GtkWidget* s_join_cancel_btn = nullptr;
GtkWidget* s_join_btn = nullptr;
GtkWidget* s_code_window = nullptr;
GtkWidget* s_code_title = nullptr;
GtkWidget* s_code_copy_btn = nullptr;
GtkWidget* s_code_cancel_btn = nullptr;
GtkWidget* s_email_title = nullptr;
GtkWidget* s_email_entry = nullptr;
GtkWidget* s_email_btn = nullptr;
GtkWidget* s_decision_window = nullptr;
GtkWidget* s_decision_title = nullptr;
GtkWidget* s_decision_hint = nullptr;
GtkWidget* s_decision_decline_btn = nullptr;
GtkWidget* s_decision_accept_btn = nullptr;

// In this file kind is 0 for plain notices, 1 when something is refused before a request starts,
// and 3 for a failed request.
void show_space_message(const char* text, int kind) { GUI_ShowMessage(tr("msg_title_space"), text, kind); }

// The list row of space index (its space row), or null.
GtkWidget* space_row_of(int index) {
    if (!g_servers_list) return nullptr;
    for (GtkWidget* row = gtk_widget_get_first_child(g_servers_list); row; row = gtk_widget_get_next_sibling(row)) {
        // Rows count spaces from 1 while index counts from 0, and room index 0 marks the row of
        // the space itself. For index 2 the match is the row with space index 3 and room index 0;
        // a row with 3 and 1 is one of that space's rooms and is passed over.
        if (GTK_IS_LIST_BOX_ROW(row) && hub_row_space_index(row) == index + 1 && hub_row_room_index(row) == 0) {
            return row;
        }
    }
    return nullptr;
}

// An entry and its button side by side, the entry taking the width.
GtkWidget* new_entry_row(GtkWidget* content, GtkWidget* entry, GtkWidget* button) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // The entry must expand, or the row would leave it at its natural width with empty space
    // beside the button.
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_box_append(GTK_BOX(row), entry);
    gtk_box_append(GTK_BOX(row), button);
    gtk_box_append(GTK_BOX(content), row);
    return row;
}

// The administrator's part of the code popup: an address and its button.
void add_invite_by_email(GtkWidget* content, const HubServer& space) {
    // The caller adds this part for administrators only, but the rights are checked again in
    // on_invite_by_email_clicked when the address is sent.
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    ui_keep_widget(&s_email_title, hub_popup_label(content, tr("hub_invite_email_label"), "settings-option-title"));
    GtkWidget* entry = ui_keep_widget(&s_email_entry, gtk_entry_new());
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), tr("hub_invite_email_placeholder"));
    // 127 characters and the terminator make 128, the size of the buffer
    // on_invite_by_email_clicked copies the address into, counting one byte for each character.
    gtk_entry_set_max_length(GTK_ENTRY(entry), 127);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_EMAIL);
    GtkWidget* send = ui_keep_widget(
        &s_email_btn,
        hub_popup_button("hub_invite_email_btn", "suggested-action", G_CALLBACK(on_invite_by_email_clicked), nullptr));
    // The button remembers the space's id and not its index, so the invitation still goes to this
    // space if the list is reordered or another space is selected while the popup is open.
    hub_popup_set_text(send, kSpaceIdKey, space.space_id);
    g_object_set_data(G_OBJECT(send), kInviteEmailEntryKey, entry);
    g_signal_connect(entry, "activate", G_CALLBACK(on_invite_by_email_entry_activate), send);
    new_entry_row(content, entry, send);
}

// Called when the "Pending invitation selected." message closes.
void on_pending_invitation_message_closed(int, gpointer data) {
    // data is the copy of the space id made in on_hub_pending_invites_clicked. This function owns
    // it and frees it right after the lookup, before the branches, so both ways out are covered.
    char* space_id = static_cast<char*>(data);
    const int index = find_hub_space_index_by_id(space_id);
    g_free(space_id);
    // The list can change while the message is on screen, so the space is looked up again and must
    // still be a pending invitation. Otherwise there is nothing to decide and the focus goes back
    // to the main window.
    if (index >= 0 && hub_space_is_pending_invitation(g_hub_servers[index])) {
        show_invitation_decision_popup(index);
    } else {
        g_idle_add(restore_main_window_focus_idle, nullptr);
    }
}

// The pending invitation a decision button was made for, or -1 once the list no longer has it.
int decision_target(GtkButton* button) {
    // Both ids have to match, so a button does not answer a newer invitation to the same space.
    return find_held_hub_invitation(hub_popup_text(button, kSpaceIdKey), hub_popup_text(button, kInvitationIdKey));
}

}  // namespace

/* --- Building --- */

void show_join_space_by_code_popup() {
    UI_ASSERT_UI_THREAD();
    const HubPopup popup = hub_popup_new("hub_join_code_popup_title", 420, 170, &s_join_window, &s_join_title);
    GtkWidget* entry = ui_keep_widget(&s_join_entry, gtk_entry_new());
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), tr("hub_invite_code_placeholder"));
    gtk_entry_set_max_length(GTK_ENTRY(entry), 64);
    gtk_box_append(GTK_BOX(popup.content), entry);
    GtkWidget* row = hub_popup_button_row(popup.content);
    ui_keep_widget(&s_join_cancel_btn, hub_popup_cancel_button(row, popup.window));
    // The button carries the window and the entry for on_join_code_popup_confirm, and the entry's
    // "activate" below hands over this same button.
    GtkWidget* join = ui_keep_widget(&s_join_btn, hub_popup_confirm_button(row, "hub_join_code_btn",
                                                                           G_CALLBACK(on_join_code_popup_confirm),
                                                                           popup.window, entry));
    g_signal_connect(entry, "activate", G_CALLBACK(on_join_code_popup_entry_activate), join);
    hub_popup_present(popup.window, entry);
}

void show_space_invite_code_popup() {
    UI_ASSERT_UI_THREAD();
    // The pointer leads into the list of spaces and is used only while the popup is being built.
    // Whatever a handler needs later is copied into a widget or onto a button.
    const HubServer* space = hub_selected_space();
    if (!space) {
        show_space_message(tr("msg_select_space_invite"), 1);
        return;
    }
    if (!space->invite_code[0]) {
        show_space_message(tr("hub_invite_code_unavailable"), 1);
        return;
    }
    // Worked out once, because three things must agree: the taller window, the e-mail part and the
    // widget that gets the focus.
    const bool admin = user_is_admin_of_space_index(g_selected_server_index);
    const HubPopup popup =
        hub_popup_new("hub_invite_code_popup_title", 460, admin ? 280 : 170, &s_code_window, &s_code_title);
    GtkWidget* code = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(code), space->invite_code);
    // Users cannot change the code, yet they can still select it with the mouse or keyboard. The
    // text stays in the entry, where the copy button reads it.
    gtk_editable_set_editable(GTK_EDITABLE(code), FALSE);
    // The entry has no label of its own, so the popup's title serves as its accessible name.
    ui_set_labelled_by(code, s_code_title);
    GtkWidget* copy = ui_keep_widget(&s_code_copy_btn, gtk_button_new_from_icon_name("edit-copy-symbolic"));
    gtk_widget_add_css_class(copy, "btn-primary");
    // The button shows an icon and no text, so its name comes from the tooltip; its row in the
    // text table is of the tooltip kind for that reason.
    ui_set_tooltip_name(copy, tr("hub_invite_code_copy_btn"));
    g_object_set_data(G_OBJECT(copy), kInviteCodeEntryKey, code);
    g_signal_connect(copy, "clicked", G_CALLBACK(on_copy_invite_code_clicked), nullptr);
    new_entry_row(popup.content, code, copy);
    if (admin) add_invite_by_email(popup.content, *space);
    GtkWidget* row = hub_popup_button_row(popup.content);
    ui_keep_widget(&s_code_cancel_btn, hub_popup_cancel_button(row, popup.window));
    // s_email_entry belongs to this popup only when add_invite_by_email has just set it, so it is
    // read in the administrator's case alone.
    hub_popup_present(popup.window, admin ? s_email_entry : nullptr);
}

void show_invitation_decision_popup(int space_index) {
    UI_ASSERT_UI_THREAD();
    if (!hub_space_index_is_valid(space_index)) return;
    // A reference into the list, good only while this function builds the popup. The buttons
    // therefore get copies of the two ids below, and decision_target searches the current list
    // with them at the click.
    const HubServer& space = g_hub_servers[space_index];
    const HubPopup popup =
        hub_popup_new("hub_invitation_popup_title", 420, 200, &s_decision_window, &s_decision_title);
    ui_keep_widget(&s_decision_hint,
                   hub_popup_label(popup.content, tr("hub_invitation_popup_hint"), "settings-option-desc"));
    gtk_label_set_wrap(GTK_LABEL(s_decision_hint), TRUE);
    // The space as its list row shows it: its picture and its name.
    GtkWidget* space_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* picture = create_space_thumbnail_for_server(&space, kInvitationPictureSize);
    // The picture gets the same fixed square as the size it was created with, so the name beside
    // it starts at the same place whatever the image's shape.
    gtk_widget_set_size_request(picture, kInvitationPictureSize, kInvitationPictureSize);
    gtk_box_append(GTK_BOX(space_row), picture);
    GtkWidget* name = hub_popup_label(space_row, space.name, "settings-option-title");
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(popup.content), space_row);
    GtkWidget* row = hub_popup_button_row(popup.content);
    GtkWidget* decline = ui_keep_widget(&s_decision_decline_btn,
                                        hub_popup_button("hub_invitation_decline_btn", "btn-primary",
                                                         G_CALLBACK(on_invitation_decline_clicked), nullptr));
    GtkWidget* accept = ui_keep_widget(&s_decision_accept_btn,
                                       hub_popup_button("hub_invitation_accept_btn", "suggested-action",
                                                        G_CALLBACK(on_invitation_accept_clicked), nullptr));
    for (GtkWidget* button : {decline, accept}) {
        // There is no entry to attach, hence null. The window has to be attached because both
        // handlers give up when hub_popup_window_of finds none.
        hub_popup_attach(button, popup.window, nullptr);
        hub_popup_set_text(button, kSpaceIdKey, space.space_id);
        hub_popup_set_text(button, kInvitationIdKey, space.invitation_id);
        gtk_box_append(GTK_BOX(row), button);
    }
    hub_popup_present(popup.window, accept);
}

/* --- Handlers --- */

void on_hub_show_join_code_popup_clicked(GtkButton*, gpointer optionsPopup) {
    UI_ASSERT_UI_THREAD();
    // The options popup is closed before the join popup opens; nothing after this line uses
    // optionsPopup.
    if (optionsPopup && GTK_IS_WINDOW(optionsPopup)) gtk_window_destroy(GTK_WINDOW(optionsPopup));
    show_join_space_by_code_popup();
}

namespace {

// The popups' requests: joining by code, inviting, answering an invitation.
RequestLane s_invitations_lane;

// The answer to a confirm: the failure's text (failed_key when the service
// gave none), else what succeeded does with the popup (null when it was
// closed meanwhile). done (may be null) runs after either.
BackendDone on_popup_answer(GtkButton* button, const char* failed_key, std::function<void(GtkWidget*)> succeeded,
                            std::function<void()> done = nullptr) {
    // The request begins as soon as on_popup_answer is called, while the arguments of the backend
    // call are being prepared, not when the answer arrives. Callers must therefore test
    // hub_popup_request_under_way and validate the input first, and must pass the result to a call
    // that answers.
    HubPopupRequest* request = hub_popup_request_begin(GTK_WIDGET(button));
    // failed_key is captured as a bare pointer, so it must outlive the request; the callers pass
    // string literals. It is translated when the answer arrives, in the language set at that time.
    return [request, failed_key, succeeded, done](bool ok, const char* error) {
        GtkWidget* window = hub_popup_request_window(request);
        // The window is taken from the request before this line, as the request must not be used
        // once it has ended.
        hub_popup_request_end(request);
        if (ok) {
            succeeded(window);
        } else {
            show_space_message(error[0] ? error : tr(failed_key), 3);
        }
        // Runs after the outcome has been handled, so it is the place to free what the succeeded
        // function still needed.
        if (done) done();
    };
}

}  // namespace

void on_join_code_popup_confirm(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    GtkWidget* popup = hub_popup_window_of(button);
    GtkWidget* entry = hub_popup_entry_of(button);
    // Enter and the button share this test, so a code is not sent again while an earlier attempt
    // is waiting.
    if (!popup || !entry || hub_popup_request_under_way(button)) return;
    char code[128];
    Text_Copy(code, sizeof(code), get_sanitized_editable_text(GTK_EDITABLE(entry), sanitize_invite_code));
    // The result is the key of a text, or null when the code may be sent. A refused code stays in
    // the entry to be corrected.
    if (const char* problem = hub_invite_code_problem(code)) {
        show_space_message(tr(problem), 1);
        return;
    }
    backend_join_space_by_code_async(s_invitations_lane, code,
                                     on_popup_answer(button, "msg_join_code_failed", [](GtkWidget* window) {
                                         // The rebuilt list highlights the joined space; it is not opened.
                                         if (window) gtk_window_destroy(GTK_WINDOW(window));
                                     }));
}

void on_join_code_popup_entry_activate(GtkEntry*, gpointer joinButton) {
    if (joinButton && GTK_IS_BUTTON(joinButton)) on_join_code_popup_confirm(GTK_BUTTON(joinButton), nullptr);
}

void on_hub_invite_space_code_clicked(GtkButton*, gpointer) { show_space_invite_code_popup(); }

void on_copy_invite_code_clicked(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    GtkWidget* entry = hub_popup_widget(button, kInviteCodeEntryKey);
    if (!entry) return;
    // The text belongs to the entry and must not be freed. The clipboard takes its own copy, so
    // the code can still be pasted after the popup has closed.
    const char* code = gtk_editable_get_text(GTK_EDITABLE(entry));
    GdkClipboard* clipboard = gtk_widget_get_clipboard(entry);
    if (!code || !code[0] || !clipboard) return;
    gdk_clipboard_set_text(clipboard, code);
    show_space_message(tr("hub_invite_code_copied"), 0);
}

void on_invite_by_email_clicked(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    GtkWidget* entry = hub_popup_widget(button, kInviteEmailEntryKey);
    // The index is looked up at the click from the id on the button, and is -1 when the space has
    // left the list; the click then does nothing.
    const int index = find_hub_space_index_by_id(hub_popup_text(button, kSpaceIdKey));
    if (!entry || index < 0 || hub_popup_request_under_way(button)) return;
    // The popup may have been open for a while, so the rights are checked again before sending and
    // not taken from when it was built.
    if (!user_is_admin_of_space_index(index)) {
        show_space_message(tr("msg_only_admin_action"), 1);
        return;
    }
    char email[128];
    Text_Copy(email, sizeof(email), get_sanitized_editable_text(GTK_EDITABLE(entry), sanitize_email));
    if (const char* problem = hub_invite_email_problem(email)) {
        show_space_message(tr(problem), 1);
        return;
    }
    // The popup can be closed before the answer comes, so the entry is held weakly. The weak
    // reference lives on the heap because GLib needs it at a fixed address, while std::function
    // copies its captures; the two lambdas below share the one pointer.
    GWeakRef* typed = g_new0(GWeakRef, 1);
    g_weak_ref_init(typed, entry);
    backend_invite_to_space_by_email_async(
        s_invitations_lane, g_hub_servers[index].space_id, email,
        on_popup_answer(button, "msg_invite_email_failed", [typed](GtkWidget*) {
            // g_weak_ref_get returns a new strong reference, or null once the entry is gone, so it
            // needs the unref below. The popup stays open with an empty entry, ready for another
            // address.
            if (auto* still = static_cast<GtkWidget*>(g_weak_ref_get(typed))) {
                gtk_editable_set_text(GTK_EDITABLE(still), "");
                g_object_unref(still);
            }
            show_space_message(tr("msg_invite_email_sent"), 0);
        }, [typed] {
            // As the done step this runs after success and after failure alike, and later than the
            // lambda that reads the entry, so the reference is freed once and not too early.
            g_weak_ref_clear(typed);
            g_free(typed);
        }));
}

void on_invite_by_email_entry_activate(GtkEntry*, gpointer sendButton) {
    if (sendButton && GTK_IS_BUTTON(sendButton)) on_invite_by_email_clicked(GTK_BUTTON(sendButton), nullptr);
}

void on_hub_pending_invites_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    // This changes the selection in the model, so the list and the action buttons are refreshed
    // below, before the message says that an invitation is selected.
    const int index = select_first_pending_hub_invitation();
    if (index < 0) {
        show_space_message(tr("hub_pending_invites_none"), 0);
        return;
    }
    refresh_hub_server_list();
    update_hub_space_actions();
    // The Part's message first; the Accept / Decline popup once it is closed.
    if (!g_window) return;
    // The message carries a copy of the space id rather than the index, which could point to
    // another space by the time it is closed. on_pending_invitation_message_closed frees the copy.
    alert_dialog_show(GTK_WINDOW(g_window), ALERT_DIALOG_INFO, tr("msg_title_space"),
                      tr("hub_pending_invites_selected"), nullptr, -1, -1, on_pending_invitation_message_closed,
                      g_strdup(g_hub_servers[index].space_id));
}

void on_invitation_accept_clicked(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    GtkWidget* popup = hub_popup_window_of(button);
    // decision_target is below 0 when the list no longer holds this invitation, for example after
    // it was withdrawn; the click is then ignored.
    if (!popup || decision_target(button) < 0 || hub_popup_request_under_way(button)) return;
    HubPopupRequest* request = hub_popup_request_begin(GTK_WIDGET(button));
    // This callback has a third argument, the id of the joined space, so it cannot come from
    // on_popup_answer. It repeats the same steps itself: read the window, end the request, then
    // look at the outcome.
    backend_accept_invitation_async(
        s_invitations_lane, hub_popup_text(button, kInvitationIdKey),
        [request](bool ok, const char* error, const char* joined_id) {
            GtkWidget* window = hub_popup_request_window(request);
            hub_popup_request_end(request);
            if (!ok) return show_space_message(error[0] ? error : tr("msg_invitation_accept_failed"), 3);
            // The popup is closed before the row is selected, so it is no longer in front when the
            // space opens. On failure this line is not reached and the popup stays for another
            // try.
            if (window) gtk_window_destroy(GTK_WINDOW(window));
            // Open the joined space as a click on its row would.
            GtkWidget* row = space_row_of(find_hub_space_index_by_id(joined_id));
            // Selecting a row from code emits the same "row-selected" signal as a click. When no
            // row is found the invitation is still accepted; only the opening is left out.
            if (row) gtk_list_box_select_row(GTK_LIST_BOX(g_servers_list), GTK_LIST_BOX_ROW(row));
        });
}

void on_invitation_decline_clicked(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    GtkWidget* popup = hub_popup_window_of(button);
    if (!popup || decision_target(button) < 0 || hub_popup_request_under_way(button)) return;
    // Declining needs nothing but the outcome, so on_popup_answer is enough: success closes the
    // popup, failure shows the message and leaves it open. No space is selected afterwards.
    backend_decline_invitation_async(s_invitations_lane, hub_popup_text(button, kInvitationIdKey),
                                     on_popup_answer(button, "msg_invitation_decline_failed", [](GtkWidget* window) {
                                         if (window) gtk_window_destroy(GTK_WINDOW(window));
                                     }));
}

/* --- Texts --- */

namespace {

// Each row pairs a variable's address with a text key and the way to set it, so a closed popup
// needs no special table. The invitation code and the space's name are data, not translated texts,
// and have no row.
const UiTextRow kSpaceInvitePopupsTexts[] = {
    {&s_join_window, "hub_join_code_popup_title", UI_TEXT_WINDOW_TITLE},
    {&s_join_title, "hub_join_code_popup_title", UI_TEXT_LABEL},
    {&s_join_entry, "hub_invite_code_placeholder", UI_TEXT_PLACEHOLDER},
    {&s_join_cancel_btn, "btn_cancel", UI_TEXT_BUTTON},
    {&s_join_btn, "hub_join_code_btn", UI_TEXT_BUTTON},
    {&s_code_window, "hub_invite_code_popup_title", UI_TEXT_WINDOW_TITLE},
    {&s_code_title, "hub_invite_code_popup_title", UI_TEXT_LABEL},
    {&s_code_copy_btn, "hub_invite_code_copy_btn", UI_TEXT_TOOLTIP},
    {&s_code_cancel_btn, "btn_cancel", UI_TEXT_BUTTON},
    {&s_email_title, "hub_invite_email_label", UI_TEXT_LABEL},
    {&s_email_entry, "hub_invite_email_placeholder", UI_TEXT_PLACEHOLDER},
    {&s_email_btn, "hub_invite_email_btn", UI_TEXT_BUTTON},
    {&s_decision_window, "hub_invitation_popup_title", UI_TEXT_WINDOW_TITLE},
    {&s_decision_title, "hub_invitation_popup_title", UI_TEXT_LABEL},
    {&s_decision_hint, "hub_invitation_popup_hint", UI_TEXT_LABEL},
    {&s_decision_decline_btn, "hub_invitation_decline_btn", UI_TEXT_BUTTON},
    {&s_decision_accept_btn, "hub_invitation_accept_btn", UI_TEXT_BUTTON},
};

}  // namespace

const UiTextTable g_space_invite_popups_texts = UI_TEXT_TABLE(kSpaceInvitePopupsTexts);

// The table alone is enough here, as none of these texts depends on what the user has entered or
// chosen, unlike the image label of the creation popup.
void apply_space_invite_popups_language() { ui_apply_text_table(g_space_invite_popups_texts); }
