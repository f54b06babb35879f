// Uploads through an HTTP proxy to the local fleet server: Debian's tinyproxy for the tunnel as
// offices have it, with and without its credentials; stand-ins for a proxy that refuses or keeps
// silent.

#include "support/FleetServer.h"
#include "support/RecordingUploadReporter.h"
#include "support/TestProxies.h"
#include "upload/Upload.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every stop while the proxy is silent must come well within the 3 s a termination allows.
constexpr auto StopBound = 3s;

const QString Sending = QStringLiteral("Odesílám soubor na server...");
const QString Failed = QStringLiteral("Odeslání souboru na server selhalo");
const QString Accepted = QStringLiteral("Čtení karty dokončeno, soubor byl odeslán na server");
const QString ProxyCredentials =
        QStringLiteral("Odeslání souboru na server selhalo: chybné přihlašovací údaje k proxy serveru");

const std::string ProxyUser = "jan.novak";
// tinyproxy takes letters, digits, '-', '.' and '_' in its passwords; escaped in the address all
// the same, so that only the decoded password lets the upload through.
const std::string TinyproxyPassword = "Pr0xy.h3slo-x";
const std::string TinyproxyPasswordInUrl = "Pr0xy%2Eh3slo%2dx";
// What the stand-in is given: the characters that need escaping in an address.
const std::string ProxyPassword = "Pr0xy:h3slo@x";
const std::string ProxyPasswordInUrl = "Pr0xy%3Ah3slo%40x";

using Environment = std::map<std::string, std::string>;

UploadInput makeInput(const std::string &url, const Environment &environment, HttpLimits limits = {5s, 20s})
{
    static const QByteArray data = [] {
        QByteArray bytes(26'600, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 31 + 7) & 0xFF);
        return bytes;
    }();
    UploadInput input;
    input.company = QStringLiteral("FIRMA01");
    input.user = QStringLiteral("Jiří Čermák");
    input.password = QStringLiteral("tajné heslo");
    input.fileName = QStringLiteral("C_20240315_0815_J_Cermak_CZ12345678.ddd");
    input.data = data;
    input.uploadUrl = QString::fromStdString(url);
    input.limits = limits;
    // The reader keeps its own copy: the input outlives this call.
    input.environment = [variables = std::make_shared<const Environment>(environment)](const char *name) {
        const auto found = variables->find(name);
        return found == variables->end() ? nullptr : found->second.c_str();
    };
    return input;
}

// The request the server must have received, rebuilt with the boundary the recorded one carries.
QByteArray expectedRequest(const QByteArray &recorded, const UploadInput &input)
{
    const QByteArray marker = "boundary=";
    const qsizetype at = recorded.indexOf(marker);
    const qsizetype end = recorded.indexOf("\r\n", at);
    if (at < 0 || end < 0)
        return {};
    const QByteArray boundary = recorded.mid(at + marker.size(), end - at - marker.size());
    const UploadForm form{*ToWindows1250(input.company), *ToWindows1250(input.user), *ToWindows1250(input.password),
                          *ToWindows1250(input.fileName)};
    const QByteArray body = BuildUploadBody(boundary, form, input.data);
    return BuildUploadRequestHead(*ParseUploadAddress(input.uploadUrl), "Mozilla/4.0 (compatible; MK Korvan 1.1.0.22)",
                                  boundary, body.size())
            + body;
}

void expectNoSecretIn(const RecordingUploadReporter &reporter, const std::string &secret)
{
    const QString text = QString::fromStdString(secret);
    for (const QString &line : reporter.log)
        EXPECT_FALSE(line.contains(text)) << line.toStdString();
    for (const QString &status : reporter.statuses)
        EXPECT_FALSE(status.contains(text)) << status.toStdString();
}

class UploadThroughTinyproxy : public testing::Test
{
protected:
    void SetUp() override
    {
        // A proxy the test cannot start is a failure, never a skip: scripts/deps installs it.
        ASSERT_FALSE(TinyProxy::program().empty()) << "tinyproxy is not installed (scripts/deps installs it)";
        ASSERT_TRUE(server.running()) << server.error();
        ::setenv("SSL_CERT_FILE", server.caFile().c_str(), 1);
    }

    FleetServer server;
};

// The office's proxy asks for credentials: the tunnel carries the request to the fleet server
// byte for byte, the log names the proxy, and its password is nowhere to be read.
TEST_F(UploadThroughTinyproxy, WithCredentialsTheRequestArrivesByteForByte)
{
    const TinyProxy proxy(TinyProxy::Credentials{ProxyUser, TinyproxyPassword});
    ASSERT_TRUE(proxy.running()) << proxy.error();
    const std::string endpoint = "127.0.0.1:" + std::to_string(proxy.port());
    const Environment environment{
            {"https_proxy", "http://" + ProxyUser + ":" + TinyproxyPasswordInUrl + "@" + endpoint}};
    const UploadInput input = makeInput(server.url(), environment);
    RecordingUploadReporter reporter;

    const UploadOutcome outcome = UploadFile(reporter, input);

    ASSERT_TRUE(outcome.completed) << outcome.failureReason << "\n" << proxy.log();
    EXPECT_EQ(outcome.statusCode, 200);
    EXPECT_EQ(reporter.statuses, (std::vector<QString>{Sending, Accepted}));
    ASSERT_FALSE(reporter.log.empty());
    EXPECT_EQ(reporter.log.front(), QString::fromStdString("HTTP Upload: via proxy " + endpoint + " (https_proxy)"));
    const std::vector<std::string> requests = server.recordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const QByteArray recorded = QByteArray::fromStdString(requests.front());
    EXPECT_TRUE(recorded == expectedRequest(recorded, input)) << recorded.first(600).toStdString();
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos) << proxy.log();
    expectNoSecretIn(reporter, TinyproxyPassword);
    expectNoSecretIn(reporter, TinyproxyPasswordInUrl);
}

