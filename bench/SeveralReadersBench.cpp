// "Všechny čtečky": cards downloaded side by side by the real window, each in a reader of its own,
// against the same card downloaded alone; how late the window's thread comes meanwhile; what each
// reader's session costs in memory. Built twice: bench_several_readers on our own pcscd with two
// korvan-vcard cards (the second-generation card at its largest, 115,200 bit/s), and
// bench_several_readers_fake on the fake PC/SC layer with four simulated cards behind a link time
// per byte. A program links either the fake or pcsc-lite, never both.
#include "app/session/SessionController.h"
#include "app/settings/SettingsLocation.h"
#include "app/window/MainUnit.h"
#include "support/BenchOptions.h"
#include "support/BenchWaits.h"
#include "support/PlatformNoise.h"
#include "support/Statistics.h"
#include "support/TemporaryDirectory.h"
#include "support/TextTable.h"

#include "SeveralReadersDesks.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto TickInterval = 10ms;
constexpr double LatenessTargetMs = 50;
const QString NoCardText = QStringLiteral("není vložena žádná karta");

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// KiB of a "Name: value kB" line of one of our own /proc files.
long ownKb(const char *file, const std::string &name)
{
    // Finds the first line that starts with "Name:". std::stol skips the spaces after the colon
    // and stops at " kB", so "VmRSS:   123456 kB" gives 123456. It returns -1 when the file cannot
    // be read or has no such line.
    std::ifstream in(std::string("/proc/self/") + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// A precise 10 ms timer on the window's thread: how much later than its interval each tick came.
class TickWatch : public QObject
{
public:
    TickWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickInterval);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            // Ticks from every side-by-side run go into one vector, which is never cleared.
            // start() resets m_last, so the idle gap between runs is not counted as lateness.
            lateness.push_back(
                    std::max(0.0, std::chrono::duration<double, std::milli>(now - m_last - TickInterval).count()));
            m_last = now;
        });
    }
    void start()
    {
        m_last = Clock::now();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    std::vector<double> lateness;

private:
    QTimer m_timer;
    Clock::time_point m_last;
};

// The end of every run the window finishes, as the controller reports it: the file written,
// verified and in the history.
struct RunEnds
{
    // One time point per runEnded, in the order reported, so back() is the latest end; failed runs
    // get an end too.
    std::vector<Clock::time_point> ends;
    std::vector<std::string> failures;
};

struct Memory
{
    long rssKb = 0;
    long pssKb = 0;
};

Memory ownMemory()
{
    // A moment for the workers' start and the window's repaint to settle.
    waitUntil([] { return false; }, 500ms);
    // RSS comes from /proc/self/status, and PSS from /proc/self/smaps_rollup.
    return {ownKb("status", "VmRSS"), ownKb("smaps_rollup", "Pss")};
}

struct Figures
{
    // single[reader] holds that reader's alone-run seconds, one per repetition; together and
    // spread hold one entry per side-by-side run.
    std::vector<std::vector<double>> single; // per reader, per repetition
    std::vector<double> together;
    std::vector<double> spread; // first to last end of a side-by-side run
    TickWatch ticks;
    Memory idleOne, afterOne, idleAll, afterAll;
    int sessionsOne = 0, sessionsAll = 0;
    std::string failure;
};

class Bench
{
public:
    // Holds the desk by reference, so the desk must outlive the bench; main declares it first.
    Bench(Desk &desk, const std::string &folder)
        : m_desk(desk)
        , m_folder(folder)
    { }

