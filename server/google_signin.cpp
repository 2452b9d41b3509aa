// The local stand-in for Google sign-in.
#include "server/google_signin.h"

#include "server/http_api.h"
#include "server/input_rules.h"
#include "server/json_writer.h"
#include "server/service_texts.h"
#include "server/server_crypto.h"
#include "server/service_log.h"
#include "server/session_auth.h"
#include "server/store.h"

#include <glib.h>

#include <map>

// Carries a browser sign-in from start to poll through a table of requests in memory. Start adds
// an entry and returns its id inside a consent link; the page's form brings the id back to Decide,
// which turns the entry from Pending to Completed or Failed; the client polls with the same id,
// and the first answer that is not pending removes the entry. Old entries are dropped when the
// table is used, not by a timer. The table has no lock, so calls must not overlap, and the public
// base must be set before the first start.
static const gint64 kRequestLifetimeUs = 10 * 60 * G_USEC_PER_SEC;
// Finished results that nobody has polled count towards this limit too, until they expire.
static const size_t kMaxOpenRequests = 256;
// One client cannot hold every open request.
static const size_t kMaxOpenRequestsPerAddress = 16;

// A request leaves Pending at most once: Decide answers 404 in the other states, so a second click
// cannot change the outcome.
enum class GoogleState { Pending, Completed, Failed };

struct GoogleRequest {
    // Monotonic time, so changing the system clock neither expires a request nor prolongs it.
    gint64 createdUs = 0;
    std::string address;  // of the client that started it
    GoogleState state = GoogleState::Pending;
    // The user and the token are filled in only on Completed, the error only on Failed; Poll picks
    // by state.
    UserRecord user;
    std::string sessionToken;
    std::string error;
};

static std::string g_publicBase;
static std::map<std::string, GoogleRequest> g_requests;

void GoogleSignin_SetPublicBase(const std::string& baseUrl) { g_publicBase = baseUrl; }

void GoogleSignin_Cleanup() { g_requests.clear(); }

static void DropExpired() {
    gint64 now = g_get_monotonic_time();
    for (auto it = g_requests.begin(); it != g_requests.end();) {
        // erase returns the next valid iterator, so only the other branch may increment. A request
        // exactly ten minutes old still lives, because its age must exceed the limit.
        if (now - it->second.createdUs > kRequestLifetimeUs) it = g_requests.erase(it);
        else ++it;
    }
}

// The pointer leads into the map and holds until that entry is erased; adding other entries does
// not move it, as std::map keeps its nodes in place.
static GoogleRequest* FindRequest(const std::string& id) {
    DropExpired();
    auto found = g_requests.find(id);
    return found == g_requests.end() ? nullptr : &found->second;
}

void GoogleSignin_Start(const HttpExchangeRef& exchange) {
    // Expired entries go first, so that they do not count against the two limits below.
    DropExpired();
    const std::string& address = exchange->Request().peerAddress;
    size_t fromAddress = 0;
    for (const auto& entry : g_requests) fromAddress += entry.second.address == address ? 1 : 0;
    if (g_requests.size() >= kMaxOpenRequests || fromAddress >= kMaxOpenRequestsPerAddress) {
        HttpApi_ReplyError(exchange, 503, "Too many Google sign-in requests are open. Try again later.");
        return;
    }
    // The id comes from the session token generator because knowing it is enough to collect the
    // session.
    std::string id = ServerCrypto_NewSessionToken();
    GoogleRequest& request = g_requests[id];
    request.createdUs = g_get_monotonic_time();
    request.address = address;
    JsonWriter writer;
    writer.BeginObject()
        .Field("authRequestId", id)
        .Field("authUrl", g_publicBase + "/auth/google?requestId=" + id)
        .Field("status", "pending")
        .EndObject();
    HttpApi_ReplyJson(exchange, 201, writer.Text());
}

void GoogleSignin_Poll(const HttpExchangeRef& exchange, const std::string& requestId) {
    GoogleRequest* request = FindRequest(requestId);
    if (!request) {
        HttpApi_ReplyError(exchange, 404, "Unknown or expired Google sign-in request.");
        return;
    }
    JsonWriter writer;
    writer.BeginObject();
    switch (request->state) {
    case GoogleState::Pending:
        writer.Field("status", "pending");
        break;
    case GoogleState::Failed:
        writer.Field("status", "error")
            .Field("error", ServiceTexts_For(request->error, exchange->Request().head.Find("accept-language")));
        break;
    case GoogleState::Completed:
        writer.Field("status", "completed")
            .Field("id", request->user.id)
            .Field("username", request->user.username)
            .Field("email", request->user.email)
            .Field("sessionToken", request->sessionToken);
        break;
    }
    writer.EndObject();
    // A finished request hands out its result once.
    if (request->state != GoogleState::Pending) g_requests.erase(requestId);
    HttpApi_ReplyJson(exchange, 200, writer.Text());
}

static std::string HtmlEscape(const std::string& text) {
    // Quotes are escaped as well as angle brackets and ampersands, so the result fits both element
    // text and a quoted attribute such as the hidden field.
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = escaped;
    g_free(escaped);
    return result;
}

