// The space popups in a real window against the local service: the options
// popup, creating a space (with and without a picture, refused names, a
// second chooser cancelled, a duplicate name), joining by code, the
// invitation code and the clipboard, and the pending invitations with
// Accept / Decline and the administrator's invitation by e-mail.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "hub_test_support.h"
#include "platform/text.h"
#include "popup_test_support.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/kit/hub_popup.h"
#include "ui/views/space_create_popup.h"
#include "ui/views/space_invite_popups.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_thumbnails.h"
#include "ui/model/space_thumbnails_state.h"
#include "ui/shell/language_ui.h"
#include "ui/kit/file_chooser.h"
#include "ui/shell/gui_shell.h"

namespace {

using SpacePopupsTest = PopupTest;

// The + button, then one of the options.
GtkWidget* OpenOption(const char* option) {
    // Works through two popups in turn and returns the second. The result is null when either
    // fails to appear, so callers check it before use. The option is found by its visible text,
    // which makes the lookup depend on the current language.
    ClickButton(g_hub_add_space_action_btn);
    GtkWidget* options = ShownPopup();
    if (!options) return nullptr;
    ClickButton(ButtonLabelled(options, option));
    return ShownPopup();
}

// Writes a square picture of one colour given as 0xRRGGBBAA and returns its full path.
std::string WriteImage(const TempDir& folder, const char* name, int size, guint32 rgba) {
    const std::string path = folder.File(name);
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before anyone reads it.
    std::ofstream(path, std::ios::binary) << ImageBytes(size, size, rgba);
    return path;
}

// The caller owns the returned reference. Making a GFile does not touch the disk, so the path need
// not exist.
GFile* FileOf(const std::string& path) { return g_file_new_for_path(path.c_str()); }

// Hands the file straight to the handler that a chooser's answer reaches, without opening a
// chooser. The reference made here is also dropped here.
void ChooseImage(GtkWidget* popup, const std::string& path) {
    GFile* file = FileOf(path);
    on_space_image_file_dialog_response(file, popup);
    g_object_unref(file);
}

// The popup carries its label as object data under this key; without one the result is an empty
// string, which no expected text equals.
std::string ImageLabel(GtkWidget* popup) {
    auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(popup), "space-image-label"));
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// The picture of a space row (a texture or the default picture).
GdkPaintable* RowPicture(int space_index) {
    // Looks at the image found in the space's row. The result is null when there is no image or
    // when it shows something other than a paintable, such as a named icon. The paintable is
    // borrowed from the image.
    GtkWidget* image = FindWidget(SpaceListRow(space_index), [](GtkWidget* w) { return GTK_IS_IMAGE(w); });
    return image && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PAINTABLE
               ? gtk_image_get_paintable(GTK_IMAGE(image))
               : nullptr;
}

TEST_F(SpacePopupsTest, OptionsPopupLeadsToJoiningOrCreatingAndCancels) {
    OnHub([] {
        ASSERT_TRUE(ClickButton(g_hub_add_space_action_btn));
        GtkWidget* options = ShownPopup();
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(WindowTitle(options), "Space options");
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(options)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(options)), GTK_WINDOW(g_window));
        EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(options)));
        for (const char* button : {"Enter invitation code", "Create space", "Cancel"}) {
            EXPECT_NE(ButtonLabelled(options, button), nullptr) << button;
        }
        ASSERT_TRUE(ClickButton(ButtonLabelled(options, "Cancel")));
        EXPECT_TRUE(PopupGone());

        GtkWidget* join = OpenOption("Enter invitation code");
        ASSERT_NE(join, nullptr);
        EXPECT_EQ(WindowTitle(join), "Join space by code");
        EXPECT_TRUE(HasFocus(join, Entries(join)[0])) << "the code entry has the focus";
        ClickButton(ButtonLabelled(join, "Cancel"));
        // Fatal, because the next OpenOption needs the earlier popup out of the way to find its
        // own.
        ASSERT_TRUE(PopupGone());

        GtkWidget* create = OpenOption("Create space");
        ASSERT_NE(create, nullptr);
        EXPECT_EQ(WindowTitle(create), "Enter name for the new space");
        EXPECT_EQ(ImageLabel(create), "No image selected");
        EXPECT_TRUE(HasFocus(create, Entries(create)[0]));
    });
}

