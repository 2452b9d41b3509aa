// Starting and stopping velto-server for tests.
#include "local_service.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "stop_child.h"
#include "temp_dir.h"

// Runs the server binary as a child process and tells from its log whether it came up. Start picks
// a data folder, a log path and a random loopback address, while Restart keeps what the service
// already holds. Both then spawn and wait in a loop until the ready line appears or an attempt
// fails for good. LocalService carries the state between calls: a positive pid marks a child that
// was started and not yet stopped, so Restart needs a Stop first. Temporary folders stay in a
// global list until the process ends.
const char kLocalServiceDemoEmail[] = "demo@velto.local";
const char kLocalServiceDemoPassword[] = "VeltoDemo-2026!";

// The one result that leads to another attempt; any other failure ends the start.
static const int kExitBindFailed = 2;
static const int kStartAttempts = 12;
// Counted anew for each attempt, but a time-out ends the start, so it is waited out in full at
// most once.
static const gint64 kReadyTimeoutUs = 10 * G_USEC_PER_SEC;

// Temporary folders made by the fixture, removed when the test process ends
// (after every restart a test may do with the same data folder).
struct TempFolders {
    std::mutex lock;
    std::vector<std::unique_ptr<TempDir>> folders;
    ~TempFolders() {
        // VELTO_SERVICE_KEEP=1 keeps them (and the server logs) for a look.
        const char* keep = getenv("VELTO_SERVICE_KEEP");
        // After this return the member folders is still destroyed, and each TempDir then removes
        // its folder.
        if (!keep || strcmp(keep, "1") != 0) return;
        for (auto& folder : folders) folder->Keep();
    }
};
static TempFolders g_tempFolders;

static std::string MakeTempFolder() {
    auto folder = std::make_unique<TempDir>("velto-service");
    if (!folder->Made()) return "";
    // Copied first, because folder is null once it has moved into the list.
    std::string path = folder->Path();
    std::lock_guard<std::mutex> guard(g_tempFolders.lock);
    g_tempFolders.folders.push_back(std::move(folder));
    return path;
}

std::string LocalService::BackendUrl() const {
    return (tls ? "https://" : "http://") + address + ":" + std::to_string(httpPort);
}

std::string LocalService::VoiceUrl() const { return "udp://" + address + ":" + std::to_string(voicePort); }

// An unreadable file gives the same empty text as an empty one, so a first start, whose log does
// not exist yet, gets offset 0.
static std::string ReadFile(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    std::string text;
    if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) text.assign(contents, length);
    g_free(contents);
    return text;
}

