// Spaces, invitations and members on the REST backend (see spaces_api.h).
#include "ui/flows/spaces_api.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>
#include <string>

#include "backend/api_call.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "ui/flows/rooms_api.h"
#include "ui/flows/space_scan.h"
#include "ui/model/hub_chat_state.h"
#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_thumbnails_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"

namespace {

// In each of these: the status that means success, the text for an exchange that failed, and the
// text for another status, which fills %d.
constexpr BackendCall kLoadSpaces{200, "No se pudo consultar espacios en backend",
                                  "Consulta de espacios falló (HTTP %d)"};
// Creating expects 201, where the other calls here expect 200.
constexpr BackendCall kCreateSpace{201, "No se pudo crear espacio en backend", "Creación de espacio falló (HTTP %d)"};
constexpr BackendCall kJoinByCode{200, "No se pudo unir al espacio con código", "Unirse por código falló (HTTP %d)"};
constexpr BackendCall kLoadMembers{200, "No se pudo consultar miembros del espacio",
                                   "Consulta de miembros falló (HTTP %d)"};

constexpr const char* kAcceptedImageTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif"};

// Wipes a buffer that held the token.
void wipe(char* buffer, size_t size) { memset(buffer, 0, size); }

// The comparison is exact and case-sensitive; a null type matches nothing.
bool accepted_image_type(const char* mime) {
    for (const char* type : kAcceptedImageTypes) {
        if (mime && strcmp(mime, type) == 0) return true;
    }
    return false;
}

}  // namespace

/* --- Space list --- */

namespace {

// Shared by the blocking and the async load. Without a session token it fails here, before any
// exchange is started.
bool form_load_spaces(BackendExchange& exchange, char* error_out, size_t error_cap) {
    if (!g_session_token[0]) {
        backend_write_error(error_out, error_cap, "No hay sesión activa");
        return false;
    }
    backend_form_get_with_session(exchange, "/api/spaces", 640, 16384);
    return true;
}

bool apply_load_spaces(const BackendExchange& answer, char* error_out, size_t error_cap) {
    const char* response = answer.response.c_str();
    // A refused answer returns before any global is touched, so the old list and its selection
    // stay usable.
    if (!backend_accept_answer(kLoadSpaces, answer.sent, answer.status, response, error_out, error_cap)) return false;
    g_hub_server_count = 0;
    // The selection is an index into the list being replaced; kept, it could point at a different
    // space afterwards.
    g_selected_server_index = -1;
    hub_chat_forget_scope();
    // Passing g_user_id lets the scan mark the spaces this user administers as "owner". Spaces
    // beyond kHubMaxSpaces are not stored.
    g_hub_server_count = scan_spaces_answer(response, g_user_id, g_hub_servers, kHubMaxSpaces);
    // New records: thumbnails are made again, once.
    space_thumbnail_cache_clear();
    // Comes last, when records, count, selection and thumbnails agree again.
    hub_notify_view(HUB_SPACES_REPLACED);
    return true;
}

}  // namespace

bool backend_load_spaces(char* error_out, size_t error_cap) {
    BackendExchange exchange;
    // The exchange runs only if it could be formed; whichever step fails leaves its text in
    // error_out.
    return form_load_spaces(exchange, error_out, error_cap) &&
           backend_call(exchange, apply_load_spaces, error_out, error_cap);
}

void backend_load_spaces_async(RequestLane& lane, BackendDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    char error[256] = "";
    // A missing session is reported through done as well, so callers handle failures in one place;
    // nothing is queued on the lane.
    if (!form_load_spaces(*exchange, error, sizeof(error))) return backend_done(done, false, error);
    backend_call_async(lane, std::move(exchange), apply_load_spaces, std::move(done));
}

/* --- Creating a space --- */

