// REST routes of the local service.
#include "server/http_api.h"

#include "server/chat_ws.h"
#include "server/google_signin.h"
#include "server/input_rules.h"
#include "server/json_input.h"
#include "server/json_writer.h"
#include "server/server_crypto.h"
#include "server/service_info.h"
#include "server/service_log.h"
#include "server/session_auth.h"
#include "server/signin_throttle.h"
#include "server/store.h"
#include "server/voice/voice_keys.h"
#include "server/voice_nodes.h"
#include "server/voice/voice_tickets.h"

#include <glib.h>
#include <sodium.h>

#include <cstring>
#include <vector>

// Request bodies: a space with its image (Base64 of up to 5 MB) needs room;
// everything else is small.
static const size_t kMaxImageRequestBytes = 8 * 1024 * 1024;
// Cap for every request except the creation of a space. It also serves as the threshold in
// HttpApi_BodyGate, so raising it above the image cap would switch that early check off.
static const size_t kMaxRequestBytes = 64 * 1024;
// The refusal text in HandleCreateRoom spells out 32, so both have to change together.
static const size_t kMaxRoomsPerSpace = 32;
// Counted in UTF-8 bytes, not letters: 128 two-byte letters already fill it. The refusal text in
// HandleCreateSpace repeats the number.
static const size_t kMaxDescriptionBytes = 256;
// Request lines per client address: generous for an app loading a hub, but a
// flood of requests cannot fill the log.
static const LogBudget kRequestLogBudget = {100, 600};

// Written by HttpApi_Configure and read by RouteGoogle without a lock, so the configuration has to
// be in place before requests are handled.
static HttpApiConfig g_config;

/* --- Replies --- */

static void LogRequest(const HttpRequest& request, int status) {
    // The path only: queries carry session tokens. A Google request id in the
    // path hands out a session to whoever polls first, so it is left out too.
    static const char kGooglePoll[] = "/api/auth/google/session/";
    const std::string& path = request.path;
    // Everything below the prefix counts as a request id except the literal "start", which is a
    // fixed route and may appear in the log. ".../session/abc" is logged as ".../session/<id>",
    // ".../session/start" as it is.
    bool secretPath = g_str_has_prefix(path.c_str(), kGooglePoll) && path != std::string(kGooglePoll) + "start";
    // The budget key contains the client address, so one noisy client uses up its own allowance
    // and not that of the others.
    ServiceLogLimited("http " + request.peerAddress, kRequestLogBudget, "http %s %s %d from %s",
                      request.method.c_str(), secretPath ? "/api/auth/google/session/<id>" : path.c_str(), status,
                      request.peerAddress.c_str());
}

// Common exit of the JSON and HTML replies and of space images. The headers come in by value, so a
// caller can pass its extra ones as a temporary list and the two fixed ones are appended to that
// copy.
static void SetBody(const HttpExchangeRef& exchange, int status, const char* contentType, const std::string& body,
                    std::vector<HttpHeader> headers = {}) {
    // Replies carry session tokens, invite codes and voice keys, so no cache on the way may keep
    // them.
    headers.push_back({"Cache-Control", "no-store"});
    // Keeps a browser from guessing another type than the declared one, which matters for images
    // uploaded by users.
    headers.push_back({"X-Content-Type-Options", "nosniff"});
    LogRequest(exchange->Request(), status);
    HttpServer_Answer(exchange, status, contentType, body, headers);
}

void HttpApi_ReplyJson(const HttpExchangeRef& exchange, int status, const std::string& json) {
    SetBody(exchange, status, "application/json; charset=utf-8", json);
}

void HttpApi_ReplyError(const HttpExchangeRef& exchange, int status, const std::string& text) {
    HttpApi_ReplyJson(exchange, status, Json_Error(text));
}

