// The hub page in a real window: the empty hub, every signal reaching its
// area's handler, the chat input's height, the space list's rows (spaces
// with captions, rooms of opened spaces, people of the voice room), the
// space actions, the texts in both languages, and the redraw after a load.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "ui/flows/spaces_api.h"
#include "gtk_test_support.h"
#include "hub_test_support.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "tests/backend/scripted_http_server.h"
#include "ui/views/login_page.h"
#include "ui/views/session_lifecycle.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/shell/hub_page.h"
#include "ui/model/hub_page_state.h"
#include "ui/views/hub_selection.h"
#include "ui/views/room_popups.h"
#include "ui/views/space_create_popup.h"
#include "ui/views/space_invite_popups.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/shell/language_ui.h"
#include "ui/shell/gui_shell.h"

namespace {

// These tests write the spaces, rooms and people straight into the hub's globals and then ask for
// a redraw, so most of them need no service.
class HubPageTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        g_language = 1;
        // The model outlives a test, so it is cleared on both sides: before, in case something was
        // left behind, and after, for the tests that follow.
        ClearHubModel();
    }
    void TearDown() override {
        ClearHubModel();
        g_language = 0;
        g_session_token[0] = '\0';
    }
    // Runs body on the hub page of a real window.
    static void OnHub(const std::function<void()>& body) {
        // The page is switched to inside the running application, and body waits until the space
        // list is mapped. A failed wait returns from the lambda, so body never sees a page that is
        // not on screen.
        RunInsideApplication([&] {
            switch_to_hub_page();
            ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_servers_list); }, 3000));
            body();
        });
    }
};

std::vector<std::string> RowTexts(GtkWidget* row) { return LabelTexts(row); }

// GTK returns null for a widget without a tooltip, and a std::string must not be built from null.
std::string Tooltip(GtkWidget* widget) {
    const char* text = gtk_widget_get_tooltip_text(widget);
    return text ? text : "";
}

TEST_F(HubPageTest, HubStartsEmptyWithItsNoticesAndActionsOff) {
    OnHub([] {
        for (GtkWidget* widget :
             {g_hub_notebook, g_hub_servers_tab, g_hub_tab_label, g_settings_tab, g_hub_settings_tab_label,
              g_hub_title_label, g_hub_subtitle_label, g_hub_user_name_label, g_hub_user_name_entry,
              g_hub_user_edit_btn, g_hub_user_email_label, g_hub_pending_invites_btn, g_hub_servers_title_label,
              g_hub_add_space_action_btn, g_hub_invite_space_code_btn, g_servers_list, g_empty_spaces_box,
              g_hub_chat_title_label, g_hub_chat_loading_label, g_hub_center_stack, g_hub_chat_page, g_hub_chat_list,
              g_hub_chat_input_box, g_hub_chat_input_view, g_hub_chat_send_btn, g_hub_space_users_title_label,
              g_hub_space_users_empty_label, g_hub_space_users_list}) {
            ASSERT_NE(widget, nullptr);
        }
        GtkNotebook* notebook = GTK_NOTEBOOK(g_hub_notebook);
        ASSERT_EQ(gtk_notebook_get_n_pages(notebook), 2);
        EXPECT_EQ(gtk_notebook_get_nth_page(notebook, 0), g_hub_servers_tab);
        EXPECT_EQ(gtk_notebook_get_nth_page(notebook, 1), g_settings_tab);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_tab_label)), "Spaces");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_settings_tab_label)), "Settings");

        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_user_name_label)), "-");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_user_email_label)), "-");
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_user_name_entry));
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));
        EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(g_hub_center_stack)), "hub-room-chat");
        EXPECT_EQ(g_hub_chat_scroll, g_hub_chat_page);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_chat_title_label)), "Select a space or room");

        const std::vector<GtkWidget*> chat = ListRows(g_hub_chat_list);
        ASSERT_EQ(chat.size(), 1u);
        EXPECT_EQ(RowTexts(chat[0]), (std::vector<std::string>{"No messages yet."}));  // a notice: its text alone
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_space_users_empty_label)),
                     "Select a space or room to list users.");

        EXPECT_TRUE(ListRows(g_servers_list).empty());
        EXPECT_TRUE(gtk_widget_get_visible(g_empty_spaces_box));
        EXPECT_EQ(LabelTexts(g_empty_spaces_box), std::vector<std::string>{"You don't know any spaces yet."});
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_pending_invites_btn));
        EXPECT_EQ(Tooltip(g_hub_pending_invites_btn), "Pending invitations");
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_invite_space_code_btn));
        EXPECT_EQ(Tooltip(g_hub_add_space_action_btn), "Add / Join space");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_hub_chat_send_btn)), "Send");
        EXPECT_EQ(Tooltip(g_hub_chat_input_view), "Write a message...");
    });
}

