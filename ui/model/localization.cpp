// The interface's text table (see localization.h). Keys are unique; a lookup
// is a linear scan, which is plenty for a table this size read on clicks.
#include "ui/model/localization.h"

#include <cstring>

namespace {

// Each row is a key, its English text and its Spanish text, filled in by position: two texts
// swapped still compile and show in the wrong language. Neighbouring literals join into one
// string, as in call_action_option_help, so a comma lost between the two languages merges them and
// leaves the last field without its text. A conversion must be the same in both languages:
// dropdown_device_fallback has one %d, msg_voice_connect_failed one %s. The leading blanks of
// hub_admin_suffix and dropdown_default_suffix belong to the text. Action words such as
// toggle-mute stay untranslated, since they are what the user types.
const LocalizedText kTexts[] = {
    // --- Login page ---
    {"app_window_title", "Velto Voice Chat", "Velto Voice Chat"},
    {"login_title", "Velto", "Velto"},
    {"login_subtitle", "Voice Chat", "Chat de voz"},
    {"login_user_label", "Email:", "Email:"},
    {"login_user_placeholder", "user@example.com", "usuario@example.com"},
    {"login_pass_label", "Password:", "Contraseña:"},
    {"login_pass_placeholder", "Password...", "Contraseña..."},
    {"login_hint", "Log in to continue, or register if you don't have an account yet.",
     "Inicia sesión para continuar, o regístrate si aún no tienes una cuenta."},
    {"login_login_btn", "Log in", "Ingresar"},
    {"login_create_btn", "Register", "Registrarse"},
    {"login_google_btn", "Sign in with Google", "Iniciar sesión con Google"},
    {"login_or_separator", "--- or ---", "--- o ---"},
    // --- Server field (login page) ---
    {"server_label", "Server:", "Servidor:"},
    {"server_checking", "Checking the server...", "Comprobando el servidor..."},
    {"server_found", "Velto service:", "Servicio Velto:"},
    {"server_not_listed", "This server does not list itself as a Velto service; you will be asked before signing in.",
     "Este servidor no se anuncia como servicio Velto; se te preguntará antes de iniciar sesión."},
    {"server_not_velto", "This address does not answer as a Velto service.",
     "Esta dirección no responde como un servicio Velto."},
    {"server_redirected", "This address redirects elsewhere. Type the address of the service itself.",
     "Esta dirección redirige a otra parte. Escribe la dirección del propio servicio."},
    {"server_unreachable", "Could not reach this server. Check the address and that the service is running.",
     "No se pudo contactar con el servidor. Comprueba la dirección y que el servicio esté en marcha."},
    {"server_bad_address", "Type a server such as velto.example.com, 192.168.1.20:8080 or https://velto.example.com.",
     "Escribe un servidor como velto.example.com, 192.168.1.20:8080 o https://velto.example.com."},
    {"server_bad_scheme", "Only http:// and https:// addresses are supported.",
     "Solo se admiten direcciones http:// y https://."},
    {"server_bad_port", "The port must be a number from 1 to 65535.", "El puerto debe ser un número de 1 a 65535."},
    {"server_confirm_title", "Unknown server", "Servidor desconocido"},
    {"server_confirm_detail",
     "This server does not list itself as a Velto service. Send your sign-in to it anyway?",
     "Este servidor no se anuncia como servicio Velto. ¿Enviarle igualmente tu inicio de sesión?"},
    {"msg_title_server", "Server", "Servidor"},
    // --- Registration page ---
    {"register_title", "Create account", "Crear cuenta"},
    {"register_user_label", "Email:", "Email:"},
    {"register_user_placeholder", "user@example.com", "usuario@example.com"},
    {"register_pass_label", "Password:", "Contraseña:"},
    {"register_pass_placeholder", "Min 12 chars, uppercase, lowercase, number and symbol",
     "Mínimo 12 chars, mayúscula, minúscula, número y símbolo"},
    {"register_confirm_pass_label", "Confirm password:", "Confirmar contraseña:"},
    {"register_confirm_pass_placeholder", "Repeat password...", "Repite la contraseña..."},
    {"register_create_btn", "Create account", "Crear cuenta"},
    {"register_back_btn", "Back to Login", "Volver al Login"},
    {"msg_register_success", "Account created. Now sign in with your e-mail and password.",
     "Cuenta creada. Ahora inicia sesión con tu email y contraseña."},
    // --- Tabs ---
    {"tab_spaces", "Spaces", "Espacios"},
    {"tab_settings", "Settings", "Configuración"},
    // --- Hub ---
    {"hub_title", "Spaces", "Espacios"},
    {"hub_subtitle", "Create or select a space and then join its voice rooms.",
     "Crea o selecciona un espacio y luego únete a sus salas de voz."},
    {"hub_spaces_available", "Available spaces", "Espacios disponibles"},
    {"hub_space_name_placeholder", "Space name", "Nombre del espacio"},
    {"hub_create_space_btn", "Create space", "Crear espacio"},
    {"hub_create_or_join_btn", "Add / Join space", "Añadir / Unirse a un espacio"},
    {"hub_invite_space_code_btn", "Invite to this space", "Invitar a este espacio"},
    {"hub_add_space_popup_title", "Space options", "Opciones de espacio"},
    {"hub_add_space_join_option", "Enter invitation code", "Introducir código de invitación"},
    {"hub_add_space_create_option", "Create space", "Crear espacio"},
    {"hub_join_code_popup_title", "Join space by code", "Unirse a un espacio con código"},
    {"hub_invite_code_popup_title", "Space invitation code", "Código de invitación del espacio"},
    {"hub_invite_code_copy_btn", "Copy", "Copiar"},
    {"hub_invite_code_copied", "Invitation code copied.", "Código de invitación copiado."},
    {"hub_invite_code_unavailable", "No invitation code is available for this space yet.",
     "Este espacio aún no tiene un código de invitación disponible."},
    {"hub_pending_invites_tooltip", "Pending invitations", "Invitaciones pendientes"},
    {"hub_pending_invites_none", "No pending invitations.", "No hay invitaciones pendientes."},
    {"hub_pending_invites_selected", "Pending invitation selected.", "Invitación pendiente seleccionada."},
    {"hub_invitation_pending_caption", "Pending invitation", "Invitación pendiente"},
    {"hub_space_name_locked_hint", "Validate the name carefully: it cannot be changed later.",
     "Revisa bien el nombre: no se podrá cambiar más tarde."},
    {"hub_space_image_btn", "Choose image", "Elegir imagen"},
    {"hub_space_image_none", "No image selected", "Ninguna imagen seleccionada"},
    {"hub_empty_spaces", "You don't know any spaces yet.", "Todavía no conoces ningún espacio."},
    {"hub_invite_code_placeholder", "Invitation code", "Código de invitación"},
    {"hub_join_code_btn", "Join with code", "Unirse con código"},
    // --- Invitations by e-mail, accepting and declining ---
    {"hub_invite_email_label", "Invite by e-mail", "Invitar por correo electrónico"},
    {"hub_invite_email_placeholder", "E-mail of the person to invite", "Correo de la persona a invitar"},
    {"hub_invite_email_btn", "Send invitation", "Enviar invitación"},
    {"msg_invite_email_sent", "Invitation sent.", "Invitación enviada."},
    {"msg_invite_email_failed", "Could not send the invitation", "No se pudo enviar la invitación"},
    {"hub_invitation_popup_title", "Invitation to a space", "Invitación a un espacio"},
    {"hub_invitation_popup_hint", "You have been invited to join this space:",
     "Te han invitado a unirte a este espacio:"},
    {"hub_invitation_accept_btn", "Accept", "Aceptar"},
    {"hub_invitation_decline_btn", "Decline", "Rechazar"},
    {"msg_invitation_accept_failed", "Could not accept the invitation", "No se pudo aceptar la invitación"},
    {"msg_invitation_decline_failed", "Could not decline the invitation", "No se pudo rechazar la invitación"},
    {"hub_chat_default_title", "Select a space or room", "Selecciona un espacio o una sala"},
    {"hub_chat_loading_history", "Recovering previous messages...", "Recuperando mensajes anteriores..."},
    {"hub_chat_empty", "No messages yet.", "Aún no hay mensajes."},
    {"msg_space_chat_load_failed", "Could not load the space's chat", "No se pudo cargar el chat del espacio"},
    {"msg_chat_none_selected", "No chat is selected", "No hay chat seleccionado"},
    {"msg_chat_select_chat", "Select a chat first", "Debes seleccionar un chat"},
    {"msg_chat_socket_send_failed", "Could not send the message over the chat connection",
     "No se pudo enviar mensaje por socket de chat"},
    {"msg_chat_no_older_history", "There are no older messages", "No hay más historial"},
    {"msg_chat_history_failed", "Could not load the chat history", "No se pudo cargar historial por socket"},
    {"msg_chat_scope_invalid", "Invalid chat scope", "scope inválido para chat"},
    {"hub_chat_pending", "sending…", "enviando…"},
    {"hub_chat_maybe_not_sent", "may not have been sent", "puede que no se haya enviado"},
    {"hub_chat_not_sent", "not sent", "no enviado"},
    {"hub_chat_retry", "Send again", "Enviar de nuevo"},
    {"conn_banner_lost", "Connection lost — reconnecting…", "Conexión perdida — reconectando…"},
    {"conn_banner_back", "Reconnected", "Reconectado"},
    {"hub_space_users_title", "Space users", "Usuarios del espacio"},
    {"hub_space_users_empty", "Select a space or room to list users.",
     "Selecciona un espacio o una sala para ver sus usuarios."},
    {"hub_space_users_none", "No users found in this space.", "No se encontraron usuarios en este espacio."},
    {"hub_you_suffix", "(You)", "(Tú)"},
    {"hub_admin_suffix", " <Admin>", " <Administrador>"},
    {"hub_stream_share_btn", "Share screen", "Compartir pantalla"},
    {"hub_stream_stop_btn", "Stop", "Detener"},
    {"hub_chat_input_placeholder", "Write a message...", "Escribe un mensaje..."},
    {"hub_chat_send_btn", "Send", "Enviar"},
    {"hub_chat_yesterday", "Yesterday", "Ayer"},
    {"hub_chat_new_messages", "New messages", "Mensajes nuevos"},
    {"hub_chat_too_long", "Too long to send", "Demasiado largo para enviar"},
    {"msg_chat_too_long", "This message is too long for the service. Shorten it to send it.",
     "Este mensaje es demasiado largo para el servicio. Acórtalo para enviarlo."},
    {"hub_chat_open_link_failed", "Could not open the link", "No se pudo abrir el enlace"},
    {"notifications_title", "Notifications", "Notificaciones"},
    {"notifications_switch", "Notify me of new messages", "Avisarme de los mensajes nuevos"},
    // --- Room names ---
    {"rooms_new_placeholder", "New room name (admin only)", "Nombre de la nueva sala (solo administrador)"},
    {"rooms_create_btn", "Create room", "Crear sala"},
    {"channel_general", "General", "General"},
    // --- Settings ---
    {"devices_title", "Audio Devices", "Dispositivos de audio"},
    {"input_device", "Input Device:", "Dispositivo de entrada:"},
    {"output_device", "Output Device:", "Dispositivo de salida:"},
    {"volume_title", "Volume", "Volumen"},
    {"input_volume", "Input Volume:", "Volumen de entrada:"},
    {"output_volume", "Output Volume:", "Volumen de salida:"},
    {"input_level", "Input Level:", "Nivel de entrada:"},
    {"audio_test_title", "Audio Test", "Prueba de audio"},
    {"audio_test_desc", "Listen to your mic directly to verify it works.",
     "Escucha tu micrófono directamente para comprobar que funciona."},
    {"audio_test_start", "🎤 Start Audio Test", "🎤 Iniciar Prueba de Audio"},
    {"audio_test_stop", "🛑 Stop Test", "🛑 Detener Prueba"},
    {"processing_title", "Audio Processing", "Procesamiento de audio"},
    {"noise_reduction", "Noise Reduction", "Reducción de ruido"},
    {"noise_reduction_desc", "Suppresses background noise from your microphone",
     "Suprime el ruido de fondo de tu micrófono"},
    {"dropdown_no_input", "No input devices", "No hay dispositivos de entrada"},
    {"dropdown_no_output", "No output devices", "No hay dispositivos de salida"},
    {"dropdown_default_suffix", " (Default)", " (Predeterminado)"},
    {"dropdown_device_fallback", "Device %d", "Dispositivo %d"},
    // --- Dialog titles ---
    {"msg_title_error", "Error", "Error"},
    {"msg_title_login", "Login", "Login"},
    {"msg_title_register", "Register", "Registro"},
    {"msg_title_google", "Google", "Google"},
    {"msg_title_spaces", "Spaces", "Espacios"},
    {"msg_title_space", "Space", "Espacio"},
    {"msg_title_room", "Room", "Sala"},
    // --- Messages ---
    {"msg_invalid_username", "Please enter a valid email.", "Introduce un email válido."},
    {"msg_enter_password", "Please enter a password.", "Introduce una contraseña."},
    {"msg_password_mismatch", "Password and confirmation do not match.",
     "La contraseña y la confirmación no coinciden."},
    {"msg_login_failed", "Could not log in user in backend", "No se pudo iniciar sesión en el servidor"},
    {"msg_register_failed", "Could not sign up user in backend", "No se pudo registrar el usuario en el servidor"},
    {"msg_spaces_load_failed", "Could not load spaces", "No se pudieron cargar los espacios"},
    {"msg_google_failed", "Could not authenticate with Google", "No se pudo autenticar con Google"},
    {"msg_google_connecting", "Connecting with Google...", "Conectando con Google..."},
    {"msg_switching_space", "Switching space...", "Cambiando de espacio..."},
    {"msg_loading_space_data", "Loading space data...", "Cargando datos del espacio..."},
    {"msg_creating_space", "Creating space...", "Creando espacio..."},
    {"msg_joining_room", "Joining room...", "Entrando en la sala..."},
    {"msg_voice_connect_failed", "Could not connect to the voice server (%s)",
     "No se pudo conectar al servidor de voz (%s)"},
    {"person_volume_label", "Volume", "Volumen"},
    {"person_volume_mute", "Mute for me", "Silenciar para mí"},
    {"msg_loading_channel", "Loading channel...", "Cargando canal..."},
    {"msg_room_load_failed", "Could not load space rooms", "No se pudieron cargar las salas del espacio"},
    {"msg_create_space_failed", "Could not create space", "No se pudo crear el espacio"},
    {"msg_create_space_name_required", "Enter a name for the new space.", "Introduce un nombre para el nuevo espacio."},
    {"msg_space_name_invalid", "The name must contain at least 2 valid characters.",
     "El nombre debe contener al menos 2 caracteres válidos."},
    {"msg_space_image_too_large", "Image must be 5 MB or less.", "La imagen debe ocupar 5 MB o menos."},
    {"msg_space_image_invalid", "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.",
     "Formato de imagen no válido. Usa PNG, JPG, JPEG, WEBP o GIF."},
    {"msg_invite_code_invalid", "Invalid invitation code format.", "El formato del código de invitación no es válido."},
    {"msg_join_code_required", "Enter an invitation code.", "Introduce un código de invitación."},
    {"msg_join_code_failed", "Could not join space with code", "No se pudo unir al espacio con el código"},
    {"msg_chat_select_first", "Select a room first.", "Selecciona primero una sala."},
    {"msg_chat_text_required", "Write a message to send.", "Escribe un mensaje para enviar."},
    {"msg_chat_send_failed", "Could not send message", "No se pudo enviar el mensaje"},
    {"msg_select_space_invite", "Select a space to invite users.", "Selecciona un espacio para invitar usuarios."},
    {"msg_enter_room_name", "Enter a room name.", "Introduce un nombre de sala."},
    {"msg_create_room_failed", "Could not create room", "No se pudo crear la sala"},
    {"msg_create_room_success", "Room created successfully.", "Sala creada correctamente."},
    {"msg_delete_room_failed", "Could not delete room", "No se pudo eliminar la sala"},
    {"msg_delete_room_success", "Room deleted successfully.", "Sala eliminada correctamente."},
    {"msg_only_admin_action", "Only the space admin can do this action.",
     "Solo el administrador del espacio puede realizar esta acción."},
    {"msg_confirm_room_name", "Type the room name to confirm.", "Escribe el nombre de la sala para confirmar."},
    {"msg_confirm_room_name_mismatch", "The typed room name does not match.",
     "El nombre de sala escrito no coincide."},
    // --- Context menus and popups ---
    {"ctx_create_room_menu", "Create room", "Crear Sala"},
    {"ctx_delete_room_menu", "Delete room", "Eliminar sala"},
    {"ctx_create_room_popup_title", "Create new room", "Crear nueva sala"},
    {"ctx_create_space_popup_title", "Enter name for the new space", "Introduce el nombre del nuevo espacio"},
    {"ctx_delete_room_popup_title", "Delete room", "Eliminar sala"},
    {"ctx_delete_room_popup_hint", "Type the room name to confirm deletion:",
     "Escribe el nombre de la sala para confirmar la eliminación:"},
    // --- Buttons ---
    {"btn_cancel", "Cancel", "Cancelar"},
    {"btn_close", "Close", "Cerrar"},
    // --- Language and account ---
    {"lang_title", "Language", "Idioma"},
    {"lang_desc", "Choose your app language.", "Elige el idioma de la aplicación."},
    {"account_title", "Account", "Cuenta"},
    {"account_desc", "Sign out from current account to switch user.",
     "Cierra la sesión de la cuenta actual para cambiar de usuario."},
    {"logout_btn", "Log Out", "Cerrar sesión"},
    {"logout_confirm_title", "Sign out", "Cerrar sesión"},
    {"logout_confirm_detail", "Do you want to sign out from current account?", "¿Deseas cerrar la sesión actual?"},
    // --- Display name ---
    {"hub_user_edit_name", "Edit display name", "Editar nombre visible"},
    {"hub_user_save_name", "Save display name", "Guardar nombre visible"},
    // --- Call bar ---
    {"call_bar_connected", "Voice connected", "Voz conectada"},
    {"call_bar_mute", "Mute", "Silenciar micrófono"},
    {"call_bar_unmute", "Unmute", "Activar micrófono"},
    {"call_bar_deafen", "Deafen", "Ensordecer"},
    {"call_bar_undeafen", "Undeafen", "Dejar de ensordecer"},
    {"call_bar_leave", "Leave call", "Salir de la llamada"},
    {"call_bar_audio_failed", "No sound: the microphone or the sound server could not be started.",
     "Sin sonido: no se pudo iniciar el micrófono o el servidor de sonido."},
    {"call_bar_open_settings", "Audio settings", "Ajustes de audio"},
    {"call_push_to_talk_shortcut", "Push to talk", "Pulsar para hablar"},
    {"call_action_option_help",
     "Run a call action in the running app: toggle-mute, toggle-deafen, leave-call, push-to-talk-press, "
     "push-to-talk-release",
     "Ejecuta una acción de llamada en la aplicación abierta: toggle-mute, toggle-deafen, leave-call, "
     "push-to-talk-press, push-to-talk-release"},
    {"call_quality_good", "Connection: good", "Conexión: buena"},
    {"call_quality_fair", "Connection: fair", "Conexión: regular"},
    {"call_quality_poor", "Connection: poor", "Conexión: mala"},
    {"call_quality_round_trip", "Round trip", "Ida y vuelta"},
    {"call_quality_lost", "Lost", "Perdido"},
    {"call_mark_muted", "Muted", "Micrófono silenciado"},
    {"call_mark_deafened", "Deafened", "Ensordecido"},
    // --- Voice transmission ---
    {"transmit_title", "Voice Transmission", "Transmisión de voz"},
    {"transmit_desc", "Voice activity sends your microphone only while you speak; push-to-talk while you hold the key.",
     "La actividad de voz envía el micrófono solo mientras hablas; pulsar para hablar, mientras mantienes la tecla."},
    {"transmit_mode", "Transmit:", "Transmitir:"},
    {"transmit_continuous", "Continuously", "De forma continua"},
    {"transmit_voice_activity", "On voice activity", "Con actividad de voz"},
    {"transmit_push_to_talk", "Push-to-talk", "Pulsar para hablar"},
    {"push_to_talk_key", "Push-to-talk key:", "Tecla para hablar:"},
    {"shortcuts_portal_asking", "Asking the desktop for global shortcuts...",
     "Consultando al escritorio los atajos globales..."},
    {"shortcuts_portal_bound", "The push-to-talk key also works while another window has the focus.",
     "La tecla para hablar también funciona cuando otra ventana tiene el foco."},
    {"shortcuts_portal_missing",
     "Global shortcuts are not available on this desktop: the push-to-talk key works while this window has the focus.",
     "Los atajos globales no están disponibles en este escritorio: la tecla para hablar funciona mientras esta ventana "
     "tiene el foco."},
    {"shortcuts_portal_refused",
     "The desktop did not register the global shortcut: the push-to-talk key works while this window has the focus.",
     "El escritorio no registró el atajo global: la tecla para hablar funciona mientras esta ventana tiene el foco."},
    {"shortcuts_in_window", "In the window: Ctrl+Shift+M mutes, Ctrl+Shift+D deafens.",
     "En la ventana: Ctrl+Mayús+M silencia el micrófono, Ctrl+Mayús+D ensordece."},
    // --- Yes and no ---
    {"no", "No", "No"},
    {"yes", "Yes", "Sí"},
};

// The number of rows, worked out from the array's size, so a row added to or removed from the
// table needs no change here: 3 rows of 24 bytes would give 72 / 24 = 3. This holds only while
// kTexts is a true array; through a pointer the division would compare a pointer's size with a
// row's. It is an int so that Localization_Row can compare it with a signed index without turning
// a negative one into a huge unsigned value.
constexpr int kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

}  // namespace

