// Private PulseAudio daemon for tests, one per test process (or suite).
//
//   PulseDaemon daemon;
//   ASSERT_TRUE(daemon.Start(&error)) << error;   // ~2.5 s: start, answer, settle
//   // PULSE_SERVER now points at it; any libpulse client of this process uses it.
//   // Devices: sink "speaker" (default, "TestSpeaker"), feed sink "micfeed",
//   // source "testmic" (default, "TestMic", fed from micfeed), all 48 kHz stereo float.
//   daemon.LoadModule("module-null-sink", "sink_name=extra ...");   // more devices
//
// The daemon runs in its own temp folder (parallel test processes never share
// one), dies with the thread that started it (PR_SET_PDEATHSIG) and is stopped
// and removed by Stop() or the destructor, which also restores PULSE_SERVER.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"

class PulseDaemon {
public:
    PulseDaemon() = default;
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Starts the daemon, sets PULSE_SERVER, waits until it answers and the
    // keepalive streams have settled. False (with a reason) when it fails.
    bool Start(std::string* error = nullptr);
    // Stops the daemon (SIGTERM, then SIGKILL after 3 s) and removes its folder.
    void Stop();
    bool IsRunning() const { return m_pid > 0; }

    const std::string& ServerAddress() const { return m_server; }  // "unix:<folder>/native"
    const std::string& Folder() const { return m_folder; }
    int Pid() const { return m_pid; }

    // Runs pactl against this daemon (arguments passed as they are, no shell).
    // True when it exits with status 0; its standard output goes to *output.
    bool Pactl(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // pactl load-module; the module index, or -1.
    int LoadModule(const std::string& module, const std::string& arguments);
    bool UnloadModule(int index);

private:
    bool WaitUntilAnswering(int timeoutMs) const;

    std::unique_ptr<TempDir> m_dir;
    std::string m_folder;
    std::string m_server;
    std::string m_previousServer;
    bool m_hadPreviousServer = false;
    int m_pid = -1;
};
