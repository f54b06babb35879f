/*
 * Runs a throwaway PostgreSQL server for tests. initCluster makes a temporary folder and runs
 * initdb into it. start forks postgres on a loopback port with its output in server.log, then
 * polls pg_isready until the server accepts connections. execute runs SQL through psql, and stop
 * and the destructor end the process and delete the folder. Every child goes through execAs, which
 * takes the "nobody" account when the tests run as root. Failures return false and leave their
 * reason in m_error through fail().
 */
#include "support/PostgresServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string errnoText()
{
    return std::strerror(errno);
}

// The newest server of the installed major versions: /usr/lib/postgresql/<N>/bin.
std::string binDir()
{
    // The error_code keeps a missing /usr/lib/postgresql from throwing; the loop then runs zero
    // times and the result is empty.
    std::error_code error;
    int newest = -1;
    for (const fs::directory_entry &entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names count, and they are compared as numbers, so "16" beats "9". Names
        // like "16.1", and versions without bin/postgres, are skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (fs::exists(entry.path() / "bin" / "postgres"))
            newest = std::max(newest, std::atoi(name.c_str()));
    }
    return newest < 0 ? std::string() : "/usr/lib/postgresql/" + std::to_string(newest) + "/bin";
}

// The unprivileged user the server runs as when the tests run as root.
struct Account
{
    uid_t uid;
    gid_t gid;
};

std::optional<Account> serverAccount()
{
    // A switch of user is needed only as root; otherwise children keep the tests' own user.
    if (geteuid() != 0)
        return std::nullopt;
    const passwd *entry = getpwnam("nobody");
    // Without a passwd entry the fixed ids 65534 are used.
    if (!entry)
        return Account{65534, 65534};
    return Account{entry->pw_uid, entry->pw_gid};
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void execAs(const std::optional<Account> &account, const std::vector<std::string> &argv, int outputFd)
{
    // The kernel kills the child when its parent dies, so a crashed test does not leave a server
    // behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (outputFd >= 0) {
        dup2(outputFd, STDOUT_FILENO);
        dup2(outputFd, STDERR_FILENO);
    }
    // Standard input comes from /dev/null, so a child that reads input gets end of file instead of
    // the test's terminal.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0)
        dup2(devNull, STDIN_FILENO);
    // Groups are dropped first, then the gid, then the uid, because once the uid changes the
    // process may no longer change its groups. A failure exits 126, distinct from the 127 of a
    // failed exec.
    if (account && (setgroups(0, nullptr) != 0 || setgid(account->gid) != 0 || setuid(account->uid) != 0))
        _exit(126);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a full path.
    execv(args[0], args.data());
    _exit(127);
}

// Runs argv to its end within timeout; its output (stdout and stderr) in *output.
bool runToEnd(const std::optional<Account> &account, const std::vector<std::string> &argv,
              std::chrono::milliseconds timeout, std::string *output)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the exec'd program; dup2 onto stdout and stderr gives the
    // child copies without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *output = "pipe: " + errnoText();
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        *output = "fork: " + errnoText();
        return false;
    }
    if (pid == 0)
        execAs(account, argv, pipeFds[1]);
    // The parent closes its write end so that read returns 0 once the child's copies are closed.
    close(pipeFds[1]);
    const auto deadline = Clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeFds[0], POLLIN, 0};
        // Each poll lasts at most one second or the time left. A poll interrupted by a signal
        // tries again, and any other poll error stops reading.
        const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        // End of file or a read error stops reading; the child is then reaped below.
        if (got <= 0)
            break;
        output->append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    // On timeout the child is killed and still reaped, so no zombie is left.
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (timedOut) {
        *output += "\n(" + argv[0] + " did not end in time)";
        return false;
    }
    // Only a normal exit with status 0 is success; death by a signal is failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A loopback port where nothing listens (taken and released at once).
