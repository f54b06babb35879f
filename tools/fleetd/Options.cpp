/*
 * Turns the command line into an Options value. Paths and the listen address are copied as given,
 * numbers must be whole decimal text within a range, and switches only set flags. A later copy of
 * an option overwrites an earlier one. Credentials are split into three parts and converted to
 * Windows-1250 so they can be compared byte for byte with what the client sends.
 */
#include "tools/fleetd/Options.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fleetd {

const char *const Usage = R"(usage: korvan-fleetd [options]
  --listen HOST:PORT          address to listen on (default 127.0.0.1:0; port 0 = any free port)
  --ca-out FILE               write the test CA certificate (PEM) there
  --record-dir DIR            record each request's bytes as DIR/request-NNNN.bin
  --status N                  answer with status N (default 200)
  --expect-credentials C:U:P  answer 401 unless idkod, jmeno and heslo are C, U and P
                              (given in UTF-8, compared as Windows-1250 bytes)
  --duplicates-409            answer 409 for a file name already taken with 200
  --chunked                   send the answer's body in chunked coding
  --delay-ms N                wait N ms before answering
misbehaviour:
  --untrusted                 serve a certificate from a CA that is not written out
  --plain-tcp                 accept TCP and never speak TLS
  --no-answer                 read the request, then never answer
  --reset-mid-answer          send part of the header block, then reset the connection
  --drip MS                   send the answer one byte every MS milliseconds
  --endless-body              a body that never ends
  --endless-headers           a header block that never ends
  --junk-status               a status line that is not HTTP
  --bad-chunked               a chunked body with a bad chunk size
Prints "port N" once listening and one "request ..." line per recorded request.
)";

namespace {

// The whole text must be a decimal number within [low, high]: "12x" and "" fail, and errno catches
// a value too large for long.
std::optional<int> parseNumber(const char *text, int low, int high)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return int(value);
}

// The client sends form values as Windows-1250 bytes; options arrive in UTF-8.
std::string toWindows1250(const std::string &utf8)
{
    // When no converter exists, the UTF-8 text is returned unchanged.
    iconv_t converter = iconv_open("CP1250", "UTF-8");
    if (converter == iconv_t(-1))
        return utf8;
    std::string input = utf8;
    // An output buffer the size of the input is enough, since Windows-1250 uses one byte per
    // character and UTF-8 at least one: "č" takes two bytes in and one out.
    std::string output(input.size(), '\0');
    char *in = input.data();
    char *out = output.data();
    std::size_t inLeft = input.size();
    std::size_t outLeft = output.size();
    const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    // A character Windows-1250 lacks, or invalid UTF-8, makes the whole value fall back to the
    // original bytes.
    if (done == std::size_t(-1))
        return utf8;
    output.resize(output.size() - outLeft);
    return output;
}

} // namespace

std::optional<Options> parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Advances i past the value, so the value is never read as an option; gives null when the
        // option is the last argument.
        auto value = [&]() -> const char * {
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        // --help prints and exits at once, before any later argument is checked.
        if (option == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (option == "--listen" || option == "--ca-out" || option == "--record-dir") {
            const char *text = value();
            if (!text)
                return std::nullopt;
            (option == "--listen" ? options.listen : option == "--ca-out" ? options.caOut : options.recordDir) = text;
        } else if (option == "--status" || option == "--delay-ms" || option == "--drip") {
            const char *text = value();
            // --status accepts 100 to 999, while --delay-ms and --drip accept 0 to 3,600,000 ms,
            // an hour; a missing value also fails.
            const std::optional<int> number = text
                    ? parseNumber(text, option == "--status" ? 100 : 0, option == "--status" ? 999 : 3'600'000)
                    : std::nullopt;
            if (!number)
                return std::nullopt;
            (option == "--status"             ? options.status
                     : option == "--delay-ms" ? options.delayMs
                                              : options.dripMs) = *number;
        } else if (option == "--expect-credentials") {
            const char *text = value();
            if (!text)
                return std::nullopt;
            // The password is the rest after the second colon, so it may hold colons itself.
            const std::string credentials = text;
            // "A:B:c:d" gives company "A", user "B" and password "c:d", and "A:B:" gives an empty
            // password. With fewer than two colons the line is refused.
            const std::size_t first = credentials.find(':');
            const std::size_t second = first == std::string::npos ? first : credentials.find(':', first + 1);
            if (second == std::string::npos)
                return std::nullopt;
            options.expectCompany = toWindows1250(credentials.substr(0, first));
            options.expectUser = toWindows1250(credentials.substr(first + 1, second - first - 1));
            options.expectPassword = toWindows1250(credentials.substr(second + 1));
        } else if (option == "--duplicates-409") {
            options.duplicates409 = true;
        } else if (option == "--chunked") {
            options.chunked = true;
        } else if (option == "--untrusted") {
            options.untrusted = true;
        } else if (option == "--plain-tcp") {
            options.plainTcp = true;
        } else if (option == "--no-answer") {
            options.noAnswer = true;
        } else if (option == "--reset-mid-answer") {
            options.resetMidAnswer = true;
        } else if (option == "--endless-body") {
            options.endlessBody = true;
        } else if (option == "--endless-headers") {
            options.endlessHeaders = true;
        } else if (option == "--junk-status") {
            options.junkStatus = true;
        } else if (option == "--bad-chunked") {
            options.badChunked = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace fleetd
