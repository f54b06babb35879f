#pragma once

// What korvan-fleetd tells its caller: lines on standard output that tests and the demo wait for,
// complaints on standard error, and the files it leaves behind.

#include <string>

namespace fleetd {

// Whole lines only: connections run on threads of their own, and a reader parses line by line.
void printLine(const std::string &line);
void printError(const std::string &line);

// A reader that sees the file sees all of it: written beside it, then renamed into place.
bool writeFileAtomically(const std::string &path, const std::string &bytes);

} // namespace fleetd
