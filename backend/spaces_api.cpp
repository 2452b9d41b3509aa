// Spaces, invitations and members on the REST backend (see spaces_api.h).
#include "backend/spaces_api.h"

#include <gio/gio.h>

#include <cstring>

#include "backend/api_call.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/rooms_api.h"
#include "backend/space_scan.h"
#include "ui/hub/hub_chat_state.h"
#include "platform/text.h"
#include "ui/hub/space_list_state.h"
#include "ui/hub/space_thumbnails_state.h"
#include "ui/hub/space_users_state.h"
#include "ui/i18n/localization.h"

namespace {

constexpr BackendCall kLoadSpaces{200, "No se pudo consultar espacios en backend",
                                  "Consulta de espacios falló (HTTP %d)"};
constexpr BackendCall kCreateSpace{201, "No se pudo crear espacio en backend", "Creación de espacio falló (HTTP %d)"};
constexpr BackendCall kJoinByCode{200, "No se pudo unir al espacio con código", "Unirse por código falló (HTTP %d)"};
constexpr BackendCall kLoadMembers{200, "No se pudo consultar miembros del espacio",
                                   "Consulta de miembros falló (HTTP %d)"};

constexpr const char* kAcceptedImageTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif"};

// Wipes a buffer that held the token.
void wipe(char* buffer, size_t size) { memset(buffer, 0, size); }

bool accepted_image_type(const char* mime) {
    for (const char* type : kAcceptedImageTypes) {
        // mime may be null, when no MIME type could be worked out for the file; it then matches
        // nothing and the image is refused.
        if (mime && strcmp(mime, type) == 0) return true;
    }
    return false;
}

}  // namespace

/* --- Space list --- */

bool backend_load_spaces(char* error_out, size_t error_cap) {
    // Without a token no request is made, and the current list stays as it is.
    if (!g_session_token[0]) {
        backend_write_error(error_out, error_cap, "No hay sesión activa");
        return false;
    }
    char response[16384] = "";
    uint32_t status = 0;
    const bool sent = backend_get_with_session("/api/spaces", 640, &status, response, sizeof(response));
    if (!backend_accept_answer(kLoadSpaces, sent, status, response, error_out, error_cap)) return false;

    // From here on the old list is given up. The selection is an index, and after a reload the
    // same number may mean another space, so it is cleared together with the records instead of
    // being carried over.
    g_hub_server_count = 0;
    g_selected_server_index = -1;
    hub_chat_forget_scope();
    // g_user_id lets the scan mark the spaces this user administers as "owner".
    g_hub_server_count = scan_spaces_answer(response, g_user_id, g_hub_servers, kHubMaxSpaces);
    // New records: thumbnails are made again, once.
    space_thumbnail_cache_clear();
    // Comes last, so that the view is told only once the count, the records and the thumbnail
    // cache all belong to the new list.
    hub_notify_view(HUB_SPACES_REPLACED);
    return true;
}

/* --- Creating a space --- */

bool load_space_image_as_base64(const char* path, char** base64_out, char* mime_out, size_t mime_cap,
                                char* error_out, size_t error_cap) {
    if (!path || !path[0] || !base64_out) {
        backend_write_error(error_out, error_cap, tr("msg_space_image_invalid"));
        return false;
    }
    *base64_out = nullptr;
    // Emptied up front, like *base64_out, so the failures below leave no MIME type behind.
    Text_Copy(mime_out, mime_cap, "");
    gchar* data = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // On failure GLib leaves data null and sets error, so only error has to be freed on this path.
    if (!g_file_get_contents(path, &data, &length, &error)) {
        backend_write_error(error_out, error_cap, error && error->message ? error->message : tr("msg_space_image_invalid"));
        if (error) g_error_free(error);
        return false;
    }
    // An empty file gets the same text as one that is too large. The limit is inclusive: 5242880
    // bytes (5 * 1024 * 1024) pass and become 6990508 Base64 characters.
    if (length == 0 || length > kSpaceImageMaxBytes) {
        backend_write_error(error_out, error_cap, tr("msg_space_image_too_large"));
        g_free(data);
        return false;
    }
    // The guess uses both the file name and the bytes. GLib's content type equals the MIME type on
    // some platforms only, hence the conversion before comparing.
    gchar* content_type = g_content_type_guess(path, reinterpret_cast<const guchar*>(data), length, nullptr);
    gchar* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
    // Kept in a variable because mime is freed before the function returns.
    const bool accepted = accepted_image_type(mime);
    if (accepted) {
        Text_Copy(mime_out, mime_cap, mime);
        *base64_out = g_base64_encode(reinterpret_cast<const guchar*>(data), length);
    } else {
        backend_write_error(error_out, error_cap, tr("msg_space_image_invalid"));
    }
    // g_free ignores null, so the path without a content type needs no branch of its own.
    g_free(mime);
    g_free(content_type);
    g_free(data);
    return accepted;
}

