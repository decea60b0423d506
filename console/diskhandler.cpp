/*
 * Holds the facts about the unit's system drive and the mounts of USB sticks, the CD and a network
 * share, all found by running shell tools through Utils and parsing what they print. One shared
 * instance reads the drive when it is made (ahd.sh names it, parted describes it) and the share's
 * source. DriveLine, PartitionDevice and GetPartitionList then work from activeDrive and
 * diskInfoLines, which ChooseSystemDrive reads again. USB, CD and share state is read back from
 * the mount table. A failed wipe, or a credentials file that cannot be written, leaves its text in
 * lastError.
 */
#include "diskhandler.h"

#include "constants.h"
#include "jobqueue.h"
#include "logging.h"
#include "partitionname.h"
#include "progress.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

bool DiskHandler::_forceClone = false;

const QString DiskHandler::USB_MOUNT = QStringLiteral("/mnt/usb");
const QString DiskHandler::CD_MOUNT = QStringLiteral("/mnt/cdr");
const QString DiskHandler::SMB_MOUNT = QStringLiteral("/mnt/smb");
const QString DiskHandler::CD_DEVICE = QStringLiteral("/dev/sr0");

static const int UMOUNT_ROUNDS_MAX = 64;   // stacked mounts removed by MountPartition, at most

// Made on the first call; later calls return the same object, so all callers share its drive
// facts, mount state and lastError.
DiskHandler *DiskHandler::GetInstance()
{
    static DiskHandler *instance = new DiskHandler();
    return instance;
}

// Reading the drive and the share here gives DriveLine, PartitionDevice and GetPartitionList data
// before any other call.
DiskHandler::DiskHandler() : logger(Logging::GetInstance(7, false))
{
    InitBootDiskInfo();
    GetSmbNetworkPath();
}

// ---- the system drive ------------------------------------------------------------------------

QString DiskHandler::GetActiveHardDrive(bool)
{
    // The first line ahd.sh prints, trimmed, is the drive's name under /dev. No output leaves
    // activeDrive empty, which InitBootDiskInfo and the wipe treat as no drive. The bool argument
    // is not used.
    activeDrive = Utils::ExecuteShell(QStringLiteral("ahd.sh"), 60000).value(0).trimmed();
    return activeDrive;
}

QStringList DiskHandler::SystemDriveCandidates()
{
    QStringList rows;
    // ahd.sh prints one drive per line as name, tab, description. A row becomes "sda:
    // description", or just "sda" when the description is empty; lines with no name are dropped.
    for (const QString &line : Utils::ExecuteShell(QStringLiteral("ahd.sh"), {QStringLiteral("--candidates")}, 60000)) {
        const QString name = line.section(QLatin1Char('\t'), 0, 0).trimmed();
        const QString description = line.section(QLatin1Char('\t'), 1).trimmed();
        if (!name.isEmpty())
            rows << (description.isEmpty() ? name : name + QStringLiteral(": ") + description);
    }
    return rows;
}

QString DiskHandler::NoSystemDriveReason()
{
    return Utils::ExecuteShell(QStringLiteral("ahd.sh"), {QStringLiteral("--why")}, 60000).join(QLatin1Char('\n')).trimmed();
}

bool DiskHandler::ChooseSystemDrive(const QString &name)
{
    int exitCode = -1;
    // Only the exit code tells whether ahd.sh accepted the choice; its output goes no further than
    // the debug run.
    Utils::ExecuteShellDebug(QStringLiteral("ahd.sh"), {QStringLiteral("--choose"), name}, 60000, &exitCode);
    Logging(2) << "System drive chosen" << name << "accepted" << int(exitCode == 0);
    // The drive's description follows the choice.
    InitBootDiskInfo();
    // Accepted only when ahd.sh exited 0 and, asked again by InitBootDiskInfo, names the chosen
    // drive as the active one.
    return exitCode == 0 && activeDrive == name;
}

