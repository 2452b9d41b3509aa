// The service's texts in two languages (see service_texts.h).
#include "server/service_texts.h"

#include <cstdlib>
#include <strings.h>

// The English text doubles as the lookup key: ServiceTexts_For compares it whole, byte for byte. A
// text changed here but not where it is raised, or the other way round, even by its full stop, no
// longer matches, and Spanish readers then get English. If two rows held the same English text,
// the first would win. Otherwise the order only sets the row numbers of ServiceTexts_Row, where
// row 0 also answers for an index out of range.
static const ServiceText kTexts[] = {
    /* --- Requests the service cannot read --- */
    {"Malformed request.", "Petición mal formada."},
    {"Malformed request body framing.", "El cuerpo de la petición está mal delimitado."},
    {"Malformed request path.", "La ruta de la petición está mal formada."},
    {"Malformed request query.", "La consulta de la petición está mal formada."},
    {"Malformed chunked body.", "El cuerpo por partes está mal formado."},
    {"Malformed JSON in the request body.", "El JSON del cuerpo de la petición está mal formado."},
    {"Malformed JSON.", "JSON mal formado."},
    {"The request body must be a JSON object.", "El cuerpo de la petición debe ser un objeto JSON."},
    {"The request head is too large.", "La cabecera de la petición es demasiado grande."},
    {"The request body is too large.", "El cuerpo de la petición es demasiado grande."},
    {"The request took too long.", "La petición tardó demasiado."},
    {"The request was not answered.", "La petición no obtuvo respuesta."},
    {"Unsupported expectation.", "Expectativa no admitida."},
    {"Method not allowed.", "Método no permitido."},
    {"Not found.", "No encontrado."},
    {"Bad WebSocket handshake.", "Negociación WebSocket incorrecta."},
    {"Only WebSocket version 13 is served.", "Solo se sirve la versión 13 de WebSocket."},
    /* --- Load --- */
    {"The service is busy. Try again in a moment.", "El servicio está ocupado. Inténtalo de nuevo en un momento."},
    {"Too many request bodies from this address at once. Try again in a moment.",
     "Demasiadas peticiones a la vez desde esta dirección. Inténtalo de nuevo en un momento."},
    {"Too many sign-in requests at once. Try again in a moment.",
     "Demasiados intentos de inicio de sesión a la vez. Inténtalo de nuevo en un momento."},
    {"Too many requests. Slow down.", "Demasiadas peticiones. Ve más despacio."},
    /* --- Accounts and sessions --- */
    {"Please enter a valid email.", "Introduce un email válido."},
    {"Password must have at least 12 characters, with uppercase, lowercase, a number and a symbol.",
     "La contraseña debe tener al menos 12 caracteres, con mayúsculas, minúsculas, un número y un símbolo."},
    {"Password is too long (at most 255 bytes).", "La contraseña es demasiado larga (como mucho 255 bytes)."},
    {"Password must not contain control characters.", "La contraseña no puede contener caracteres de control."},
    {"An account with this e-mail already exists.", "Ya existe una cuenta con este email."},
    {"Could not create the account.", "No se pudo crear la cuenta."},
    {"E-mail and password are required.", "El email y la contraseña son obligatorios."},
    {"Invalid e-mail or password.", "Email o contraseña no válidos."},
    {"Could not open a session.", "No se pudo abrir una sesión."},
    {"Missing session token.", "Falta el token de sesión."},
    {"Invalid or expired session. Please sign in again.",
     "Sesión no válida o caducada. Vuelve a iniciar sesión."},
    {"Not authenticated.", "No autenticado."},
    /* --- Google sign-in --- */
    {"Google sign-in is not offered by this service.", "Este servicio no ofrece el inicio de sesión con Google."},
    {"Google sign-in was cancelled.", "Se canceló el inicio de sesión con Google."},
    {"Too many Google sign-in requests are open. Try again later.",
     "Hay demasiados inicios de sesión con Google abiertos. Inténtalo más tarde."},
    {"Unknown or expired Google sign-in request.", "Petición de inicio de sesión con Google desconocida o caducada."},
    {"This e-mail is registered with a password. Sign in with e-mail and password.",
     "Este email está registrado con contraseña. Inicia sesión con email y contraseña."},
    /* --- Spaces, images, invitations --- */
    {"The space name must contain at least 2 characters.", "El nombre del espacio debe tener al menos 2 caracteres."},
    {"The space name must be at most 32 characters.", "El nombre del espacio puede tener como mucho 32 caracteres."},
    {"The space name may not contain control or formatting characters, nor \" \\ { } < >.",
     "El nombre del espacio no puede contener caracteres de control o de formato, ni \" \\ { } < >."},
    {"The description must be at most 256 bytes.", "La descripción puede tener como mucho 256 bytes."},
    {"Could not create the space.", "No se pudo crear el espacio."},
    {"Space not found.", "No se encontró el espacio."},
    {"You are not a member of this space.", "No eres miembro de este espacio."},
    {"Only the space admin can do this action.", "Solo el administrador del espacio puede realizar esta acción."},
    {"Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.",
     "Formato de imagen no válido. Usa PNG, JPG, JPEG, WEBP o GIF."},
    {"The image is not valid Base64.", "La imagen no está en Base64 válido."},
    {"Image must be 5 MB or less.", "La imagen debe ocupar 5 MB o menos."},
    {"This space has no image.", "Este espacio no tiene imagen."},
    {"Enter an invitation code.", "Introduce un código de invitación."},
    {"No space has this invitation code.", "Ningún espacio tiene este código de invitación."},
    {"Could not join the space.", "No se pudo unir al espacio."},
    {"This user is already a member of the space.", "Este usuario ya es miembro del espacio."},
    {"This user is already invited.", "Este usuario ya está invitado."},
    {"Could not store the invitation.", "No se pudo guardar la invitación."},
    {"Invitation not found.", "No se encontró la invitación."},
    {"This invitation is for another user.", "Esta invitación es para otro usuario."},
    {"This invitation is no longer pending.", "Esta invitación ya no está pendiente."},
    {"Could not store the answer.", "No se pudo guardar la respuesta."},
    /* --- Rooms --- */
    {"The room name must contain at least 2 characters.", "El nombre de la sala debe tener al menos 2 caracteres."},
    {"The room name must be at most 32 characters.", "El nombre de la sala puede tener como mucho 32 caracteres."},
    {"The room name may not contain control or formatting characters, nor \" \\ { } < >.",
     "El nombre de la sala no puede contener caracteres de control o de formato, ni \" \\ { } < >."},
    {"This space already has 32 rooms.", "Este espacio ya tiene 32 salas."},
    {"A room with this name already exists.", "Ya existe una sala con este nombre."},
    {"Could not create the room.", "No se pudo crear la sala."},
    {"Room not found.", "No se encontró la sala."},
    {"The general room cannot be deleted.", "La sala general no se puede eliminar."},
    {"The typed room name does not match.", "El nombre de sala escrito no coincide."},
    {"Could not delete the room.", "No se pudo eliminar la sala."},
    /* --- Chat --- */
    {"Only text frames are understood.", "Solo se entienden tramas de texto."},
    {"Missing message type.", "Falta el tipo de mensaje."},
    {"Unknown message type.", "Tipo de mensaje desconocido."},
    {"Unknown channel.", "Canal desconocido."},
    {"spaceId is required.", "spaceId es obligatorio."},
    {"text is required.", "text es obligatorio."},
    {"Message text is empty.", "El texto del mensaje está vacío."},
    {"Message is too long (at most 4000 characters).", "El mensaje es demasiado largo (como mucho 4000 caracteres)."},
    {"Could not store the message.", "No se pudo guardar el mensaje."},
    {"Invalid history cursor.", "Cursor de historial no válido."},
    {"clientMessageId is malformed.", "clientMessageId está mal formado."},
};

