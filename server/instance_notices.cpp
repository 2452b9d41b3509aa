// Notices between instances (see instance_notices.h).
#include "server/instance_notices.h"

#include "server/service_log.h"
#include "server/store.h"

#include <map>

namespace {

// Routes each notice from the store's channel to the handler registered for its first word, and
// sends notices in the same form. Registration fills two global containers that the store's
// callbacks read without a lock, so handlers have to be in place before InstanceNotices_Start.
struct Kind {
    size_t wordCount = 1;
    InstanceNoticeHandler handler;
};

std::map<std::string, Kind> g_kinds;
std::vector<std::function<void()>> g_resumed;
const LogBudget kDroppedLogBudget = {20, 600};

// With count 3, "a b c d" gives "a", "b" and "c d". An empty word is refused, also at the end.
bool SplitWords(const std::string& text, size_t count, std::vector<std::string>* words) {
    size_t at = 0;
    while (words->size() + 1 < count) {
        size_t blank = text.find(' ', at);
        if (blank == std::string::npos || blank == at) return false;
        words->push_back(text.substr(at, blank - at));
        at = blank + 1;
    }
    if (at >= text.size()) return false;
    words->push_back(text.substr(at));
    return true;
}

void OnNotice(const std::string& notice) {
    size_t blank = notice.find(' ');
    auto kind = g_kinds.find(notice.substr(0, blank));
    std::vector<std::string> words;
    // The order matters: the kind must be found before its wordCount is read, and a blank must
    // exist before blank + 1 is used.
    if (kind == g_kinds.end() || blank == std::string::npos ||
        !SplitWords(notice.substr(blank + 1), kind->second.wordCount, &words)) {
        ServiceLogLimited("instance-notice", kDroppedLogBudget, "Warning: a notice of no known shape was dropped");
        return;
    }
    kind->second.handler(words);
}

void OnResumed() {
    for (auto& handler : g_resumed) handler();
}

}  // namespace

void InstanceNotices_On(const std::string& kind, size_t wordCount, InstanceNoticeHandler handler) {
    // Registering a kind again replaces its handler, while resumed handlers add up.
    g_kinds[kind] = Kind{wordCount, std::move(handler)};
}

void InstanceNotices_OnResumed(std::function<void()> handler) { g_resumed.push_back(std::move(handler)); }

bool InstanceNotices_Start() {
    if (!Store_Shared()) return true;
    if (Store_Listen(kStoreEventsChannel, OnNotice, OnResumed)) return true;
    ServiceLog("Error: cannot listen for the other instances' notices");
    return false;
}

void InstanceNotices_Publish(const std::string& kind, const std::vector<std::string>& words) {
    if (!Store_Shared()) return;
    std::string notice = kind;
    // Words are not escaped, so only the last may contain blanks and none may be empty.
    for (const std::string& word : words) notice += " " + word;
    Store_Publish(notice);
}
