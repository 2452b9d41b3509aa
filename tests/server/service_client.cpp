// libsoup clients of the local service for the tests.
#include "service_client.h"

#include "postgres_server.h"

#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <cstdlib>

// Gives the tests requests that return once there is an answer, a failure or a timeout. Each HTTP
// request makes a session, copies the status and body out and frees the session again, so only the
// CA in g_trusted is shared between requests. The account and space helpers are built on Http and
// JsonAt; an unexpected status marks the test failed, yet they still return. WsClient runs a main
// context by hand: its callbacks fire while one of its methods iterates that context, and frames
// pile up in frames_ until WaitFor or Drain takes them.
const char kTestPassword[] = "Str0ng-Passw0rd!";

static GTlsDatabase* g_trusted = nullptr;

// The old database is released first, so calls can follow one another. With an empty name
// g_trusted stays null, and NewSession then leaves libsoup's default in place.
void ServiceClient_TrustCa(const std::string& caFile) {
    g_clear_object(&g_trusted);
    if (!caFile.empty()) g_trusted = g_tls_file_database_new(caFile.c_str(), nullptr);
}

// A session of the test clients, trusting the CA given above.
static SoupSession* NewSession() {
    SoupSession* session = soup_session_new();
    if (g_trusted) soup_session_set_tls_database(session, g_trusted);
    return session;
}

// A status of 0 in the result means that no HTTP answer came: the URL did not parse, the
// connection failed or the time ran out. An error status such as 404 is an answer like any other
// and comes with its body.
HttpAnswer Http(const LocalService& service, const char* method, const std::string& path, const std::string& body,
                const char* contentType) {
    HttpAnswer answer;
    SoupSession* session = NewSession();
    // In seconds. A service that accepts the connection and then stays silent fails the request
    // instead of hanging the test run.
    soup_session_set_timeout(session, 10);
    std::string url = service.BackendUrl() + path;
    SoupMessage* msg = soup_message_new(method, url.c_str());
    if (!msg) {
        g_object_unref(session);
        return answer;
    }
    // An empty body sends neither a body nor a Content-Type.
    if (!body.empty()) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(msg, contentType, bytes);
        // The message holds its own reference to the bytes, so this one can go before sending.
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* reply = soup_session_send_and_read(session, msg, nullptr, &error);
    if (reply) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
        // The data pointer of empty GBytes may be null, which assign must not be given. Passing
        // the size keeps zero bytes inside a body.
        answer.body.assign(data ? data : "", size);
        g_bytes_unref(reply);
        answer.status = static_cast<int>(soup_message_get_status(msg));
        const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr);
        answer.contentType = type ? type : "";
    }
    g_clear_error(&error);
    g_object_unref(msg);
    g_object_unref(session);
    return answer;
}

// Appends the token to a query that may exist already: "/api/spaces" gets "?sessionToken=", while
// a path with "?limit=5" gets "&sessionToken=". The token is not escaped.
HttpAnswer HttpGet(const LocalService& service, const std::string& path, const std::string& token) {
    std::string separator = path.find('?') == std::string::npos ? "?" : "&";
    return Http(service, "GET", path + separator + "sessionToken=" + token);
}

// Follows the path one part at a time. "messages.2.text" takes the member messages, its element 2,
// then the member text. An empty path has no parts and gives the root; a missing member, or a step
// into a plain value, gives null. The node still belongs to its parser.
static JsonNode* NodeAt(JsonNode* node, const std::string& path) {
    gchar** parts = g_strsplit(path.c_str(), ".", -1);
    for (gchar** part = parts; node && *part && **part; part++) {
        if (JSON_NODE_HOLDS_OBJECT(node)) {
            JsonObject* object = json_node_get_object(node);
            node = json_object_has_member(object, *part) ? json_object_get_member(object, *part) : nullptr;
        } else if (JSON_NODE_HOLDS_ARRAY(node)) {
            JsonArray* array = json_node_get_array(node);
            // The cast turns a negative index into a very large one, so the single length check
            // below refuses both ends.
            guint index = static_cast<guint>(atoi(*part));
            node = index < json_array_get_length(array) ? json_array_get_element(array, index) : nullptr;
        } else {
            node = nullptr;
        }
    }
    g_strfreev(parts);
    return node;
}

// The parser owns the nodes, so reader runs before the parser is released and has to return a
// copy, never the node or a pointer into it. JSON that does not parse still calls reader, with
// null.
template <typename Reader>
static auto WithNode(const std::string& json, const std::string& path, Reader reader) {
    JsonParser* parser = json_parser_new();
    JsonNode* node = nullptr;
    if (json_parser_load_from_data(parser, json.c_str(), static_cast<gssize>(json.size()), nullptr))
        node = NodeAt(json_parser_get_root(parser), path);
    auto result = reader(node);
    g_object_unref(parser);
    return result;
}

