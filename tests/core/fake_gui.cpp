// Recording GUI facade for the core tests.
#include "tests/core/fake_gui.h"

#include "ui/shell/gui_gtk.h"

// The facade functions take one mutex and store their arguments in this single shared record,
// which tests read back afterwards. FakeGui_Reset must run first, on the thread that is to count
// as the UI thread, because NoteThread compares callers with it.
FakeGui g_fakeGui;

void FakeGui_Reset() {
    std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
    g_fakeGui.uiThread = std::this_thread::get_id();
    g_fakeGui.peerLists.clear();
    g_fakeGui.states.clear();
    g_fakeGui.messages.clear();
    g_fakeGui.audioLevel = 0.0f;
    g_fakeGui.callsOffUiThread = 0;
}

std::vector<std::string> FakeGui_LastPeerNames() {
    std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
    std::vector<std::string> names;
    if (!g_fakeGui.peerLists.empty()) {
        for (const Peer& peer : g_fakeGui.peerLists.back()) names.emplace_back(peer.username);
    }
    return names;
}

// Call it with the mutex held, since the counter is a plain int.
static void NoteThread() {
    if (std::this_thread::get_id() != g_fakeGui.uiThread) ++g_fakeGui.callsOffUiThread;
}

void GUI_UpdateConnectionState(int state) {
    std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
    NoteThread();
    g_fakeGui.states.push_back(state);
}

// Keeps just the latest level and skips NoteThread, so a call from another thread is not counted.
void GUI_UpdateAudioLevel(float level) {
    std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
    g_fakeGui.audioLevel = level;
}

void GUI_UpdatePeerList(const Peer* peers, int count) {
    std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
    NoteThread();
    // Copies the range; a count of 0 still adds an empty list, which counts as an update.
    g_fakeGui.peerLists.emplace_back(peers, peers + count);
}

void GUI_ShowMessage(const char* title, const char* detail, int kind) {
    std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
    NoteThread();
    g_fakeGui.messages.push_back({title ? title : "", detail ? detail : "", kind});
}

