// DebugLog: one line per call appended to "tolvane_debug.log", cut at 1023
// characters, and silent when the file cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/debug_log.h"
#include "file_checks.h"
#include "temp_dir.h"

namespace {

// Checks DebugLog through the real file it writes. Each test starts in a folder of its own, so the
// relative file name resolves there, and Log() reads the result back by full path for an exact
// comparison.
class DebugLogTest : public ::testing::Test {
protected:
    std::string Log() const { return ReadWholeFile(m_dir.File("tolvane_debug.log")); }

    // Must stay above m_cwd, whose initializer calls m_dir.Path(); destruction runs in reverse, so
    // the guard goes first.
    TempDir m_dir;
    WorkingDirectoryGuard m_cwd{m_dir.Path()};
};

TEST_F(DebugLogTest, EachCallAppendsOneFormattedLine) {
    {
        FILE* earlier = fopen("tolvane_debug.log", "w");
        ASSERT_NE(earlier, nullptr);
        fputs("earlier line\n", earlier);
        fclose(earlier);
    }
    DebugLog("Error: %s failed with %d", "Audio_Start", -3);
    DebugLog("COM result 0x%08X", 0x8889000Au);
    EXPECT_EQ(Log(), "earlier line\nError: Audio_Start failed with -3\nCOM result 0x8889000A\n");
}

TEST_F(DebugLogTest, LongMessagesAreCutTo1023Characters) {
    const std::string longText(2000, 'x');
    DebugLog("%s", longText.c_str());
    // Exactly 1023 characters come through whole, so the newline is not counted in the limit.
    DebugLog("%s", std::string(1023, 'y').c_str());
    EXPECT_EQ(Log(), std::string(1023, 'x') + "\n" + std::string(1023, 'y') + "\n");
}

TEST_F(DebugLogTest, FileIsClosedAfterEveryCall) {
    DebugLog("first");
    // A handle kept open would go on writing to the unlinked file, and the name would not reappear
    // for Log() to read.
    ASSERT_EQ(remove("tolvane_debug.log"), 0);
    DebugLog("second");
    EXPECT_EQ(Log(), "second\n");
}

TEST_F(DebugLogTest, UnwritableDirectoryLosesTheMessageQuietly) {
    std::string error;
    const int status = RunInReadOnlyDirectory(
        m_dir.Path(),
        [] {
            DebugLog("lost message %d", 1);
            DebugLog("%s", std::string(5000, 'z').c_str());
            return 0;
        },
        &error);
    ASSERT_EQ(status, 0) << error;
    EXPECT_TRUE(m_dir.List().empty());
}

}  // namespace
