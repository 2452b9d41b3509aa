// The interface's text table, English and Spanish, looked up by key. Pure
// data: no widgets, so it is usable (and testable) without a display.
#pragma once

// g_language (1 English, any other value Spanish) lives with the settings
// file that stores it.
#include "backend/local_files.h"

// The text of key in the current language; for an unknown key, the key itself
// (the same pointer). The texts are constants that live as long as the program.
const char* tr(const char* key);

struct LocalizedText {
    const char* key;
    const char* english;
    const char* spanish;
};

// The rows of the table, for checks over the whole table.
int Localization_RowCount();
const LocalizedText* Localization_Row(int index);
