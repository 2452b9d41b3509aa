// Moves a test process into a fresh folder of its own, so the diagnostic log
// it writes there never mixes with that of tests running in parallel.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

inline void EnterTempFolder() {
    char pattern[] = "/tmp/velto-audio-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
}

// For suites that log but need no other set-up.
class TempFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EnterTempFolder(); }
};