QString DiskHandler::DriveLine()
{
    const QString prefix = activeDrive + QStringLiteral(": ");
    QString description;
    // The last candidate row that starts with the name and ": " supplies the description. For
    // activeDrive "sda", the row "sda: 500 GB" gives "Drive: /dev/sda, 500 GB"; with no such row
    // the result is "Drive: /dev/sda". A row without a description never matches.
    for (const QString &row : SystemDriveCandidates())
        if (row.startsWith(prefix))
            description = QStringLiteral(", ") + row.mid(prefix.size());
    return QStringLiteral("Drive: /dev/") + activeDrive + description;
}

QString DiskHandler::PartitionDevice(int number) const
{
    return PartitionName::of(QStringLiteral("/dev/") + activeDrive, number);
}

qint64 DiskHandler::ParseDriveSize(const QString &text)
{
    // GiB counts as GB, as the unit has always read it; parted switches to TB for drives of 10 TB
    // and more, and to kB for very small ones.
    static const QList<QPair<QString, double>> units = {
        {QStringLiteral("gb"), 1e9}, {QStringLiteral("gib"), 1e9}, {QStringLiteral("mb"), 1e6},
        {QStringLiteral("tb"), 1e12}, {QStringLiteral("kb"), 1e3}};
    // Each unit found in the text is cut out and sets the factor. "gib" and "gb" are different
    // strings, so "500GiB" is cut by "gib" alone.
    QString size = text.toLower().trimmed();
    double factor = 1;
    for (const auto &unit : units) {
        if (size.contains(unit.first)) {
            size.remove(unit.first);
            factor = unit.second;
        }
    }
    size = size.trimmed();
    bool ok = false;
    // A number with a point is read as a double, any other as an integer. "500GB" gives 500 × 1e9
    // = 500000000000, and "2.5TB" gives 2500000000000; the added 0.5 rounds to the nearest byte.
    double number = size.contains('.') ? size.toDouble(&ok) : double(size.toLongLong(&ok));
    // Text that is not a number gives 1, not 0.
    if (!ok)
        return 1;
    return qint64(number * factor + 0.5);
}

QString DiskHandler::ParseSectorSize(const QString &text)
{
    QString size = text.trimmed();
    // Only a logical/physical pair is reduced, to its physical part: "512B/4096B" gives "4096",
    // and "512B/4kB" gives 4 × 1024 = "4096". A single value comes back trimmed, with its unit.
    if (!size.contains('/'))
        return size;
    size = size.mid(size.lastIndexOf('/') + 1);
    if (size.contains(QLatin1String("kb"), Qt::CaseInsensitive)) {
        size.remove(QStringLiteral("kb"), Qt::CaseInsensitive);
        return QString::number(size.toLongLong() * 1024);
    }
    size.remove('B');
    return size;
}

void DiskHandler::InitBootDiskInfo()
{
    // Every fact is cleared first, so an empty answer from ahd.sh leaves nothing from a drive
    // chosen before.
    diskDevice.clear();
    diskModel.clear();
    diskSizeText.clear();
    driveSize = 0;
    sectorSizeText.clear();
    partitionTableText.clear();
    diskFlags.clear();
    diskInfoLines.clear();
    if (GetActiveHardDrive().isEmpty())
        return;
    // The whole parted output is kept for GetPartitionList.
    diskInfoLines = Utils::ExecuteShell(QStringLiteral("parted /dev/%1 -s print").arg(activeDrive), 60000);
    Utils::LogMsg(diskInfoLines.join('\n') + "\n");
    for (const QString &line : qAsConst(diskInfoLines)) {
        // Only the text between the first and second colon is the value; lines without a colon are
        // skipped here.
        const QStringList parts = line.split(':');
        if (parts.size() < 2)
            continue;
        const QString value = parts.at(1).trimmed();
        if (parts.at(0) == QLatin1String("Model")) {
            diskModel = value;
        } else if (line.startsWith(QLatin1String("Disk Flags"))) {
            diskFlags = value;
        } else if (line.startsWith(QLatin1String("Disk"))) {
            // For "Disk /dev/sda: 500GB" the device is "/dev/sda" and the size text is "500GB",
            // which becomes 500000000000 bytes.
            diskDevice = QString(parts.at(0)).remove(QStringLiteral("Disk ")).trimmed();
            diskSizeText = value;
            driveSize = ParseDriveSize(value);
            Logging(2) << "_driveSize" << driveSize;
        } else if (line.startsWith(QLatin1String("Sector size"))) {
            sectorSizeText = ParseSectorSize(value);
        } else if (line.startsWith(QLatin1String("Partition Table"))) {
            partitionTableText = value;
        }
    }
    Logging(2) << QStringLiteral("Drive=%1, model=%2, size=%3, csize=%4, sectorSize=%5")
                      .arg(diskDevice, diskModel, diskSizeText, QString::number(driveSize), sectorSizeText);
}

