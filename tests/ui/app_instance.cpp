// Whole app instances (see app_instance.h).
#include "app_instance.h"

#include <unistd.h>

#include <cstdlib>

#include "backend/local_files.h"
#include "platform/text.h"

namespace {

// The files a sign-in and the settings tab leave in a data folder; the
// process's own settings and $APPDATA are put back afterwards.
void StoreSignedInUser(const std::string& dataDir, const AppInstanceUser& who) {
    // The pointer later serves only to tell whether the variable was set. Its text is copied first
    // because setenv may invalidate what getenv returned.
    const char* previous = getenv("APPDATA");
    const std::string previousData = previous ? previous : "";
    char previousName[sizeof(g_display_name)];
    Text_Copy(previousName, sizeof(previousName), g_display_name);
    const int previousLanguage = g_language;

    setenv("APPDATA", dataDir.c_str(), 1);
    Text_Copy(g_display_name, sizeof(g_display_name), who.displayName.c_str());
    g_language = who.language;
    // Takes no arguments, so the data folder, name and language must already be in the environment
    // and the globals.
    save_local_settings();
    save_local_session(who.service->BackendUrl().c_str(), who.user.username.c_str(), who.user.token.c_str());

    // A variable that was unset is removed again instead of being left empty.
    if (previous) setenv("APPDATA", previousData.c_str(), 1);
    else unsetenv("APPDATA");
    Text_Copy(g_display_name, sizeof(g_display_name), previousName);
    g_language = previousLanguage;
}

}  // namespace

bool StartAppInstance(ChatPeer* instance, const std::string& dataDir, const std::string& workDir,
                      const AppInstanceUser& who) {
    // Must come before Start, because the instance reads its stored session while starting up.
    StoreSignedInUser(dataDir, who);
    symlink(VELTO_RESOURCES_DIR, (workDir + "/resources").c_str());
    if (!instance->Start(workDir, {VELTO_DISPLAY_WRAPPER, VELTO_APP_INSTANCE_PATH},
                         {"APPDATA=" + dataDir, "G_DEBUG=fatal-warnings", "GTK_A11Y=none"}, 30000))
        return false;
    const std::vector<std::string>& lines = instance->Lines();
    // Other output may precede the reply, so the first line beginning with "ready" decides:
    // "ready\thub" gives true, "ready\tlogin" gives false.
    for (const std::string& line : lines) {
        if (line.rfind("ready", 0) == 0) return line == "ready\thub";
    }
    return false;
}