struct TinyproxyCase
{
    const char *name;
    bool proxyAsks; // BasicAuth in its configuration
    std::string userInfo; // in the proxy's address, "user:password@" or empty
    QString setting; // Proxy=; empty: https_proxy
    std::string noProxy;
    bool throughProxy;
    QString status;
};

void PrintTo(const TinyproxyCase &c, std::ostream *out)
{
    *out << c.name;
}

class TinyproxyCases : public UploadThroughTinyproxy, public testing::WithParamInterface<TinyproxyCase>
{
};

TEST_P(TinyproxyCases, GoesWhereTheSettingsSay)
{
    const TinyproxyCase &c = GetParam();
    const TinyProxy proxy(c.proxyAsks ? std::optional(TinyProxy::Credentials{ProxyUser, TinyproxyPassword})
                                      : std::nullopt);
    ASSERT_TRUE(proxy.running()) << proxy.error();
    const std::string address = "http://" + c.userInfo + "127.0.0.1:" + std::to_string(proxy.port());
    // With a setting of its own, the environment names a proxy that is not there: the setting wins.
    Environment environment;
    if (c.setting.isEmpty() || c.setting == QStringLiteral("direct"))
        environment["https_proxy"] = address;
    else
        environment["https_proxy"] = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
    if (!c.noProxy.empty())
        environment["no_proxy"] = c.noProxy;
    UploadInput input = makeInput(server.url(), environment);
    if (!c.setting.isEmpty())
        input.proxy = QString(c.setting).replace(QStringLiteral("{proxy}"), QString::fromStdString(address));
    RecordingUploadReporter reporter;

    const UploadOutcome outcome = UploadFile(reporter, input);

    EXPECT_EQ(reporter.statuses, (std::vector<QString>{Sending, c.status})) << outcome.failureReason;
    const bool connected = proxy.log().find("CONNECT 127.0.0.1:") != std::string::npos;
    EXPECT_EQ(connected, c.throughProxy) << proxy.log();
    EXPECT_EQ(server.recordedRequests().size(), c.status == Accepted ? 1u : 0u);
    expectNoSecretIn(reporter, TinyproxyPassword);
}

