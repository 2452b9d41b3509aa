// REST routes of the local service.
#include "server/http_api.h"

#include "server/chat_ws.h"
#include "server/google_signin.h"
#include "server/input_rules.h"
#include "server/json_input.h"
#include "server/json_writer.h"
#include "server/service_log.h"
#include "server/session_auth.h"
#include "server/store.h"

#include <cstring>
#include <vector>

// Request bodies: a space with its image (Base64 of up to 5 MB) needs room;
// everything else is small.
static const goffset kMaxImageRequestBytes = 8 * 1024 * 1024;
static const goffset kMaxRequestBytes = 64 * 1024;
static const size_t kMaxRoomsPerSpace = 32;
static const size_t kMaxDescriptionBytes = 256;

static const char kTooLargeKey[] = "velto-body-too-large";
static const char kBodyBytesKey[] = "velto-body-bytes";

/* --- Replies --- */

static void SetBody(SoupServerMessage* msg, int status, const char* contentType, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, contentType, SOUP_MEMORY_COPY, body.data(), body.size());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
}

void HttpApi_ReplyJson(SoupServerMessage* msg, int status, const std::string& json) {
    SetBody(msg, status, "application/json; charset=utf-8", json);
}

void HttpApi_ReplyError(SoupServerMessage* msg, int status, const std::string& text) {
    HttpApi_ReplyJson(msg, status, Json_Error(text));
}

void HttpApi_ReplyHtml(SoupServerMessage* msg, int status, const std::string& html) {
    SetBody(msg, status, "text/html; charset=utf-8", html);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
}

struct PausedReply {
    SoupServerMessage* msg;
    bool gone = false;
    gulong disconnectedHandler = 0;
    gulong finishedHandler = 0;
};

static void OnPausedMessageGone(SoupServerMessage*, gpointer data) { static_cast<PausedReply*>(data)->gone = true; }

PausedReply* HttpApi_Pause(SoupServerMessage* msg) {
    PausedReply* reply = new PausedReply{static_cast<SoupServerMessage*>(g_object_ref(msg))};
    reply->disconnectedHandler = g_signal_connect(msg, "disconnected", G_CALLBACK(OnPausedMessageGone), reply);
    reply->finishedHandler = g_signal_connect(msg, "finished", G_CALLBACK(OnPausedMessageGone), reply);
    soup_server_message_pause(msg);
    return reply;
}

void HttpApi_ResumeJson(PausedReply* reply, int status, const std::string& json) {
    g_signal_handler_disconnect(reply->msg, reply->disconnectedHandler);
    g_signal_handler_disconnect(reply->msg, reply->finishedHandler);
    if (!reply->gone) {
        HttpApi_ReplyJson(reply->msg, status, json);
        soup_server_message_unpause(reply->msg);
    }
    g_object_unref(reply->msg);
    delete reply;
}

/* --- Request --- */

struct Request {
    SoupServerMessage* msg = nullptr;
    std::string method;
    std::vector<std::string> segments;
    GHashTable* query = nullptr;
    std::string body;
    JsonInput json;
    bool hasJson = false;
};

static std::vector<std::string> SplitPath(const char* path) {
    std::vector<std::string> segments;
    gchar** parts = g_strsplit(path ? path : "", "/", -1);
    for (gchar** part = parts; *part; part++)
        if (**part) segments.emplace_back(*part);
    g_strfreev(parts);
    return segments;
}

static std::string QueryValue(const Request& request, const char* key) {
    const char* value = request.query ? static_cast<const char*>(g_hash_table_lookup(request.query, key)) : nullptr;
    return value ? value : "";
}

static std::string SessionTokenOf(const Request& request) {
    std::string token = QueryValue(request, "sessionToken");
    if (token.empty() && request.hasJson) token = request.json.StringOr("sessionToken");
    if (token.empty()) {
        const char* authorization =
            soup_message_headers_get_one(soup_server_message_get_request_headers(request.msg), "Authorization");
        if (authorization && g_ascii_strncasecmp(authorization, "Bearer ", 7) == 0) token = authorization + 7;
    }
    return token;
}

