#include "filechecksums.h"
#include "imageset.h"
#include "partitionentry.h"
#include "systemutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

const QString FileChecksums::MOUNT_DIR = QStringLiteral("/mnt/verify");

namespace {

// The file systems a read-only mount reads without writing a byte (ext3/ext4 with noload, NTFS
// through ntfs-3g, FAT through the kernel or fusefat). Anything else gets no list.
const QStringList RECORDED_TYPES = {QStringLiteral("ntfs"), QStringLiteral("vfat"), QStringLiteral("msdos"),
                                    QStringLiteral("ext2"), QStringLiteral("ext3"), QStringLiteral("ext4")};
// Large reads: fewer calls into the kernel and, through FUSE, fewer round trips to its daemon.
constexpr int READ_BLOCK = 4 * 1024 * 1024;
constexpr int MAX_WORKERS = 4;
constexpr int PROGRESS_MS = 500;
constexpr int SHOWN_NAMES = 5;

struct ListedFile {
    QByteArray path;       // relative to the file system's root, without "./"
    QByteArray expected;   // the digest the list gives (checks only)
    QByteArray digest;     // the digest read; empty when the file could not be read whole
    int error = 0;         // errno of the failed open or read
};

int partitionNumber(const QString &partition)
{
    static const QRegularExpression trailing(QStringLiteral("([0-9]+)$"));
    const QRegularExpressionMatch m = trailing.match(partition);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString fileCount(int n)
{
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
}

QString shownName(const QByteArray &path)
{
    return QStringLiteral("./") + QFile::decodeName(path);
}

// Every regular file below root. Links, devices and sockets hold no content of their own (a
// link's target is checked where it lies). Directories are read one at a time, closed before
// their subdirectories, so that a deep tree holds no more than one directory open.
void collectFiles(SystemUtils &utils, const QByteArray &root, const QByteArray &relative, QVector<ListedFile> &files)
{
    const QByteArray here = relative.isEmpty() ? root : root + '/' + relative;
    DIR *dir = ::opendir(here.constData());
    if (dir == nullptr) {
        utils.LogDebug(QStringLiteral("FileChecksums: cannot read the folder %1: %2")
                           .arg(shownName(relative), QString::fromLocal8Bit(std::strerror(errno))), true);
        return;
    }
    QList<QByteArray> folders;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        unsigned char type = entry->d_type;
        // FUSE file systems may leave the type out of their listing.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat((root + '/' + path).constData(), &st) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            folders << path;
        else if (type == DT_REG)
            files.append(ListedFile{path, QByteArray(), QByteArray(), 0});
    }
    ::closedir(dir);
    for (const QByteArray &folder : qAsConst(folders))
        collectFiles(utils, root, folder, files);
}

void hashFile(const QByteArray &root, ListedFile &file, QByteArray &buffer, const std::atomic<bool> &stop)
{
    // O_NONBLOCK: a list naming what is now a FIFO must not hang the check (regular files ignore it).
    const int fd = ::open((root + '/' + file.path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        file.error = EISDIR;
        ::close(fd);
        return;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!stop) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.error = errno;
            break;
        }
        if (n == 0) {
            file.digest = hash.result().toHex();
            break;
        }
        hash.addData(buffer.constData(), int(n));
    }
    ::close(fd);
}

// Hashes every file on as many workers as there are cores (two at least: one reads while the
// other hashes). Each worker takes the next file nobody has taken, so a large file keeps one
// worker busy while the others go on through the small ones. The calling thread reports
// progress and watches the abort file meanwhile. False when stopped.
bool hashFiles(SystemUtils &utils, const QByteArray &root, QVector<ListedFile> &files,
               const std::function<void(int)> &progress)
{
    ListedFile *const list = files.data();
    const int total = files.size();
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    const int count = qMax(1, qMin(qBound(2, QThread::idealThreadCount(), MAX_WORKERS), total));
    int running = count;

    std::vector<std::thread> workers;
    for (int w = 0; w < count; ++w) {
        workers.emplace_back([&] {
            QByteArray buffer(READ_BLOCK, Qt::Uninitialized);
            for (int i = next++; i < total && !stop; i = next++) {
                hashFile(root, list[i], buffer, stop);
                ++done;
            }
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            finished.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(PROGRESS_MS));
            if (running == 0)
                break;
            lock.unlock();
            progress(done);
            if (utils.abortFileExists())
                stop = true;
            lock.lock();
        }
    }
    for (std::thread &worker : workers)
        worker.join();
    progress(done);
    return !stop;
}

