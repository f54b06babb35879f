// A desk without a clerk, on the real stack: with both switches on, a card put in is downloaded
// with no click, once for each time it is put in, and nothing waits for a person. The simulated
// cards are signed under test roots, never the European ones, so what goes to the server unasked
// is shown by the session's own tests; here a download whose signatures do not verify is kept, and
// so is one verified only with the test keys that anyone can make, by the window and the queue alike.
#include "WindowE2e.h"
#include "app/settings/SettingsCodec.h"
#include "history/HistoryStore.h"
#include "history/UploadPolicy.h"
#include "support/FleetServer.h"
#include "support/ModalAnswerer.h"

#include <QLabel>
#include <QPushButton>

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

    // Waits until that many downloads were written and the window has nothing left to do.
    bool served(qsizetype count)
    {
        return waitUntil([&] { return downloadedFiles().size() >= count && !form->isBusy() && !lastWord().isEmpty(); },
                         120000);
    }
    QString lastWord() const { return form->findChild<QLabel *>(QStringLiteral("CardDoneLabel"))->text(); }
    // The history's newest row, once the network worker has recorded why it was kept.
    std::optional<DownloadRecord> newestKept()
    {
        HistoryStore store(HistoryStore::defaultPath());
        std::optional<DownloadRecord> newest;
        waitUntil([&] {
            const StoreResult<std::vector<DownloadRecord>> rows = store.downloads();
            newest = rows.value.empty() ? std::nullopt : std::optional(rows.value.front());
            return newest && !newest->uploadError.isEmpty();
        });
        return newest;
    }

    std::unique_ptr<FleetServer> server;
};

TEST_F(AutoDownloadE2e, UnverifiedDownloadIsKeptWithoutAQuestionAndTheNextCardIsServed)
{
    VirtualCard &card = startCard({"--seed", "91", "--generation", "2", "--corrupt-signature", "0505"});
    // Any box that opened would be a question the desk was not to ask.
    ModalAnswerer nobody(QMessageBox::No);
    openWindow();
    ASSERT_TRUE(served(1)) << logText().right(2000).toStdString();

    const QString kept = QStringLiteral("Soubor uložen, podpisy neověřeny – neodesláno, vyjměte kartu");
    EXPECT_TRUE(nobody.texts().isEmpty()) << nobody.texts().join(u'|').toStdString();
    EXPECT_EQ(statusText(), QStringLiteral("Čtení karty dokončeno, podpisy neověřeny: Vehicles Used"));
    EXPECT_EQ(lastWord(), kept);
    ASSERT_EQ(downloadedFiles().size(), 1);
    EXPECT_TRUE(downloadedFiles().front().endsWith(QStringLiteral(".ddd")));
    const std::optional<DownloadRecord> row = newestKept();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->uploadState, UploadState::NotOffered);
    EXPECT_EQ(uploadStateText(*row), QStringLiteral("neodesláno (podpisy neověřeny)"));
    EXPECT_TRUE(HistoryStore::canSendFromHistory(*row));

    // Left in the reader, the card is not read again.
    const std::size_t commands = card.commands().size();
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(card.commands().size(), commands);

    // The same reader chosen again: the card comes back as a new one, and is not read again.
    form->ReaderButton->click();
    form->ReaderButton->click();
    ASSERT_TRUE(waitUntil([this] {
        return lastWord() == QStringLiteral("Karta již vyčtena, vyjměte kartu") && !form->isBusy();
    })) << lastWord().toStdString();
    waitUntil([] { return false; }, 2000);
    EXPECT_EQ(downloadedFiles().size(), 1);

    // Taken out, the last word goes; put in again, the card is read at once, with no box in its way.
    ASSERT_TRUE(card.remove());
    ASSERT_TRUE(waitUntil([this] { return !form->cardPresent(); }));
    EXPECT_EQ(lastWord(), QString());
    ASSERT_TRUE(card.insert());
    ASSERT_TRUE(insertedAndSeen(card, 0));
    ASSERT_TRUE(served(2));
    EXPECT_TRUE(nobody.texts().isEmpty());
    EXPECT_EQ(lastWord(), kept);
    EXPECT_TRUE(server->recordedRequests().empty());
}

TEST_F(AutoDownloadE2e, DownloadVerifiedOnlyWithTestKeysIsKeptAndTheQueueLeavesItToAPerson)
{
    VirtualCard &card = startCard({"--seed", "92"});
    ModalAnswerer nobody(QMessageBox::No);
    openWindow();
    ASSERT_TRUE(served(1)) << logText().right(2000).toStdString();
    EXPECT_TRUE(nobody.texts().isEmpty()) << nobody.texts().join(u'|').toStdString();
    EXPECT_EQ(lastWord(), QStringLiteral("Soubor uložen, ověřen jen testovacími klíči – neodesláno, vyjměte kartu"));
    ASSERT_EQ(downloadedFiles().size(), 1);
    EXPECT_EQ(readDownload(downloadedFiles().front()), card.expectedDownload());

    const std::optional<DownloadRecord> row = newestKept();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->verdict, Overall::VerifiedTestRoot);
    // The queue, too, leaves test keys to a person: it would have taken the row by now.
    waitUntil([] { return false; }, 3000);
    EXPECT_TRUE(server->recordedRequests().empty());
    const std::optional<DownloadRecord> after = HistoryStore(HistoryStore::defaultPath()).download(row->id).value;
    ASSERT_TRUE(after);
    EXPECT_EQ(after->uploadState, UploadState::NotOffered);
    EXPECT_FALSE(UploadPolicy::isWaiting(after->uploadState));
}

} // namespace
