#pragma once

// The command line of korvan-fleetd: how it answers, and how it misbehaves when asked to.

#include <optional>
#include <string>

namespace fleetd {

extern const char *const Usage;

struct Options
{
    std::string listen = "127.0.0.1:0";
    std::string caOut;
    std::string recordDir;
    int status = 200;
    std::optional<std::string> expectCompany, expectUser, expectPassword;
    bool duplicates409 = false;
    bool chunked = false;
    int delayMs = 0;
    bool untrusted = false;
    bool plainTcp = false;
    bool noAnswer = false;
    bool resetMidAnswer = false;
    int dripMs = 0;
    bool endlessBody = false;
    bool endlessHeaders = false;
    bool junkStatus = false;
    bool badChunked = false;
};

// Nothing for a command line it does not understand; --help prints the usage and ends the process.
std::optional<Options> parseOptions(int argc, char **argv);

} // namespace fleetd