QStringList DiskHandler::GetPartitionList() const
{
    QStringList partitions;
    // Every line without a colon is kept, the partition rows among them, in parted's order. The
    // list is empty until InitBootDiskInfo has found a drive.
    for (const QString &line : diskInfoLines)
        if (!line.contains(':'))
            partitions << line;
    return partitions;
}

// ---- USB sticks and CD -----------------------------------------------------------------------

bool DiskHandler::mountTableHas(const QString &mountPoint)
{
    // True when any line of mount's output that grep keeps for the mount point is not blank.
    return !Utils::ExecutePipedShell(QStringLiteral("mount"), QStringLiteral("grep %1").arg(mountPoint), 60000)
                .join(QString()).trimmed().isEmpty();
}

void DiskHandler::unmountTwice(const QString &mountPoint)
{
    // The second forced umount, after a sync, takes off what the first left; the results of both
    // are ignored.
    Utils::ExecuteShell(QStringLiteral("umount -f %1").arg(mountPoint), 60000);
    Utils::ExecuteShell(QStringLiteral("sync"), 60000);
    Utils::ExecuteShell(QStringLiteral("umount -f %1").arg(mountPoint), 60000);
}

bool DiskHandler::findUsbDrives()
{
    usbDrives.clear();
    // Only ls lines that mention usb are kept. Field 8 of a split line is the entry's name.
    const QStringList lines = Utils::ExecutePipedShell(QStringLiteral("ls -la /sys/class/block/"),
                                                       QStringLiteral("grep usb"), 60000);
    for (const QString &line : lines) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        // Shorter lines, such as ls's total line, have no name field.
        if (fields.size() < 9)
            continue;
        const QString name = fields.at(8);
        // A USB disk's partitions have a "partition" file; the disk itself has none.
        if (QFile::exists(QStringLiteral("/sys/class/block/%1/partition").arg(name)))
            usbDrives << QStringLiteral("/dev/") + name;
    }
    Logging(2) << "findUsbDrives:UsbDrives" << usbDrives;
    return !usbDrives.isEmpty();
}

bool DiskHandler::MountUsb()
{
    // Only the first USB partition in ls's order is mounted.
    if (findUsbDrives()) {
        QDir().mkpath(USB_MOUNT);
        // A stick's own setuid programs and device files never count on the unit.
        Utils::ExecuteShell(QStringLiteral("mount -o nosuid,nodev %1 %2").arg(usbDrives.first(), USB_MOUNT), 60000);
    }
    Utils::ExecuteShell(QStringLiteral("sync"), 60000);
    // The answer comes from the mount table, so a stick mounted earlier counts even when no USB
    // partition is found now.
    return isUsbMounted();
}

bool DiskHandler::isUsbMounted()
{
    const bool mounted = mountTableHas(USB_MOUNT);
    Logging(2) << "USB device mounted" << int(mounted);
    return mounted;
}

void DiskHandler::UnmountUsb()
{
    unmountTwice(USB_MOUNT);
    Logging(2) << "Usb mounted" << int(isUsbMounted());
}

void DiskHandler::UnmountAllUsb()
{
    // CD first, then USB, each by forced umount whether it was mounted or not.
    UnmountCd();
    UnmountUsb();
}