// Objects, arrays and JSON null give the same empty string as an absent value. A string comes back
// without quotes and unescaped; with {"n":5} the path "n" gives "5".
std::string JsonAt(const std::string& json, const std::string& path) {
    return WithNode(json, path, [](JsonNode* node) -> std::string {
        if (!node || !JSON_NODE_HOLDS_VALUE(node)) return "";
        if (json_node_get_value_type(node) == G_TYPE_STRING) return json_node_get_string(node);
        gchar* text = json_to_string(node, FALSE);
        std::string result = text;
        g_free(text);
        return result;
    });
}

// Returns -1 when there is no array at the path, so an error object is not taken for an empty
// list. Loops that count up to the result then run zero times.
int JsonLength(const std::string& json, const std::string& path) {
    return WithNode(json, path, [](JsonNode* node) -> int {
        return node && JSON_NODE_HOLDS_ARRAY(node) ? static_cast<int>(json_array_get_length(json_node_get_array(node)))
                                                   : -1;
    });
}

// EXPECT is used because a fatal ASSERT cannot leave a function that returns a value. After a
// refused sign-up the fields missing from the answer are empty strings.
TestUser SignUp(const LocalService& service, const std::string& email) {
    HttpAnswer answer = Http(service, "POST", "/api/auth/signup",
                             "{\"email\":\"" + email + "\",\"password\":\"" + kTestPassword + "\"}");
    EXPECT_EQ(answer.status, 201) << answer.body;
    return {JsonAt(answer.body, "id"), JsonAt(answer.body, "email"), JsonAt(answer.body, "username"),
            JsonAt(answer.body, "sessionToken")};
}

std::string CreateSpace(const LocalService& service, const TestUser& user, const std::string& name) {
    HttpAnswer answer = Http(service, "POST", "/api/spaces",
                             "{\"sessionToken\":\"" + user.token + "\",\"name\":\"" + name + "\",\"description\":\"\"}");
    EXPECT_EQ(answer.status, 201) << answer.body;
    return JsonAt(answer.body, "id");
}

// Searches the user's own list, so the result is empty when the space is not in it or the answer
// is no list.
std::string InviteCodeOf(const LocalService& service, const TestUser& user, const std::string& spaceId) {
    HttpAnswer answer = HttpGet(service, "/api/spaces", user.token);
    for (int i = 0; i < JsonLength(answer.body, ""); i++)
        if (JsonAt(answer.body, std::to_string(i) + ".id") == spaceId)
            return JsonAt(answer.body, std::to_string(i) + ".inviteCode");
    return "";
}

void JoinByCode(const LocalService& service, const TestUser& user, const std::string& code) {
    HttpAnswer answer = Http(service, "POST", "/api/spaces/join-by-code",
                             "{\"sessionToken\":\"" + user.token + "\",\"inviteCode\":\"" + code + "\"}");
    EXPECT_EQ(answer.status, 200) << answer.body;
}

GoogleStart StartGoogle(const LocalService& service) {
    HttpAnswer start = Http(service, "POST", "/api/auth/google/session/start", "{}");
    EXPECT_EQ(start.status, 201) << start.body;
    return {JsonAt(start.body, "authRequestId"), JsonAt(start.body, "authUrl")};
}

// The decision becomes the last part of the path. soup_form_encode escapes the values, so the @ of
// an address passes through the form intact. Its argument list has to end with null, and its
// result is freed after Http has copied it.
HttpAnswer Decide(const LocalService& service, const char* decision, const std::string& id, const char* email) {
    gchar* form = soup_form_encode("requestId", id.c_str(), "email", email, "name", "Gina G", nullptr);
    HttpAnswer answer = Http(service, "POST", std::string("/auth/google/") + decision, form,
                             "application/x-www-form-urlencoded");
    g_free(form);
    return answer;
}

HttpAnswer Poll(const LocalService& service, const std::string& id) {
    return Http(service, "GET", "/api/auth/google/session/" + id);
}

// The extra text is placed right before the closing brace, so it must start with a comma, as in
// ,"limit":100. Nothing is escaped.
std::string SessionMessage(const char* type, const std::string& spaceId, const std::string& token,
                           const std::string& extra) {
    return std::string("{\"type\":\"") + type + "\",\"spaceId\":\"" + spaceId + "\",\"sessionToken\":\"" + token +
           "\"" + extra + "}";
}

/* --- WebSocket client --- */

WsClient::WsClient() : context_(g_main_context_new()) {
    // The session has to be made while this context is the thread's default; otherwise its work
    // could land in a context that Pump never runs.
    g_main_context_push_thread_default(context_);
    session_ = NewSession();
    g_main_context_pop_thread_default(context_);
}