// md5sum's own line. A name holding a backslash, a newline or a carriage return is escaped the
// way md5sum escapes it: the line begins with a backslash, and those become \\, \n and \r.
QByteArray listLine(const QByteArray &digest, const QByteArray &path)
{
    const bool escape = path.contains('\\') || path.contains('\n') || path.contains('\r');
    QByteArray name = path;
    if (escape) {
        name.replace('\\', "\\\\");
        name.replace('\n', "\\n");
        name.replace('\r', "\\r");
    }
    return (escape ? QByteArray("\\") : QByteArray()) + digest + "  ./" + name + '\n';
}

// One line of a list read back (text or binary mode, escaped or not). False for anything that
// is not a digest and a name inside the file system.
bool parseListLine(QByteArray line, QByteArray *digest, QByteArray *path)
{
    const bool escaped = line.startsWith('\\');
    if (escaped)
        line.remove(0, 1);
    if (line.size() < 35 || line.at(32) != ' ' || (line.at(33) != ' ' && line.at(33) != '*'))
        return false;
    const QByteArray sum = line.left(32).toLower();
    for (const char c : sum) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    QByteArray name;
    const QByteArray raw = line.mid(34);
    for (int i = 0; i < raw.size(); ++i) {
        if (!escaped || raw.at(i) != '\\') {
            name += raw.at(i);
            continue;
        }
        const char c = ++i < raw.size() ? raw.at(i) : '\0';
        if (c == '\\')
            name += '\\';
        else if (c == 'n')
            name += '\n';
        else if (c == 'r')
            name += '\r';
        else
            return false;
    }
    while (name.startsWith("./"))
        name.remove(0, 2);
    // A name leading out of the mounted file system is no name of it.
    if (name.isEmpty() || name.startsWith('/') || name == ".." || name.startsWith("../") || name.contains("/../")
        || name.endsWith("/.."))
        return false;
    *digest = sum;
    *path = name;
    return true;
}

bool writeList(const QString &listPath, const QVector<ListedFile> &files)
{
    QByteArray text;
    for (const ListedFile &file : files) {
        if (!file.digest.isEmpty())
            text += listLine(file.digest, file.path);
    }
    QFile f(listPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool written = f.write(text) == text.size() && f.flush();
    f.close();
    written = written && f.error() == QFileDevice::NoError;
    if (!written)
        QFile::remove(listPath);
    return written;
}

// fusefat shows a FAT volume's label as an empty file in the root. The FAT drivers of the units'
// kernels do not, and it is no file: a list holding it would fail wherever FAT is mounted natively.
QByteArray fuseLabelEntry(SystemUtils &utils, const QString &partition, const QString &type)
{
    constexpr long FUSE_MAGIC = 0x65735546;
    struct statfs fs;
    if ((type != QLatin1String("vfat") && type != QLatin1String("msdos"))
        || ::statfs(QFile::encodeName(FileChecksums::MOUNT_DIR).constData(), &fs) != 0 || long(fs.f_type) != FUSE_MAGIC)
        return QByteArray();
    const QStringList label = utils.ExecuteShell(QStringLiteral("blkid"), {QStringLiteral("-o"), QStringLiteral("value"),
                                                                          QStringLiteral("-s"), QStringLiteral("LABEL"), partition});
    return label.isEmpty() ? QByteArray() : QFile::encodeName(label.first().trimmed());
}

void showProgress(SystemUtils &utils, const QString &what, int number, int done, int total)
{
    const QString count = QStringLiteral("%1 of %2 files").arg(done).arg(total);
    utils.UpdateStatusInfo(QStringLiteral("%1 of partition %2: %3").arg(what).arg(number).arg(count));
    utils.UpdateGauge(total > 0 ? int(qint64(done) * 100 / total) : 100, what,
                      QStringLiteral("Partition %1: %2").arg(number).arg(count), QString());
}

// The private mount point, free of anything an earlier run left on it.
bool mountReadOnly(SystemUtils &utils, const QString &partition)
{
    if (SystemUtils::isMountPoint(FileChecksums::MOUNT_DIR))
        utils.UnmountPartition(FileChecksums::MOUNT_DIR);
    return !SystemUtils::isMountPoint(FileChecksums::MOUNT_DIR) && utils.MountPartition(partition, FileChecksums::MOUNT_DIR, true);
}

void unmount(SystemUtils &utils)
{
    utils.UnmountPartition(FileChecksums::MOUNT_DIR);
    QDir().rmdir(FileChecksums::MOUNT_DIR);
}

}

