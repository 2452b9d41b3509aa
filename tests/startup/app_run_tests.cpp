// The real velto program in a real window (Xvfb, private session bus, private
// PulseAudio daemon): what a normal run leaves in its start-up log, the style
// sheet it picks, a start in a folder it cannot write to, and the program as
// `cmake --install` leaves it in a fresh prefix, started from outside the
// repository. Each run is ended with SIGTERM once the window is built, which
// quits the main loop so the clean-up runs as on a normal close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app_run.h"
#include "pulse_daemon.h"
#include "file_checks.h"
#include "normal_startup_log.h"
#include "temp_dir.h"

namespace {

// The program of this build, unless another is given.
AppRun RunApp(const std::string& workDir, bool readOnly, const char* program = VELTO_APP_PATH) {
    return ::RunApp(workDir, readOnly, program);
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

/* --- The installed program --- */

// The project installed into a fresh prefix, once for the suite.
class InstalledAppTest : public AppRunTest {
protected:
    static void SetUpTestSuite() {
        AppRunTest::SetUpTestSuite();
        if (HasFatalFailure() || IsSkipped()) return;
        s_prefix = new TempDir("velto-prefix");
        const std::string log = s_prefix->File("install.log");
        s_installStatus = RunToEnd({VELTO_CMAKE_COMMAND, "--install", VELTO_BUILD_DIR, "--prefix", s_prefix->Path()},
                                   log);
        s_installLog = ReadWholeFile(log);
    }
    static void TearDownTestSuite() {
        delete s_prefix;
        s_prefix = nullptr;
        AppRunTest::TearDownTestSuite();
    }
    void SetUp() override {
        AppRunTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(s_installStatus, 0) << s_installLog;
    }
    static std::string Installed(const std::string& path) { return s_prefix->File(path); }

    static TempDir* s_prefix;
    static int s_installStatus;
    static std::string s_installLog;
};

TempDir* InstalledAppTest::s_prefix = nullptr;
int InstalledAppTest::s_installStatus = -1;
std::string InstalledAppTest::s_installLog;

constexpr const char* kInstalledDataFiles[] = {"style.css", "velto-app-icon.svg", "google-auth.svg",
                                               "space-default-galaxy.svg"};

TEST_F(InstalledAppTest, EveryFileGoesWhereADesktopFindsIt) {
    const char* const files[] = {
        "bin/velto",
        "share/applications/com.tolvane.pro.desktop",
        "share/metainfo/com.tolvane.pro.metainfo.xml",
        "share/icons/hicolor/scalable/apps/com.tolvane.pro.svg",
        "share/icons/hicolor/symbolic/apps/com.tolvane.pro-symbolic.svg",
    };
    for (const char* file : files) EXPECT_TRUE(FileExists(Installed(file))) << file;
    for (const char* file : kInstalledDataFiles) EXPECT_TRUE(FileExists(Installed(std::string("share/velto/") + file))) << file;
    EXPECT_EQ(access(Installed("bin/velto").c_str(), X_OK), 0);

    // The installed desktop file and metainfo pass the desktop's own checks.
    struct Check {
        const char* tool;  // empty: not found at configure time
        std::vector<std::string> args;
    };
    const Check checks[] = {
        {VELTO_DESKTOP_FILE_VALIDATE, {Installed("share/applications/com.tolvane.pro.desktop")}},
        {VELTO_APPSTREAMCLI, {"validate", "--no-net", "--pedantic", Installed("share/metainfo/com.tolvane.pro.metainfo.xml")}},
    };
    for (const Check& check : checks) {
        if (!check.tool[0]) continue;
        std::vector<std::string> argv = {check.tool};
        argv.insert(argv.end(), check.args.begin(), check.args.end());
        TempDir out;
        EXPECT_EQ(RunToEnd(argv, out.File("out.txt")), 0) << check.tool << ": " << ReadWholeFile(out.File("out.txt"));
    }
}

// Started from a folder outside the repository, the installed program loads
// the style sheet and the pictures of its own prefix (an inotify watch sees
// each file opened), not the built-in fallback.
TEST_F(InstalledAppTest, StartedOutsideTheRepositoryItLoadsItsInstalledStyleAndIcons) {
    FileOpenWatch watch;
    for (const char* file : kInstalledDataFiles) {
        ASSERT_TRUE(watch.Add(Installed(std::string("share/velto/") + file), file)) << file;
    }

    TempDir work, data;
    setenv("APPDATA", data.Path().c_str(), 1);  // no stored session: the login page with both icons
    const AppRun run = RunApp(work.Path(), false, Installed("bin/velto").c_str());
    unsetenv("APPDATA");
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("CSS loaded from: " + Installed("share/velto/style.css") + "\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Using fallback CSS"), std::string::npos);

    const std::set<std::string> opened = watch.Opened();
    // The login page shows the application icon and the Google button's icon.
    for (const char* file : {"style.css", "velto-app-icon.svg", "google-auth.svg"}) {
        EXPECT_EQ(opened.count(file), 1u) << file << " was not opened";
    }
}

}  // namespace