// Returns the child's pid, or -1 when the log cannot be opened or fork fails. A failed exec still
// yields a pid and shows up in WaitReady as exit status 127.
static int SpawnServer(const LocalService& service, const LocalServiceOptions& options, const std::string& logPath) {
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (logFd < 0) return -1;
    std::vector<std::string> args = {VELTO_SERVER_BINARY,
                                     "--data", service.dataDir,
                                     "--address", service.address,
                                     "--http-port", std::to_string(service.httpPort),
                                     "--ws-port", std::to_string(service.wsPort),
                                     "--voice-port", std::to_string(service.voicePort)};
    if (options.demo) args.push_back("--demo");
    if (options.googleStandin) args.push_back("--google-standin");
    if (options.voiceOpen) args.push_back("--voice-open");
    if (!options.tlsCert.empty()) {
        args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here on.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The environment is built before fork: the child only calls exec.
    gchar** environment = g_get_environ();
    // The variables below are set or removed explicitly, so a value in the test process's own
    // environment does not reach the server.
    if (options.fastKdf) environment = g_environ_setenv(environment, "VELTO_SERVER_FAST_KDF", "1", TRUE);
    else environment = g_environ_unsetenv(environment, "VELTO_SERVER_FAST_KDF");
    const char* demoPassword = options.demoPassword.empty() ? kLocalServiceDemoPassword : options.demoPassword.c_str();
    environment = g_environ_setenv(environment, "VELTO_DEMO_PASSWORD", demoPassword, TRUE);
    if (options.databaseUrl.empty()) environment = g_environ_unsetenv(environment, "VELTO_DATABASE_URL");
    else environment = g_environ_setenv(environment, "VELTO_DATABASE_URL", options.databaseUrl.c_str(), TRUE);

    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies leaves no server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Set in the child, so the test process keeps its own limit.
        if (options.descriptorLimit > 0) {
            rlimit limit{options.descriptorLimit, options.descriptorLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        close(logFd);
        execve(argv[0], argv.data(), environment);
        // _exit skips the static destructors inherited from the test process; otherwise
        // ~TempFolders would run in the child and remove folders the parent still uses.
        _exit(127);
    }
    g_strfreev(environment);
    close(logFd);
    return pid;
}

// 0 when ready, the exit status when the server ended, -1 on timeout.
static int WaitReady(int pid, const std::string& logPath, size_t logOffset) {
    gint64 deadline = g_get_monotonic_time() + kReadyTimeoutUs;
    while (g_get_monotonic_time() < deadline) {
        std::string log = ReadFile(logPath);
        // The log is appended to, so an earlier run's ready line may still be in it. With an
        // offset of 500, only text from byte 500 on counts.
        if (log.size() > logOffset && log.find("velto-server ready\n", logOffset) != std::string::npos) return 0;
        int status = 0;
        // This also reaps the child, so the caller must not signal or wait for this pid again. An
        // exit status of 2 comes back as 2, a death by signal as 128.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        g_usleep(10 * 1000);
    }
    return -1;
}

// Spawns the server until it is ready, trying again while its bind is refused
// (the address is taken, or the old sockets of a restart are still closing);
// next_address picks the address of each attempt.
template <typename NextAddress>
static bool SpawnUntilReady(LocalService* service, const LocalServiceOptions& options, NextAddress next_address) {
    for (int attempt = 0; attempt < kStartAttempts; attempt++) {
        next_address();
        size_t offset = ReadFile(service->logPath).size();
        int pid = SpawnServer(*service, options, service->logPath);
        if (pid <= 0) return false;
        int result = WaitReady(pid, service->logPath, offset);
        if (result == 0) {
            service->pid = pid;
            return true;
        }
        // A child that timed out is still running and could keep its ports, so it is killed and
        // reaped here.
        if (result < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (result != kExitBindFailed) {
            fprintf(stderr, "velto-server did not start (result %d); its output:\n%s\n", result,
                    ReadFile(service->logPath).substr(offset).c_str());
            return false;
        }
    }
    return false;
}

bool LocalService_Start(LocalService* service, const LocalServiceOptions& options) {
    // Made even when options.dataDir is given, since the log goes here.
    std::string folder = MakeTempFolder();
    if (folder.empty()) return false;
    service->dataDir = options.dataDir.empty() ? folder + "/data" : options.dataDir;
    service->logPath = folder + "/stdout.log";
    service->tls = !options.tlsCert.empty();
    std::random_device seed;
    std::mt19937 random(seed());
    // 253 possible hosts, without 127.0.0.1. A clash with another service shows up as a refused
    // bind, and the next attempt draws again.
    std::uniform_int_distribution<int> host(2, 254);
    return SpawnUntilReady(service, options,
                           [&] { service->address = "127.0.0." + std::to_string(host(random)); });
}

bool LocalService_Restart(LocalService* service, const LocalServiceOptions& options) {
    // An empty address means Start never ran. The tls flag also stays as Start set it, so options
    // must ask for the same kind of connection or BackendUrl gives the wrong scheme.
    if (service->pid > 0 || service->address.empty()) return false;
    bool first = true;
    return SpawnUntilReady(service, options, [&] {
        // The address is fixed here, so a refused bind can only be waited out: at most 11 pauses,
        // 2.75 s in all.
        if (!first) g_usleep(250 * 1000);
        first = false;
    });
}

// A second call does nothing, as pid is -1 by then. Address, ports and folders stay in place for
// Restart.
void LocalService_Stop(LocalService* service) {
    if (service->pid <= 0) return;
    StopChildProcess(service->pid, 5000);
    service->pid = -1;
}

std::string LocalService_ReadLog(const LocalService& service) { return ReadFile(service.logPath); }
