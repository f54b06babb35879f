/*
 * These are per-row send locks, shared by the desk's instances through one lock file. Row id n is
 * locked as the single byte at offset n, with an open-file-description lock that fails at once
 * instead of waiting. The file is opened on the first tryLock and stays open until destruction,
 * and closing it releases every lock it holds. A failed open leaves m_fd at -1, so the next call
 * tries again.
 */
#include "history/UploadLock.h"

#include "download/SaveFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool setLock(int fd, qint64 rowId, short type)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(rowId);
    lock.l_len = 1;
    // OFD locks belong to this open of the file, so two stores in one process exclude each other
    // just as two processes do. A byte past the file's end can be locked too.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

UploadLock::UploadLock(QString path)
    : m_path(std::move(path))
{ }

UploadLock::~UploadLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UploadLock::ensureOpen(QString &error)
{
    if (m_fd >= 0)
        return true;
    // The lock of a shared history lies in the desk's own folder, which may not be there yet.
    QString failedFolder;
    if (const int number = makeOwnerOnlyFolders(QFileInfo(m_path).path(), &failedFolder); number != 0) {
        error = QStringLiteral("cannot create the folder %1: %2")
                        .arg(failedFolder, QString::fromLocal8Bit(std::strerror(number)));
        return false;
    }
    // O_CLOEXEC keeps a launched program from inheriting the descriptor and holding the locks
    // alive after this instance ends.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        error = QStringLiteral("cannot open the lock file %1: %2")
                        .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool UploadLock::tryLock(qint64 rowId, QString &error)
{
    if (!ensureOpen(error))
        return false;
    if (setLock(m_fd, rowId, F_WRLCK))
        return true;
    // Both codes are how fcntl reports a lock already held elsewhere.
    if (errno == EAGAIN || errno == EACCES)
        error = QStringLiteral("being sent by another instance");
    else
        error = QStringLiteral("cannot lock %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

void UploadLock::unlock(qint64 rowId)
{
    // Unlocking a byte that is not locked is harmless, and a failure here is ignored.
    if (m_fd >= 0)
        setLock(m_fd, rowId, F_UNLCK);
}