// The signed-in user of the request, or false after answering 401.
static bool RequireUser(Request& request, UserRecord* user) {
    std::string token = SessionTokenOf(request);
    if (token.empty()) {
        HttpApi_ReplyError(request.msg, 401, "Missing session token.");
        return false;
    }
    if (!SessionAuth_UserForToken(token, user)) {
        HttpApi_ReplyError(request.msg, 401, "Invalid or expired session. Please sign in again.");
        return false;
    }
    return true;
}

// The request's JSON body as an object; false after answering 400.
static bool RequireJson(Request& request) {
    if (request.hasJson) return true;
    HttpApi_ReplyError(request.msg, 400, "The request body must be a JSON object.");
    return false;
}

/* --- JSON of records --- */

static std::string UserSessionJson(const UserRecord& user, const std::string& token) {
    JsonWriter writer;
    writer.BeginObject()
        .Field("id", user.id)
        .Field("username", user.username)
        .Field("email", user.email)
        .Field("sessionToken", token)
        .EndObject();
    return writer.Text();
}

static void WriteSpace(JsonWriter& writer, const SpaceListEntry& entry, const std::string& viewerId) {
    const SpaceRecord& space = entry.space;
    bool invited = !entry.invitationId.empty();
    writer.BeginObject().Field("id", space.id).Field("name", space.name).Field("description", space.description);
    writer.Field("adminUserId", space.adminUserId);
    if (invited) {
        writer.Field("knownBy", "invited").Field("invitationStatus", "pending").Field("invitationId", entry.invitationId);
        writer.Field("inviteCode", "");
    } else {
        writer.Field("knownBy", space.adminUserId == viewerId ? "owner" : "member").Field("inviteCode", space.inviteCode);
    }
    writer.Field("imageUrl", space.hasImage ? "/api/spaces/" + space.id + "/image" : std::string());
    writer.Field("hasImage", space.hasImage).EndObject();
}

static std::string SpaceJson(const SpaceRecord& space, const std::string& viewerId) {
    JsonWriter writer;
    WriteSpace(writer, SpaceListEntry{space, ""}, viewerId);
    return writer.Text();
}

/* --- Accounts --- */

static void HandleSignup(Request& request) {
    if (!RequireJson(request)) return;
    std::string email = InputRules_NormalizeEmail(request.json.StringOr("email"));
    std::string password = request.json.StringOr("password");
    std::string problem = InputRules_CheckEmail(email);
    if (problem.empty()) problem = InputRules_CheckPassword(password);
    if (!problem.empty()) {
        HttpApi_ReplyError(request.msg, 400, problem);
        return;
    }
    UserRecord existing;
    if (Store_FindUserByEmail(email, &existing)) {
        HttpApi_ReplyError(request.msg, 409, "An account with this e-mail already exists.");
        return;
    }
    std::string username = InputRules_UserName(request.json.StringOr("username"), email);
    PausedReply* reply = HttpApi_Pause(request.msg);
    bool queued = SessionAuth_HashPasswordAsync(password, [reply, email, username](const std::string& hash) {
        UserRecord user;
        StoreResult result = hash.empty() ? StoreResult::Failed : Store_CreateUser(email, username, hash, &user);
        if (result == StoreResult::Conflict) {
            HttpApi_ResumeJson(reply, 409, Json_Error("An account with this e-mail already exists."));
            return;
        }
        std::string token = result == StoreResult::Ok ? SessionAuth_Open(user) : "";
        if (token.empty()) {
            HttpApi_ResumeJson(reply, 500, Json_Error("Could not create the account."));
            return;
        }
        ServiceLog("account created: user %s", user.id.c_str());
        HttpApi_ResumeJson(reply, 201, UserSessionJson(user, token));
    });
    if (!queued) HttpApi_ResumeJson(reply, 503, Json_Error("The service is busy. Try again in a moment."));
}

