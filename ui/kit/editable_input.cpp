// Adapter between editable widgets and the input sanitizers.
#include "ui/kit/editable_input.h"

const char* get_sanitized_editable_text(GtkEditable* editable, InputSanitizer sanitizer) {
    if (!editable || !sanitizer) return "";
    const char* text = gtk_editable_get_text(editable);
    return sanitizer(text ? text : "");
}