// The position is the language number that localization_switch_to takes and tr tests: 0 is
// Spanish, 1 is English. Reordering the names alone would put each name on the other language. The
// null entry ends the list for a reader that has no count. The names stand outside the text table,
// so each one reads in its own language whichever is active. A third language needs more than a
// name here: a larger array, a text in every row, and a new case in both localization_switch_to
// and tr.
const char* const g_language_names[3] = {"Español", "English", nullptr};

namespace {
// The one callback slot, private to this source file and null until something registers, which is
// why localization_switch_to tests it before the call. No lock guards it, so registering and
// switching belong on the same thread.
LanguageSwitchCallback s_switch_callback = nullptr;
}  // namespace

// Replaces the callback rather than adding to a list: after registering A and then B, a switch
// runs B alone. Passing null removes it, and later switches then change and save the language
// without telling anyone. Registering does not run the callback, so a caller that needs its texts
// set for the current language must do that itself. Whatever the callback uses must stay valid
// until it is replaced or removed.
void localization_set_switch_callback(LanguageSwitchCallback callback) { s_switch_callback = callback; }

// Changes the interface language, saves the settings and notifies the registered callback, all
// before it returns. The result says whether the language really changed, not whether the settings
// were written: nothing is read back from the save. With Spanish active, a call with 1 returns
// true and a second call with 1 returns false, without another save or notification.
bool localization_switch_to(int language) {
    // Only 1 means English; every other number, negative ones included, becomes 0, Spanish. So 7
    // and -1 both ask for Spanish, and what is stored below is a valid index into
    // g_language_names, short of its null end. This must come before the comparison: with Spanish
    // active, a raw 7 would look like a change.
    language = language == 1 ? 1 : 0;
    // Picking the active language again costs no save and no redraw. This also ends a possible
    // loop: if the callback updates a language selector whose change handler calls back in here
    // with the same language, that inner call stops at this line, because g_language already holds
    // the new value by then.
    if (language == g_language) return false;
    // Stored before the save and the callback because neither is handed the language: both can
    // learn of it only through shared state. From here on tr answers in the new language, but
    // texts it returned earlier stay as they were, so widgets already filled keep the old language
    // until they are set again.
    g_language = language;
    // Comes after the assignment, so that the settings are written with the new choice in place,
    // and before the callback, so that the save has already been attempted whatever the callback
    // goes on to do.
    save_local_settings();
    // Last of the steps, so that every tr call made while the interface is relabelled already
    // gives the new language. It runs directly on the caller's stack, so a slow callback delays
    // the return of the switch. It receives no arguments: a callback that needs the language
    // number has to read g_language.
    if (s_switch_callback) s_switch_callback();
    // Reached with or without a callback registered, once any callback has finished, so a caller
    // may rely on the relabelling being done.
    return true;
}

