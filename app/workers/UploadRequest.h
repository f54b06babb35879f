#pragma once

#include "upload/HttpClient.h"

#include <QByteArray>
#include <QString>

// What an upload is given: the texts of the settings edits as they stand when the user answered
// the question (the committed credentials when nobody was asked), and the download it is about.
struct UploadRequest
{
    QString company;
    QString user;
    QString password;
    QString fileName;
    HttpLimits limits;
    // The history's row of the download; 0 when it has none (the history could not record it).
    qint64 downloadId = 0;
    // The bytes written, sent as they are when the history cannot take part.
    QByteArray data;
};