bool load_space_image_as_base64(const char* path, char** base64_out, char* mime_out, size_t mime_cap,
                                char* error_out, size_t error_cap) {
    // Returns before the outputs are touched, so a caller must not rely on them after this
    // failure. The later failures leave a null image and an empty type.
    if (!path || !path[0] || !base64_out) {
        backend_write_error(error_out, error_cap, tr("msg_space_image_invalid"));
        return false;
    }
    *base64_out = nullptr;
    Text_Copy(mime_out, mime_cap, "");
    gchar* data = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // When reading fails data stays null, so only the GError has to be released.
    if (!g_file_get_contents(path, &data, &length, &error)) {
        backend_write_error(error_out, error_cap, error && error->message ? error->message : tr("msg_space_image_invalid"));
        if (error) g_error_free(error);
        return false;
    }
    // An empty file is refused with the same text as one over the limit; a file of exactly
    // kSpaceImageMaxBytes passes.
    if (length == 0 || length > kSpaceImageMaxBytes) {
        backend_write_error(error_out, error_cap, tr("msg_space_image_too_large"));
        g_free(data);
        return false;
    }
    // GLib guesses from both the file name and the bytes. Its content type is not a MIME type on
    // every platform, so it is converted before being compared with the accepted list.
    gchar* content_type = g_content_type_guess(path, reinterpret_cast<const guchar*>(data), length, nullptr);
    gchar* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
    const bool accepted = accepted_image_type(mime);
    if (accepted) {
        // The Base64 text is newly allocated by GLib and belongs to the caller, who releases it
        // with g_free.
        Text_Copy(mime_out, mime_cap, mime);
        *base64_out = g_base64_encode(reinterpret_cast<const guchar*>(data), length);
    } else {
        backend_write_error(error_out, error_cap, tr("msg_space_image_invalid"));
    }
    // g_free ignores null, so these lines serve the accepted and the refused case alike.
    g_free(mime);
    g_free(content_type);
    g_free(data);
    return accepted;
}

namespace {

// Builds the JSON by hand and sends the session token in the body. It reports no result itself: an
// address that does not fit is passed on as exchange.formed false.
void form_create_space(BackendExchange& exchange, const char* name, const char* image_base64,
                       const char* image_mime) {
    char escaped_name[256];
    char escaped_token_text[512];
    char escaped_mime[64] = "";
    json_escape(name ? name : "", escaped_name, sizeof(escaped_name));
    json_escape(g_session_token, escaped_token_text, sizeof(escaped_token_text));
    // escaped_mime stays empty without a type, which below means that no image is sent.
    if (image_mime && image_mime[0]) json_escape(image_mime, escaped_mime, sizeof(escaped_mime));

    // A growing string, since the Base64 text of an image has no small fixed bound.
    GString* body = g_string_new("{");
    g_string_append_printf(body, "\"sessionToken\":\"%s\",\"name\":\"%s\",\"description\":\"\"", escaped_token_text,
                           escaped_name);
    // Image and type go together or not at all: with an image but an empty type, the body ends
    // after the empty description and the space is created without a picture.
    if (image_base64 && image_base64[0] && escaped_mime[0]) {
        // The Base64 alphabet needs no escaping.
        g_string_append_printf(body, ",\"imageBase64\":\"%s\",\"imageMimeType\":\"%s\"", image_base64, escaped_mime);
    }
    g_string_append_c(body, '}');
    wipe(escaped_token_text, sizeof(escaped_token_text));

    char url[256];
    exchange.method = BackendExchange::kPost;
    exchange.response_cap = 8192;
    exchange.formed = Text_FormatWhole(url, sizeof(url), "%s/api/spaces", g_backend_url);
    // If the whole address did not fit, url and body stay unset, so no cut address gets into the
    // exchange.
    if (exchange.formed) {
        exchange.url = url;
        exchange.body.assign(body->str, body->len);
    }
    // Must follow the assign above, which gave the exchange its own copy. TRUE then frees the
    // characters along with the GString.
    wipe(body->str, body->len);
    g_string_free(body, TRUE);
}

}  // namespace

