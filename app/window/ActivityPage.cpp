/*
 * Shows the chart of a download and lets it be saved as a PNG. Bytes reach showDownload either
 * directly from a complete run through showRun, or from a history file that showDownloadFile reads
 * on a detached thread and posts back to the page's thread. m_request numbers each change of what
 * is shown, so a read that finishes late is dropped, and m_shownPath keeps a reselected file from
 * being read again. FileReads is shared with the threads and outlives the page; the page pointer
 * in it, cleared under the mutex by the destructor, tells a finished thread whether anyone is left
 * to take its result.
 */
#include "app/window/ActivityPage.h"

#include "app/window/ActivityChart.h"
#include "app/window/WindowScale.h"
#include "cardmodel/DownloadActivity.h"
#include "download/CardDownload.h"
#include "history/DownloadsModel.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace {

const QString NothingYet =
        QStringLiteral("Činnosti řidiče se zobrazí po vyčtení karty nebo po výběru stažení na kartě Historie.");

// A download file is at most a few hundred kilobytes; anything far larger is not one.
constexpr qint64 LargestDownload = 4 * 1024 * 1024;

QString problemText(const DownloadActivity &found)
{
    const QString detail = QString::fromStdString(found.detail);
    switch (found.problem) {
    case DownloadActivity::Problem::None:
        // None gives an empty string; callers call this only when there is a problem.
        break;
    case DownloadActivity::Problem::DamagedDownload:
        return QStringLiteral("Soubor stažení je poškozený (%1), činnosti nelze zobrazit.").arg(detail);
    case DownloadActivity::Problem::NoActivityFile:
        return QStringLiteral("Stažení neobsahuje činnosti řidiče.");
    case DownloadActivity::Problem::DamagedActivities:
        return QStringLiteral("Záznam činností je poškozený, obrázek nelze nakreslit.\n(%1)").arg(detail);
    case DownloadActivity::Problem::NothingRecorded:
        return QStringLiteral("Karta nemá zaznamenané žádné činnosti.");
    }
    return {};
}

} // namespace

// What a read hands back to the page, while the page is there to take it.
struct ActivityPage::FileReads
{
    // Held while a thread checks page and posts to it, and while the destructor clears it, so the
    // page cannot go away between the check and the post.
    std::mutex mutex;
    // Null once the page is destroyed; each read thread holds a copy of m_reads, so this outlives
    // the page.
    ActivityPage *page = nullptr;
};

ActivityPage::ActivityPage(QWidget *parent)
    : QWidget(parent)
    , m_reads(std::make_shared<FileReads>())
{
    m_reads->page = this;
    setObjectName(QStringLiteral("ActivitySheet"));
    ActivityTitleLabel = new QLabel(this);
    ActivityTitleLabel->setObjectName(QStringLiteral("ActivityTitleLabel"));
    ActivityTitleLabel->setTextFormat(Qt::PlainText);
    ActivityTitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ActivityMessageLabel = new QLabel(NothingYet, this);
    ActivityMessageLabel->setObjectName(QStringLiteral("ActivityMessageLabel"));
    ActivityMessageLabel->setTextFormat(Qt::PlainText);
    ActivityMessageLabel->setWordWrap(true);
    ActivityMessageLabel->setAlignment(Qt::AlignCenter);
    // Created without a parent; setWidget hands it to the scroll area.
    ActivityChartView = new ActivityChart;
    ActivityScroll = new QScrollArea(this);
    ActivityScroll->setObjectName(QStringLiteral("ActivityScroll"));
    // The scroll area sizes the chart to its width, while the chart's minimum size and height for
    // width decide when it scrolls.
    ActivityScroll->setWidgetResizable(true);
    ActivityScroll->setWidget(ActivityChartView);
    // The message shows and saving stays off until a download is shown.
    ActivityScroll->hide();
    ActivitySaveButton = new QPushButton(QStringLiteral("Uložit jako PNG"), this);
    ActivitySaveButton->setObjectName(QStringLiteral("ActivitySaveButton"));
    ActivitySaveButton->setEnabled(false);

    m_layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(ActivityTitleLabel, 1);
    top->addWidget(ActivitySaveButton);
    m_layout->addLayout(top);
    m_layout->addWidget(ActivityMessageLabel, 1);
    m_layout->addWidget(ActivityScroll, 1);
    // Scale 1 until the window applies its own scale.
    applyScale(1.0);
    connect(ActivitySaveButton, &QPushButton::clicked, this, &ActivityPage::chooseFile);
}

void ActivityPage::applyScale(double scale)
{
    const int margin = WindowScale::scaled(4, scale);
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(margin);
}

void ActivityPage::showDownload(const QByteArray &download, const QString &fileName, const QDateTime &downloadTime)
{
    ActivityTitleLabel->setText(fileName);
    std::optional<std::uint32_t> time;
    // An invalid or pre-1970 time stays unset; a time past the 32-bit range is capped at
    // UINT32_MAX rather than wrapping.
    if (downloadTime.isValid() && downloadTime.toSecsSinceEpoch() >= 0)
        time = static_cast<std::uint32_t>(std::min<qint64>(downloadTime.toSecsSinceEpoch(), UINT32_MAX));
    const DownloadActivity found =
            activityOfDownload(std::span(reinterpret_cast<const std::uint8_t *>(download.constData()),
                                         static_cast<std::size_t>(download.size())),
                               time);
    // On any problem the message replaces the chart, which also empties its rows and turns saving
    // off.
    if (found.problem != DownloadActivity::Problem::None) {
        showMessage(problemText(found));
        return;
    }
    // Always Days rows, counting back from the newest recorded day.
    ActivityChartView->setRows(activityChartRows(found.activity, ActivityChart::Days));
    ActivityMessageLabel->hide();
    ActivityScroll->show();
    ActivitySaveButton->setEnabled(true);
}