// Derived from the array, so a new row is counted without a further change; ServiceTexts_Row uses
// it as its bound.
static constexpr size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

/* --- Accept-Language --- */

// The quality of one list item ("es-ES;q=0.8"): 1 without a q, 0 for an
// unreadable one (which then counts as not acceptable).
static double ItemQuality(std::string_view item) {
    // What stands before the first semicolon is the language tag, which ItemIsLanguage judges on
    // its own. An item without parameters, such as "es", has the full quality of 1.
    size_t semicolon = item.find(';');
    if (semicolon == std::string_view::npos) return 1.0;
    std::string_view params = item.substr(semicolon + 1);
    size_t q = params.find("q=");
    if (q == std::string_view::npos) return 1.0;
    // strtod needs a terminated string, which a view into the middle of the header is not, so the
    // number is copied out. Five characters are enough for three decimals, as in "0.875"; further
    // digits are cut off, so "0.87512" also reads as 0.875.
    std::string value(params.substr(q + 2, 5));
    char* end = nullptr;
    double quality = strtod(value.c_str(), &end);
    // When end has not moved, strtod found no number, as in "q=high". A value outside 0 to 1, such
    // as 1.5, is turned down rather than clamped, and NaN fails both comparisons. Text after a
    // readable number is ignored.
    return end != value.c_str() && quality >= 0.0 && quality <= 1.0 ? quality : 0.0;
}