bool backend_create_space(const char* name, const char* image_base64, const char* image_mime, char* error_out,
                          size_t error_cap) {
    BackendExchange exchange;
    form_create_space(exchange, name, image_base64, image_mime);
    if (!backend_call(exchange, backend_accepting(kCreateSpace), error_out, error_cap)) return false;
    // True means created and reloaded. When only the reload fails the result is false with its
    // text although the space exists, so trying again could create a second one.
    return backend_load_spaces(error_out, error_cap);
}

void backend_create_space_async(RequestLane& lane, const char* name, const char* image_base64,
                                const char* image_mime, BackendDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    form_create_space(*exchange, name, image_base64, image_mime);
    // The callback uses the lane again for the reload, so the lane must still exist when the
    // creation is answered.
    RequestLane* reload_lane = &lane;
    // The reload starts only after the creation was accepted, because a list requested earlier
    // could miss the new space. done is passed on to the reload and gets its result.
    backend_call_async(lane, std::move(exchange), backend_accepting(kCreateSpace), [reload_lane, done](bool ok, const char* error) {
        if (!ok) return backend_done(done, false, error);
        backend_load_spaces_async(*reload_lane, done);
    });
}

/* --- Joining with a code --- */

namespace {

void form_join_by_code(BackendExchange& exchange, const char* code) {
    char url[256];
    const bool formed = Text_FormatWhole(url, sizeof(url), "%s/api/spaces/join-by-code", g_backend_url);
    // A null address tells the helper that the URL could not be formed in full.
    backend_form_send_with_session(exchange, BackendExchange::kPost, formed ? url : nullptr, "inviteCode", code, 4096);
}

// After the reload: the joined space is selected, with its rooms, as loaded (true) or not.
void select_joined_space(const char* joined_id, bool with_rooms) {
    // Looked up by id because the reload replaced the records, so an earlier index means nothing.
    // If the space is not in the new list, the selection stays as it is and only the view is
    // notified.
    const int joined = find_hub_space_index_by_id(joined_id);
    if (joined >= 0) {
        // Set before the rooms are cached: cache_selected_space_rooms takes no argument and
        // depends on the current selection.
        g_selected_server_index = joined;
        if (with_rooms) {
            cache_selected_space_rooms();
        } else {
            // A failed room load keeps the previous working list, which belongs to another space;
            // emptying it keeps those rooms from showing under the joined one.
            g_hub_room_count = 0;
        }
    }
    hub_notify_view(HUB_LIST_CHANGED);
}

}  // namespace

// Joins, reloads the spaces, loads the rooms of the joined space and then selects it. Failure of
// the first two steps is returned; a failed reload gives false although the service accepted the
// code.
bool backend_join_space_by_code(const char* code, char* error_out, size_t error_cap) {
    BackendExchange exchange;
    form_join_by_code(exchange, code);
    if (!backend_call(exchange, backend_accepting(kJoinByCode), error_out, error_cap)) return false;

    // The answer to the join is the only source of the id; the list loaded next does not tell
    // which space is new.
    char joined_id[128] = "";
    extract_json_string_field(exchange.response.c_str(), "id", joined_id, sizeof(joined_id));
    if (!backend_load_spaces(error_out, error_cap)) return false;

    const int joined = find_hub_space_index_by_id(joined_id);
    char room_error[256];
    // Rooms are requested only if the space was found. Their failure does not undo the join:
    // room_error is dropped, the room list is emptied and the result is still true.
    select_joined_space(joined_id,
                        joined >= 0 && backend_load_rooms(g_hub_servers[joined].space_id, room_error, sizeof(room_error)));
    return true;
}

