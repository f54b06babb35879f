// korvan-fleetd: the local HTTPS fleet server for tests, the demo and benchmarks. It makes its
// own test certificate authority at start, takes upload requests, records them byte for byte and
// answers with a chosen status, or misbehaves in a chosen way.

#include "tools/fleetd/Certificates.h"
#include "tools/fleetd/Listener.h"
#include "tools/fleetd/Options.h"
#include "tools/fleetd/Output.h"
#include "tools/fleetd/Server.h"

#include <openssl/ssl.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

int main(int argc, char **argv)
{
    // A client that goes away while we write must end that connection only.
    std::signal(SIGPIPE, SIG_IGN);

    const std::optional<fleetd::Options> options = fleetd::parseOptions(argc, argv);
    if (!options) {
        std::fputs(fleetd::Usage, stderr);
        return 2;
    }
    try {
        const fleetd::Identity authority = fleetd::makeAuthority("korvan test CA");
        const fleetd::Identity stranger = fleetd::makeAuthority("korvan untrusted CA");
        const fleetd::Identity server = fleetd::makeServerIdentity(options->untrusted ? stranger : authority);

        if (!options->caOut.empty()
            && !fleetd::writeFileAtomically(options->caOut, fleetd::certificatePem(authority.cert.get()))) {
            fleetd::printError("cannot write " + options->caOut);
            return 1;
        }
        if (!options->recordDir.empty())
            ::mkdir(options->recordDir.c_str(), 0700);

        SSL_CTX *context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate(context, server.cert.get()) != 1
            || SSL_CTX_use_PrivateKey(context, server.key.get()) != 1) {
            fleetd::printError("TLS setup failed");
            return 1;
        }

        int port = 0;
        const int listener = fleetd::listenOn(options->listen, port);
        if (listener < 0) {
            fleetd::printError("cannot listen on " + options->listen + ": " + std::strerror(errno));
            return 1;
        }
        fleetd::printLine("port " + std::to_string(port));

        // The connection threads are detached and keep using it, so it must not live on this stack.
        static fleetd::Server instance(*options, context);
        fleetd::acceptForever(listener, instance);
    } catch (const std::exception &error) {
        fleetd::printError(error.what());
        return 1;
    }
}
