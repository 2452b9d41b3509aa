// The slim banner at the top of the hub that tells the user the connection
// to the service was lost and is being brought back, then that it is back.
// It replaces the dialogs for failures of the transport while a
// reconnection is under way. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include "ui/model/connection_banner_state.h"

// The banner (hidden until a link is lost), for the top of the hub page.
GtkWidget* build_connection_banner();
// A link was lost (false) or is back (true).
void connection_banner_link_changed(ConnectionLink link, bool connected);
// Hidden, every link as connected (a sign-out).
void connection_banner_clear();
void apply_connection_banner_language();
// What the banner shows now; "" when hidden.
const char* connection_banner_text_for_test();
