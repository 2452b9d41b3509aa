// The language the system asks programs to speak, for a first start that
// has no stored choice yet.
#pragma once

// True when the messages locale (LC_ALL, else LC_MESSAGES, else LANG, the
// first one set and non-empty) is Spanish: "es", "es_ES.UTF-8", "es_MX"...
bool Platform_SystemLanguageIsSpanish();
