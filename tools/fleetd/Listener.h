#pragma once

// The listening socket and the loop that hands each accepted connection to a thread of its own.

#include "tools/fleetd/Server.h"

#include <string>

namespace fleetd {

// A listening socket on HOST:PORT (an IPv6 host may be bracketed), with the port it took in
// `port`; -1 when the address is wrong or taken.
int listenOn(const std::string &address, int &port);

// Never returns; `server` must outlive the process's connection threads.
[[noreturn]] void acceptForever(int listener, Server &server);

} // namespace fleetd
