/*
 * Lays out one block per card reader in a grid: the reader's name with its read button, the holder
 * with the card's expiry on the right, a line shared by the progress bar and the run's last word,
 * and then a spacer row. Rows live in m_rows, keyed by reader name, and are placed in m_order's
 * order. setReaders reconciles the set, applyScale resizes, and placeRows rebuilds the grid from
 * scratch. showRow updates one reader's block, and readRequested carries the name of the reader
 * whose button was clicked.
 */
#include "app/window/ReaderRows.h"

#include "app/window/CardPage.h"
#include "app/window/RunProgressBar.h"
#include "app/window/WindowScale.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Three lines a reader (its name and button; the holder and the card's expiry; the progress or the
// last word), then the room to the next reader's.
constexpr int LinesPerRow = 4;

// Plain text, so a reader's name is never read as markup.
QLabel *line(QWidget *parent, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    // A long name is cut at the window's edge rather than widening the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

ReaderRows::ReaderRows(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ReaderRows"));
    m_grid = new QGridLayout(this);
    // Spare width goes 3:2 to the two text columns; for 500 extra pixels, 300 go to column 0 and
    // 200 to column 1, while the button column gets none.
    m_grid->setColumnStretch(0, 3);
    m_grid->setColumnStretch(1, 2);
    applyScale(1.0);
}

void ReaderRows::applyScale(double scale)
{
    using WindowScale::scaled;
    m_scale = scale;
    m_grid->setContentsMargins(scaled(8, scale), scaled(6, scale), scaled(8, scale), scaled(6, scale));
    m_grid->setHorizontalSpacing(scaled(7, scale));
    // Readers are spaced by the spacer row's minimum height in placeRows, not by grid spacing.
    m_grid->setVerticalSpacing(0);
    // Existing rows are resized here; rows that setReaders has just made get their sizes through
    // the applyScale call it ends with.
    for (Row &row : m_rows) {
        row.progress->setFixedHeight(scaled(13, scale));
        row.button->setMinimumSize(scaled(73, scale), scaled(21, scale));
    }
    // The holder line's spacing and the spacer height depend on m_scale, so the grid is rebuilt.
    placeRows();
}

// index only names the button, for example CardReadButton1 for index 0; a later reorder does not
// rename it.
ReaderRows::Row ReaderRows::makeRow(const QString &reader, int index)
{
    Row row;
    row.reader = line(this);
    row.reader->setText(reader);
    row.reader->setToolTip(reader);
    QFont bold = font();
    bold.setBold(true);
    row.reader->setFont(bold);
    row.holder = line(this);
    row.holder->setText(QStringLiteral("není vložena žádná karta"));
    row.done = line(this);
    row.done->setFont(bold);
    row.expiry = line(this, Qt::AlignRight | Qt::AlignVCenter);
    row.expiry->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row.progress = new RunProgressBar(this);
    row.progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row.progress->hide();
    row.button = new QPushButton(QStringLiteral("Vyčíst kartu"), this);
    row.button->setObjectName(QStringLiteral("CardReadButton%1").arg(index + 1));
    row.button->setProperty("reader", reader);
    row.button->setEnabled(false);
    // The reader's name is captured by value, so the click names the right reader in any order of
    // rows.
    connect(row.button, &QPushButton::clicked, this, [this, reader] { emit readRequested(reader); });
    return row;
}

// Rows for readers that are gone are deleted, new readers get fresh rows, and existing rows keep
// the texts showRow gave them.
void ReaderRows::setReaders(const QStringList &readers)
{
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!readers.contains(it.key())) {
            for (QWidget *widget : std::initializer_list<QWidget *>{it->reader, it->holder, it->done, it->expiry,
                                                                    it->progress, it->button})
                widget->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = 0; index < readers.size(); ++index) {
        if (!m_rows.contains(readers[index]))
            m_rows.insert(readers[index], makeRow(readers[index], index));
    }
    m_order = readers;
    applyScale(m_scale);
}