TEST_F(SpacePopupsTest, RefusedNamesKeepThePopupAndEscapeClosesItSilently) {
    OnHub([] {
        DialogRecorder dialogs;
        GtkWidget* popup = OpenOption("Create space");
        ASSERT_NE(popup, nullptr);
        GtkWidget* entry = Entries(popup)[0];
        // The entry takes 64 characters, one more than the service allows, which is how the long
        // name below can reach the service at all. The local check counts characters after
        // sanitizing: "  !!  " leaves nothing and is treated as empty, while "a!?" leaves one
        // character, short of the two needed.
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(entry)), 64);
        // Enter does what the create button does.
        ExpectRefusals(dialogs, popup, entry, nullptr, "Space",
                       {{"", "Enter a name for the new space.", 1},
                        {"  !!  ", "Enter a name for the new space.", 1},
                        {"a", "The name must contain at least 2 valid characters.", 1},
                        {"a!?", "The name must contain at least 2 valid characters.", 1}});  // "a" once sanitized
        // Remembered so that the refusal by the service and the later Escape can both be shown to
        // add no space.
        const int spaces = g_hub_server_count;

        // The service's own refusal (64 characters, more than it takes) comes first.
        const std::string too_long(64, 'x');
        // The kind tells who refused: 1 for the popup's own checks above, 3 for the answer of the
        // service.
        ExpectRefusals(dialogs, popup, entry, ButtonLabelled(popup, "Create space"), "Space",
                       {{too_long.c_str(), "The space name must be at most 63 characters.", 3}});
        EXPECT_EQ(g_hub_server_count, spaces);

        // Drops the refusals recorded so far, so that the count of 0 after Escape speaks for the
        // closing alone.
        dialogs.Clear();
        bool handled = false;
        ASSERT_TRUE(PressKey(popup, GDK_KEY_a, GdkModifierType(0), &handled));
        EXPECT_FALSE(handled) << "other keys are the entry's";
        ASSERT_TRUE(PressKey(popup, GDK_KEY_Escape, GdkModifierType(0), &handled));
        EXPECT_TRUE(handled);
        EXPECT_TRUE(PopupGone());
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_EQ(g_hub_server_count, spaces);
    });
}