    // The window with the settings of a desk without a clerk; allReaders off: the chosen reader only.
    bool open(bool allReaders)
    {
        // The settings file is written and closed before the window is created, so it is complete
        // when the window comes up.
        const QString path = settingsFilePath();
        QDir().mkpath(QFileInfo(path).path());
        QFile settings(path);
        if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        settings.write(QStringLiteral("[Settings]\nAllReaders=%1\nAutoRead=1\nAutoUpload=1\nFilePath=%2\n")
                               .arg(allReaders ? 1 : 0)
                               .arg(QString::fromStdString(m_folder))
                               .toUtf8());
        settings.close();
        m_form = std::make_unique<TMainForm>();
        m_form->show();
        // The controller is a child of the form, so the form owns it; without one, the bench
        // cannot see run ends.
        m_controller = m_form->findChild<SessionController *>();
        if (m_controller == nullptr)
            return false;
        // With the controller as context, the connection ends when the controller does. Downloads
        // are checked only while a run has expected readers (m_expected non-empty).
        QObject::connect(m_controller, &SessionController::runEnded, m_controller,
                         [this](const DownloadRunResult &result, const QByteArray &bytes) {
                             m_ends.ends.push_back(Clock::now());
                             if (result.outcome != DownloadRunResult::Outcome::Complete)
                                 m_ends.failures.push_back("incomplete: " + result.fileName.toStdString());
                             else if (!m_expected.empty() && !matchesAny(bytes))
                                 m_ends.failures.push_back("not the card's download: " + result.fileName.toStdString());
                         });
        // The window must also become idle within 30 s after it opens.
        return waitUntil([this] { return !m_form->isBusy(); }, 30s);
    }

    TMainForm &form() { return *m_form; }
    SessionController &controller() { return *m_controller; }
    // Sessions with a card worker: the primary, and one per reader while every reader is watched.
    int sessions() const { return static_cast<int>(m_controller->findChildren<ReaderSession *>().size()); }

    bool watchedEvery(int readers)
    {
        return waitUntil(
                [&] {
                    // Every reader is taken as watched only when all-readers mode is on, the
                    // controller lists exactly that many readers, and the window is idle.
                    return m_controller->allReaders() && m_controller->rowReaders().size() == readers
                            && !m_form->isBusy();
                },
                30s);
    }

    // The cards of the readers put in one after another at once, and the time from the first
    // insertion to the last download written; the ticks measured meanwhile when wanted.
    std::optional<double> run(const std::vector<int> &readers, TickWatch *ticks, double *spread, std::string &failure)
    {
        // Clearing the ends first means that only runEnded signals from this run's insertions
        // count towards it.
        m_expected = readers;
        m_ends = {};
        if (ticks != nullptr)
            ticks->start();
        // Timing starts before the first insertion, so the insertions themselves are part of the
        // figure.
        const auto inserted = Clock::now();
        for (int index : readers) {
            if (!m_desk.insert(index)) {
                failure = "the card of " + m_desk.readerName(index).toStdString() + " did not go in";
                return std::nullopt;
            }
        }
        // Stops at the first moment at least one end per inserted card has arrived, with up to 10
        // minutes allowed.
        const bool ended = waitUntil([&] { return m_ends.ends.size() >= readers.size(); }, 10min);
        if (ticks != nullptr)
            ticks->stop();
        if (!ended || !m_ends.failures.empty()) {
            // Only the first failure is reported.
            failure = ended ? m_ends.failures.front() : "the runs did not end";
            return std::nullopt;
        }
        // Example: inserted at 0 s, ends at 2.1 s and 2.4 s: the run takes 2.4 s and its spread is
        // 0.3 s. With one card, the spread is 0.
        const double seconds = secondsBetween(inserted, m_ends.ends.back());
        if (spread != nullptr)
            *spread = secondsBetween(m_ends.ends.front(), m_ends.ends.back());
        // Cards come out only after timing, so removing them is not part of the figure.
        for (int index : readers) {
            if (!m_desk.remove(index)) {
                failure = "the card of " + m_desk.readerName(index).toStdString() + " did not come out";
                return std::nullopt;
            }
        }
        // Each reader seen empty, so that the next insertion is a new card to read.
        const bool emptied = waitUntil(
                [&] {
                    if (m_form->isBusy())
                        return false;
                    // With only the chosen reader watched, there are no per-reader holders, so the
                    // window's own card-present flag decides.
                    if (!m_controller->allReaders())
                        return !m_form->cardPresent();
                    for (int index : readers) {
                        if (m_controller->holder(m_desk.readerName(index)) != NoCardText)
                            return false;
                    }
                    return true;
                },
                30s);
        if (!emptied)
            failure = "the window did not see the cards go";
        // The download folder is emptied even when the wait failed, so every run writes into an
        // empty folder.
        QDir folder(QString::fromStdString(m_folder));
        for (const QString &name : folder.entryList(QDir::Files))
            folder.remove(name);
        // A run that timed out on emptying still fails, even though its time was measured.
        return emptied ? std::optional(seconds) : std::nullopt;
    }

