// A desk without a clerk, on the real stack: with both switches on, a card put in is downloaded
// with no click, once for each time it is put in. This build trusts test roots, whose keys anyone
// can make: such a download is kept, and nothing goes to the fleet server without a person's answer.
#include "WindowE2e.h"
#include "app/SettingsCodec.h"
#include "history/HistoryStore.h"
#include "history/UploadPolicy.h"
#include "support/FleetServer.h"
#include "support/ModalAnswerer.h"

#include <QLabel>

namespace {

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

    // The complete downloads the history has recorded.
    std::vector<DownloadRecord> completeDownloads() const
    {
        HistoryStore store(HistoryStore::defaultPath(), {.access = HistoryStore::Access::ReadOnly});
        std::vector<DownloadRecord> complete;
        for (DownloadRecord &record : store.downloads().value)
            if (record.outcome == DownloadOutcome::Complete)
                complete.push_back(std::move(record));
        return complete;
    }
    // Waits until that many downloads were recorded and the window has nothing left to do.
    bool downloaded(std::size_t count)
    {
        return waitUntil([&] { return completeDownloads().size() >= count && !form->isBusy(); }, 120000);
    }

    QString lastWord() const { return form->findChild<QLabel *>(QStringLiteral("CardDoneLabel"))->text(); }

    std::unique_ptr<FleetServer> server;
};

TEST_F(AutoDownloadE2e, CardPutInIsDownloadedOnceWithoutAClickAndTestKeysAreNotSent)
{
    VirtualCard &card = startCard({"--seed", "91"});
    // Whatever the window does with a download it does not send, nobody is there to say Yes.
    ModalAnswerer nobody(QMessageBox::No);
    openWindow();
    ASSERT_TRUE(downloaded(1));
    ASSERT_EQ(downloadedFiles().size(), 1);
    EXPECT_EQ(readDownload(downloadedFiles().front()), card.expectedDownload());
    EXPECT_TRUE(server->recordedRequests().empty());

    // Left in the reader, the card is not read again.
    const std::size_t commands = card.commands().size();
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(card.commands().size(), commands);

    // Taken out and put in again, the card is read once more; still nothing is sent.
    ASSERT_TRUE(card.remove());
    ASSERT_TRUE(waitUntil([this] { return !form->cardPresent(); }));
    EXPECT_EQ(lastWord(), QString());
    ASSERT_TRUE(card.insert());
    ASSERT_TRUE(insertedAndSeen(card, 0));
    ASSERT_TRUE(downloaded(2));
    EXPECT_TRUE(isWellFormedDownload(readDownload(downloadedFiles().back())));
    // The queue, too, leaves test keys to a person.
    waitUntil([] { return false; }, 3000);
    EXPECT_TRUE(server->recordedRequests().empty());
    for (const DownloadRecord &record : completeDownloads()) {
        EXPECT_EQ(record.verdict, Overall::VerifiedTestRoot);
        EXPECT_NE(record.uploadState, UploadState::Sent);
        EXPECT_FALSE(UploadPolicy::isWaiting(record.uploadState));
    }
}

} // namespace