void ActivityPage::showRun(const DownloadRunResult &result, const QByteArray &download)
{
    // Any outcome other than Complete leaves the page as it is.
    if (result.outcome != DownloadRunResult::Outcome::Complete)
        return;
    // The run's download is shown until another is chosen, also when it was the one selected.
    m_shownPath.clear();
    // Drops any file read still under way, so a slower read cannot replace the run's picture.
    ++m_request;
    showDownload(download, result.fileName, result.time);
}

ActivityPage::~ActivityPage()
{
    // Taking the lock waits for a thread that is posting; after this no thread can find the page.
    std::lock_guard lock(m_reads->mutex);
    m_reads->page = nullptr;
}

void ActivityPage::showDownloadFile(const QString &path, const QDateTime &downloadTime)
{
    m_shownPath = path;
    // The number of this request; its result is shown only if no later request has bumped
    // m_request.
    const quint64 request = ++m_request;
    // A folder on a slow share must not hold the window, nor, on a share that stopped answering,
    // the end of the program: a thread of its own that nobody waits for, not Qt's pool, which the
    // application waits for as it ends.
    std::thread([reads = m_reads, path, request, downloadTime] {
        QFile file(path);
        QByteArray bytes;
        // A file over LargestDownload counts as unreadable and is not read; the read is also
        // capped in case the file grows after the size check.
        bool read = file.open(QIODevice::ReadOnly) && file.size() <= LargestDownload;
        if (read)
            bytes = file.read(LargestDownload);
        // Catches a failure during the read itself, not just when opening.
        read = read && file.error() == QFileDevice::NoError;
        // The lock stays held through invokeMethod, so the destructor cannot finish between the
        // null check and the post.
        std::lock_guard lock(reads->mutex);
        ActivityPage *page = reads->page;
        if (page == nullptr)
            return;
        // Called from another thread with page as the context, the lambda is queued to the page's
        // thread and runs there.
        QMetaObject::invokeMethod(page, [page, path, request, bytes, read, downloadTime] {
            // A later showRun, selection or file request has changed m_request, so this result is
            // stale.
            if (page->m_request != request)
                return;
            if (read)
                page->showDownload(bytes, QFileInfo(path).fileName(), downloadTime);
            else {
                page->ActivityTitleLabel->setText(QFileInfo(path).fileName());
                page->showMessage(QStringLiteral("Soubor stažení nelze přečíst."));
            }
        });
    }).detach();
}

void ActivityPage::followSelection(QTableView *downloads)
{
    connect(downloads->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, downloads] {
        const QModelIndexList selected = downloads->selectionModel()->selectedRows();
        // An empty selection leaves whatever is shown in place.
        if (selected.isEmpty())
            return;
        // Only the first selected row counts.
        const QString path = selected.front().data(DownloadsModel::FilePathRole).toString();
        // A reload of the history selects the same download again: it is not read again.
        if (path.isEmpty()) {
            // Clearing the path and bumping the request drop any read still under way and let the
            // same row be read again later.
            m_shownPath.clear();
            ++m_request;
            ActivityTitleLabel->clear();
            showMessage(QStringLiteral("Stažení nemá soubor."));
        } else if (path != m_shownPath) {
            showDownloadFile(path, selected.front().data(DownloadsModel::DownloadTimeRole).toDateTime());
        }
    });
}

void ActivityPage::showMessage(const QString &text)
{
    // Emptying the rows also shrinks the chart back to its empty height.
    ActivityChartView->setRows({});
    ActivityScroll->hide();
    ActivityMessageLabel->setText(text);
    ActivityMessageLabel->show();
    ActivitySaveButton->setEnabled(false);
}

void ActivityPage::chooseFile()
{
    // Not a blocking dialog: a termination closes the window and this with it.
    if (ActivitySaveDialog == nullptr) {
        // Created once and reused, so it keeps its folder between saves and savePng is connected
        // only once.
        ActivitySaveDialog = new QFileDialog(this, QStringLiteral("Uložit jako PNG"));
        ActivitySaveDialog->setObjectName(QStringLiteral("ActivitySaveDialog"));
        ActivitySaveDialog->setAcceptMode(QFileDialog::AcceptSave);
        ActivitySaveDialog->setNameFilter(QStringLiteral("Obrázek PNG (*.png)"));
        ActivitySaveDialog->setDefaultSuffix(QStringLiteral("png"));
        connect(ActivitySaveDialog, &QFileDialog::fileSelected, this, &ActivityPage::savePng);
    }
    // The default name comes from the title: "abc.ddd" gives "abc.png", and no title gives
    // "cinnosti.png".
    const QString name = QFileInfo(ActivityTitleLabel->text()).completeBaseName();
    ActivitySaveDialog->selectFile(name.isEmpty() ? QStringLiteral("cinnosti.png") : name + QStringLiteral(".png"));
    // open() returns at once; savePng runs later on fileSelected.
    ActivitySaveDialog->open();
}

bool ActivityPage::savePng(const QString &path)
{
    // QSaveFile writes to a temporary file and commit replaces the target only when the open and
    // the save both succeeded; otherwise commit is never called and an existing file keeps its
    // contents.
    QSaveFile file(path);
    const bool saved =
            file.open(QIODevice::WriteOnly) && ActivityChartView->toImage().save(&file, "PNG") && file.commit();
    // The outcome goes to the window as a status message, with the path in the platform's
    // separators or the file's error text.
    emit statusMessage(saved ? QStringLiteral("Obrázek činností uložen do %1").arg(QDir::toNativeSeparators(path))
                             : QStringLiteral("Obrázek činností se nepodařilo uložit: %1").arg(file.errorString()));
    return saved;
}