// The title is escaped here, but the body goes in as markup: callers must escape outside text in
// it themselves, as Decide does with its problem and error texts.
static std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title><style>body{font-family:sans-serif;max-width:28em;margin:3em auto;}"
           "label{display:block;margin-top:1em;}input{width:100%;padding:.4em;}"
           "button{margin-top:1.5em;padding:.5em 1.2em;}</style></head><body><h1>" +
           HtmlEscape(title) + "</h1>" + body + "</body></html>\n";
}

void GoogleSignin_ConsentPage(const HttpExchangeRef& exchange, const std::string& id) {
    if (id.empty() || !FindRequest(id)) {
        HttpApi_ReplyHtml(exchange, 404, Page("Sign-in request expired", "<p>Start the Google sign-in again from Velto.</p>"));
        return;
    }
    // Both forms need the id, because a browser sends only the fields of the form that was
    // submitted.
    std::string idField = "<input type=\"hidden\" name=\"requestId\" value=\"" + HtmlEscape(id) + "\">";
    std::string body =
        "<p>Velto Voice Chat asks to sign you in with your Google account.</p>"
        "<form method=\"post\" action=\"/auth/google/approve\">" +
        idField +
        "<label>E-mail<input name=\"email\" type=\"email\" required></label>"
        "<label>Name<input name=\"name\"></label>"
        "<button type=\"submit\">Allow</button></form>"
        "<form method=\"post\" action=\"/auth/google/deny\">" +
        idField + "<button type=\"submit\">Cancel</button></form>";
    HttpApi_ReplyHtml(exchange, 200, Page("Sign in with Google", body));
}

static std::string FormValue(GHashTable* form, const char* key) {
    const char* value = form ? static_cast<const char*>(g_hash_table_lookup(form, key)) : nullptr;
    return value ? value : "";
}

// The signed-in account for an approved e-mail. An account that has a
// password is not handed out here: this page checks no credentials, so it
// may only reach accounts made by Google sign-in.
static bool AccountForGoogle(const std::string& email, const std::string& name, UserRecord* user, std::string* error) {
    if (Store_FindUserByEmail(email, user)) {
        if (!user->passwordHash.empty()) {
            *error = "This e-mail is registered with a password. Sign in with e-mail and password.";
            return false;
        }
        return true;
    }
    StoreResult result = Store_CreateUser(email, InputRules_UserName(name, email), "", user);
    // A conflict can mean that the account came into being after the lookup above. It is then used
    // under the same rule, only if it has no password.
    if (result == StoreResult::Conflict && Store_FindUserByEmail(email, user) && user->passwordHash.empty()) return true;
    if (result != StoreResult::Ok) {
        *error = "Could not create the account.";
        return false;
    }
    return true;
}

void GoogleSignin_Decide(const HttpExchangeRef& exchange, const std::string& formBody, bool approve) {
    GHashTable* form = g_uri_parse_params(formBody.c_str(), static_cast<gssize>(formBody.size()), "&",
                                          G_URI_PARAMS_WWW_FORM, nullptr);
    if (!form) {
        // Bad escapes or text that is not UTF-8.
        HttpApi_ReplyHtml(exchange, 400, Page("Sign in with Google", "<p>The form could not be read.</p>"));
        return;
    }
    std::string id = FormValue(form, "requestId");
    std::string email = InputRules_NormalizeEmail(FormValue(form, "email"));
    std::string name = FormValue(form, "name");
    g_hash_table_destroy(form);

    GoogleRequest* request = id.empty() ? nullptr : FindRequest(id);
    if (!request || request->state != GoogleState::Pending) {
        HttpApi_ReplyHtml(exchange, 404, Page("Sign-in request expired", "<p>Start the Google sign-in again from Velto.</p>"));
        return;
    }
    if (!approve) {
        request->state = GoogleState::Failed;
        request->error = "Google sign-in was cancelled.";
        HttpApi_ReplyHtml(exchange, 200, Page("Sign-in cancelled", "<p>You can close this window.</p>"));
        return;
    }
    // A bad e-mail leaves the request Pending, so the user can go back and correct it. A refused
    // account, further down, ends the request as Failed.
    std::string problem = InputRules_CheckEmail(email);
    if (!problem.empty()) {
        HttpApi_ReplyHtml(exchange, 400, Page("Sign in with Google", "<p>" + HtmlEscape(problem) + "</p>"));
        return;
    }
    UserRecord user;
    std::string error;
    if (!AccountForGoogle(email, name, &user, &error)) {
        request->state = GoogleState::Failed;
        request->error = error;
        HttpApi_ReplyHtml(exchange, 409, Page("Sign-in refused", "<p>" + HtmlEscape(error) + "</p>"));
        return;
    }
    std::string token = SessionAuth_Open(user);
    // The request stays Pending here, so pressing Allow again can still succeed before it expires.
    if (token.empty()) {
        HttpApi_ReplyHtml(exchange, 500, Page("Sign-in failed", "<p>Could not open a session.</p>"));
        return;
    }
    request->state = GoogleState::Completed;
    request->user = user;
    request->sessionToken = token;
    ServiceLog("google sign-in approved for user %s", user.id.c_str());
    HttpApi_ReplyHtml(exchange, 200, Page("Signed in", "<p>You are signed in. You can close this window and return to Velto.</p>"));
}