static void HandleLogin(Request& request) {
    if (!RequireJson(request)) return;
    std::string email = InputRules_NormalizeEmail(request.json.StringOr("email"));
    std::string password = request.json.StringOr("password");
    if (email.empty() || password.empty()) {
        HttpApi_ReplyError(request.msg, 400, "E-mail and password are required.");
        return;
    }
    UserRecord user;
    bool known = Store_FindUserByEmail(email, &user);
    PausedReply* reply = HttpApi_Pause(request.msg);
    std::string storedHash = known ? user.passwordHash : "";
    bool queued = SessionAuth_CheckPasswordAsync(storedHash, password, [reply, user](bool matches) {
        if (!matches) {
            HttpApi_ResumeJson(reply, 401, Json_Error("Invalid e-mail or password."));
            return;
        }
        std::string token = SessionAuth_Open(user);
        if (token.empty()) HttpApi_ResumeJson(reply, 500, Json_Error("Could not open a session."));
        else HttpApi_ResumeJson(reply, 200, UserSessionJson(user, token));
    });
    if (!queued) HttpApi_ResumeJson(reply, 503, Json_Error("The service is busy. Try again in a moment."));
}

static void HandleRestore(Request& request) {
    UserRecord user;
    if (!RequireUser(request, &user)) return;
    HttpApi_ReplyJson(request.msg, 200, UserSessionJson(user, SessionTokenOf(request)));
}

static void HandleLogout(Request& request) {
    UserRecord user;
    if (!RequireUser(request, &user)) return;
    SessionAuth_Close(SessionTokenOf(request));
    HttpApi_ReplyJson(request.msg, 200, "{\"ok\":true}");
}

/* --- Spaces --- */

static void HandleListSpaces(Request& request, const UserRecord& user) {
    JsonWriter writer;
    writer.BeginArray();
    for (const SpaceListEntry& entry : Store_ListSpacesFor(user)) WriteSpace(writer, entry, user.id);
    writer.EndArray();
    HttpApi_ReplyJson(request.msg, 200, writer.Text());
}

// The image of a new space from its Base64 text; false after answering.
static bool ReadSpaceImage(Request& request, std::string* mime, std::string* data) {
    std::string base64 = request.json.StringOr("imageBase64");
    if (base64.empty()) return true;
    std::string declared = request.json.StringOr("imageMimeType");
    if (!declared.empty() && !InputRules_IsImageMimeType(declared)) {
        HttpApi_ReplyError(request.msg, 400, "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.");
        return false;
    }
    if (!InputRules_DecodeBase64(base64, data)) {
        HttpApi_ReplyError(request.msg, 400, "The image is not valid Base64.");
        return false;
    }
    if (data->size() > kMaxImageBytes) {
        HttpApi_ReplyError(request.msg, 413, "Image must be 5 MB or less.");
        return false;
    }
    // The stored type comes from the bytes, not from the declared name.
    *mime = InputRules_SniffImageType(*data);
    if (mime->empty()) {
        HttpApi_ReplyError(request.msg, 400, "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.");
        return false;
    }
    return true;
}

static void HandleCreateSpace(Request& request, const UserRecord& user) {
    if (!RequireJson(request)) return;
    std::string name = InputRules_CleanName(request.json.StringOr("name"));
    std::string description = request.json.StringOr("description");
    std::string problem = InputRules_CheckName(name, "space");
    if (problem.empty() && description.size() > kMaxDescriptionBytes)
        problem = "The description must be at most 256 bytes.";
    if (!problem.empty()) {
        HttpApi_ReplyError(request.msg, 400, problem);
        return;
    }
    std::string mime, image;
    if (!ReadSpaceImage(request, &mime, &image)) return;
    SpaceRecord space;
    if (!Store_CreateSpace(name, description, user.id, mime, image, &space)) {
        HttpApi_ReplyError(request.msg, 500, "Could not create the space.");
        return;
    }
    ServiceLog("space %s created by user %s", space.id.c_str(), user.id.c_str());
    HttpApi_ReplyJson(request.msg, 201, SpaceJson(space, user.id));
}

