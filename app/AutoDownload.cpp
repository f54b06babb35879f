#include "app/AutoDownload.h"

#include "history/UploadPolicy.h"

#include <utility>

const QString AutoDownload::DoneText = QStringLiteral("Hotovo, vyjměte kartu");

bool AutoDownload::takeRunWanted()
{
    return std::exchange(m_insertionUnread, false) && m_read;
}

void AutoDownload::runStarted()
{
    m_run = (m_read || m_upload) ? Run::Running : Run::None;
}

void AutoDownload::runEnded(bool complete)
{
    if (m_run == Run::Running)
        m_run = complete ? Run::Complete : Run::NotComplete;
}

bool AutoDownload::sendsUnasked(const DownloadVerification &verification) const
{
    // Only a complete download's verdict is asked for.
    return m_upload && verification.performed
            && UploadPolicy::sendsUnasked(DownloadOutcome::Complete, verification.overall);
}

std::optional<QString> AutoDownload::takeEndText(const QString &status)
{
    switch (m_run) {
    case Run::Complete:
        m_run = Run::None;
        return DoneText;
    case Run::NotComplete:
        m_run = Run::None;
        return status;
    case Run::None:
    case Run::Running:
        break;
    }
    return std::nullopt;
}
