/*
 * Gives OpenSSL a BIO method that moves bytes over a plain socket descriptor held in a
 * SocketBioState. The write and read callbacks turn a would-block or interrupted call into
 * OpenSSL's retry flags. The read callback records an orderly close in the state's eof flag. The
 * control callback answers flush and end-of-file queries from that state, and socketBioMethod
 * builds the method table on its first call.
 */
#include "upload/SocketBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace {

int socketBioWrite(BIO *bio, const char *data, int length)
{
    auto *state = static_cast<SocketBioState *>(BIO_get_data(bio));
    // Clears the flags left by the previous call, so a stale retry request cannot make OpenSSL
    // repeat a call that this time succeeded or failed for good.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(state->fd, data, std::size_t(length), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    // Returns the byte count, or -1. Only EAGAIN, EWOULDBLOCK or EINTR also set the retry flag;
    // any other errno leaves a hard failure.
    return int(sent);
}

int socketBioRead(BIO *bio, char *data, int length)
{
    auto *state = static_cast<SocketBioState *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(state->fd, data, std::size_t(length), 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    // recv returning 0 means the peer closed the connection, which BIO_CTRL_EOF reports
    // afterwards.
    if (received == 0)
        state->eof = true;
    return int(received);
}

long socketBioCtrl(BIO *bio, int command, long, void *)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        // send() hands the bytes straight to the kernel, so there is nothing buffered here to
        // flush.
        return 1;
    case BIO_CTRL_EOF:
        // Lets OpenSSL tell the end of the connection from a failed read.
        return static_cast<SocketBioState *>(BIO_get_data(bio))->eof ? 1 : 0;
    default:
        return 0;
    }
}

} // namespace

const BIO_METHOD *socketBioMethod()
{
    // Made once for the process and kept: OpenSSL refers to it from every BIO made with it.
    static const BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvan socket");
        if (m) {
            BIO_meth_set_write(m, socketBioWrite);
            BIO_meth_set_read(m, socketBioRead);
            BIO_meth_set_ctrl(m, socketBioCtrl);
        }
        return m;
    }();
    return method;
}