const std::string WithCredentials = ProxyUser + ":" + TinyproxyPasswordInUrl + "@";

INSTANTIATE_TEST_SUITE_P(
        Settings, TinyproxyCases,
        testing::Values(
                TinyproxyCase{"WithoutCredentials", false, {}, {}, {}, true, Accepted},
                TinyproxyCase{"NoProxySendsDirect", false, {}, {}, "localhost,127.0.0.0/8", false, Accepted},
                TinyproxyCase{
                        "SettingOverridesTheEnvironment", false, {}, QStringLiteral("{proxy}"), {}, true, Accepted},
                TinyproxyCase{
                        "SettingWithCredentials", true, WithCredentials, QStringLiteral("{proxy}"), {}, true, Accepted},
                TinyproxyCase{"SettingDirect", false, {}, QStringLiteral("direct"), {}, false, Accepted},
                TinyproxyCase{"CredentialsMissing", true, {}, {}, {}, true, ProxyCredentials},
                TinyproxyCase{"CredentialsWrong", true, ProxyUser + ":wrong@", {}, {}, true, ProxyCredentials},
                TinyproxyCase{"CredentialsRight", true, WithCredentials, {}, {}, true, Accepted}),
        [](const testing::TestParamInfo<TinyproxyCase> &param) { return std::string(param.param.name); });

struct RefusalCase
{
    const char *name;
    std::string answer;
    bool withCredentials;
    int proxyStatusCode;
    QString status;
    std::string reason;
};

void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.name;
}

class ProxyRefusal : public testing::TestWithParam<RefusalCase>
{
};

// A refusal is an exchange that did not reach the server; only a 407 puts the proxy's
// credentials in question. The log carries the proxy's status line, never its password.
TEST_P(ProxyRefusal, IsAFailedExchangeWithTheProxysStatusLine)
{
    const RefusalCase &c = GetParam();
    const StandInProxy proxy(c.answer);
    const std::string userInfo = c.withCredentials ? ProxyUser + ":" + ProxyPasswordInUrl + "@" : std::string();
    const UploadInput input =
            makeInput("https://fleet.example:8443/vorkany.php",
                      {{"https_proxy", "http://" + userInfo + "127.0.0.1:" + std::to_string(proxy.port())}});
    RecordingUploadReporter reporter;

    const UploadOutcome outcome = UploadFile(reporter, input);

    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.proxyStatusCode, c.proxyStatusCode);
    EXPECT_EQ(outcome.proxyCredentialsRefused, c.status == ProxyCredentials);
    EXPECT_EQ(outcome.failureReason, c.reason);
    EXPECT_EQ(reporter.statuses, (std::vector<QString>{Sending, c.status}));
    EXPECT_EQ(
            reporter.log,
            (std::vector<QString>{QStringLiteral("HTTP Upload: via proxy 127.0.0.1:%1 (https_proxy)").arg(proxy.port()),
                                  QStringLiteral("HTTP Upload failed: ") + QString::fromStdString(c.reason)}));
    expectNoSecretIn(reporter, ProxyPassword);
    expectNoSecretIn(reporter, ProxyPasswordInUrl);

    // What the proxy was asked: the tunnel to the fleet server, with the credentials when the
    // address has them, and nothing of the request.
    ASSERT_EQ(proxy.requests().size(), 1u);
    std::string expected = "CONNECT fleet.example:8443 HTTP/1.1\r\nHost: fleet.example:8443\r\n";
    if (c.withCredentials)
        expected += "Proxy-Authorization: Basic "
                + QByteArray::fromStdString(ProxyUser + ":" + ProxyPassword).toBase64().toStdString() + "\r\n";
    expected += "\r\n";
    EXPECT_EQ(proxy.requests().front(), expected);
}

