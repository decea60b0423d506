/*
 * Keeps one drive job at a time across processes: an exclusive flock on the shared lock file, with
 * the holder's pid written inside it. Take tries the lock without waiting. On success it records
 * this pid and keeps the descriptor in the static fd; on failure it reads the recorded pid and
 * accepts the lock when /proc shows that pid among this process's ancestors. Release clears the
 * pid and closes fd, and HeldElsewhere probes with Take and Release.
 */
#include "drivelock.h"

#include "contract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int DriveLock::fd = -1;
QString DriveLock::otherHolder;

namespace {

// A process's parent from /proc/PID/stat (the field after the name, which may hold blanks and
// brackets); 0 when it is gone.
long long parentOf(long long pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.read(4096);
    // The name may itself hold ")", so the last one ends it: "123 (a) b) S 45 ..." leaves "S 45
    // ...", where field 1 is the parent, 45. A missing process or a short line gives 0.
    const int end = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

QString nameOf(long long pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.read(64)).trimmed() : QString();
}

long long recordedPid(int descriptor)
{
    char text[32] = {};
    const ssize_t got = ::pread(descriptor, text, sizeof text - 1, 0);
    return got > 0 ? QByteArray(text, int(got)).trimmed().toLongLong() : 0;
}

} // namespace

bool DriveLock::IsAncestor(long long pid)
{
    if (pid <= 0)
        return false;
    // The walk starts at the parent and stops at a pid of 0 (a process that is gone, or the top of
    // the chain). A recorded pid of 0, as from an empty file, was already refused above.
    for (long long up = ::getppid(); up > 0; up = parentOf(up))
        if (up == pid)
            return true;
    return false;
}

bool DriveLock::Take()
{
    if (fd >= 0)
        return true;
    QDir().mkpath(QFileInfo(Contract::DRIVE_LOCK).absolutePath());
    // O_CLOEXEC keeps the descriptor out of the programs this one starts, so they find the lock
    // through the recorded pid instead.
    const int descriptor = ::open(QFile::encodeName(Contract::DRIVE_LOCK).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        otherHolder = QStringLiteral("nobody: %1 cannot be opened").arg(Contract::DRIVE_LOCK);
        return false;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(descriptor, 0) != 0 || ::pwrite(descriptor, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
            // Unrecorded, a program this one starts would take the lock for another's.
            ::close(descriptor);
            otherHolder = QStringLiteral("nobody: %1 cannot be written").arg(Contract::DRIVE_LOCK);
            return false;
        }
        fd = descriptor;
        return true;
    }
    const long long holder = recordedPid(descriptor);
    ::close(descriptor);
    if (IsAncestor(holder))
        return true;
    otherHolder = QStringLiteral("pid %1 (%2)").arg(holder).arg(nameOf(holder));
    return false;
}

void DriveLock::Release()
{
    if (fd < 0)
        return;
    if (::ftruncate(fd, 0) != 0) {
        // The lock goes with the descriptor all the same; the stale pid names no holder then.
    }
    ::close(fd);
    fd = -1;
}

bool DriveLock::HeldElsewhere()
{
    if (fd >= 0)
        return false;
    if (!Take())
        return true;
    Release();
    return false;
}

QString DriveLock::Holder()
{
    return otherHolder;
}
