/*
 * Opens a listening socket from a HOST:PORT text and reports the port actually bound. It then
 * accepts connections forever, giving each one a detached thread that calls Server::serve. A
 * process-wide counter caps the number of live connection threads, and each thread lowers the
 * counter when serve returns or throws.
 */
#include "tools/fleetd/Listener.h"

#include "tools/fleetd/Output.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace fleetd {

namespace {

using namespace std::chrono_literals;

constexpr int MaxConnections = 32;

} // namespace

int listenOn(const std::string &address, int &port)
{
    // Splitting at the last colon keeps an IPv6 host's colons: "[::1]:8080" gives host "::1" and
    // service "8080".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos)
        return -1;
    std::string host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string service = address.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV requires the port as digits; AI_PASSIVE lets an empty host mean every local
    // address.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return -1;
    // Only the first address getaddrinfo returns is tried.
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
            && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
    ::freeaddrinfo(found);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    // Reading the address back gives the port the kernel chose when the text asked for port 0.
    port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    return fd;
}

void acceptForever(int listener, Server &server)
{
    // Static, so one count is shared by every call and every connection thread.
    static std::atomic<int> active{0};
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Interruptions, aborted connections and running out of descriptors are not printed;
            // the last case pauses 100 ms so the loop does not spin.
            if (errno != EINTR && errno != ECONNABORTED && errno != EMFILE && errno != ENFILE)
                printError(std::string("accept: ") + std::strerror(errno));
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(100ms);
            continue;
        }
        // fetch_add returns the count before this connection: the 33rd sees 32, undoes its
        // increment and is closed unserved.
        if (active.fetch_add(1) >= MaxConnections) {
            active.fetch_sub(1);
            ::close(fd);
            continue;
        }
        // Exceptions are caught inside the thread, because one escaping a std::thread would call
        // std::terminate. The counter is lowered after serve, whatever the outcome.
        std::thread([fd, &server] {
            try {
                server.serve(fd);
            } catch (const std::exception &error) {
                printError(std::string("connection: ") + error.what());
            } catch (...) {
                printError("connection: unknown failure");
            }
            active.fetch_sub(1);
        }).detach();
    }
}

} // namespace fleetd