TEST_F(SpacePopupsTest, CreatedSpaceIsHighlightedAndItsPictureComesFromTheLocalFileAtOnce) {
    // Written before the hub is opened, in a folder of the fixture, because the path must stay
    // valid for the whole test: the row's picture is read from this file.
    const std::string picture = WriteImage(m_data, "portrait.png", 48, 0xcc3333ff);
    OnHub([&] {
        DialogRecorder dialogs;
        // Without a picture, a two-character name.
        GtkWidget* popup = OpenOption("Create space");
        ASSERT_NE(popup, nullptr);
        // The outer spaces are dropped, which leaves "Xy": exactly the two characters that a name
        // needs.
        TypeText(Entries(popup)[0], "  Xy  ");
        ClickButton(ButtonLabelled(popup, "Create space"));
        EXPECT_TRUE(PopupGone());
        EXPECT_EQ(dialogs.Count(), 0u);
        const int plain = SpaceIndex("Xy");
        // SpaceIndex gives -1 for a name that is not in the list, so the test must stop here
        // before the value indexes g_hub_servers.
        ASSERT_GE(plain, 0);
        EXPECT_EQ(g_selected_server_index, plain);
        EXPECT_EQ(SelectedSpaceRow(), plain) << "its row is highlighted";
        EXPECT_STREQ(g_hub_servers[plain].known_by, "owner");
        EXPECT_FALSE(g_hub_servers[plain].has_image);
        EXPECT_FALSE(g_hub_servers[plain].rooms_expanded) << "highlighted, not opened";

        // With a picture.
        popup = OpenOption("Create space");
        ASSERT_NE(popup, nullptr);
        ChooseImage(popup, picture);
        // The label shows the file's name without its folder.
        EXPECT_EQ(ImageLabel(popup), "portrait.png");
        EXPECT_TRUE(HasFocus(popup, Entries(popup)[0])) << "back in the name entry";
        TypeText(Entries(popup)[0], "Pictured Space");
        ClickButton(ButtonLabelled(popup, "Create space"));
        ASSERT_TRUE(PopupGone());
        // The chooser may have left the focus anywhere: it comes back to the list (~440 ms of retries).
        gtk_window_set_focus(GTK_WINDOW(g_window), nullptr);
        EXPECT_EQ(dialogs.Count(), 0u);
        const int pictured = SpaceIndex("Pictured Space");
        ASSERT_GE(pictured, 0);
        EXPECT_EQ(g_selected_server_index, pictured);
        EXPECT_TRUE(g_hub_servers[pictured].has_image);
        // The full path of the chosen file is remembered under the new space's id, which lets the
        // row draw the picture without fetching it from the service.
        EXPECT_STREQ(get_local_space_image_path(g_hub_servers[pictured].space_id), picture.c_str());

        // The row shows the file's picture (the service holds the same bytes: the cache tells them apart).
        GdkPaintable* shown = RowPicture(pictured);
        // A default picture may be a paintable too, so the type is checked before the cast to a
        // texture.
        ASSERT_TRUE(shown && GDK_IS_TEXTURE(shown));
        void* from_file = nullptr;
        ASSERT_TRUE(space_thumbnail_cache_find(g_hub_servers[pictured].space_id, SPACE_THUMBNAIL_LOCAL_FILE,
                                               picture.c_str(), &from_file));
        // Compares the objects and not the pixels: a copy fetched from the service would look the
        // same, but it would not be the cache entry filed under this local path.
        EXPECT_EQ(from_file, shown);
        GdkTexture* texture = GDK_TEXTURE(shown);
        EXPECT_EQ(gdk_texture_get_width(texture), 48);
        // One 32-bit value per pixel, 48 * 48 = 2304 in all.
        std::vector<guint32> pixels(48 * 48);
        // The last argument is the length of a row in bytes, 48 * 4 = 192. GDK writes each pixel
        // as a native-endian ARGB word with premultiplied alpha. The picture is opaque, so its
        // colours stay unchanged and 0xcc3333ff in RGBA order reads back as 0xffcc3333.
        gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), 48 * 4);
        EXPECT_EQ(pixels[0], 0xffcc3333u) << "the file's red, as 0xAARRGGBB";
        const std::string image_path = std::string("/api/spaces/") + g_hub_servers[pictured].space_id + "/image";

        // The service got the same bytes.
        const HttpAnswer stored = HttpGet(m_service, image_path, g_session_token);
        EXPECT_EQ(stored.status, 200);
        // Equal byte for byte, so the file is uploaded as it is and not encoded again on the way.
        EXPECT_EQ(stored.body, ImageBytes(48, 48, 0xcc3333ff));
        // Checked last, since the focus was cleared after the popup closed; 2000 ms leaves ample
        // time for the retries.
        EXPECT_TRUE(PumpUntil([] { return gtk_window_get_focus(GTK_WINDOW(g_window)) == g_servers_list; }, 2000));
    });
}

