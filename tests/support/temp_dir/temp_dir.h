// Temporary folders for tests: each test (or test process) writes into a fresh
// folder of its own, so parallel tests never see each other's files.
//
//   TempDir dir("velto-files");               // $TMPDIR/velto-files-XXXXXX
//   ASSERT_TRUE(dir.Made());
//   WorkingDirectoryGuard inside(dir.Path()); // back to the old folder on exit
#pragma once
#include <string>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on
// destruction unless Keep() was called. A test that binds a Unix socket in it
// passes parent "/tmp", as socket paths must stay short.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "velto-test", const char* parent = nullptr);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // False when the folder could not be made; Path() is empty then.
    bool Made() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Names in the folder, sorted, without "." and "..".
    std::vector<std::string> List() const;
    // Leaves the folder in place for a look after the test.
    void Keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};

// Changes the working directory for the lifetime of the guard.
class WorkingDirectoryGuard {
public:
    explicit WorkingDirectoryGuard(const std::string& path);
    ~WorkingDirectoryGuard();
    WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
    WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

    // False when the chdir failed (the working directory is unchanged then).
    bool Entered() const { return !m_previous.empty(); }

private:
    std::string m_previous;
};