// The first controller of type on widget, or null.
GtkEventController* ControllerOf(GtkWidget* widget, GType type) {
    // The list and each item taken from it come with a reference that has to be given back. The
    // controller returned is held only by its widget, so it may be used only while the widget has
    // it.
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (G_TYPE_CHECK_INSTANCE_TYPE(controller, type)) found = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

bool Connected(gpointer instance, const char* signal, gpointer handler) {
    // ControllerOf answers null when the widget has no such controller. That counts as not
    // connected, so the test reports it instead of crashing.
    if (!instance) return false;
    const guint id = g_signal_lookup(signal, G_OBJECT_TYPE(instance));
    // Matches on the signal and the callback's address only. The user data is ignored, so a
    // handler connected with other data is found too.
    return g_signal_handler_find(instance, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC), id,
                                 0, nullptr, handler, nullptr) != 0;
}

TEST_F(HubPageTest, EverySignalReachesTheHandlerOfItsArea) {
    OnHub([] {
        // The gesture is looked for by type, and the first one on the list is taken. Button 3 is
        // the secondary one, so this gesture does not take ordinary clicks.
        GtkEventController* secondary = ControllerOf(g_servers_list, GTK_TYPE_GESTURE_CLICK);
        ASSERT_NE(secondary, nullptr);
        EXPECT_EQ(gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(secondary)), 3u);
        EXPECT_EQ(gtk_list_box_get_selection_mode(GTK_LIST_BOX(g_servers_list)), GTK_SELECTION_SINGLE);
        // With single-click activation off, one click only selects a row and a double click
        // activates it, which keeps the two row signals apart.
        EXPECT_FALSE(gtk_list_box_get_activate_on_single_click(GTK_LIST_BOX(g_servers_list)));
        // Each line pairs the object that sends a signal with the handler that must be connected
        // to it. Focus, key and scroll signals come from controllers and from the adjustment, not
        // from the widgets themselves.
        const struct {
            gpointer instance;
            const char* signal;
            gpointer handler;
        } cases[] = {
            {g_hub_user_name_entry, "activate", reinterpret_cast<gpointer>(on_hub_user_name_entry_activate)},
            {ControllerOf(g_hub_user_name_entry, GTK_TYPE_EVENT_CONTROLLER_FOCUS), "leave",
             reinterpret_cast<gpointer>(on_hub_user_name_entry_focus_leave)},
            {g_hub_user_edit_btn, "clicked", reinterpret_cast<gpointer>(on_hub_user_edit_clicked)},
            {g_hub_pending_invites_btn, "clicked", reinterpret_cast<gpointer>(on_hub_pending_invites_clicked)},
            {g_hub_add_space_action_btn, "clicked", reinterpret_cast<gpointer>(on_hub_plus_clicked)},
            {g_hub_invite_space_code_btn, "clicked", reinterpret_cast<gpointer>(on_hub_invite_space_code_clicked)},
            {g_servers_list, "row-selected", reinterpret_cast<gpointer>(on_server_row_selected)},
            {g_servers_list, "row-activated", reinterpret_cast<gpointer>(on_server_row_activated)},
            {secondary, "pressed", reinterpret_cast<gpointer>(on_servers_list_secondary_pressed)},
            {gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll)), "value-changed",
             reinterpret_cast<gpointer>(on_hub_chat_scroll_changed)},
            {ControllerOf(g_hub_chat_input_view, GTK_TYPE_EVENT_CONTROLLER_KEY), "key-pressed",
             reinterpret_cast<gpointer>(on_hub_chat_key_pressed)},
            {g_hub_chat_send_btn, "clicked", reinterpret_cast<gpointer>(on_hub_chat_send_clicked)},
        };
        for (const auto& c : cases) EXPECT_TRUE(Connected(c.instance, c.signal, c.handler)) << c.signal;
        // A person can press them; the handlers of the later areas do nothing yet.
        EXPECT_TRUE(ClickButton(g_hub_add_space_action_btn));
        EXPECT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_a));
    });
}

