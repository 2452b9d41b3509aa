// Space pictures without a display: the backend image address and when it
// carries the token, the local-image register, and the decoded-thumbnail
// cache's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "platform/text.h"
#include "ui/model/space_thumbnails_state.h"

namespace {

// Checks three parts of the space pictures: the image address and whether the session token goes
// with it, the register that ties a space to a local file, and the cache of decoded pictures. The
// fixture sets a known backend address and token, and hooks CountRelease into the cache so that
// tests can count the pictures it gives up. The cache takes untyped pointers, so plain ints stand
// for pictures. Register and cache are linked: registering a file for a space drops that space's
// cached pictures.
HubServer SpaceWith(const char* id, const char* image_url) {
    HubServer space{};
    Text_Copy(space.space_id, sizeof(space.space_id), id);
    Text_Copy(space.image_url, sizeof(space.image_url), image_url);
    return space;
}

class SpaceThumbnailsStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Text_Copy(g_backend_url, sizeof(g_backend_url), "http://chat.example.com:8080");
        Text_Copy(g_session_token, sizeof(g_session_token), "tok123");
        space_thumbnail_cache_set_release(CountRelease);
        s_released = 0;
    }
    void TearDown() override {
        // Cleared while the hook is still installed, so that any release this causes still reaches
        // CountRelease.
        space_thumbnail_cache_clear();
        space_thumbnail_cache_set_release(nullptr);
        g_session_token[0] = '\0';
    }
    // Static so that it can be passed as a plain function, which makes the counter static too. It
    // must not read through the pointer: TearDown clears the cache when the test's local pictures
    // are already gone.
    static void CountRelease(void*) { ++s_released; }
    static int s_released;
};
int SpaceThumbnailsStateTest::s_released = 0;

// Turns a refusal into "(none)", so one table can hold built addresses and refusals alike. The
// buffer is read only when the builder returns true.
std::string UrlOf(const HubServer& space) {
    char url[1024];
    return build_space_image_url(space, url, sizeof(url)) ? url : "(none)";
}

