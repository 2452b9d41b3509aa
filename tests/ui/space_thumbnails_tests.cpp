// Space thumbnails in a real window against scripted backends: where each
// picture comes from, that a rebuild downloads nothing again, which answers
// end in the default picture, and when the token travels with a request.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "ui/flows/spaces_api.h"
#include "gtk_test_support.h"
#include "hub_test_support.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "tests/backend/scripted_http_server.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/views/space_thumbnails.h"
#include "ui/model/space_thumbnails_state.h"
#include "ui/shell/gui_shell.h"

namespace {

// Runs the space list against a local scripted HTTP server and judges each thumbnail by pointer,
// by width and by the requests the server recorded. A test scripts its replies, fills the space
// model, rebuilds the list and lets the answers arrive before it reads the rows again. The backend
// URL, the session token, the space model and the thumbnail cache are shared by the whole process,
// so the fixture clears model and cache on both sides of a test and empties the token afterwards.
class SpaceThumbnailsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The default picture is found as from the repository root.
        ASSERT_EQ(symlink(VELTO_RESOURCES_DIR, m_work.File("resources").c_str()), 0);
        // The server has to run before its base URL is copied into the global that the downloads
        // use.
        ASSERT_TRUE(m_backend.Start());
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_backend.BaseUrl().c_str());
        Text_Copy(g_session_token, sizeof(g_session_token), "tok");
        ClearHubModel();
        space_thumbnail_cache_clear();
    }
    void TearDown() override {
        space_thumbnail_cache_clear();
        ClearHubModel();
        g_session_token[0] = '\0';
    }
    // The target must include the query string, since the token is part of what is matched. Every
    // reply is labelled image/png, even JSON or a bitmap, so the header gives no hint that a body
    // is bad. The handler copies status and body because it runs after this call has returned.
    void ServeImage(const std::string& target, int status, const std::string& body) {
        m_backend.On("GET " + target, [status, body](const RecordedRequest&) {
            return HttpReply(status, body, "image/png");
        });
    }
    size_t Requests() const { return m_backend.Requests().size(); }

    ScriptedBackend m_backend;
};

// The picture a space row shows.
GdkPaintable* ThumbnailOf(int row_index) {
    // The index is not checked: the row must exist, and the tests count on rows standing in the
    // order given to HoldSpaces.
    GtkWidget* row = ListRows(g_servers_list)[row_index];
    GtkWidget* image = FindWidget(row, [](GtkWidget* w) { return GTK_IS_IMAGE(w); });
    // A named theme icon also lives in a GtkImage but has no paintable, so it gives null here, as
    // a row without an image does.
    return image && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PAINTABLE
               ? gtk_image_get_paintable(GTK_IMAGE(image))
               : nullptr;
}

// Returns a borrowed pointer for comparing identity. Sinking the floating reference makes the
// temporary widget ours, so the unref below frees it.
GdkPaintable* DefaultPicture() {
    GtkWidget* image = g_object_ref_sink(create_space_thumbnail_image(36));
    GdkPaintable* paintable = gtk_image_get_paintable(GTK_IMAGE(image));
    g_object_unref(image);
    return paintable;  // the cache keeps it alive
}

TEST_F(SpaceThumbnailsTest, PicturesComeOnceFromTheBackendAndRebuildsAskNoOne) {
    ServeImage("/api/spaces/spc-1/image?sessionToken=tok", 200, ImageBytes(64, 64));
    ServeImage("/img/2.png?sessionToken=tok", 404, "{\"error\":\"no image\"}");
    ServeImage("/img/3.png?sessionToken=tok", 200, "these bytes are no picture");
    ServeImage("/img/4.png?sessionToken=tok", 200, "");
    // Starts with a real 8x8 picture and is then padded past the limit by the size of that
    // picture, so only its length is wrong.
    ServeImage("/img/5.png?sessionToken=tok", 200, ImageBytes(8, 8) + std::string(kSpaceImageMaxBytes, '\0'));
    // A picture, but in none of the four formats a space image has.
    ServeImage("/img/6.png?sessionToken=tok", 200, ImageBytes(16, 16, 0x3366ccff, "bmp"));
    RunInsideApplication([this] {
        switch_to_hub_page();
        // The first space names no image path and so uses the address built from its id; the
        // others give a path that is resolved against the backend.
        HoldSpaces({{"spc-1", "Pictured"},
                    {"spc-2", "Missing", "member", "", "", "", "/img/2.png"},
                    {"spc-3", "Not an image", "member", "", "", "", "/img/3.png"},
                    {"spc-4", "Empty", "member", "", "", "", "/img/4.png"},
                    {"spc-5", "Oversized", "member", "", "", "", "/img/5.png"},
                    {"spc-6", "Bitmap", "member", "", "", "", "/img/6.png"}});
        refresh_hub_server_list();
        GdkPaintable* fallback = DefaultPicture();
        ASSERT_NE(fallback, nullptr);
        EXPECT_EQ(ThumbnailOf(0), fallback) << "the default stands in while the picture downloads";
        WaitForAnswers();
        // One request per space: the five that end in the default picture were asked for too.
        EXPECT_EQ(Requests(), 6u);
        GdkPaintable* pictured = ThumbnailOf(0);
        ASSERT_NE(pictured, nullptr);
        EXPECT_NE(pictured, fallback);
        for (int i = 1; i < 6; ++i) EXPECT_EQ(ThumbnailOf(i), fallback) << "space " << i;

        refresh_hub_server_list();
        refresh_hub_server_list();
        WaitForAnswers();
        EXPECT_EQ(Requests(), 6u) << "a rebuild downloads nothing again, failures included";
        // The same pointer, not merely an equal picture: the rebuilt row reuses the cached
        // paintable.
        EXPECT_EQ(ThumbnailOf(0), pictured);

        // A new space list makes them again, once.
        m_backend.On("GET /api/spaces?sessionToken=tok", 200, "[{\"id\":\"spc-1\",\"name\":\"Pictured\"}]");
        char error[256];
        // The reply lists only spc-1, so the count goes from 6 to 6 + 1 + 1 = 8 and the other five
        // spaces add nothing.
        ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
        refresh_hub_server_list();
        WaitForAnswers();
        EXPECT_EQ(Requests(), 8u);  // the list and spc-1's image
    });
}