bool FileChecksums::Requested()
{
    return qEnvironmentVariable("IMAGE_VERIFY").trimmed() == QLatin1String("1");
}

int FileChecksums::Record(SystemUtils &utils, const QString &partition, const QString &listPath)
{
    const int number = partitionNumber(partition);
    const QString listName = QFileInfo(listPath).fileName();
    QFile::remove(listPath);
    const QString type = utils.FileSystemType(partition);
    if (!RECORDED_TYPES.contains(type)) {
        utils.LogDebug(QStringLiteral("FileChecksums: partition %1 (%2) holds no file system to record (%3)")
                           .arg(number).arg(partition, type.isEmpty() ? QStringLiteral("none") : type), true);
        return 0;
    }
    if (!mountReadOnly(utils, partition)) {
        utils.ShowMessage(QStringLiteral("Partition %1 (%2, %3) could not be mounted read-only: its files are not recorded")
                              .arg(number).arg(partition, type));
        unmount(utils);
        return 0;
    }

    QElapsedTimer timer;
    timer.start();
    const QString what = QStringLiteral("Recording file checksums");
    utils.ShowMessage(QStringLiteral("%1 of partition %2 (%3)").arg(what).arg(number).arg(type));
    const QByteArray root = QFile::encodeName(MOUNT_DIR);
    QVector<ListedFile> files;
    collectFiles(utils, root, QByteArray(), files);
    const QByteArray label = fuseLabelEntry(utils, partition, type);
    if (!label.isEmpty())
        files.erase(std::remove_if(files.begin(), files.end(), [&](const ListedFile &f) { return f.path == label; }), files.end());
    std::sort(files.begin(), files.end(), [](const ListedFile &a, const ListedFile &b) { return a.path < b.path; });
    const bool finished = hashFiles(utils, root, files, [&](int done) { showProgress(utils, what, number, done, files.size()); });
    unmount(utils);
    if (!finished || utils.abortFileExists())
        return STOPPED;

    int unread = 0;
    for (const ListedFile &file : qAsConst(files)) {
        if (file.digest.isEmpty()) {
            ++unread;
            utils.ShowMessage(QStringLiteral("Could not read %1 on partition %2 (%3): it is left out of %4")
                                  .arg(shownName(file.path), QString::number(number),
                                       QString::fromLocal8Bit(std::strerror(file.error)), listName));
        }
    }
    if (files.size() == unread) {
        utils.ShowMessage(QStringLiteral("Partition %1 holds no files to record").arg(number));
        return 0;
    }
    if (!writeList(listPath, files)) {
        utils.ShowMessage(QStringLiteral("Could not write %1").arg(listName));
        return NOT_WRITTEN;
    }
    utils.ShowMessage(QStringLiteral("Partition %1: checksums of %2 recorded in %3")
                          .arg(number).arg(fileCount(files.size() - unread), listName));
    utils.LogDebug(QStringLiteral("FileChecksums: %1 files of %2 hashed in %3 ms")
                       .arg(files.size()).arg(partition).arg(timer.elapsed()), true);
    return 0;
}