// The policy blocks scripts, images and other loads. Inline styles are let through, and forms may
// post back to this service alone, which the consent page's approve and deny forms need.
void HttpApi_ReplyHtml(const HttpExchangeRef& exchange, int status, const std::string& html) {
    SetBody(exchange, status, "text/html; charset=utf-8", html,
            {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"}});
}

static const char kBusyText[] = "The service is busy. Try again in a moment.";

// 503: the client may try again shortly (the password queue is full, or the
// database is out of reach).
static void ReplyBusy(const HttpExchangeRef& exchange) {
    // Goes to SetBody directly instead of through HttpApi_ReplyError because the latter has no way
    // to add the Retry-After header (in seconds).
    SetBody(exchange, 503, "application/json; charset=utf-8", Json_Error(kBusyText), {{"Retry-After", "2"}});
}

/* --- Request --- */

struct Request {
    // Held for as long as the request is worked on. Handlers that finish later copy this reference
    // into their callback, because the Request itself is a local variable of HttpApi_Handle.
    HttpExchangeRef exchange;
    // Points into the exchange, so it may be used only while the exchange is held.
    const HttpRequest* http = nullptr;
    std::string method;
    // The path split at its slashes, without the query: "/api/spaces/42/rooms" gives "api",
    // "spaces", "42", "rooms". The routing functions choose by count and position.
    std::vector<std::string> segments;
    JsonInput json;
    // False for an empty body as well as for a form body. Read json only when this is true.
    bool hasJson = false;
};

// Looks in the query first, then in the JSON body, then in the Authorization header, and takes the
// first value that is not empty. HttpApi_BodyGate follows the same order for the first two, so a
// change here has to be made there too.
static std::string SessionTokenOf(const Request& request) {
    std::string token = request.http->QueryValue("sessionToken");
    if (token.empty() && request.hasJson) token = request.json.StringOr("sessionToken");
    if (token.empty()) {
        const std::string* authorization = request.http->Header("authorization");
        // The scheme is compared without regard to case and the comparison stops at the end of a
        // shorter header, so substr(7) runs only when seven characters are there. "bearer abc"
        // gives "abc"; nothing is trimmed after the one space.
        if (authorization && g_ascii_strncasecmp(authorization->c_str(), "Bearer ", 7) == 0)
            token = authorization->substr(7);
    }
    return token;
}

// The signed-in user of the request, or false after answering 401.
static bool RequireUser(Request& request, UserRecord* user) {
    // On false the answer has already been sent, here and in the other Require functions, so the
    // caller must return without replying again.
    std::string token = SessionTokenOf(request);
    if (token.empty()) {
        HttpApi_ReplyError(request.exchange, 401, "Missing session token.");
        return false;
    }
    if (!SessionAuth_UserForToken(token, user)) {
        // A lookup that failed because the database went away is no verdict on the session.
        if (!Store_Reachable()) ReplyBusy(request.exchange);
        else HttpApi_ReplyError(request.exchange, 401, "Invalid or expired session. Please sign in again.");
        return false;
    }
    return true;
}

// The request's JSON body as an object; false after answering 400.
static bool RequireJson(Request& request) {
    // Malformed JSON on an /api path was already refused in HttpApi_Handle, so what arrives here
    // without JSON is a request with an empty body.
    if (request.hasJson) return true;
    HttpApi_ReplyError(request.exchange, 400, "The request body must be a JSON object.");
    return false;
}

/* --- JSON of records --- */

static std::string UserSessionJson(const UserRecord& user, const std::string& token) {
    // The fields are picked by hand because a UserRecord also holds the password hash, which must
    // not get into a reply.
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
    // An invitation id marks an entry the viewer has been invited to but has not joined; an empty
    // one means the viewer is in the space. The two cases write different fields, but both write
    // "knownBy" and "inviteCode".
    bool invited = !entry.invitationId.empty();
    writer.BeginObject().Field("id", space.id).Field("name", space.name).Field("description", space.description);
    writer.Field("adminUserId", space.adminUserId);
    if (invited) {
        writer.Field("knownBy", "invited").Field("invitationStatus", "pending").Field("invitationId", entry.invitationId);
        // The field stays present but empty: someone who is merely invited does not get the code,
        // with which others could join.
        writer.Field("inviteCode", "");
    } else {
        // Ownership is decided by comparing ids, not by the stored member role: the viewer whose
        // id equals adminUserId is "owner", anyone else in the space "member".
        writer.Field("knownBy", space.adminUserId == viewerId ? "owner" : "member").Field("inviteCode", space.inviteCode);
    }
    // The address leads to HandleSpaceImage. Without an image the field is an empty string rather
    // than absent, and hasImage says the same as a boolean.
    writer.Field("imageUrl", space.hasImage ? "/api/spaces/" + space.id + "/image" : std::string());
    writer.Field("hasImage", space.hasImage).EndObject();
}

static std::string SpaceJson(const SpaceRecord& space, const std::string& viewerId) {
    JsonWriter writer;
    // The empty invitation id selects the member branch of WriteSpace, invite code included. Use
    // this only for a viewer who is in the space, as after creating or joining it.
    WriteSpace(writer, SpaceListEntry{space, ""}, viewerId);
    return writer.Text();
}

/* --- Accounts --- */

// Whether password work may start for this request; false after answering
// 429. An allowed request is counted at once (see signin_throttle.h); every
// path afterwards ends it with SignInThrottle_Finish.
static bool AdmitPasswordWork(Request& request, const std::string& account) {
    int retryAfter = 0;
    const std::string& address = request.http->peerAddress;
    // Admission and the later Finish both read the monotonic clock, so a change of the system time
    // cannot shorten or lengthen a wait. Finish has to be given the same address and account as
    // this call.
    SignInVerdict verdict = SignInThrottle_Admit(address, account, g_get_monotonic_time(), &retryAfter);
    if (verdict == SignInVerdict::Allowed) return true;
    std::string text = verdict == SignInVerdict::Throttled
                           ? "Too many failed sign-in attempts. Try again in " + std::to_string(retryAfter) + " seconds."
                           : std::string("Too many sign-in requests at once. Try again in a moment.");
    // One shared budget key for all clients, unlike the request log, so refusals spread over many
    // addresses still stay within a single limit.
    ServiceLogLimited("signin-refused", kRefusalLogBudget, "Warning: sign-in refused for %s: %s", address.c_str(),
                      verdict == SignInVerdict::Throttled ? "too many failures" : "too many at once");
    std::vector<HttpHeader> headers;
    // Only the throttled verdict comes with a waiting time. For too many requests at once there is
    // no useful number, so the header is left out.
    if (verdict == SignInVerdict::Throttled) headers.push_back({"Retry-After", std::to_string(retryAfter)});
    LogRequest(*request.http, 429);
    HttpServer_Answer(request.exchange, 429, "application/json; charset=utf-8", Json_Error(text), headers);
    return false;
}

// The password work never ran (no place in the queue, or its place went to
// a fairer share): the attempt is not counted and the client may retry.
static void AnswerBusy(const HttpExchangeRef& exchange, const std::string& address, const std::string& account) {
    // NotChecked gives the place back without a verdict on the password. Leaving this out would
    // keep the admitted attempt open.
    SignInThrottle_Finish(address, account, SignInOutcome::NotChecked, g_get_monotonic_time());
    ReplyBusy(exchange);
}

static void HandleSignup(Request& request) {
    if (!RequireJson(request)) return;
    std::string email = InputRules_NormalizeEmail(request.json.StringOr("email"));
    std::string password = request.json.StringOr("password");
    // The address is checked in its normalized form, the same form that is looked up and stored
    // below, so two spellings that normalize alike lead to one account.
    std::string problem = InputRules_CheckEmail(email);
    if (problem.empty()) problem = InputRules_CheckPassword(password);
    if (!problem.empty()) {
        HttpApi_ReplyError(request.exchange, 400, problem);
        return;
    }
    UserRecord existing;
    // An early answer that spares the hashing. It does not settle the matter: another sign-up with
    // the same address can finish while this one waits in the queue, and Store_CreateUser reports
    // that as Conflict.
    if (Store_FindUserByEmail(email, &existing)) {
        HttpApi_ReplyError(request.exchange, 409, "An account with this e-mail already exists.");
        return;
    }
    // Sign-up is counted under the client address with an empty account. The Finish calls below
    // pass the same empty account, so they close the attempt that was opened here.
    if (!AdmitPasswordWork(request, "")) return;
    std::string username = InputRules_UserName(request.json.StringOr("username"), email);
    // The callback may run after this function has returned and the Request is gone. Everything it
    // needs is therefore copied, and nothing in it may refer to request.
    HttpExchangeRef exchange = request.exchange;
    std::string address = request.http->peerAddress;
    bool queued = SessionAuth_HashPasswordAsync(
        kSessionAuthSignUpOwner, password, [exchange, address, email, username](const PasswordResult& result) {
            if (!result.ran) {
                AnswerBusy(exchange, address, "");
                return;
            }
            // A sign-up compares no password, so it ends as neither failed nor succeeded. Doing
            // this before the store work covers all the returns that follow.
            SignInThrottle_Finish(address, "", SignInOutcome::NotChecked, g_get_monotonic_time());
            UserRecord user;
            // An empty hash means that hashing failed. No user is created then, and the result
            // goes down the same path as a failed write.
            StoreResult stored =
                result.hash.empty() ? StoreResult::Failed : Store_CreateUser(email, username, result.hash, &user);
            if (stored == StoreResult::Conflict) {
                HttpApi_ReplyError(exchange, 409, "An account with this e-mail already exists.");
                return;
            }
            std::string token = stored == StoreResult::Ok ? SessionAuth_Open(user) : "";
            if (token.empty()) {
                HttpApi_ReplyError(exchange, 500, "Could not create the account.");
                return;
            }
            ServiceLog("account created: user %s", user.id.c_str());
            HttpApi_ReplyJson(exchange, 201, UserSessionJson(user, token));
        });
    // If the queue did not take the job, the attempt is closed and answered here. This relies on
    // the callback not running in that case; otherwise there would be two answers.
    if (!queued) AnswerBusy(exchange, address, "");
}

static void HandleLogin(Request& request) {
    if (!RequireJson(request)) return;
    std::string email = InputRules_NormalizeEmail(request.json.StringOr("email"));
    std::string password = request.json.StringOr("password");
    // Tested before admission, so an incomplete form does not count as an attempt.
    if (email.empty() || password.empty()) {
        HttpApi_ReplyError(request.exchange, 400, "E-mail and password are required.");
        return;
    }
    // Admission comes before the lookup in the store, so a throttled client causes no database
    // work. The account is the normalized address, so a different spelling does not open a fresh
    // counter.
    if (!AdmitPasswordWork(request, email)) return;
    UserRecord user;
    bool known = Store_FindUserByEmail(email, &user);
    // An unknown address is not refused here. It goes through the same queue with an empty hash
    // and ends in the same 401 text as a wrong password, so that text does not tell whether the
    // account exists.
    std::string storedHash = known ? user.passwordHash : "";
    HttpExchangeRef exchange = request.exchange;
    std::string address = request.http->peerAddress;
    bool queued = SessionAuth_CheckPasswordAsync(
        SessionAuth_SignInOwner(email, known), storedHash, password,
        [exchange, address, email, user](const PasswordResult& result) {
            if (!result.ran) {
                AnswerBusy(exchange, address, email);
                return;
            }
            if (!result.matches) {
                // The only outcome reported as Failed: a password was really compared and did not
                // match. Jobs that did not run go through AnswerBusy and leave the failure count
                // alone.
                SignInThrottle_Finish(address, email, SignInOutcome::Failed, g_get_monotonic_time());
                HttpApi_ReplyError(exchange, 401, "Invalid e-mail or password.");
                return;
            }
            // The attempt ends as succeeded once the password matched, even if opening the session
            // fails afterwards; that is a fault of the service, not of the client.
            SignInThrottle_Finish(address, email, SignInOutcome::Succeeded, g_get_monotonic_time());
            std::string token = SessionAuth_Open(user);
            if (token.empty()) HttpApi_ReplyError(exchange, 500, "Could not open a session.");
            else HttpApi_ReplyJson(exchange, 200, UserSessionJson(user, token));
        });
    if (!queued) AnswerBusy(exchange, address, email);
}

static void HandleRestore(Request& request) {
    UserRecord user;
    if (!RequireUser(request, &user)) return;
    // Returns the token the client sent and does not issue a new one. Reading it a second time
    // gives the same value, as nothing changes the request in between.
    HttpApi_ReplyJson(request.exchange, 200, UserSessionJson(user, SessionTokenOf(request)));
}

static void HandleLogout(Request& request) {
    UserRecord user;
    // A session that is already closed gets 401 here, so a repeated logout does not answer "ok"
    // twice.
    if (!RequireUser(request, &user)) return;
    std::string token = SessionTokenOf(request);
    SessionAuth_Close(token);
    // The session's chat sockets end with it.
    ChatWs_CloseSession(token);
    HttpApi_ReplyJson(request.exchange, 200, "{\"ok\":true}");
}

/* --- Spaces --- */

static void HandleListSpaces(Request& request, const UserRecord& user) {
    JsonWriter writer;
    writer.BeginArray();
    for (const SpaceListEntry& entry : Store_ListSpacesFor(user)) WriteSpace(writer, entry, user.id);
    writer.EndArray();
    HttpApi_ReplyJson(request.exchange, 200, writer.Text());
}

// The image of a new space from its Base64 text; false after answering.
static bool ReadSpaceImage(Request& request, std::string* mime, std::string* data) {
    std::string base64 = request.json.StringOr("imageBase64");
    // No image is a valid case: mime and data stay empty, and HandleCreateSpace passes them on
    // like that.
    if (base64.empty()) return true;
    std::string declared = request.json.StringOr("imageMimeType");
    // The declared type is optional and can only lead to an early refusal. A PNG declared as
    // "image/jpeg" passes here and is stored as what its bytes say.
    if (!declared.empty() && !InputRules_IsImageMimeType(declared)) {
        HttpApi_ReplyError(request.exchange, 400, "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.");
        return false;
    }
    if (!InputRules_DecodeBase64(base64, data)) {
        HttpApi_ReplyError(request.exchange, 400, "The image is not valid Base64.");
        return false;
    }
    // Measured on the decoded bytes. The Base64 text is about a third longer, so its length would
    // refuse images that are within the limit.
    if (data->size() > kMaxImageBytes) {
        HttpApi_ReplyError(request.exchange, 413, "Image must be 5 MB or less.");
        return false;
    }
    // The stored type comes from the bytes, not from the declared name.
    *mime = InputRules_SniffImageType(*data);
    if (mime->empty()) {
        HttpApi_ReplyError(request.exchange, 400, "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.");
        return false;
    }
    return true;
}

static void HandleCreateSpace(Request& request, const UserRecord& user) {
    if (!RequireJson(request)) return;
    std::string name = InputRules_CleanName(request.json.StringOr("name"));
    std::string description = request.json.StringOr("description");
    std::string problem = InputRules_CheckName(name, "space");
    // The description is limited in length but stored as typed; only the name goes through
    // InputRules_CleanName.
    if (problem.empty() && description.size() > kMaxDescriptionBytes)
        problem = "The description must be at most 256 bytes.";
    if (!problem.empty()) {
        HttpApi_ReplyError(request.exchange, 400, problem);
        return;
    }
    std::string mime, image;
    // Decoding the image is the costly check, so it comes after those of the name and the
    // description.
    if (!ReadSpaceImage(request, &mime, &image)) return;
    SpaceRecord space;
    if (!Store_CreateSpace(name, description, user.id, mime, image, &space)) {
        HttpApi_ReplyError(request.exchange, 500, "Could not create the space.");
        return;
    }
    ServiceLog("space %s created by user %s", space.id.c_str(), user.id.c_str());
    HttpApi_ReplyJson(request.exchange, 201, SpaceJson(space, user.id));
}

static void HandleJoinByCode(Request& request, const UserRecord& user) {
    if (!RequireJson(request)) return;
    std::string code = InputRules_NormalizeInviteCode(request.json.StringOr("inviteCode"));
    // Checked after normalizing, so input of which nothing remains is reported as missing and not
    // looked up.
    if (code.empty()) {
        HttpApi_ReplyError(request.exchange, 400, "Enter an invitation code.");
        return;
    }
    SpaceRecord space;
    if (!Store_FindSpaceByInviteCode(code, &space)) {
        HttpApi_ReplyError(request.exchange, 404, "No space has this invitation code.");
        return;
    }
    // Someone who already has a role skips the insert and gets the same 200 as a new member.
    // Joining twice is therefore no error and leaves an existing role, such as admin, as it is.
    if (Store_MemberRole(space.id, user.id).empty() && !Store_AddMember(space.id, user.id)) {
        HttpApi_ReplyError(request.exchange, 500, "Could not join the space.");
        return;
    }
    HttpApi_ReplyJson(request.exchange, 200, SpaceJson(space, user.id));
}

// The space of the path and the user's role in it; false after answering.
static bool RequireSpace(Request& request, const UserRecord& user, const std::string& spaceId, SpaceRecord* space,
                         std::string* role) {
    if (!Store_FindSpace(spaceId, space)) {
        HttpApi_ReplyError(request.exchange, 404, "Space not found.");
        return false;
    }
    *role = Store_MemberRole(spaceId, user.id);
    // An empty role stands for "not a member". When the function returns true, role is filled and
    // can be handed to RequireAdmin.
    if (role->empty()) {
        HttpApi_ReplyError(request.exchange, 403, "You are not a member of this space.");
        return false;
    }
    return true;
}

static bool RequireAdmin(Request& request, const std::string& role) {
    // Needs the role that RequireSpace filled in, so it has to come after it.
    if (role == "admin") return true;
    HttpApi_ReplyError(request.exchange, 403, "Only the space admin can do this action.");
    return false;
}

static void HandleMembers(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role)) return;
    JsonWriter writer;
    writer.BeginArray();
    // Any member may read this list, not just the admin, and it includes the e-mail addresses.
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
    HttpApi_ReplyJson(request.exchange, 200, writer.Text());
}