TEST_F(SpacePopupsTest, ACancelledSecondChoiceKeepsTheFirstImage) {
    const std::string first = WriteImage(m_data, "first.png", 32, 0x33cc33ff);
    OnHub([&] {
        GtkWidget* popup = OpenOption("Create space");
        ASSERT_NE(popup, nullptr);
#if !GTK_CHECK_VERSION(4, 10, 0)
        // The first choice through the chooser itself.
        ASSERT_TRUE(ClickButton(ButtonLabelled(popup, "Choose image")));
        // Before GTK 4.10 the chooser is a GtkFileChooserNative, which the test can fill in and
        // answer through its signals.
        GObject* first_chooser = file_chooser_current_for_test();
        ASSERT_TRUE(first_chooser && GTK_IS_FILE_CHOOSER_NATIVE(first_chooser));
        GFile* file = FileOf(first);
        ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(first_chooser), file, nullptr));
        g_object_unref(file);
        // The chooser may take up the file only after the main loop has run, so the test waits
        // until it reports one; answering earlier could deliver no file.
        PumpUntil([&] {
            GFile* chosen = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(first_chooser));
            // Each query returns a new reference, which has to be dropped on every round of the
            // wait.
            if (chosen) g_object_unref(chosen);
            return chosen != nullptr;
        }, 3000);
        // Stands in for the user's click on the accept button.
        g_signal_emit_by_name(first_chooser, "response", GTK_RESPONSE_ACCEPT);
#else
        // With GTK 4.10 or later the first choice goes directly to the response handler.
        ChooseImage(popup, first);
#endif
        // Fatal, because the rest of the test is about keeping this first choice.
        ASSERT_EQ(ImageLabel(popup), "first.png");

        // The real chooser, opened from the button and cancelled.
        ASSERT_TRUE(ClickButton(ButtonLabelled(popup, "Choose image")));
        GObject* chooser = file_chooser_current_for_test();
        ASSERT_NE(chooser, nullptr);
#if !GTK_CHECK_VERSION(4, 10, 0)
        ASSERT_TRUE(GTK_IS_FILE_CHOOSER_NATIVE(chooser));
        EXPECT_STREQ(gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(chooser)), "Choose image");
        EXPECT_STREQ(gtk_file_chooser_native_get_accept_label(GTK_FILE_CHOOSER_NATIVE(chooser)), "Choose image");
        EXPECT_STREQ(gtk_file_chooser_native_get_cancel_label(GTK_FILE_CHOOSER_NATIVE(chooser)), "Cancel");
        EXPECT_EQ(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(chooser)), GTK_WINDOW(popup));
        EXPECT_TRUE(gtk_native_dialog_get_modal(GTK_NATIVE_DIALOG(chooser)));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(gtk_file_filter_get_name(filter), "Images");
        // Stands in for the user's cancelling: the answer carries no new file, and the earlier one
        // has to stay.
        g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
#endif
        EXPECT_EQ(file_chooser_current_for_test(), nullptr) << "the chooser is released";
        EXPECT_EQ(ImageLabel(popup), "first.png");
        EXPECT_TRUE(HasFocus(popup, Entries(popup)[0]));

        // Spanish now: the texts change, the chosen file stays named.
        g_language = 0;
        // Changing g_language alone alters no text on screen; this call rewrites the texts of the
        // popup that is already open. The image label must be spared, or "first.png" would turn
        // into the Spanish for no image selected.
        apply_language_to_ui();
        EXPECT_EQ(WindowTitle(popup), "Introduce el nombre del nuevo espacio");
        EXPECT_NE(ButtonLabelled(popup, "Crear espacio"), nullptr);
        EXPECT_EQ(ImageLabel(popup), "first.png");
        g_language = 1;
        // Back to English before going on, because the button below is looked up by its English
        // text.
        apply_language_to_ui();

        TypeText(Entries(popup)[0], "Green");
        ClickButton(ButtonLabelled(popup, "Create space"));
        ASSERT_TRUE(PopupGone());
        const int green = SpaceIndex("Green");
        ASSERT_GE(green, 0);
        EXPECT_STREQ(get_local_space_image_path(g_hub_servers[green].space_id), first.c_str());
        // The upload, like the remembered path, must still be the first picture, in its own bytes.
        EXPECT_EQ(HttpGet(m_service, std::string("/api/spaces/") + g_hub_servers[green].space_id + "/image",
                          g_session_token)
                      .body,
                  ImageBytes(32, 32, 0x33cc33ff));
    });
}

