#include "restore.h"
#include "dostable.h"
#include "driveorigin.h"
#include "filechecksums.h"
#include "imagecodec.h"
#include "imageset.h"
#include "partitiontable.h"
#include "writeproof.h"
#include "contract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {
const QString &NO_SUMS = Contract::NO_SUMS;
const QString SUMMARY_LOG = QStringLiteral("/tmp/restore-info.log");
const QString TABLE_CHECK_FILE = QStringLiteral("/tmp/test-table.bim");
constexpr int SCRIPT_TIMEOUT = 60000;
// The GPT's backup copy at the drive's end: 32 sectors of entries and the backup header. The
// drive's last usable sector lies just before it, so a set restored onto the drive it came from
// (last partition ending at that sector) needs exactly this much after its partitions.
constexpr quint64 GPT_BACKUP_SECTORS = 33;
// The entry array sgdisk gives a GPT it makes anew (a deploy's reordered table): 128 entries of
// 128 bytes behind sector 1.
constexpr quint64 FRESH_GPT_ARRAY_BYTES = 128 * 128;
constexpr quint64 FRESH_GPT_FIRST_USABLE = 34;
// The furthest sector a DOS record reaches.
constexpr quint64 DOS_LAST_SECTOR = 0xFFFFFFFFull;

bool isNtfsType(const QString &typeName)
{
    return typeName == QLatin1String("MS-Data") || typeName.contains(QLatin1String("HPFS-NTFS"));
}
}

Restore::Restore(const QString &type, const QString &image, const QString &partTable, QObject *parent)
    : SystemUtils(parent)
{
    InitRestore(type, image, partTable);
    MakeTmpExecDir();
    setTempLog(SUMMARY_LOG, false);
    title = QStringLiteral("Restoring");
    operationName = QStringLiteral("restore");
}

Restore::~Restore()
{
    if (targetTable != imageTable)
        delete targetTable;
    delete imageTable;
}

void Restore::InitRestore(const QString &type, const QString &image, const QString &partTable)
{
    Q_UNUSED(partTable)
    isCompressed = type == QLatin1String("bim");
    imageName = image;
    initEvironmentVariables();
    LogDebug(QStringLiteral("GUI_TYPE=%1").arg(guiType), true);

    const QString hdd = qEnvironmentVariable("HDD").trimmed();
    if (!hdd.isEmpty()) {
        LogDebug(QStringLiteral("Environment drive=") + hdd, true);
    } else {
        const QString found = getDeviceFromFilesystem();
        LogDebug(QStringLiteral("drive=") + found, true);
        if (found.isEmpty())
            LogDebug(QStringLiteral("Can't identify device/drive to use"), true);
    }

    // The management front end keeps its sets on the share.
    if (guiType == 1 && !imageName.startsWith(QLatin1String("/mnt/smb")))
        pathPrefix = QStringLiteral("/mnt/smb");
    // A name that begins with "/" is joined without a second one.
    imagePath = pathPrefix + (imageName.startsWith('/') ? QString() : QStringLiteral("/")) + imageName;
}

void Restore::showListing(partitionTable *t)
{
    const QString list = t->PrintTableString();
    ShowMessage(QStringLiteral("Current Partition table"));
    ShowMessage(list);
    LogDebug(list, false);
}

int Restore::RestoreImage(const QString &device, bool deploy)
{
    ShowVersion();
    if (deploy) {
        title = QStringLiteral("Deploying");
        operationName = QStringLiteral("deploy");
    }
    deploying = deploy;
    drive = device;
    devicePath = (device.isEmpty() || device.startsWith('/')) ? device : QStringLiteral("/dev/") + device;
    return RunRestore();
}

// The set's checksum list, unless switched off. A binary set chosen through its first piece
// (x.bin.000) is checked against the list of the set x.bin.
int Restore::VerifySet()
{
    if (QFile::exists(NO_SUMS))
        return 0;
    const QString setPath = isCompressed ? imagePath : ImageSet::binaryStem(imagePath);
    return ImageSet(setPath).verifyChecksumList(*this);
}

