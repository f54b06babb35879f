/*
 * Shows the history in two sorted tables, drivers and downloads, in a vertical splitter, with an
 * error label above them and a send button, a folder button and a context-menu send action below.
 * Loading is a handshake: markStale and setCurrent call requestLoad, which emits loadRequested
 * once and then waits. showSnapshot clears that wait, refills both models, keeps the selected
 * download by its id, refreshes the buttons and asks again if the history went stale in the
 * meantime. The buttons follow the selected download, which selectedDownload finds by mapping the
 * view's sorted row back to the source model.
 */
#include "app/window/HistoryPage.h"

#include "app/window/WindowScale.h"
#include "history/DownloadsModel.h"
#include "history/DriversModel.h"
#include "history/HistorySnapshot.h"
#include "history/HistorySortModel.h"
#include "history/HistoryStore.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Builds a read-only table that selects one whole row at a time, sorted descending on sortColumn
// from the start.
QTableView *historyView(const char *name, QWidget *parent, QAbstractItemModel *model, int sortColumn)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QLatin1String(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    // Fixed heights, and widths measured on the first rows only: measuring ten thousand rows would
    // make the user wait.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is the font's height plus 4 pixels, so a 16-pixel font gives 20-pixel rows without
    // measuring any row.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Column widths are judged from at most 100 rows, not from every row.
    view->horizontalHeader()->setResizeContentsPrecision(100);
    view->horizontalHeader()->setStretchLastSection(true);
    // The indicator is set before sorting is enabled, so enabling sorting sorts at once by this
    // column, descending.
    view->horizontalHeader()->setSortIndicator(sortColumn, Qt::DescendingOrder);
    view->setSortingEnabled(true);
    // The models are usually empty at this point; showSnapshot fits the columns again once the
    // first rows come.
    view->resizeColumnsToContents();
    return view;
}

} // namespace

HistoryPage::HistoryPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("HistorySheet"));
    HistoryErrorLabel = new QLabel(
            QStringLiteral("Historii vyčítání nelze načíst, podrobnosti jsou v ladících informacích."), this);
    HistoryErrorLabel->setObjectName(QStringLiteral("HistoryErrorLabel"));
    HistoryErrorLabel->setWordWrap(true);
    HistoryErrorLabel->hide();

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("HistorySplitter"));
    // Neither table can be dragged down to zero height.
    splitter->setChildrenCollapsible(false);
    m_driversModel = new DriversModel(this);
    m_driversModel->setObjectName(QStringLiteral("HistoryDriversModel"));
    m_sortedDrivers = new HistorySortModel(this);
    m_sortedDrivers->setSourceModel(m_driversModel);
    // Most overdue first: never downloaded, then the oldest download.
    HistoryDriversView = historyView("HistoryDriversView", splitter, m_sortedDrivers, DriversModel::DaysSince);
    m_downloadsModel = new DownloadsModel(this);
    m_downloadsModel->setObjectName(QStringLiteral("HistoryDownloadsModel"));
    m_sortedDownloads = new HistorySortModel(this);
    m_sortedDownloads->setSourceModel(m_downloadsModel);
    HistoryDownloadsView = historyView("HistoryDownloadsView", splitter, m_sortedDownloads, DownloadsModel::Time);

    HistoryFolderButton = new QPushButton(QStringLiteral("Otevřít složku"), this);
    HistoryFolderButton->setObjectName(QStringLiteral("HistoryFolderButton"));
    HistoryFolderButton->setEnabled(false);
    HistorySendButton = new QPushButton(QStringLiteral("Odeslat na server"), this);
    HistorySendButton->setObjectName(QStringLiteral("HistorySendButton"));
    HistorySendButton->setEnabled(false);
    // The action shares the button's text and enabled state; ActionsContextMenu puts it in the
    // downloads table's right-click menu.
    m_sendAction = new QAction(HistorySendButton->text(), this);
    m_sendAction->setEnabled(false);
    HistoryDownloadsView->addAction(m_sendAction);
    HistoryDownloadsView->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_layout = new QVBoxLayout(this);
    m_layout->addWidget(HistoryErrorLabel);
    m_layout->addWidget(splitter, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(HistorySendButton);
    buttons->addWidget(HistoryFolderButton);
    m_layout->addLayout(buttons);
    applyScale(1.0);

    connect(HistoryFolderButton, &QPushButton::clicked, this, &HistoryPage::openDownloadFolder);
    connect(HistoryDownloadsView, &QAbstractItemView::doubleClicked, this, &HistoryPage::openDownloadFolder);
    connect(HistorySendButton, &QPushButton::clicked, this, &HistoryPage::sendSelected);
    connect(m_sendAction, &QAction::triggered, this, &HistoryPage::sendSelected);
    // The selection model exists only after setModel in historyView, so this connection must come
    // after the views are built.
    connect(HistoryDownloadsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryPage::updateButtons);
}

