// Voice nodes (see voice_nodes.h).
#include "server/voice_nodes.h"

#include "server/service_log.h"
#include "server/store.h"

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>

namespace {

// Keeps a table of the voice nodes found in the shared store and maps a room to one live node. A
// timer tick writes this instance's beat, if it is a node, then rereads the rows into g_seen.
// Lookups answer from that table without reading the store, so they can lag by a tick. They find
// nothing before Start has run or after Stop has emptied the table.
constexpr guint kBeatMs = 500;
// A node whose beat has not moved for this long is out.
constexpr gint64 kNodeTimeoutUs = 2 * G_USEC_PER_SEC;
constexpr size_t kMaxNameBytes = 32;

struct SeenNode {
    std::string address;
    int64_t beat = 0;
    // Local monotonic time at which this instance first saw the current beat, not a time taken
    // from the row.
    gint64 changedAtUs = 0;
    bool live = true;
};

std::unique_ptr<VoiceNode> g_self;
std::map<std::string, SeenNode> g_seen;
guint g_timer = 0;

// FNV-1a, then a final mix so that close inputs score far apart.
uint64_t Score(const std::string& node, const std::string& room) {
    // Instances must agree on every score, or they would send one room's members to different
    // nodes; changing a constant here moves rooms.
    uint64_t hash = 1469598103934665603ull;
    auto feed = [&hash](const std::string& text) {
        for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    };
    feed(node);
    // The zero byte keeps the pairs "ab", "c" and "a", "bc" from feeding the same bytes.
    feed(std::string(1, '\0'));
    feed(room);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    return hash ^ (hash >> 33);
}

bool IsNodeName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    for (char c : name)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

bool IsIpv4HostPort(const std::string& address) {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = address.substr(0, colon);
    // rfind splits "::1:80" into the host "::1", a valid IP address, so the colon test is what
    // refuses IPv6.
    if (!g_hostname_is_ip_address(host.c_str()) || host.find(':') != std::string::npos) return false;
    char* end = nullptr;
    long port = strtol(address.c_str() + colon + 1, &end, 10);
    return end && *end == '\0' && end != address.c_str() + colon + 1 && port >= 1 && port <= 65535;
}

void Refresh() {
    gint64 now = g_get_monotonic_time();
    std::map<std::string, SeenNode> seen;
    for (const VoiceNodeRow& row : Store_ListVoiceNodes()) {
        SeenNode node{row.address, row.beat, now, true};
        auto known = g_seen.find(row.name);
        // An unchanged beat keeps its old time: one stuck since second 10 is still live at 11.5
        // and out at 12. A row seen for the first time starts live.
        if (known != g_seen.end() && known->second.beat == row.beat) node.changedAtUs = known->second.changedAtUs;
        node.live = now - node.changedAtUs < kNodeTimeoutUs;
        bool wasLive = known != g_seen.end() && known->second.live;
        if (node.live != wasLive)
            ServiceLog("voice node %s (%s) %s", row.name.c_str(), row.address.c_str(), node.live ? "is in" : "is out");
        seen[row.name] = node;
    }
    for (const auto& gone : g_seen)
        if (!seen.count(gone.first) && gone.second.live) ServiceLog("voice node %s left", gone.first.c_str());
    g_seen = std::move(seen);
}

gboolean OnTick(gpointer) {
    if (g_self) Store_BeatVoiceNode(g_self->name, g_self->address);
    Refresh();
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool VoiceNodes_ParseOption(const std::string& text, const std::string& defaultAddress, VoiceNode* out,
                            std::string* error) {
    size_t equals = text.find('=');
    // Without '=' the length is npos and substr takes the whole text. out is filled before the
    // checks, so on false it holds the refused values.
    out->name = text.substr(0, equals);
    out->address = equals == std::string::npos ? defaultAddress : text.substr(equals + 1);
    if (!IsNodeName(out->name)) {
        *error = "bad voice node name (letters, digits, '-', '_', '.'; at most 32): " + out->name;
        return false;
    }
    if (!IsIpv4HostPort(out->address) || g_str_has_prefix(out->address.c_str(), "0.0.0.0:")) {
        *error = "bad voice node address (an IPv4 HOST:PORT that clients reach): " + out->address;
        return false;
    }
    return true;
}

const VoiceNode* VoiceNodes_Pick(const std::vector<VoiceNode>& nodes, const std::string& roomId) {
    const VoiceNode* best = nullptr;
    uint64_t bestScore = 0;
    for (const VoiceNode& node : nodes) {
        uint64_t score = Score(node.name, roomId);
        // Equal scores go to the smaller name, so the order of nodes does not matter. The !best
        // test lets even a score of 0 win.
        if (!best || score > bestScore || (score == bestScore && node.name < best->name)) {
            best = &node;
            bestScore = score;
        }
    }
    return best;
}

void VoiceNodes_Start(const VoiceNode* self) {
    if (!Store_Shared()) return;
    if (self) {
        g_self = std::make_unique<VoiceNode>(*self);
        ServiceLog("serving voice as node %s at %s", self->name.c_str(), self->address.c_str());
    }
    // The first tick runs at once, so the table is filled before Start returns rather than 500 ms
    // later.
    OnTick(nullptr);
    g_timer = g_timeout_add(kBeatMs, OnTick, nullptr);
}

void VoiceNodes_Stop() {
    if (g_timer) g_source_remove(g_timer);
    g_timer = 0;
    if (g_self) Store_DeleteVoiceNode(g_self->name);
    g_self.reset();
    g_seen.clear();
}

std::string VoiceNodes_AddressForRoom(const std::string& roomId) {
    std::vector<VoiceNode> live;
    for (const auto& entry : g_seen)
        if (entry.second.live) live.push_back({entry.first, entry.second.address});
    const VoiceNode* node = VoiceNodes_Pick(live, roomId);
    return node ? node->address : "";
}
