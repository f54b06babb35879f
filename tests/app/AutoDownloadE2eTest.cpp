// A desk without a clerk, on the real stack: with both switches on, a card put in is downloaded
// and sent to the local fleet server with no click, once for each time it is put in.
#include "WindowE2e.h"
#include "app/SettingsCodec.h"
#include "support/FleetServer.h"
#include "support/ModalAnswerer.h"

#include <QLabel>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The file part of a recorded multipart request.
Bytes uploadedFile(const std::string &request)
{
    const std::string start = "Content-Type: application/octet-stream\r\n\r\n";
    const auto begin = request.find(start);
    const auto end = request.rfind("\r\n--");
    if (begin == std::string::npos || end == std::string::npos || end < begin + start.size())
        return {};
    return {request.begin() + static_cast<std::ptrdiff_t>(begin + start.size()),
            request.begin() + static_cast<std::ptrdiff_t>(end)};
}

class AutoDownloadE2e : public WindowE2e
{
protected:
    void SetUp() override
    {
        WindowE2e::SetUp();
        server = std::make_unique<FleetServer>(std::vector<std::string>{"--expect-credentials", "FIRMA:řidič:heslo"});
        ASSERT_TRUE(server->running()) << server->error();
        qputenv("KORVAN_UPLOAD_URL", QByteArray::fromStdString(server->url()));
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(server->caFile()));
        writeSettingsFile(QStringLiteral("[Settings]\nCompany=%1\nUser=%2\nPassword=%3\nAutoRead=1\nAutoUpload=1\n")
                                  .arg(EncodeSettingValue(QStringLiteral("FIRMA")),
                                       EncodeSettingValue(QStringLiteral("řidič")),
                                       EncodeSettingValue(QStringLiteral("heslo"))));
    }
    void TearDown() override
    {
        WindowE2e::TearDown();
        server.reset();
        qunsetenv("KORVAN_UPLOAD_URL");
        qunsetenv("SSL_CERT_FILE");
    }

    // Waits until that many downloads were sent and the window has nothing left to do.
    bool sent(std::size_t count)
    {
        return waitUntil([&] { return server->recordedRequests().size() >= count && !form->isBusy(); }, 120000);
    }
    QString lastWord() const { return form->findChild<QLabel *>(QStringLiteral("CardDoneLabel"))->text(); }

    std::unique_ptr<FleetServer> server;
};

TEST_F(AutoDownloadE2e, CardPutInIsDownloadedAndSentOnceWithoutAClick)
{
    VirtualCard &card = startCard({"--seed", "91"});
    // Any box that opened would be a question the desk was not to ask.
    ModalAnswerer nobody(QMessageBox::No);
    openWindow();
    ASSERT_TRUE(sent(1));

    EXPECT_TRUE(nobody.texts().isEmpty()) << nobody.texts().join(u'|').toStdString();
    EXPECT_EQ(statusText(), QStringLiteral("Čtení karty dokončeno, soubor byl odeslán na server"));
    EXPECT_EQ(lastWord(), QStringLiteral("Hotovo, vyjměte kartu"));
    ASSERT_EQ(downloadedFiles().size(), 1);
    EXPECT_EQ(uploadedFile(server->recordedRequests().front()), card.expectedDownload());
    EXPECT_EQ(readDownload(downloadedFiles().front()), card.expectedDownload());

    // Left in the reader, the card is not read again.
    const std::size_t commands = card.commands().size();
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(card.commands().size(), commands);
    EXPECT_EQ(server->recordedRequests().size(), 1u);

    // Taken out, the last word goes; put in again, the card is read and sent once more.
    ASSERT_TRUE(card.remove());
    ASSERT_TRUE(waitUntil([this] { return !form->cardPresent(); }));
    EXPECT_EQ(lastWord(), QString());
    ASSERT_TRUE(card.insert());
    ASSERT_TRUE(insertedAndSeen(card, 0));
    ASSERT_TRUE(sent(2));
    EXPECT_TRUE(nobody.texts().isEmpty());
    EXPECT_TRUE(isWellFormedDownload(uploadedFile(server->recordedRequests().back())));
    EXPECT_EQ(lastWord(), QStringLiteral("Hotovo, vyjměte kartu"));
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(server->recordedRequests().size(), 2u);
}

} // namespace
