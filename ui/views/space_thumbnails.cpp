// Space pictures (see space_thumbnails.h). UI thread only.
#include "ui/views/space_thumbnails.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "backend/auth_api.h"
#include "backend/http_client.h"
#include "backend/request_queue.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"
#include "ui/model/space_thumbnails_state.h"
#include "ui/kit/ui_kit.h"

namespace {

// Pictures are decoded at most this large (the list shows 36 pixels, twice
// that on a dense screen); larger images are scaled while they load.
constexpr int kDecodedSize = 96;
// An image that would need more pixels than this to decode is not one a
// space carries (uploads are at most 5 MB): it is refused before decoding.
constexpr int64_t kMaxSourcePixels = 4096 * 4096;
constexpr size_t kDecodeChunk = 16384;

struct DecodeLimits {
    bool too_large = false;
};

void on_image_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* limits = static_cast<DecodeLimits*>(data);
    if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxSourcePixels) {
        limits->too_large = true;
        return;
    }
    const int longest = width > height ? width : height;
    if (longest <= kDecodedSize) return;
    gdk_pixbuf_loader_set_size(loader, width * kDecodedSize / longest > 0 ? width * kDecodedSize / longest : 1,
                               height * kDecodedSize / longest > 0 ? height * kDecodedSize / longest : 1);
}

// The loader for the four formats a space image may have, told by the
// bytes themselves; no other image decoder ever sees what a server sent.
const char* image_format_of(const uint8_t* data, size_t length) {
    auto starts = [&](size_t offset, const char* magic, size_t size) {
        return length >= offset + size && memcmp(data + offset, magic, size) == 0;
    };
    if (starts(0, "\x89PNG\r\n\x1a\n", 8)) return "png";
    if (starts(0, "\xff\xd8\xff", 3)) return "jpeg";
    if (starts(0, "GIF87a", 6) || starts(0, "GIF89a", 6)) return "gif";
    if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return "webp";
    return nullptr;
}

// A texture of the image bytes, or null for bytes that are no space image
// (another format, none at all, more than 5 MB, or too many pixels).
GdkTexture* decode_picture(const uint8_t* data, size_t length) {
    if (!data || length == 0 || length > kSpaceImageMaxBytes) return nullptr;
    const char* format = image_format_of(data, length);
    GdkPixbufLoader* loader = format ? gdk_pixbuf_loader_new_with_type(format, nullptr) : nullptr;
    if (!loader) return nullptr;  // not one of the four, or no decoder installed for it
    DecodeLimits limits;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_image_size_prepared), &limits);
    // In pieces, so that a huge image stops as soon as its size is known.
    bool written = true;
    for (size_t offset = 0; offset < length && written && !limits.too_large; offset += kDecodeChunk) {
        const size_t piece = length - offset < kDecodeChunk ? length - offset : kDecodeChunk;
        written = gdk_pixbuf_loader_write(loader, data + offset, piece, nullptr);
    }
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed && !limits.too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    GdkTexture* texture = pixbuf ? gdk_texture_new_for_pixbuf(pixbuf) : nullptr;
    g_object_unref(loader);
    return texture;
}

void release_picture(void* picture) { g_object_unref(picture); }

GtkWidget* image_of(GdkTexture* texture, int size) {
    GtkWidget* image = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
    gtk_image_set_pixel_size(GTK_IMAGE(image), size);
    gtk_widget_set_size_request(image, size, size);
    return image;
}

// The cached picture of a source, made with load on the first ask; null for
// "no image". The cache owns what it holds.
template <typename Load>
GdkTexture* cached_picture(const HubServer& space, SpaceThumbnailSource source, const char* key, Load load) {
    void* picture = nullptr;
    if (space_thumbnail_cache_find(space.space_id, source, key, &picture)) return static_cast<GdkTexture*>(picture);
    GdkTexture* texture = load();
    space_thumbnail_cache_set_release(release_picture);
    space_thumbnail_cache_store(space.space_id, source, key, texture);
    return texture;
}

GdkTexture* picture_of_local_file(const char* path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path, &contents, &length, nullptr)) return nullptr;
    GdkTexture* texture = decode_picture(reinterpret_cast<const uint8_t*>(contents), length);
    g_free(contents);
    return texture;
}

/* --- Downloads --- */