void DiskHandler::MountCd()
{
    // The mount's result is not read here; isCdMounted tells it from the mount table.
    QDir().mkpath(CD_MOUNT);
    Utils::ExecuteShell(QStringLiteral("mount -o nosuid,nodev %1 %2").arg(CD_DEVICE, CD_MOUNT), 60000);
    Utils::ExecuteShell(QStringLiteral("sync"), 60000);
}

bool DiskHandler::isCdMounted()
{
    const bool mounted = mountTableHas(CD_MOUNT);
    Logging(2) << "CDROM mounted" << int(mounted);
    return mounted;
}

void DiskHandler::UnmountCd()
{
    unmountTwice(CD_MOUNT);
}

// ---- network share ---------------------------------------------------------------------------

void DiskHandler::MountSmb(const QString &user, const QString &password, const QString &domain,
                           const QString &share)
{
    Utils::ExecuteShell(QStringLiteral("mkdir -p %1").arg(SMB_MOUNT), 60000);
    // The credentials go to mount.cifs in a file only root can read, removed after the mount:
    // on the command line every process could read the password, and it never reaches a log.
    QTemporaryFile credentials(QStringLiteral("/tmp/.smb-credentials-XXXXXX"));
    credentials.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (!credentials.open()) {
        lastError = QStringLiteral("Could not write the share credentials");
        Logging(2) << "MountSmb:" << lastError;
        return;
    }
    credentials.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // One key=value per line, flushed so that mount reads the whole file while this object still
    // keeps it on disk.
    credentials.write(QStringLiteral("username=%1\npassword=%2\ndomain=%3\n").arg(user, password, domain).toUtf8());
    credentials.flush();
    const QStringList args = {QStringLiteral("-t"), QStringLiteral("cifs"), share, SMB_MOUNT, QStringLiteral("-o"),
                              QStringLiteral("rw,credentials=%1,vers=3.0").arg(credentials.fileName())};
    Logging(2) << args.join(' ') << QStringLiteral("(user %1, domain %2, password not shown)").arg(user, domain);
    // This call has a longer limit than the others. Its output is only logged; isSmbMounted shows
    // the outcome.
    const QStringList output = Utils::ExecuteShellDebug(QStringLiteral("mount"), args, 100000);
    Logging(2) << output.join('\n');
}

QString DiskHandler::GetSmbNetworkPath()
{
    smbPath.clear();
    const QStringList lines = Utils::ExecuteShell(QStringLiteral("mount"), 60000);
    // The first field of the last mount line that names SMB_MOUNT is the share's source. No such
    // line leaves smbPath empty, which isSmbMounted reads as not mounted.
    for (const QString &line : lines)
        if (line.contains(SMB_MOUNT))
            smbPath = line.split(' ', Qt::SkipEmptyParts).value(0);
    return smbPath;
}

bool DiskHandler::isSmbMounted()
{
    return !GetSmbNetworkPath().isEmpty();
}

void DiskHandler::UnmountSmb()
{
    unmountTwice(SMB_MOUNT);
    smbPath.clear();
}

// ---- partitions, capacity, wipe --------------------------------------------------------------

bool DiskHandler::MountPartition(int number)
{
    // Each partition has its own mount point, so number 2 uses /mnt/hd/p2.
    const QString mountPoint = QStringLiteral("/mnt/hd/p%1").arg(number);
    Utils::ExecuteShellDebug(QStringLiteral("mkdir -p %1").arg(mountPoint), 60000);
    // Remove every mount stacked there: umount is quiet while it takes one off and complains
    // once nothing is left. The rounds are bounded, so a umount that stays quiet without
    // unmounting anything cannot hold the console for ever.
    for (int round = 0; round < UMOUNT_ROUNDS_MAX; ++round) {
        const QStringList output = Utils::ExecuteShellDebug(QStringLiteral("umount %1").arg(mountPoint), 60000);
        if (!output.value(0).isEmpty())
            break;
    }
    Utils::ExecuteShellDebug(QStringLiteral("sh -c \"sync; sleep 0.05\""), 60000);
    const QStringList output = Utils::ExecuteShellDebug(
        QStringLiteral("mount %1 %2").arg(PartitionDevice(number), mountPoint), 60000);
    // mount prints nothing on success, so any text counts as failure.
    return output.join(QString()).trimmed().isEmpty();
}

