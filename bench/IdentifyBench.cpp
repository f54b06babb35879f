// From a card's insertion to its holder shown in the window, with no server configured and with
// the upload queue's retry waiting on a fleet server that accepts and never answers. The retry
// runs on the network's own thread: the card's identification must not wait for it. The real
// window (offscreen), our own pcscd, the simulated card and the local fleet server.
#include "app/window/MainUnit.h"
#include "history/HistoryStore.h"
#include "history/HistoryTestSupport.h"
#include "support/BenchOptions.h"
#include "support/FleetServer.h"
#include "support/PcscdHarness.h"
#include "support/PlatformNoise.h"
#include "support/Statistics.h"
#include "support/TemporaryDirectory.h"
#include "support/TextTable.h"
#include "support/VirtualCard.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <winscard.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t ReaderPort = 36630;
const VirtualReaderDefinition Reader{"Korvan Identify", ReaderPort};
const QString Holder = QStringLiteral("JAN PETR NOVÁK");
constexpr double TargetMs = 100;

// Polls every millisecond, window events running between: the moment the condition first held,
// or nothing at the timeout.
std::optional<Clock::time_point> waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return std::nullopt;
        QEventLoop loop;
        QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return Clock::now();
}

// The moment the resource manager reports the card in the reader, seen from a context of our own
// as the window's card monitor sees it. Armed before the card goes in, so that a report that comes
// at once is not missed.
class CardArrival
{
public:
    explicit CardArrival(std::string reader)
        : m_reader(std::move(reader))
    {
        std::promise<bool> armed;
        std::future<bool> armedFuture = armed.get_future();
        m_thread = std::thread([this, armed = std::move(armed)]() mutable { watch(armed); });
        m_armed = armedFuture.get();
    }
    ~CardArrival()
    {
        if (m_context != 0)
            SCardCancel(m_context);
        m_thread.join();
    }
    CardArrival(const CardArrival &) = delete;
    CardArrival &operator=(const CardArrival &) = delete;

    bool armed() const { return m_armed; }
    // Set once the card was reported present.
    std::optional<Clock::time_point> reported() const
    {
        if (!m_seen)
            return std::nullopt;
        return m_at;
    }

private:
    void watch(std::promise<bool> &armed)
    {
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
            armed.set_value(false);
            return;
        }
        m_context = context;
        SCARD_READERSTATE state{};
        state.szReader = m_reader.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        // The first call answers at once with the reader as it is: no card yet.
        const bool ok = SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS
                && (state.dwEventState & SCARD_STATE_PRESENT) == 0;
        state.dwCurrentState = state.dwEventState;
        armed.set_value(ok);
        while (ok) {
            if (SCardGetStatusChange(context, INFINITE, &state, 1) != SCARD_S_SUCCESS)
                break;
            if ((state.dwEventState & SCARD_STATE_PRESENT) != 0) {
                m_at = Clock::now();
                m_seen = true;
                break;
            }
            state.dwCurrentState = state.dwEventState;
        }
        m_context = 0;
        SCardReleaseContext(context);
    }

    std::string m_reader;
    std::atomic<SCARDCONTEXT> m_context{0};
    std::thread m_thread;
    bool m_armed = false;
    Clock::time_point m_at;
    std::atomic<bool> m_seen{false};
};

struct PhaseResult
{
    std::vector<double> milliseconds;
    int reinsertions = 0;
    // How the queue's retry stood when the last insertion had been timed: "-" with no server.
    std::string retry = "-";
    bool ok = false;
};

