// The users pane's and the presence's records (see space_users_state.h).
#include "ui/model/space_users_state.h"

#include <glib.h>

#include <cstring>

#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/localization.h"

// Keeps the members of the shown space and the people in the user's voice room, and turns members
// into row texts. A loaded member list is stored in the per-space cache; a later visit copies it
// back while it is fresh and notifies the view only if something differs. Presence is separate: a
// room must be begun before a rebuild adds anyone, and each rebuild starts from nobody, using the
// last roster when no new one is given. The administrator mark is looked up in the space list at
// the time a row is described.
HubSpaceUser g_hub_space_users[kHubMaxSpaceUsers];
int32_t g_hub_space_user_count = 0;
char g_hub_space_users_space_id[128];

HubSpaceUsersCacheEntry g_hub_space_users_cache[kHubSpaceUsersCacheSize];
int32_t g_hub_space_users_cache_count = 0;

HubRoomPresence g_hub_room_presence[kHubMaxPresence];
int32_t g_hub_room_presence_count = 0;
char g_hub_presence_room_id[64];
bool g_hub_presence_waiting = false;

namespace {

HubSpaceUsersClock s_clock = nullptr;

// The people of the last roster passed in, kept for rebuilds without one
// (the local user's speaking changes).
HubRoomPresence s_roster_people[kHubMaxPresence];
int s_roster_people_count = 0;

// Storing and the freshness test both read this clock, so ages stay consistent only if it is not
// swapped between them.
int64_t now_microseconds() { return s_clock ? s_clock() : g_get_monotonic_time(); }

bool non_empty(const char* text) { return text && text[0]; }

int clamp_user_count(int count) { return count < 0 ? 0 : (count > kHubMaxSpaceUsers ? kHubMaxSpaceUsers : count); }

// The administrator of the space whose members are listed, or "".
const char* listed_space_admin_id() {
    if (!g_hub_space_users_space_id[0]) return "";
    for (int i = 0; i < g_hub_server_count && i < kHubMaxSpaces; ++i) {
        if (strcmp(g_hub_servers[i].space_id, g_hub_space_users_space_id) == 0) return g_hub_servers[i].admin_user_id;
    }
    return "";
}

// These marks belong to the user, not to a room: beginning or clearing a presence leaves them as
// they are.
bool s_local_muted = false;
bool s_local_deafened = false;

void add_presence(const char* name, bool speaking, bool muted, bool deafened) {
    // There is no bounds check here; callers must make sure that fewer than 33 entries are in use.
    HubRoomPresence& entry = g_hub_room_presence[g_hub_room_presence_count++];
    Text_CopyUtf8(entry.name, sizeof(entry.name), name);
    entry.speaking = speaking;
    entry.muted = muted;
    entry.deafened = deafened;
}

}  // namespace

void clear_hub_space_users_state() {
    // The rows stay in the array. The zero count hides them, and the empty id makes the notice ask
    // for a space.
    g_hub_space_user_count = 0;
    g_hub_space_users_space_id[0] = '\0';
}

/* --- The members cache --- */

int find_space_users_cache_index(const char* space_id) {
    if (!non_empty(space_id)) return -1;
    for (int i = 0; i < g_hub_space_users_cache_count && i < kHubSpaceUsersCacheSize; ++i) {
        if (strcmp(g_hub_space_users_cache[i].space_id, space_id) == 0) return i;
    }
    return -1;
}

bool load_space_users_from_cache_if_fresh(const char* space_id) {
    const int index = find_space_users_cache_index(space_id);
    if (index < 0) return false;
    const HubSpaceUsersCacheEntry& entry = g_hub_space_users_cache[index];
    // A list aged exactly 20000000 microseconds is still fresh; one microsecond more and it is
    // not.
    if (entry.stored_at <= 0 || now_microseconds() - entry.stored_at > kHubSpaceUsersFreshMicroseconds) return false;
    const int count = clamp_user_count(entry.count);
    const size_t bytes = sizeof(HubSpaceUser) * static_cast<size_t>(count);
    // Every speaking change in a room syncs the pane: the same list again
    // needs no rebuild (256 rows cost about 30 ms).
    const bool same = count == g_hub_space_user_count && strcmp(g_hub_space_users_space_id, space_id) == 0 &&
                      memcmp(g_hub_space_users, entry.users, bytes) == 0;
    if (same) return true;
    g_hub_space_user_count = count;
    memcpy(g_hub_space_users, entry.users, bytes);
    Text_Copy(g_hub_space_users_space_id, sizeof(g_hub_space_users_space_id), space_id);
    // The view is told last, when rows, count and space id already agree, because the redraw may
    // read them at once.
    hub_notify_view(HUB_MEMBERS_REPLACED);
    return true;
}

