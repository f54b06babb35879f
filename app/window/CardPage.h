#pragma once

// The "Karta" tab: the holder of the card in the reader, the card's last download and its expiry,
// a run's progress and the read button, centred in the design's proportions at any size.

#include "app/workers/CardLines.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QPalette;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class ReaderRows;
class RunProgressBar;

class CardPage : public QWidget
{
    Q_OBJECT

public:
    explicit CardPage(QWidget *parent = nullptr);

    // The design's fixed lengths at this scale.
    void applyScale(double scale);
    // Hidden while no run is in progress (total 0).
    void setProgress(int done, int total);
    void showCardLines(const CardLines &lines);
    // The lines belong to the holder shown: a new holder's text clears them.
    void clearCardLines();

    // The colour of an expiry that wants attention, against the palette's window: whichever of a
    // dark and a light red reads better, so that it stays legible on a dark desktop theme too.
    static QColor warningColour(const QPalette &palette);
    // Large, after a run of a desk without a clerk: "Hotovo, vyjměte kartu" or why not. Hidden
    // while empty.
    void setDone(const QString &text);

    // Several readers: a row each instead of the one card; none: the one card.
    void showRows(const QStringList &readers);

    QLabel *CardInfoLabel = nullptr;
    // Under the holder: the card's last complete download and whether it is due.
    QLabel *CardHistoryLabel = nullptr;
    // Under that: the card's own expiry, in the warning colour when it ends soon or has ended.
    QLabel *CardExpiryLabel = nullptr;
    QLabel *CardDoneLabel = nullptr;
    RunProgressBar *CardProgressBar = nullptr;
    QPushButton *CardReadButton = nullptr;
    ReaderRows *Rows = nullptr;

    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyExpiryColour();

    QVBoxLayout *m_layout = nullptr;
    // Between the holder and the card's last download.
    QSpacerItem *m_holderGap = nullptr;
    bool m_expiryWarning = false;
};