bool writeText(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// Complete downloads of other cards, written and waiting for the server.
bool addWaitingFiles(int count, const QString &folder)
{
    HistoryStore store(HistoryStore::defaultPath());
    for (int i = 0; i < count; ++i) {
        const QString card = QStringLiteral("CZ%1").arg(i);
        const QByteArray bytes = QByteArray("download of card ") + card.toLatin1();
        DownloadRecord record = sampleDownload(card, utc(2026, 12, 1, 8, i), folder, bytes);
        record.uploadState = UploadState::Waiting;
        record.uploadAttempts = 1;
        record.nextAttemptUtc = record.timeUtc;
        if (!writeFile(record.filePath(), bytes) || !store.recordDownload(record).ok())
            return false;
    }
    return true;
}

// Pulls the card, waits until the window has seen it go, puts it in again and times the way from
// the resource manager's report to the holder in the window. The virtual reader driver now and
// then loses a card that connects right after it left: then it goes in again, and the try is not
// counted.
std::optional<double> timeOneInsertion(TMainForm &form, VirtualCard &card, std::chrono::milliseconds longestWait,
                                       int &reinsertions)
{
    if (!card.remove()
        || !waitUntil([&form] { return !form.cardPresent() && !form.isBusy() && form.CardInfoLabel->text() != Holder; },
                      longestWait)) {
        std::fprintf(stderr, "the window did not see the card go\n");
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            ++reinsertions;
            if (!card.remove())
                return std::nullopt;
        }
        CardArrival arrival(PcscdHarness::readerName(Reader, 0));
        if (!arrival.armed()) {
            std::fprintf(stderr, "cannot watch the reader\n");
            return std::nullopt;
        }
        if (!card.insert())
            return std::nullopt;
        std::optional<Clock::time_point> shown;
        const auto holderShown = [&] {
            if (!shown && form.CardInfoLabel->text() == Holder)
                shown = Clock::now();
            return shown.has_value();
        };
        if (!waitUntil([&] { return holderShown() || arrival.reported(); }, 8s))
            continue;
        // A card worker held by something else would show the holder only after it: waited for, so
        // that the figure says how long.
        if (!waitUntil(holderShown, longestWait) || !arrival.reported()) {
            std::fprintf(stderr, "the card was reported and its holder never shown, or the other way round\n");
            return std::nullopt;
        }
        return std::chrono::duration<double, std::milli>(*shown - *arrival.reported()).count();
    }
    std::fprintf(stderr, "the card was not seen after four insertions\n");
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    BenchOptions options(
            "Time from a card's insertion (as pcscd reports it) to the holder shown in the window, with no\n"
            "server configured and with the upload queue's retry waiting on a server that never answers\n"
            "(offscreen, real pcscd, simulated card).",
            {{"runs", "N", "20", "insertions timed in each phase"},
             {"baud", "RATE", "0", "emulated card link speed (0: no delay)"},
             {"waiting", "N", "10", "files waiting in the upload queue in the second phase"},
             {"upload-wait-ms", "MS", "300000", "how long the retry waits for an answer (it must outlast the phase)"}});
    options.parse(argc, argv);
    const int runs = static_cast<int>(options.integer("runs"));
    const auto uploadWait = std::chrono::milliseconds(options.integer("upload-wait-ms"));

    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("KORVAN_LOG_TO_STDERR");
    qInstallMessageHandler(dropPlatformNoise);
    QApplication application(argc, argv);

    std::fprintf(stderr, "waiting for the pcscd lock %s ...\n", PcscdHarness::LockPath);
    PcscdHarness pcscd({Reader});
    if (!pcscd.start()) {
        std::fprintf(stderr, "pcscd: %s\n", pcscd.error().c_str());
        return 1;
    }
    std::vector<std::string> cardArguments{"--seed",    "1",     "--port",        std::to_string(ReaderPort),
                                           "--surname", "NOVÁK", "--first-names", "JAN PETR"};
    if (options.integer("baud") > 0)
        cardArguments.insert(cardArguments.end(), {"--baud", options.text("baud")});
    VirtualCard card(cardArguments);
    if (!card.start() || !pcscd.waitForCard(PcscdHarness::readerName(Reader, 0), true)) {
        std::fprintf(stderr, "the card did not start: %s\n", card.error().c_str());
        return 1;
    }

    const auto runPhase = [&](bool silentServer) {
        PhaseResult result;
        std::fprintf(stderr, "phase: %s\n", silentServer ? "queue retrying, silent server" : "no server");
        // A settings folder and a history of the phase's own.
        TemporaryDirectory home("korvan-bench-home");
        TemporaryDirectory downloads("korvan-bench-downloads");
        if (!home.valid() || !downloads.valid())
            return result;
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        const QString downloadFolder = QString::fromStdString(downloads.path());

        std::optional<FleetServer> server;
        if (silentServer) {
            server.emplace(std::vector<std::string>{"--no-answer"});
            if (!server->running()) {
                std::fprintf(stderr, "fleet server: %s\n", server->error().c_str());
                return result;
            }
            setenv("KORVAN_UPLOAD_URL", server->url().c_str(), 1);
            setenv("SSL_CERT_FILE", server->caFile().c_str(), 1);
            if (!writeText(QString::fromStdString(home.path()) + QStringLiteral("/Merkalo/Korvan.ini"),
                           QStringLiteral("[Settings]\nCompany=FIRMA\nUser=user\nPassword=heslo\n"))
                || !addWaitingFiles(static_cast<int>(options.integer("waiting")), downloadFolder)) {
                std::fprintf(stderr, "cannot write the settings or the history\n");
                return result;
            }
        } else {
            // No credentials and nothing waiting: the program never turns to a server.
            unsetenv("KORVAN_UPLOAD_URL");
            unsetenv("SSL_CERT_FILE");
        }

        TMainForm form;
        form.SettingsPathEdit->setText(downloadFolder);
        form.UploadLimits.readTimeout = uploadWait;
        form.UploadLimits.overallLimit = uploadWait;
        form.show();
        // The card in the reader at the start is identified first; it is not timed.
        if (!waitUntil([&form] { return form.CardInfoLabel->text() == Holder; }, uploadWait + 60s)) {
            std::fprintf(stderr, "the card was not identified at the start\n");
            return result;
        }
        if (server && !waitUntil([&server] { return !server->recordedRequests().empty(); }, 30s)) {
            std::fprintf(stderr, "the queue sent nothing to the server\n");
            return result;
        }
        const int waiting = form.uploadsWaiting();
        for (int i = 0; i < runs; ++i) {
            const std::optional<double> ms = timeOneInsertion(form, card, uploadWait + 60s, result.reinsertions);
            if (!ms)
                return result;
            result.milliseconds.push_back(*ms);
        }
        form.flushLog();
        const QString log = form.LogMemo->toPlainText();
        if (server) {
            // Only a retry still waiting for its answer when the last insertion was timed makes the
            // figures say what they claim.
            const bool throughout =
                    server->recordedRequests().size() == 1 && !log.contains(QStringLiteral("next attempt in"));
            result.retry = throughout ? "in flight throughout" : "ENDED during the phase";
            std::fprintf(stderr, "silent server: %d files waiting, %zu requests, the retry %s\n", waiting,
                         server->recordedRequests().size(), result.retry.c_str());
        } else if (waiting != 0 || log.contains(QStringLiteral("Upload"))) {
            std::fprintf(stderr, "the phase with no server turned to one\n");
            return result;
        }
        form.close();
        result.ok = true;
        return result;
    };

    const PhaseResult quiet = runPhase(false);
    if (!quiet.ok)
        return 1;
    const PhaseResult retrying = runPhase(true);
    if (!retrying.ok)
        return 1;
    card.quit();

    std::printf("Card insertion (pcscd's report) to the holder shown in the window, %d insertions each, card link\n"
                "%s; between insertions the card is pulled and the window sees it go.\n\n",
                runs, options.integer("baud") > 0 ? (options.text("baud") + " bit/s").c_str() : "with no delay");
    TextTable table({"phase", "runs", "median ms", "p90 ms", "worst ms", "re-insertions", "queue's retry"});
    for (const auto &[name, phase] :
         {std::pair<const char *, const PhaseResult *>{"no server", &quiet},
          std::pair<const char *, const PhaseResult *>{"queue retrying, silent server", &retrying}}) {
        std::vector<double> sorted = phase->milliseconds;
        std::sort(sorted.begin(), sorted.end());
        // Nearest rank: the 18th of 20.
        const double p90 = sorted[(sorted.size() * 9 + 9) / 10 - 1];
        table.addRow({name, std::to_string(sorted.size()), TextTable::format("%.1f", median(sorted)),
                      TextTable::format("%.1f", p90), TextTable::format("%.1f", maximum(sorted)),
                      std::to_string(phase->reinsertions), phase->retry});
    }
    table.print();
    const double difference = median(retrying.milliseconds) - median(quiet.milliseconds);
    const bool measured = retrying.retry == "in flight throughout";
    const bool met = measured && difference < TargetMs;
    std::printf("\ndifference of the medians: %+.1f ms (target < +%.0f ms: %s)\n", difference, TargetMs,
                !measured     ? "not measured, the retry ended: raise --upload-wait-ms"
                        : met ? "met"
                              : "MISSED");
    return met ? 0 : 1;
}
