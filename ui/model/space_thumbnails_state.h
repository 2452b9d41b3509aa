// Space pictures without widgets: the register of local image files chosen
// when a space was created, the address of a space's image on the backend
// (and whether it may carry the session token), and the thumbnails decoded
// in this run, kept so that a rebuild of the hub list asks no one again.
// space_thumbnails.h makes the widgets. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/model/space_list_state.h"

/* --- Local images --- */

constexpr int kLocalSpaceImageCapacity = 32;

struct LocalSpaceImage {
    char space_id[128];
    char file_path[512];
};

// Entries are appended and never removed; a path can be replaced. Memory
// only: the register outlives a logout, not the program.
extern LocalSpaceImage g_local_space_images[kLocalSpaceImageCapacity];
extern int32_t g_local_space_image_count;

// Remembers the file for the space (a full register ignores new spaces) and
// forgets the space's decoded thumbnails, so the next rebuild shows the file.
void set_local_space_image_path(const char* space_id, const char* file_path);
// The file remembered for the space, or null.
const char* get_local_space_image_path(const char* space_id);

/* --- Backend image address --- */

// The address of the space's image, at most 1023 bytes:
//   no image_url:            <backend>/api/spaces/<id>/image?sessionToken=<token>
//   relative image_url:      <backend><image_url>?sessionToken=<token>
//   image_url on the backend's origin (scheme, host and port alike):
//                            <image_url>?sessionToken=<token>
//   image_url elsewhere:     <image_url>, without the token.
// Ids and the token are percent-encoded. False (no download) without a space
// id or a session token, when the address does not fit, and when a relative
// image_url would leave the backend's origin (as "@host/x" would).
bool build_space_image_url(const HubServer& space, char* url_out, size_t capacity);
// Same scheme, host and port (the scheme's default port when none is given).
bool urls_share_origin(const char* a, const char* b);

/* --- Decoded thumbnails --- */

constexpr int kSpaceThumbnailCacheCapacity = 64;

enum SpaceThumbnailSource {
    SPACE_THUMBNAIL_LOCAL_FILE,  // key: the file path
    SPACE_THUMBNAIL_BACKEND,     // key: the space's image_url (may be empty)
};

// The owner of the pictures (a texture on the GTK side) releases them.
typedef void (*SpaceThumbnailRelease)(void* picture);
void space_thumbnail_cache_set_release(SpaceThumbnailRelease release);

// True when the cache has an answer for this space and source: *picture_out
// is the picture (still owned by the cache), or null for "no image" (a
// failed download, which stands until the cache is cleared).
bool space_thumbnail_cache_find(const char* space_id, SpaceThumbnailSource source, const char* key,
                                void** picture_out);
// Takes ownership of picture (null records "no image"); replaces an entry
// with the same key. A full cache gives up its oldest entry.
void space_thumbnail_cache_store(const char* space_id, SpaceThumbnailSource source, const char* key,
                                 void* picture);
void space_thumbnail_cache_forget_space(const char* space_id);
// Called when a new space list arrives.
void space_thumbnail_cache_clear();
int space_thumbnail_cache_count();