int Restore::RunRestore()
{
    const QString task = QStringLiteral("%1 %2 to %3").arg(title, QFileInfo(imagePath).fileName(), devicePath);
    int result = 0;
    if (devicePath.isEmpty()) {
        ShowMessage(QStringLiteral("Unable to detect drive"));
        result = EngineCode::NoTargetDrive;
    } else {
        ShowMessage(task);
        LogDebug(task, true);
        result = VerifySet();
        if (result == 0)
            result = CheckTargetDrive();
        if (result == 0)
            result = isCompressed ? ProveCompressedSet() : ProveBinarySet();
        // Nothing has been written yet: a stop request now leaves the drive exactly as it was.
        if (result == 0 && stopRequested())
            result = ABORTED;
        if (result != 0)
            ShowMessage(QStringLiteral("Nothing was written to %1").arg(devicePath));
    }
    if (result == 0) {
        ShowMessage(QStringLiteral("Unmounting drives ..."));
        ExecuteCommand(QStringLiteral("umountdrives.sh"), SCRIPT_TIMEOUT);
        ExecuteCommand(QStringLiteral("umountdrives.sh"), SCRIPT_TIMEOUT);

        const QString task2 = isCompressed ? QStringLiteral("Compressed image ") + operationName
                                           : QStringLiteral("Binary image restore");
        UpdateTaskInfo(task2);
        result = isCompressed ? CompressedRestore() : BinaryRestore();
        UpdateTaskInfo(task2);
    }
    // A stop request ends the run as a stopped one, whatever became of the step it came during:
    // a tool it stopped failed, a step left to finish (a table write, a growth) may have succeeded.
    if (stopRequested())
        result = ABORTED;

    if (result == 0) {
        ShowMessage(QString());
        ShowMessage(QStringLiteral("Mounting drives ..."));
        ExecuteCommand(QStringLiteral("mountdrives.sh"), SCRIPT_TIMEOUT);
        // The drive as it now stands (parted needs the device path to print it).
        ShowMessage(ExecuteCommand(QStringLiteral("parted %1 -s print").arg(CommandQuote(devicePath)), SCRIPT_TIMEOUT));
        ShowMessage(QString());
        ShowMessage(task + QStringLiteral(" succeeded"));
        UpdateStatusInfo(QStringLiteral("Completed successfully"));
        LogMessage(QStringLiteral("Completed successfully"), tempLogFile, false);
        return 0;
    }
    // Every failure, the earliest included, replaces the last run's status: the manager dialog
    // must never show an old success for this run.
    ReportFailure(result, title + ' ' + drive);
    LogMessage(QStringLiteral("FAILED"), tempLogFile, false);
    return result;
}

// The operator's stop request, said once.
bool Restore::stopRequested()
{
    if (!abortFileExists())
        return false;
    if (!stopShown)
        ShowMessage(QStringLiteral("Abort Requested"), true);
    stopShown = true;
    return true;
}

// A refused set: why, in the engine's messages and the debug log. Returns code.
int Restore::refuseSet(int code, const QString &why)
{
    ShowMessage(QStringLiteral("ERROR: ") + why);
    LogDebug(why, true);
    return code;
}

// Everything a compressed restore will read and write, checked before its first write.
int Restore::ProveCompressedSet()
{
    if (!QFile::exists(imagePath)) {
        ShowMessage(QStringLiteral("Image file %1 not found").arg(QFileInfo(imagePath).fileName()));
        LogDebug(QStringLiteral("could not find %1 %2").arg(imagePath, imageName), true);
        return EngineCode::FileNotFound;
    }
    imageTable = new partitionTable(imagePath, devicePath, false);
    if (QFileInfo(imagePath).size() < 512)
        return ProveLinuxSet();

    // A main member that holds no table leaves nothing to size or write.
    if (imageTable->handler == nullptr || imageTable->entries.isEmpty()) {
        ShowMessage(QStringLiteral("THERE IS A PROBLEM WITH THE PARTITION TABLE"));
        LogDebug(QStringLiteral("No partition table could be read from ") + imagePath, true);
        return EngineCode::TableProblem;
    }
    int result = ProveTable();
    if (result == 0)
        result = CheckImageFiles();
    return result;
}

// A main member too small for a table is a Linux set only when its tar pieces are all there:
// the Linux restore lays the drive out anew before it unpacks them.
int Restore::ProveLinuxSet()
{
    const ImageSet set(imagePath);
    const QStringList pieces = set.numberedPieces();
    if (pieces.isEmpty())
        return refuseSet(EngineCode::FileNotFound, QStringLiteral("%1 holds %2 bytes, too few for a partition table, and the set has no Linux archive "
                                              "pieces (%1.000 ...)")
                                   .arg(set.stem())
                                   .arg(QFileInfo(imagePath).size()));
    const WriteProof::Verdict sequence = WriteProof::CheckPieceSequence(pieces);
    if (!sequence.passed())
        return refuseSet(sequence.code, sequence.reason);
    // A tar archive's first header carries "ustar" at byte 257.
    QFile first(pieces.first());
    const QByteArray head = first.open(QIODevice::ReadOnly) ? first.read(512) : QByteArray();
    if (head.mid(257, 5) != QByteArrayLiteral("ustar"))
        return refuseSet(EngineCode::RestoreFailed, QStringLiteral("%1 does not begin as a tar archive").arg(QFileInfo(pieces.first()).fileName()));
    return 0;
}

