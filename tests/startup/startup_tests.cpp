// The start-up and shut-down sequence over stand-in modules: the start-up
// log, the order of starts and clean-ups, and the failure paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/startup.h"
#include "file_checks.h"
#include "normal_startup_log.h"
#include "temp_dir.h"

namespace {

// What the stand-ins saw, in order, and which of them fails.
std::vector<std::string> g_events;
// The name must match the whole recorded event, arguments included, such as
// "AudioProcessing_Init(48000,2)". Once cleared, it matches no start, so all of them succeed.
std::string g_failingInit;
int g_guiStatus = 0;
float g_gainSeenByNetwork = 0.0f;
std::string g_serverUrlSeenByNetwork;

// The event is recorded before the result is decided, so a start that fails still appears in
// g_events. The failing-start test uses that entry to find where the clean-up begins.
bool FakeInit(const char* name) {
    g_events.push_back(name);
    return g_failingInit != name;
}

const StartupModules kFakeModules = {
    .networkInit =
        [] {
            // Copies the state at the moment of the first start. A check after the run could not
            // tell whether the values were set before or after this module started.
            g_gainSeenByNetwork = g_appState.inputGain;
            g_serverUrlSeenByNetwork = g_appState.serverUrl;
            return FakeInit("Network_Init");
        },
    .networkCleanup = [] { g_events.push_back("Network_Cleanup"); },
    .audioInit = [] { return FakeInit("Audio_Init"); },
    .audioCleanup = [] { g_events.push_back("Audio_Cleanup"); },
    .processingInit =
        [](int rate, int channels) {
            // The arguments become part of the event name, so one comparison of g_events checks
            // both the order and the values passed. The temporary string lives until the call
            // ends, and push_back has copied it by then.
            return FakeInit(("AudioProcessing_Init(" + std::to_string(rate) + "," + std::to_string(channels) + ")")
                                .c_str());
        },
    .processingCleanup = [] { g_events.push_back("AudioProcessing_Cleanup"); },
    .codecInit =
        [](int rate, int channels, int bitrate) {
            return FakeInit(("OpusCodec_Init(" + std::to_string(rate) + "," + std::to_string(channels) + "," +
                             std::to_string(bitrate) + ")")
                                .c_str());
        },
    .codecCleanup = [] { g_events.push_back("OpusCodec_Cleanup"); },
    .registerCallbacks = [] { g_events.push_back("callbacks"); },
    .guiInit =
        [](int, char**) {
            g_events.push_back("GUI_Init");
            return g_guiStatus;
        },
    .guiCleanup = [] { g_events.push_back("GUI_Cleanup"); },
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These globals outlive each test, so what one test leaves behind would otherwise change
        // the next one.
        g_events.clear();
        g_failingInit.clear();
        g_guiStatus = 0;
        g_appState.inputGain = 0.0f;
        g_appState.serverUrl[0] = '\0';
    }

    int Run() {
        // The elements of argv are non-const char pointers, so the name needs a writable array
        // rather than a string literal. The null after it ends the list, as for a real main.
        char program[] = "velto";
        char* argv[] = {program, nullptr};
        return Startup_Run(kFakeModules, 1, argv);
    }

    // Member order matters: m_cwd needs the path of m_dir, and being declared last it is destroyed
    // first, so the old working directory is back before the folder object goes away.
    TempDir m_dir;
    WorkingDirectoryGuard m_cwd{m_dir.Path()};
};

TEST_F(StartupTest, NormalRunLogsNineStepsAndCleansUpInReverse) {
    g_guiStatus = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run(), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(ReadLines(m_dir.File("tolvane_gtk_debug.log")), kNormalStartupLog);
    EXPECT_EQ(out,
              "========================================\n"
              "Velto - Starting (GTK4)\n"
              "========================================\n"
              "Velto - Exiting\n");
    // Registering the callbacks has no clean-up of its own, so six steps going up are answered by
    // five coming down.
    const std::vector<std::string> expectedEvents = {
        "Network_Init",      "Audio_Init",        "AudioProcessing_Init(48000,2)",
        "OpusCodec_Init(48000,2,128000)",         "callbacks",
        "GUI_Init",          "GUI_Cleanup",       "OpusCodec_Cleanup",
        "AudioProcessing_Cleanup",                "Audio_Cleanup",
        "Network_Cleanup",
    };
    EXPECT_EQ(g_events, expectedEvents);
}

