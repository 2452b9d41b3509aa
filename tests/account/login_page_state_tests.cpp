// The login pages' rules: when the card is compact, which typed credentials
// are refused before anything is sent, and what a sign-in stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "file_checks.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "ui/model/login_page_state.h"

namespace {

// Checks the login pages' rules by calling their functions directly, with no window or server.
// Layout and credentials run through tables of cases, while the identity tests compare the global
// account buffers and the session file on disk. In the widths here, 0 and -5 stand for a page not
// laid out yet and are not compact; 559 and 560 pin the limit from both sides.
TEST(LoginLayoutTest, CompactOnlyBelow560PixelsOnceLaidOut) {
    const struct {
        int width;
        bool compact;
    } cases[] = {{0, false}, {-5, false}, {1, true}, {320, true}, {559, true}, {560, false}, {1920, false}};
    for (const auto& c : cases) EXPECT_EQ(login_layout_is_compact(c.width), c.compact) << c.width;
}

// Each row goes through both the login and the registration check, and only the latter sees the
// confirmation. The row with "bad", an empty password and "x" breaks every rule at once, which
// fixes the order of the checks. The last two rows differ by one missing character and by case
// alone, so the comparison must be exact.
TEST(CredentialsTest, FirstProblemBeforeAnythingIsSent) {
    const struct {
        const char* email;
        const char* password;
        const char* confirmation;
        const char* login_problem;  // null: may be sent
        const char* registration_problem;
    } cases[] = {
        {"ana@example.com", "Secret-pass1!", "Secret-pass1!", nullptr, nullptr},
        {"", "pw", "pw", "msg_invalid_username", "msg_invalid_username"},
        {"ana@example", "pw", "pw", "msg_invalid_username", "msg_invalid_username"},  // no dot after the at sign
        {"@example.com", "pw", "pw", "msg_invalid_username", "msg_invalid_username"},
        {"ana@example.com", "", "", "msg_enter_password", "msg_enter_password"},
        {"bad", "", "x", "msg_invalid_username", "msg_invalid_username"},  // the e-mail is named first
        {"ana@example.com", "Secret-pass1!", "Secret-pass1", nullptr, "msg_password_mismatch"},
        {"ana@example.com", "pw", "PW", nullptr, "msg_password_mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password + " / " + c.confirmation);
        const char* login = login_credentials_problem(c.email, c.password);
        const char* registration = registration_problem(c.email, c.password, c.confirmation);
        // Turned into strings so that the texts are compared, not the pointers. Null becomes "",
        // so the table's null means that no problem was reported.
        EXPECT_EQ(login ? std::string(login) : "", c.login_problem ? c.login_problem : "");
        EXPECT_EQ(registration ? std::string(registration) : "", c.registration_problem ? c.registration_problem : "");
    }
}

class SignedInIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the data folder at this test's temporary directory, so the session file is
        // written there and not among the user's own files.
        setenv("APPDATA", m_data.Path().c_str(), 1);
        Text_Copy(g_backend_url, sizeof(g_backend_url), "http://127.0.0.1:8080");
    }
    // The buffers are global and outlive a test; a zero first byte makes each an empty C string
    // for the next one.
    void TearDown() override { g_username[0] = g_user_email[0] = g_session_token[0] = '\0'; }
    std::string SessionFile() const { return m_data.File("TolvanePro/auth_session.txt"); }

    TempDir m_data;
};

TEST_F(SignedInIdentityTest, StoresTheAnswerAndWritesTheSessionFile) {
    // The typed address differs from the answered one, so the check below shows that the answer
    // wins when it has an e-mail. The e-mail does not go into the file.
    store_signed_in_identity("ana", "ana@example.com", "tok-1", "typed@example.com");
    EXPECT_STREQ(g_username, "ana");
    EXPECT_STREQ(g_user_email, "ana@example.com");
    EXPECT_STREQ(g_session_token, "tok-1");
    EXPECT_EQ(ReadWholeFile(SessionFile()), "backend_url=http://127.0.0.1:8080\nusername=ana\nsession_token=tok-1\n");
}

TEST_F(SignedInIdentityTest, EmptyNameOrEmailTakeTheFallbackAndLongValuesAreCut) {
    store_signed_in_identity("", "", "tok-1", "typed@example.com");
    EXPECT_STREQ(g_username, "typed@example.com");
    EXPECT_STREQ(g_user_email, "typed@example.com");

    const std::string longName(100, 'n');
    const std::string longToken(400, 't');
    // A null e-mail takes the fallback just as an empty one does. The 100-character name is cut to
    // 63 and the 400-character token to 255, and "x" replaces the address left by the first call.
    store_signed_in_identity(longName.c_str(), nullptr, longToken.c_str(), "x");
    EXPECT_EQ(std::string(g_username), longName.substr(0, 63));
    EXPECT_STREQ(g_user_email, "x");
    EXPECT_EQ(std::string(g_session_token), longToken.substr(0, 255));
}

}  // namespace
