// The system's messages language from the environment, as setlocale reads it.
#include "platform/system_language.h"

#include <cstdlib>
#include <cstring>

bool Platform_SystemLanguageIsSpanish() {
    static const char* const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : kVariables) {
        const char* value = getenv(name);
        if (!value || !*value) continue;
        // "es" alone or followed by a territory, codeset or modifier; not "est" or "eso".
        return strncmp(value, "es", 2) == 0 && (value[2] == '\0' || strchr("_.@", value[2]) != nullptr);
    }
    return false;
}