static void HandleSpaceImage(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    if (!Store_FindSpace(spaceId, &space)) {
        HttpApi_ReplyError(request.exchange, 404, "Space not found.");
        return;
    }
    InvitationRecord invitation;
    // Wider than RequireSpace on purpose of the route: someone with a pending invitation may see
    // the image too, since WriteSpace gives that person its address. Once the invitation is no
    // longer pending, only members get it.
    if (Store_MemberRole(spaceId, user.id).empty() && !Store_FindPendingInvitation(spaceId, user.email, &invitation)) {
        HttpApi_ReplyError(request.exchange, 403, "You are not a member of this space.");
        return;
    }
    std::string mime, data;
    if (!Store_GetSpaceImage(spaceId, &mime, &data)) {
        HttpApi_ReplyError(request.exchange, 404, "This space has no image.");
        return;
    }
    SetBody(request.exchange, 200, mime.c_str(), data);
}

/* --- Invitations --- */

static void HandleInvite(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    // The order matters: the space fills in the role, the role is checked, then the body.
    // Evaluation stops at the first false, and as that function has already replied, exactly one
    // answer goes out.
    if (!RequireSpace(request, user, spaceId, &space, &role) || !RequireAdmin(request, role) || !RequireJson(request))
        return;
    std::string email = InputRules_NormalizeEmail(request.json.StringOr("email"));
    std::string problem = InputRules_CheckEmail(email);
    if (!problem.empty()) {
        HttpApi_ReplyError(request.exchange, 400, problem);
        return;
    }
    UserRecord invitee;
    // An address without an account can be invited as well: the lookup then fails and the member
    // check is skipped. The invitation is tied to the e-mail, not to a user id.
    if (Store_FindUserByEmail(email, &invitee) && !Store_MemberRole(spaceId, invitee.id).empty()) {
        HttpApi_ReplyError(request.exchange, 409, "This user is already a member of the space.");
        return;
    }
    InvitationRecord invitation;
    StoreResult result = Store_CreateInvitation(spaceId, email, user.id, &invitation);
    if (result == StoreResult::Conflict) {
        HttpApi_ReplyError(request.exchange, 409, "This user is already invited.");
        return;
    }
    if (result != StoreResult::Ok) {
        HttpApi_ReplyError(request.exchange, 500, "Could not store the invitation.");
        return;
    }
    JsonWriter writer;
    writer.BeginObject()
        .Field("id", invitation.id)
        .Field("spaceId", spaceId)
        .Field("email", email)
        .Field("status", invitation.status)
        .EndObject();
    HttpApi_ReplyJson(request.exchange, 201, writer.Text());
}

