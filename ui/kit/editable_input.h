// Reads what the user typed into an entry through one of the sanitizers, so
// no screen ever uses a typed text unsanitized.
#pragma once
#include <gtk/gtk.h>

typedef const char* (*InputSanitizer)(const char* text);

// The sanitizer's result for the widget's text; the empty text when either is missing.
const char* get_sanitized_editable_text(GtkEditable* editable, InputSanitizer sanitizer);
