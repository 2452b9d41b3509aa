// Runs the voice tests in a fresh temporary working directory, so that the
// diagnostic log each test reads is its own even when tests run in parallel.
#include <gtest/gtest.h>

#include "temp_dir_environment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-voice-tests"));
    return RUN_ALL_TESTS();
}