static void HandleInvitationDecision(Request& request, const UserRecord& user, const std::string& invitationId,
                                     bool accept) {
    InvitationRecord invitation;
    if (!Store_FindInvitation(invitationId, &invitation)) {
        HttpApi_ReplyError(request.exchange, 404, "Invitation not found.");
        return;
    }
    // A plain string comparison, which works because HandleInvite stores the address normalized
    // and HandleSignup does the same for accounts.
    if (invitation.email != user.email) {
        HttpApi_ReplyError(request.exchange, 403, "This invitation is for another user.");
        return;
    }
    // An invitation can be answered once; a second accept or decline gets 409.
    if (invitation.status != "pending") {
        HttpApi_ReplyError(request.exchange, 409, "This invitation is no longer pending.");
        return;
    }
    SpaceRecord space;
    if (!Store_FindSpace(invitation.spaceId, &space)) {
        HttpApi_ReplyError(request.exchange, 404, "Space not found.");
        return;
    }
    bool stored = accept ? Store_AddMember(space.id, user.id) : Store_SetInvitationStatus(invitationId, "declined");
    if (!stored) {
        HttpApi_ReplyError(request.exchange, 500, "Could not store the answer.");
        return;
    }
    if (accept) {
        HttpApi_ReplyJson(request.exchange, 200, SpaceJson(space, user.id));
        return;
    }
    JsonWriter writer;
    writer.BeginObject().Field("id", invitationId).Field("spaceId", space.id).Field("status", "declined").EndObject();
    HttpApi_ReplyJson(request.exchange, 200, writer.Text());
}

