// How well the window answers while card and network work run: a 10 ms timer on the window's
// thread, and how late each of its ticks comes, during a download run at 9,600 bit/s and during an
// upload to a fleet server that never answers. The real window (offscreen), our own pcscd, the
// simulated card and the local fleet server.
#include "app/settings/SettingsCodec.h"
#include "app/window/MainUnit.h"
#include "support/BenchOptions.h"
#include "support/BenchWaits.h"
#include "support/FleetServer.h"
#include "support/PcscdHarness.h"
#include "support/PlatformNoise.h"
#include "support/Statistics.h"
#include "support/TemporaryDirectory.h"
#include "support/TextTable.h"
#include "support/VirtualCard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t ReaderPort = 36620;
const VirtualReaderDefinition Reader{"Korvan Responsiveness", ReaderPort};
constexpr auto TickInterval = 10ms;
// A phase is met only when its worst tick is less than 50 ms late, that is, it came less than 60
// ms after the tick before it.
constexpr double TargetMs = 50;

// The ticks of a precise 10 ms timer: how much later than 10 ms after the one before each came,
// sorted by what the window was doing when it came.
class TickWatch : public QObject
{
public:
    explicit TickWatch(const TMainForm &form)
        : m_form(form)
    {
        // A precise timer keeps the interval close to 10 ms, so lateness mostly shows the window's
        // thread being busy rather than timer coarseness.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickInterval);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            const double late = std::chrono::duration<double, std::milli>(now - m_last - TickInterval).count();
            m_last = now;
            // Each tick goes under the window's state at the moment it fires. So a stall that
            // spans a change of state is charged to the state that follows it. The map makes the
            // vector on first use.
            m_lateness[m_form.state()].push_back(std::max(0.0, late));
        });
    }

    void start()
    {
        // Without this reset, the first tick would be measured from a default time point and would
        // report a huge lateness.
        m_last = Clock::now();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    // Not const because operator[] inserts: asking for a state with no ticks returns an empty
    // vector, which main reports as not met.
    const std::vector<double> &lateness(TMainForm::FormState state) { return m_lateness[state]; }

private:
    // Only a reference is held, so the form must outlive the watch; in main the form is declared
    // first and destroyed last.
    const TMainForm &m_form;
    QTimer m_timer;
    Clock::time_point m_last;
    std::map<TMainForm::FormState, std::vector<double>> m_lateness;
};

