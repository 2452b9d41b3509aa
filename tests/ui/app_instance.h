// Whole app instances for the tests and benchmarks that need more than one:
// velto_app_instance (see app_instance_main.cpp) in a process of its own,
// under the display wrapper (its own display and session bus), with a data
// folder of its own that holds a stored session of the user, so the
// instance starts signed in on the hub.
#pragma once
#include <string>

#include "chat_peer.h"
#include "service_client.h"

struct AppInstanceUser {
    const LocalService* service;
    TestUser user;
    std::string displayName;  // the local setting; empty for none
    int language = 1;         // 1 English, 0 Spanish
};

// Writes the user's settings and session into dataDir, links the resources
// into workDir (the style sheet) and starts the instance there; true once
// it said "ready" on the hub.
bool StartAppInstance(ChatPeer* instance, const std::string& dataDir, const std::string& workDir,
                      const AppInstanceUser& who);
