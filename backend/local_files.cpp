// Local settings and session files (placeholder until the backend client lands).
#include "backend/local_files.h"

bool get_session_file_path(char*, size_t) { return false; }
bool get_settings_file_path(char*, size_t) { return false; }
void save_local_settings() {}
void load_local_settings() {}
bool save_local_session(const char*, const char*, const char*) { return false; }
bool load_local_session(char*, size_t, char*, size_t, char*, size_t) { return false; }
void clear_local_session() {}
bool try_auto_restore_session() { return false; }
