/*
 * Turns proxy settings into a ProxyChoice. ChooseProxy takes the settings' value or the first
 * environment variable that is set, asks NoProxyExempts about no_proxy, and then parses the
 * address with ParseProxyUrl into a ProxyServer with percent-decoded credentials. Exemption
 * compares IP literals by binary prefix, through inet_pton, and names by a suffix bounded by a
 * dot, without resolving anything. SplitProxyPassword and JoinProxyPassword work on the settings
 * text itself, moving the raw password between the address and a separate field without decoding
 * it.
 */
#include "upload/ProxySetting.h"

#include "upload/AsciiText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

using AsciiText::hexValue;
using AsciiText::lower;
using AsciiText::parsePort;

// Schemes, names and no_proxy tokens are compared only after this lowering.
std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

// CR and LF count as blanks, so a value read together with its line end is still trimmed.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isHostNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_';
}

bool isSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
            || c == '.';
}

// Each '%' must be followed by two hex digits: "p%40ss" gives "p@ss", while a "%4" at the end or a
// "%zz" makes the whole text fail. Every other character, '+' included, passes as it is.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        result += char(high * 16 + low);
        i += 2;
    }
    return result;
}

// Returns false so that a check can fail and report in one step; why may be null when the caller
// wants no reason.
bool fail(std::string *why, const char *text)
{
    if (why)
        *why = text;
    return false;
}

// An address in binary, IPv4 or IPv6.
struct IpAddress
{
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    int bits() const { return family == AF_INET ? 32 : 128; }
};

// Brackets are removed first, so "[::1]" and "::1" both parse. inet_pton needs a NUL-terminated
// copy, and a text longer than 64 characters is refused before any copy is made.
std::optional<IpAddress> parseIp(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    const std::string copy(text);
    IpAddress address;
    if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1)
        address.family = AF_INET;
    else if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1)
        address.family = AF_INET6;
    else
        return std::nullopt;
    return address;
}

bool samePrefix(const IpAddress &a, const IpAddress &b, int bits)
{
    const int whole = bits / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), std::size_t(whole)) != 0)
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a.bytes[std::size_t(whole)] & mask) == (b.bytes[std::size_t(whole)] & mask);
}

// Without a "/n" the whole address must match. A prefix of one to three digits, no wider than the
// family's width, narrows the match, and a listed address of the other family never matches.
bool addressMatches(const IpAddress &host, std::string_view token)
{
    const std::size_t slash = token.find('/');
    const std::optional<IpAddress> listed = parseIp(token.substr(0, slash));
    if (!listed || listed->family != host.family)
        return false;
    int bits = host.bits();
    if (slash != std::string_view::npos) {
        const std::string_view digits = token.substr(slash + 1);
        if (digits.empty() || digits.size() > 3
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        bits = std::atoi(std::string(digits).c_str());
        if (bits > host.bits())
            return false;
    }
    return samePrefix(host, *listed, bits);
}

// host arrives lowered and without trailing dots, and the token loses its dots at both ends. So
// ".example.com" and "example.com" both match "example.com" and "a.example.com", but not
// "badexample.com", because a dot must stand before the suffix.
bool nameMatches(const std::string &host, std::string_view token)
{
    while (!token.empty() && token.front() == '.')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == '.')
        token.remove_suffix(1);
    if (token.empty())
        return false;
    const std::string suffix = lowered(token);
    if (host == suffix)
        return true;
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0
            && host[host.size() - suffix.size() - 1] == '.';
}

const char *processEnvironment(const char *name)
{
    return std::getenv(name);
}

} // namespace

// Host "::1" with port 8080 gives "[::1]:8080".
std::string ProxyServer::hostAndPort() const
{
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ProxyServer> ParseProxyUrl(std::string_view text, std::string *why)
{
    text = trimmed(text);
    ProxyServer proxy;
    // The scheme is optional; when one is given, it must consist of scheme characters and be http,
    // in any case.
    if (const std::size_t end = text.find("://"); end != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, end);
        if (scheme.empty() || !std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) {
            fail(why, "not a proxy address");
            return std::nullopt;
        }
        if (lowered(scheme) != "http") {
            // Only the scheme is repeated in this message, never the rest of the text.
            if (why)
                *why = "a " + lowered(scheme) + ":// proxy is not supported, only http://";
            return std::nullopt;
        }
        text.remove_prefix(end + 3);
    }
    // Whatever follows the authority names nothing for a proxy; curl ignores it too.
    const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    std::string_view hostPort = authority;
    // The last '@' splits off the user information, so a raw '@' earlier in the password stays in
    // it; "u:p%40x@proxy:3128" gives user "u" and password "p@x".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        const std::optional<std::string> user = percentDecoded(userInfo.substr(0, colon));
        // A user without ':' gets an empty password, and hasCredentials is still set.
        const std::optional<std::string> password = colon == std::string_view::npos
                ? std::optional<std::string>(std::string())
                : percentDecoded(userInfo.substr(colon + 1));
        if (!user || !password) {
            fail(why, "a bad %-escape in the proxy's credentials");
            return std::nullopt;
        }
        proxy.hasCredentials = true;
        proxy.user = *user;
        proxy.password = *password;
    }

    std::string_view portText;
    bool hasPort = false;
    // A bracketed host must be an IPv6 literal, and only ":port" may follow the closing bracket.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        const std::optional<IpAddress> address =
                close == std::string_view::npos ? std::nullopt : parseIp(hostPort.substr(0, close + 1));
        if (!address || address->family != AF_INET6) {
            fail(why, "not a proxy address");
            return std::nullopt;
        }
        proxy.host = std::string(hostPort.substr(1, close - 1));
        proxy.ipLiteral = proxy.ipv6 = true;
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            fail(why, "not a proxy address");
            return std::nullopt;
        }
        hasPort = !after.empty();
        portText = hasPort ? after.substr(1) : std::string_view();
    } else {
        const std::size_t colon = hostPort.find(':');
        proxy.host = std::string(hostPort.substr(0, colon));
        hasPort = colon != std::string_view::npos;
        portText = hasPort ? hostPort.substr(colon + 1) : std::string_view();
        if (proxy.host.empty() || !std::all_of(proxy.host.begin(), proxy.host.end(), isHostNameChar)
            || proxy.host.front() == '.' || proxy.host.front() == '-' || proxy.host.find("..") != std::string::npos) {
            fail(why, "not a proxy address");
            return std::nullopt;
        }
        proxy.ipLiteral = parseIp(proxy.host).has_value();
    }
    // Without a port, the default set in ProxyServer stays.
    if (hasPort) {
        const std::optional<std::uint16_t> port = parsePort(portText);
        if (!port) {
            fail(why, "the proxy's port is not a number from 1 to 65535");
            return std::nullopt;
        }
        proxy.port = *port;
    }
    return proxy;
}

