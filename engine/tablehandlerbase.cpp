/*
 * Gives partition table handlers their shared base: default table operations that only log and
 * report failure until a subclass overrides them, disk geometry read through a read-only libfdisk
 * context, path rules that tell a partition from its disk, and the wipe of old GPT copies before a
 * new table is written. The geometry helpers each open and release their own context, so they can
 * be called in any order. Only GetDiskInformationFromFdisk stores its results in the members.
 */
#include "tablehandlerbase.h"

#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

#include <libfdisk/libfdisk.h>

tableHandlerBase::tableHandlerBase(bool reorder, QObject *parent)
    : SystemUtils(parent), reorder(reorder)
{
}

tableHandlerBase::~tableHandlerBase()
{
    // Only records handed to adopt are freed here; pointers to them kept in entries,
    // originalEntries or elsewhere dangle once the handler is gone.
    qDeleteAll(owned);
}

bool tableHandlerBase::RestoreParitionTable(const QString &device, const QString &file)
{
    // Default for handlers without their own restore: the request is logged and reported as
    // failed.
    LogDebug(QStringLiteral(" RestoreParitionTable( ) not defined --") + device + ' ' + file);
    return false;
}

QString tableHandlerBase::BackupParitionTable(const QString &device, const QString &file)
{
    LogDebug(QStringLiteral(" BackupParitionTable( ) not defined --") + device + ' ' + file);
    return QString();
}

bool tableHandlerBase::ReorderTable()
{
    return false;
}

PartitionEntry *tableHandlerBase::getDataParition()
{
    return nullptr;
}

namespace {
// A libfdisk context on a device opened read-only, released on every way out.
struct ReadOnlyDisk {
    fdisk_context *cxt = nullptr;
    bool open = false;
    // The 1 opens the device read-only, so none of the geometry queries can change the drive; open
    // stays false when either the context or the open fails.
    explicit ReadOnlyDisk(const QString &device)
    {
        cxt = fdisk_new_context();
        if (cxt != nullptr)
            open = fdisk_assign_device(cxt, device.toLatin1().constData(), 1) == 0;
    }
    ~ReadOnlyDisk()
    {
        if (cxt != nullptr) {
            // Nothing was written, so the nonzero nosync argument releases the device without a
            // sync.
            if (open)
                fdisk_deassign_device(cxt, 1);
            fdisk_unref_context(cxt);
        }
    }
};
}

void tableHandlerBase::GetDiskInformationFromFdisk(const QString &device)
{
    ReadOnlyDisk disk(device);
    // On failure every geometry member keeps the value it had before.
    if (!disk.open) {
        LogDebug(QStringLiteral("tableHandlerBase::GetDiskInformationFromFdisk: cannot open ") + device);
        return;
    }
    firstLba = fdisk_get_first_lba(disk.cxt);
    lastLba = fdisk_get_last_lba(disk.cxt);
    diskSectors = fdisk_get_nsectors(disk.cxt);
    sectorSize = fdisk_get_sector_size(disk.cxt);
    // For example 1000215216 sectors of 512 bytes give 512110190592 bytes.
    diskBytes = sectorSize * diskSectors;
}

quint64 tableHandlerBase::GetDiskSectorsFromFdisk(const QString &device)
{
    ReadOnlyDisk disk(device);
    // 0 stands for a device that could not be opened.
    return disk.open ? quint64(fdisk_get_nsectors(disk.cxt)) : 0;
}

quint64 tableHandlerBase::GetDiskSizeFromFdisk(const QString &device)
{
    ReadOnlyDisk disk(device);
    return disk.open ? quint64(fdisk_get_nsectors(disk.cxt)) * fdisk_get_sector_size(disk.cxt) : 0;
}

quint64 tableHandlerBase::GetSectorSizeFromFdisk(const QString &device)
{
    ReadOnlyDisk disk(device);
    return disk.open ? quint64(fdisk_get_sector_size(disk.cxt)) : 0;
}

static const QRegularExpression &letterPartition()
{
    // Disk names made of letters: "/dev/sda2" gives directory "/dev/", disk "sda" and number "2".
    // A bare disk such as "/dev/sda" has no trailing digits and does not match.
    static const QRegularExpression re(QStringLiteral("^(.*/)?((sd|hd|vd|xvd)[a-z]+)([0-9]+)$"));
    return re;
}

static const QRegularExpression &digitPartition()
{
    // Disk names ending in a digit put "p" before the number: "/dev/nvme0n1p2" gives
    // "/dev/nvme0n1", while "/dev/loop3" has no "p" part and stays a disk.
    static const QRegularExpression re(QStringLiteral("^(.*[0-9])p([0-9]+)$"));
    return re;
}

bool tableHandlerBase::IsPartitionPath(const QString &device)
{
    return letterPartition().match(device).hasMatch() || digitPartition().match(device).hasMatch();
}

QString tableHandlerBase::DiskOfDevice(const QString &device)
{
    const QRegularExpressionMatch letter = letterPartition().match(device);
    if (letter.hasMatch())
        return letter.captured(1) + letter.captured(2);
    const QRegularExpressionMatch digit = digitPartition().match(device);
    if (digit.hasMatch())
        return digit.captured(1);
    return device;
}

bool tableHandlerBase::ClearOldTables(const QString &device, bool gpt, QString *why)
{
    // A header sector and the standard entry array of 128 entries of 128 bytes beside it.
    constexpr qint64 SECTOR = 512;
    constexpr qint64 AREA = 33 * SECTOR;
    QFile disk(device);
    if (!disk.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        if (why)
            *why = disk.errorString();
        return false;
    }
    // Size in bytes; 0 when libfdisk cannot open the device, which skips the wipe below.
    const qint64 size = qint64(GetDiskSizeFromFdisk(device));
    const auto signedAt = [&disk](qint64 offset) {
        return disk.seek(offset) && disk.read(8) == QByteArrayLiteral("EFI PART");
    };
    const QByteArray zeros(int(AREA), '\0');
    bool ok = true;
    // The two 33-sector areas must not touch: the main one spans bytes 512 to 17407 and the backup
    // the last 16896 bytes, so the drive needs at least 2 * 16896 + 512 = 34304 bytes.
    if (size >= 2 * AREA + SECTOR) {
        if (gpt || signedAt(SECTOR))
            ok = disk.seek(SECTOR) && disk.write(zeros) == AREA;
        // The backup header sits in the last sector, and zeroing the last 33 sectors covers it and
        // the entry array in front of it.
        if (ok && (gpt || signedAt(size - SECTOR)))
            ok = disk.seek(size - AREA) && disk.write(zeros) == AREA;
    }
    // Runs only after every write succeeded, so the zeros reach the drive before the new table is
    // written.
    ok = ok && ::fsync(disk.handle()) == 0;
    if (!ok && why)
        *why = disk.errorString();
    disk.close();
    return ok;
}