void backend_join_space_by_code_async(RequestLane& lane, const char* code, BackendDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    form_join_by_code(*exchange, code);
    // Shared because this function returns before the answer arrives: accept writes the id, and
    // the later callbacks read it.
    auto joined_id = std::make_shared<std::string>();
    RequestLane* next = &lane;
    // The id has to be taken here, as the completion callback gets only the result and the error
    // text, not the answer.
    BackendApply accept = [joined_id](const BackendExchange& answer, char* error_out, size_t error_cap) {
        if (!backend_accepting(kJoinByCode)(answer, error_out, error_cap)) return false;
        char id[128] = "";
        extract_json_string_field(answer.response.c_str(), "id", id, sizeof(id));
        *joined_id = id;
        return true;
    };
    backend_call_async(lane, std::move(exchange), accept, [next, joined_id, done](bool ok, const char* error) {
        if (!ok) return backend_done(done, false, error);
        backend_load_spaces_async(*next, [next, joined_id, done](bool loaded, const char* load_error) {
            if (!loaded) return backend_done(done, false, load_error);
            const int joined = find_hub_space_index_by_id(joined_id->c_str());
            // The join counts as done even when the new list lacks the space, as in the blocking
            // form; the rooms are then skipped.
            if (joined < 0) {
                select_joined_space(joined_id->c_str(), false);
                return backend_done(done, true, "");
            }
            // Captures the id and not the index, since the list may be replaced while the rooms
            // are loading; select_joined_space looks the index up again.
            backend_load_rooms_async(*next, g_hub_servers[joined].space_id, [joined_id, done](bool rooms, const char*) {
                select_joined_space(joined_id->c_str(), rooms);
                backend_done(done, true, "");
            });
        });
    });
}

/* --- Members --- */

namespace {

bool form_load_members(BackendExchange& exchange, const char* space_id, char* error_out, size_t error_cap) {
    // Percent-encoding turns one byte into at most three characters (a space becomes %20), so an
    // id of 127 bytes needs up to 381 and fits with its terminator.
    char id[3 * 128];
    if (!space_id || !space_id[0] || !http_escape_url_component(space_id, id, sizeof(id))) {
        backend_write_error(error_out, error_cap, "space_id inválido");
        return false;
    }
    // The fixed parts, "/api/spaces/" and "/members", take 20 characters, so 32 extra bytes hold
    // them around the longest escaped id.
    char path[sizeof(id) + 32];
    Text_Format(path, sizeof(path), "/api/spaces/%s/members", id);
    backend_form_get_with_session(exchange, path, 768, 32768);
    return true;
}

// space_id is the space the request was made for, not the selected one, which may have changed by
// the time the answer arrives. A refused answer leaves the current members and their space id
// alone.
bool apply_load_members(const std::string& space_id, const BackendExchange& answer, char* error_out,
                        size_t error_cap) {
    const char* response = answer.response.c_str();
    if (!backend_accept_answer(kLoadMembers, answer.sent, answer.status, response, error_out, error_cap)) return false;
    g_hub_space_user_count = 0;
    // List and space id are replaced together, so that the members are not attributed to the space
    // loaded before.
    Text_Copy(g_hub_space_users_space_id, sizeof(g_hub_space_users_space_id), space_id.c_str());
    g_hub_space_user_count = scan_members_answer(response, g_hub_space_users, kHubMaxSpaceUsers);
    // Called after the scan because it is given only the id; the members it stores are the ones
    // now in the globals.
    store_current_space_users_in_cache(g_hub_space_users_space_id);
    hub_notify_view(HUB_MEMBERS_REPLACED);
    return true;
}

}  // namespace

bool backend_load_space_members(const char* space_id, char* error_out, size_t error_cap) {
    BackendExchange exchange;
    if (!form_load_members(exchange, space_id, error_out, error_cap)) return false;
    // Runs the exchange directly, because apply_load_members needs the space id as an extra
    // argument. The id is known to be non-null here, as forming the request refuses null.
    backend_exchange_run(exchange);
    return apply_load_members(space_id, exchange, error_out, error_cap);
}

void backend_load_space_members_async(RequestLane& lane, const char* space_id, BackendDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    char error[256] = "";
    if (!form_load_members(*exchange, space_id, error, sizeof(error))) return backend_done(done, false, error);
    // Copied because the caller's text may be gone when the answer arrives. This has to come after
    // the check above: a std::string must not be made from null.
    std::string id = space_id;
    backend_call_async(
        lane, std::move(exchange),
        [id](const BackendExchange& answer, char* error_out, size_t error_cap) {
            return apply_load_members(id, answer, error_out, error_cap);
        },
        std::move(done));
}