// The table the run will write, built in memory: as the set holds it, or, for a deploy whose data
// partition is not last, reordered as the table step will write it; the partition a deploy grows;
// and the usable sectors of the drive under that table.
Restore::PlannedTable Restore::PlanTable(quint64 driveSectors)
{
    PlannedTable plan;
    const bool gpt = imageTable->isGpt;
    plan.layout = WriteProof::ExtentsOf(imageTable->entries, gpt);
    plan.reordered = deploying && !imageTable->isDataPartitionLast();
    const PartitionEntry *grown = imageTable->growthPartition();
    if (gpt && plan.reordered) {
        // sgdisk makes the reordered table anew, with its own entry array.
        partitionTable planned(imagePath, QString(), true);
        plan.layout = WriteProof::ExtentsOf(planned.entries, true);
        grown = planned.growthPartition();
        plan.firstUsable = FRESH_GPT_FIRST_USABLE;
        plan.lastUsable = WriteProof::GptLastUsable(driveSectors, FRESH_GPT_ARRAY_BYTES);
    } else if (gpt) {
        const GptLayout::Header &h = imageTable->gptHandler->header;
        plan.firstUsable = h.firstUsableLba;
        plan.lastUsable = WriteProof::GptLastUsable(driveSectors, quint64(h.entryCount) * h.entrySize);
    } else {
        plan.firstUsable = 1;
        plan.lastUsable = qMin(driveSectors - 1, DOS_LAST_SECTOR);
        const DosTable *dos = imageTable->mbrHandler->dosTable;
        if (plan.reordered && dos != nullptr && dos->DataMustMove()) {
            // The recovery partition takes the data partition's place, the data partition follows it.
            const int data = dos->dataSlot + 1;
            const int recovery = dos->recoverySlot + 1;
            for (WriteProof::Extent &e : plan.layout) {
                const quint64 sectors = e.end - e.start + 1;
                if (e.number == recovery)
                    e.start = imageTable->getPartitionEntry(data)->startSector;
                else if (e.number == data)
                    e.start = dos->MovedDataStart();
                e.end = e.start + sectors - 1;
            }
        }
    }
    // The growth happens only to a table of two partitions or more (ExpandDataPartition).
    plan.grownNumber = deploying && plan.layout.size() >= 2 && grown != nullptr ? grown->number : 0;
    return plan;
}

// The table to be written proven against the drive: the set's table adds up, the written table
// (reordered or not) adds up, a deploy's growth runs over no other partition, and every partition
// lies inside the drive's usable sectors. 0, 1001 or 1003.
int Restore::ProveTable()
{
    QList<WriteProof::Extent> layout = WriteProof::ExtentsOf(imageTable->entries, imageTable->isGpt);
    WriteProof::Verdict verdict = WriteProof::CheckConsistent(layout);
    // A GPT's partitions lie between its own first and last usable sectors.
    if (verdict.passed() && imageTable->isGpt) {
        const GptLayout::Header &h = imageTable->gptHandler->header;
        verdict = WriteProof::CheckInside(layout, h.firstUsableLba, h.lastUsableLba, QFileInfo(imagePath).fileName());
        verdict.code = verdict.passed() ? 0 : EngineCode::TableProblem;
    }
    if (!verdict.passed())
        return refuseSet(verdict.code, QStringLiteral("the set's partition table does not add up: ") + verdict.reason);
    const int size = CheckDriveSize();
    if (size != 0)
        return size;

    const PlannedTable plan = PlanTable(tableHandlerBase::GetDiskSectorsFromFdisk(devicePath));
    if (plan.reordered) {
        verdict = WriteProof::CheckConsistent(plan.layout);
        if (!verdict.passed())
            return refuseSet(verdict.code, QStringLiteral("the reordered partition table does not add up: ") + verdict.reason);
    }
    verdict = WriteProof::CheckGrowth(plan.layout, plan.grownNumber);
    if (verdict.passed())
        verdict = WriteProof::CheckInside(plan.layout, plan.firstUsable, plan.lastUsable, devicePath);
    if (!verdict.passed()) {
        if (verdict.code == EngineCode::DriveTooSmall)
            ShowMessage(QStringLiteral("Drive is too small for this image, Aborting"));
        return refuseSet(verdict.code, verdict.reason);
    }
    LogDebug(QStringLiteral("Restore: the table to write fits %1 (usable sectors %2 to %3)")
                 .arg(devicePath).arg(plan.firstUsable).arg(plan.lastUsable), true);
    return 0;
}