static void HandleJoinByCode(Request& request, const UserRecord& user) {
    if (!RequireJson(request)) return;
    std::string code = InputRules_NormalizeInviteCode(request.json.StringOr("inviteCode"));
    if (code.empty()) {
        HttpApi_ReplyError(request.msg, 400, "Enter an invitation code.");
        return;
    }
    SpaceRecord space;
    if (!Store_FindSpaceByInviteCode(code, &space)) {
        HttpApi_ReplyError(request.msg, 404, "No space has this invitation code.");
        return;
    }
    if (Store_MemberRole(space.id, user.id).empty() && !Store_AddMember(space.id, user.id)) {
        HttpApi_ReplyError(request.msg, 500, "Could not join the space.");
        return;
    }
    HttpApi_ReplyJson(request.msg, 200, SpaceJson(space, user.id));
}

// The space of the path and the user's role in it; false after answering.
static bool RequireSpace(Request& request, const UserRecord& user, const std::string& spaceId, SpaceRecord* space,
                         std::string* role) {
    if (!Store_FindSpace(spaceId, space)) {
        HttpApi_ReplyError(request.msg, 404, "Space not found.");
        return false;
    }
    *role = Store_MemberRole(spaceId, user.id);
    if (role->empty()) {
        HttpApi_ReplyError(request.msg, 403, "You are not a member of this space.");
        return false;
    }
    return true;
}

static bool RequireAdmin(Request& request, const std::string& role) {
    if (role == "admin") return true;
    HttpApi_ReplyError(request.msg, 403, "Only the space admin can do this action.");
    return false;
}

static void HandleMembers(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role)) return;
    JsonWriter writer;
    writer.BeginArray();
    for (const MemberRecord& member : Store_ListMembers(spaceId)) {
        writer.BeginObject()
            .Field("id", member.userId)
            .Field("username", member.username)
            .Field("displayName", member.username)
            .Field("email", member.email)
            .Field("role", member.role)
            .EndObject();
    }
    writer.EndArray();
    HttpApi_ReplyJson(request.msg, 200, writer.Text());
}

static void HandleSpaceImage(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    if (!Store_FindSpace(spaceId, &space)) {
        HttpApi_ReplyError(request.msg, 404, "Space not found.");
        return;
    }
    InvitationRecord invitation;
    if (Store_MemberRole(spaceId, user.id).empty() && !Store_FindPendingInvitation(spaceId, user.email, &invitation)) {
        HttpApi_ReplyError(request.msg, 403, "You are not a member of this space.");
        return;
    }
    std::string mime, data;
    if (!Store_GetSpaceImage(spaceId, &mime, &data)) {
        HttpApi_ReplyError(request.msg, 404, "This space has no image.");
        return;
    }
    SetBody(request.msg, 200, mime.c_str(), data);
}

/* --- Invitations --- */

static void HandleInvite(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role) || !RequireAdmin(request, role) || !RequireJson(request))
        return;
    std::string email = InputRules_NormalizeEmail(request.json.StringOr("email"));
    std::string problem = InputRules_CheckEmail(email);
    if (!problem.empty()) {
        HttpApi_ReplyError(request.msg, 400, problem);
        return;
    }
    UserRecord invitee;
    if (Store_FindUserByEmail(email, &invitee) && !Store_MemberRole(spaceId, invitee.id).empty()) {
        HttpApi_ReplyError(request.msg, 409, "This user is already a member of the space.");
        return;
    }
    InvitationRecord invitation;
    StoreResult result = Store_CreateInvitation(spaceId, email, user.id, &invitation);
    if (result == StoreResult::Conflict) {
        HttpApi_ReplyError(request.msg, 409, "This user is already invited.");
        return;
    }
    if (result != StoreResult::Ok) {
        HttpApi_ReplyError(request.msg, 500, "Could not store the invitation.");
        return;
    }
    JsonWriter writer;
    writer.BeginObject()
        .Field("id", invitation.id)
        .Field("spaceId", spaceId)
        .Field("email", email)
        .Field("status", invitation.status)
        .EndObject();
    HttpApi_ReplyJson(request.msg, 201, writer.Text());
}