qint64 DiskHandler::GetHdCapacityInBlocks(const QString &drive)
{
    // An empty argument means the active drive; with neither, the capacity is 0.
    const QString name = drive.isEmpty() ? activeDrive : drive;
    if (name.isEmpty())
        return 0;
    // The sysfs size file counts 512-byte sectors; the /proc/ide file is tried when sysfs has no
    // entry. Only the first line of the first 64 bytes is read, and text that is not a number
    // gives 0.
    QString path = QStringLiteral("/sys/class/block/%1/size").arg(name);
    if (!QFile::exists(path))
        path = QStringLiteral("/proc/ide/%1/capacity").arg(name);
    const QByteArray head = Utils::ReadFileHead(path, 64);
    bool ok = false;
    const qint64 blocks = QString::fromLatin1(head).split('\n').value(0).trimmed().toLongLong(&ok);
    return ok ? blocks : 0;
}

bool DiskHandler::WipeHardDrive(const QString &drive)
{
    // The drive step is taken before anything is checked or written. While another job holds the
    // drive, the wipe returns false with JobQueue's busy text.
    JobQueue::DriveStep job(QStringLiteral("A drive wipe"));
    if (!job.Taken()) {
        lastError = JobQueue::BusyText();
        return false;
    }
    QString name = drive.isEmpty() ? activeDrive : drive;
    if (name.isEmpty()) {
        lastError = QStringLiteral("Drive empty");
        return false;
    }
    // An mmc name ending in 0p or 1p loses its p, so "mmcblk0p" becomes "mmcblk0".
    if (name.startsWith(QLatin1String("mmc")) && (name.endsWith(QLatin1String("0p")) || name.endsWith(QLatin1String("1p"))))
        name.remove('p');
    const QString device = QStringLiteral("/dev/") + name;
    // Both the sysfs entry and the device node must exist before anything is written.
    if (!QFile::exists(QStringLiteral("/sys/class/block/%1/size").arg(name)) || !QFile::exists(device)) {
        Logging(2) << "WipeHardDrive drive not found " << name << device;
        lastError = QStringLiteral("Drive Not Found");
        return false;
    }
    const qint64 capacity = GetHdCapacityInBlocks(name);
    if (capacity == 0) {
        // Nothing would be written: that is no wipe.
        lastError = QStringLiteral("Could not determine drive capacity ");
        Logging(2) << "WipeHardDrive" << lastError << device;
        return false;
    }
    // zblit gets the zero source, the device and the block count, so a drive of 976773168 sectors
    // passes "976773168" as the third argument.
    const QStringList args = {QStringLiteral("/dev/zero"), device, QString::number(capacity)};
    Logging(2) << "WipeHardDrive zblit" << args;
    Progress dialog(QStringLiteral("Zeroing blocks on /dev/"));
    dialog.setWindowTitle(QStringLiteral("Wipe Drive"));
    dialog.SetTitleLabel(QStringLiteral("Wipe Drive"));
    // zblit reports to the status file the manager dialog shows; a failure names its reason there.
    QFile::remove(RCV_STATUS_FILE);
    // The status file is removed just before this run, so a reason read after a failure comes from
    // this run.
    const int result = Utils::GetInstance()->ExecuteProgressShell(QStringLiteral("zblit"), args, &dialog, true,
                                                                  QStringLiteral("RCV_STATUS=") + RCV_STATUS_FILE);
    dialog.close();
    // A non-zero result is reported with the device, zblit's code and the status file's text when
    // there is any.
    if (result != 0) {
        const QString reason = QString::fromLatin1(Utils::ReadFileHead(RCV_STATUS_FILE)).trimmed();
        lastError = QStringLiteral("Wiping %1 failed (zblit exit code %2)%3")
                        .arg(device).arg(result).arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
        Logging(2) << "WipeHardDrive" << lastError;
        return false;
    }
    // lastError is cleared only by a wipe that succeeded.
    lastError.clear();
    return true;
}
