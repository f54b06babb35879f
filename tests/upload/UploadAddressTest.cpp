#include "upload/UploadAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace {

struct AddressCase
{
    const char *url;
    bool valid;
    std::string host = {};
    bool ipLiteral = false;
    bool ipv6 = false;
    std::uint16_t port = 443;
    std::string path = {};
    std::string hostAndPort = {};
};

// Names the case in test listings by its URL, control bytes as hex.
void PrintTo(const AddressCase &c, std::ostream *out)
{
    for (const char *p = c.url; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            *out << "\\x" << std::hex << int(static_cast<unsigned char>(*p)) << std::dec;
        else
            *out << *p;
    }
}

class UploadAddressTest : public testing::TestWithParam<AddressCase>
{
};

TEST_P(UploadAddressTest, Parse)
{
    const AddressCase &c = GetParam();
    const std::optional<UploadAddress> address = ParseUploadAddress(QString::fromUtf8(c.url));
    ASSERT_EQ(address.has_value(), c.valid) << c.url;
    if (!c.valid)
        return;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->ipLiteral, c.ipLiteral);
    EXPECT_EQ(address->ipv6, c.ipv6);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->path, c.path);
    EXPECT_EQ(address->hostAndPort(), c.hostAndPort);
}

INSTANTIATE_TEST_SUITE_P(
        Urls, UploadAddressTest,
        testing::Values(
                AddressCase{"https://fleet.example.com/vorkany.php", true, "fleet.example.com", false, false, 443,
                            "/vorkany.php", "fleet.example.com:443"},
                AddressCase{"HTTPS://Fleet.Example.com:8443/vorkany.php?a=1#part", true, "Fleet.Example.com", false,
                            false, 8443, "/vorkany.php?a=1", "Fleet.Example.com:8443"},
                AddressCase{"https://127.0.0.1:4443/vorkany.php", true, "127.0.0.1", true, false, 4443, "/vorkany.php",
                            "127.0.0.1:4443"},
                AddressCase{"https://[::1]:4443/vorkany.php", true, "::1", true, true, 4443, "/vorkany.php",
                            "[::1]:4443"},
                AddressCase{"https://[2001:db8::7]/vorkany.php", true, "2001:db8::7", true, true, 443, "/vorkany.php",
                            "[2001:db8::7]:443"},
                AddressCase{"https://example.com", true, "example.com", false, false, 443, "/", "example.com:443"},
                AddressCase{"https://example.com?x", true, "example.com", false, false, 443, "/?x", "example.com:443"},
                AddressCase{"https://localhost:65535/", true, "localhost", false, false, 65535, "/", "localhost:65535"},
                // Not https, or nothing we can connect to safely.
                AddressCase{"http://fleet.example.com/vorkany.php", false}, AddressCase{"ftp://example.com/", false},
                AddressCase{"fleet.example.com/vorkany.php", false}, AddressCase{"", false},
                AddressCase{"https://", false}, AddressCase{"https:///vorkany.php", false},
                AddressCase{"https://user:secret@example.com/", false}, AddressCase{"https://example.com:0/", false},
                AddressCase{"https://example.com:65536/", false}, AddressCase{"https://example.com:44a/", false},
                AddressCase{"https://example.com:/x", false}, AddressCase{"https://[::1/x", false},
                AddressCase{"https://[zz::1]/x", false}, AddressCase{"https://[::1]x/", false},
                AddressCase{"https://999.1.1.1/", false}, AddressCase{"https://1.2.3/", false},
                AddressCase{"https://exa mple.com/", false}, AddressCase{"https://ex_ample.com/", false},
                AddressCase{"https://.example.com/", false}, AddressCase{"https://example..com/", false},
                AddressCase{"https://příklad.cz/", false}, AddressCase{"https://example.com/a b", false},
                AddressCase{"https://example.com/a\r\nX-Injected: 1", false},
                AddressCase{"https://example.com/\x7F", false}));

TEST(UploadAddress, EnvironmentOverridesTheCompiledAddress)
{
    ::unsetenv("KORVAN_UPLOAD_URL");
    EXPECT_EQ(ConfiguredUploadUrl(), QStringLiteral(KORVAN_UPLOAD_URL));
    ::setenv("KORVAN_UPLOAD_URL", "https://127.0.0.1:4443/vorkany.php", 1);
    EXPECT_EQ(ConfiguredUploadUrl(), QStringLiteral("https://127.0.0.1:4443/vorkany.php"));
    // Set but empty is still set: such an address fails the upload rather than quietly
    // sending to the compiled-in server.
    ::setenv("KORVAN_UPLOAD_URL", "", 1);
    EXPECT_EQ(ConfiguredUploadUrl(), QString());
    ::unsetenv("KORVAN_UPLOAD_URL");
}

} // namespace