TEST_F(SpacePopupsTest, UnusableImageIsRefusedBeforeAnyRequest) {
    // A readable file that holds plain text, so that the refusal concerns its content and not a
    // file that cannot be opened.
    const std::string text_file = m_data.File("notes.txt");
    std::ofstream(text_file) << "these are no picture bytes";
    OnHub([&] {
        DialogRecorder dialogs;
        GtkWidget* popup = OpenOption("Create space");
        ASSERT_NE(popup, nullptr);
        // Choosing the file raises no message yet; the refusal comes when the space is to be
        // created.
        ChooseImage(popup, text_file);
        TypeText(Entries(popup)[0], "Not pictured");
        const int spaces = g_hub_server_count;
        ClickButton(ButtonLabelled(popup, "Create space"));
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.");
        EXPECT_EQ(dialogs.Last().kind, 1);
        // The popup stays open, so another picture can be chosen without typing the name again.
        EXPECT_EQ(hub_popup_open(), popup);
        EXPECT_EQ(g_hub_server_count, spaces);
        // The space after the path is part of the search: it matches a request to /api/spaces
        // itself and not one to a longer path below it.
        EXPECT_EQ(LocalService_ReadLog(m_service).find("POST /api/spaces "), std::string::npos);
    });
}

TEST_F(SpacePopupsTest, ADuplicateNameSelectsTheLastSpaceWithThatName) {
    OnHub([] {
        // The same name goes in twice and both attempts succeed, so a name does not identify a
        // space.
        for (int i = 0; i < 2; ++i) {
            GtkWidget* popup = OpenOption("Create space");
            ASSERT_NE(popup, nullptr);
            TypeText(Entries(popup)[0], "Twin");
            ClickButton(ButtonLabelled(popup, "Create space"));
            ASSERT_TRUE(PopupGone());
        }
        // Filled in list order, so twins[1] is the lower of the two rows. Both the selected index
        // and the highlighted row must point to it.
        std::vector<int> twins;
        for (int i = 0; i < g_hub_server_count; ++i) {
            if (std::string(g_hub_servers[i].name) == "Twin") twins.push_back(i);
        }
        ASSERT_EQ(twins.size(), 2u);
        EXPECT_EQ(g_selected_server_index, twins[1]);
        EXPECT_EQ(SelectedSpaceRow(), twins[1]);
    });
}

