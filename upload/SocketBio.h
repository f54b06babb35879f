#pragma once

#include <openssl/bio.h>

// The socket behind the TLS connection. OpenSSL's own socket BIO writes with write(), which
// raises SIGPIPE when the server has gone; a library must not change the process's signal
// handling, so writes go through send() with MSG_NOSIGNAL instead.
struct SocketBioState
{
    int fd = -1;
    bool eof = false;
};

// Made once for the process and kept; a BIO made with it takes a SocketBioState as its data.
// Null when OpenSSL could not make it.
const BIO_METHOD *socketBioMethod();
