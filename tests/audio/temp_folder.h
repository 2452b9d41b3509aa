// Runs a test process in a fresh folder of its own, so the diagnostic log it
// writes there never mixes with that of tests running in parallel. The folder
// is removed when the process's tests are done.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/velto-audio-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        ASSERT_EQ(chdir(pattern), 0);
    }
    void TearDown() override {
        if (m_folder.empty() || chdir("/") != 0) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::string m_folder;
};