TEST_F(SpacePopupsTest, JoiningByCodeChecksTheCodeAndKeepsThePopupOnARefusal) {
    const TestUser admin = Demo();
    // A newly registered account that belongs to no space, which is why the list is still empty
    // after the refusals.
    const TestUser joiner = SignUp(m_service, "joiner@example.com");
    OnHub([&] {
        // Moves the window over to the joiner. The administrator's token is still used below, for
        // direct requests to the service.
        UseAccount(joiner);
        DialogRecorder dialogs;
        GtkWidget* popup = OpenOption("Enter invitation code");
        ASSERT_NE(popup, nullptr);
        GtkWidget* entry = Entries(popup)[0];
        // Spaces are dropped before the length is checked, while a hyphen counts: " A-B " and "A B
        // C" both come to three characters and are refused locally with kind 1. "AB-C" has four,
        // passes that check and is refused by the service with kind 3.
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(entry)), 64);
        ExpectRefusals(dialogs, popup, entry, nullptr, "Space",
                       {{"", "Enter an invitation code.", 1},
                        {" A-B ", "Invalid invitation code format.", 1},
                        {"A B C", "Invalid invitation code format.", 1},  // three once sanitized
                        {"AB-C", "No space has this invitation code.", 3}});  // four go to the service
        EXPECT_EQ(g_hub_server_count, 0);

        std::string lounge;
        // Asked with the administrator's token, because the joiner is not a member yet and has no
        // such space in the list.
        const HttpAnswer spaces = HttpGet(m_service, "/api/spaces", admin.token);
        // The empty path means the answer's outermost array; its elements are then reached by
        // paths such as "0.name".
        for (int i = 0; i < JsonLength(spaces.body, ""); ++i) {
            if (JsonAt(spaces.body, std::to_string(i) + ".name") == "Velto Lounge") {
                lounge = JsonAt(spaces.body, std::to_string(i) + ".id");
            }
        }
        const std::string code = InviteCodeOf(m_service, admin, lounge);
        // Fatal, so that a space that was not found ends the test here and not as a puzzling
        // refusal in the popup.
        ASSERT_FALSE(code.empty());
        dialogs.Clear();
        // The spaces around the code must not matter, as happens with pasted text.
        TypeText(entry, (" " + code + " ").c_str());
        ClickButton(ButtonLabelled(popup, "Join with code"));
        EXPECT_TRUE(PopupGone());
        EXPECT_EQ(dialogs.Count(), 0u) << "no message on success";
        const int joined = SpaceIndex("Velto Lounge");
        ASSERT_GE(joined, 0);
        EXPECT_EQ(SelectedSpaceRow(), joined);
        EXPECT_STREQ(g_hub_servers[joined].known_by, "member");
    });
}

TEST_F(SpacePopupsTest, InvitationCodeIsShownAndCopiedToTheClipboard) {
    OnHub([] {
        DialogRecorder dialogs;
        // Called before any space is selected, which gives a warning in place of the popup.
        show_space_invite_code_popup();
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "Select a space to invite users.");
        EXPECT_EQ(dialogs.Last().kind, 1);

        const int book_club = SpaceIndex("Book Club");
        // Sets the index directly, so the invitation is selected without being opened; the refresh
        // then brings the button in line with the selection.
        g_selected_server_index = book_club;
        refresh_hub_server_list();
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_invite_space_code_btn)) << "an invitation has no code";
        // The button is insensitive now, so the function is called directly to reach its own
        // check.
        show_space_invite_code_popup();
        EXPECT_EQ(dialogs.Last().text, "No invitation code is available for this space yet.");
        EXPECT_EQ(hub_popup_open(), nullptr);

        const int lounge = SpaceIndex("Velto Lounge");
        OpenSpace(lounge);
        // Copied into a string, so the comparisons below do not depend on the entry in
        // g_hub_servers staying as it is.
        const std::string code = g_hub_servers[lounge].invite_code;
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(ClickButton(g_hub_invite_space_code_btn));
        GtkWidget* popup = ShownPopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(WindowTitle(popup), "Space invitation code");
        GtkWidget* shown = Entries(popup)[0];
        EXPECT_EQ(EntryText(shown), code);
        EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(shown)));

        dialogs.Clear();
        GdkClipboard* clipboard = gtk_widget_get_clipboard(shown);
        // Puts a known other text on the clipboard first, so that a match later proves that Copy
        // replaced it.
        gdk_clipboard_set_text(clipboard, "something else");
        // Leaves the main window without a focus widget, so that focus wrongly given to its list
        // after the message can be noticed below.
        gtk_window_set_focus(GTK_WINDOW(g_window), nullptr);
        ASSERT_TRUE(ClickButton(ButtonLabelled(popup, "Copy")));
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "Invitation code copied.");
        EXPECT_EQ(dialogs.Last().kind, 0);
        EXPECT_EQ(hub_popup_open(), popup) << "the popup stays";

        // A marker that no code equals. It also tells a read that has not finished from one that
        // found an empty clipboard.
        std::string copied = "(nothing read)";
        // The read finishes in the main loop. The callback is a plain function pointer and cannot
        // capture, so the string travels through the data argument; it has to live until the wait
        // below has ended.
        gdk_clipboard_read_text_async(
            clipboard, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
                *static_cast<std::string*>(data) = text ? text : "";
                // The finishing call returns a newly allocated string, or null on failure, and
                // g_free accepts both.
                g_free(text);
            },
            &copied);
        ASSERT_TRUE(PumpUntil([&] { return copied != "(nothing read)"; }, 3000));
        EXPECT_EQ(copied, code);

        // The closed message brought the popup, not the main window, back to the front.
        PumpFor(600);
        // The 600 ms that have just passed outlast the roughly 440 ms of focus retries, so a focus
        // on the main window's list would be visible by now.
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(g_window)), nullptr);
        EXPECT_EQ(hub_popup_open(), popup);
        ClickButton(ButtonLabelled(popup, "Cancel"));
        EXPECT_TRUE(PopupGone());
    });
}

