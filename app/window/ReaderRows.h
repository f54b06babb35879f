#pragma once

// The "Karta" tab of a desk that watches several readers: one compact row per reader, with the
// reader's name, the holder, the progress of a run or its last word, the card's expiry and the
// reader's own read button. Four rows fit the window's design size; the rows share any room the
// window is given beyond it.

#include "app/session/ReaderSession.h"

#include <QHash>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class RunProgressBar;

class ReaderRows : public QWidget
{
    Q_OBJECT

public:
    explicit ReaderRows(QWidget *parent = nullptr);

    void applyScale(double scale);
    // The rows, in this order; a row of a reader no longer listed goes.
    void setReaders(const QStringList &readers);
    void showRow(const ReaderRow &row);
    QStringList readers() const { return m_order; }

    // What a row shows, for tests and for tools that read the window.
    QPushButton *readButton(const QString &reader) const;
    QString holder(const QString &reader) const;
    QString doneText(const QString &reader) const;

signals:
    void readRequested(const QString &reader);

private:
    struct Row
    {
        QLabel *reader = nullptr;
        QLabel *holder = nullptr;
        QLabel *done = nullptr;
        QLabel *expiry = nullptr;
        RunProgressBar *progress = nullptr;
        QPushButton *button = nullptr;
        bool warning = false;
    };
    Row makeRow(const QString &reader, int index);
    void placeRows();
    void applyExpiryColour(Row &row);

    QGridLayout *m_grid = nullptr;
    QStringList m_order;
    QHash<QString, Row> m_rows;
    double m_scale = 1.0;

protected:
    void changeEvent(QEvent *event) override;
};
