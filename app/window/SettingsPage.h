#pragma once

// The "Nastavení" tab: the reader, the download folder, the fleet server's credentials and the
// downloads without a click, as the settings file stores them; and which history is in use.

#include "app/settings/SettingsStore.h"
#include "history/HistoryLocation.h"
#include "history/UploadQueue.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TOpenDirDialog;

class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(QWidget *parent = nullptr);

    void applyScale(double scale);

    // The credentials and the folder of the settings file; an empty folder becomes `defaultFolder`.
    // The reader is the reader selection's to show.
    void load(const StoredSettings &stored, const QString &defaultFolder);
    // What the settings file gets from this page: all but the window's position.
    StoredSettings current() const;
    // Lets the user choose the download folder, starting at the one shown.
    void chooseFolder();
    // The history the settings name: this desk's file at localPath, or the company's server. A
    // setting that cannot be used keeps the history on this PC, and problem says why.
    HistoryLocation historyLocation(const QString &localPath, QString *problem) const;
    // The credentials as the edits hold them.
    UploadCredentials credentials() const;
    // [Settings] Proxy= as read.
    QString proxy() const { return m_proxy; }

    QGroupBox *GroupBox1 = nullptr;
    QComboBox *ReaderCombo = nullptr;
    QPushButton *ReaderButton = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLineEdit *SettingsPathEdit = nullptr;
    QPushButton *PathButton = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *SettingsCompanyEdit = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *SettingsUserEdit = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *SettingsPasswordEdit = nullptr;
    QLabel *ProxyLabel = nullptr;
    QLineEdit *SettingsProxyEdit = nullptr;
    // "Všechny čtečky": every reader watched, beside the reader choice.
    QCheckBox *AllReadersCheck = nullptr;
    QCheckBox *AutoReadCheck = nullptr;
    QCheckBox *AutoUploadCheck = nullptr;
    // Which history is in use: this PC's, or the company's shared one.
    QLabel *HistoryLabel = nullptr;
    TOpenDirDialog *OpenDirDialog = nullptr;

signals:
    // The user finished editing a credential: Enter, or leaving the edit after a change. Never
    // in the middle of typing, so that a half-typed password never reaches the server.
    void credentialsCommitted();
    // Either of the two switches changed; they apply at once.
    void autoDownloadChanged(bool read, bool upload);
    void allReadersChanged(bool all);
    // The proxy's edit was committed with another address.
    void proxyCommitted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeAtTitleEnd(QWidget *widget, QGroupBox *box);
    void placeHistoryLabel();

    QVBoxLayout *m_layout = nullptr;
    QHBoxLayout *m_readerRow = nullptr;
    QHBoxLayout *m_folderRow = nullptr;
    QHBoxLayout *m_companyRow = nullptr;
    QGridLayout *m_credentials = nullptr;
    // Not edited here: kept as read, for the settings file.
    QString m_historyDatabase;
    QString m_historyPassword;
    QString m_historyText;
    QString m_proxy;
};
