#pragma once

#include "download/DownloadVerification.h"
#include "history/UploadQueue.h"

#include <QString>

#include <optional>

// The desk where drivers serve themselves: a card put in is read without a click, a download whose
// signatures verify is sent without the question, and the card tab ends on what the driver has to
// know. Each card put in is read once, whatever the run's outcome: a second run needs the card
// taken out and put in again, or the read button. With both settings off it decides nothing.
class AutoDownload
{
public:
    void setRead(bool on) { m_read = on; }
    void setUpload(bool on) { m_upload = on; }
    bool readOn() const { return m_read; }
    bool uploadOn() const { return m_upload; }

    // A card was put in (or one that waited for other work is taken now).
    void cardInserted() { m_insertionUnread = true; }
    void cardRemoved() { m_insertionUnread = false; }
    // The card put in last was identified and can be read: whether its run starts by itself. Asked
    // once per insertion; a card identified again while it stays in the reader is not read again.
    bool takeRunWanted();

    // A run starts (by itself or by the button) and ends.
    void runStarted();
    void runEnded(bool complete);
    // A complete download is sent without the question only when its signatures verify (a
    // certificate that had expired before the download is still genuine); anything else waits for
    // a person's answer.
    bool sendsUnasked(const DownloadVerification &verification) const;
    // The work that followed a run has ended: what the card tab ends on, once. nullopt when there
    // is nothing to say (no run, or both settings off). The reason a run is not done is the status
    // it left.
    std::optional<QString> takeEndText(const QString &status);

    // With the upload switch on nobody is asked: a complete download that is not sent unasked, or
    // that cannot be sent for want of credentials, is kept. The reason, in the words of the card tab
    // and the history; nullopt when the download goes.
    std::optional<QString> keepsUnsent(const DownloadVerification &verification, const UploadCredentials &credentials);

    static const QString DoneText;

private:
    bool m_read = false;
    bool m_upload = false;
    bool m_insertionUnread = false;
    enum class Run { None, Running, Complete, Kept, NotComplete } m_run = Run::None;
    QString m_keptReason;
};
