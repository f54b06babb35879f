#pragma once

#include "app/session/ReaderSession.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <deque>

// The upload questions, one at a time and never blocking: a download written in one reader while
// another's is asked about waits its turn, and with several readers each question names the
// holder and the reader. A close or a termination answers every one No, which leaves the file to
// be sent from the history.
class UploadQuestions : public QObject
{
    Q_OBJECT

public:
    explicit UploadQuestions(QWidget *window);

    // reader: empty for the card tab's one reader; holder: empty for a question put as it always
    // was, else the question names the holder and the reader.
    void offer(const QString &reader, const QString &fileName, const UploadQuestion &question,
               const QString &holder = {});
    bool isOpen() const { return m_box != nullptr; }
    QMessageBox *current() const { return m_box; }
    void closeAll();

signals:
    void answered(const QString &reader, const QString &fileName, bool yes);

private:
    struct Asked
    {
        QString reader;
        QString fileName;
        UploadQuestion question;
        QString holder;
    };
    void showNext();

    QWidget *m_window;
    QPointer<QMessageBox> m_box;
    std::deque<Asked> m_waiting;
};
