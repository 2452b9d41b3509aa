// The signed-in session's rules: the shown name, the display name from typed
// text, who in a members list is the local user, and forgetting the identity.
#include <gtest/gtest.h>

#include <string>

#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "platform/text.h"
#include "ui/model/session_lifecycle_state.h"
#include "ui/model/space_users_state.h"

namespace {

// Checks the rules around the signed-in identity, which lives in global character buffers that the
// functions under test read and write directly. Tests fill those buffers through SignedInAs and
// store_display_name, then look at the shown name, at the matching of entries to the local user,
// or at the shared members list. Because that state outlives a test, the fixture clears the
// identity before and after each one.
class SessionLifecycleStateTest : public ::testing::Test {
protected:
    void SetUp() override { clear_signed_in_identity(); }
    void TearDown() override { clear_signed_in_identity(); }
    // Sets only id, e-mail and user name. The display name and the token stay as they were, so a
    // test that needs them sets them itself.
    static void SignedInAs(const char* id, const char* email, const char* username) {
        Text_Copy(g_user_id, sizeof(g_user_id), id);
        Text_Copy(g_user_email, sizeof(g_user_email), email);
        Text_Copy(g_username, sizeof(g_username), username);
    }
};

TEST_F(SessionLifecycleStateTest, ShownNameIsTheDisplayNameElseTheUserNameElseADash) {
    EXPECT_STREQ(get_shown_display_name(), "-");
    Text_Copy(g_username, sizeof(g_username), "ana");
    EXPECT_STREQ(get_shown_display_name(), "ana");
    store_display_name("Ana Lopez");
    // The space is removed when the name is stored, not when it is shown.
    EXPECT_STREQ(g_display_name, "AnaLopez");
    EXPECT_STREQ(get_shown_display_name(), "AnaLopez");
}

// ASCII letters, digits, underscore and hyphen survive in these rows; spaces, other punctuation
// and both bytes of é are dropped. What is left is cut at 63 characters, as the 80-character row
// shows.
TEST_F(SessionLifecycleStateTest, DisplayNameFromTypedText) {
    const std::string longName(80, 'x');
    const struct {
        const char* typed;
        std::string stored;
    } cases[] = {
        {"Ana Lopez", "AnaLopez"},
        {"José_P-1 !", "Jos_P-1"},
        {"!!!", ""},
        {"", ""},
        {nullptr, ""},
        {"  ", ""},
        {longName.c_str(), std::string(63, 'x')},
    };
    for (const auto& c : cases) {
        // A leftover value makes the empty results meaningful: null or fully filtered text must
        // overwrite the old name, not leave it.
        Text_Copy(g_display_name, sizeof(g_display_name), "before");
        store_display_name(c.typed);
        EXPECT_EQ(g_display_name, c.stored) << (c.typed ? c.typed : "(null)");
    }
}

// One matching field is enough: u-2 with Ana's e-mail is still local although the id differs.
// E-mail and user name ignore case, the id does not.
TEST_F(SessionLifecycleStateTest, LocalUserByIdElseEmailElseUserName) {
    SignedInAs("u-1", "Ana@Example.com", "ana");
    const struct {
        const char* id;
        const char* email;
        const char* username;
        bool local;
    } cases[] = {
        {"u-1", "", "", true},
        {"U-1", "", "", false},  // ids are exact
        {"u-2", "ana@example.COM", "", true},
        {"", "", "ANA", true},
        {"u-2", "bea@example.com", "bea", false},
        {"", "", "", false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_local_user_entry(c.id, c.email, c.username), c.local)
            << (c.id ? c.id : "-") << " " << (c.email ? c.email : "-") << " " << (c.username ? c.username : "-");
    }
    // Nothing known about the local user matches nobody, not even empty entries.
    clear_signed_in_identity();
    // Both sides are empty strings here, so a plain comparison would call them equal; empty fields
    // must not count as a match.
    EXPECT_FALSE(is_local_user_entry("", "", ""));
}

TEST_F(SessionLifecycleStateTest, ForgettingTheIdentityEmptiesEveryField) {
    SignedInAs("u-1", "ana@example.com", "ana");
    Text_Copy(g_session_token, sizeof(g_session_token), "secret-token");
    store_display_name("AnaL");
    clear_signed_in_identity();
    for (const char* field : {g_session_token, g_username, g_user_email, g_user_id, g_display_name}) {
        EXPECT_STREQ(field, "");
    }
    EXPECT_STREQ(get_shown_display_name(), "-");
}

TEST_F(SessionLifecycleStateTest, TheShownNameGoesIntoEveryEntryOfTheLocalUserOnly) {
    SignedInAs("u-1", "ana@example.com", "ana");
    store_display_name("AnaL");
    const HubSpaceUser users[] = {
        {"u-1", "ana", "", ""},                  // by id
        {"u-9", "x", "Old", "ANA@example.com"},  // by e-mail, any case
        {"", "Ana", "", ""},                     // by user name, any case
        {"u-2", "bea", "Bea", "bea@example.com"},
    };
    // The list is a global array with a separate count, so both have to be set before the call.
    g_hub_space_user_count = 4;
    for (int i = 0; i < 4; ++i) g_hub_space_users[i] = users[i];
    // True reports that at least one entry belonged to the local user. The second entry shows that
    // an existing name, Old, is replaced too.
    EXPECT_TRUE(write_shown_name_into_space_users());
    const char* expected[] = {"AnaL", "AnaL", "AnaL", "Bea"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(g_hub_space_users[i].display_name, expected[i]) << i;

    g_hub_space_user_count = 1;
    g_hub_space_users[0] = users[3];
    EXPECT_FALSE(write_shown_name_into_space_users());  // nobody is the local user
    EXPECT_STREQ(g_hub_space_users[0].display_name, "Bea");
    // The list is not part of the identity the fixture clears, so its count is put back here to
    // keep the entry from later tests.
    g_hub_space_user_count = 0;
}

}  // namespace