void ReaderRows::placeRows()
{
    // This removes the layout items only: the widgets stay, while the holder-line layouts made by
    // an earlier placeRows are deleted.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    // The grid's row count does not shrink, so stretch and minimum height left by a longer reader
    // list are reset, or empty rows would still take room.
    for (int line = 0; line < m_grid->rowCount(); ++line) {
        m_grid->setRowStretch(line, 0);
        m_grid->setRowMinimumHeight(line, 0);
    }
    for (int index = 0; index < m_order.size(); ++index) {
        Row &row = m_rows[m_order[index]];
        const int top = index * LinesPerRow;
        m_grid->addWidget(row.reader, top, 0, 1, 2);
        // The button spans the name line and the holder line.
        m_grid->addWidget(row.button, top, 2, 2, 1, Qt::AlignVCenter);
        // The expiry whole, the holder in the room it leaves.
        auto *holderLine = new QHBoxLayout;
        holderLine->setSpacing(WindowScale::scaled(7, m_scale));
        holderLine->addWidget(row.holder, 1);
        holderLine->addWidget(row.expiry);
        m_grid->addLayout(holderLine, top + 1, 0, 1, 2);
        // The progress and the run's last word share the place: only one is ever shown.
        m_grid->addWidget(row.progress, top + 2, 0, 1, 3);
        m_grid->addWidget(row.done, top + 2, 0, 1, 3);
        m_grid->setRowStretch(top + 3, 1);
        m_grid->setRowMinimumHeight(top + 3, WindowScale::scaled(3, m_scale));
    }
}

// A reader without a row is ignored.
void ReaderRows::showRow(const ReaderRow &shown)
{
    const auto found = m_rows.find(shown.reader);
    if (found == m_rows.end())
        return;
    Row &row = *found;
    row.holder->setText(shown.holder);
    row.holder->setToolTip(shown.lines.history);
    row.button->setEnabled(shown.readEnabled);
    // A total of 0 means no run: for example, done 3 of total 10 shows the bar, while total 0
    // hides it and shows the last word.
    const bool inProgress = shown.total > 0;
    row.progress->setVisible(inProgress);
    if (inProgress) {
        row.progress->setRange(shown.total);
        row.progress->setValue(shown.done);
    }
    // doneText wins over lastWord whenever it is not empty.
    const QString word = shown.doneText.isEmpty() ? shown.lastWord : shown.doneText;
    row.done->setText(word);
    row.done->setToolTip(word);
    row.done->setVisible(!inProgress);
    row.expiry->setText(shown.lines.expiry.text);
    // The flag is kept so that changeEvent can recolour the row after a palette change.
    row.warning = shown.lines.expiry.warning;
    applyExpiryColour(row);
}

void ReaderRows::applyExpiryColour(Row &row)
{
    // Starting from the widget's own palette also resets a row whose earlier warning has gone.
    QPalette palette = this->palette();
    if (row.warning)
        palette.setColor(QPalette::WindowText, CardPage::warningColour(palette));
    row.expiry->setPalette(palette);
}

void ReaderRows::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The warning colour is derived from the palette, so it is recomputed whenever the palette
    // changes.
    if (event->type() == QEvent::PaletteChange) {
        for (Row &row : m_rows)
            applyExpiryColour(row);
    }
}

// Returns nullptr for an unknown reader, just as holder and doneText return an empty string.
QPushButton *ReaderRows::readButton(const QString &reader) const
{
    const auto found = m_rows.find(reader);
    return found != m_rows.end() ? found->button : nullptr;
}

QString ReaderRows::holder(const QString &reader) const
{
    const auto found = m_rows.find(reader);
    return found != m_rows.end() ? found->holder->text() : QString();
}

QString ReaderRows::doneText(const QString &reader) const
{
    const auto found = m_rows.find(reader);
    return found != m_rows.end() ? found->done->text() : QString();
}