TEST_F(SpacePopupsTest, PendingButtonSelectsTheFirstInvitationAndDecliningRemovesIt) {
    OnHub([] {
        DialogRecorder dialogs;
        const int book_club = SpaceIndex("Book Club");
        // Fatal, because the selected index is compared with this value below: a missing
        // invitation gives -1, and -1 could also match a selection that never happened.
        ASSERT_GE(book_club, 0);
        ASSERT_TRUE(ClickButton(g_hub_pending_invites_btn));
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().title, "Space");
        EXPECT_EQ(dialogs.Last().text, "Pending invitation selected.");
        EXPECT_EQ(dialogs.Last().kind, 0);
        // The button alone moved the selection: the index and the highlighted row agree without a
        // click on the row.
        EXPECT_EQ(g_selected_server_index, book_club);
        EXPECT_EQ(SelectedSpaceRow(), book_club);

        // Once the message is closed: the invitation with Accept and Decline.
        GtkWidget* popup = ShownPopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(WindowTitle(popup), "Invitation to a space");
        const std::vector<std::string> texts = LabelTexts(popup);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Book Club"), texts.end());
        ASSERT_NE(ButtonLabelled(popup, "Accept"), nullptr);
        // Forgets the selection's message, so that the count of 0 below shows that declining is
        // silent.
        dialogs.Clear();
        ASSERT_TRUE(ClickButton(ButtonLabelled(popup, "Decline")));
        EXPECT_TRUE(PopupGone());
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_EQ(SpaceIndex("Book Club"), -1) << "gone from the list";
        EXPECT_EQ(g_hub_server_count, 2);
        // That was the last invitation in the list, so the button has nothing left to select.
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_pending_invites_btn));

        // The button cannot be pressed now; its handler says why.
        on_hub_pending_invites_clicked(nullptr, nullptr);
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "No pending invitations.");
        EXPECT_EQ(dialogs.Last().kind, 0);
    });
}

