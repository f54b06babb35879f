/*
 * Serves one accepted socket for the test fleet server. In plain TCP mode it answers with a bare
 * stub. Otherwise it completes a TLS handshake, reads one request, parses its form, chooses a
 * status, records the request, and writes an answer. options_ is only read, so connection threads
 * can share it; mutex_ guards the request counter and the set of stored file names. Because
 * decideStatus runs before record, the logged status is always the one that is sent. The options
 * can also make answer misbehave on purpose.
 */
#include "tools/fleetd/Server.h"

#include "tools/fleetd/Output.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace fleetd {

namespace {

using namespace std::chrono_literals;

// Used as both receive and send timeout on every socket, so a peer that stalls frees a blocked
// call after 30 seconds.
constexpr auto SocketTimeout = 30s;

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

std::string hex(std::size_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

} // namespace

Server::Server(Options options, SSL_CTX *context)
    : options_(std::move(options))
    , context_(context)
{ }

void Server::serve(int fd)
{
    timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(SocketTimeout).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    // Waits for the first bytes, whatever they are, then either holds the connection or sends a
    // bare 400. No TLS is attempted.
    if (options_.plainTcp) {
        Connection connection(fd, nullptr);
        std::array<char, 16 * 1024> buffer{};
        if (connection.readSome(buffer.data(), buffer.size()) <= 0)
            return;
        if (options_.noAnswer)
            connection.holdUntilClosed();
        else
            connection.writeAll("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        return;
    }

    SSL *ssl = SSL_new(context_);
    if (!ssl) {
        ::close(fd);
        return;
    }
    SSL_set_fd(ssl, fd);
    Connection connection(fd, ssl);
    // When the handshake fails, for example because the client rejects the certificate, nothing is
    // recorded or logged.
    if (SSL_accept(ssl) != 1)
        return;
    const std::optional<Request> request = readRequest(connection);
    if (!request)
        return;

    const Form form = parseForm(*request);
    const int status = decideStatus(form);
    record(*request, form, status);
    // The delay comes after the request line is printed, so a reader sees the request while the
    // client is still waiting.
    if (options_.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
    answer(connection, status);
}

int Server::decideStatus(const Form &form)
{
    auto field = [&form](const char *name) {
        const auto found = form.fields.find(name);
        return found == form.fields.end() ? std::optional<std::string>() : found->second;
    };
    // A missing field gives an empty optional, which never equals an expected value. Credentials
    // are checked first, so a 401 upload never claims a file name.
    if (options_.expectCompany
        && (field("idkod") != options_.expectCompany || field("jmeno") != options_.expectUser
            || field("heslo") != options_.expectPassword))
        return 401;
    // Holding one lock across the check and the insert means two uploads of the same name can
    // never both pass.
    std::lock_guard lock(mutex_);
    if (options_.duplicates409 && form.fileName && taken_.count(*form.fileName))
        return 409;
    // A name is taken only when the configured status is 200; with any other status, no upload is
    // ever refused as a duplicate.
    if (options_.duplicates409 && form.fileName && options_.status == 200)
        taken_.insert(*form.fileName);
    return options_.status;
}

void Server::record(const Request &request, const Form &form, int status)
{
    // Numbers start at 1 and are zero-padded to four digits in the file name, for example
    // request-0007.bin.
    int number = 0;
    {
        std::lock_guard lock(mutex_);
        number = ++recorded_;
    }
    std::string saved;
    if (!options_.recordDir.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "request-%04d.bin", number);
        saved = options_.recordDir + "/" + name;
        if (!writeFileAtomically(saved, request.bytes))
            printError("cannot write " + saved);
    }
    std::string file = form.fileName.value_or("-");
    // Control characters in the client's file name become '?', so the name cannot break the single
    // output line.
    for (char &c : file) {
        if (std::uint8_t(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    printLine("request " + std::to_string(number) + " bytes=" + std::to_string(request.bytes.size())
              + " status=" + std::to_string(status) + " file=" + file);
}

void Server::answer(Connection &connection, int status)
{
    if (options_.noAnswer) {
        connection.holdUntilClosed();
        return;
    }
    const std::string statusLine = options_.junkStatus
            ? std::string("JUNK/1.1 ") + std::to_string(status) + " nonsense\r\n"
            : "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    std::string head = statusLine + "Server: korvan-fleetd\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (status >= 300 && status < 400)
        head += "Location: https://127.0.0.1/elsewhere\r\n";

    if (options_.resetMidAnswer) {
        connection.writeAll(statusLine + "Server: korvan-fl");
        std::this_thread::sleep_for(50ms);
        connection.resetAbruptly();
        return;
    }
    if (options_.endlessHeaders) {
        if (!connection.writeAll(head))
            return;
        const std::string filler = ": " + std::string(64, 'x') + "\r\n";
        // Numbered filler headers are written until a write fails. The blank line that ends the
        // head is never sent.
        for (unsigned long line = 0; connection.writeAll("X-Filler-" + std::to_string(line) + filler); ++line) { }
        return;
    }
    if (options_.endlessBody) {
        if (!connection.writeAll(head + "\r\n"))
            return;
        const std::string block(4096, 'z');
        while (connection.writeAll(block))
            std::this_thread::sleep_for(1ms);
        return;
    }

    const std::string body = status == 200 ? "stored\n" : "refused\n";
    std::string message;
    if (options_.badChunked)
        message = head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n";
    else if (options_.chunked)
        message = head + "Transfer-Encoding: chunked\r\n\r\n" + "3;note=x\r\n" + body.substr(0, 3) + "\r\n"
                + hex(body.size() - 3) + "\r\n" + body.substr(3) + "\r\n0\r\nX-Trailer: end\r\n\r\n";
    else
        message = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

    if (options_.dripMs > 0) {
        for (char c : message) {
            if (!connection.writeAll(std::string_view(&c, 1)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.dripMs));
        }
        return;
    }
    connection.writeAll(message);
}

} // namespace fleetd