// Builds its own body instead of using backend_send_with_session, which the other calls here give
// a single name and value: this request carries several fields, and the image can be millions of
// characters long, so the text grows in a GString.
bool backend_create_space(const char* name, const char* image_base64, const char* image_mime, char* error_out,
                          size_t error_cap) {
    char escaped_name[256];
    char escaped_token_text[512];
    char escaped_mime[64] = "";
    json_escape(name ? name : "", escaped_name, sizeof(escaped_name));
    json_escape(g_session_token, escaped_token_text, sizeof(escaped_token_text));
    if (image_mime && image_mime[0]) json_escape(image_mime, escaped_mime, sizeof(escaped_mime));

    GString* body = g_string_new("{");
    g_string_append_printf(body, "\"sessionToken\":\"%s\",\"name\":\"%s\",\"description\":\"\"", escaped_token_text,
                           escaped_name);
    // The image goes out only when both its data and its type are there; if either is missing, the
    // space is created without one.
    if (image_base64 && image_base64[0] && escaped_mime[0]) {
        // The Base64 alphabet needs no escaping.
        g_string_append_printf(body, ",\"imageBase64\":\"%s\",\"imageMimeType\":\"%s\"", image_base64, escaped_mime);
    }
    g_string_append_c(body, '}');
    // The escaped copy is needed only until it is in the body, so it is wiped before the request,
    // which blocks.
    wipe(escaped_token_text, sizeof(escaped_token_text));

    char url[256];
    char response[8192] = "";
    uint32_t status = 0;
    const bool sent = Text_FormatWhole(url, sizeof(url), "%s/api/spaces", g_backend_url) &&
                      http_post_json(url, body->str, &status, response, sizeof(response));
    // Wiped once the exchange is over, whether it worked or not, and before the free, because
    // g_string_free releases the memory without clearing it.
    wipe(body->str, body->len);
    g_string_free(body, TRUE);
    if (!backend_accept_answer(kCreateSpace, sent, status, response, error_out, error_cap)) return false;
    // False can also mean that the space was created but the list could not be loaded again;
    // error_out then holds the text of the load.
    return backend_load_spaces(error_out, error_cap);
}

/* --- Joining with a code --- */

bool backend_join_space_by_code(const char* code, char* error_out, size_t error_cap) {
    char url[256];
    char response[4096] = "";
    uint32_t status = 0;
    const bool sent = Text_FormatWhole(url, sizeof(url), "%s/api/spaces/join-by-code", g_backend_url) &&
                      backend_send_with_session(http_post_json, url, "inviteCode", code, &status, response,
                                                sizeof(response));
    if (!backend_accept_answer(kJoinByCode, sent, status, response, error_out, error_cap)) return false;

    // The id is taken from the answer now and looked up after the reload, because
    // backend_load_spaces clears the selection and rewrites the records. It starts empty for an
    // answer that names no space.
    char joined_id[128] = "";
    extract_json_string_field(response, "id", joined_id, sizeof(joined_id));
    if (!backend_load_spaces(error_out, error_cap)) return false;

    const int joined = find_hub_space_index_by_id(joined_id);
    // When the joined space is not in the new list, nothing is selected and the join still counts
    // as a success.
    if (joined >= 0) {
        // Selected before its rooms are loaded, since cache_selected_space_rooms works on the
        // selected space.
        g_selected_server_index = joined;
        // A separate buffer keeps a failed room load out of error_out: the join itself succeeded
        // and the function returns true.
        char room_error[256];
        if (backend_load_rooms(g_hub_servers[joined].space_id, room_error, sizeof(room_error))) {
            cache_selected_space_rooms();
        } else {
            // A failed backend_load_rooms keeps the old working list, which belongs to the space
            // selected before. Emptying it prevents those rooms from appearing under the joined
            // space.
            g_hub_room_count = 0;
        }
    }
    // backend_load_spaces has already notified the view, but before the selection and rooms were
    // set, so a second notice is needed.
    hub_notify_view(HUB_LIST_CHANGED);
    return true;
}

/* --- Members --- */

bool backend_load_space_members(const char* space_id, char* error_out, size_t error_cap) {
    char id[3 * 128];
    if (!space_id || !space_id[0] || !http_escape_url_component(space_id, id, sizeof(id))) {
        backend_write_error(error_out, error_cap, "space_id inválido");
        return false;
    }
    // The fixed parts of the path take 20 characters and the escaped id at most 383, so with the
    // terminator 404 of the 416 bytes are used and plain Text_Format cannot cut the path.
    char path[sizeof(id) + 32];
    Text_Format(path, sizeof(path), "/api/spaces/%s/members", id);
    char response[32768] = "";
    uint32_t status = 0;
    const bool sent = backend_get_with_session(path, 768, &status, response, sizeof(response));
    if (!backend_accept_answer(kLoadMembers, sent, status, response, error_out, error_cap)) return false;

    g_hub_space_user_count = 0;
    // The space id is stored beside the users to tell whose members the list holds. It changes
    // only after the answer was accepted, so a failure leaves the old id with the old list.
    Text_Copy(g_hub_space_users_space_id, sizeof(g_hub_space_users_space_id), space_id);
    g_hub_space_user_count = scan_members_answer(response, g_hub_space_users, kHubMaxSpaceUsers);
    // Has to follow the scan: it caches the current list, which is complete only once the count is
    // set.
    store_current_space_users_in_cache(g_hub_space_users_space_id);
    hub_notify_view(HUB_MEMBERS_REPLACED);
    return true;
}
