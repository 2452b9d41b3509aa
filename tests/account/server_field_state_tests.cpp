// The server field's rules without a display: the typed forms it takes and
// the problems it names, and what a check's answer allows a sign-in.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "ui/model/server_field_state.h"

namespace {

// Table-driven checks of two pieces of logic behind the server field. server_address_to_url turns
// typed text into one base URL, or returns the key of a problem. A ServerCheck, holding the URL
// that was asked and what came back, is then read by server_check_verdict for whether a sign-in
// may proceed and by server_check_status_key for the text to show. The tests share only kDefault,
// and every loop traces its row so that a failure names the input.
constexpr const char* kDefault = "https://velto.example.com";

TEST(ServerAddress, AcceptedFormsBecomeOneBackendUrl) {
    struct Case {
        const char* typed;
        const char* url;
    } cases[] = {
        {"", kDefault},
        {"   ", kDefault},
        {"chat.example.org", "https://chat.example.org"},
        {"  Chat.Example.ORG\t", "https://chat.example.org"},
        {"192.168.1.20:8080", "http://192.168.1.20:8080"},
        {"velto.lan:3000", "http://velto.lan:3000"},
        {"velto.lan:443", "https://velto.lan"},
        {"velto.lan:80", "http://velto.lan"},
        {"http://192.168.1.20:8080", "http://192.168.1.20:8080"},
        {"http://192.168.1.20:8080/", "http://192.168.1.20:8080"},
        {"HTTPS://Velto.Example.com:8443", "https://velto.example.com:8443"},
        {"https://velto.example.com:443/", "https://velto.example.com"},
        {"http://velto.example.com:80", "http://velto.example.com"},
        {"https://velto.example.com:80", "https://velto.example.com:80"},
        {"localhost", "https://localhost"},
        {"a-b.c-d.example", "https://a-b.c-d.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The buffer starts non-empty so that a call which returned success without writing would
        // fail the comparison.
        char url[128] = "old";
        EXPECT_EQ(server_address_to_url(c.typed, kDefault, url, sizeof(url)), nullptr);
        EXPECT_STREQ(url, c.url);
    }
}

// The rows also fix which problem is named when several could be: a:b:8080 reports its port, not
// its host. Ports run from 1 to 65535, with 0, 65536, an empty port and trailing letters refused.
TEST(ServerAddress, BadFormsNameTheirProblem) {
    const std::string long_host(96, 'h');
    struct Case {
        std::string typed;
        const char* problem;
    } cases[] = {
        {"ftp://velto.example.com", "server_bad_scheme"},
        {"ws://velto.example.com", "server_bad_scheme"},
        {"://velto.example.com", "server_bad_scheme"},
        {"velto.example.com:0", "server_bad_port"},
        {"velto.example.com:65536", "server_bad_port"},
        {"velto.example.com:80a", "server_bad_port"},
        {"velto.example.com:", "server_bad_port"},
        {"http://velto.example.com:123456", "server_bad_port"},
        {"http://", "server_bad_address"},
        {"http:///api", "server_bad_address"},
        {"velto.example.com/velto", "server_bad_address"},
        {"https://velto.example.com/api/", "server_bad_address"},
        {"velto.example.com?x=1", "server_bad_address"},
        {"https://user@velto.example.com", "server_bad_address"},
        {"[::1]:8080", "server_bad_address"},
        {"velto..example.com", "server_bad_address"},
        {".example.com", "server_bad_address"},
        {"example.com.", "server_bad_address"},
        {"-velto.example.com", "server_bad_address"},
        {"velto-.example.com", "server_bad_address"},
        {"vel to.example.com", "server_bad_address"},
        {"velto_1.example.com", "server_bad_address"},
        {"v\xC3\xA9lto.example.com", "server_bad_address"},
        {"a:b:8080", "server_bad_port"},
        {long_host, "server_bad_address"},
        {long_host.substr(1), nullptr},  // 95 characters are still one host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        char url[128] = "old";
        const char* problem = server_address_to_url(c.typed.c_str(), kDefault, url, sizeof(url));
        // A row without a problem key is an accepted form, so the checks for a refusal below must
        // not run on it.
        if (!c.problem) {
            EXPECT_EQ(problem, nullptr);
            continue;
        }
        ASSERT_NE(problem, nullptr);
        EXPECT_STREQ(problem, c.problem);
        // A refusal also empties the output, so a caller can't go on with the URL of an earlier
        // call.
        EXPECT_STREQ(url, "");
    }
}

// Confirming helps only a server that answered without listing: NOT_LISTED moves from CONFIRM to
// GO, but NOT_JSON stays at CHECK even when confirmed.
TEST(ServerCheck, WhatAnAnswerAllowsASignIn) {
    constexpr const char* kUrl = "http://192.168.1.20:8080";
    struct Case {
        const char* name;
        // The outcome counts only once answered is set. Two rows carry UNREACHABLE without an
        // answer and expect server_checking or no status, not server_unreachable.
        bool pending, answered;
        ServiceCapsOutcome outcome;
        bool confirmed;
        const char* asked;  // the URL the sign-in goes to
        ServerSignInVerdict verdict;
        const char* status;
    } cases[] = {
        {"listed", false, true, SERVICE_CAPS_LISTED, false, kUrl, SERVER_SIGN_IN_GO, "server_found"},
        {"still asking", true, false, SERVICE_CAPS_UNREACHABLE, false, kUrl, SERVER_SIGN_IN_WAIT, "server_checking"},
        {"lists nothing", false, true, SERVICE_CAPS_NOT_LISTED, false, kUrl, SERVER_SIGN_IN_CONFIRM,
         "server_not_listed"},
        {"lists nothing, confirmed", false, true, SERVICE_CAPS_NOT_LISTED, true, kUrl, SERVER_SIGN_IN_GO,
         "server_not_listed"},
        {"not JSON", false, true, SERVICE_CAPS_NOT_JSON, true, kUrl, SERVER_SIGN_IN_CHECK, "server_not_velto"},
        {"redirected", false, true, SERVICE_CAPS_REDIRECTED, false, kUrl, SERVER_SIGN_IN_CHECK, "server_redirected"},
        {"unreachable", false, true, SERVICE_CAPS_UNREACHABLE, false, kUrl, SERVER_SIGN_IN_CHECK, "server_unreachable"},
        {"another server was checked", false, true, SERVICE_CAPS_LISTED, false, "http://10.0.0.1:8080",
         SERVER_SIGN_IN_CHECK, "server_found"},
        {"nothing asked yet", false, false, SERVICE_CAPS_UNREACHABLE, false, kUrl, SERVER_SIGN_IN_CHECK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerCheck check;
        Text_Copy(check.url, sizeof(check.url), kUrl);
        check.pending = c.pending;
        check.answered = c.answered;
        check.outcome = c.outcome;
        check.confirmed = c.confirmed;
        EXPECT_EQ(server_check_verdict(check, c.asked), c.verdict);
        const char* status = server_check_status_key(check);
        if (c.status) EXPECT_STREQ(status, c.status);
        else EXPECT_EQ(status, nullptr);
    }
}

}  // namespace
