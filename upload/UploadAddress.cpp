/*
 * Parses the upload URL into an UploadAddress and chooses which URL to use. ParseUploadAddress
 * accepts only ASCII https URLs and drops any fragment. It splits authority from target at the
 * first '/' or '?', then checks the host as a bracketed IPv6 literal, a dotted-quad IPv4 literal
 * or a plain name before reading an optional port and checking the target. Any rejected part gives
 * an empty result, never a partial address. ConfiguredUploadUrl prefers the environment variable
 * over the URL fixed at build time.
 */
#include "upload/UploadAddress.h"

#include "upload/AsciiText.h"

#include <arpa/inet.h>

#include <array>
#include <string_view>

#ifndef KORVAN_UPLOAD_URL
#error "KORVAN_UPLOAD_URL must be defined by the build"
#endif

namespace {

using AsciiText::parsePort;

bool isHostNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isAllDigitsAndDots(std::string_view text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.'))
            return false;
    }
    return true;
}

// The request target goes into the request line as it stands, so nothing that could end or split
// that line (spaces, control bytes) and nothing outside printable ASCII is let through.
bool isSafeTargetChar(char c)
{
    return c > 0x20 && c < 0x7F;
}

} // namespace

std::string UploadAddress::hostAndPort() const
{
    // IPv6 hosts are stored without brackets, so they are added back here: host ::1 with port 443
    // gives "[::1]:443".
    std::string text = ipv6 ? "[" + host + "]" : host;
    return text + ":" + std::to_string(port);
}

std::optional<UploadAddress> ParseUploadAddress(const QString &url)
{
    // Checked on the QString before conversion, so a non-ASCII character is refused before it can
    // become several bytes.
    for (QChar c : url) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    const std::string text = url.toStdString();
    constexpr std::string_view scheme = "https://";
    if (text.size() < scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != scheme[i])
            return std::nullopt;
    }

    std::string_view rest = std::string_view(text).substr(scheme.size());
    const std::size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    const std::size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    // Credentials in the URL would end up nowhere sensible; refuse them rather than guess.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;

    UploadAddress address;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(authority.substr(1, close - 1));
        std::array<unsigned char, 16> binary{};
        // The text between the brackets must be an address inet_pton accepts for IPv6. Anything
        // after ']' must be a colon and a port.
        if (inet_pton(AF_INET6, address.host.c_str(), binary.data()) != 1)
            return std::nullopt;
        address.ipLiteral = true;
        address.ipv6 = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = authority.find(':');
        // Without a colon, substr(0, npos) takes the whole authority as the host.
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
        if (address.host.empty())
            return std::nullopt;
        for (char c : address.host) {
            if (!isHostNameChar(c))
                return std::nullopt;
        }
        if (isAllDigitsAndDots(address.host)) {
            // Something that looks numeric must be a proper dotted quad, never a name lookup.
            std::array<unsigned char, 4> binary{};
            if (inet_pton(AF_INET, address.host.c_str(), binary.data()) != 1)
                return std::nullopt;
            address.ipLiteral = true;
        } else if (address.host.front() == '.' || address.host.front() == '-'
                   || address.host.find("..") != std::string::npos) {
            return std::nullopt;
        }
    }
    // A colon requires a port that parsePort accepts. Without a colon, the port keeps its default.
    if (hasPort) {
        const std::optional<std::uint16_t> port = parsePort(portText);
        if (!port)
            return std::nullopt;
        address.port = *port;
    }

    for (char c : target) {
        if (!isSafeTargetChar(c))
            return std::nullopt;
    }
    // The request line always gets an absolute path: an empty target becomes "/", and "?a=1"
    // becomes "/?a=1".
    if (target.empty())
        address.path = "/";
    else if (target.front() == '?')
        address.path = "/" + std::string(target);
    else
        address.path = std::string(target);
    return address;
}

QString ConfiguredUploadUrl()
{
    // A variable that is set wins even when empty; ParseUploadAddress then refuses it as shorter
    // than the scheme.
    if (qEnvironmentVariableIsSet("KORVAN_UPLOAD_URL"))
        return qEnvironmentVariable("KORVAN_UPLOAD_URL");
    return QStringLiteral(KORVAN_UPLOAD_URL);
}
