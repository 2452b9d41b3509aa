// Test helpers for code that writes files into its working directory: reading
// files back, and running a piece of code (or a program) in a folder it cannot
// write to. The folders themselves come from temp_dir.h.
#pragma once
#include <functional>
#include <string>
#include <vector>

bool FileExists(const std::string& path);
std::string ReadWholeFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
// The regular files directly in these folders whose bytes contain text (a
// secret that must not be written down, say); missing folders are skipped.
std::vector<std::string> FilesHolding(const std::vector<std::string>& folders, const std::string& text);

// Makes dir unwritable for the calling process (call it in a child): a
// read-only bind mount in a private mount namespace when running as root
// (root ignores permission bits), mode 0555 otherwise. 0 on success.
int MakeDirectoryReadOnlyForThisProcess(const std::string& dir);

// Runs body in a child process whose working directory is dir, made
// unwritable for it as above. Returns the child's exit status, or -1 with *error set when the folder could
// not be made read-only.
int RunInReadOnlyDirectory(const std::string& dir, const std::function<int()>& body, std::string* error);
