/*
 * Runs two kinds of proxy for tests on 127.0.0.1. TinyProxy writes a configuration into a fresh
 * temporary folder, spawns the installed tinyproxy on an unused port and polls that port until it
 * accepts. It tries up to three ports when the one chosen was taken meanwhile, and at destruction
 * it sends SIGTERM, reaps the process and deletes the folder. StandInProxy binds a port the kernel
 * picks and serves it from one background thread that polls the listener, its clients and an
 * eventfd. That thread records each request head under a mutex and signals waiters; the destructor
 * writes to the eventfd, then joins.
 */
#include "support/TestProxies.h"

#include "support/FleetServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

// posix_spawn is handed this so tinyproxy inherits the test's environment.
extern char **environ;

namespace {

// The message at the timeout says "20 s", so both change together.
constexpr auto StartTimeout = std::chrono::seconds(20);
// How often the port is tried while the proxy starts.
constexpr auto StartPoll = std::chrono::milliseconds(10);

// A throwaway connection: true only when something listens on the port, and the socket is closed
// either way.
bool accepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

// A missing file gives an empty string, since the failed stream yields no characters.
std::string readFile(const std::string &path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

} // namespace

// The first of the two paths that is executable, or empty when neither is.
std::string TinyProxy::program()
{
    for (const char *candidate : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

TinyProxy::TinyProxy(std::optional<Credentials> credentials)
{
    const std::string binary = program();
    if (binary.empty()) {
        error_ = "tinyproxy is not installed (scripts/deps installs it)";
        return;
    }
    // The zero-filled buffer keeps the name NUL-terminated and writable, because mkdtemp replaces
    // the X's in place.
    std::array<char, 64> pattern{};
    const std::string_view templateName = "/tmp/korvan-tinyproxy-XXXXXX";
    std::copy(templateName.begin(), templateName.end(), pattern.begin());
    if (!::mkdtemp(pattern.data())) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    directory_ = pattern.data();

    // A free port can be taken by someone else before the proxy binds it: tried again then.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        const std::uint16_t port = UnusedLoopbackPort();
        const std::string config = directory_ + "/tinyproxy.conf";
        {
            // The block closes and flushes the file before tinyproxy is started and reads it.
            std::ofstream out(config);
            out << "Port " << port << "\n"
                << "Listen 127.0.0.1\n"
                << "Timeout 60\n"
                << "MaxClients 20\n"
                << "LogLevel Info\n"
                << "LogFile \"" << directory_ << "/tinyproxy.log\"\n"
                << "Allow 127.0.0.1\n";
            // No User or Group: tinyproxy stays the user that started it, root included (it
            // then only warns), so it reads this folder and writes its log wherever we can.
            if (credentials)
                out << "BasicAuth " << credentials->user << " " << credentials->password << "\n";
        }
        // -d keeps tinyproxy in the foreground, so pid_ is the server itself and waitpid can see
        // it end.
        std::vector<std::string> arguments{binary, "-d", "-c", config};
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // stdout goes to the output file in append mode and stderr is a copy of it, so both reach
        // the file read back when the proxy ends early.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = directory_ + "/output";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            error_ = std::string("cannot start tinyproxy: ") + std::strerror(spawned);
            return;
        }
        const auto until = std::chrono::steady_clock::now() + StartTimeout;
        while (std::chrono::steady_clock::now() < until) {
            if (accepts(port)) {
                port_ = port;
                break;
            }
            int status = 0;
            // WNOHANG reaps the proxy only if it has already ended; pid_ becomes -1 so the
            // destructor does not signal or wait for a reaped process.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "tinyproxy ended before listening: " + readFile(output) + log();
                // Only a port taken meanwhile is worth another try.
                if (error_.find("in use") == std::string::npos)
                    return;
                break;
            }
            std::this_thread::sleep_for(StartPoll);
        }
        // Still running but not listening: give up, leaving pid_ so the destructor stops it.
        if (port_ == 0 && pid_ > 0) {
            error_ = "tinyproxy did not listen within 20 s: " + log();
            return;
        }
    }
    // A later attempt that listens clears the message left by an earlier one; after three ports in
    // use, error_ stays set and port_ stays 0.
    if (port_ != 0)
        error_.clear();
}

// Sends SIGTERM, then waits until the process is reaped, retrying the wait when a signal
// interrupts it.
TinyProxy::~TinyProxy()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps remove_all from throwing in the destructor.
        std::filesystem::remove_all(directory_, ignored);
    }
}

std::string TinyProxy::log() const
{
    return readFile(directory_ + "/tinyproxy.log");
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. On any failure it returns
// with port_ 0 and no thread, so the destructor only closes what is open.
StandInProxy::StandInProxy(std::string answer)
    : answer_(std::move(answer))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener_, 8) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Writing to this eventfd is how the destructor wakes the serving thread.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

StandInProxy::~StandInProxy()
{
    // Writing 1 makes the eventfd readable, which ends the thread's poll and its loop, so join
    // returns.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (stop_ >= 0)
        ::close(stop_);
    if (listener_ >= 0)
        ::close(listener_);
}

void StandInProxy::serve()
{
    std::map<int, std::string> clients; // what each has sent until its head is complete
    while (true) {
        // The poll set is rebuilt on every pass: the stop descriptor first, the listener second,
        // then every open client, waiting without a timeout.
        std::vector<pollfd> entries{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto &client : clients)
            entries.push_back({client.first, POLLIN, 0});
        // An interrupted poll leaves no revents set, so the pass does nothing and polls again.
        if (::poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR)
            break;
        if (entries[0].revents != 0)
            break;
        if (entries[1].revents != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients.emplace(client, std::string());
        }
        for (std::size_t i = 2; i < entries.size(); ++i) {
            if (entries[i].revents == 0)
                continue;
            const int fd = entries[i].fd;
            std::array<char, 4096> buffer{};
            const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
            // A read of 0 or an error means the client closed or failed: it is closed and
            // forgotten.
            std::string &head = clients[fd];
            if (received <= 0) {
                ::close(fd);
                clients.erase(fd);
                continue;
            }
            // Checked before appending so a head is recorded once. Example: "CONNECT h:443
            // HTTP/1.1\r\n" then "\r\n" in two reads: the first finds no blank line, the second
            // completes it and records it; later data is only appended.
            const bool complete = head.find("\r\n\r\n") != std::string::npos;
            head.append(buffer.data(), std::size_t(received));
            if (complete || head.find("\r\n\r\n") == std::string::npos)
                continue;
            {
                std::lock_guard lock(mutex_);
                // Anything sent after the blank line in the same read is cut off.
                requests_.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
            }
            arrived_.notify_all();
            // With an empty answer the connection stays open and silent until the client closes it
            // or the proxy is destroyed.
            if (!answer_.empty()) {
                [[maybe_unused]] const ssize_t sent = ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (const auto &client : clients)
        ::close(client.first);
}

std::vector<std::string> StandInProxy::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// True at once if any head was already recorded, not only a new one; false after 5 seconds without
// one.
bool StandInProxy::waitForRequest() const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return !requests_.empty(); });
}