/* --- Rooms --- */

static void HandleListRooms(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role)) return;
    std::string json = "[";
    for (const RoomRecord& room : Store_ListRooms(spaceId)) {
        // ChatWs_RoomJson returns finished JSON text, so the array is put together by hand. A
        // length above 1 means that a room already follows the bracket: no rooms give "[]", two
        // give "[a,b]".
        if (json.size() > 1) json.push_back(',');
        json += ChatWs_RoomJson(room);
    }
    json.push_back(']');
    HttpApi_ReplyJson(request.exchange, 200, json);
}

static void HandleCreateRoom(Request& request, const UserRecord& user, const std::string& spaceId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role) || !RequireAdmin(request, role) || !RequireJson(request))
        return;
    std::string name = InputRules_CleanName(request.json.StringOr("name"));
    std::string problem = InputRules_CheckName(name, "room");
    if (!problem.empty()) {
        HttpApi_ReplyError(request.exchange, 400, problem);
        return;
    }
    // Counted before the insert: with 31 rooms one more is allowed, with 32 it is refused.
    if (Store_ListRooms(spaceId).size() >= kMaxRoomsPerSpace) {
        HttpApi_ReplyError(request.exchange, 409, "This space already has 32 rooms.");
        return;
    }
    RoomRecord room;
    StoreResult result = Store_CreateRoom(spaceId, name, user.id, &room);
    if (result == StoreResult::Conflict) {
        HttpApi_ReplyError(request.exchange, 409, "A room with this name already exists.");
        return;
    }
    if (result != StoreResult::Ok) {
        HttpApi_ReplyError(request.exchange, 500, "Could not create the room.");
        return;
    }
    // Sent after the store has accepted the room, so clients do not hear of one that was refused.
    ChatWs_NotifyRoomCreated(room);
    HttpApi_ReplyJson(request.exchange, 201, ChatWs_RoomJson(room));
}

