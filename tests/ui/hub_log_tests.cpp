// The hub's diagnostic logs: line format in the file and on standard output,
// the chat history entries, and silence when the file cannot be written.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "file_checks.h"
#include "temp_dir.h"
#include "core/hub_log.h"

namespace {

// The logs are written to the current directory, so every test works in an empty one of its own
// and finds only its own entries.
class HubLogTest : public ::testing::Test {
protected:
    TempDir m_dir;
    // Declared after m_dir because it needs the path. Members are destroyed in reverse order, so
    // the old working directory is back before the temporary one is removed.
    WorkingDirectoryGuard m_cwd{m_dir.Path()};
};

TEST_F(HubLogTest, EntryIsTimeStampedInTheFileAndOnStandardOutput) {
    testing::internal::CaptureStdout();
    append_hub_click_log("[HUB][CHAT][JOIN] ack spaceId=%s", "sp-1");
    append_hub_click_log("[HUB][LOG] GUI_Init start");
    const std::string out = testing::internal::GetCapturedStdout();

    // A bracket, 19 characters of date and time, a bracket and a blank make 22 characters. That is
    // why the tests take the entry itself with substr(22).
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
    const std::vector<std::string> lines = ReadLines(m_dir.File("hub_click_debug.log"));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& entry : lines) EXPECT_TRUE(std::regex_search(entry, line)) << entry;
    EXPECT_EQ(lines[0].substr(22), "[HUB][CHAT][JOIN] ack spaceId=sp-1");
    EXPECT_EQ(lines[1].substr(22), "[HUB][LOG] GUI_Init start");
    EXPECT_EQ(out, lines[0] + "\n" + lines[1] + "\n");
}

// The cut applies to the text alone. Of 3000 characters the console shows 1023, so its line has 22
// + 1023 characters plus the line break.
TEST_F(HubLogTest, LongEntryIsWholeInTheFileAndCutOnTheConsole) {
    const std::string text(3000, 'a');
    testing::internal::CaptureStdout();
    append_hub_click_log("%s", text.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = ReadLines(m_dir.File("hub_click_debug.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(22), text);
    EXPECT_EQ(out, lines[0].substr(0, 22) + std::string(1023, 'a') + "\n");
}

// The entry after the removal must land in a new file, so the log has to be opened by name for
// each entry. A handle kept open would go on writing to the deleted file.
TEST_F(HubLogTest, RemovedFileIsCreatedAgainByTheNextEntry) {
    testing::internal::CaptureStdout();
    append_hub_click_log("first");
    ASSERT_EQ(remove("hub_click_debug.log"), 0);
    append_hub_click_log("second");
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = ReadLines(m_dir.File("hub_click_debug.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(22), "second");
}

TEST_F(HubLogTest, UnwritableDirectoryWritesAndPrintsNothing) {
    // Standard output goes to a file in a second directory, which stays writable, so the test can
    // still see whether anything was printed.
    TempDir outputs;
    const std::string outPath = outputs.File("stdout.txt");
    std::string error;
    const int status = RunInReadOnlyDirectory(
        m_dir.Path(),
        [&] {
            if (!freopen(outPath.c_str(), "w", stdout)) return 1;
            append_hub_click_log("[HUB][SPACE][CLICK] lost");
            append_chat_history_raw_log("r1", "{}", false, true);
            // Empties the buffer into the file, so that nothing printed could go unnoticed.
            fflush(stdout);
            return 0;
        },
        &error);
    ASSERT_EQ(status, 0) << error;
    EXPECT_TRUE(m_dir.List().empty());
    EXPECT_EQ(ReadWholeFile(outPath), "");
}

// An entry is three lines: the stamped summary, the page as received and a separator. The second
// entry therefore starts at index 3 and the third at 6. An empty or null id is written as "-", and
// a null page as a blank line with a count of 0.
TEST_F(HubLogTest, HistoryEntryRecordsThePageAndItsMessageCount) {
    append_chat_history_raw_log("room-7", R"({"messages":[{"text":"a"},{"text":"b"},{"text":"c"}]})", true, false);
    append_chat_history_raw_log("", R"({"messages":[]})", false, true);
    append_chat_history_raw_log(nullptr, nullptr, false, false);
    const std::vector<std::string> lines = ReadLines(m_dir.File("chat_history_recovery.log"));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].substr(22), "roomId=room-7 prepend=true applied=false textFields=3");
    EXPECT_EQ(lines[1], R"({"messages":[{"text":"a"},{"text":"b"},{"text":"c"}]})");
    EXPECT_EQ(lines[2], "----");
    EXPECT_EQ(lines[3].substr(22), "roomId=- prepend=false applied=true textFields=0");
    EXPECT_EQ(lines[6].substr(22), "roomId=- prepend=false applied=false textFields=0");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "----");
}

// The search goes on behind each match: in "aaaa" the needle "aa" matches at 0 and 2, which gives
// 2, while "aaa" has only one character left after the first match and gives 1. An empty needle
// has to be answered with 0 up front, since it would match without ever moving on.
TEST(CountJsonFieldOccurrences, CountsNonOverlappingMatches) {
    struct Case {
        const char* text;
        const char* needle;
        int expected;
    };
    const Case cases[] = {
        {R"("text":"x","text":"y")", "\"text\":\"", 2},
        {"aaaa", "aa", 2},
        {"aaa", "aa", 1},
        {"abc", "", 0},
        {nullptr, "a", 0},
        {"abc", nullptr, 0},
        {"", "a", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_json_field_occurrences(c.text, c.needle), c.expected)
            << (c.text ? c.text : "(null)") << " / " << (c.needle ? c.needle : "(null)");
    }
}

}  // namespace
