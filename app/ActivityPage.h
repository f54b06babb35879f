#pragma once

// The "Činnosti" tab: the driver's last 28 days from a download, after a complete run (the run's
// bytes) or for the download selected in the history (read from its file off the window's
// thread). A second-generation card's records come from DF Tachograph_G2, the newer of the two;
// a damaged file gives a message in place of the picture.

#include "cardmodel/DriverActivity.h"

#include <QWidget>

#include <span>

class ActivityChart;
class QFileDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
class QVBoxLayout;
struct DownloadRunResult;

// The activities of a download file, or why there are none to draw (a Czech text for the window).
struct DownloadActivity
{
    DriverActivity activity;
    int generation = 0; // the application they were read from
    QString problem;
};

DownloadActivity activityOfDownload(std::span<const std::uint8_t> download);

class ActivityPage : public QWidget
{
    Q_OBJECT

public:
    explicit ActivityPage(QWidget *parent = nullptr);

    void applyScale(double scale);

    // The download's picture under its file's name.
    void showDownload(const QByteArray &download, const QString &fileName);
    void showRun(const DownloadRunResult &result, const QByteArray &download);
    // Reads the file on a pool thread; the newest request wins.
    void showDownloadFile(const QString &path);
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
};