static void HandleDeleteRoom(Request& request, const UserRecord& user, const std::string& spaceId,
                             const std::string& roomId) {
    SpaceRecord space;
    std::string role;
    if (!RequireSpace(request, user, spaceId, &space, &role) || !RequireAdmin(request, role) || !RequireJson(request))
        return;
    RoomRecord room;
    if (!Store_FindRoom(spaceId, roomId, &room)) {
        HttpApi_ReplyError(request.exchange, 404, "Room not found.");
        return;
    }
    std::string confirmName;
    // The typed name has to equal the stored one exactly, including case and spaces; it is not
    // cleaned as in HandleCreateRoom. A missing or non-matching name deletes nothing.
    if (!request.json.GetString("confirmName", &confirmName) || confirmName != room.name) {
        HttpApi_ReplyError(request.exchange, 400, "The typed room name does not match.");
        return;
    }
    std::vector<RoomRecord> rooms = Store_ListRooms(spaceId);
    // No flag marks the general room: it is whichever comes first in Store_ListRooms. A different
    // sort order there would protect another room.
    if (!rooms.empty() && rooms.front().id == roomId) {
        HttpApi_ReplyError(request.exchange, 409, "The general room cannot be deleted.");
        return;
    }
    if (!Store_DeleteRoom(roomId)) {
        HttpApi_ReplyError(request.exchange, 500, "Could not delete the room.");
        return;
    }
    // The name comes from the record read before the deletion, as the store can no longer supply
    // it.
    ChatWs_NotifyRoomDeleted(spaceId, roomId, room.name);
    JsonWriter writer;
    writer.BeginObject().Field("id", roomId).Field("spaceId", spaceId).Field("deleted", true).EndObject();
    HttpApi_ReplyJson(request.exchange, 200, writer.Text());
}