TEST_F(HubPageTest, ChatInputHeightFollowsTheWindowWithinItsBoundsAndFiveLines) {
    OnHub([] {
        GtkScrolledWindow* input = GTK_SCROLLED_WINDOW(gtk_widget_get_parent(g_hub_chat_input_view));
        const int five_lines = gtk_scrolled_window_get_max_content_height(input);
        ASSERT_GT(five_lines, 60);
        ASSERT_LT(five_lines, 160);
        // The window's share less the box's padding, never beyond five lines.
        const struct {
            int window;
            int input;
        } cases[] = {{400, 84 - 28}, {1000, std::min(150 - 28, five_lines)}, {2000, five_lines}};
        for (const auto& c : cases) {
            update_hub_chat_input_layout_for_height(c.window);
            EXPECT_EQ(gtk_scrolled_window_get_min_content_height(input), c.input) << "window " << c.window;
        }
        // The shell's 250 ms tick passes the window's own height.
        update_login_layout_tick(nullptr);
        EXPECT_EQ(gtk_scrolled_window_get_min_content_height(input),
                  std::min(hub_chat_input_height_for_window_height(gtk_widget_get_height(g_window)) - 28, five_lines));
    });
}

TEST_F(HubPageTest, SpaceRowsShowNamesPendingCaptionsAndTheirIndexes) {
    OnHub([] {
        // An owned space, an invitation with an id and one without. The last two separate what
        // needs the id, the count, from what does not, the caption.
        HoldSpaces({{"spc-1", "Velto Lounge", "owner", "", "", "AB12CD34"},
                    {"spc-2", "Book Club", "invited", "pending", "inv-1"},
                    {"spc-3", "Old Invite", "invited", "pending", ""}});
        // Positions in the model start at 0, while the rows carry the index plus one, so 0 on a
        // row can mean none. The selected space 2 is rows[2] and carries 3.
        g_selected_server_index = 2;
        refresh_hub_server_list();
        const std::vector<GtkWidget*> rows = ListRows(g_servers_list);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(RowTexts(rows[0]), std::vector<std::string>{"Velto Lounge"});
        EXPECT_EQ(RowTexts(rows[1]), (std::vector<std::string>{"Book Club", "Invitación pendiente"}));
        EXPECT_EQ(RowTexts(rows[2]), (std::vector<std::string>{"Old Invite", "Invitación pendiente"}))
            << "the caption needs no invitation id";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(hub_row_space_index(rows[i]), i + 1);
            EXPECT_EQ(hub_row_room_index(rows[i]), 0);
            EXPECT_TRUE(gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(rows[i])));
            EXPECT_TRUE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(rows[i])));
        }
        EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list))), rows[2]);
        EXPECT_FALSE(gtk_widget_get_visible(g_empty_spaces_box));

        // One invitation counts (the other has no id); the selected one is no space to invite to.
        EXPECT_TRUE(gtk_widget_get_sensitive(g_hub_pending_invites_btn));
        EXPECT_EQ(Tooltip(g_hub_pending_invites_btn), "Pending invitations (1)");
        EXPECT_TRUE(gtk_widget_has_css_class(g_hub_pending_invites_btn, "suggested-action"));
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_invite_space_code_btn));
        // Selecting the space Alice would own is enough to turn the invite button on, but only the
        // redraw applies it.
        g_selected_server_index = 0;
        refresh_hub_server_list();
        EXPECT_TRUE(gtk_widget_get_sensitive(g_hub_invite_space_code_btn));

        // Giving the third space an id makes it count, so the tooltip goes from 1 to 2 with the
        // same rows.
        Text_Copy(g_hub_servers[2].invitation_id, sizeof(g_hub_servers[2].invitation_id), "inv-2");
        refresh_hub_server_list();
        EXPECT_EQ(Tooltip(g_hub_pending_invites_btn), "Pending invitations (2)");

        // Going back to an empty model must also undo what the earlier redraws switched on: the
        // button, its count and its highlight.
        ClearHubModel();
        refresh_hub_server_list();
        EXPECT_TRUE(ListRows(g_servers_list).empty());
        EXPECT_TRUE(gtk_widget_get_visible(g_empty_spaces_box));
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_pending_invites_btn));
        EXPECT_EQ(Tooltip(g_hub_pending_invites_btn), "Pending invitations");
        EXPECT_FALSE(gtk_widget_has_css_class(g_hub_pending_invites_btn, "suggested-action"));
    });
}

