#pragma once

// The company's HTTP proxy, found where curl, apt and git find it: the settings' own Proxy= first,
// else https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY in that order; no_proxy (or NO_PROXY)
// sends a server direct. As with curl, nothing is exempt by itself, not even 127.0.0.1: an office
// that wants a server direct names it in no_proxy.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ProxyServer
{
    std::string host; // a name, an IPv4 literal, or an IPv6 literal without its brackets
    bool ipLiteral = false;
    bool ipv6 = false;
    std::uint16_t port = 1080; // curl's default when the address gives none
    // From the address's user information, percent-decoded. Only the proxy ever sees them.
    bool hasCredentials = false;
    std::string user;
    std::string password;

    // host:port, an IPv6 literal in brackets; what the log names, never the credentials.
    std::string hostAndPort() const;
};

// "[http://][user[:password]@]host[:port][/]". Only plain http proxies: the tunnel carries TLS
// already. why says what is wrong in words that never repeat the text (it may hold a password).
std::optional<ProxyServer> ParseProxyUrl(std::string_view text, std::string *why = nullptr);

// Whether the no_proxy list names host: "*", a name or a domain suffix (with or without its
// leading dot), an IP address, or a CIDR range of IPv4 or IPv6; separated by commas or blanks.
// A name is never looked up: an address in the list does not exempt a name that resolves to it.
bool NoProxyExempts(std::string_view noProxy, std::string_view host);

// getenv's shape; a variable that is set to nothing is "" (no proxy), one that is not set nullptr.
using EnvironmentReader = std::function<const char *(const char *name)>;

// What one exchange with host goes through.
struct ProxyChoice
{
    std::optional<ProxyServer> proxy; // none: direct
    // Where the proxy was found ("Proxy" for the setting, else the variable's name); empty when
    // none was configured.
    std::string source;
    bool exempted = false; // a proxy was configured, and no_proxy names host
    // A configured proxy that cannot be used; the exchange is not made, rather than made around
    // the proxy the office set.
    std::string error;
};

// setting is [Settings] Proxy=: empty for the environment's proxy, "direct" for none, else an
// address as ParseProxyUrl takes it. environment empty means the process's own.
ProxyChoice ChooseProxy(const QString &setting, std::string_view host, const EnvironmentReader &environment = {});

// The settings file keeps a proxy's password apart from its address, encoded as the other
// passwords are. These take it out of the address and put it back, as it stands there (its
// %-escapes kept); an address without one, and "direct", pass unchanged.
struct ProxyPasswordSplit
{
    QString address; // the address without ":password"
    QString password;
};
ProxyPasswordSplit SplitProxyPassword(const QString &address);
QString JoinProxyPassword(const QString &address, const QString &password);
