// Without a display: every text the program can show has both languages.
// The sources are read as a person reviewing them would: in ui/ every key
// (a lower-case word with underscores) is a row of the interface's table,
// and everywhere every sentence outside a log line is a row of the message
// table (the failures the service calls write). A text added without
// its translation fails here instead of showing in one language only.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend/message_texts.h"
#include "ui/model/localization.h"

namespace {

struct Literal {
    std::string file;
    int line;
    std::string text;
};

std::vector<std::string> SourceFiles(const std::string& folder) {
    std::vector<std::string> files;
    DIR* dir = opendir((std::string(VELTO_SOURCE_DIR) + "/" + folder).c_str());
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) files.push_back(folder + "/" + name);
    }
    closedir(dir);
    return files;
}

// The line without a comment at its end ("//" outside a string literal).
std::string WithoutComment(const std::string& line) {
    bool in_string = false;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (in_string && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"' && (i == 0 || line[i - 1] != '\'')) {
            in_string = !in_string;
        } else if (!in_string && line[i] == '/' && line[i + 1] == '/') {
            return line.substr(0, i);
        }
    }
    return line;
}

// The string literals of a file, as written (escapes kept), except those of
// comments, of lines that write the diagnostic log and of D-Bus dictionaries
// (their keys look like the table's).
std::vector<Literal> Literals(const std::string& file) {
    static const std::regex kLiteral(R"re("((?:[^"\\]|\\.)*)")re");
    static const std::regex kLogLine(
        R"(DebugLog|append_hub_click_log|StartupLog_Write|printf|g_print|g_warning|g_critical|#include|\{sv\}|g_variant_lookup)");
    std::vector<Literal> found;
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/" + file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = WithoutComment(line);
        if (std::regex_search(line, kLogLine)) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), kLiteral), end; it != end; ++it) {
            found.push_back({file, number, (*it)[1].str()});
        }
    }
    return found;
}

// A sentence for a person: words with a capital or an accented letter.
bool IsSentence(const std::string& text) {
    static const std::regex kSentence(R"(^[A-Z¿¡][^ ]* .*[a-z].*)");
    static const std::regex kAccented("(á|é|í|ó|ú|ñ|Á|É|Í|Ó|Ú|Ñ|ü)");
    return std::regex_match(text, kSentence) || std::regex_search(text, kAccented);
}

bool IsKey(const std::string& text) {
    static const std::regex kKey("[a-z]+(_[a-z0-9]+)+");
    return std::regex_match(text, kKey);
}

bool IsMessageRow(const std::string& text) {
    for (int i = 0; i < MessageTexts_RowCount(); ++i) {
        const MessageText* row = MessageTexts_Row(i);
        if (text == row->english || text == row->spanish) return true;
    }
    return false;
}

std::string Where(const Literal& literal) { return literal.file + ":" + std::to_string(literal.line); }

TEST(TextCoverageTest, EveryKeyOfTheWindowHasARowAndNoSentenceIsWrittenOut) {
    // The product's name reads the same in every language; a room's description is kept, never shown.
    const std::set<std::string> fixed = {"Velto Voice Chat", "Sala de voz"};
    int keys = 0;
    for (const char* folder : {"ui/flows", "ui/kit", "ui/model", "ui/shell", "ui/views"}) {
        // The calls of the service name its JSON fields, which look like keys.
        const bool speaks_the_service = std::string(folder) == "ui/flows";
        const std::vector<std::string> files = SourceFiles(folder);
        ASSERT_FALSE(files.empty()) << folder;
        for (const std::string& file : files) {
            if (file == "ui/model/localization.cpp") continue;  // the table itself
            for (const Literal& literal : Literals(file)) {
                if (IsKey(literal.text) && !speaks_the_service) {
                    ++keys;
                    EXPECT_NE(tr(literal.text.c_str()), literal.text.c_str())
                        << Where(literal) << ": no row for the key " << literal.text;
                } else if (!IsKey(literal.text) && IsSentence(literal.text)) {
                    // The calls of the service write their failures as the layers below do.
                    EXPECT_TRUE(fixed.count(literal.text) || IsMessageRow(literal.text))
                        << Where(literal) << ": a text outside the tables: " << literal.text;
                }
            }
        }
    }
    EXPECT_GT(keys, 100);
}

TEST(TextCoverageTest, EveryMessageOfTheLayersUnderTheWindowHasBothLanguages) {
    int messages = 0;
    for (const char* folder : {"backend", "chat", "core", "platform"}) {
        for (const std::string& file : SourceFiles(folder)) {
            if (file == "backend/message_texts.cpp") continue;
            // A failed start speaks before the settings are read: both texts stand side by side there.
            if (file == "core/startup.cpp") continue;
            for (const Literal& literal : Literals(file)) {
                if (!IsSentence(literal.text)) continue;
                ++messages;
                EXPECT_TRUE(IsMessageRow(literal.text)) << Where(literal) << ": no row for " << literal.text;
            }
        }
    }
    EXPECT_GT(messages, 10);
}

int CountPlaceholders(const char* text) {
    int count = 0;
    for (const char* p = strchr(text, '%'); p; p = strchr(p + 1, '%')) ++count;
    return count;
}

TEST(TextCoverageTest, MessageRowsAreWholeAndFoundByEitherText) {
    std::set<std::string> seen;
    for (int i = 0; i < MessageTexts_RowCount(); ++i) {
        const MessageText* row = MessageTexts_Row(i);
        SCOPED_TRACE(row->english);
        EXPECT_TRUE(seen.insert(row->english).second) << "twice";
        EXPECT_TRUE(seen.insert(row->spanish).second) << "twice: " << row->spanish;
        EXPECT_STRNE(row->english, row->spanish);
        EXPECT_EQ(CountPlaceholders(row->english), CountPlaceholders(row->spanish));
        for (int language : {0, 1}) {
            g_language = language;
            const char* wanted = language == 1 ? row->english : row->spanish;
            EXPECT_STREQ(message_text(row->english), wanted);
            EXPECT_STREQ(message_text(row->spanish), wanted);
        }
    }
    const char* service_own = "Invalid e-mail or password.";  // a service's text without a row stands
    EXPECT_EQ(message_text(service_own), service_own);
    EXPECT_EQ(message_text(nullptr), nullptr);
    EXPECT_EQ(MessageTexts_Row(-1), nullptr);
    EXPECT_EQ(MessageTexts_Row(MessageTexts_RowCount()), nullptr);
    g_language = 0;
}

}  // namespace
