// Runs a whole test process in a fresh folder of its own, so the diagnostic
// log it writes there never mixes with that of tests running in parallel. The
// folder is removed when the process's tests are done.
//
//   ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-audio-test"));
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "temp_dir.h"

class TempWorkingDirectoryEnvironment : public ::testing::Environment {
public:
    explicit TempWorkingDirectoryEnvironment(std::string prefix, const char* parent = nullptr)
        : m_prefix(std::move(prefix)), m_parent(parent) {}

    void SetUp() override {
        m_dir = std::make_unique<TempDir>(m_prefix, m_parent);
        ASSERT_TRUE(m_dir->Made()) << "cannot make a temporary folder";
        m_inside = std::make_unique<WorkingDirectoryGuard>(m_dir->Path());
        ASSERT_TRUE(m_inside->Entered()) << "cannot work in " << m_dir->Path();
    }
    void TearDown() override {
        m_inside.reset();  // leave the folder before it is removed
        m_dir.reset();
    }

private:
    std::string m_prefix;
    const char* m_parent;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<WorkingDirectoryGuard> m_inside;
};