TEST_F(SpaceThumbnailsStateTest, ImageAddressFollowsTheFourRulesWithAnExactOrigin) {
    // An empty image address is made up from the space id, a path is joined to the backend, and a
    // full address is kept as written. The token is added only if scheme, host and port all match
    // the backend: port 9090 against 8080 gets none, while CHAT equals chat because case does not
    // count in a host. In the second row the blank and the slash of the id become %20 and %2F, so
    // the id stays one path segment. The ids "" and ".." give no address.
    const struct {
        const char* id;
        const char* image_url;
        const char* url;
    } cases[] = {
        {"spc-1", "", "http://chat.example.com:8080/api/spaces/spc-1/image?sessionToken=tok123"},
        {"spc 1/x", "", "http://chat.example.com:8080/api/spaces/spc%201%2Fx/image?sessionToken=tok123"},
        {"spc-1", "/api/spaces/spc-1/image", "http://chat.example.com:8080/api/spaces/spc-1/image?sessionToken=tok123"},
        {"spc-1", "http://chat.example.com:8080/img/1.png", "http://chat.example.com:8080/img/1.png?sessionToken=tok123"},
        {"spc-1", "http://CHAT.example.com:8080/i.png", "http://CHAT.example.com:8080/i.png?sessionToken=tok123"},
        // Another port, scheme or host, or a host that only begins with ours: no token.
        {"spc-1", "http://chat.example.com:9090/i.png", "http://chat.example.com:9090/i.png"},
        {"spc-1", "https://chat.example.com:8080/i.png", "https://chat.example.com:8080/i.png"},
        {"spc-1", "http://chat.example.com/i.png", "http://chat.example.com/i.png"},
        {"spc-1", "http://chat.example.com.evil.net:8080/i.png", "http://chat.example.com.evil.net:8080/i.png"},
        {"spc-1", "http://chat.example.comx:8080/i.png", "http://chat.example.comx:8080/i.png"},
        // A relative address that would leave the backend is not asked at all.
        {"spc-1", "@evil.net/i.png", "(none)"},
        {"spc-1", ".evil.net/i.png", "(none)"},
        {"", "", "(none)"},
        {"..", "", "(none)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlOf(SpaceWith(c.id, c.image_url)), c.url) << "id '" << c.id << "' imageUrl '" << c.image_url << "'";
    }

    // Default ports count as given.
    Text_Copy(g_backend_url, sizeof(g_backend_url), "https://chat.example.com");
    // The backend now names no port, which for https means 443. An address that spells out :443
    // has the same origin and gets the token, and its port stays in the text.
    EXPECT_EQ(UrlOf(SpaceWith("s", "https://chat.example.com:443/i.png")),
              "https://chat.example.com:443/i.png?sessionToken=tok123");
    // Same host, but http differs in scheme and in default port (80), so there is no token.
    EXPECT_EQ(UrlOf(SpaceWith("s", "http://chat.example.com/i.png")), "http://chat.example.com/i.png");

    g_session_token[0] = '\0';
    EXPECT_EQ(UrlOf(SpaceWith("spc-1", "")), "(none)") << "no token, no download";
}

TEST_F(SpaceThumbnailsStateTest, AddressThatWouldNotFitIsNotCut) {
    // The path alone has 251 characters, so with the 28 of the backend address the result cannot
    // fit 64 bytes, while 1024 leaves plenty of room.
    const std::string longPath = "/" + std::string(250, 'a');
    HubServer space = SpaceWith("spc-1", longPath.c_str());
    // Starts with text, so the empty string checked below must have been written by the builder: a
    // failure leaves no old or partial address behind.
    char small[64] = "stale";
    EXPECT_FALSE(build_space_image_url(space, small, sizeof(small)));
    EXPECT_STREQ(small, "");
    char url[1024];
    EXPECT_TRUE(build_space_image_url(space, url, sizeof(url)));
}

TEST_F(SpaceThumbnailsStateTest, RegisterKeepsOneFilePerSpaceAndThirtyTwoSpaces) {
    // The register is global and the fixture does not empty it, so the counts are taken relative
    // to what is already there.
    const int before = g_local_space_image_count;
    set_local_space_image_path("", "/tmp/a.png");
    set_local_space_image_path("spc-x", "");
    set_local_space_image_path(nullptr, "/tmp/a.png");
    EXPECT_EQ(g_local_space_image_count, before);
    EXPECT_EQ(get_local_space_image_path("spc-x"), nullptr);
    EXPECT_EQ(get_local_space_image_path(""), nullptr);

    set_local_space_image_path("spc-x", "/tmp/a.png");
    // The second path replaces the first in the same entry, so the two calls raise the count by
    // one.
    set_local_space_image_path("spc-x", "/tmp/b.png");
    EXPECT_STREQ(get_local_space_image_path("spc-x"), "/tmp/b.png");
    EXPECT_EQ(g_local_space_image_count, before + 1);

    // Goes one id past the capacity. If only spc-x was there, ids 1 to 31 bring the count to 32
    // and id 32 is turned away; no older space makes room for it.
    for (int i = g_local_space_image_count; i < kLocalSpaceImageCapacity + 1; ++i) {
        char id[32];
        Text_Format(id, sizeof(id), "spc-fill-%d", i);
        set_local_space_image_path(id, "/tmp/c.png");
    }
    EXPECT_EQ(g_local_space_image_count, kLocalSpaceImageCapacity);
    char last[32];
    Text_Format(last, sizeof(last), "spc-fill-%d", kLocalSpaceImageCapacity);
    EXPECT_EQ(get_local_space_image_path(last), nullptr) << "the 33rd space is not remembered";
    set_local_space_image_path("spc-x", "/tmp/d.png");
    EXPECT_STREQ(get_local_space_image_path("spc-x"), "/tmp/d.png") << "a known space still changes its file";
}

TEST_F(SpaceThumbnailsStateTest, CacheAnswersUntilClearedAndAFailureMeansNoImage) {
    int pictureA = 0, pictureB = 0;
    // Starts at another picture, so that finding pictureA below proves the lookup wrote it.
    void* found = &pictureB;
    EXPECT_FALSE(space_thumbnail_cache_find("spc-1", SPACE_THUMBNAIL_BACKEND, "", &found));

    // Space, source and image address together form the key. The return value of a lookup says
    // whether an entry exists; the pointer says whether it has a picture.
    space_thumbnail_cache_store("spc-1", SPACE_THUMBNAIL_BACKEND, "", &pictureA);
    space_thumbnail_cache_store("spc-2", SPACE_THUMBNAIL_BACKEND, "/img/2", nullptr);  // the download failed
    ASSERT_TRUE(space_thumbnail_cache_find("spc-1", SPACE_THUMBNAIL_BACKEND, "", &found));
    EXPECT_EQ(found, &pictureA);
    ASSERT_TRUE(space_thumbnail_cache_find("spc-2", SPACE_THUMBNAIL_BACKEND, "/img/2", &found));
    EXPECT_EQ(found, nullptr) << "no image, and no new download";
    EXPECT_FALSE(space_thumbnail_cache_find("spc-2", SPACE_THUMBNAIL_BACKEND, "/img/3", &found))
        << "another image address is another picture";
    EXPECT_FALSE(space_thumbnail_cache_find("spc-1", SPACE_THUMBNAIL_LOCAL_FILE, "", &found));

    // The key is the same, so pictureA is released and the count stays at 2.
    space_thumbnail_cache_store("spc-1", SPACE_THUMBNAIL_BACKEND, "", &pictureB);  // replaced
    EXPECT_EQ(s_released, 1);
    EXPECT_EQ(space_thumbnail_cache_count(), 2);

    // A new local image forgets the space's pictures.
    set_local_space_image_path("spc-1", "/tmp/new.png");
    // Dropping the entry of spc-1 releases pictureB, the second release; the entry of spc-2 stays.
    EXPECT_EQ(s_released, 2);
    EXPECT_FALSE(space_thumbnail_cache_find("spc-1", SPACE_THUMBNAIL_BACKEND, "", &found));
    EXPECT_TRUE(space_thumbnail_cache_find("spc-2", SPACE_THUMBNAIL_BACKEND, "/img/2", &found));

    space_thumbnail_cache_clear();  // a new space list
    EXPECT_EQ(space_thumbnail_cache_count(), 0);
    EXPECT_FALSE(space_thumbnail_cache_find("spc-2", SPACE_THUMBNAIL_BACKEND, "/img/2", &found));
}

TEST_F(SpaceThumbnailsStateTest, FullCacheGivesUpItsOldestPicture) {
    // One more picture than the cache holds. The vector gets its full size at once, so the
    // addresses stored in the loop stay valid.
    std::vector<int> pictures(kSpaceThumbnailCacheCapacity + 1);
    for (int i = 0; i <= kSpaceThumbnailCacheCapacity; ++i) {
        char id[32];
        Text_Format(id, sizeof(id), "spc-%d", i);
        space_thumbnail_cache_store(id, SPACE_THUMBNAIL_BACKEND, "", &pictures[i]);
    }
    EXPECT_EQ(space_thumbnail_cache_count(), kSpaceThumbnailCacheCapacity);
    // The last store pushed out spc-0, the first one stored, and that is the single release.
    EXPECT_EQ(s_released, 1);
    void* found = nullptr;
    EXPECT_FALSE(space_thumbnail_cache_find("spc-0", SPACE_THUMBNAIL_BACKEND, "", &found));
    EXPECT_TRUE(space_thumbnail_cache_find("spc-1", SPACE_THUMBNAIL_BACKEND, "", &found));
    // The id is written out, so the capacity must be at least 64 for the loop to have stored it.
    EXPECT_TRUE(space_thumbnail_cache_find("spc-64", SPACE_THUMBNAIL_BACKEND, "", &found));
}

}  // namespace