// Answers the upload question Yes as soon as it shows.
class YesAnswerer : public QObject
{
public:
    explicit YesAnswerer(QWidget &window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Every new child gets this filter too, so a message box created at any depth under the
        // window is seen. Objects that already existed when the filter was installed are not
        // covered.
        if (event->type() == QEvent::ChildAdded) {
            static_cast<QChildEvent *>(event)->child()->installEventFilter(this);
        } else if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                // Deferred with a zero timer so the click comes after the box has finished
                // showing, inside its own event loop. With the box as context, the call is dropped
                // if the box is deleted first.
                QTimer::singleShot(0, box, [box] {
                    // A box without a Yes button is rejected, so no question stays open and stalls
                    // the run.
                    if (QAbstractButton *button = box->button(QMessageBox::Yes))
                        button->click();
                    else
                        box->reject();
                });
            }
        }
        // Never consumes an event; the window and its children still handle everything.
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    BenchOptions options("Lateness of a 10 ms timer of the window during a download run at 9,600 bit/s and during an\n"
                         "upload to a fleet server that never answers (offscreen, real pcscd, simulated card).",
                         {{"baud", "RATE", "9600", "emulated card link speed"},
                          {"upload-wait-ms", "MS", "20000", "how long the upload waits for an answer"}});
    options.parse(argc, argv);

    // A platform the caller already chose is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("KORVAN_LOG_TO_STDERR");
    TemporaryDirectory configuration("korvan-bench-config");
    TemporaryDirectory downloads("korvan-bench-downloads");
    if (!configuration.valid() || !downloads.valid())
        return 1;
    // Settings and data go to a temporary directory, so the user's own window settings are neither
    // read nor changed.
    setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
    setenv("XDG_DATA_HOME", configuration.path().c_str(), 1);
    // Installed before QApplication is created, so messages from platform start-up are filtered
    // too.
    qInstallMessageHandler(dropPlatformNoise);
    QApplication application(argc, argv);

    FleetServer server({"--no-answer"});
    if (!server.running()) {
        std::fprintf(stderr, "fleet server: %s\n", server.error().c_str());
        return 1;
    }
    // Set before the form is created, so its upload goes to the local server and trusts that
    // server's certificate authority.
    setenv("KORVAN_UPLOAD_URL", server.url().c_str(), 1);
    setenv("SSL_CERT_FILE", server.caFile().c_str(), 1);

    std::fprintf(stderr, "waiting for the pcscd lock %s ...\n", PcscdHarness::LockPath);
    PcscdHarness pcscd({Reader});
    if (!pcscd.start()) {
        std::fprintf(stderr, "pcscd: %s\n", pcscd.error().c_str());
        return 1;
    }
    VirtualCard card({"--seed", "1", "--port", std::to_string(ReaderPort), "--baud", options.text("baud")});
    if (!card.start() || !pcscd.waitForCard(PcscdHarness::readerName(Reader, 0), true)) {
        std::fprintf(stderr, "the card did not start: %s\n", card.error().c_str());
        return 1;
    }

    TMainForm form;
    form.SettingsPathEdit->setText(QString::fromStdString(downloads.path()));
    form.SettingsCompanyEdit->setText(QStringLiteral("FIRMA"));
    form.SettingsUserEdit->setText(QStringLiteral("user"));
    form.SettingsPasswordEdit->setText(QStringLiteral("password"));
    // This sets how long the Uploading phase lasts, and so how many ticks it collects: the default
    // 20000 ms gives about 2,000.
    form.UploadLimits.readTimeout = std::chrono::milliseconds(options.integer("upload-wait-ms"));
    form.show();
    YesAnswerer answerer(form);
    // An enabled read button is taken as the sign that the card was identified.
    if (!waitUntil([&form] { return form.CardReadButton->isEnabled(); }, 60s)) {
        std::fprintf(stderr, "the card was not identified\n");
        return 1;
    }

    TickWatch watch(form);
    // Started just before the click. Ticks from before the run land in other states, which are not
    // reported.
    watch.start();
    const auto clicked = Clock::now();
    form.CardReadButton->click();
    // 15 minutes bounds the whole download at the chosen link speed plus the upload wait.
    const bool ended = waitUntil([&form] { return !form.isBusy(); }, 15min);
    watch.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - clicked).count();
    if (!ended || form.statusText(0) != QStringLiteral("Odeslání souboru na server selhalo")) {
        std::fprintf(stderr, "the run and upload did not end as expected: %s\n", qPrintable(form.statusText(0)));
        return 1;
    }

    std::printf("Window responsiveness: lateness of a 10 ms timer on the window's thread (ms beyond its interval)\n"
                "during a download run at %s bit/s and an upload to a server that never answers (%ld ms wait);\n"
                "%.1f s from the click to the window idle again.\n\n",
                options.text("baud").c_str(), options.integer("upload-wait-ms"), seconds);
    TextTable table({"phase", "ticks", "median ms", "p99 ms", "worst ms", "target", "met"});
    bool met = true;
    for (const auto &[name, state] : {std::pair{"download run", TMainForm::FormState::Running},
                                      std::pair{"upload, no answer", TMainForm::FormState::Uploading}}) {
        std::vector<double> lateness = watch.lateness(state);
        std::sort(lateness.begin(), lateness.end());
        // Index size*99/100: 250 ticks gives index 247. With fewer than 100 ticks, it is the last,
        // worst tick (50 gives 49). Empty gives 0.
        const double p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
        const double worst = maximum(lateness);
        // A phase with no ticks counts as missed, not as met.
        const bool ok = !lateness.empty() && worst < TargetMs;
        met = met && ok;
        table.addRow({name, std::to_string(lateness.size()), TextTable::format("%.2f", median(lateness)),
                      TextTable::format("%.2f", p99), TextTable::format("%.2f", worst),
                      TextTable::format("< %.0f", TargetMs), ok ? "yes" : "NO"});
    }
    table.print();
    card.quit();
    return met ? 0 : 1;
}
