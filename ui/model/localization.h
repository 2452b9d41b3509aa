// The interface's text table, English and Spanish, looked up by key. Pure
// data: no widgets, so it is usable (and testable) without a display.
#pragma once

// g_language (1 English, any other value Spanish) lives with the settings
// file that stores it.
#include "backend/local_files.h"

// The text of key in the current language; for an unknown key, the key itself
// (the same pointer). The texts are constants that live as long as the program.
const char* tr(const char* key);

// The items of a language drop-down, each name in its own language; the
// position of a name is its g_language value. Null-terminated.
extern const char* const g_language_names[3];

// A switch to language (1 English, else Spanish): stores it, writes the
// settings file and calls the window's re-labelling, which the shell
// registers. The language in force is no switch: false, nothing done.
typedef void (*LanguageSwitchCallback)();
void localization_set_switch_callback(LanguageSwitchCallback callback);
bool localization_switch_to(int language);

struct LocalizedText {
    const char* key;
    const char* english;
    const char* spanish;
};

// The rows of the table, for checks over the whole table.
int Localization_RowCount();
const LocalizedText* Localization_Row(int index);
