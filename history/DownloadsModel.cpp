/*
 * Presents a snapshot of download records, which the SnapshotTableModel base holds in m_rows, as a
 * flat table. The display role gives Czech texts from the DownloadRecord helpers. SortRole gives
 * raw values, so sorting on it orders times and states by number rather than by their shown words.
 * The other extra roles give the folder, the full path and the UTC time, for opening a file.
 */
#include "history/DownloadsModel.h"

#include "history/DueRule.h"

QString czechDateTime(const QDateTime &time)
{
    // The time is converted to the desk's local time before formatting, and the hour has no
    // leading zero, so nine minutes past nine shows as 9:09.
    const QDateTime local = time.toLocalTime();
    return czechDate(local.date()) + u' ' + local.time().toString(QStringLiteral("H:mm"));
}

int DownloadsModel::columnCount(const QModelIndex &parent) const
{
    // A valid parent would be a row itself; the table is flat, so such children have no columns.
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// Texts sort as texts, the rest by number.
QVariant sortValue(const DownloadRecord &record, int column)
{
    switch (column) {
    case DownloadsModel::Time:
        return record.timeUtc.toMSecsSinceEpoch();
    case DownloadsModel::CardNumber:
        return record.card.cardNumber;
    case DownloadsModel::Holder:
        return record.card.surname + u' ' + record.card.firstNames;
    case DownloadsModel::Generation:
        // Packs the generation and version into one number: 2 v1 gives 21, 1 with no version gives
        // 10, and unknown gives 0, which sorts first.
        return qint64{record.generation * 10 + record.version};
    case DownloadsModel::File:
        return record.fileName;
    case DownloadsModel::Outcome:
        // The outcome and the upload state sort by their enum order, not by their shown text.
        return qint64{static_cast<int>(record.outcome)};
    case DownloadsModel::Verification:
        // An unverified download gets -1 and so sorts before every verdict.
        return record.verdict ? qint64{static_cast<int>(*record.verdict)} : qint64{-1};
    case DownloadsModel::Upload:
        return qint64{static_cast<int>(record.uploadState)};
    case DownloadsModel::Desk:
        return record.desk;
    case DownloadsModel::Reader:
        return record.reader;
    }
    return {};
}

} // namespace

QVariant DownloadsModel::data(const QModelIndex &index, int role) const
{
    // An index past the last row gives an empty value instead of reading beyond m_rows.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DownloadRecord &record = m_rows[static_cast<std::size_t>(index.row())];
    // The extra roles answer for any column. Only DisplayRole goes on to the per-column switch,
    // and every other role gives nothing.
    switch (role) {
    case SortRole:
        return sortValue(record, index.column());
    case FolderRole:
        return record.folder;
    case FilePathRole:
        return record.filePath();
    case DownloadTimeRole:
        return record.timeUtc;
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
    switch (index.column()) {
    case Time:
        return czechDateTime(record.timeUtc);
    case CardNumber:
        return record.card.cardNumber;
    case Holder:
        return record.card.holder();
    case Generation:
        return generationText(record.generation, record.version);
    case File:
        return record.fileName;
    case Outcome:
        return outcomeText(record.outcome);
    case Verification:
        return verdictText(record.verdict, record.certificateExpiredOn);
    case Upload:
        return uploadStateText(record);
    case Desk:
        return record.desk;
    case Reader:
        return record.reader;
    }
    return {};
}

QVariant DownloadsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and non-display roles keep the base class's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time:
        return QStringLiteral("Čas");
    case CardNumber:
        return QStringLiteral("Číslo karty");
    case Holder:
        return QStringLiteral("Držitel");
    case Generation:
        return QStringLiteral("Generace");
    case File:
        return QStringLiteral("Soubor");
    case Outcome:
        return QStringLiteral("Výsledek");
    case Verification:
        return QStringLiteral("Podpisy");
    case Upload:
        return QStringLiteral("Odeslání");
    case Desk:
        return QStringLiteral("Počítač");
    case Reader:
        return QStringLiteral("Čtečka");
    }
    return {};
}
