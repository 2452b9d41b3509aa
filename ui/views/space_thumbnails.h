// The picture of a space: the local file chosen when the space was created,
// else the space's image on the backend, else the default picture of the
// resources, else a themed icon. Pictures are decoded once per space and
// image for the run (space_thumbnails_state.h), so a rebuild of the hub list
// reads and downloads nothing again. UI thread only; a first download runs
// on a request thread, with the default picture shown until it arrives and
// the list drawn again then.
#pragma once
#include <gtk/gtk.h>

#include "ui/model/space_list_state.h"

// A new image widget of size × size pixels for the space.
GtkWidget* create_space_thumbnail_for_server(const HubServer* space, int size);
// A new image widget with the default picture.
GtkWidget* create_space_thumbnail_image(int size);
