// Filling the hub's model in UI tests, as the backend loaders would, and
// making image files and bytes for the thumbnails.
#pragma once
#include <gtk/gtk.h>

#include <initializer_list>
#include <string>

#include "hub_model_fixture.h"

// The voice room's people under a room: entries "name" or "*name" (speaking).
void SetPresence(const char* room_id, std::initializer_list<const char*> people);
// The empty hub of a signed-out window.
void ClearHubModel();

// The row of the space at index in the hub's list, or of its room at
// room_index (null when the list does not show it).
GtkWidget* HubListRow(int index, int room_index = -1);
// A click on the row of the space at index, then the main loop run until no
// history page is outstanding any more (5 s at most): true when the click
// could be made and the page came. (GTK selects a row only once: to click
// the selected space again, click one of its rooms first.)
bool OpenSpaceAsClicked(int index);

// A row of the chat list as a person reads it: "-" over a notice, "name
// [time]" over the first message of a block, nothing over the ones that
// continue it; and its text.
struct ShownChatRow {
    std::string header, text;
};
ShownChatRow ReadChatRow(GtkWidget* row);
// The chat list's widget of that name in a row ("chat-sender", "chat-time", "chat-text").
GtkWidget* ChatRowPart(GtkWidget* row, const char* name);

// An image of the given size in one colour, as a file of the format would hold it.
std::string ImageBytes(int width, int height, guint32 rgba = 0x3366ccff, const char* format = "png");