std::uint16_t freeLoopbackPort()
{
    // Binding to port 0 lets the kernel pick a free port. The socket is closed at once, so another
    // process may take the port before the server binds it; start retries for that. The result is
    // 0 on any failure.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool exited(pid_t pid)
{
    int status = 0;
    // WNOHANG polls without blocking and reaps the child if it has ended. ECHILD means it was
    // already reaped, which also counts as ended.
    const pid_t result = waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

} // namespace

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer()
{
    // The server is stopped before its folder is removed, because it writes into it.
    stop();
    if (!m_dir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

bool PostgresServer::fail(std::string text)
{
    m_error = std::move(text);
    return false;
}

std::string PostgresServer::serverOutput() const
{
    if (m_dir.empty())
        return {};
    std::ifstream in(m_dir + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string PostgresServer::uri(const std::string &role, const std::string &database) const
{
    // The URI carries no password; initdb set trust authentication.
    return "postgresql://" + role + "@127.0.0.1:" + std::to_string(m_port) + "/" + database;
}

bool PostgresServer::initCluster(std::chrono::milliseconds timeout)
{
    if (binDir().empty())
        return fail("no PostgreSQL server is installed under /usr/lib/postgresql (package postgresql)");
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/korvan-postgres-XXXXXX";
    if (!mkdtemp(pattern))
        return fail("cannot make a folder for the cluster: " + errnoText());
    m_dir = pattern;
    // As root, the children run as the server account and must be able to write into the folder.
    if (const std::optional<Account> account = serverAccount()) {
        if (chown(m_dir.c_str(), account->uid, account->gid) != 0)
            return fail("cannot give the cluster's folder to the server's user: " + errnoText());
    }
    std::string output;
    // Trust over loopback and the socket: the server is private to this test and reachable from
    // this machine only.
    const bool made = runToEnd(serverAccount(),
                               {binDir() + "/initdb", "-D", m_dir + "/data", "-U", Superuser, "--auth=trust",
                                "--encoding=UTF8", "--no-locale", "--no-sync"},
                               timeout, &output);
    if (!made)
        return fail("initdb failed: " + output);
    // The flag is set only after initdb succeeds, so a failed init is tried again by the next
    // start.
    m_initialised = true;
    return true;
}

bool PostgresServer::start(std::chrono::milliseconds timeout)
{
    if (running())
        return true;
    // One deadline covers both initialisation and waiting for the server, so time spent in initdb
    // shortens the wait for connections.
    const auto deadline = Clock::now() + timeout;
    if (!m_initialised && !initCluster(timeout))
        return false;
    // A port found free can be taken by someone else before the server binds it: try another. A
    // restart keeps its port first, as a real server does, for the clients that know it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first attempt keeps a port from an earlier run; later attempts take a new one.
        if (attempt > 0 || m_port == 0)
            m_port = freeLoopbackPort();
        if (m_port == 0)
            return fail("no free loopback port: " + errnoText());
        // O_TRUNC gives each attempt a fresh log, so the bind check below sees only this attempt's
        // output.
        const int log = open((m_dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0)
            return fail("cannot open the server's log: " + errnoText());
        if (const std::optional<Account> account = serverAccount())
            (void)fchown(log, account->uid, account->gid);
        const std::vector<std::string> argv{
                binDir() + "/postgres", "-D", m_dir + "/data", "-p", std::to_string(m_port), "-c",
                "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=" + m_dir,
                // A test's data need not survive a crash of the machine.
                "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"};
        // The account is looked up before fork, so the child makes no non-async-signal-safe calls
        // such as getpwnam.
        const std::optional<Account> account = serverAccount();
        const pid_t pid = fork();
        if (pid < 0) {
            close(log);
            return fail("fork: " + errnoText());
        }
        if (pid == 0)
            execAs(account, argv, log);
        close(log);
        m_pid = pid;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (waitUntilAccepting(left))
            return true;
        // The log is read before stop(). Only a failed bind leads to another attempt; any other
        // failure ends at once, with the log attached.
        const bool portTaken = serverOutput().find("could not bind") != std::string::npos;
        stop();
        if (!portTaken)
            return fail("the PostgreSQL server did not start: " + m_error + "\n" + serverOutput());
    }
    // Reached after three attempts whose ports were all taken.
    return fail("the PostgreSQL server found no free port: " + serverOutput());
}

bool PostgresServer::waitUntilAccepting(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // A dead server is reported at once rather than after the timeout. m_pid is cleared so
        // stop() has nothing to do.
        if (exited(m_pid)) {
            m_pid = -1;
            m_error = "the server ended";
            return false;
        }
        std::string output;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // pg_isready runs as the current user with a 2-second connect timeout. Each probe may run
        // for at most 5 seconds or the time left, whichever is shorter.
        if (runToEnd(std::nullopt,
                     {binDir() + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(m_port), "-t", "2"},
                     std::min<std::chrono::milliseconds>(left, std::chrono::seconds(5)), &output))
            return true;
        // A 100 ms pause between probes keeps the poll from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_error = "it did not accept connections in time";
    return false;
}

bool PostgresServer::stop(std::chrono::milliseconds grace)
{
    // A server that was never started, or has already been stopped, is a no-op.
    if (m_pid <= 0)
        return true;
    // SIGINT is the server's fast shutdown: connections are ended, the data is written.
    kill(m_pid, SIGINT);
    const auto deadline = Clock::now() + grace;
    // After SIGINT the process is polled every 20 ms. Once the grace period runs out it gets
    // SIGKILL and a blocking reap. The result is true in every case.
    while (!exited(m_pid)) {
        if (Clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
    return true;
}

bool PostgresServer::execute(const std::string &sql, const std::string &database)
{
    if (!running())
        return fail("the server is not running");
    std::string output;
    // -X skips any psqlrc, and ON_ERROR_STOP makes a failing statement end psql with a non-zero
    // status, so the call returns false with psql's output in m_error. Each call gets a fixed 30
    // seconds.
    if (runToEnd(std::nullopt,
                 {binDir() + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                  std::to_string(m_port), "-U", Superuser, "-d", database, "-c", sql},
                 std::chrono::seconds(30), &output))
        return true;
    return fail("psql: " + output);
}
