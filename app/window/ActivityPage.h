#pragma once

// The "Činnosti" tab: the driver's last 28 days from a download, after a complete run (the run's
// bytes) or for the download selected in the history (read from its file off the window's
// thread). A second-generation card's records come from DF Tachograph_G2, the newer of the two;
// a damaged file gives a message in place of the picture.

#include <QDateTime>
#include <QWidget>

#include <memory>

class ActivityChart;
class QFileDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
class QVBoxLayout;
struct DownloadRunResult;

class ActivityPage : public QWidget
{
    Q_OBJECT

public:
    explicit ActivityPage(QWidget *parent = nullptr);
    ~ActivityPage() override;

    void applyScale(double scale);

    // The download's picture under its file's name; its newest day ends at the download's time
    // (runs to midnight when the time is not known).
    void showDownload(const QByteArray &download, const QString &fileName, const QDateTime &downloadTime = {});
    void showRun(const DownloadRunResult &result, const QByteArray &download);
    // Reads the file on a thread of its own; the newest request wins.
    void showDownloadFile(const QString &path, const QDateTime &downloadTime = {});
    // The history's downloads table: its selected download is shown.
    void followSelection(QTableView *downloads);
    bool savePng(const QString &path);

    QLabel *ActivityTitleLabel = nullptr;
    QLabel *ActivityMessageLabel = nullptr;
    QScrollArea *ActivityScroll = nullptr;
    ActivityChart *ActivityChartView = nullptr;
    QPushButton *ActivitySaveButton = nullptr;
    QFileDialog *ActivitySaveDialog = nullptr;

signals:
    void statusMessage(const QString &text);

private:
    void showMessage(const QString &text);
    void chooseFile();

    QVBoxLayout *m_layout = nullptr;
    QString m_shownPath;
    quint64 m_request = 0;
    struct FileReads;
    std::shared_ptr<FileReads> m_reads;
};
