// A private session bus and keyring daemon for tests (see private_keyring.h).
#include "private_keyring.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

constexpr const char* kPassword = "velto-test-keyring";

bool WaitUntil(int timeoutMs, bool (*check)(const std::string&), const std::string& argument) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (check(argument)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check(argument);
}

std::string RunCapturing(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    char chunk[512];
    size_t read = 0;
    while ((read = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, read);
    int result = pclose(pipe);
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

/* --- Session bus --- */

PrivateSessionBus::PrivateSessionBus() : m_dir("velto-bus", "/tmp") {}

PrivateSessionBus::~PrivateSessionBus() { Stop(); }

bool PrivateSessionBus::Start(std::string* error) {
    const std::string services = m_dir.File("services");
    mkdir(services.c_str(), 0700);
    const std::string config = m_dir.File("session.conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><keep_umask/>\n"
                             "<listen>unix:dir=" << m_dir.Path() << "</listen>\n"
                             "<auth>EXTERNAL</auth><servicedir>" << services << "</servicedir>\n"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (!m_daemon.Start({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config}, {},
                        m_dir.Path(), m_dir.File("dbus.err"))) {
        if (error) *error = "could not start dbus-daemon";
        return false;
    }
    std::string line;
    if (!m_daemon.WaitForLine([](const std::string& text) { return text.rfind("unix:", 0) == 0; }, 5000, 0, &line)) {
        if (error) *error = "dbus-daemon printed no address";
        return false;
    }
    m_address = line;
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    return true;
}

void PrivateSessionBus::Stop() {
    if (m_address.empty()) return;
    // GLib ends a process whose session bus goes away; this one goes on.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_object_unref(connection);
    }
    m_daemon.Stop(2000);
    m_address.clear();
}

/* --- Keyring daemon --- */

KeyringDaemon::KeyringDaemon(const PrivateSessionBus& bus) : KeyringDaemon(bus.Address()) {}

KeyringDaemon::KeyringDaemon(const std::string& busAddress) : m_busAddress(busAddress), m_dir("velto-keyring", "/tmp") {
    mkdir(m_dir.File("home").c_str(), 0700);
    mkdir(m_dir.File("run").c_str(), 0700);
}

KeyringDaemon::~KeyringDaemon() { Stop(); }

bool KeyringDaemon::Start(Mode mode, std::string* error) {
    const std::string passwordFile = m_dir.File("password");
    std::ofstream(passwordFile) << kPassword;
    std::string command = "exec /usr/bin/gnome-keyring-daemon --foreground --components=secrets";
    if (mode == kUnlocked) command += " --unlock < " + Quoted(passwordFile);
    const bool started = m_daemon.Start({"/bin/sh", "-c", command},
                                        {{"HOME", m_dir.File("home")},
                                         {"XDG_RUNTIME_DIR", m_dir.File("run")},
                                         {"DBUS_SESSION_BUS_ADDRESS", m_busAddress},
                                         {"DISPLAY", ""}},
                                        m_dir.Path(), m_dir.File("keyring.err"));
    if (!started || !WaitUntil(5000, SecretServiceOwned, m_busAddress)) {
        if (error) *error = "gnome-keyring-daemon did not take org.freedesktop.secrets (see " + m_dir.File("keyring.err") + ")";
        m_dir.Keep();
        return false;
    }
    return true;
}

void KeyringDaemon::Stop() { m_daemon.Stop(3000); }

std::string KeyringDaemon::SecretTool(const std::string& arguments, int* status) const {
    return RunCapturing("DBUS_SESSION_BUS_ADDRESS=" + Quoted(m_busAddress) + " /usr/bin/secret-tool " + arguments +
                            " 2>/dev/null",
                        status);
}

bool SecretServiceOwned(const std::string& address) {
    int status = -1;
    std::string reply = RunCapturing("DBUS_SESSION_BUS_ADDRESS=" + Quoted(address) +
                                         " /usr/bin/dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                         "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                                         "string:org.freedesktop.secrets 2>/dev/null",
                                     &status);
    return status == 0 && reply.find("boolean true") != std::string::npos;
}
