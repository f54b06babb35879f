/*
 * A shared fixture for window tests on a real pcscd with virtual cards. SetUp points the XDG
 * configuration and data homes at temporary folders, installs the Czech Qt translation, and starts
 * pcscd when any reader is defined. Tests then start cards with startCard, write settings, open
 * the window, and drive it through the poll-based waits. Helpers read back the log, the download
 * folder and the files written there. TearDown removes the window first, then the cards, then
 * pcscd. isWellFormedDownload checks a written file's record structure, its signature order and,
 * when a key is given, its signatures.
 */
#include "WindowE2e.h"

#include "app/program/QtTranslation.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

const VirtualReaderDefinition WindowE2e::Reader{"Korvan Reader", ReaderPort};

void WindowE2e::SetUp()
{
    ASSERT_TRUE(configFolder.isValid());
    ASSERT_TRUE(dataFolder.isValid());
    ASSERT_TRUE(downloadFolder.isValid());
    // Qt's own button texts, which the tests compare against Czech strings, depend on this
    // translation.
    ASSERT_TRUE(installCzechQtTranslation(*QCoreApplication::instance()));
    qputenv("XDG_CONFIG_HOME", configFolder.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataFolder.path().toLocal8Bit());
    pcscd = std::make_unique<PcscdHarness>(readerDefinitions);
    // With no reader definitions, pcscd is created but not started.
    if (!readerDefinitions.empty()) {
        ASSERT_TRUE(pcscd->start()) << pcscd->error();
    }
}

void WindowE2e::TearDown()
{
    // The window goes first, then the cards, then the daemon the cards connect to.
    form.reset();
    cards.clear();
    pcscd.reset();
}

VirtualCard &WindowE2e::startCard(std::vector<std::string> arguments, std::uint16_t port)
{
    // Every card gets a port, which decides its reader: ReaderPort maps to slot 0 and any other
    // port to slot 1.
    arguments.insert(arguments.end(), {"--port", std::to_string(port)});
    const bool removed = std::find(arguments.begin(), arguments.end(), "--removed") != arguments.end();
    // The vector holds unique_ptrs, so the returned reference stays valid when later cards are
    // added.
    cards.push_back(std::make_unique<VirtualCard>(arguments));
    VirtualCard &card = *cards.back();
    EXPECT_TRUE(card.start()) << card.error() << card.errorOutput();
    // A card started with --removed is not waited for, because it is not in the reader yet.
    if (!removed) {
        EXPECT_TRUE(insertedAndSeen(card, port == ReaderPort ? 0 : 1));
    }
    return card;
}

// The virtual reader driver now and then loses a card that connects right after another left the
// same port: the card believes it is in, the resource manager never sees it. A user would take
// it out and put it in again; so does this.
bool WindowE2e::insertedAndSeen(VirtualCard &card, int slot)
{
    // Up to four tries, each waiting up to eight seconds. Every try after the first takes the card
    // out and puts it back, and if that fails the loop stops and a failure is reported with the
    // card's log.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0 && !(card.remove() && card.insert()))
            break;
        if (pcscd->waitForCard(readerName(slot), true, std::chrono::seconds(8)))
            return true;
    }
    std::string lines;
    for (const auto &line : card.logLines())
        lines += line + '\n';
    ADD_FAILURE() << "card not seen; card log:\n" << lines << card.errorOutput();
    return false;
}

QString WindowE2e::settingsFilePath() const
{
    return configFolder.filePath(QStringLiteral("Merkalo/Korvan.ini"));
}

void WindowE2e::writeSettingsFile(const QString &text)
{
    QDir().mkpath(configFolder.filePath(QStringLiteral("Merkalo")));
    QFile file(settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QString WindowE2e::settingsFileText() const
{
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

TMainForm &WindowE2e::openWindow()
{
    form = std::make_unique<TMainForm>();
    // setDownloadFolder decides whether downloads go to the fixture's temporary folder.
    if (setDownloadFolder)
        form->SettingsPathEdit->setText(downloadFolder.path());
    form->show();
    // Returns once the window has left its starting state, or after the wait fails with a
    // non-fatal expectation.
    EXPECT_TRUE(waitUntil([this] { return form->state() != TMainForm::FormState::Starting; }));
    return *form;
}

void WindowE2e::closeWindow()
{
    form->close();
}

bool WindowE2e::waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    return QTest::qWaitFor(condition, milliseconds);
}

bool WindowE2e::waitForIdentification()
{
    return waitUntil([this] { return form->CardReadButton->isEnabled(); }, 60000);
}

bool WindowE2e::finishWork(int milliseconds)
{
    return waitUntil([this] { return !form->isBusy(); }, milliseconds);
}

QStringList WindowE2e::runDownload(QMessageBox::StandardButton answer)
{
    // The answerer lives only for this call, so it answers only the questions this download
    // raises. Their texts are returned.
    ModalAnswerer user(answer);
    EXPECT_TRUE(form->CardReadButton->isEnabled());
    form->CardReadButton->click();
    EXPECT_TRUE(finishWork());
    return user.texts();
}

QString WindowE2e::logText() const
{
    form->flushLog();
    return form->LogMemo->toPlainText();
}

void WindowE2e::whenLogShows(const QString &text, std::function<void()> action)
{
    // Replacing the timer discards any earlier watch, so only one watch is active at a time.
    logWatch = std::make_unique<QTimer>();
    QObject::connect(logWatch.get(), &QTimer::timeout, [this, text, action = std::move(action)] {
        if (logText().contains(text)) {
            // The timer stops before the action runs, so the action fires once even though the
            // timer fires every millisecond.
            logWatch->stop();
            action();
        }
    });
    logWatch->start(1);
}

void WindowE2e::swapCards(VirtualCard &first, VirtualCard &next)
{
    ASSERT_TRUE(first.remove());
    // The window must notice the removal before the next card goes in, so the swap is seen as two
    // separate events.
    ASSERT_TRUE(waitUntil([this] { return !form->cardPresent(); }));
    ASSERT_TRUE(next.insert());
    // Only slot 0 is checked, so swapCards applies to the first reader.
    ASSERT_TRUE(pcscd->waitForCard(readerName(0), true));
    ASSERT_TRUE(waitUntil([this] { return form->cardWaiting(); }));
}

QStringList WindowE2e::downloadedFiles() const
{
    // Hidden files are included and the list is sorted by name.
    return QDir(downloadFolder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

std::vector<std::uint8_t> WindowE2e::readDownload(const QString &name) const
{
    QFile file(QDir(downloadFolder.path()).filePath(name));
    // A file that cannot be opened reads as empty.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

::testing::AssertionResult isWellFormedDownload(const std::vector<std::uint8_t> &bytes, const std::string &keyPem)
{
    const DddFile::ParseResult parsed = DddFile::parse(bytes);
    if (!parsed.ok)
        return ::testing::AssertionFailure() << "records do not parse: " << parsed.error;
    // The encoded length of the parsed records, five bytes of header plus L bytes of data each,
    // must account for every byte of the file.
    if (DddFile::encodedLength(parsed.records) != bytes.size())
        return ::testing::AssertionFailure() << "length is not the sum of 5 + L";
    if (const DddCheck order = DddFile::signaturesFollowData(parsed.records); !order.ok)
        return ::testing::AssertionFailure() << order.error;
    // An empty key skips signature verification, leaving only the structural checks.
    if (!keyPem.empty()) {
        if (const DddCheck signatures = DddFile::verifySignatures(parsed.records, keyPem); !signatures.ok)
            return ::testing::AssertionFailure() << signatures.error;
    }
    return ::testing::AssertionSuccess();
}
