// Notices between the velto-server instances that share a store: one
// PostgreSQL channel, each notice one line "<kind> <word> ... <rest>" that
// names rows or keys, never carries what the rows hold (the receiver reads
// them). Every instance gets every notice, its own included. A module
// registers the kinds it handles before the listening starts; notices of
// no registered kind, or with too few words, are logged and dropped. Over
// an unshared store nothing is sent or received. Main loop only.
#pragma once
#include <functional>
#include <string>
#include <vector>

// words: the notice split at its first wordCount - 1 blanks (the last word
// keeps the rest, blanks included).
using InstanceNoticeHandler = std::function<void(const std::vector<std::string>& words)>;
void InstanceNotices_On(const std::string& kind, size_t wordCount, InstanceNoticeHandler handler);
// After the listening connection came back from a loss: notices sent
// meanwhile may be missed.
void InstanceNotices_OnResumed(std::function<void()> handler);
// Starts listening (a shared store only); false when that cannot start.
bool InstanceNotices_Start();
// Sends "<kind> <words joined by blanks>" at once (nothing when unshared).
void InstanceNotices_Publish(const std::string& kind, const std::vector<std::string>& words);