// The write of a proven compressed set.
int Restore::CompressedRestore()
{
    if (QFileInfo(imagePath).size() < 512) {
        const int cleared = ClearOldTables(true);
        return cleared != 0 ? cleared : CompressedLinuxRestore();
    }
    int result = WriteTable();
    if (result == 0 && stopRequested())
        result = ABORTED;
    if (result != 0)
        return result;

    for (const PartitionEntry *e : qAsConst(targetTable->entries)) {
        if (isNtfsType(e->typeName))
            return CompressedWindowsRestore();
    }

    // A set without NTFS: every partition through the compressed image handler; a failed
    // partition ends the restore with its code.
    const ImageSet set(imagePath);
    for (const PartitionEntry *e : readingOrder(set)) {
        result = binaryHandler.RestoreCompressedBinaryImage(imagePath, devicePath, e->sectorCount,
                                                            !set.partitionPieces(e->originalNumber).isEmpty(),
                                                            e->number, e->originalNumber);
        if (result != 0) {
            reportPartitionFailure(e->number);
            return result;
        }
        if (stopRequested())
            return ABORTED;
    }
    if (imageTable->BackupParitionTable(devicePath, TABLE_CHECK_FILE).isEmpty()) {
        ShowMessage(QStringLiteral("THERE IS A PROBLEM WITH THE PARTITION TABLE"));
        return EngineCode::TableProblem;
    }
    // IMAGE_VERIFY=1: the written file systems, file by file, against the set's file lists.
    return FileChecksums::CheckDrive(*this, set, devicePath, targetTable->entries);
}

// A drive the engine does not work on (sectors other than 512 bytes, a disk label other than dos
// or gpt) is refused before anything is written to it. 0 or 1003.
int Restore::CheckTargetDrive()
{
    QString refused = partitionTable::DriveRefusal(*this, devicePath, ExecuteCommand(QStringLiteral("sfdisk -l ") + devicePath));
    if (refused.isEmpty())
        return 0;
    // The set's own sector size beside the drive's: sets made before the record existed come
    // from 512-byte drives, the only ones the engine images.
    const quint64 drives = tableHandlerBase::GetSectorSizeFromFdisk(devicePath);
    if (drives != 0 && drives != 512) {
        const DriveOrigin origin = DriveOrigin::Read(ImageSet(isCompressed ? imagePath : ImageSet::binaryStem(imagePath)).originPath());
        refused += QStringLiteral("; the set was taken from a drive with %1-byte logical sectors")
                       .arg(origin.valid() ? origin.logicalSector : 512);
    }
    ShowMessage(refused);
    LogDebug(refused, true);
    return EngineCode::TableProblem;
}

// The packed partitions (plus, for GPT, the backup table at the drive's end) against the
// drive's sectors. 0 or 1001.
int Restore::CheckDriveSize()
{
    quint64 needed = 0;
    if (__builtin_add_overflow(imageTable->handler->allocatedEnd, imageTable->isGpt ? GPT_BACKUP_SECTORS : 0, &needed))
        needed = std::numeric_limits<quint64>::max();
    const quint64 available = tableHandlerBase::GetDiskSectorsFromFdisk(devicePath);
    LogDebug(QStringLiteral("Restore size check: needed %1, available %2 sectors").arg(needed).arg(available), true);
    if (needed <= available)
        return 0;
    const QString message = QStringLiteral("Drive is too small for this image, Aborting");
    ShowMessage(message);
    LogDebug(message, true);
    LogDebug(QStringLiteral("Source size = %1 sectors").arg(needed), true);
    LogDebug(QStringLiteral("Dest   size = %1 sectors").arg(available), true);
    LogDebug(QStringLiteral("Destination drive is too small by %1 sectors").arg(needed - available), true);
    return EngineCode::DriveTooSmall;
}

