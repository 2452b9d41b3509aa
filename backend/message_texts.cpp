// The user's texts of the layers under the window (see message_texts.h).
// A lookup is a linear scan: it runs once per failure shown.
#include "backend/message_texts.h"

#include <cstring>

#include "backend/local_files.h"

namespace {

// Each row pairs the English text with its Spanish one, and message_text matches either column by
// its exact bytes, so a text reworded where it is raised must be reworded here too or it is no
// longer translated. Rows with %d or %s are matched as unformatted patterns: "Sign-in refused
// (HTTP %d)" is found, "Sign-in refused (HTTP 403)" is not. Both columns of a row therefore need
// the same conversions in the same order, since a caller may format whichever one it gets back. A
// text should stand in one row only, because the first match wins.
const MessageText kTexts[] = {
    /* --- Sign-in, registration, session --- */
    {"Could not reach the sign-in service", "No se pudo conectar al backend auth"},
    {"Sign-in refused (HTTP %d)", "Login rechazado (HTTP %d)"},
    {"Registration refused (HTTP %d)", "Registro rechazado (HTTP %d)"},
    {"Could not check the session with the service", "No se pudo validar sesión con backend"},
    {"Invalid session (HTTP %d)", "Sesión inválida (HTTP %d)"},
    {"The service returned no session token", "Backend no devolvió sessionToken"},
    {"The session answer has no user name", "Respuesta de sesión sin username"},
    {"There is no active session", "No hay sesión activa"},
    /* --- Google sign-in --- */
    {"Google sign-in ended with an error", "Google OAuth terminó con error"},
    {"Could not start Google sign-in with the service", "No se pudo iniciar OAuth con backend"},
    {"Google sign-in start refused (HTTP %d)", "Inicio OAuth rechazado (HTTP %d)"},
    {"Invalid Google sign-in answer from the service", "Respuesta OAuth inválida desde backend"},
    {"Could not open the browser for Google sign-in", "No se pudo abrir el navegador para Google OAuth"},
    {"Timed out waiting for Google sign-in to complete", "Timeout esperando completar OAuth de Google"},
    {"Google sign-in completed without a session token", "OAuth completado pero sin sessionToken"},
    {"Google sign-in completed without a user name", "OAuth completado pero sin username"},
    {"Google sign-in cancelled", "OAuth de Google cancelado"},
    /* --- Spaces, members, invitations --- */
    {"Could not load the spaces from the service", "No se pudo consultar espacios en backend"},
    {"Loading the spaces failed (HTTP %d)", "Consulta de espacios falló (HTTP %d)"},
    {"Could not create the space on the service", "No se pudo crear espacio en backend"},
    {"Creating the space failed (HTTP %d)", "Creación de espacio falló (HTTP %d)"},
    {"Could not join the space with the code", "No se pudo unir al espacio con código"},
    {"Joining by code failed (HTTP %d)", "Unirse por código falló (HTTP %d)"},
    {"Could not load the space's members", "No se pudo consultar miembros del espacio"},
    {"Loading the members failed (HTTP %d)", "Consulta de miembros falló (HTTP %d)"},
    {"Invalid space id", "space_id inválido"},
    {"Could not send the invitation to the service", "No se pudo enviar la invitación al backend"},
    {"Invitation by e-mail failed (HTTP %d)", "Invitación por correo falló (HTTP %d)"},
    {"Could not accept the invitation on the service", "No se pudo aceptar la invitación en backend"},
    {"Accepting the invitation failed (HTTP %d)", "Aceptar invitación falló (HTTP %d)"},
    {"Could not decline the invitation on the service", "No se pudo rechazar la invitación en backend"},
    {"Declining the invitation failed (HTTP %d)", "Rechazar invitación falló (HTTP %d)"},
    /* --- Rooms --- */
    {"Could not load the rooms from the service", "No se pudo consultar salas en backend"},
    {"Loading the rooms failed (HTTP %d)", "Consulta de salas falló (HTTP %d)"},
    {"Could not create the room on the service", "No se pudo crear sala en backend"},
    {"Creating the room failed (HTTP %d)", "Creación de sala falló (HTTP %d)"},
    {"Could not delete the room on the service", "No se pudo eliminar sala en backend"},
    {"Deleting the room failed (HTTP %d)", "Eliminación de sala falló (HTTP %d)"},
    /* --- Voice --- */
    {"Invalid voice room", "Sala de voz inválida"},
    {"Could not ask the service for a voice ticket", "No se pudo pedir el ticket de voz al backend"},
    {"Invalid voice ticket answer from the service", "Respuesta de ticket de voz inválida desde backend"},
    {"Voice ticket refused (HTTP %d)", "Ticket de voz rechazado (HTTP %d)"},
    {"The service gave no valid voice key", "El backend no entregó una clave de voz válida"},
    {"Velto Voice Chat session of %s at %s", "Sesión de Velto Voice Chat de %s en %s"},
    {"Connection error", "Error de conexión"},
    {"Could not connect to the server", "No se pudo conectar al servidor"},
    {"Network error", "Error de red"},
    // The local voice service's refusals: its datagrams carry no language.
    {"The voice server is full", "El servidor de voz está lleno"},
    {"Too many voice sessions from this address", "Demasiadas sesiones de voz desde esta dirección"},
    {"The join request has no room id", "La petición de entrada no indica la sala"},
    {"The join request has no user name", "La petición de entrada no indica el nombre de usuario"},
    {"The room id is not valid", "El identificador de la sala no es válido"},
    {"The user name is not valid", "El nombre de usuario no es válido"},
    {"The voice room is full", "La sala de voz está llena"},
    {"Someone else in this voice room already uses this name", "Otra persona de esta sala de voz ya usa este nombre"},
    {"This voice room needs a voice ticket", "Esta sala de voz necesita un ticket de voz"},
    {"The voice ticket is not valid or has expired", "El ticket de voz no es válido o ha caducado"},
    {"The voice ticket is for another room", "El ticket de voz es para otra sala"},
    {"The voice ticket was used by another connection", "Otra conexión ya usó el ticket de voz"},
    {"This name belongs to another member of the space", "Este nombre pertenece a otro miembro del espacio"},
};

// Taken from the array itself, so a row added above is counted without further edits; it is the
// exclusive upper bound for MessageTexts_Row.
constexpr int kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

}  // namespace

