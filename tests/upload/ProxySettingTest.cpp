// Where the proxy comes from and which server it serves: the setting, the variables in curl's
// order, no_proxy's forms, and the addresses a proxy may be given as. No network.

#include "upload/ProxySetting.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentReader reader(const Environment &environment)
{
    return [&environment](const char *name) -> const char * {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

struct ChoiceCase
{
    const char *name;
    QString setting;
    Environment environment;
    std::string host;
    // host:port of the proxy, or empty for direct.
    std::string proxy;
    std::string source;
    bool exempted = false;
    std::string error = {};
};

TEST(ProxySetting, ChoosesAsCurlDoes)
{
    const Environment office{{"https_proxy", "http://proxy.office:3128"}};
    const ChoiceCase cases[] = {
            {"nothing set", {}, {}, "fleet.example", {}, {}},
            {"https_proxy", {}, office, "fleet.example", "proxy.office:3128", "https_proxy"},
            {"lower case before upper",
             {},
             {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
             "f",
             "a:1",
             "https_proxy"},
            {"HTTPS_PROXY", {}, {{"HTTPS_PROXY", "b:2"}, {"all_proxy", "c:3"}}, "f", "b:2", "HTTPS_PROXY"},
            {"all_proxy", {}, {{"all_proxy", "c:3"}, {"ALL_PROXY", "d:4"}}, "f", "c:3", "all_proxy"},
            {"ALL_PROXY", {}, {{"ALL_PROXY", "d:4"}}, "f", "d:4", "ALL_PROXY"},
            // http_proxy is for http:// addresses; the fleet server is https.
            {"http_proxy is not ours", {}, {{"http_proxy", "e:5"}}, "f", {}, {}},
            {"set empty turns it off", {}, {{"https_proxy", ""}, {"all_proxy", "c:3"}}, "f", {}, {}},
            {"default port", {}, {{"https_proxy", "proxy.office"}}, "f", "proxy.office:1080", "https_proxy"},
            {"setting overrides", QStringLiteral("http://set:8080"), office, "f", "set:8080", "Proxy"},
            {"direct overrides", QStringLiteral(" Direct "), office, "f", {}, {}},
            {"loopback is not exempt by itself", {}, office, "127.0.0.1", "proxy.office:3128", "https_proxy"},
            {"no_proxy name",
             {},
             {{"https_proxy", "p:1"}, {"no_proxy", "fleet.example"}},
             "fleet.example",
             {},
             {},
             true},
            {"NO_PROXY", {}, {{"https_proxy", "p:1"}, {"NO_PROXY", "fleet.example"}}, "fleet.example", {}, {}, true},
            {"no_proxy before NO_PROXY",
             {},
             {{"https_proxy", "p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "fleet.example"}},
             "fleet.example",
             "p:1",
             "https_proxy"},
            {"no_proxy covers the setting too",
             QStringLiteral("http://set:8080"),
             {{"no_proxy", "*"}},
             "f",
             {},
             {},
             true},
            {"unusable setting",
             QStringLiteral("socks5://s:1080"),
             {},
             "f",
             {},
             "Proxy",
             false,
             "Proxy: a socks5:// proxy is not supported, only http://"},
            {"unusable variable",
             {},
             {{"https_proxy", "http://:1"}},
             "f",
             {},
             "https_proxy",
             false,
             "https_proxy: not a proxy address"},
            {"an exempt server needs no usable proxy",
             {},
             {{"https_proxy", "bad:port"}, {"no_proxy", "f"}},
             "f",
             {},
             {},
             true},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyChoice choice = ChooseProxy(c.setting, c.host, reader(c.environment));
        EXPECT_EQ(choice.proxy ? choice.proxy->hostAndPort() : std::string(), c.proxy);
        EXPECT_EQ(choice.proxy || !choice.error.empty() ? choice.source : std::string(), c.source);
        EXPECT_EQ(choice.exempted, c.exempted);
        EXPECT_EQ(choice.error, c.error);
    }
}

struct ExemptCase
{
    const char *noProxy;
    const char *host;
    bool exempt;
};

TEST(ProxySetting, NoProxyForms)
{
    const ExemptCase cases[] = {
            {"*", "fleet.example", true},
            {"a.example, *", "fleet.example", true},
            {"fleet.example", "FLEET.example.", true},
            {"example", "fleet.example", true},
            {".example", "fleet.example", true},
            {".example", "example", true},
            {"ample", "fleet.example", false}, // a suffix counts at a dot only
            {"fleet.example.cz", "fleet.example", false},
            {"other.example,\tfleet.example", "fleet.example", true},
            {"a b  fleet.example", "fleet.example", true},
            {",,", "fleet.example", false},
            {"127.0.0.1", "127.0.0.1", true},
            {"127.0.0.1", "127.0.0.2", false},
            {"10.0.0.0/8", "10.200.3.4", true},
            {"10.0.0.0/8", "11.0.0.1", false},
            {"192.168.4.0/22", "192.168.7.255", true},
            {"192.168.4.0/22", "192.168.8.0", false},
            {"0.0.0.0/0", "203.0.113.9", true},
            {"10.0.0.0/33", "10.0.0.1", false},
            {"10.0.0.0/x", "10.0.0.1", false},
            {"::1", "::1", true},
            {"[::1]", "::1", true},
            {"2001:db8::/32", "2001:db8:ffff::1", true},
            {"2001:db8::/33", "2001:db8:8000::1", false},
            {"fe80::/10", "febf::1", true},
            {"10.0.0.0/8", "::ffff:10.0.0.1", false}, // another family
            {"127.0.0.1", "localhost", false}, // a name is never looked up
            {"localhost", "127.0.0.1", false},
            {"", "fleet.example", false},
    };
    for (const ExemptCase &c : cases)
        EXPECT_EQ(NoProxyExempts(c.noProxy, c.host), c.exempt) << "no_proxy=" << c.noProxy << " host=" << c.host;
}

struct UrlCase
{
    const char *text;
    // host:port, user, password; or the reason when it does not parse.
    std::string endpoint;
    bool credentials = false;
    std::string user = {};
    std::string password = {};
};

TEST(ProxySetting, ProxyAddresses)
{
    const UrlCase cases[] = {
            {"http://proxy.office:3128", "proxy.office:3128"},
            {"HTTP://proxy.office:3128/", "proxy.office:3128"},
            {"proxy.office:3128", "proxy.office:3128"},
            {" http://10.1.2.3:8080 ", "10.1.2.3:8080"},
            {"http://[fd00::1]:3128", "[fd00::1]:3128"},
            {"http://[fd00::1]", "[fd00::1]:1080"},
            {"http://jan:tajne@proxy:3128", "proxy:3128", true, "jan", "tajne"},
            {"http://jan%40firma:p%3Ass%25w%20d@proxy:3128", "proxy:3128", true, "jan@firma", "p:ss%w d"},
            {"http://a:b@c@proxy:3128", "proxy:3128", true, "a", "b@c"},
            {"http://jan@proxy:3128", "proxy:3128", true, "jan", ""},
            {"http://jan:@proxy:3128", "proxy:3128", true, "jan", ""},
            {"https://proxy:443", "a https:// proxy is not supported, only http://"},
            {"socks5h://proxy:1080", "a socks5h:// proxy is not supported, only http://"},
            {"http://proxy:0", "the proxy's port is not a number from 1 to 65535"},
            {"http://proxy:65536", "the proxy's port is not a number from 1 to 65535"},
            {"http://proxy:31x", "the proxy's port is not a number from 1 to 65535"},
            {"http://jan:%zz@proxy:3128", "a bad %-escape in the proxy's credentials"},
            {"http://jan:%4@proxy:3128", "a bad %-escape in the proxy's credentials"},
            {"http://", "not a proxy address"},
            {"http://pro xy:3128", "not a proxy address"},
            {"http://[fd00::1:3128", "not a proxy address"},
            {"http://[1.2.3.4]:3128", "not a proxy address"},
            {"http://.proxy:3128", "not a proxy address"},
            {"://proxy", "not a proxy address"},
    };
    for (const UrlCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const std::optional<ProxyServer> proxy = ParseProxyUrl(c.text, &why);
        EXPECT_EQ(proxy ? proxy->hostAndPort() : why, c.endpoint);
        if (!proxy)
            continue;
        EXPECT_EQ(proxy->hasCredentials, c.credentials);
        EXPECT_EQ(proxy->user, c.user);
        EXPECT_EQ(proxy->password, c.password);
        // What the log may say of the proxy never carries its password.
        if (!c.password.empty()) {
            EXPECT_EQ(proxy->hostAndPort().find(c.password), std::string::npos);
        }
    }
}

// What the settings file keeps apart and puts back together, the password as it stands in the
// address.
TEST(ProxySetting, PasswordKeptApartFromTheAddress)
{
    struct Case
    {
        QString address;
        QString withoutPassword;
        QString password;
    };
    const Case cases[] = {
            {QStringLiteral("http://jan:tajne@proxy:3128"), QStringLiteral("http://jan@proxy:3128"),
             QStringLiteral("tajne")},
            {QStringLiteral("jan:p%40ss:w@proxy:3128/"), QStringLiteral("jan@proxy:3128/"), QStringLiteral("p%40ss:w")},
            {QStringLiteral("http://a:b@c@proxy"), QStringLiteral("http://a@proxy"), QStringLiteral("b@c")},
            {QStringLiteral("http://jan@proxy:3128"), QStringLiteral("http://jan@proxy:3128"), {}},
            {QStringLiteral("http://proxy:3128"), QStringLiteral("http://proxy:3128"), {}},
            {QStringLiteral("http://proxy:3128/a@b"), QStringLiteral("http://proxy:3128/a@b"), {}},
            {QStringLiteral("direct"), QStringLiteral("direct"), {}},
            {{}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const ProxyPasswordSplit split = SplitProxyPassword(c.address);
        EXPECT_EQ(split.address, c.withoutPassword);
        EXPECT_EQ(split.password, c.password);
        EXPECT_EQ(JoinProxyPassword(split.address, split.password), c.address);
    }
    // A password with nowhere to go is not made up into an address.
    EXPECT_EQ(JoinProxyPassword(QStringLiteral("http://proxy:3128"), QStringLiteral("x")),
              QStringLiteral("http://proxy:3128"));
}

} // namespace
