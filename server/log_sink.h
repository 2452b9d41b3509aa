// Where the service's log lines go: standard error, with a level, and the
// log file named by --log-file. Under systemd the level travels as the
// journal's "<N>" prefix (the journal adds its own time stamp); otherwise
// each line is "TIME [level] text". Safe to call from any thread; needs no
// GLib, so the voice server's threads write through it too.
#pragma once
#include <string>

enum class LogLevel { Info, Warning, Error };

// Lines that begin "Error: " or "Warning: " (or the voice server's "voice
// error: ") are errors or warnings; the rest are information.
LogLevel LogSink_LevelOf(const char* text);
const char* LogSink_LevelName(LogLevel level);

// One line, without its newline.
void LogSink_Write(const char* text);

// Appends every later line to path too (made with mode 0640). False with the
// reason when it cannot be opened; the previous file, if any, stays in use.
bool LogSink_OpenFile(const std::string& path, std::string* error);
// Opens the log file again under its name, after a log rotation moved the
// old one away. True when there is no log file.
bool LogSink_ReopenFile(std::string* error);
void LogSink_CloseFile();
