// The text table: lookups by key and language, and checks over every row.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "ui/model/localization.h"

namespace {

// Checks the text table from two sides: by index, walking the rows for unique keys and matching
// texts, and by key through tr(), which follows the global g_language at each call. The tests set
// that global directly, so TearDown puts it back to 0, Spanish, and a test ending on English
// leaves nothing behind.
class LocalizationTest : public ::testing::Test {
protected:
    void TearDown() override { g_language = 0; }
};

// Counts percent signs, not whole format specifiers: "%s: %d" gives 2, and so does an escaped
// "%%". Equal counts say nothing about argument types or order.
int CountPlaceholders(const char* text) {
    int count = 0;
    for (const char* p = strchr(text, '%'); p; p = strchr(p + 1, '%')) ++count;
    return count;
}

TEST_F(LocalizationTest, EveryRowIsWellFormed) {
    // Adding or removing a row means changing this number too.
    ASSERT_EQ(Localization_RowCount(), 202);
    std::set<std::string> keys;
    int sameInBothLanguages = 0;
    for (int i = 0; i < Localization_RowCount(); ++i) {
        const LocalizedText* row = Localization_Row(i);
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(row->key);
        EXPECT_TRUE(keys.insert(row->key).second) << "duplicate key";
        for (const char* c = row->key; *c; ++c) EXPECT_TRUE(islower(*c) || *c == '_') << "key character " << *c;
        EXPECT_GT(strlen(row->english), 0u);
        EXPECT_GT(strlen(row->spanish), 0u);
        EXPECT_EQ(CountPlaceholders(row->english), CountPlaceholders(row->spanish));
        if (strcmp(row->english, row->spanish) == 0) ++sameInBothLanguages;
    }
    // A row added with one text in both columns raises this count, so a forgotten translation
    // shows here; register_back_btn is one of the 12.
    EXPECT_EQ(sameInBothLanguages, 12);
    EXPECT_EQ(Localization_Row(-1), nullptr);
    EXPECT_EQ(Localization_Row(Localization_RowCount()), nullptr);
}

TEST_F(LocalizationTest, LooksUpTheCurrentLanguage) {
    struct Case {
        int language;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {0, "login_login_btn", "Ingresar"},
        {1, "login_login_btn", "Log in"},
        {2, "login_login_btn", "Ingresar"},  // anything but 1 is Spanish
        {-1, "yes", "Sí"},
        {1, "register_back_btn", "Volver al Login"},
        {0, "register_back_btn", "Volver al Login"},
        {1, "audio_test_stop", "🛑 Stop Test"},
        {0, "audio_test_start", "🎤 Iniciar Prueba de Audio"},
        {1, "dropdown_default_suffix", " (Default)"},
        {0, "dropdown_default_suffix", " (Predeterminado)"},
        {0, "hub_you_suffix", "(Tú)"},
        {0, "register_pass_placeholder", "Mínimo 12 chars, mayúscula, minúscula, número y símbolo"},
        {1, "logout_confirm_detail", "Do you want to sign out from current account?"},
        {0, "logout_confirm_detail", "¿Deseas cerrar la sesión actual?"},
        {0, "msg_loading_channel", "Cargando canal..."},
    };
    for (const Case& c : cases) {
        g_language = c.language;
        EXPECT_STREQ(tr(c.key), c.expected) << c.key << " in language " << c.language;
    }
}

// EXPECT_EQ on two const char* compares addresses, so an equal copy would fail. A caller can
// detect a missing row by comparing pointers.
TEST_F(LocalizationTest, UnknownKeyComesBackAsTheSamePointer) {
    // A capital letter or a trailing blank is enough to miss a row.
    const char* unknown[] = {"no_such_key", "Login_login_btn", "login_login_btn ", ""};
    for (int language : {0, 1}) {
        g_language = language;
        for (const char* key : unknown) EXPECT_EQ(tr(key), key) << "'" << key << "'";
    }
    EXPECT_EQ(tr(nullptr), nullptr);
}

}  // namespace
