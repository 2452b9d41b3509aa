// Recording stand-in for the GUI facade: the core tests link it instead of
// the GTK user interface and read back what the core asked the UI to do, and
// from which thread.
#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/peer.h"

struct FakeGuiMessage {
    std::string title;
    std::string detail;
    int kind;
};

struct FakeGui {
    std::mutex mutex;
    std::thread::id uiThread;  // the thread that called Reset
    std::vector<std::vector<Peer>> peerLists;
    std::vector<int> states;
    std::vector<FakeGuiMessage> messages;
    float audioLevel = 0.0f;
    int callsOffUiThread = 0;  // widget-touching calls made from another thread
};

extern FakeGui g_fakeGui;

// Clears every record and makes the calling thread the UI thread.
void FakeGui_Reset();
// Names of the peers of the last roster update, in order ("" when none yet).
std::vector<std::string> FakeGui_LastPeerNames();