// Every partition's image (whole, or its first piece) must be there and begin as a gzip or a
// zstd stream this environment can read: a restore that met a bad member only when it got there
// would leave the drive with a new table and some partitions missing. 0, 1004 or 1016.
int Restore::CheckImageFiles()
{
    const ImageSet set(imagePath);
    for (const PartitionEntry *e : qAsConst(imageTable->entries)) {
        QStringList files = set.partitionPieces(e->originalNumber);
        const WriteProof::Verdict sequence = WriteProof::CheckPieceSequence(files);
        if (!sequence.passed())
            return refuseSet(sequence.code, sequence.reason);
        if (files.isEmpty())
            files << set.path() + QStringLiteral(".p") + QString::number(e->originalNumber);
        const QString why = ImageCodec::Unreadable(files);
        if (why.isEmpty()) {
            LogDebug(QStringLiteral("Partition %1: %2 image %3").arg(e->originalNumber).arg(ImageCodec::OfFile(files.first()).name(),
                                                                                          QFileInfo(files.first()).fileName()), true);
            continue;
        }
        return refuseSet(QFileInfo(files.first()).isFile() ? EngineCode::RestoreFailed : EngineCode::FileNotFound, why);
    }
    return 0;
}

// The first write of a restore: the drive's old tables go, both GPT copies, so that a damaged or
// half-wiped drive takes the new table like a blank one. 0 or 1002.
int Restore::ClearOldTables(bool gpt)
{
    QString why;
    if (tableHandlerBase::ClearOldTables(devicePath, gpt, &why))
        return 0;
    ShowMessage(QStringLiteral("Could not clear the old partition table of %1: %2").arg(devicePath, why));
    LogDebug(QStringLiteral("Restoring partition table failed"), true);
    return EngineCode::TableNotRestored;
}

// The set's table onto the drive, as it was taken or, for a deploy whose data partition is not
// last, reordered with the data partition last and widened to the drive's end. 0 or 1002.
int Restore::WriteTable()
{
    const int cleared = ClearOldTables(imageTable->isGpt);
    if (cleared != 0)
        return cleared;
    bool written = true;
    if (!deploying || imageTable->isDataPartitionLast()) {
        targetTable = imageTable;
        written = imageTable->RestoreParitionTable(devicePath, imagePath);
    } else {
        LogDebug(QStringLiteral("Data partition is not last, reordering partition table"), true);
        UpdateGauge(0, QStringLiteral("Adjusting partition table"), QStringLiteral("%1 to drive").arg(title), QString());
        targetTable = new partitionTable(imagePath, devicePath, true);
        if (targetTable->isGpt)
            written = targetTable->RestoreParitionTable(devicePath, QString());
        if (written)
            written = imageTable->ReloadTable(drive);
    }
    if (written)
        return 0;
    LogDebug(QStringLiteral("Restoring partition table failed"), true);
    ShowMessage(QStringLiteral("Could not restore partition table"));
    return EngineCode::TableNotRestored;
}

int Restore::CompressedWindowsRestore()
{
    LogDebug(QStringLiteral("Restore::CompressedWindowsRestore -- start reorder=%1")
                 .arg(deploying ? QStringLiteral("true") : QStringLiteral("false")), true);
    const ImageSet set(imagePath);
    for (const PartitionEntry *e : readingOrder(set)) {
        // k: the partition on the drive; p: its number in the set.
        const int p = e->originalNumber;
        const int k = e->number;
        if (!deploying && k != p)
            LogDebug(QStringLiteral("Restore::CompressedWindowsRestore reorder=false and original and current part numers differ"), true);
        const bool split = !set.partitionPieces(p).isEmpty();
        const QString partition = CommandQuote(AdjustDeviceName(devicePath, k));
        ExecuteCommand(QStringLiteral("umount ") + partition, SCRIPT_TIMEOUT);
        ExecuteCommand(QStringLiteral("umount ") + partition, SCRIPT_TIMEOUT);

        ShowMessage(QStringLiteral("%1 partition %2 from %3").arg(title).arg(k).arg(p));
        const QString step = QStringLiteral("%1 partition %2").arg(title).arg(k);
        UpdateGauge(0, set.stem(), step, QString());
        UpdateTaskInfo(step);
        UpdateStatusInfo(step);

        const int result = isNtfsType(e->typeName)
            ? ntfsHandler.RestoreNtfsImage(imagePath, devicePath, split, k, p)
            : binaryHandler.RestoreCompressedBinaryImage(imagePath, devicePath, e->sectorCount, split, k, p);
        if (result != 0) {
            reportPartitionFailure(k);
            return result;
        }
        if (stopRequested())
            return ABORTED;
    }

    if (deploying) {
        // The partition the table step grew (the data partition that now lies last); a volume
        // that could not be grown is a deploy that did not happen.
        const PartitionEntry *data = imageTable->growthPartition();
        if (data != nullptr) {
            const int expanded = ntfsHandler.ExpandNtfsImage(devicePath, data->number, targetTable->isGpt, true);
            if (expanded != 0)
                return expanded;
        } else {
            LogDebug(QStringLiteral("Restore: no data partition to expand"), true);
        }
    }
    // After a deploy the target table holds the set's sizes, not the grown ones: show the drive
    // as it now stands. A restore wrote the target table as it is.
    if (deploying) {
        partitionTable current(devicePath, devicePath, false);
        showListing(current.handler != nullptr ? &current : targetTable);
    } else {
        showListing(targetTable);
    }
    // IMAGE_VERIFY=1: the written (and grown) file systems, file by file, against the set's file lists.
    return FileChecksums::CheckDrive(*this, set, devicePath, targetTable->entries);
}

