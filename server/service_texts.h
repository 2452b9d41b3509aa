// The service's texts for people (refusals of REST calls and chat frames) in
// English, as the code writes them, and in Spanish. A client that reads the
// "locale" capability names its language in Accept-Language; anything else
// (no header, another language) gets English.
#pragma once
#include <string>
#include <string_view>

struct ServiceText {
    const char* english;
    const char* spanish;
};

// True when the best-ranked language of an Accept-Language value (null: no
// header) that the service speaks is Spanish ("es", "es-ES", "es;q=0.9, en;q=0.8").
bool ServiceTexts_WantsSpanish(const std::string* acceptLanguage);
// english in the language asked for; english itself when it has no row (a
// text the service builds, or one the table lacks).
std::string_view ServiceTexts_For(std::string_view english, const std::string* acceptLanguage);

// The rows, for checks over the whole table.
size_t ServiceTexts_Count();
const ServiceText& ServiceTexts_Row(size_t index);
