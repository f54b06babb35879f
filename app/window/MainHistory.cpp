// The window's part that is the history's: the history tab, the card's line and the upload queue.
#include "app/errors/ErrorDisplay.h"
#include "app/session/SessionController.h"
#include "app/window/ActivityPage.h"
#include "app/window/CardPage.h"
#include "app/window/HistoryPage.h"
#include "app/window/MainUnit.h"
#include "app/window/SettingsPage.h"
#include "app/window/StatusLine.h"
#include "history/HistorySnapshot.h"
#include "history/HistoryStore.h"

// --- The history tab, the card's line and the upload queue ---

void TMainForm::connectHistory()
{
    connect(m_session, &SessionController::cardHistoryFound, m_cardPage, &CardPage::showCardLines);
    connect(m_session, &SessionController::uploadsWaiting, this, &TMainForm::showUploadsWaiting);
    connect(m_session, &SessionController::sharedHistoryState, m_statusLine, &StatusLine::showSharedHistory);
    connect(m_session, &SessionController::historyChanged, m_historyPage, &HistoryPage::markStale);
    connect(m_session, &SessionController::runEnded, m_activityPage, &ActivityPage::showRun);
    connect(m_session, &SessionController::historyLoaded, m_historyPage,
            [this](const HistorySnapshot &snapshot) { runGuarded([&] { m_historyPage->showSnapshot(snapshot); }); });
    connect(m_historyPage, &HistoryPage::loadRequested, m_session, &SessionController::loadHistory);
    connect(m_historyPage, &HistoryPage::sendRequested, m_session, &SessionController::sendFromHistory);
}

// After the settings have been read: the worker opens the history at its thread and the queue
// starts with the credentials of the settings file.
void TMainForm::startHistory()
{
    QString problem;
    m_session->setProxy(m_settingsPage->proxy());
    m_session->openHistory(m_settingsPage->historyLocation(HistoryStore::defaultPath(), &problem),
                           m_settingsPage->credentials(), UploadLimits);
    if (!problem.isEmpty())
        AddLog(problem);
    connect(m_settingsPage, &SettingsPage::credentialsCommitted, this, &TMainForm::sendUploadSettings);
    connect(m_settingsPage, &SettingsPage::proxyCommitted, this,
            [this] { m_session->setProxy(m_settingsPage->proxy()); });
}

void TMainForm::sendUploadSettings()
{
    m_session->setUploadSettings(m_settingsPage->credentials(), UploadLimits);
}

void TMainForm::showUploadsWaiting(int count)
{
    m_uploadsWaiting = count;
    m_statusLine->showUploadsWaiting(count);
}
