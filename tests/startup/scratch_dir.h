// Test helpers for code that writes files into its working directory: a
// private temporary folder, reading files back, and running a piece of code
// (or a program) in a folder it cannot write to.
#pragma once
#include <functional>
#include <string>
#include <vector>

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Names in the folder, sorted, without "." and "..".
    std::vector<std::string> List() const;

private:
    std::string m_path;
};

bool FileExists(const std::string& path);
std::string ReadWholeFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

// Changes the working directory for the lifetime of the guard.
class WorkingDirectoryGuard {
public:
    explicit WorkingDirectoryGuard(const std::string& path);
    ~WorkingDirectoryGuard();

private:
    std::string m_previous;
};

// Makes dir unwritable for the calling process (call it in a child): a
// read-only bind mount in a private mount namespace when running as root
// (root ignores permission bits), mode 0555 otherwise. 0 on success.
int MakeDirectoryReadOnlyForThisProcess(const std::string& dir);

// Runs body in a child process whose working directory is dir, made
// unwritable for it as above. Returns the child's exit status, or -1 with *error set when the folder could
// not be made read-only.
int RunInReadOnlyDirectory(const std::string& dir, const std::function<int()>& body, std::string* error);
