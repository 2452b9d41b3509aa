// Runs the voice tests in a fresh temporary working directory, so that the
// diagnostic log each test reads is its own even when tests run in parallel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char directory[] = "/tmp/velto-voice-tests-XXXXXX";
    if (!mkdtemp(directory) || chdir(directory) != 0) {
        perror("voice tests: temporary working directory");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    unlink("tolvane_debug.log");
    if (chdir("/") == 0) rmdir(directory);
    return result;
}