    // All measurements: one reader's session, then every reader's, each idle and after its runs.
    void measure(Figures &figures, long repetitions, const std::function<bool()> &watchEvery)
    {
        // Any failed step fills figures.failure and returns early, leaving later figures at their
        // defaults; main checks failure before printing anything.
        std::string &failure = figures.failure;
        figures.sessionsOne = sessions();
        figures.idleOne = ownMemory();
        // This warm-up run on reader 0 only feeds the after-one memory figure; it is not in
        // single.
        if (!run({0}, nullptr, nullptr, failure))
            return;
        figures.afterOne = ownMemory();
        // Supplied by main for each PC/SC layer: it brings every reader into view and waits until
        // all are watched.
        if (!watchEvery()) {
            failure = "every reader was not watched";
            return;
        }
        figures.sessionsAll = sessions();
        figures.idleAll = ownMemory();
        const int readers = m_desk.readers();
        std::vector<int> all;
        figures.single.resize(static_cast<std::size_t>(readers));
        // Each repetition runs every reader alone, then all together. With 4 readers and 3
        // repetitions, that is 12 single runs and 3 side-by-side runs.
        for (long repetition = 0; repetition < repetitions; ++repetition) {
            for (int index = 0; index < readers; ++index) {
                std::fprintf(stderr, "  repetition %ld: %s alone\n", repetition + 1,
                             qPrintable(m_desk.readerName(index)));
                const auto seconds = run({index}, nullptr, nullptr, failure);
                if (!seconds)
                    return;
                figures.single[static_cast<std::size_t>(index)].push_back(*seconds);
            }
            std::fprintf(stderr, "  repetition %ld: %d cards side by side\n", repetition + 1, readers);
            all.clear();
            for (int index = 0; index < readers; ++index)
                all.push_back(index);
            double spread = 0;
            const auto seconds = run(all, &figures.ticks, &spread, failure);
            if (!seconds)
                return;
            figures.together.push_back(*seconds);
            figures.spread.push_back(spread);
        }
        figures.afterAll = ownMemory();
    }

private:
    // A download is accepted if it matches any card of the run, since runEnded does not say which
    // reader it came from.
    bool matchesAny(const QByteArray &bytes) const
    {
        for (int index : m_expected) {
            if (m_desk.matches(index, bytes))
                return true;
        }
        return false;
    }

    Desk &m_desk;
    std::string m_folder;
    std::unique_ptr<TMainForm> m_form;
    SessionController *m_controller = nullptr;
    RunEnds m_ends;
    std::vector<int> m_expected;
};

