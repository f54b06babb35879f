/*
 * Asks the user, one box at a time, whether to send each file. offer queues a question and opens
 * it if no box is open. Each answer is emitted as answered and then opens the next question.
 * closeAll answers No to the open box and to every queued question.
 */
#include "app/window/UploadQuestions.h"

#include "app/errors/ErrorDisplay.h"

#include <QMessageBox>

UploadQuestions::UploadQuestions(QWidget *window)
    : QObject(window)
    , m_window(window)
{ }

void UploadQuestions::offer(const QString &reader, const QString &fileName, const UploadQuestion &question,
                            const QString &holder)
{
    m_waiting.push_back({reader, fileName, question, holder});
    if (!isOpen())
        showNext();
}

void UploadQuestions::showNext()
{
    if (m_waiting.empty())
        return;
    // A copy, because the lambda still needs it after the queue has changed.
    const Asked asked = m_waiting.front();
    m_waiting.pop_front();
    const QString text = asked.holder.isEmpty()
            ? asked.question.text
            : QStringLiteral("%1 (%2)\n\n%3").arg(asked.holder, asked.reader, asked.question.text);
    auto *box = new QMessageBox(asked.question.warning ? QMessageBox::Warning : QMessageBox::Question, ApplicationTitle,
                                text, QMessageBox::Yes | QMessageBox::No, m_window);
    // A warning defaults to No, so pressing Enter does not send the file.
    box->setDefaultButton(asked.question.warning ? QMessageBox::No : QMessageBox::Yes);
    box->setObjectName(QStringLiteral("UploadQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, asked](int answer) {
        m_box = nullptr;
        emit answered(asked.reader, asked.fileName, answer == QMessageBox::Yes);
        showNext();
    });
    m_box = box;
    box->open();
}

void UploadQuestions::closeAll()
{
    // Emptied first: done() on the open box runs its finished handler, whose showNext then finds
    // nothing left, and the open box's No is emitted before the queued ones.
    std::deque<Asked> waiting = std::exchange(m_waiting, {});
    if (m_box)
        m_box->done(QMessageBox::No);
    for (const Asked &asked : waiting)
        emit answered(asked.reader, asked.fileName, false);
}