int FileChecksums::Check(SystemUtils &utils, const QString &partition, const QString &listPath, QStringList *differing)
{
    const int number = partitionNumber(partition);
    const QString listName = QFileInfo(listPath).fileName();
    if (differing)
        differing->clear();

    QFile f(listPath);
    if (!f.open(QIODevice::ReadOnly)) {
        utils.ShowMessage(QStringLiteral("Could not read %1 to check partition %2").arg(listName, QString::number(number)));
        return FAILED;
    }
    QVector<ListedFile> files;
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        ListedFile file;
        if (!parseListLine(lines.at(i), &file.expected, &file.path)) {
            utils.ShowMessage(QStringLiteral("%1, line %2: not a checksum and a file name").arg(listName, QString::number(i + 1)));
            return FAILED;
        }
        files.append(file);
    }

    if (!mountReadOnly(utils, partition)) {
        unmount(utils);
        utils.ShowMessage(QStringLiteral("Partition %1 (%2) could not be mounted read-only to check its files against %3")
                              .arg(number).arg(partition, listName));
        return FAILED;
    }
    QElapsedTimer timer;
    timer.start();
    const QString what = QStringLiteral("Checking restored files");
    utils.ShowMessage(QStringLiteral("Checking the files of partition %1 against %2").arg(number).arg(listName));
    const bool finished = hashFiles(utils, QFile::encodeName(MOUNT_DIR), files,
                                    [&](int done) { showProgress(utils, what, number, done, files.size()); });
    unmount(utils);
    if (!finished || utils.abortFileExists())
        return STOPPED;

    QStringList bad;
    QStringList shown;
    for (const ListedFile &file : qAsConst(files)) {
        if (file.digest == file.expected)
            continue;
        const QString name = shownName(file.path);
        bad << name;
        const QString why = file.error == ENOENT ? QStringLiteral("missing")
            : file.digest.isEmpty()              ? QString::fromLocal8Bit(std::strerror(file.error))
                                                 : QStringLiteral("different");
        utils.LogDebug(QStringLiteral("FileChecksums: partition %1: %2 %3").arg(number).arg(name, why), true);
        if (shown.size() < SHOWN_NAMES)
            shown << QStringLiteral("%1 (%2)").arg(name, why);
    }
    utils.LogDebug(QStringLiteral("FileChecksums: %1 files of %2 checked in %3 ms")
                       .arg(files.size()).arg(partition).arg(timer.elapsed()), true);
    if (differing)
        *differing = bad;
    if (bad.isEmpty()) {
        utils.ShowMessage(QStringLiteral("Partition %1 matches %2: %3 checked").arg(number).arg(listName, fileCount(files.size())));
        return 0;
    }
    const QString more = bad.size() > shown.size() ? QStringLiteral(" and %1 more").arg(bad.size() - shown.size()) : QString();
    utils.ShowMessage(QStringLiteral("ERROR: partition %1 (%2): %3 of %4 differ from %5: %6%7")
                          .arg(number).arg(partition).arg(bad.size()).arg(fileCount(files.size()))
                          .arg(listName, shown.join(QStringLiteral(", ")), more));
    return FAILED;
}

int FileChecksums::CheckDrive(SystemUtils &utils, const ImageSet &set, const QString &devicePath,
                              const QList<PartitionEntry *> &entries)
{
    if (!Requested())
        return 0;
    int result = 0;
    int checked = 0;
    for (const PartitionEntry *e : entries) {
        // A deploy may renumber: drive partition number holds set partition originalNumber.
        const QString list = set.fileListPath(e->originalNumber);
        if (!QFileInfo(list).isFile())
            continue;
        ++checked;
        const int checkedOne = Check(utils, utils.AdjustDeviceName(devicePath, e->number), list);
        if (checkedOne == STOPPED)
            return STOPPED;
        if (checkedOne != 0)
            result = checkedOne;
    }
    if (checked == 0)
        utils.ShowMessage(QStringLiteral("IMAGE_VERIFY: %1 holds no file lists, the restored files are not checked").arg(set.stem()));
    else if (result == 0)
        utils.ShowMessage(QStringLiteral("Restored files verified"), true);
    return result;
}

void FileChecksums::RemoveLists(const ImageSet &set)
{
    static const QRegularExpression list(QStringLiteral("^\\.p[0-9]+\\.md5$"));
    for (const QString &name : set.existingMembers()) {
        if (list.match(name.mid(set.stem().size())).hasMatch())
            QFile::remove(set.directory() + '/' + name);
    }
}