// A ticket for the voice room of a space: the voice server lets a join in
// only with one (unless it runs with --voice-open).
static void HandleVoiceTicket(Request& request, const UserRecord& user, const std::string& spaceId,
                              const std::string& roomId) {
    SpaceRecord space;
    std::string role;
    // Membership is enough for a ticket; the admin role is not needed.
    if (!RequireSpace(request, user, spaceId, &space, &role)) return;
    RoomRecord room;
    if (!Store_FindRoom(spaceId, roomId, &room)) {
        HttpApi_ReplyError(request.exchange, 404, "Room not found.");
        return;
    }
    VoiceTicketHolder holder{user.id, user.username, {}};
    // Compared by user id, so a member who happens to have the same user name stays in the list.
    for (const MemberRecord& member : Store_ListMembers(spaceId))
        if (member.userId != user.id) holder.otherMembers.push_back(member.username);
    // The same generator as for session tokens, but the value is registered as a voice ticket and
    // not as a session.
    std::string ticket = ServerCrypto_NewSessionToken();
    VoiceTickets_Add(ticket, roomId, holder);
    // A fresh key for the session this ticket opens: only this answer carries it.
    VoiceKey key;
    VoiceSeal_NewKey(&key);
    VoiceKeys_Add(key);
    // One place more than the hex digits, for the terminating zero that the conversion to a string
    // view below depends on.
    char keyHex[kVoiceKeyHexChars + 1];
    VoiceSeal_KeyToHex(key, keyHex);
    JsonWriter writer;
    writer.BeginObject()
        .Field("ticket", ticket)
        .Field("expiresIn", kVoiceTicketLifetimeSeconds)
        .Field("voiceKey", std::string_view(keyHex));
    // The node the room lives on, when rooms are spread over voice nodes.
    std::string voiceAddress = VoiceNodes_AddressForRoom(roomId);
    // Left out when no node address is known for the room, so clients have to treat the field as
    // optional.
    if (!voiceAddress.empty()) writer.Field("voiceAddress", voiceAddress);
    writer.EndObject();
    // Wiped only after the writer has taken the hex text. sodium_memzero is used because a
    // compiler may drop a plain memset on variables that are not read again.
    sodium_memzero(&key, sizeof(key));
    sodium_memzero(keyHex, sizeof(keyHex));
    HttpApi_ReplyJson(request.exchange, 201, writer.Text());
}

/* --- Routing --- */

static bool Is(const Request& request, const char* method) { return request.method == method; }

static void MethodNotAllowed(Request& request) { HttpApi_ReplyError(request.exchange, 405, "Method not allowed."); }

// Routes under /api/spaces after the user was checked.
static void RouteSpaces(Request& request, const UserRecord& user) {
    // Positions for "/api/spaces/42/rooms/7/voice-ticket": s[2] is the space "42", s[4] the room
    // "7", and n is 6. Each test checks n before it reads a position, so no index runs past the
    // end.
    const std::vector<std::string>& s = request.segments;
    size_t n = s.size();
    if (n == 2) {
        if (Is(request, "GET")) HandleListSpaces(request, user);
        else if (Is(request, "POST")) HandleCreateSpace(request, user);
        else MethodNotAllowed(request);
        return;
    }
    // This is the only route with three segments. A path such as "/api/spaces/42" matches nothing
    // below and ends in 404.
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
    if (n == 6 && s[3] == "rooms" && s[5] == "voice-ticket") {
        if (Is(request, "POST")) HandleVoiceTicket(request, user, s[2], s[4]);
        else MethodNotAllowed(request);
        return;
    }
    // A known path with the wrong method gets 405 above; 404 is left for paths that match no
    // route.
    HttpApi_ReplyError(request.exchange, 404, "Not found.");
}

// The stand-in for Google sign-in: its consent page (under /auth/google)
// and the client's start and poll calls (under /api/auth/google).
static void RouteGoogle(Request& request, bool consentPage) {
    const std::vector<std::string>& s = request.segments;
    size_t n = s.size();
    if (!g_config.googleStandin) {
        HttpApi_ReplyError(request.exchange, 404, "Google sign-in is not offered by this service.");
    } else if (consentPage) {
        // The page is "/auth/google" with the request id in the query; the decisions have a third
        // segment and carry a form body, which is passed on unparsed.
        if (n == 2 && Is(request, "GET")) GoogleSignin_ConsentPage(request.exchange, request.http->QueryValue("requestId"));
        else if (n == 3 && (s[2] == "approve" || s[2] == "deny") && Is(request, "POST"))
            GoogleSignin_Decide(request.exchange, request.http->body, s[2] == "approve");
        else HttpApi_ReplyError(request.exchange, 404, "Not found.");
    } else if (n == 5 && s[4] == "start" && Is(request, "POST")) {
        GoogleSignin_Start(request.exchange);
    } else if (n == 5 && Is(request, "GET")) {
        GoogleSignin_Poll(request.exchange, s[4]);
    } else {
        HttpApi_ReplyError(request.exchange, 404, "Not found.");
    }
}

static void Route(Request& request) {
    const std::vector<std::string>& s = request.segments;
    size_t n = s.size();
    // These pages lie outside "/api", so they have to be picked out before the test that refuses
    // everything else.
    if (n >= 2 && s[0] == "auth" && s[1] == "google") {
        RouteGoogle(request, true);
        return;
    }
    if (n < 2 || s[0] != "api") {
        HttpApi_ReplyError(request.exchange, 404, "Not found.");
        return;
    }
    if (s[1] == "service" && n == 2) {
        if (Is(request, "GET")) HttpApi_ReplyJson(request.exchange, 200, ServiceInfo_Json());
        else MethodNotAllowed(request);
        return;
    }
    // No session is required at this point, since sign-up and login are how a client gets one.
    // Logout and restore call RequireUser themselves. Unlike under "spaces", a wrong method gives
    // 404 here.
    if (s[1] == "auth") {
        // Guards the path "/api/auth", which has no third segment to read.
        std::string action = n >= 3 ? s[2] : "";
        if (n == 3 && (action == "signup" || action == "register") && Is(request, "POST")) HandleSignup(request);
        else if (n == 3 && action == "login" && Is(request, "POST")) HandleLogin(request);
        else if (n == 3 && action == "logout" && Is(request, "POST")) HandleLogout(request);
        else if (n == 4 && action == "session" && s[3] == "restore" && Is(request, "POST")) HandleRestore(request);
        else if (n == 5 && action == "google" && s[3] == "session") RouteGoogle(request, false);
        else HttpApi_ReplyError(request.exchange, 404, "Not found.");
        return;
    }
    UserRecord user;
    if (s[1] == "spaces") {
        // The session is checked before the rest of the path, so a client that is not signed in
        // gets 401 even for a route that does not exist.
        if (RequireUser(request, &user)) RouteSpaces(request, user);
        return;
    }
    if (s[1] == "invitations" && n == 4 && (s[3] == "accept" || s[3] == "decline")) {
        // The method is checked before the session here, so a GET gets 405 even without a token.
        if (!Is(request, "POST")) MethodNotAllowed(request);
        else if (RequireUser(request, &user)) HandleInvitationDecision(request, user, s[2], s[3] == "accept");
        return;
    }
    HttpApi_ReplyError(request.exchange, 404, "Not found.");
}