TEST_F(StartupTest, StateIsFilledBeforeTheFirstModuleStarts) {
    testing::internal::CaptureStdout();
    Run();
    // The text is not needed, but the capture has to be ended: googletest allows only one stdout
    // capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(g_gainSeenByNetwork, 1.0f);
    EXPECT_EQ(g_serverUrlSeenByNetwork, "ws://127.0.0.1:3602/ws");
}

TEST_F(StartupTest, ExitStatusIsTheUserInterfaceStatus) {
    g_guiStatus = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run(), 3);
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> log = ReadLines(m_dir.File("tolvane_gtk_debug.log"));
    // Stops the test here if lines are missing, since log[7] below would read past the end of a
    // shorter vector.
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[7], "GUI_Init returned: 3");
}

TEST_F(StartupTest, StartupLogReplacesTheOneOfThePreviousRun) {
    {
        // The relative name lands in the temporary folder because m_cwd has already moved the
        // process there. If the run appended instead of replacing, the log would hold ten lines
        // and begin with this one.
        FILE* old = fopen("tolvane_gtk_debug.log", "w");
        ASSERT_NE(old, nullptr);
        fputs("left over from an earlier run\n", old);
        fclose(old);
    }
    testing::internal::CaptureStdout();
    Run();
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> log = ReadLines(m_dir.File("tolvane_gtk_debug.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Velto - Starting (GTK4)");
    EXPECT_EQ(log.size(), 9u);
}

struct FailingStartCase {
    const char* failingInit;
    const char* lang;  // the system's language
    const char* stderrText;
    const char* lastLogLine;
    std::vector<std::string> cleanups;  // newest module first
};

// googletest finds this overload by argument lookup and uses it to show the parameter in its
// messages, which then name the failing start.
void PrintTo(const FailingStartCase& c, std::ostream* os) { *os << c.failingInit; }

class FailingStartTest : public StartupTest, public ::testing::WithParamInterface<FailingStartCase> {};

TEST_P(FailingStartTest, EndsWithStatusOneAndCleansUpWhatStarted) {
    const FailingStartCase& c = GetParam();
    g_failingInit = c.failingInit;
    // LC_ALL and LC_MESSAGES take precedence over LANG by the usual locale rules, so values from
    // the tester's own shell could override the language of the case.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(err, c.stderrText);
    const std::vector<std::string> log = ReadLines(m_dir.File("tolvane_gtk_debug.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.lastLogLine);
    EXPECT_EQ(out.find("Velto - Exiting"), std::string::npos);

    // Everything after the failing start is clean-up, and nothing else runs.
    std::vector<std::string> afterFailure;
    bool failed = false;
    for (const std::string& event : g_events) {
        // The push comes before the comparison, so the failing start itself is left out. With
        // Audio_Init failing, the events Network_Init, Audio_Init, Network_Cleanup leave just
        // Network_Cleanup.
        if (failed) afterFailure.push_back(event);
        if (event == c.failingInit) failed = true;
    }
    // Without this, a misspelt name in the Network_Init case would pass unnoticed: nothing would
    // be collected, and its expected list is empty too.
    ASSERT_TRUE(failed);
    EXPECT_EQ(afterFailure, c.cleanups);
}

// A module that failed to start is not cleaned up itself, so each list begins with the module
// started just before it. The languages vary so that both the Spanish and the English messages are
// covered.
const FailingStartCase kFailingStarts[] = {
    {"Network_Init", "es_ES.UTF-8", "Error al inicializar la red\n", "Network_Init failed", {}},
    {"Audio_Init", "es_ES.UTF-8", "Error al inicializar el audio\n", "Audio_Init failed", {"Network_Cleanup"}},
    {"AudioProcessing_Init(48000,2)", "en_US.UTF-8",
     "Could not start the audio processing\n",
     "AudioProcessing_Init failed",
     {"Audio_Cleanup", "Network_Cleanup"}},
    {"OpusCodec_Init(48000,2,128000)", "C.UTF-8",
     "Could not start the Opus codec\n",
     "OpusCodec_Init failed",
     {"AudioProcessing_Cleanup", "Audio_Cleanup", "Network_Cleanup"}},
};

std::string FailingStartName(const ::testing::TestParamInfo<FailingStartCase>& info) {
    const std::string init = info.param.failingInit;
    // Test names may not contain parentheses or commas, so the name is cut at the first underscore
    // or bracket: "AudioProcessing_Init(48000,2)" becomes "AudioProcessing". The results must stay
    // distinct within the suite.
    return init.substr(0, init.find_first_of("_("));
}

INSTANTIATE_TEST_SUITE_P(EachModule, FailingStartTest, ::testing::ValuesIn(kFailingStarts), FailingStartName);

}  // namespace