// The downloads of the space pictures; their answers land in the cache and
// the list is drawn again. A picture under way is not asked for twice in
// one sign-in (the value is the sign-in's generation when it was asked).
RequestLane s_picture_lane;
std::map<std::string, uint64_t> s_pictures_under_way;

struct PictureDownload {
    std::string url;  // may carry the token: wiped
    std::string space_id;
    std::string key;
    uint32_t status = 0;
    uint8_t* body = nullptr;
    size_t length = 0;
    bool received = false;
    ~PictureDownload() {
        std::fill(url.begin(), url.end(), '\0');
        free(body);
    }
};

// Downloads the space's image on a request thread unless that is under way;
// the cache gets the picture (or "no image") when the answer arrives.
void download_picture(const HubServer& space) {
    const std::string under_way_key = std::string(space.space_id) + "\n" + space.image_url;
    auto found = s_pictures_under_way.find(under_way_key);
    if (found != s_pictures_under_way.end() && found->second == RequestQueue_Session()) return;
    char url[1024];
    if (!build_space_image_url(space, url, sizeof(url))) {
        space_thumbnail_cache_set_release(release_picture);
        space_thumbnail_cache_store(space.space_id, SPACE_THUMBNAIL_BACKEND, space.image_url, nullptr);
        return;
    }
    auto download = std::make_shared<PictureDownload>();
    download->url = url;
    memset(url, 0, sizeof(url));
    download->space_id = space.space_id;
    download->key = space.image_url;
    s_pictures_under_way[under_way_key] = RequestQueue_Session();
    RequestQueue_Submit(
        s_picture_lane,
        [download] {
            download->received =
                http_get_binary(download->url.c_str(), &download->status, &download->body, &download->length);
        },
        [download, under_way_key] {
            s_pictures_under_way.erase(under_way_key);
            GdkTexture* texture = download->received && download->status == 200
                                      ? decode_picture(download->body, download->length)
                                      : nullptr;
            space_thumbnail_cache_set_release(release_picture);
            space_thumbnail_cache_store(download->space_id.c_str(), SPACE_THUMBNAIL_BACKEND, download->key.c_str(),
                                        texture);
            if (texture) hub_notify_view(HUB_LIST_CHANGED);
        });
}

// The default picture, decoded once per file found.
GdkTexture* default_picture(const char* path) {
    static GdkTexture* s_texture = nullptr;
    static char s_path[512] = "";
    if (s_texture && strcmp(s_path, path) == 0) return s_texture;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path, kDecodedSize, kDecodedSize, nullptr);
    if (!pixbuf) return nullptr;
    if (s_texture) g_object_unref(s_texture);
    s_texture = gdk_texture_new_for_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    Text_Copy(s_path, sizeof(s_path), path);
    return s_texture;
}

}  // namespace

GtkWidget* create_space_thumbnail_image(int size) {
    UI_ASSERT_UI_THREAD();
    char path[512];
    GdkTexture* texture = ui_find_resource("space-default-galaxy.svg", path, sizeof(path)) ? default_picture(path)
                                                                                          : nullptr;
    if (texture) return image_of(texture, size);
    GtkWidget* icon = gtk_image_new_from_icon_name("image-x-generic-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), size);
    return icon;
}

GtkWidget* create_space_thumbnail_for_server(const HubServer* space, int size) {
    UI_ASSERT_UI_THREAD();
    if (!space) return create_space_thumbnail_image(size);
    // A file chosen on this computer, while it is there.
    const char* local = get_local_space_image_path(space->space_id);
    if (local && g_file_test(local, G_FILE_TEST_EXISTS)) {
        if (GdkTexture* texture = cached_picture(*space, SPACE_THUMBNAIL_LOCAL_FILE, local,
                                                 [local] { return picture_of_local_file(local); })) {
            return image_of(texture, size);
        }
    }
    if (space->space_id[0] && g_session_token[0]) {
        // The first time the default stands in while the picture downloads.
        void* picture = nullptr;
        if (!space_thumbnail_cache_find(space->space_id, SPACE_THUMBNAIL_BACKEND, space->image_url, &picture)) {
            download_picture(*space);
        } else if (picture) {
            return image_of(static_cast<GdkTexture*>(picture), size);
        }
    }
    return create_space_thumbnail_image(size);
}
