#pragma once

// The fleet server's side of one connection: take the request, decide the answer, record it and
// answer, or misbehave as the options say.

#include "tools/fleetd/Connection.h"
#include "tools/fleetd/Options.h"
#include "tools/fleetd/Request.h"

#include <openssl/ssl.h>

#include <mutex>
#include <set>
#include <string>

namespace fleetd {

class Server
{
public:
    Server(Options options, SSL_CTX *context);

    // Serves one accepted connection to its end and closes it; safe on several threads at once.
    void serve(int fd);

private:
    int decideStatus(const Form &form);
    void record(const Request &request, const Form &form, int status);
    void answer(Connection &connection, int status);

    const Options options_;
    SSL_CTX *context_;
    std::mutex mutex_;
    int recorded_ = 0;
    std::set<std::string> taken_;
};

} // namespace fleetd