INSTANTIATE_TEST_SUITE_P(
        Answers, ProxyRefusal,
        testing::Values(
                RefusalCase{"AsksForCredentials",
                            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                            "Content-Length: 0\r\n\r\n",
                            false, 407, ProxyCredentials,
                            "the proxy asks for credentials: HTTP/1.1 407 Proxy Authentication Required"},
                RefusalCase{"RefusesTheCredentials",
                            "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", true, 407,
                            ProxyCredentials,
                            "the proxy refused its credentials: HTTP/1.1 407 Proxy Authentication Required"},
                RefusalCase{"UnauthorizedAsTinyproxySaysIt", "HTTP/1.0 401 Unauthorized\r\n\r\n", true, 401,
                            ProxyCredentials, "the proxy refused its credentials: HTTP/1.0 401 Unauthorized"},
                RefusalCase{"Forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnein!", true, 403, Failed,
                            "the proxy refused the tunnel: HTTP/1.1 403 Forbidden"},
                RefusalCase{"BadGateway", "HTTP/1.0 502 Bad\x01Gateway\r\n\r\n", false, 502, Failed,
                            "the proxy refused the tunnel: HTTP/1.0 502 Bad?Gateway"},
                RefusalCase{"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, Failed,
                            "bad answer from the proxy: not an HTTP status line"}),
        [](const testing::TestParamInfo<RefusalCase> &param) { return std::string(param.param.name); });

// --- A proxy that keeps silent: each limit and the cancel end the wait ---

struct SilenceCase
{
    const char *name;
    HttpLimits limits;
    bool cancel;
    bool neverAccepts; // the proxy's listen queue is full: connecting never ends
    std::string reason;
};

void PrintTo(const SilenceCase &c, std::ostream *out)
{
    *out << c.name;
}

class SilentProxy : public testing::TestWithParam<SilenceCase>
{
};

// A listener whose queue is full: a connection to it never completes.
class FullListener
{
public:
    FullListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(fd_, 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            fillers_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            [[maybe_unused]] const int started =
                    ::connect(fillers_.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
    }
    ~FullListener()
    {
        for (int fd : fillers_)
            ::close(fd);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

TEST_P(SilentProxy, EndsWithinItsLimit)
{
    const SilenceCase &c = GetParam();
    const StandInProxy silent;
    const FullListener full;
    const std::uint16_t port = c.neverAccepts ? full.port() : silent.port();
    HttpCancel cancel;
    UploadInput input = makeInput("https://fleet.example/vorkany.php",
                                  {{"all_proxy", "127.0.0.1:" + std::to_string(port)}}, c.limits);
    input.cancel = &cancel;
    RecordingUploadReporter reporter;
    auto uploading = std::async(std::launch::async, [&reporter, &input] { return UploadFile(reporter, input); });
    if (c.cancel) {
        ASSERT_TRUE(silent.waitForRequest());
        cancel.cancel();
    }
    ASSERT_EQ(uploading.wait_for(StopBound), std::future_status::ready) << "still waiting for the proxy";
    const UploadOutcome outcome = uploading.get();
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.cancelled, c.cancel);
    EXPECT_EQ(outcome.proxyStatusCode, 0);
    EXPECT_EQ(outcome.failureReason, c.reason);
    EXPECT_EQ(reporter.statuses, (std::vector<QString>{Sending, Failed}));
}

const HttpLimits Far{60s, 60s, 60s, 60s};

INSTANTIATE_TEST_SUITE_P(Limits, SilentProxy,
                         testing::Values(SilenceCase{"ReadTimeout",
                                                     {300ms, 60s, 60s, 60s},
                                                     false,
                                                     false,
                                                     "timed out while waiting for the proxy's answer"},
                                         SilenceCase{"OverallLimit",
                                                     {60s, 300ms, 60s, 60s},
                                                     false,
                                                     false,
                                                     "overall time limit reached while waiting for the proxy's answer"},
                                         SilenceCase{"ConnectTimeout",
                                                     {60s, 60s, 300ms, 60s},
                                                     false,
                                                     true,
                                                     "timed out while connecting to the proxy"},
                                         SilenceCase{"CancelWhileWaitingForTheAnswer", Far, true, false,
                                                     "cancelled while waiting for the proxy's answer"}),
                         [](const testing::TestParamInfo<SilenceCase> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
