#pragma once

#include "download/DownloadVerification.h"
#include "history/CardIdentity.h"
#include "history/UploadQueue.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The desk where drivers serve themselves: a card put in is read without a click, a download whose
// signatures verify up to the European roots is sent without the question, and the card tab ends on
// what the driver has to know. Each card put in is read once, whatever the run's outcome: a second
// run needs the card taken out and put in again, or the read button. A card downloaded completely a
// short while ago and not seen taken out since (the smart-card service restarted, the same reader
// chosen again) is not read again either. With both settings off it decides nothing.
class AutoDownload
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How long a complete download keeps a card that stays in its reader from being read again.
    static constexpr std::chrono::minutes RecentDownload{10};

    void setRead(bool on) { m_read = on; }
    void setUpload(bool on) { m_upload = on; }
    bool readOn() const { return m_read; }
    bool uploadOn() const { return m_upload; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // A card was put in (or one that waited for other work is taken now).
    void cardInserted() { m_insertionUnread = true; }
    void cardRemoved() { m_insertionUnread = false; }
    // The reader was seen without a card: the card last downloaded there has been taken out.
    void readerEmptied(const QString &reader);
    // The card in reader was identified; a card without a number is never taken for another.
    void cardIdentified(const QString &reader, const CardIdentity &card);

    enum class AutoRun { None, Run, ReadAlready };
    // The card put in last was identified and can be read: whether its run starts by itself. Asked
    // once per insertion; a card identified again while it stays in the reader is not read again.
    // ReadAlready: it would be read, but its complete download was made a moment ago.
    AutoRun takeRunWanted();

    // A run starts (by itself or by the button) and ends.
    void runStarted();
    void runEnded(bool complete);
    // A complete download is sent without the question only when its signatures verify up to the
    // European roots (a certificate that had expired before the download is still genuine); one
    // verified only with test keys, or not at all, is not.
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
    static const QString ReadAlreadyText;

private:
    struct Downloaded
    {
        QString reader;
        CardIdentity card;
        std::chrono::steady_clock::time_point at;
    };
    bool downloadedLately(const QString &reader, const CardIdentity &card) const;

    bool m_read = false;
    bool m_upload = false;
    bool m_insertionUnread = false;
    enum class Run { None, Running, Complete, Kept, NotComplete } m_run = Run::None;
    QString m_keptReason;
    // The card identified last and where; the card a run started for.
    QString m_reader;
    CardIdentity m_card;
    QString m_runReader;
    CardIdentity m_runCard;
    // The last complete download in each reader whose card has not been seen taken out since.
    std::vector<Downloaded> m_downloaded;
    Clock m_clock = [] {
        return std::chrono::steady_clock::now();
    };
};
