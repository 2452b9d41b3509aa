// Space pictures without widgets (see space_thumbnails_state.h).
#include "ui/model/space_thumbnails_state.h"

#include <glib.h>

#include <cstring>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "platform/text.h"

/* --- Local images --- */

LocalSpaceImage g_local_space_images[kLocalSpaceImageCapacity];
int32_t g_local_space_image_count = 0;

void set_local_space_image_path(const char* space_id, const char* file_path) {
    if (!space_id || !space_id[0] || !file_path || !file_path[0]) return;
    // Forgetting comes before the search, so the decoded pictures go whether the path is replaced,
    // added or turned away by a full register.
    space_thumbnail_cache_forget_space(space_id);
    for (int i = 0; i < g_local_space_image_count; ++i) {
        if (strcmp(g_local_space_images[i].space_id, space_id) == 0) {
            Text_Copy(g_local_space_images[i].file_path, sizeof(g_local_space_images[i].file_path), file_path);
            return;
        }
    }
    // Only a new space gets this far; a known one can still change its path when all 32 entries
    // are taken.
    if (g_local_space_image_count >= kLocalSpaceImageCapacity) return;
    LocalSpaceImage& entry = g_local_space_images[g_local_space_image_count++];
    Text_Copy(entry.space_id, sizeof(entry.space_id), space_id);
    Text_Copy(entry.file_path, sizeof(entry.file_path), file_path);
}

const char* get_local_space_image_path(const char* space_id) {
    if (!space_id || !space_id[0]) return nullptr;
    for (int i = 0; i < g_local_space_image_count; ++i) {
        const LocalSpaceImage& entry = g_local_space_images[i];
        // The returned text lies inside the register, so a later path for the same space
        // overwrites it under the caller.
        if (strcmp(entry.space_id, space_id) == 0 && entry.file_path[0]) return entry.file_path;
    }
    return nullptr;
}

/* --- Backend image address --- */

namespace {

constexpr size_t kImageUrlCapacity = 1024;

int port_or_default(GUri* uri) {
    const int port = g_uri_get_port(uri);
    if (port > 0) return port;
    return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
}

bool is_absolute_web_address(const char* url) {
    // Text with any other beginning is treated as a path and joined to the backend's address.
    return strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0;
}

}  // namespace

bool urls_share_origin(const char* a, const char* b) {
    if (!a || !b) return false;
    GUri* first = g_uri_parse(a, G_URI_FLAGS_NONE, nullptr);
    GUri* second = g_uri_parse(b, G_URI_FLAGS_NONE, nullptr);
    // An address that does not parse or has no host shares an origin with nothing, not even with
    // itself. Host and scheme ignore ASCII case; path and query play no part.
    bool same = first && second && g_uri_get_host(first) && g_uri_get_host(second) &&
                g_ascii_strcasecmp(g_uri_get_scheme(first), g_uri_get_scheme(second)) == 0 &&
                g_ascii_strcasecmp(g_uri_get_host(first), g_uri_get_host(second)) == 0 &&
                port_or_default(first) == port_or_default(second);
    if (first) g_uri_unref(first);
    if (second) g_uri_unref(second);
    return same;
}

bool build_space_image_url(const HubServer& space, char* url_out, size_t capacity) {
    if (!url_out || capacity == 0) return false;
    // Emptied before the first check, so the caller finds an empty string after each later
    // failure.
    url_out[0] = '\0';
    if (!space.space_id[0] || !g_session_token[0]) return false;
    // Percent-encoding turns one byte into at most three characters, so three times the source
    // size always holds the result and its terminator.
    char token[3 * sizeof(g_session_token)];
    if (!http_escape_url_component(g_session_token, token, sizeof(token))) return false;
    // A cut address would name another resource, or cut the token.
    const size_t limit = capacity < kImageUrlCapacity ? capacity : kImageUrlCapacity;
    bool built = false;
    if (!space.image_url[0]) {
        char id[3 * sizeof(space.space_id)];
        // The id is encoded as well, so a slash or question mark in it cannot change the path.
        built = http_escape_url_component(space.space_id, id, sizeof(id)) &&
                Text_FormatWhole(url_out, limit, "%s/api/spaces/%s/image?sessionToken=%s", g_backend_url, id, token);
    } else if (!is_absolute_web_address(space.image_url)) {
        // Joined text, so the result must still name the backend: "@evil/x"
        // after "http://host:port" would hand the token to another host.
        built = Text_FormatWhole(url_out, limit, "%s%s?sessionToken=%s", g_backend_url, space.image_url, token) &&
                urls_share_origin(url_out, g_backend_url);
    } else if (urls_share_origin(space.image_url, g_backend_url)) {
        // The token is added only after the origin test; an address elsewhere falls to the last
        // branch and goes out as it stands.
        built = Text_FormatWhole(url_out, limit, "%s?sessionToken=%s", space.image_url, token);
    } else {
        built = Text_FormatWhole(url_out, limit, "%s", space.image_url);
    }
    memset(token, 0, sizeof(token));
    // A failed format or a refused origin may have left text in the buffer, which must not be used
    // as an address.
    if (!built) url_out[0] = '\0';
    return built;
}