QList<PartitionEntry *> Restore::readingOrder(const ImageSet &set)
{
    QList<PartitionEntry *> order = targetTable->entries;
    if (set.hasStreams()) {
        std::stable_sort(order.begin(), order.end(),
                         [](const PartitionEntry *a, const PartitionEntry *b) { return a->originalNumber < b->originalNumber; });
        LogDebug(QStringLiteral("Restore: the partition images arrive as streams, read by their number in the set"), true);
    }
    return order;
}

// The operator learns which partition of the drive is left incomplete.
void Restore::reportPartitionFailure(int number)
{
    ShowMessage(QStringLiteral("%1 partition %2 (%3) failed").arg(title).arg(number).arg(AdjustDeviceName(devicePath, number)));
}

int Restore::CompressedLinuxRestore()
{
    imageTable->CreateLinuxPartitionTable(devicePath);
    return binaryHandler.RestoreCompressedLinuxImage(imagePath, devicePath);
}

bool Restore::binaryMembers(QStringList *files, quint64 *total, int *result)
{
    // x.bin.000 chosen means the set x.bin: the one file x.bin, or the pieces x.bin.NNN.
    const ImageSet set(ImageSet::binaryStem(imagePath));
    const QString whole = set.path();
    const QStringList pieces = set.numberedPieces();
    if (pieces.isEmpty()) {
        if (!QFileInfo(whole).isFile()) {
            ShowMessage(QStringLiteral("Could not find ") + set.stem());
            *result = EngineCode::FileNotFound;
            return false;
        }
        *files = QStringList{whole};
    } else {
        const WriteProof::Verdict sequence = WriteProof::CheckPieceSequence(pieces);
        if (!sequence.passed()) {
            *result = refuseSet(sequence.code, sequence.reason);
            return false;
        }
        *files = pieces;
    }
    *total = 0;
    for (const QString &file : qAsConst(*files))
        *total += quint64(QFileInfo(file).size());
    return true;
}

// A raw set is copied from the drive's first sector on: it must fit the drive whole, or the copy
// would stop at the drive's end with the drive half overwritten. 0, 1001 or 1004.
int Restore::ProveBinarySet()
{
    QStringList files;
    quint64 total = 0;
    int result = 0;
    if (!binaryMembers(&files, &total, &result))
        return result;
    const quint64 driveBytes = tableHandlerBase::GetDiskSizeFromFdisk(devicePath);
    if (total <= driveBytes)
        return 0;
    ShowMessage(QStringLiteral("Drive is too small for this image, Aborting"));
    LogDebug(QStringLiteral("Source size = %1 bytes").arg(total), true);
    LogDebug(QStringLiteral("Dest   size = %1 bytes").arg(driveBytes), true);
    return refuseSet(EngineCode::DriveTooSmall, QStringLiteral("the raw set's %1 bytes do not fit the %2 bytes of %3").arg(total).arg(driveBytes).arg(devicePath));
}

int Restore::BinaryRestore()
{
    QStringList files;
    quint64 total = 0;
    int result = 0;
    if (!binaryMembers(&files, &total, &result))
        return result;
    if (total == 0)
        return 0;
    if (files.size() == 1)
        return binaryHandler.RestoreBinaryImage(files.first(), devicePath, total, false);
    return binaryHandler.RestoreBinaryImage(files, devicePath, total, ImageSet(ImageSet::binaryStem(imagePath)).stem());
}