void printFigures(const Figures &figures, const char *layer, int readers, double target, const std::string &loadBefore)
{
    std::printf("Several readers (%s): %d cards side by side against each card alone, the real window\n"
                "(offscreen) with AllReaders=1, AutoRead=1, AutoUpload=1 and no credentials. A figure runs from\n"
                "the first insertion to the last download written (the controller's runEnded). Medians of %zu.\n"
                "load average before and after: %s | %s\n\n",
                layer, readers, figures.together.size(), loadBefore.c_str(), loadAverage().c_str());
    TextTable runs({"run", "repetitions", "median ms", "min ms", "max ms"});
    // The baseline is the slowest single reader by median. Example: medians of 2.0 s and 2.2 s
    // alone with 2.4 s together give 2.4 / 2.2 = 1.09, which is met for a target of 1.10.
    double longest = 0;
    for (std::size_t index = 0; index < figures.single.size(); ++index) {
        const std::vector<double> &single = figures.single[index];
        longest = std::max(longest, median(single));
        runs.addRow({TextTable::format("reader %zu alone", index), std::to_string(single.size()),
                     TextTable::format("%.1f", median(single) * 1000),
                     TextTable::format("%.1f", minimum(single) * 1000),
                     TextTable::format("%.1f", maximum(single) * 1000)});
    }
    runs.addRow({TextTable::format("%d side by side", readers), std::to_string(figures.together.size()),
                 TextTable::format("%.1f", median(figures.together) * 1000),
                 TextTable::format("%.1f", minimum(figures.together) * 1000),
                 TextTable::format("%.1f", maximum(figures.together) * 1000)});
    runs.print();
    const double ratio = median(figures.together) / longest;
    std::printf("\nside by side / longest single (medians): %.3f (target <= %.2f: %s); first to last end of the\n"
                "side-by-side runs: median %.1f ms\n\n",
                ratio, target, ratio <= target ? "met" : "MISSED", median(figures.spread) * 1000);

    std::vector<double> lateness = figures.ticks.lateness;
    std::sort(lateness.begin(), lateness.end());
    // Same index rule as elsewhere: size*99/100, or 0 when there are no ticks.
    const double p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
    TextTable window({"window's 10 ms timer", "ticks", "median ms", "p99 ms", "worst ms", "target", "met"});
    window.addRow({"during the side-by-side runs", std::to_string(lateness.size()),
                   TextTable::format("%.2f", median(lateness)), TextTable::format("%.2f", p99),
                   TextTable::format("%.2f", maximum(lateness)), TextTable::format("< %.0f", LatenessTargetMs),
                   !lateness.empty() && maximum(lateness) < LatenessTargetMs ? "yes" : "NO"});
    window.print();

    std::printf("\n");
    TextTable memory({"memory of the process", "sessions", "RSS KiB", "PSS KiB"});
    auto row = [&](const char *name, int sessions, const Memory &m) {
        memory.addRow({name, std::to_string(sessions), std::to_string(m.rssKb), std::to_string(m.pssKb)});
    };
    row("one reader watched, idle", figures.sessionsOne, figures.idleOne);
    row("one reader watched, after a run", figures.sessionsOne, figures.afterOne);
    row("every reader watched, idle", figures.sessionsAll, figures.idleAll);
    row("every reader watched, after the runs", figures.sessionsAll, figures.afterAll);
    memory.print();
    // The memory growth is shared among the readers beyond the first. Example: 4 readers give 3;
    // an idle RSS going from 100000 to 104000 KiB prints +1333 KiB each.
    const int extra = readers - 1;
    std::printf("\nper extra reader (%d more, %d more sessions): idle %+.0f KiB RSS, %+.0f KiB PSS; after the runs\n"
                "%+.0f KiB RSS, %+.0f KiB PSS\n",
                extra, figures.sessionsAll - figures.sessionsOne,
                static_cast<double>(figures.idleAll.rssKb - figures.idleOne.rssKb) / extra,
                static_cast<double>(figures.idleAll.pssKb - figures.idleOne.pssKb) / extra,
                static_cast<double>(figures.afterAll.rssKb - figures.afterOne.rssKb) / extra,
                static_cast<double>(figures.afterAll.pssKb - figures.afterOne.pssKb) / extra);
}

} // namespace

