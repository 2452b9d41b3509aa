// A desktop's keyring for a test process: a session bus of its own (which
// starts nothing by itself, so no Secret Service appears on it unless the
// test starts one) and, on it, a GNOME Keyring daemon with its own home.
//
//   PrivateSessionBus bus;           // sets DBUS_SESSION_BUS_ADDRESS for this process
//   ASSERT_TRUE(bus.Start(&error)) << error;
//   KeyringDaemon keyring(bus);
//   ASSERT_TRUE(keyring.Start(KeyringDaemon::kUnlocked, &error)) << error;
//
// The address is set before GLib first connects, so start the bus before
// anything in the process talks D-Bus.
#pragma once
#include <memory>
#include <string>

#include "line_child.h"
#include "temp_dir.h"

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    bool Start(std::string* error);
    void Stop();
    const std::string& Address() const { return m_address; }

private:
    TempDir m_dir;
    LineChild m_daemon;
    std::string m_address;
};

class KeyringDaemon {
public:
    enum Mode { kUnlocked, kLocked };
    explicit KeyringDaemon(const PrivateSessionBus& bus);
    // On a bus the test did not start (its address; say a window test's).
    explicit KeyringDaemon(const std::string& busAddress);
    ~KeyringDaemon();
    // kUnlocked: the login keyring is unlocked (made on the first start) with
    // the test's password; kLocked: it stays locked, so every use prompts.
    // Waits until the daemon owns the Secret Service's name on the bus.
    bool Start(Mode mode, std::string* error);
    void Stop();
    // The keyring files' folder (where the daemon keeps login.keyring).
    std::string KeyringsFolder() const { return m_dir.Path() + "/home/.local/share/keyrings"; }
    // Runs secret-tool (libsecret-tools) against this daemon; its standard output.
    std::string SecretTool(const std::string& arguments, int* status = nullptr) const;

private:
    std::string m_busAddress;
    TempDir m_dir;
    LineChild m_daemon;
};

// Whether org.freedesktop.secrets has an owner on the bus at address.
bool SecretServiceOwned(const std::string& address);
