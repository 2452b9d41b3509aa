// The real velto program in a real window (Xvfb, private session bus, private
// PulseAudio daemon): what a normal run leaves in its start-up log, the style
// sheet it picks, and a start in a folder it cannot write to. Each run is
// ended with SIGTERM once the window is built, which quits the main loop so
// the clean-up runs as on a normal close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pulse_daemon.h"
#include "file_checks.h"
#include "normal_startup_log.h"
#include "stop_child.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct AppRun {
    int exitStatus = -1;  // -1: did not exit by itself
    std::string out;
    std::string err;
};

// Starts velto in workDir (optionally made read-only for it), waits for the
// window to be built, asks it to quit and collects what it printed.
AppRun RunApp(const std::string& workDir, bool readOnly) {
    TempDir outputs;
    const std::string outPath = outputs.File("stdout.txt");
    const std::string errPath = outputs.File("stderr.txt");
    AppRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(120);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (readOnly && MakeDirectoryReadOnlyForThisProcess(workDir) != 0) _exit(121);
        if (chdir(workDir.c_str()) != 0) _exit(122);
        execl(VELTO_APP_PATH, "velto", static_cast<char*>(nullptr));
        _exit(123);
    }
    if (child < 0) return run;

    // The style sheet line is printed while the window is being built.
    int status = 0;
    bool exited = false;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        const std::string out = ReadWholeFile(outPath);
        if (out.find("CSS") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the window reach the screen
        exited = StopChildProcess(child, 10000, &status);
    }
    if (exited && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}

class AppRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!getenv("DISPLAY")) {
            const char* ci = getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "no display in CI: run under xvfb-run";
            GTEST_SKIP() << "no display";
        }
        s_pulse = new PulseDaemon();
        std::string error;
        ASSERT_TRUE(s_pulse->Start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete s_pulse;
        s_pulse = nullptr;
    }
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    }

    static PulseDaemon* s_pulse;
};

PulseDaemon* AppRunTest::s_pulse = nullptr;

TEST_F(AppRunTest, NormalRunLeavesNineLineStartupLog) {
    TempDir work;
    const AppRun run = RunApp(work.Path(), false);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    EXPECT_EQ(ReadLines(work.File("tolvane_gtk_debug.log")), kNormalStartupLog);
    EXPECT_EQ(run.out.rfind("========================================\nVelto - Starting (GTK4)\n"
                            "========================================\n",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("Velto - Exiting\n"), std::string::npos) << run.out;
    EXPECT_NE(ReadWholeFile(work.File("hub_click_debug.log")).find("] [HUB][LOG] GUI_Init start\n"),
              std::string::npos);
}

TEST_F(AppRunTest, StyleSheetComesFromResourcesOrTheBuiltInFallback) {
    struct Case {
        bool withResources;
        const char* expectedLine;
    };
    for (const Case& c : {Case{false, "Using fallback CSS\n"}, Case{true, "CSS loaded from: resources/style.css\n"}}) {
        TempDir work;
        if (c.withResources) {
            ASSERT_EQ(symlink(VELTO_RESOURCES_DIR, work.File("resources").c_str()), 0);
        }
        const AppRun run = RunApp(work.Path(), false);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find(c.expectedLine), std::string::npos) << run.out;
    }
}

TEST_F(AppRunTest, UnwritableWorkingDirectoryStartsWithoutLogFiles) {
    TempDir work;
    const AppRun run = RunApp(work.Path(), true);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Using fallback CSS"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Velto - Exiting"), std::string::npos) << run.out;
    EXPECT_TRUE(work.List().empty());
}

}  // namespace
