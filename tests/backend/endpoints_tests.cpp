// Endpoint derivation from the backend URL, and the percent-encoding of
// service values put into URLs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/service_caps.h"
#include "platform/text.h"

namespace {

// Reads the globals as the program initialises them, so it has to run before any test that writes
// them, such as the derivation tests below.
TEST(Endpoints, BeforeAnySignInTheChatUrlIsThePlainFormOnTheDefaultHost) {
    // The default backend is the local service (or $VELTO_BACKEND_URL, unset in tests).
    EXPECT_STREQ(get_selected_backend_url(), "http://127.0.0.1:8080");
    EXPECT_STREQ(g_backend_url, get_selected_backend_url());
    EXPECT_STREQ(g_server_url, "127.0.0.1:3602");
    EXPECT_STREQ(g_chat_ws_url, "ws://127.0.0.1:3603");
}

TEST(Endpoints, TheOverrideIsReadAtEachSignIn) {
    setenv("VELTO_BACKEND_URL", "http://127.0.0.9:8080", 1);
    EXPECT_STREQ(get_selected_backend_url(), "http://127.0.0.9:8080");
    // A variable that is set but empty counts as not set.
    setenv("VELTO_BACKEND_URL", "", 1);
    EXPECT_STREQ(get_selected_backend_url(), "http://127.0.0.1:8080");
    // Removed again so that later tests see the default backend.
    unsetenv("VELTO_BACKEND_URL");
    EXPECT_STREQ(get_selected_backend_url(), "http://127.0.0.1:8080");
}

TEST(Endpoints, DerivedFromTheBackendUrl) {
    // A host of 120 characters goes in and 95 come out, the same cut in both addresses.
    const std::string long_host(120, 'h');
    const std::string cut_host(95, 'h');
    struct Case {
        std::string url;
        std::string voice;
        std::string chat;
    } cases[] = {
        {"https://chat.example.com", "chat.example.com:3602", "wss://chat.example.com/ws"},
        {"http://chat.example.com", "chat.example.com:3602", "ws://chat.example.com/ws"},
        // The chat keeps the backend's port, unless it is the scheme's default.
        {"https://chat.example.com:8443/api", "chat.example.com:3602", "wss://chat.example.com:8443/ws"},
        {"http://192.168.1.20:8080", "192.168.1.20:3602", "ws://192.168.1.20:8080/ws"},
        {"http://chat.example.com:80", "chat.example.com:3602", "ws://chat.example.com/ws"},
        {"https://chat.example.com:443/", "chat.example.com:3602", "wss://chat.example.com/ws"},
        {"https://chat.example.com:80", "chat.example.com:3602", "wss://chat.example.com:80/ws"},
        {"http://chat.example.com:99999", "chat.example.com:3602", "ws://chat.example.com/ws"},
        {"chat.example.com:8080/path", "chat.example.com:3602", "ws://chat.example.com:8080/ws"},
        {"http://localhost:8080/base", "localhost:3602", "ws://localhost:3603"},
        {"http://127.0.0.1:8080", "127.0.0.1:3602", "ws://127.0.0.1:3603"},
        {"http://127.0.0.37:8080", "127.0.0.37:3602", "ws://127.0.0.37:3603"},  // any loopback address
        {"https://127.0.0.1", "127.0.0.1:3602", "ws://127.0.0.1:3603"},
        {"http://127.0.0.1.example.com", "127.0.0.1.example.com:3602", "ws://127.0.0.1.example.com/ws"},
        {"HTTPS://chat.example.com", "chat.example.com:3602", "ws://chat.example.com/ws"},  // exact lower case only
        {"chat.example.com/path", "chat.example.com:3602", "ws://chat.example.com/ws"},
        {"https://" + long_host, cut_host + ":3602", "wss://" + cut_host + "/ws"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Stale values are planted before each case, so a call that writes nothing fails instead
        // of passing on the previous case's result.
        Text_Copy(g_server_url, sizeof(g_server_url), "old:3602");
        Text_Copy(g_chat_ws_url, sizeof(g_chat_ws_url), "ws://old:3603");
        sync_voice_server_from_backend_url(c.url.c_str());
        EXPECT_EQ(g_server_url, c.voice);
        EXPECT_EQ(g_chat_ws_url, c.chat);
    }
}

TEST(Endpoints, TheServiceListedAddressesWinForItsOwnBackend) {
    struct Case {
        const char* listed_for;  // the backend whose answer is current
        bool listed;
        const char* chat_url;    // what it listed
        const char* backend;     // what is derived for
        const char* voice;
        const char* chat;
    } cases[] = {
        {"http://10.0.0.5:8080", true, "ws://10.0.0.6:9000/chat", "http://10.0.0.5:8080", "10.0.0.7:4000",
         "ws://10.0.0.6:9000/chat"},
        {"http://10.0.0.5:8080", true, "ws://10.0.0.6:9000/chat", "http://10.0.0.9:8080", "10.0.0.9:3602",
         "ws://10.0.0.9:8080/ws"},  // the answer of another backend
        {"https://10.0.0.5", true, "ws://10.0.0.6:9000/chat", "https://10.0.0.5", "10.0.0.7:4000",
         "wss://10.0.0.5/ws"},  // no plain chat for an https backend
        {"https://10.0.0.5", true, "wss://10.0.0.6/ws", "https://10.0.0.5", "10.0.0.7:4000", "wss://10.0.0.6/ws"},
        {"http://10.0.0.5:8080", true, "", "http://10.0.0.5:8080", "10.0.0.7:4000", "ws://10.0.0.5:8080/ws"},
        {"http://10.0.0.5:8080", false, "ws://10.0.0.6:9000/chat", "http://10.0.0.5:8080", "10.0.0.5:3602",
         "ws://10.0.0.5:8080/ws"},  // a record that lists nothing names no addresses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listed_for) + " -> " + c.backend + " " + c.chat_url);
        ServiceCaps caps;
        caps.listed = c.listed;
        Text_Copy(caps.backend_url, sizeof(caps.backend_url), c.listed_for);
        Text_Copy(caps.chat_url, sizeof(caps.chat_url), c.chat_url);
        Text_Copy(caps.voice_address, sizeof(caps.voice_address), "10.0.0.7:4000");
        // Has to come before the sync, which reads the current record.
        service_caps_set_current(caps);
        sync_voice_server_from_backend_url(c.backend);
        EXPECT_STREQ(g_server_url, c.voice);
        EXPECT_STREQ(g_chat_ws_url, c.chat);
    }
    // An empty record is put back, so later tests derive from the URL alone again.
    service_caps_set_current(ServiceCaps{});
}

TEST(Endpoints, UrlWithoutHostChangesNothing) {
    // The cast gives the null the same type as the literals; without it the list's element type
    // could not be deduced.
    for (const char* url : {"", "https://", "http://:8080", "http:///path", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(url ? url : "(null)");
        Text_Copy(g_server_url, sizeof(g_server_url), "keep:3602");
        Text_Copy(g_chat_ws_url, sizeof(g_chat_ws_url), "wss://keep/ws");
        // Both entry points are tried, since either one could overwrite the chat address.
        sync_voice_server_from_backend_url(url);
        sync_chat_server_from_backend_url(url);
        EXPECT_STREQ(g_server_url, "keep:3602");
        EXPECT_STREQ(g_chat_ws_url, "wss://keep/ws");
    }
}

// The capacity includes the terminator: "abc" fits in 4 bytes but not in 3. "a/" becomes "a%2F",
// four characters and the terminator, so 4 bytes are too few and the result is empty rather than
// cut. "." and ".." are refused because as path segments they would change which path is meant;
// "..." has no such meaning and passes.
TEST(UrlComponentEscape, Table) {
    struct Case {
        const char* value;
        size_t capacity;
        bool fits;
        const char* expected;
    } cases[] = {
        {"Abc-123_xyz", 64, true, "Abc-123_xyz"},  // a normal id is unchanged
        {"../admin", 64, true, "..%2Fadmin"},  // one segment: the slash is encoded
        {"..", 64, false, ""},
        {".", 64, false, ""},
        {"...", 64, true, "..."},
        {"a.b~c", 64, true, "a.b~c"},
        {"a b?c=d&e#f", 64, true, "a%20b%3Fc%3Dd%26e%23f"},
        {"tok+/=", 64, true, "tok%2B%2F%3D"},
        {"\xC3\xA9", 64, true, "%C3%A9"},
        {"", 1, true, ""},
        {"abc", 4, true, "abc"},
        {"abc", 3, false, ""},
        {"a/", 4, false, ""},  // an escape is never cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Filled beforehand, so the refused cases show that the output is emptied and not just
        // left alone.
        char out[64] = "old";
        EXPECT_EQ(http_escape_url_component(c.value, out, c.capacity), c.fits);
        EXPECT_STREQ(out, c.expected);
    }
}

}  // namespace