// The item's primary language is code: "es", "es-MX", "ES"; not "est".
static bool ItemIsLanguage(std::string_view item, const char* code) {
    // Items often follow a comma and a blank, as in "en, es", so leading blanks are removed before
    // the tag is compared. An item that is empty or all blanks names no language.
    size_t start = item.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    item.remove_prefix(start);
    // The length is tested first because the view may end before the two bytes compared here, and
    // item[2] is read only when a third character exists. That character must end the primary tag:
    // "es-419" and "es;q=0.5" pass, "est" does not. The code passed in must be two letters long.
    return item.size() >= 2 && strncasecmp(item.data(), code, 2) == 0 &&
           (item.size() == 2 || item[2] == '-' || item[2] == ';' || item[2] == ' ' || item[2] == '\t');
}

bool ServiceTexts_WantsSpanish(const std::string* acceptLanguage) {
    if (!acceptLanguage) return false;
    std::string_view list = *acceptLanguage;
    double spanish = 0.0, english = 0.0;
    while (!list.empty()) {
        size_t comma = list.find(',');
        // Without a further comma, comma is npos, so substr takes the whole rest and the next line
        // empties list, which ends the loop. The views point into *acceptLanguage, so the header
        // text is not copied here.
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        double quality = ItemQuality(item);
        // Regional variants count towards the same language, and the highest quality stays:
        // "es;q=0.3, es-MX;q=0.9" gives 0.9 in either order. An item with quality 0 never raises
        // the starting value, so it has the same effect as leaving the language out.
        if (ItemIsLanguage(item, "es") && quality > spanish) spanish = quality;
        if (ItemIsLanguage(item, "en") && quality > english) english = quality;
    }
    // A tie goes to English, the service's own language.
    return spanish > 0.0 && spanish > english;
}

// The result is a view, not a copy. A Spanish text points at a literal that lives as long as the
// program, but the English one is the caller's own view handed back, so a caller that passes a
// temporary string must use the result before that string is gone.
std::string_view ServiceTexts_For(std::string_view english, const std::string* acceptLanguage) {
    if (!ServiceTexts_WantsSpanish(acceptLanguage)) return english;
    // The linear scan runs only when Spanish is wanted. The comparison covers the full length, so
    // a text that merely begins like a row does not match it: "Malformed JSON." and "Malformed
    // JSON in the request body." stay apart.
    for (const ServiceText& row : kTexts) {
        if (english == row.english) return row.spanish;
    }
    return english;
}

// Valid indexes for ServiceTexts_Row run from 0 to one less than this.
size_t ServiceTexts_Count() { return kTextCount; }

// An index past the end gives row 0 instead of reading outside the table. The result does not show
// that this happened, so a loop over the rows must take its end from ServiceTexts_Count.
const ServiceText& ServiceTexts_Row(size_t index) { return kTexts[index < kTextCount ? index : 0]; }
