/*
 * Wraps one accepted socket and, when given, its SSL object, so the same reading and writing code
 * serves plain TCP and TLS. The Connection owns both and releases them in its destructor.
 * resetAbruptly only marks the socket, and the reset happens at that later close.
 */
#include "tools/fleetd/Connection.h"

#include <openssl/err.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace fleetd {

namespace {

using namespace std::chrono_literals;

constexpr auto MaxHoldTime = 600s;

} // namespace

Connection::Connection(int fd, SSL *ssl)
    : fd_(fd)
    , ssl_(ssl)
{ }

Connection::~Connection()
{
    if (ssl_) {
        // close_notify is sent only after a finished handshake and never after resetAbruptly,
        // which must end without a TLS goodbye.
        if (!reset_ && SSL_is_init_finished(ssl_))
            SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    ::close(fd_);
    // Clears this thread's OpenSSL error queue, so errors from this connection are not seen by
    // later OpenSSL calls on the thread.
    ERR_clear_error();
}

long Connection::readSome(char *buffer, std::size_t size)
{
    if (!ssl_) {
        const ssize_t received = ::recv(fd_, buffer, size, 0);
        return received < 0 ? -1 : long(received);
    }
    std::size_t received = 0;
    if (SSL_read_ex(ssl_, buffer, size, &received) == 1)
        return long(received);
    // SSL_ERROR_ZERO_RETURN is the peer's clean TLS close, reported as 0 like recv's end of
    // stream.
    return SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool Connection::writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!ssl_) {
            // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE in
            // the process.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(std::size_t(sent));
            continue;
        }
        std::size_t written = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

void Connection::resetAbruptly()
{
    // Lingering on with a zero timeout makes the later close() drop unsent data and send a TCP
    // RST.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    reset_ = true;
}

void Connection::holdUntilClosed()
{
    const auto until = std::chrono::steady_clock::now() + MaxHoldTime;
    std::array<char, 4096> buffer{};
    while (std::chrono::steady_clock::now() < until) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 1000) <= 0)
            continue;
        // Peeks without blocking or consuming: 0 means the peer closed, below 0 an error, and
        // either ends the hold.
        if (::recv(fd_, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT) <= 0)
            return;
        // The waiting bytes are then consumed through readSome, so TLS records are read as well.
        if (readSome(buffer.data(), buffer.size()) <= 0)
            return;
    }
}

} // namespace fleetd