static void HandleInvitationDecision(Request& request, const UserRecord& user, const std::string& invitationId,
                                     bool accept) {
    InvitationRecord invitation;
    if (!Store_FindInvitation(invitationId, &invitation)) {
        HttpApi_ReplyError(request.msg, 404, "Invitation not found.");
        return;
    }
    if (invitation.email != user.email) {
        HttpApi_ReplyError(request.msg, 403, "This invitation is for another user.");
        return;
    }
    if (invitation.status != "pending") {
        HttpApi_ReplyError(request.msg, 409, "This invitation is no longer pending.");
        return;
    }
    SpaceRecord space;
    if (!Store_FindSpace(invitation.spaceId, &space)) {
        HttpApi_ReplyError(request.msg, 404, "Space not found.");
        return;
    }
    bool stored = accept ? Store_AddMember(space.id, user.id) : Store_SetInvitationStatus(invitationId, "declined");
    if (!stored) {
        HttpApi_ReplyError(request.msg, 500, "Could not store the answer.");
        return;
    }
    if (accept) {
        HttpApi_ReplyJson(request.msg, 200, SpaceJson(space, user.id));
        return;
    }
    JsonWriter writer;
    writer.BeginObject().Field("id", invitationId).Field("spaceId", space.id).Field("status", "declined").EndObject();
    HttpApi_ReplyJson(request.msg, 200, writer.Text());
}

/* --- Rooms --- */

static void HandleListRooms(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role)) return;
    std::string json = "[";
    for (const RoomRecord& room : Store_ListRooms(spaceId)) {
        if (json.size() > 1) json.push_back(',');
        json += ChatWs_RoomJson(room);
    }
    json.push_back(']');
    HttpApi_ReplyJson(request.msg, 200, json);
}

static void HandleCreateRoom(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role) || !RequireAdmin(request, role) || !RequireJson(request))
        return;
    std::string name = InputRules_CleanName(request.json.StringOr("name"));
    std::string problem = InputRules_CheckName(name, "room");
    if (!problem.empty()) {
        HttpApi_ReplyError(request.msg, 400, problem);
        return;
    }
    if (Store_ListRooms(spaceId).size() >= kMaxRoomsPerSpace) {
        HttpApi_ReplyError(request.msg, 409, "This space already has 32 rooms.");
        return;
    }
    RoomRecord room;
    StoreResult result = Store_CreateRoom(spaceId, name, user.id, &room);
    if (result == StoreResult::Conflict) {
        HttpApi_ReplyError(request.msg, 409, "A room with this name already exists.");
        return;
    }
    if (result != StoreResult::Ok) {
        HttpApi_ReplyError(request.msg, 500, "Could not create the room.");
        return;
    }
    ChatWs_NotifyRoomCreated(room);
    HttpApi_ReplyJson(request.msg, 201, ChatWs_RoomJson(room));
}

static void HandleDeleteRoom(Request& request, const UserRecord& user, const std::string& spaceId,
                             const std::string& roomId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role) || !RequireAdmin(request, role) || !RequireJson(request))
        return;
    RoomRecord room;
    if (!Store_FindRoom(spaceId, roomId, &room)) {
        HttpApi_ReplyError(request.msg, 404, "Room not found.");
        return;
    }
    std::string confirmName;
    if (!request.json.GetString("confirmName", &confirmName) || confirmName != room.name) {
        HttpApi_ReplyError(request.msg, 400, "The typed room name does not match.");
        return;
    }
    std::vector<RoomRecord> rooms = Store_ListRooms(spaceId);
    if (!rooms.empty() && rooms.front().id == roomId) {
        HttpApi_ReplyError(request.msg, 409, "The general room cannot be deleted.");
        return;
    }
    if (!Store_DeleteRoom(roomId)) {
        HttpApi_ReplyError(request.msg, 500, "Could not delete the room.");
        return;
    }
    ChatWs_NotifyRoomDeleted(spaceId, roomId, room.name);
    JsonWriter writer;
    writer.BeginObject().Field("id", roomId).Field("spaceId", spaceId).Field("deleted", true).EndObject();
    HttpApi_ReplyJson(request.msg, 200, writer.Text());
}

