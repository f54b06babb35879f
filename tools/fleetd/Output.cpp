/*
 * Uses one mutex for standard output and standard error, so lines from connection threads never
 * interleave. Recorded files are written through a temporary so they appear whole.
 */
#include "tools/fleetd/Output.h"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace fleetd {

namespace {

std::mutex outputMutex;

} // namespace

void printLine(const std::string &line)
{
    std::lock_guard lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushing at once lets a parent reading a pipe see "port N" as soon as it is printed.
    std::fflush(stdout);
}

void printError(const std::string &line)
{
    std::lock_guard lock(outputMutex);
    std::fprintf(stderr, "korvan-fleetd: %s\n", line.c_str());
}

bool writeFileAtomically(const std::string &path, const std::string &bytes)
{
    // The stream is closed at the end of the inner block, before the rename. rename then replaces
    // `path` in one step, so a reader sees the old file or the whole new one, never part of it.
    const std::string temporary = path + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        if (!file.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace fleetd