// Turns a text in either language into the language set now. With g_language 0, "Network error"
// gives "Error de red"; with 1, "Error de red" gives "Network error"; a text already in the right
// language comes back as the table's equal copy. Translation has to come before formatting, while
// the pattern still equals its row.
const char* message_text(const char* text) {
    // strcmp must not be given null, so a null text goes straight back and the caller still sees
    // null.
    if (!text) return text;
    // Read afresh on each call, so a language change shows at the next lookup, while pointers
    // handed out earlier keep their old language. Any value other than 1 selects Spanish, as in
    // the settings file.
    const bool english = g_language == 1;
    for (const MessageText& row : kTexts) {
        // Comparing both columns lets a text that was already translated be translated again after
        // the language changes.
        if (strcmp(row.english, text) == 0 || strcmp(row.spanish, text) == 0) {
            return english ? row.english : row.spanish;
        }
    }
    // An unknown text, such as one already formatted, is passed through unchanged. This is the
    // caller's own pointer and lives only as long as the caller's buffer, whereas a matched row's
    // text is a literal that lasts for the whole run.
    return text;
}

// Together with MessageTexts_Row this lets other code walk the table from 0 to the count minus 1.
int MessageTexts_RowCount() { return kTextCount; }

// The row belongs to the static table: it stays valid for the whole run and must not be freed.
const MessageText* MessageTexts_Row(int index) {
    // The range is tested before the address is taken, so -1 or an index equal to kTextCount gives
    // null instead of a pointer outside the array.
    return index >= 0 && index < kTextCount ? &kTexts[index] : nullptr;
}
