// The hub's list of spaces drawn from the model (space_list_state.h): a row
// per space with its thumbnail, the cached rooms under an opened space, and
// the people of the voice room under their room. UI thread only.
//
// Rows carry object data for the list's handlers: "space-index" (space
// index + 1) on every row and "room-index" (room index + 1; 0 on space rows,
// absent on person rows). Only space and room rows can be selected.
#pragma once
#include <gtk/gtk.h>

// The row context popover open over the list (room_popups.h), or null.
extern GtkWidget* g_hub_context_popover;

// Rebuilds every row from the model and selects the selected space's row.
// The list's signals meanwhile see g_refreshing_hub_list set.
void refresh_hub_server_list();
// Sensitivity and tooltips of the invite and pending-invitations buttons.
void update_hub_space_actions();
// Shows g_empty_spaces_box exactly while no space is known.
void update_hub_empty_state();
// Pops down and drops the row context popover, if one is open.
void dismiss_hub_context_popover();

// Row object data, 0 when absent.
int hub_row_space_index(GtkWidget* row);
int hub_row_room_index(GtkWidget* row);