TEST_F(HubPageTest, OpenedSpacesShowTheirRoomsAndTheVoiceRoomItsPeople) {
    OnHub([] {
        HoldSpaces({{"spc-1", "Velto Lounge"}, {"spc-2", "Study Group"}, {"spc-3", "Book Club"}});
        // Rooms show only when they are both loaded and opened. The first space has both, the
        // second only the rooms and the third only the opened state, so just the first gets room
        // rows.
        CacheRooms(0, {"General", "Gaming", "Music"}, true);
        CacheRooms(1, {"General", "Quiet Room"}, false);  // cached, never opened
        g_hub_servers[2].rooms_expanded = true;            // opened, rooms not loaded
        // The people belong to the room with row index 2, Gaming, and appear directly below it.
        // The star marks who is speaking: "*demo" is shown as "demo" with a speaking dot, and
        // "maria" gets a silent one.
        SetPresence("room-0-2", {"*demo", "maria"});
        refresh_hub_server_list();

        const std::vector<GtkWidget*> rows = ListRows(g_servers_list);
        // One space with three rooms and two people makes six rows, and the two closed spaces
        // bring it to eight.
        ASSERT_EQ(rows.size(), 8u);
        const struct {
            std::vector<std::string> texts;
            int space, room;
            bool selectable;
        } expected[] = {
            {{"Velto Lounge"}, 1, 0, true}, {{"•", "General"}, 1, 1, true}, {{"•", "Gaming"}, 1, 2, true},
            {{"●", "demo"}, 1, 0, false},   {{"●", "maria"}, 1, 0, false},  {{"•", "Music"}, 1, 3, true},
            {{"Study Group"}, 2, 0, true},  {{"Book Club"}, 3, 0, true},
        };
        // People carry the index of their space but room 0, and they can be neither selected nor
        // activated, so a click on a person never counts as choosing a room.
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(RowTexts(rows[i]), expected[i].texts);
            EXPECT_EQ(hub_row_space_index(rows[i]), expected[i].space);
            EXPECT_EQ(hub_row_room_index(rows[i]), expected[i].room);
            EXPECT_EQ(gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(rows[i])), expected[i].selectable);
            EXPECT_EQ(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(rows[i])), expected[i].selectable);
        }
        auto dot = [](GtkWidget* row) {
            return FindWidget(row, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "speaking-indicator"); });
        };
        EXPECT_TRUE(gtk_widget_has_css_class(dot(rows[3]), "speaking"));
        EXPECT_TRUE(gtk_widget_has_css_class(dot(rows[4]), "silent"));
        EXPECT_FALSE(gtk_widget_has_css_class(dot(rows[4]), "speaking"));

        // With no voice room the names are left in the presence data, but both people's rows must
        // go: 8 - 2 = 6.
        SetPresence("", {"demo"});
        refresh_hub_server_list();
        EXPECT_EQ(ListRows(g_servers_list).size(), 6u) << "no voice room, no people";
    });
}

bool g_guard_seen_clear = false;
// Runs on each row-selected signal and keeps a finding once made, so a single signal sent with the
// guard down is still seen after several redraws.
void CheckGuard(GtkListBox*, GtkListBoxRow*, gpointer) { g_guard_seen_clear |= !g_refreshing_hub_list; }

