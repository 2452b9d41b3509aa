// Seeding of the demo data.
#include "server/demo_seed.h"

#include "server/server_crypto.h"
#include "server/server_options.h"
#include "server/service_log.h"
#include "server/store.h"

#include <glib.h>

#include <cstdio>

// Fills a new database with linked demo records and then logs which demo login applies. Seeding
// follows the dependencies: one password hash, the users, the spaces they own, then rooms,
// memberships, an invitation and the chats, because later steps use ids that earlier ones
// returned. The first failing step stops the rest, and what was stored before it is not removed
// here. A chat line names its sender by position in an array of users, so the line tables and the
// order of those arrays belong together.
struct DemoLine {
    int sender;  // index into the space's people
    const char* text;
};

// Sender 0 is demo, 1 is maria and 2 is alex, as in loungePeople; a higher number would read past
// that array.
static const DemoLine kLoungeChat[] = {
    {1, "Morning everyone!"},
    {0, "Hi Maria, welcome to the lounge."},
    {2, "Anyone up for a game tonight?"},
    {1, "Count me in, after 8."},
    {0, "I'll open the Gaming room then."},
    {2, "Did you all try the new noise gate setting?"},
    {1, "Yes, the keyboard clicks are gone."},
    {0, "Nice. The loopback test in Settings helps to tune it."},
    {2, "Screen share works too, I announced one yesterday."},
    {1, "Music room later? I found a great playlist."},
    {0, "Sure, post the link here."},
    {2, "Back in five."},
    {1, "Welcome back :)"},
    {0, "Reminder: the invite code is under the space's invite button."},
    {2, "Got it, I shared it with my brother."},
    {1, "Good night all!"},
};

// Only senders 0 (demo) and 1 (maria) are valid here, since studyPeople has two entries.
static const DemoLine kStudyChat[] = {
    {1, "Chapter 4 summary is due Friday."},
    {0, "I can take the first half."},
    {1, "Great, I'll do the rest. Quiet Room at 6?"},
    {0, "See you there."},
};

static std::string Minutes_Ago(int minutes) {
    GDateTime* now = g_date_time_new_now_utc();
    GDateTime* then = g_date_time_add_minutes(now, -minutes);
    // UTC with a fixed width, so comparing two stamps as text orders them by time. The
    // milliseconds are a literal 000.
    gchar* text = g_date_time_format(then, "%Y-%m-%dT%H:%M:%S.000Z");
    std::string result = text;
    g_free(text);
    g_date_time_unref(then);
    g_date_time_unref(now);
    return result;
}

static bool CreateDemoUser(const char* email, const char* name, const std::string& hash, UserRecord* out) {
    return Store_CreateUser(email, name, hash, out) == StoreResult::Ok;
}

static bool SeedChat(const std::string& spaceId, const UserRecord* people, const DemoLine* lines, int count,
                     int startMinutesAgo) {
    for (int i = 0; i < count; i++) {
        MessageRecord message;
        // Integer division sets the spacing. The lounge has 16 lines over 600 minutes, so the step
        // is 37 and the stamps run from 600 to 600 - 15 * 37 = 45 minutes ago. The 4 study lines
        // over 240 minutes land at 240, 180, 120 and 60.
        int minutesAgo = startMinutesAgo - i * (startMinutesAgo / count);
        if (!Store_AddMessage(spaceId, people[lines[i].sender], lines[i].text, Minutes_Ago(minutesAgo), &message))
            return false;
    }
    return true;
}

static bool Seed(const std::string& password) {
    // All three accounts get this one hash, so the same password opens each of them.
    std::string hash = ServerCrypto_HashPassword(password);
    if (hash.empty()) return false;
    UserRecord demo, maria, alex;
    if (!CreateDemoUser(kDemoEmail, "demo", hash, &demo) || !CreateDemoUser("maria@velto.local", "maria", hash, &maria) ||
        !CreateDemoUser("alex@velto.local", "alex", hash, &alex))
        return false;

    SpaceRecord lounge, study, club;
    if (!Store_CreateSpace("Velto Lounge", "Hang out, talk and play", demo.id, "", "", &lounge) ||
        !Store_CreateSpace("Study Group", "Weekly study sessions", maria.id, "", "", &study) ||
        !Store_CreateSpace("Book Club", "One book a month", alex.id, "", "", &club))
        return false;
    RoomRecord room;
    for (const char* name : {"Gaming", "Music"})
        if (Store_CreateRoom(lounge.id, name, demo.id, &room) != StoreResult::Ok) return false;
    if (Store_CreateRoom(study.id, "Quiet Room", maria.id, &room) != StoreResult::Ok) return false;
    if (!Store_AddMember(lounge.id, maria.id) || !Store_AddMember(lounge.id, alex.id) ||
        !Store_AddMember(study.id, demo.id))
        return false;
    InvitationRecord invitation;
    // The demo user is not added to the club as a member, so that space stays a pending
    // invitation.
    if (Store_CreateInvitation(club.id, kDemoEmail, alex.id, &invitation) != StoreResult::Ok) return false;

    const UserRecord loungePeople[] = {demo, maria, alex};
    const UserRecord studyPeople[] = {demo, maria};
    return SeedChat(lounge.id, loungePeople, kLoungeChat, G_N_ELEMENTS(kLoungeChat), 600) &&
           SeedChat(study.id, studyPeople, kStudyChat, G_N_ELEMENTS(kStudyChat), 240);
}

bool DemoSeed_Run(bool isNewDatabase, const std::string& demoPassword) {
    if (isNewDatabase) {
        if (!Seed(demoPassword)) {
            ServiceLog("Error: seeding the demo data failed");
            return false;
        }
        ServiceLog("demo data seeded");
    }
    UserRecord demo;
    // Compared with the stored hash because an existing database may have been seeded with a
    // different password than the one given now. In that case the last branch logs the account
    // without naming a password that would not work.
    bool matches = Store_FindUserByEmail(kDemoEmail, &demo) && ServerCrypto_VerifyPassword(demo.passwordHash, demoPassword);
    // Only the built-in demo password is printed: it is the published demo
    // login. One the operator set stays out of the output and the logs.
    if (matches && demoPassword == kDefaultDemoPassword) {
        ServiceLog("demo account: e-mail %s password %s (also maria@velto.local and alex@velto.local)", kDemoEmail,
                   kDefaultDemoPassword);
    } else if (matches) {
        ServiceLog("demo account: e-mail %s (password as set by --demo-password / VELTO_DEMO_PASSWORD; "
                   "also maria@velto.local and alex@velto.local)",
                   kDemoEmail);
    } else {
        ServiceLog("demo account: e-mail %s (its password is the one set when the data folder was seeded)", kDemoEmail);
    }
    return true;
}