/* --- Decoded thumbnails --- */

namespace {

struct CachedThumbnail {
    char space_id[128];
    SpaceThumbnailSource source;
    char key[512];
    void* picture;  // null: no image
    uint64_t stored;  // order of storing, for giving up the oldest
};

// Entries [0, s_count) are in use.
CachedThumbnail s_cache[kSpaceThumbnailCacheCapacity];
int s_count = 0;
uint64_t s_next_order = 1;
SpaceThumbnailRelease s_release = nullptr;

// All three parts must match, so one space can hold several entries, such as a local file and a
// backend picture. The pointer is good only until an entry is removed, since removal moves
// entries.
CachedThumbnail* find_entry(const char* space_id, SpaceThumbnailSource source, const char* key) {
    for (int i = 0; i < s_count; ++i) {
        CachedThumbnail& entry = s_cache[i];
        if (entry.source == source && strcmp(entry.space_id, space_id) == 0 && strcmp(entry.key, key) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

void release_picture(CachedThumbnail& entry) {
    if (entry.picture && s_release) s_release(entry.picture);
    entry.picture = nullptr;
}

void remove_entry(int index) {
    release_picture(s_cache[index]);
    // The last entry fills the gap, so order in the array means nothing. With 5 entries, removing
    // index 1 moves entry 4 there and leaves 4.
    s_cache[index] = s_cache[--s_count];
}

}  // namespace

void space_thumbnail_cache_set_release(SpaceThumbnailRelease release) { s_release = release; }

bool space_thumbnail_cache_find(const char* space_id, SpaceThumbnailSource source, const char* key,
                                void** picture_out) {
    if (!space_id || !key || !picture_out) return false;
    const CachedThumbnail* entry = find_entry(space_id, source, key);
    // A miss leaves picture_out untouched; only a true result makes it readable.
    if (!entry) return false;
    *picture_out = entry->picture;
    return true;
}

void space_thumbnail_cache_store(const char* space_id, SpaceThumbnailSource source, const char* key,
                                 void* picture) {
    if (!space_id || !key) {
        // Ownership passed with the call, so a picture that cannot be filed is released here
        // instead of leaking.
        if (picture && s_release) s_release(picture);
        return;
    }
    CachedThumbnail* entry = find_entry(space_id, source, key);
    // Replacing an entry needs no room, so a full cache gives one up only for a new key.
    if (!entry && s_count == kSpaceThumbnailCacheCapacity) {
        int oldest = 0;
        // The smallest order number is the oldest. Lookups do not renew it, so a picture shown
        // often can still be the one to go.
        for (int i = 1; i < s_count; ++i) oldest = s_cache[i].stored < s_cache[oldest].stored ? i : oldest;
        remove_entry(oldest);
    }
    if (!entry) {
        entry = &s_cache[s_count++];
        *entry = CachedThumbnail{};
        Text_Copy(entry->space_id, sizeof(entry->space_id), space_id);
        entry->source = source;
        Text_Copy(entry->key, sizeof(entry->key), key);
    }
    // A new entry holds null here, so this acts only on a replacement. The caller must not pass
    // the picture the entry already holds, as it would be released and then kept.
    release_picture(*entry);
    entry->picture = picture;
    entry->stored = s_next_order++;
}

void space_thumbnail_cache_forget_space(const char* space_id) {
    if (!space_id) return;
    // Walking backwards is needed because removal moves the last entry into the gap: that entry
    // has already been checked. A forward walk would skip it.
    for (int i = s_count - 1; i >= 0; --i) {
        if (strcmp(s_cache[i].space_id, space_id) == 0) remove_entry(i);
    }
}

// Taking entries from the end avoids moving others, and each picture still passes through the
// release function.
void space_thumbnail_cache_clear() {
    while (s_count > 0) remove_entry(s_count - 1);
}

int space_thumbnail_cache_count() { return s_count; }
