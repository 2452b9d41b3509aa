// The signed-in user's spaces on the REST backend: the list (with the spaces
// the user is invited to), creating a space with an optional image, joining
// one with an invitation code, and the members of a space. Each call blocks
// the UI thread for its exchanges, writes the hub's records
// (ui/model/space_list_state.h, ui/model/space_users_state.h), tells the hub page
// to redraw them (hub_notify_view), and returns false with a text for the
// user in error_out (callers use 256 bytes). After a change the list is
// loaded again: the service stays the source of truth.
#pragma once
#include <cstddef>

#include "backend/api_call.h"

// Replaces the space list (nothing selected afterwards); a failure keeps the
// list and the selection as they were.
bool backend_load_spaces(char* error_out, size_t error_cap);
// name: sanitized by the caller. image_base64 and image_mime may be null or
// empty (no image). Reloads the list on success.
bool backend_create_space(const char* name, const char* image_base64, const char* image_mime, char* error_out,
                          size_t error_cap);
// Reads an image file for a new space: PNG, JPEG, WebP or GIF of 1 byte to
// 5 MB. *base64_out gets a new text that the caller frees with g_free (null
// on failure); error_out may be null.
bool load_space_image_as_base64(const char* path, char** base64_out, char* mime_out, size_t mime_cap,
                                char* error_out, size_t error_cap);
// code: sanitized by the caller. Reloads the list and selects the joined
// space (with its rooms loaded) when the answer names it.
bool backend_join_space_by_code(const char* code, char* error_out, size_t error_cap);
// Replaces the users list with the space's members and caches it; a failure
// keeps the list as it was.
bool backend_load_space_members(const char* space_id, char* error_out, size_t error_cap);

// The same calls off the UI thread: the exchanges run on a request thread
// of the lane, the records are written and done is called on the UI thread
// when the answer arrives (neither happens when the lane or the sign-in
// moved on). Each reload follows the answer before it, as above.
void backend_load_spaces_async(RequestLane& lane, BackendDone done);
void backend_create_space_async(RequestLane& lane, const char* name, const char* image_base64,
                                const char* image_mime, BackendDone done);
void backend_join_space_by_code_async(RequestLane& lane, const char* code, BackendDone done);
void backend_load_space_members_async(RequestLane& lane, const char* space_id, BackendDone done);

// Image files of more than this many bytes are refused.
constexpr size_t kSpaceImageMaxBytes = 5242880;
