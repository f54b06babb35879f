#pragma once

// One accepted connection, with or without TLS; blocking I/O bounded by socket timeouts.

#include <openssl/ssl.h>

#include <cstddef>
#include <string_view>

namespace fleetd {

class Connection
{
public:
    // Takes ownership of both; `ssl` is null for a connection that never speaks TLS.
    Connection(int fd, SSL *ssl);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    // Bytes read (0: the peer closed), or -1 on an error or a timeout.
    long readSome(char *buffer, std::size_t size);
    bool writeAll(std::string_view bytes);
    // Closes with a TCP reset, in the middle of whatever was going on.
    void resetAbruptly();
    // Keeps the connection open and silent until the peer goes away.
    void holdUntilClosed();

private:
    int fd_;
    SSL *ssl_;
    bool reset_ = false;
};

} // namespace fleetd