void store_current_space_users_in_cache(const char* space_id) {
    if (!non_empty(space_id)) return;
    int index = find_space_users_cache_index(space_id);
    // Once all 32 entries are taken, each further new space overwrites entry 0, and the other 31
    // stay.
    if (index < 0) index = g_hub_space_users_cache_count < kHubSpaceUsersCacheSize ? g_hub_space_users_cache_count++ : 0;
    HubSpaceUsersCacheEntry& entry = g_hub_space_users_cache[index];
    Text_Copy(entry.space_id, sizeof(entry.space_id), space_id);
    entry.stored_at = now_microseconds();
    entry.count = clamp_user_count(g_hub_space_user_count);
    // Only the counted rows are copied; older rows behind them remain but are never read, since
    // loading uses the same count.
    memcpy(entry.users, g_hub_space_users, sizeof(HubSpaceUser) * static_cast<size_t>(entry.count));
}

void space_users_set_clock_for_test(HubSpaceUsersClock clock) { s_clock = clock; }

/* --- Rows of the users pane --- */

void describe_hub_space_user(int index, bool is_local, const char* local_shown_name, bool in_voice_room,
                             HubSpaceUserRow* row) {
    *row = HubSpaceUserRow{};
    // A bad index leaves the blank row set above: empty texts and no share button.
    if (index < 0 || index >= g_hub_space_user_count || index >= kHubMaxSpaceUsers) return;
    const HubSpaceUser& user = g_hub_space_users[index];
    const char* name = user.display_name[0] ? user.display_name : (user.username[0] ? user.username : "-");
    row->is_local = is_local;
    if (row->is_local && non_empty(local_shown_name)) name = local_shown_name;
    const char* admin_id = listed_space_admin_id();
    // Both ids must be non-empty, or a member without an id would match a space without an
    // administrator.
    const bool is_admin = admin_id[0] && user.id[0] && strcmp(admin_id, user.id) == 0;
    // With the suffix "(You)", a local administrator named Ana becomes "Ana (You) <Admin>";
    // another plain member shows the name alone.
    Text_Format(row->title, sizeof(row->title), "%s%s%s%s", name, row->is_local ? " " : "",
                row->is_local ? tr("hub_you_suffix") : "", is_admin ? " <Admin>" : "");
    Text_Copy(row->detail, sizeof(row->detail), user.email[0] ? user.email : user.username);
    row->has_share_button = row->is_local && in_voice_room;
}

const char* hub_space_users_notice_key() {
    return g_hub_space_users_space_id[0] && g_hub_space_user_count == 0 ? "hub_space_users_none"
                                                                         : "hub_space_users_empty";
}

/* --- Presence in the voice room --- */

void begin_hub_room_presence(const char* room_id) {
    Text_Copy(g_hub_presence_room_id, sizeof(g_hub_presence_room_id), room_id);
    g_hub_room_presence_count = 0;
    // The kept roster must go too, or a rebuild without peers would show the previous room's
    // people in the new one.
    s_roster_people_count = 0;
}

void clear_hub_room_presence_state() { begin_hub_room_presence(""); }

void rebuild_hub_room_presence(const char* local_name, bool local_speaking, const Peer* peers, int peer_count) {
    g_hub_room_presence_count = 0;
    // Without a room the call ends with nobody listed, and peers passed in are not remembered.
    if (!g_hub_presence_room_id[0]) return;
    if (peers) {
        // An empty but non-null roster clears the kept people, unlike null, which keeps them.
        s_roster_people_count = 0;
        for (int i = 0; i < peer_count && s_roster_people_count < kHubMaxPresence; ++i) {
            // A peer without a name takes no slot, so positions in the roster can differ from
            // those in peers.
            if (!peers[i].username[0]) continue;
            HubRoomPresence& person = s_roster_people[s_roster_people_count++];
            Text_CopyUtf8(person.name, sizeof(person.name), peers[i].username);
            person.speaking = peers[i].speaking;
            person.muted = peers[i].muted;
            person.deafened = peers[i].deafened;
        }
    }
    // Added first, while the list is empty, so the local user is at index 0 and always fits.
    if (non_empty(local_name)) add_presence(local_name, local_speaking, s_local_muted, s_local_deafened);
    // The kept roster can hold 33 people, so with a named local user only the first 32 of them are
    // shown.
    for (int i = 0; i < s_roster_people_count && g_hub_room_presence_count < kHubMaxPresence; ++i) {
        const HubRoomPresence& person = s_roster_people[i];
        add_presence(person.name, person.speaking, person.muted, person.deafened);
    }
}

void set_hub_local_call_marks(bool muted, bool deafened) {
    s_local_muted = muted;
    s_local_deafened = deafened;
}
