// The sign-in page's server field: the service a sign-in, a registration
// and a Google sign-in go to. It shows the built-in server as its
// placeholder, checks a typed one in the background (the discovery request)
// and shows the service's name or what is wrong, and remembers the choice
// in the settings file. $VELTO_BACKEND_URL, when set, takes the built-in
// server's place and the remembered choice is not shown. UI thread only; the
// rules without widgets are server_field_state.h.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Widgets (null until built) --- */

extern GtkWidget* g_server_label;
extern GtkWidget* g_server_entry;
extern GtkWidget* g_server_status_label;  // the service's name, or what is wrong

// The label, the entry and the status line, in a vertical box.
GtkWidget* create_server_field();

/* --- Signing in --- */

// Called by each sign-in before anything is sent. True when the typed
// server may take the credentials: it answered the discovery request with
// its list, or the user confirmed one that lists nothing, or it is the
// built-in server; the choice is then remembered and its answer made
// current, and the caller selects server_field_backend_url() for the
// request. Otherwise it shows what is wrong or asks, and calls retry once
// there is an answer to go on.
bool server_field_ready_for_sign_in(void (*retry)());

// The backend URL the field names now (the built-in one when empty or
// malformed).
const char* server_field_backend_url();

/* --- Handlers --- */

void on_server_entry_changed(GtkEditable* editable, gpointer userData);
void on_server_entry_activate(GtkEntry* entry, gpointer userData);

/* --- Texts --- */

extern const UiTextTable g_server_field_texts;
void apply_server_field_language();
