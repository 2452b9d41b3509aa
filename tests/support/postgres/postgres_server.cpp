// A private PostgreSQL server for tests (see postgres_server.h).
#include "postgres_server.h"

#include <glib.h>
#include <libpq-fe.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <random>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "file_checks.h"
#include "stop_child.h"
#include "temp_dir.h"

namespace {

const char kUser[] = "velto";
const int kStartAttempts = 8;
const gint64 kReadyTimeoutUs = 15 * G_USEC_PER_SEC;

// The newest installed server's binaries (Debian keeps them per version).
std::string BinaryFolder() {
    std::string best;
    GDir* dir = g_dir_open("/usr/lib/postgresql", 0, nullptr);
    if (dir) {
        int bestVersion = 0;
        while (const char* name = g_dir_read_name(dir)) {
            std::string folder = std::string("/usr/lib/postgresql/") + name + "/bin";
            int version = atoi(name);
            if (version > bestVersion && g_file_test((folder + "/initdb").c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
                bestVersion = version;
                best = folder;
            }
        }
        g_dir_close(dir);
    }
    if (best.empty()) {
        gchar* initdb = g_find_program_in_path("initdb");
        if (initdb) {
            gchar* folder = g_path_get_dirname(initdb);
            best = folder;
            g_free(folder);
        }
        g_free(initdb);
    }
    return best;
}

// The account the server runs as: "postgres" when we are root, else ourselves.
struct RunAs {
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

bool FindRunAs(RunAs* out) {
    if (geteuid() != 0) return true;
    passwd* account = getpwnam("postgres");
    if (!account) return false;
    *out = {true, account->pw_uid, account->pw_gid};
    return true;
}

// Forks and execs args as the server's account; output to logPath.
pid_t Spawn(const RunAs& runAs, const std::vector<std::string>& args, const std::string& logPath, int deathSignal) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (logFd < 0) return -1;
    if (runAs.switchUser && fchown(logFd, runAs.uid, runAs.gid) != 0) {
        close(logFd);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (runAs.switchUser && (setgroups(0, nullptr) != 0 || setgid(runAs.gid) != 0 || setuid(runAs.uid) != 0))
            _exit(126);
        // After the switch: a change of user clears the parent-death signal.
        if (deathSignal) prctl(PR_SET_PDEATHSIG, deathSignal);
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        close(logFd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(logFd);
    return pid;
}

std::string RandomPassword() {
    std::random_device seed;
    std::string text;
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 24; i++) text.push_back(alphabet[seed() % (sizeof alphabet - 1)]);
    return text;
}

struct Server {
    std::mutex lock;
    std::unique_ptr<TempDir> folder;
    RunAs runAs;
    std::string bin, dataDir, logPath, password, address;
    int port = 0;
    pid_t pid = -1;
    int databases = 0;
    bool failed = false;

    std::string Url(const std::string& database, const std::string& pass) const {
        return "postgresql://" + std::string(kUser) + ":" + pass + "@" + address + ":" + std::to_string(port) + "/" +
               database;
    }

    bool InitDb() {
        // Under /tmp whatever $TMPDIR says: the server's account must reach
        // the folder, and its socket path must stay short.
        folder = std::make_unique<TempDir>("velto-postgres", "/tmp");
        if (!folder->Made() || !FindRunAs(&runAs)) return false;
        if (runAs.switchUser && chown(folder->Path().c_str(), runAs.uid, runAs.gid) != 0) return false;
        dataDir = folder->File("data");
        logPath = folder->File("server.log");
        password = RandomPassword();
        std::string pwfile = folder->File("pwfile");
        if (!g_file_set_contents(pwfile.c_str(), (password + "\n").c_str(), -1, nullptr)) return false;
        if (runAs.switchUser && chown(pwfile.c_str(), runAs.uid, runAs.gid) != 0) return false;
        pid_t init = Spawn(runAs,
                           {bin + "/initdb", "-D", dataDir, "-U", kUser, "--pwfile=" + pwfile, "-A", "scram-sha-256",
                            "-E", "UTF8", "--locale=C", "-N"},
                           logPath, SIGKILL);
        int status = 0;
        if (init <= 0 || waitpid(init, &status, 0) != init || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "initdb failed:\n%s\n", ReadWholeFile(logPath).c_str());
            return false;
        }
        return true;
    }

    // Starts the server on a random port of address; false when it ended.
    // No fsync (the machine does not crash under a test), but every commit
    // is written before it is acknowledged, so a killed server keeps it.
    bool Run() {
        std::vector<std::string> args = {bin + "/postgres", "-D", dataDir, "-k", folder->Path(),
                                         "-c", "listen_addresses=" + address, "-p", std::to_string(port),
                                         "-c", "fsync=off", "-c", "full_page_writes=off",
                                         "-c", "max_connections=200"};
        // SIGQUIT: an immediate stop when the test process dies.
        pid = Spawn(runAs, args, logPath, SIGQUIT);
        if (pid <= 0) return false;
        std::string conninfo = "host=" + address + " port=" + std::to_string(port) + " dbname=postgres connect_timeout=2";
        gint64 deadline = g_get_monotonic_time() + kReadyTimeoutUs;
        while (g_get_monotonic_time() < deadline) {
            if (PQping(conninfo.c_str()) == PQPING_OK) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            g_usleep(20 * 1000);
        }
        Stop();
        return false;
    }

    bool Start() {
        bin = BinaryFolder();
        if (bin.empty() || !InitDb()) return false;
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < kStartAttempts; attempt++) {
            address = "127.0.0." + std::to_string(std::uniform_int_distribution<int>(2, 254)(random));
            port = std::uniform_int_distribution<int>(20000, 60000)(random);
            if (Run()) return true;
        }
        fprintf(stderr, "PostgreSQL did not start:\n%s\n", ReadWholeFile(logPath).c_str());
        return false;
    }

    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGQUIT);
        StopChildProcess(pid, 5000);
        pid = -1;
    }

    ~Server() { Stop(); }
};