TEST_F(SpacePopupsTest, AnInvitationByEmailIsAcceptedFromTheOtherAccount) {
    // The account exists before it is invited, so the test can sign in with it later.
    const TestUser guest = SignUp(m_service, "guest@example.com");
    OnHub([&] {
        DialogRecorder dialogs;
        // A member's code popup has no e-mail part.
        OpenSpace(SpaceIndex("Study Group"));
        ClickButton(g_hub_invite_space_code_btn);
        GtkWidget* popup = ShownPopup();
        ASSERT_NE(popup, nullptr);
        // A single entry is the code alone; the administrator's popup below has a second one for
        // the e-mail address.
        EXPECT_EQ(Entries(popup).size(), 1u);
        EXPECT_EQ(ButtonLabelled(popup, "Send invitation"), nullptr);
        ClickButton(ButtonLabelled(popup, "Cancel"));
        ASSERT_TRUE(PopupGone());

        OpenSpace(SpaceIndex("Velto Lounge"));
        ClickButton(g_hub_invite_space_code_btn);
        popup = ShownPopup();
        ASSERT_NE(popup, nullptr);
        ASSERT_EQ(Entries(popup).size(), 2u);
        // The code comes first and the address second, so index 1 is the e-mail entry.
        GtkWidget* email = Entries(popup)[1];
        EXPECT_TRUE(HasFocus(popup, email));
        GtkWidget* send = ButtonLabelled(popup, "Send invitation");
        // The first two addresses fail the popup's own check, kind 1. The third is well formed, so
        // it reaches the service, which refuses it with kind 3 because the demo account is already
        // a member.
        ExpectRefusals(dialogs, popup, email, send, "Space",
                       {{"", "Please enter a valid email.", 1},
                        {"guest@example", "Please enter a valid email.", 1},
                        {"demo@velto.local", "This user is already a member of the space.", 3}});
        dialogs.Clear();
        // Spaces and capitals must not matter: the lower-case address tried further down counts as
        // already invited, and the guest's account finds the invitation.
        TypeText(email, "  Guest@Example.com ");
        // Enter in the entry sends the invitation just as the button does.
        ActivateEntry(email);
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "Invitation sent.");
        EXPECT_EQ(dialogs.Last().kind, 0);
        // The entry is emptied after a success, ready for the next address, and the popup stays
        // open.
        EXPECT_EQ(EntryText(email), "");
        EXPECT_EQ(hub_popup_open(), popup);
        dialogs.Clear();
        TypeText(email, "guest@example.com");
        ClickButton(send);
        EXPECT_EQ(dialogs.Last().text, "This user is already invited.");
        ClickButton(ButtonLabelled(popup, "Cancel"));
        ASSERT_TRUE(PopupGone());

        // The guest signs in: the invitation waits in the list.
        UseAccount(guest);
        const int invited = SpaceIndex("Velto Lounge");
        ASSERT_GE(invited, 0);
        EXPECT_TRUE(hub_space_is_pending_invitation(g_hub_servers[invited]));
        EXPECT_EQ(LabelTexts(SpaceListRow(invited)),
                  (std::vector<std::string>{"Velto Lounge", "Invitación pendiente"}));
        // Cleared before the button is pressed, so the count taken after accepting covers the
        // selection's message and anything that accepting might add.
        dialogs.Clear();
        ASSERT_TRUE(ClickButton(g_hub_pending_invites_btn));
        popup = ShownPopup();
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(ClickButton(ButtonLabelled(popup, "Accept")));
        EXPECT_TRUE(PopupGone());
        EXPECT_EQ(dialogs.Count(), 1u) << "only the selection's message";

        // Looked up again and not taken from invited, since accepting may change the list and with
        // it the position.
        const int member = SpaceIndex("Velto Lounge");
        ASSERT_GE(member, 0);
        EXPECT_STREQ(g_hub_servers[member].known_by, "member");
        EXPECT_FALSE(hub_space_shows_pending_caption(g_hub_servers[member]));
        // The name is the row's one remaining label: the caption of the waiting invitation has
        // gone.
        EXPECT_EQ(LabelTexts(SpaceListRow(member)), std::vector<std::string>{"Velto Lounge"});
        EXPECT_EQ(SelectedSpaceRow(), member) << "its row is selected, which opens it";
        // Opened as a click opens it: its rooms drawn under it, its chat on screen.
        ASSERT_TRUE(PumpUntil([member] { return g_hub_servers[member].rooms_cached; }, 5000));
        // Reached once the rooms are cached. The selected id and the chat's scope must both name
        // this space, so the rooms and the chat belong together.
        EXPECT_STREQ(g_selected_space_id, g_hub_servers[member].space_id);
        // The second argument picks a room under the space; a row for room 0 shows that the rooms
        // were drawn and not merely loaded.
        EXPECT_NE(SpaceListRow(member, 0), nullptr);
        EXPECT_STREQ(g_hub_chat_scope_id, g_hub_servers[member].space_id);
        // The accepted invitation was the guest's only one, so the button is insensitive again.
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_pending_invites_btn));
    });
}

}  // namespace