int main(int argc, char **argv)
{
#ifdef KORVAN_BENCH_FAKE_PCSC
    BenchOptions options(
            "Four cards side by side against each alone on the fake PC/SC layer: the real window (offscreen),\n"
            "the simulated second-generation card at its largest, a link time per byte.",
            {{"repetitions", "N", "3", "side-by-side runs (each after every card alone once)"},
             {"link-ns", "N", "86806", "link time per byte: 10 bit times at 115,200 bit/s"}});
#else
    BenchOptions options("Two cards side by side against each alone on our own pcscd: the real window (offscreen),\n"
                         "two korvan-vcard cards in the two readers of one virtual reader definition.",
                         {{"repetitions", "N", "3", "side-by-side runs (each after every card alone once)"},
                          {"baud", "RATE", "115200", "emulated card link speed"},
                          {"card", "OPTIONS", "--generation 2 --sizes max", "korvan-vcard options of both cards"}});
#endif
    options.parse(argc, argv);

    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("KORVAN_LOG_TO_STDERR");
    TemporaryDirectory configuration("korvan-bench-config");
    TemporaryDirectory downloads("korvan-bench-downloads");
    if (!configuration.valid() || !downloads.valid())
        return 1;
    setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
    setenv("XDG_DATA_HOME", configuration.path().c_str(), 1);
    qInstallMessageHandler(dropPlatformNoise);
    QApplication application(argc, argv);
    // Taken before any window or card work, so the printed before-and-after pair brackets the
    // whole bench.
    const std::string loadBefore = loadAverage();
    Figures figures;

#ifdef KORVAN_BENCH_FAKE_PCSC
    FakeDesk desk;
    FakePcsc::reset();
    FakePcsc::setLinkTimePerByte(std::chrono::nanoseconds(options.integer("link-ns")));
    // Every card reset marks the resetting thread, so that thread's next command resets its own
    // card first.
    FakePcsc::setOnReset(&FakeDesk::noteReset);
    // One reader first; then three more are plugged in.
    FakePcsc::setReaders({FakeDesk::name(0)});
    // Reader 0 starts empty, so the first insertion is seen as a new card.
    FakePcsc::removeCard(FakeDesk::name(0));
    Bench bench(desk, downloads.path());
    // All-readers mode is on from the start, but only one reader exists until the lambda below
    // plugs in the rest.
    if (!bench.open(true))
        return 1;
    bench.measure(figures, options.integer("repetitions"), [&] {
        std::vector<std::string> names;
        for (int index = 0; index < FakeDesk::Readers; ++index)
            names.push_back(FakeDesk::name(index));
        // The list includes reader 0 again, and every card is removed, so all four readers start
        // empty before watching is awaited.
        FakePcsc::setReaders(names);
        for (const std::string &name : names)
            FakePcsc::removeCard(name);
        return bench.watchedEvery(FakeDesk::Readers);
    });
    const std::string layer = TextTable::format("fake PC/SC, %.1f us a byte, second-generation card at its largest",
                                                static_cast<double>(options.integer("link-ns")) / 1000);
    // Looser than the pcscd target (1.10).
    const double target = 1.15;
#else
    std::fprintf(stderr, "waiting for the pcscd lock %s ...\n", PcscdHarness::LockPath);
    PcscdHarness pcscd({Reader});
    if (!pcscd.start()) {
        std::fprintf(stderr, "pcscd: %s\n", pcscd.error().c_str());
        return 1;
    }
    RealDesk desk;
    // The cards are started with --removed, so both readers are empty until the bench inserts
    // them.
    if (!desk.start(options.text("card"), options.text("baud")))
        return 1;
    Bench bench(desk, downloads.path());
    // The chosen reader only at first (the first listed); then "Všechny čtečky" is ticked.
    if (!bench.open(false))
        return 1;
    bench.measure(figures, options.integer("repetitions"), [&] {
        bench.form().findChild<QCheckBox *>(QStringLiteral("AllReadersCheck"))->setChecked(true);
        return bench.watchedEvery(desk.readers());
    });
    const std::string layer =
            "pcscd + vpcd, korvan-vcard " + options.text("card") + " at " + options.text("baud") + " bit/s";
    const double target = 1.10;
#endif

    if (!figures.failure.empty()) {
        std::fprintf(stderr, "failed: %s\n", figures.failure.c_str());
        return 1;
    }
    // Targets that are missed are only printed as MISSED or NO: once the runs succeed, the exit
    // status is 0.
    printFigures(figures, layer.c_str(), desk.readers(), target, loadBefore);
    return 0;
}