Server g_server;

}  // namespace

bool PostgresServer_Available(std::string* why) {
    if (BinaryFolder().empty()) {
        *why = "PostgreSQL is not installed (no initdb; scripts/install_deps.sh installs it)";
        return false;
    }
    RunAs runAs;
    if (!FindRunAs(&runAs)) {
        *why = "running as root, but there is no \"postgres\" account to run PostgreSQL as";
        return false;
    }
    return true;
}

bool PostgresServer_Run(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult* result = PQexec(conn, sql.c_str());
        ExecStatusType status = PQresultStatus(result);
        ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok) fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(conn));
        PQclear(result);
    } else {
        fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(conn));
    }
    PQfinish(conn);
    return ok;
}

std::string PostgresServer_NewDatabase() {
    std::lock_guard<std::mutex> guard(g_server.lock);
    if (g_server.failed) return "";
    if (g_server.pid <= 0 && !g_server.Start()) {
        g_server.failed = true;
        return "";
    }
    std::string name = "velto_" + std::to_string(++g_server.databases);
    if (!PostgresServer_Run(g_server.Url("postgres", g_server.password), "CREATE DATABASE " + name)) return "";
    return g_server.Url(name, g_server.password);
}

std::string PostgresServer_WrongPasswordUrl(const std::string& url) {
    std::string wrong = url;
    size_t at = wrong.find(g_server.password + "@");
    if (at != std::string::npos) wrong.replace(at, g_server.password.size(), "not-the-password");
    return wrong;
}

void PostgresServer_Kill() {
    std::lock_guard<std::mutex> guard(g_server.lock);
    g_server.Stop();
}

bool PostgresServer_Resume() {
    std::lock_guard<std::mutex> guard(g_server.lock);
    return g_server.pid > 0 || g_server.Run();
}