/* --- Routing --- */

static bool Is(const Request& request, const char* method) { return request.method == method; }

static void MethodNotAllowed(Request& request) { HttpApi_ReplyError(request.msg, 405, "Method not allowed."); }

// Routes under /api/spaces after the user was checked.
static void RouteSpaces(Request& request, const UserRecord& user) {
    const std::vector<std::string>& s = request.segments;
    size_t n = s.size();
    if (n == 2) {
        if (Is(request, "GET")) HandleListSpaces(request, user);
        else if (Is(request, "POST")) HandleCreateSpace(request, user);
        else MethodNotAllowed(request);
        return;
    }
    if (n == 3 && s[2] == "join-by-code") {
        if (Is(request, "POST")) HandleJoinByCode(request, user);
        else MethodNotAllowed(request);
        return;
    }
    if (n == 4 && s[3] == "members") {
        if (Is(request, "GET")) HandleMembers(request, user, s[2]);
        else MethodNotAllowed(request);
        return;
    }
    if (n == 4 && s[3] == "image") {
        if (Is(request, "GET")) HandleSpaceImage(request, user, s[2]);
        else MethodNotAllowed(request);
        return;
    }
    if (n == 4 && s[3] == "invitations") {
        if (Is(request, "POST")) HandleInvite(request, user, s[2]);
        else MethodNotAllowed(request);
        return;
    }
    if (n == 4 && s[3] == "rooms") {
        if (Is(request, "GET")) HandleListRooms(request, user, s[2]);
        else if (Is(request, "POST")) HandleCreateRoom(request, user, s[2]);
        else MethodNotAllowed(request);
        return;
    }
    if (n == 5 && s[3] == "rooms") {
        if (Is(request, "DELETE")) HandleDeleteRoom(request, user, s[2], s[4]);
        else MethodNotAllowed(request);
        return;
    }
    HttpApi_ReplyError(request.msg, 404, "Not found.");
}

static void Route(Request& request) {
    const std::vector<std::string>& s = request.segments;
    size_t n = s.size();
    if (n >= 2 && s[0] == "auth" && s[1] == "google") {
        if (n == 2 && Is(request, "GET")) GoogleSignin_ConsentPage(request.msg, request.query);
        else if (n == 3 && (s[2] == "approve" || s[2] == "deny") && Is(request, "POST"))
            GoogleSignin_Decide(request.msg, request.body, s[2] == "approve");
        else HttpApi_ReplyError(request.msg, 404, "Not found.");
        return;
    }
    if (n < 2 || s[0] != "api") {
        HttpApi_ReplyError(request.msg, 404, "Not found.");
        return;
    }
    if (s[1] == "auth") {
        std::string action = n >= 3 ? s[2] : "";
        if (n == 3 && (action == "signup" || action == "register") && Is(request, "POST")) HandleSignup(request);
        else if (n == 3 && action == "login" && Is(request, "POST")) HandleLogin(request);
        else if (n == 3 && action == "logout" && Is(request, "POST")) HandleLogout(request);
        else if (n == 4 && action == "session" && s[3] == "restore" && Is(request, "POST")) HandleRestore(request);
        else if (n == 5 && action == "google" && s[3] == "session" && s[4] == "start" && Is(request, "POST"))
            GoogleSignin_Start(request.msg);
        else if (n == 5 && action == "google" && s[3] == "session" && Is(request, "GET"))
            GoogleSignin_Poll(request.msg, s[4]);
        else HttpApi_ReplyError(request.msg, 404, "Not found.");
        return;
    }
    UserRecord user;
    if (s[1] == "spaces") {
        if (RequireUser(request, &user)) RouteSpaces(request, user);
        return;
    }
    if (s[1] == "invitations" && n == 4 && (s[3] == "accept" || s[3] == "decline")) {
        if (!Is(request, "POST")) MethodNotAllowed(request);
        else if (RequireUser(request, &user)) HandleInvitationDecision(request, user, s[2], s[3] == "accept");
        return;
    }
    HttpApi_ReplyError(request.msg, 404, "Not found.");
}

