// The hub's diagnostic logs in the working directory: "hub_click_debug.log",
// one time-stamped line per hub, chat-connection or selection event (echoed
// to standard output), and "chat_history_recovery.log", every chat history
// page received. Each entry opens, appends and closes the file, so the logs
// can be read while the program runs. Never pass tokens or message texts.
#pragma once

void append_hub_click_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void append_chat_history_raw_log(const char* roomId, const char* page, bool prepend, bool applied);
// Non-overlapping occurrences of needle in text; 0 when either is null or the needle is empty.
int count_json_field_occurrences(const char* text, const char* needle);