TEST_F(HubPageTest, RebuildSelectsOnlyTheSelectedSpaceAndKeepsTheGuardUpMeanwhile) {
    OnHub([] {
        HoldSpaces({{"spc-1", "One"}, {"spc-2", "Two"}});
        CacheRooms(0, {"General", "Gaming"}, true);
        refresh_hub_server_list();
        // Row 2 is Gaming, after the space and General. The rebuild has to drop this selection and
        // choose the row of the selected space instead.
        ASSERT_TRUE(SelectRow(ListRows(g_servers_list)[2]));  // a room row, as a click selects it

        // Connected only now, because the selection above is a real one made with the guard down
        // and would count as a finding.
        const gulong handler = g_signal_connect(g_servers_list, "row-selected", G_CALLBACK(CheckGuard), nullptr);
        g_guard_seen_clear = false;
        g_selected_server_index = 0;
        refresh_hub_server_list();
        EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list))),
                  ListRows(g_servers_list)[0]);
        // An index of -1 means no space is selected, so the rebuilt list must end without a
        // selected row.
        g_selected_server_index = -1;
        refresh_hub_server_list();
        EXPECT_EQ(gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list)), nullptr);
        EXPECT_FALSE(g_guard_seen_clear) << "the list's handlers saw a rebuild as a click";
        EXPECT_FALSE(g_refreshing_hub_list);

        // The redraw has to put back the value it found, not simply clear it. Otherwise an inner
        // redraw would end the protection while the outer one was still changing rows.
        g_refreshing_hub_list = true;  // a rebuild inside an outer one
        refresh_hub_server_list();
        EXPECT_TRUE(g_refreshing_hub_list);
        // The flag is global, so leaving it set would make the list's handlers ignore later clicks
        // as part of a rebuild.
        g_refreshing_hub_list = false;
        g_signal_handler_disconnect(g_servers_list, handler);
    });
}

TEST_F(HubPageTest, LanguageSwitchRelabelsTheHubAndKeepsThePendingCount) {
    OnHub([] {
        // A pending invitation puts a number into a tooltip. The relabelling has to rebuild that
        // text from the model, because a plain translated string would lose the "(1)".
        HoldSpaces({{"spc-2", "Book Club", "invited", "pending", "inv-1"}});
        refresh_hub_server_list();
        g_language = 0;
        apply_language_to_ui();
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_subtitle_label)),
                     "Crea o selecciona un espacio y luego únete a sus salas de voz.");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_servers_title_label)), "Espacios disponibles");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_space_users_title_label)), "Usuarios del espacio");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_chat_title_label)), "Selecciona un espacio o una sala");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_hub_chat_send_btn)), "Enviar");
        EXPECT_EQ(Tooltip(g_hub_chat_input_view), "Escribe un mensaje...");
        EXPECT_EQ(Tooltip(g_hub_add_space_action_btn), "Añadir / Unirse a un espacio");
        EXPECT_EQ(Tooltip(g_hub_invite_space_code_btn), "Invitar a este espacio");
        EXPECT_EQ(Tooltip(g_hub_pending_invites_btn), "Invitaciones pendientes (1)");
        // The box is hidden while a space is listed, but its text is translated as well, so it is
        // right when the list becomes empty later.
        EXPECT_EQ(LabelTexts(g_empty_spaces_box), std::vector<std::string>{"Todavía no conoces ningún espacio."});
        g_language = 1;
        apply_language_to_ui();
        EXPECT_EQ(Tooltip(g_hub_pending_invites_btn), "Pending invitations (1)");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_title_label)), "Spaces");
    });
}

TEST_F(HubPageTest, SpaceListLoadRedrawsTheListAndResetsTheChat) {
    ScriptedBackend backend;
    ASSERT_TRUE(backend.Start());
    backend.On("GET /api/spaces?sessionToken=tok", 200,
               "[{\"id\":\"spc-1\",\"name\":\"One\"},{\"id\":\"spc-2\",\"name\":\"Two\"}]");
    OnHub([&] {
        Text_Copy(g_backend_url, sizeof(g_backend_url), backend.BaseUrl().c_str());
        Text_Copy(g_session_token, sizeof(g_session_token), "tok");
        append_hub_chat_message_row("ana", "hello");
        gtk_label_set_text(GTK_LABEL(g_hub_chat_title_label), "One");
        char error[256];
        ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
        EXPECT_EQ(ListRows(g_servers_list).size(), 2u);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_chat_title_label)), "Select a space or room");
        const std::vector<GtkWidget*> chat = ListRows(g_hub_chat_list);
        ASSERT_EQ(chat.size(), 1u);
        EXPECT_EQ(RowTexts(chat[0]), (std::vector<std::string>{"No messages yet."}));  // a notice: its text alone
        g_session_token[0] = '\0';
    });
}

}  // namespace