// Depends on the method and path alone, so it can be asked before the body is there. POST
// "/api/spaces" gets 8 MB, which holds the nearly 7 million Base64 characters of a 5 MB image;
// "/api/spaces/42/rooms" gets 64 KB.
size_t HttpApi_BodyCap(const std::string& method, const std::vector<std::string>& segments) {
    bool spaceCreation = method == "POST" && segments.size() == 2 && segments[0] == "api" && segments[1] == "spaces";
    return spaceCreation ? kMaxImageRequestBytes : kMaxRequestBytes;
}

// The value of a "sessionToken" member that opens the body's JSON object, as
// the client writes it; empty when the body starts otherwise or the value
// does not end within bodyStart.
static std::string LeadingSessionToken(std::string_view bodyStart) {
    // The quotes are part of the key, so a longer name that merely begins with sessionToken does
    // not match. sizeof counts the closing zero, hence the "- 1" below: 14 characters are
    // compared.
    static const char kKey[] = "\"sessionToken\"";
    size_t at = bodyStart.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos || bodyStart[at] != '{') return "";
    at = bodyStart.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || bodyStart.compare(at, sizeof kKey - 1, kKey) != 0) return "";
    at = bodyStart.find_first_not_of(" \t\r\n", at + sizeof kKey - 1);
    if (at == std::string_view::npos || bodyStart[at] != ':') return "";
    at = bodyStart.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || bodyStart[at] != '"') return "";
    // Stops at the first quote or backslash. For {"sessionToken":"ab12"} the opening quote is at
    // 16 and the closing one at 21, so 21 - 16 - 1 = 4 characters are taken.
    size_t end = bodyStart.find_first_of("\"\\", at + 1);
    if (end == std::string_view::npos || bodyStart[end] != '"') return "";  // escapes: left to the full parse
    return std::string(bodyStart.substr(at + 1, end - at - 1));
}

// Returns 0 to let the body continue, or a status to answer with, in which case text is filled. It
// works from the start of the body, so a large upload for a dead session can be turned away before
// it is parsed.
int HttpApi_BodyGate(const HttpRequest& request, std::string_view bodyStart, std::string* text) {
    // Small bodies are bounded by their cap and the budget.
    if (HttpApi_BodyCap(request.method, request.segments) <= kMaxRequestBytes) return 0;
    // The token the handler would take: the query's first, then the body's.
    std::string token = request.QueryValue("sessionToken");
    if (token.empty()) token = LeadingSessionToken(bodyStart);
    UserRecord user;
    // No token found so far is no reason to refuse: it may come in the Authorization header or
    // further on in the body. RequireUser decides once the whole request is there.
    if (token.empty() || SessionAuth_UserForToken(token, &user)) return 0;
    *text = "Invalid or expired session. Please sign in again.";
    return 401;
}

void HttpApi_Handle(const HttpExchangeRef& exchange) {
    const HttpRequest& http = exchange->Request();
    Request request;
    request.exchange = exchange;
    request.http = &http;
    request.method = http.method;
    request.segments = http.segments;
    // An empty body is fine at this point; handlers that need one call RequireJson.
    if (!http.body.empty()) {
        request.hasJson = request.json.Parse(http.body.data(), http.body.size());
        // The consent page posts form data, which is not JSON. Under "auth" a failed parse is
        // therefore accepted, and RouteGoogle hands over the raw body.
        bool isForm = request.segments.size() >= 1 && request.segments[0] == "auth";
        if (!request.hasJson && !isForm) {
            HttpApi_ReplyError(exchange, 400, "Malformed JSON in the request body.");
            return;
        }
    }
    // Applies to all routes, including "/api/service", which reads nothing from the store here.
    // Malformed JSON is answered first, so it gets 400 even while the database is away.
    if (!Store_Reachable()) {
        ReplyBusy(exchange);
        return;
    }
    Route(request);
}

void HttpApi_Configure(const HttpApiConfig& config) {
    g_config = config;
    bool ipv6 = config.publicAddress.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + config.publicAddress + "]" : config.publicAddress;
    GoogleSignin_SetPublicBase(std::string(config.tls ? "https://" : "http://") + host + ":" +
                               std::to_string(config.httpPort));
}
