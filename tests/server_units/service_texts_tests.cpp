// The service's texts in the client's language: reading Accept-Language, and
// every refusal the sources write has its Spanish row.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "server/service_texts.h"

namespace {

TEST(ServiceTextsTest, AcceptLanguageChoosesSpanishOnlyWhenItRanksFirst) {
    struct Case {
        const char* header;  // null: no header
        bool spanish;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"es", true},
        {"ES", true},
        {"es-ES", true},
        {"es-419,es;q=0.9", true},
        {"en", false},
        {"en-US,en;q=0.9,es;q=0.8", false},
        {"es;q=0.8, en;q=0.9", false},
        {"fr, es;q=0.5", true},   // French is not spoken: Spanish is the best left
        {"es;q=0.5, en;q=0.5", false},  // a tie goes to English
        {"es;q=0", false},        // not acceptable
        {"es;q=abc", false},
        {"est, esperanto", false},
        {"*", false},
        {" , ,es", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        const std::string header = c.header ? c.header : "";
        EXPECT_EQ(ServiceTexts_WantsSpanish(c.header ? &header : nullptr), c.spanish);
    }
    const std::string spanish = "es";
    const std::string english = "en";
    EXPECT_EQ(ServiceTexts_For("Invalid e-mail or password.", &spanish), "Email o contraseña no válidos.");
    EXPECT_EQ(ServiceTexts_For("Invalid e-mail or password.", &english), "Invalid e-mail or password.");
    EXPECT_EQ(ServiceTexts_For("A text of its own.", &spanish), "A text of its own.");
}

// The sentences of the service's sources: string literals that start with a
// capital and have a blank, on lines that answer (not log) a refusal.
std::vector<std::string> RefusalLiterals() {
    static const std::regex kLiteral(R"re("((?:[^"\\]|\\.)*)")re");
    static const std::regex kSentence(R"(^[A-Za-z][^ ]* .*[.]$)");
    static const std::regex kAnswers(
        R"(ReplyError|Refuse\(|SendError\(|Json_Error|return "|kInvalid|kBusyText|\{"The |^\s*"The |^\s*"Password)");
    std::vector<std::string> found;
    const std::string folder = std::string(VELTO_SOURCE_DIR) + "/server";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".cpp") != 0) continue;
        if (name == "service_texts.cpp" || name == "demo_seed.cpp") continue;  // the table; sample chat lines
        std::ifstream in(folder + "/" + name);
        std::string line;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, kAnswers)) continue;
            for (std::sregex_iterator it(line.begin(), line.end(), kLiteral), end; it != end; ++it) {
                std::string text = (*it)[1].str();
                if (std::regex_match(text, kSentence)) found.push_back(name + ": " + text);
            }
        }
    }
    closedir(dir);
    return found;
}

// The C++ escapes of a literal as the text they stand for (\" and \\ only).
std::string Unescaped(const std::string& literal) {
    std::string text;
    for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size()) ++i;
        text += literal[i];
    }
    return text;
}

TEST(ServiceTextsTest, EveryRefusalOfTheSourcesHasASpanishRow) {
    std::set<std::string> english;
    for (size_t i = 0; i < ServiceTexts_Count(); ++i) {
        const ServiceText& row = ServiceTexts_Row(i);
        EXPECT_TRUE(english.insert(row.english).second) << "twice: " << row.english;
        EXPECT_STRNE(row.english, row.spanish);
    }
    const std::vector<std::string> refusals = RefusalLiterals();
    EXPECT_GT(refusals.size(), 60u);
    for (const std::string& where : refusals) {
        const std::string text = Unescaped(where.substr(where.find(": ") + 2));
        EXPECT_TRUE(english.count(text)) << "no Spanish row for " << where;
    }
}

}  // namespace
