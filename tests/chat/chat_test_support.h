// What the chat tests share. The test's own thread plays the UI thread: it
// runs the default main context to receive the connection's events, which a
// recorder applies to the hub chat state as the chat panel does. The hub's
// selected space comes from here until the hub provides it.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "chat/chat_ws_events.h"

// Runs the default main context until condition holds (true) or timeoutMs pass.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs);
void PumpFor(int ms);

using Clock = std::chrono::steady_clock;
inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The space the hub has selected ("" for none).
void SelectSpace(const std::string& spaceId);
// The identity and endpoint the connection uses.
void SignIn(const std::string& wsUrl, const std::string& token, const std::string& userId,
            const std::string& username, const std::string& displayName = "");

// The hub log of this process's working directory, and how often text occurs in it.
std::string ReadHubLog();
int CountInHubLog(const std::string& text);

// Every event the connection delivered to the UI thread, in order.
struct ChatEvents {
    int rooms = 0;
    std::vector<ChatWsMessageEvent> messages;
    std::vector<std::string> historyPayloads;
    std::vector<ChatWsStreamStatusEvent> streams;
};
// Registers the recorder (which also applies each event to the hub chat
// state) and empties what it recorded.
ChatEvents& RecordChatEvents();

// The chat list as the state holds it: "<header>|<text>" per row, top to bottom.
std::vector<std::string> ChatRows();
// Rows whose text is text.
int CountRowsWithText(const std::string& text);

// Stops the connection and forgets the hub chat state, for the next test.
void ResetChat();