bool NoProxyExempts(std::string_view noProxy, std::string_view host)
{
    // The host is lowered and loses its trailing dots, so "Example.COM." is matched as
    // "example.com".
    std::string name = lowered(host);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return false;
    const std::optional<IpAddress> address = parseIp(name);
    while (!noProxy.empty()) {
        // A token ends at a comma or at any blank; the empty tokens that ", " produces are
        // skipped.
        const std::size_t end = noProxy.find_first_of(", \t\r\n");
        const std::string_view token = noProxy.substr(0, end);
        noProxy = end == std::string_view::npos ? std::string_view() : noProxy.substr(end + 1);
        if (token.empty())
            continue;
        if (token == "*")
            return true;
        if (address ? addressMatches(*address, token) : nameMatches(name, token))
            return true;
    }
    return false;
}

ProxyChoice ChooseProxy(const QString &setting, std::string_view host, const EnvironmentReader &environment)
{
    // An empty reader falls back to the process's own getenv.
    const auto variable = [&environment](const char *name) {
        return environment ? environment(name) : processEnvironment(name);
    };
    ProxyChoice choice;
    const QString fromSetting = setting.trimmed();
    // "direct", in any case, leaves the choice empty: no proxy, no source, not exempted.
    if (fromSetting.compare(QLatin1String("direct"), Qt::CaseInsensitive) == 0)
        return choice;
    std::string text;
    if (!fromSetting.isEmpty()) {
        choice.source = "Proxy";
        text = fromSetting.toStdString();
    } else {
        // The first variable that is set counts, even when it is empty: https_proxy= turns the
        // proxy off for this program as it does for curl.
        for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            if (const char *value = variable(name)) {
                choice.source = name;
                text = value;
                break;
            }
        }
    }
    // A setting or variable holding only blanks means no proxy, and the source is cleared to show
    // that none was configured.
    if (trimmed(text).empty()) {
        choice.source.clear();
        return choice;
    }
    // A lowercase no_proxy that is set, even to nothing, hides NO_PROXY.
    const char *noProxy = variable("no_proxy");
    if (!noProxy)
        noProxy = variable("NO_PROXY");
    // Exemption is decided before parsing, so an exempted host goes direct even when the proxy
    // address is malformed, and no error is reported.
    if (noProxy && NoProxyExempts(noProxy, host)) {
        choice.exempted = true;
        return choice;
    }
    std::string why;
    choice.proxy = ParseProxyUrl(text, &why);
    if (!choice.proxy)
        choice.error = choice.source + ": " + why;
    return choice;
}

namespace {

// Where the user information of an address stands: from after "scheme://" to its last '@'
// before the path. -1 when there is none.
qsizetype userInfoEnd(const QString &address, qsizetype *start)
{
    // Without "://" the search starts at 0. The user information ends at the last '@' before the
    // first '/', '?' or '#' that follows the scheme.
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    *start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = address.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = address.indexOf(c, *start);
        if (at >= 0)
            end = std::min(end, at);
    }
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'), end - 1);
    return at >= *start ? at : -1;
}

} // namespace

ProxyPasswordSplit SplitProxyPassword(const QString &address)
{
    qsizetype start = 0;
    const qsizetype at = userInfoEnd(address, &start);
    const qsizetype colon = at < 0 ? -1 : address.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return {address, {}};
    return {address.left(colon) + address.mid(at), address.mid(colon + 1, at - colon - 1)};
}

QString JoinProxyPassword(const QString &address, const QString &password)
{
    qsizetype start = 0;
    const qsizetype at = userInfoEnd(address, &start);
    // Nothing is inserted for an empty password, for an address without user information, or for
    // one that already has a ':' before its '@'; "direct" therefore passes unchanged.
    if (password.isEmpty() || at < 0
        || (address.indexOf(QLatin1Char(':'), start) >= 0 && address.indexOf(QLatin1Char(':'), start) < at))
        return address;
    return address.left(at) + QLatin1Char(':') + password + address.mid(at);
}