void HistoryPage::applyScale(double scale)
{
    const int margin = WindowScale::scaled(4, scale);
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(margin);
}

// When the page is not current, the load waits until setCurrent(true) finds m_stale set.
void HistoryPage::markStale()
{
    m_stale = true;
    if (m_current)
        requestLoad();
}

void HistoryPage::setCurrent(bool current)
{
    m_current = current;
    if (m_current && m_stale)
        requestLoad();
}

void HistoryPage::requestLoad()
{
    // One load at a time: a change meanwhile loads again when this one has come.
    if (m_loadRequested)
        return;
    // m_stale is cleared here, so a markStale that arrives while this load runs sets it again and
    // showSnapshot asks once more.
    m_loadRequested = true;
    m_stale = false;
    emit loadRequested();
}

void HistoryPage::showSnapshot(const HistorySnapshot &snapshot)
{
    // The pending flag is cleared first so that the requestLoad at the end of this method can go
    // through.
    m_loadRequested = false;
    // The tables are still refilled from whatever the snapshot holds, even when it carries an
    // error.
    HistoryErrorLabel->setVisible(!snapshot.error.isEmpty());
    // The selected download stays selected across a reload.
    const DownloadRecord *selected = selectedDownload();
    // Only the id is kept, read before setRows replaces the rows the pointer refers to; 0 stands
    // for no selection.
    const qint64 selectedId = selected != nullptr ? selected->id : 0;
    m_driversModel->setRows(snapshot.drivers);
    m_downloadsModel->setRows(snapshot.downloads);
    // Fitting happens once, and only when at least one table has rows, so an empty first snapshot
    // does not use it up.
    if (!m_columnsFitted && (!snapshot.drivers.empty() || !snapshot.downloads.empty())) {
        m_columnsFitted = true;
        HistoryDriversView->resizeColumnsToContents();
        HistoryDownloadsView->resizeColumnsToContents();
    }
    // If that id is no longer in the new rows, this call selects nothing.
    if (selectedId != 0)
        selectDownload(selectedId);
    // Runs whether or not the selection survived, and so re-enables sending that sendSelected
    // turned off while the row is still sendable.
    updateButtons();
    if (m_stale && m_current)
        requestLoad();
}

// Linear search over the source rows, then a mapping to the row's place in the sorted view the
// user sees.
void HistoryPage::selectDownload(qint64 id)
{
    for (int row = 0; row < m_downloadsModel->rowCount(); ++row) {
        if (m_downloadsModel->row(row).id == id) {
            HistoryDownloadsView->selectRow(m_sortedDownloads->mapFromSource(m_downloadsModel->index(row, 0)).row());
            return;
        }
    }
}

const DownloadRecord *HistoryPage::selectedDownload() const
{
    const QModelIndexList selected = HistoryDownloadsView->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return nullptr;
    // The selected index belongs to the sort proxy and is mapped to the source row; the pointer
    // refers into the model's row storage.
    return &m_downloadsModel->row(m_sortedDownloads->mapToSource(selected.front()).row());
}

void HistoryPage::updateButtons()
{
    const DownloadRecord *selected = selectedDownload();
    HistoryFolderButton->setEnabled(selected != nullptr);
    // The snapshot may be behind the database: the queue checks again before it changes anything.
    const bool sendable = selected != nullptr && HistoryStore::canSendFromHistory(*selected);
    HistorySendButton->setEnabled(sendable);
    m_sendAction->setEnabled(sendable);
}

void HistoryPage::sendSelected()
{
    const DownloadRecord *selected = selectedDownload();
    // Checked again because the action or the button can fire on a state that updateButtons has
    // not yet reflected.
    if (selected == nullptr || !HistoryStore::canSendFromHistory(*selected))
        return;
    const qint64 id = selected->id;
    // Until the history says otherwise, the row is on its way: a second press sends nothing twice.
    HistorySendButton->setEnabled(false);
    m_sendAction->setEnabled(false);
    emit sendRequested(id);
}

void HistoryPage::openDownloadFolder()
{
    const QModelIndexList selected = HistoryDownloadsView->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // The folder is read through the proxy index, so it needs no mapping to the source.
    const QString folder = selected.front().data(DownloadsModel::FolderRole).toString();
    // An empty folder is reported the same way as a missing one, with an empty name in the
    // message.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        emit statusMessage(QStringLiteral("Složka %1 už neexistuje").arg(folder));
        return;
    }
    // openUrl can fail even for an existing folder, for example when no handler is available; that
    // is reported too.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        emit statusMessage(QStringLiteral("Složku %1 nelze otevřít").arg(folder));
}