// Finds the row with this key and returns its text in the active language. A text that is found
// lives as long as the program, so the caller may keep the pointer and must not free it; it does
// not follow a later switch, though, so code that must follow the language should keep the key and
// ask again, as HubChatRow does with notice_key. For a format text the result is still unfilled:
// "Device %d" needs its number put in by the caller.
const char* tr(const char* key) {
    // A null key comes back as null, because strcmp must not be given one. A caller that may pass
    // null, such as with the notice_key of an ordinary chat row, has to be ready for a null
    // result.
    if (!key) return key;
    // Read once per call, so one lookup uses one language throughout. The test is the same as in
    // localization_switch_to: any value but 1 gives Spanish, so a value from elsewhere that is out
    // of range still selects a text rather than reading past a row.
    const bool english = g_language == 1;
    // Rows are tried in table order and the first match wins, so if a key were entered twice the
    // later row would never be shown. An unknown key costs a pass over the whole table, the
    // longest a lookup can take.
    for (const LocalizedText& row : kTexts) {
        // Keys must match exactly, byte for byte and in case: "hub_title" is found, "Hub_title"
        // and "hub_title " are not. With "hub_title" the result is "Spaces" in English and
        // "Espacios" in Spanish. An empty text in a row would be returned as it is; there is no
        // fallback to the other language.
        if (strcmp(row.key, key) == 0) return english ? row.english : row.spanish;
    }
    // An unknown key is returned itself, so a mistyped or missing entry shows up on screen as the
    // key instead of crashing or leaving a blank. This is the caller's own pointer, not table
    // data: it lasts only as long as the caller's string, which matters when a key is built in a
    // temporary buffer. It also means that renaming a key here requires changing every place that
    // passes the old one, since nothing fails at compile time.
    return key;
}

// Together with Localization_Row this lets other code walk the table, which is private to this
// source file: indices run from 0 to one less than this count. The count is fixed when the program
// is built and does not depend on the language.
int Localization_RowCount() { return kTextCount; }

// Gives a whole row, with both languages side by side and without regard to g_language, unlike tr.
// That suits a check over the entire table, for instance that keys are unique or that no text is
// missing. The index is only a place in the table and shifts when rows are added above it, so code
// that wants a particular text should use its key.
const LocalizedText* Localization_Row(int index) {
    // The count itself is already outside: with 3 rows, 0 to 2 are valid while -1 and 3 give null.
    // A caller can therefore also loop until null instead of asking for the count first.
    if (index < 0 || index >= kTextCount) return nullptr;
    // Points into the table itself, not at a copy: the row stays valid for the whole run, is
    // read-only, and is not the caller's to free.
    return &kTexts[index];
}