WsClient::~WsClient() {
    g_main_context_push_thread_default(context_);
    if (ws_) {
        // Done before the closing and the iterations below, so that a late frame cannot call
        // OnMessage on a client that is being destroyed.
        g_signal_handlers_disconnect_by_data(ws_, this);
        if (soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(ws_);
    }
    g_object_unref(session_);
    // Runs what is still pending, without waiting for more, before the context is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

void WsClient::OnConnected(GObject* source, GAsyncResult* result, gpointer data) {
    WsClient* self = static_cast<WsClient*>(data);
    self->ws_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
    // Set on failure too, so Connect stops waiting as soon as the handshake is refused. A null ws_
    // tells the two apart.
    self->connectDone_ = true;
    if (self->ws_) g_signal_connect(self->ws_, "message", G_CALLBACK(OnMessage), self);
}

// The bytes belong to libsoup, so the frame is copied. Adding at the back keeps the order of
// arrival, which WaitFor and Drain pass on.
void WsClient::OnMessage(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
    static_cast<WsClient*>(data)->frames_.emplace_back(text ? text : "", size);
}

// libsoup attaches the socket's sources to the thread-default context at
// each read and write, so the client's context is pushed whenever it works.
void WsClient::Pump(int ms) {
    g_main_context_push_thread_default(context_);
    gint64 deadline = g_get_monotonic_time() + ms * 1000;
    // Runs at least once, even for 0 ms, which WaitFor relies on. When nothing is ready it sleeps
    // 0.1 ms rather than spin.
    do {
        if (!g_main_context_iteration(context_, FALSE)) g_usleep(100);
    } while (g_get_monotonic_time() < deadline);
    g_main_context_pop_thread_default(context_);
}

// Starts the handshake and iterates the context until OnConnected has run. False covers both a
// refusal and no result in time.
bool WsClient::Connect(const std::string& url) {
    g_main_context_push_thread_default(context_);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    soup_session_websocket_connect_async(session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr, OnConnected,
                                         this);
    g_object_unref(msg);
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!connectDone_ && g_get_monotonic_time() < deadline) g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
    return ws_ != nullptr;
}

// Text for a socket that is not open is dropped without an error; a test notices when the frame it
// waits for never comes.
void WsClient::Send(const std::string& text) {
    g_main_context_push_thread_default(context_);
    if (IsOpen()) soup_websocket_connection_send_text(ws_, text.c_str());
    g_main_context_pop_thread_default(context_);
}

bool WsClient::IsOpen() const { return ws_ && soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN; }

std::string WsClient::WaitFor(const std::string& type, int timeoutMs) {
    gint64 deadline = g_get_monotonic_time() + timeoutMs * 1000;
    while (true) {
        // Kept frames are searched first, so one that arrived during an earlier wait for another
        // type is still found. Only the first match is taken out.
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if (JsonAt(*it, "type") == type) {
                std::string frame = *it;
                frames_.erase(it);
                return frame;
            }
        }
        // Checked after the search, so a frame from the last pump still counts, and a timeout of 0
        // can return a kept frame.
        if (g_get_monotonic_time() >= deadline) return "";
        // A changed size means there is something new to search. With nothing arriving, 50 steps
        // of at least 0.1 ms make about 5 ms before the deadline is looked at again.
        size_t before = frames_.size();
        // Small steps, so a frame is seen as soon as it arrives.
        for (int step = 0; step < 50 && frames_.size() == before; step++) Pump(0);
    }
}

// Includes frames that earlier WaitFor calls passed over, and empties the queue: a later WaitFor
// cannot find them any more.
std::vector<std::string> WsClient::Drain(int ms) {
    Pump(ms);
    std::vector<std::string> all(frames_.begin(), frames_.end());
    frames_.clear();
    return all;
}

// The state changes only while the context runs, hence the pumping in small steps. A client that
// never connected counts as closed.
bool WsClient::WaitClosed(int timeoutMs) {
    gint64 deadline = g_get_monotonic_time() + timeoutMs * 1000;
    while (IsOpen() && g_get_monotonic_time() < deadline) Pump(5);
    return !IsOpen();
}

// Waits for auth:ok before joining, each wait having WaitFor's default limit. Other frames that
// arrive meanwhile stay queued for the test.
bool WsClient::AuthAndJoin(const std::string& token, const std::string& spaceId) {
    Send("{\"type\":\"auth\",\"sessionToken\":\"" + token + "\"}");
    if (WaitFor("auth:ok").empty()) return false;
    Send(SessionMessage("chat:join", spaceId, token));
    return !WaitFor("chat:joined").empty();
}

/* --- Stores --- */

std::string StoreKindName(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

bool ServiceTest::PrepareStore(LocalServiceOptions* options) {
    if (Store() == StoreKind::Sqlite) return true;
    std::string why;
    if (!PostgresServer_Available(&why)) {
        // GTEST_SKIP contains a plain return, which does not compile in a function returning bool.
        // The lambda takes that return, and the next line leaves PrepareStore.
        [&] { GTEST_SKIP() << why; }();
        return false;
    }
    // An empty address means that no database could be made. The test is then marked failed, and
    // false keeps SetUp from starting a service.
    options->databaseUrl = PostgresServer_NewDatabase();
    EXPECT_FALSE(options->databaseUrl.empty()) << "the test's PostgreSQL server did not start";
    return !options->databaseUrl.empty();
}