static goffset BodyCapFor(SoupServerMessage* msg) {
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    bool spaceCreation = strcmp(soup_server_message_get_method(msg), "POST") == 0 && path &&
                         (strcmp(path, "/api/spaces") == 0 || strcmp(path, "/api/spaces/") == 0);
    return spaceCreation ? kMaxImageRequestBytes : kMaxRequestBytes;
}

static void OnBodyChunk(SoupServerMessage* msg, GBytes* chunk, gpointer) {
    goffset total = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(msg), kBodyBytesKey)) + g_bytes_get_size(chunk);
    g_object_set_data(G_OBJECT(msg), kBodyBytesKey, GSIZE_TO_POINTER(total));
    if (total > BodyCapFor(msg) && !g_object_get_data(G_OBJECT(msg), kTooLargeKey)) {
        // Keep reading to the end, but stop keeping the bytes.
        g_object_set_data(G_OBJECT(msg), kTooLargeKey, GINT_TO_POINTER(1));
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    }
}

// Runs after the headers: refuses a declared oversized body before it is read,
// and counts a chunked one as it arrives.
static void EarlyHandler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > BodyCapFor(msg)) {
        HttpApi_ReplyError(msg, 413, "The request body is too large.");
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
        return;
    }
    g_signal_connect(msg, "got-chunk", G_CALLBACK(OnBodyChunk), nullptr);
}

static void HandleRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer) {
    // The chat WebSocket handler answers its own path.
    if (path && strcmp(path, "/ws") == 0) return;
    if (g_object_get_data(G_OBJECT(msg), kTooLargeKey)) {
        HttpApi_ReplyError(msg, 413, "The request body is too large.");
        return;
    }
    Request request;
    request.msg = msg;
    request.method = soup_server_message_get_method(msg);
    request.segments = SplitPath(path);
    request.query = query;
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body && body->length > 0) {
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        request.body.assign(data, size);
        g_bytes_unref(bytes);
        request.hasJson = request.json.Parse(request.body.data(), request.body.size());
        bool isForm = request.segments.size() >= 1 && request.segments[0] == "auth";
        if (!request.hasJson && !isForm) {
            HttpApi_ReplyError(msg, 400, "Malformed JSON in the request body.");
            return;
        }
    }
    Route(request);
}

static void OnRequestFinished(SoupServer*, SoupServerMessage* msg, gpointer) {
    // The path only: queries carry session tokens. A Google request id in the
    // path hands out a session to whoever polls first, so it is left out too.
    static const char kGooglePoll[] = "/api/auth/google/session/";
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    bool secretPath = path && g_str_has_prefix(path, kGooglePoll) && strcmp(path + strlen(kGooglePoll), "start") != 0;
    ServiceLog("http %s %s %u", soup_server_message_get_method(msg), secretPath ? "/api/auth/google/session/<id>" : path,
               soup_server_message_get_status(msg));
}

void HttpApi_Attach(SoupServer* server, const HttpApiConfig& config) {
    bool ipv6 = config.publicAddress.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + config.publicAddress + "]" : config.publicAddress;
    GoogleSignin_SetPublicBase("http://" + host + ":" + std::to_string(config.httpPort));
    soup_server_add_early_handler(server, nullptr, EarlyHandler, nullptr, nullptr);
    soup_server_add_handler(server, nullptr, HandleRequest, nullptr, nullptr);
    g_signal_connect(server, "request-finished", G_CALLBACK(OnRequestFinished), nullptr);
}