TEST_F(SpaceThumbnailsTest, LocalFileComesFirstWhileItIsThere) {
    // The backend's picture is 32 pixels wide and the local file's 48, so the width tells which
    // source a row shows.
    ServeImage("/api/spaces/spc-1/image?sessionToken=tok", 200, ImageBytes(32, 32, 0xff0000ff));
    const std::string file = m_work.File("chosen.png");
    const std::string bytes = ImageBytes(48, 48, 0x00ff00ff);
    // The length is passed explicitly because image data may hold zero bytes, which would end a
    // plain C string early.
    ASSERT_TRUE(g_file_set_contents(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
    RunInsideApplication([&] {
        switch_to_hub_page();
        HoldSpaces({{"spc-1", "Fresh"}});
        set_local_space_image_path("spc-1", file.c_str());
        refresh_hub_server_list();
        EXPECT_EQ(Requests(), 0u) << "the local file needs no download";
        GdkPaintable* local = ThumbnailOf(0);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(local), 48);

        // The path stays set in the model; only the file goes, so the next rebuild has to notice
        // that itself.
        ASSERT_EQ(unlink(file.c_str()), 0);
        refresh_hub_server_list();
        WaitForAnswers();
        EXPECT_EQ(Requests(), 1u);
        ASSERT_NE(ThumbnailOf(0), nullptr);
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(ThumbnailOf(0)), 32) << "the backend's picture once the file is gone";
    });
}

TEST_F(SpaceThumbnailsTest, TokenGoesOnlyToTheBackendsOwnOrigin) {
    ScriptedBackend elsewhere;
    ASSERT_TRUE(elsewhere.Start());
    elsewhere.On("GET /pic.png", 200, ImageBytes(16, 16));
    ServeImage("/abs.png?sessionToken=tok", 200, ImageBytes(16, 16));
    // "localhost" names this machine too, but another origin.
    std::string other = elsewhere.BaseUrl() + "/pic.png";
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    const std::string same = m_backend.BaseUrl() + "/abs.png";
    RunInsideApplication([&] {
        switch_to_hub_page();
        HoldSpaces({{"spc-1", "Same origin", "member", "", "", "", same.c_str()},
                    {"spc-2", "Other origin", "member", "", "", "", other.c_str()}});
        refresh_hub_server_list();
        WaitForAnswers();
        // Comparing the whole list also proves that there was just one request.
        EXPECT_EQ(m_backend.Targets(), std::vector<std::string>{"GET /abs.png?sessionToken=tok"});
        EXPECT_EQ(elsewhere.Targets(), std::vector<std::string>{"GET /pic.png"});
        EXPECT_NE(ThumbnailOf(1), DefaultPicture());
    });
}

TEST_F(SpaceThumbnailsTest, WithoutTokenOrDefaultFilesTheGenericIconStands) {
    TempDir bare;
    // The default picture is looked up relative to the working directory, so an empty one hides
    // it. The guard is declared after the directory and is therefore destroyed first, while the
    // directory still exists.
    WorkingDirectoryGuard cwd(bare.Path());
    g_session_token[0] = '\0';
    // An id alone is enough for a download when there is a token, as spc-1 shows in the first
    // test.
    HubServer space{};
    Text_Copy(space.space_id, sizeof(space.space_id), "spc-1");
    // No container adopts this widget, so the test takes the floating reference itself and
    // releases it at the end.
    GtkWidget* image = g_object_ref_sink(create_space_thumbnail_for_server(&space, 36));
    EXPECT_EQ(Requests(), 0u) << "no token, no download";
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_ICON_NAME);
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(image)), "image-x-generic-symbolic");
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(image)), 36);
    g_object_unref(image);
}

}  // namespace
