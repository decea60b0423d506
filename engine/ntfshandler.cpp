/*
 * Runs the NTFS tools for the engine: each job builds a list of pipeline stages (myProcess
 * entries), turns it into one executable file through runStages, and then decides success from the
 * exit status or from the text the tool left in a log. A backup clears old files, then pipes
 * ntfsclone through compression into one N.pK file or split pieces. A restore pipes the image
 * files into ntfsclone. An expansion can first grow the partition with fdiskHandler, then runs
 * ntfsresize. A shrink checks the volume, plans a size with PlanShrink, makes test runs, resizes
 * the volume, then moves the partition's end. Each job resets lastGauge first, and
 * FindErrorMessage brings error lines from the logs to the console.
 */
#include "ntfshandler.h"
#include "fdiskhandler.h"
#include "imageset.h"
#include "contract.h"
#include "runcore.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

// Every test and real shrink writes here, and the file is removed before each run, so a read after
// a run sees only that run's output.
const QString NtfsHandler::shrinkLog = QStringLiteral("/var/log/shrink_ntfs.log");
const QString NtfsHandler::shrinkLog1 = QStringLiteral("/var/log/shrink_ntfs_1.log");
const QString NtfsHandler::shrinkLog2c = QStringLiteral("/var/log/shrink_ntfs_2.log");
const QString NtfsHandler::expandLog = QStringLiteral("/var/log/expand_ntfs.log");

// LogShrink writes to shrinkTraceLog, and this sets it to the second shrink log.
NtfsHandler::NtfsHandler(QObject *parent)
    : baseBrHandler(parent), shrinkTraceLog(shrinkLog2c)
{
}

void NtfsHandler::LogShrink(const QString &message, bool stamp)
{
    LogMessage(message, shrinkTraceLog, stamp);
}

// Numbers the stages from 0 and writes each one's program and arguments, either to the debug log
// or to the shrink trace, so a failed run can be matched to the command it ran.
void NtfsHandler::traceStages(const QList<myProcess> &stages, bool toDebugLog)
{
    const QString file = toDebugLog ? debugLogFile : shrinkTraceLog;
    LogMessage(QStringLiteral("Processes To Run"), file, false);
    for (int i = 0; i < stages.size(); ++i)
        LogMessage(QStringLiteral("%1 -- %2 %3").arg(i).arg(stages.at(i).program, stages.at(i).arguments.join(' ')),
                   file, false);
}

// Every stage goes into one file that ExecuteAndWait runs, with its output in logFile. The caller
// gets ExecuteAndWait's result, and callers treat any nonzero value as a failure.
int NtfsHandler::runStages(const QList<myProcess> &stages, const QString &logFile, StopRules::Step step)
{
    return ExecuteAndWait(CreateExecutableFile(stages), QStringList(), logFile, QString(), step);
}

// opened reports whether the file could be read, and the result is empty when it could not. A
// positive from skips the bytes that were already there before a run. The bytes pass through
// RunCore::BeforeNul before UTF-8 decoding.
QString NtfsHandler::readLog(const QString &path, bool *opened, qint64 from)
{
    QFile f(path);
    *opened = f.open(QIODevice::ReadOnly);
    if (!*opened)
        return QString();
    if (from > 0)
        f.seek(from);
    const QByteArray bytes = RunCore::BeforeNul(f.readAll());
    return QString::fromUtf8(bytes);
}

// ---------------------------------------------------------------- backup and restore

int NtfsHandler::BackupNtfsImage(const QString &base, const QString &device, int number, quint64 bytes)
{
    // The partition is unmounted twice before ntfsclone reads it, and neither unmount's result is
    // checked.
    const QString partition = AdjustDeviceName(device, number);
    lastGauge = 0;
    LogDebug(QStringLiteral("NtfsHandler::BackupNtfsImage '%1' %2 start").arg(base, partition));
    ShowMessage(QStringLiteral("Backup NTFS Image() '%1' %2").arg(base, partition), false);
    ExecuteCommand(QStringLiteral("umount ") + CommandQuote(partition));
    ExecuteCommand(QStringLiteral("umount ") + CommandQuote(partition));
    // An earlier image of this partition (whole, or more pieces than this one) would be read
    // back with this one's.
    for (const QString &old : ImageSet(base).partitionImageFiles(number))
        QFile::remove(old);

    // N.pK, the name the whole image gets, or the prefix passed to SplitStage when the image is
    // split.
    const QString image = base + QStringLiteral(".p") + QString::number(number);
    QList<myProcess> stages{{QStringLiteral("ntfsclone"),
                             {QStringLiteral("--force"), QStringLiteral("--force"), QStringLiteral("--save-image"),
                              QStringLiteral("--overwrite"), QStringLiteral("-"), ShellQuote(partition)}}};
    // The megabyte figure is compared with the byte size: every real partition is split, into
    // pieces of the split size.
    if (quint64(splitSizeMb) < bytes) {
        stages << CompressStage() << SplitStage(image, splitBytes);
    } else {
        stages << CompressStage({QStringLiteral(">"), ShellQuote(image)});
    }
    // Any nonzero pipeline status becomes NtfsBackupFailed, after the error lines in the debug
    // log's tail are shown.
    int result = runStages(stages, debugLogFile);
    if (result != 0) {
        FindErrorMessage(debugLogFile);
        result = EngineCode::NtfsBackupFailed;
    }
    ShowMessage(QStringLiteral("Backup NTFS Image Finished"));
    LogDebug(QStringLiteral("NtfsHandler::BackupNtfsImage completed %1").arg(result));
    return result;
}

int NtfsHandler::RestoreNtfsImage(const QString &base, const QString &device, bool split, int number, int imageNumber)
{
    lastGauge = 0;
    // A nonzero imageNumber lets one partition's image go to another. For example, number 2 with
    // imageNumber 3 reads N.p3 or its pieces and writes partition 2.
    const int k = imageNumber == 0 ? number : imageNumber;
    const QString partition = AdjustDeviceName(device, number);
    LogDebug(QStringLiteral("NtfsHandler::RestoreNtfsImage %1 %2 start").arg(base, partition));
    ShowMessage(QStringLiteral("Restore NTFS Image %1.p%2 %3").arg(base, QString::number(k), partition));

    // The pieces in the order of their numbers (x.999 before x.1000), or the whole image.
    const QStringList files = split ? ImageSet(base).partitionPieces(k) : QStringList{base + QStringLiteral(".p") + QString::number(k)};
    QList<myProcess> stages;
    // Nothing is written unless the target is a block device and ImageReadStages could build the
    // reading stages for the files.
    if (!TargetIsBlockDevice(partition) || !ImageReadStages(files, stages)) {
        LogDebug(QStringLiteral("NtfsHandler::RestoreNtfsImage completed 1014"));
        ShowMessage(QStringLiteral("Restore NTFS Image Failed"));
        return EngineCode::NtfsRestoreFailed;
    }
    // ntfsclone comes last and reads the image from standard input ("-"), so it gets the stream
    // that the earlier stages produce.
    stages << myProcess{QStringLiteral("ntfsclone"),
                        {QStringLiteral("--force"), QStringLiteral("--restore-image"), QStringLiteral("--overwrite"),
                         ShellQuote(partition), QStringLiteral("-")}};
    const int run = runStages(stages, debugLogFile);
    LogDebug(QStringLiteral("NtfsHandler::RestoreNtfsImage completed %1").arg(run));
    if (run != 0) {
        ShowMessage(QStringLiteral("Restore NTFS Image Failed"));
        FindErrorMessage(debugLogFile);
        return EngineCode::NtfsRestoreFailed;
    }
    ShowMessage(QStringLiteral("Restore NTFS Image Finished"));
    return 0;
}

// ---------------------------------------------------------------- expansion

int NtfsHandler::ExpandNtfsImage(const QString &device, int number, bool isGpt, bool adjustPartition)
{
    lastGauge = 0;
    const QString partition = AdjustDeviceName(device, number);
    LogDebug(QStringLiteral("NtfsHandler::ExpandNtfsImage %1 start").arg(partition));
    // The probe runs after the attempt to grow the partition whether or not it worked, so the
    // kernel's view matches the table before the result is checked.
    if (adjustPartition) {
        fdiskHandler fdisk(isGpt);
        const bool grown = fdisk.AdjustDataPartition(device, number, 0);
        ExecuteCommand(QStringLiteral("part-probe.sh"), 60000);
        // A partition that could not be grown leaves the volume as it was: not an expansion.
        if (!grown) {
            LogDebug(QStringLiteral("NtfsHandler::ExpandNtfsImage could not grow partition %1 (step %2)")
                         .arg(number).arg(fdisk.adjustStatus), true);
            return EngineCode::NtfsExpandFailed;
        }
    }

    const QList<myProcess> stages{{QStringLiteral("ntfsresize"),
                                   {QStringLiteral("--force"), QStringLiteral("--force"), ShellQuote(partition)}}};
    // The log gathers every expansion: only what this run wrote can tell whether it worked.
    const qint64 before = QFileInfo(expandLog).exists() ? QFileInfo(expandLog).size() : 0;
    // The result stays the run's status when the log cannot be opened. If the new text lacks
    // "Schedule chkdsk", the result becomes NtfsExpandFailed whatever the status was.
    int result = runStages(stages, expandLog, StopRules::Step::VolumeResize);

    bool opened = false;
    const QString text = readLog(expandLog, &opened, before);
    if (!opened) {
        LogDebug(QStringLiteral("log file %1 not found").arg(expandLog));
    } else if (!text.contains(QLatin1String("Schedule chkdsk"))) {
        FindErrorMessage(expandLog);
        result = EngineCode::NtfsExpandFailed;
    } else {
        // The resize leaves the volume flagged for a check.
        ClearDirtyBit(partition);
    }
    LogDebug(QStringLiteral("NtfsHandler::ExpandNtfsImage completed %1").arg(result));
    return result;
}

// ---------------------------------------------------------------- shrink

int NtfsHandler::TestShrinkImage(const QString &partition, quint64 sizeM)
{
    // -n makes this a test run, and -s gives the target size in MB with an M suffix.
    const QList<myProcess> stages{{QStringLiteral("ntfsresize"),
                                   {QStringLiteral("--force"), QStringLiteral("--force"), QStringLiteral("-n"),
                                    QStringLiteral("-s"), QStringLiteral("%1M").arg(sizeM), ShellQuote(partition)}}};
    traceStages(stages, false);
    QFile::remove(shrinkLog);
    // The status is ignored: only the text in shrinkLog decides whether the test passed.
    runStages(stages, shrinkLog, StopRules::Step::TestResize);
    ExecuteCommand(QStringLiteral("sync"), 60000);

    bool opened = false;
    const QString text = readLog(shrinkLog, &opened);
    if (!opened)
        LogDebug(QStringLiteral("Logfile %1 not found").arg(shrinkLog));
    // split always gives at least one element, so pieces.last() below is defined even for an empty
    // log. Only the last six lines are copied to the trace.
    const QStringList pieces = text.split(QLatin1Char('\n'));
    LogShrink(QStringLiteral("raw had %1 lines").arg(pieces.size()), false);
    for (int i = std::max(0, int(pieces.size()) - 6); i < pieces.size(); ++i)
        LogShrink(QStringLiteral("%1 -- %2").arg(i).arg(pieces.at(i)), false);

    // The tool ends a good test run with a line that says so.
    const bool passed = pieces.last().contains(QLatin1String("successfully"))
        || (pieces.size() >= 2 && pieces.at(pieces.size() - 2).contains(QLatin1String("successfully")));
    if (passed)
        return 0;
    ShowMessage(QStringLiteral("ntfsresize of %1 Failed").arg(partition));
    FindErrorMessage(shrinkLog);
    // Returns -1, not an engine code; ShrinkNtfsImage only tests it against 0.
    return -1;
}

NtfsHandler::ShrinkPlan NtfsHandler::PlanShrink(const ResizeInformation &info, quint64 otherSectors)
{
    ShrinkPlan p;
    // Integer division, so any sector count below the divisor gives 0.
    p.otherAlloc = otherSectors / 1963;
    // A device too small to leave room gives no room (and so a failing test), never a wrap-around.
    const quint64 reserved = std::max<quint64>(p.otherAlloc, 500);
    // Decimal megabytes. Example: 256060514304 bytes gives deviceM 256060, and with otherSectors 0
    // the reserve is 500, so roomM is 255560.
    const quint64 deviceM = info.deviceSize / 1000000;
    p.roomM = deviceM > reserved ? deviceM - reserved : 0;
    p.inUse = info.spaceInUse;
    // Example: inUse 40000 doubles 15998 to 31996, then to 63992. That gives adjust 11996, first
    // test size 51996 and cap 63592. 51996 fits in roomM 255560, so it is kept.
    p.domMax = 15998;
    // Module sizes double: 16, 32, 64 GB ...
    while (p.domMax < p.inUse + p.otherAlloc)
        p.domMax *= 2;
    p.adjust = (p.domMax - p.inUse) / 2;
    p.firstTestSizeM = p.inUse + p.adjust;
    p.cap = p.domMax - 400;
    p.testSizeM = std::min(p.firstTestSizeM, p.cap);
    // If the planned size does not fit, the size becomes the room less 400 MB, or 0 when the room
    // is 400 MB or less.
    if (p.testSizeM > p.roomM)
        p.testSizeM = p.roomM > 400 ? p.roomM - 400 : 0;
    return p;
}

// Rounds up past the volume's bytes. Example: 51996 MB with 4096-byte clusters gives 12694336
// clusters, that is 51996000256 bytes. With 512-byte sectors this is 25388672 groups of four
// sectors, so 101554688 sectors plus 4, which makes 101554692. The extra cluster is added even
// when the size divides exactly.
quint64 NtfsHandler::PartitionSectors(quint64 sizeM, quint64 clusterSize, quint64 sectorSize)
{
    const quint64 bytes = sizeM * 1000000ULL;
    const quint64 clusters = bytes / clusterSize + 1;
    return ((clusters * clusterSize) / (4 * sectorSize)) * 4 + 4;
}

int NtfsHandler::ShrinkNtfsImage(const QString &device, int number, bool isGpt, quint64 otherSectors)
{
    lastGauge = 0;
    const QString partition = AdjustDeviceName(device, number);
    // The whole device and the partition are unmounted before ntfsresize looks at the volume.
    ExecuteCommand(QStringLiteral("umount ") + CommandQuote(device));
    ExecuteCommand(QStringLiteral("umount ") + CommandQuote(partition));
    ExecuteCommand(QStringLiteral("umount ") + CommandQuote(partition));
    LogDebug(QStringLiteral("NtfsHandler::ShrinkNtfsImage %1 start").arg(partition));
    ShowMessage(QStringLiteral("Start resize NTFS Data Partition"), true);

    int result = 0;
    bool reportFailure = false;
    const QString info = ExecuteCommandDebug(QStringLiteral("ntfsresize -i ") + CommandQuote(partition));
    LogDebug(info);
    if (info.contains(QLatin1String("ERROR: Volume is scheduled for check"))) {
        // Cleared now, so that a later attempt can pass; this attempt still goes by the first report.
        ExecuteCommand(QStringLiteral("ntfsfix -d ") + CommandQuote(partition), 60000);
        LogDebug(ExecuteCommandDebug(QStringLiteral("ntfsresize -i ") + CommandQuote(partition)));
    }

    // Only a report that contains this phrase goes on to planning. Otherwise a volume scheduled
    // for a check gives NtfsDirty, and any other report gives NtfsVolumeProblem.
    if (!info.contains(QLatin1String("Please make a test run"))) {
        LogDebug(QStringLiteral("NtfsHandler::ShrinkNtfsImage Initial check for resize failed"));
        ShowMessage(QStringLiteral("Initial check for resize failed"), true);
        ShowMessage(QStringLiteral("We are not able to shrink the image due to problems with the NTFS Volume"));
        if (info.contains(QLatin1String("ERROR: Volume is scheduled for check."))) {
            ShowMessage(QStringLiteral("Drive is scheduled to run chkdsk on next boot"));
            result = EngineCode::NtfsDirty;
        } else {
            LogDebug(info);
            FindErrorMessage(info);
            result = EngineCode::NtfsVolumeProblem;
        }
    } else {
        LogShrink(QStringLiteral("NtfsHandler::ShrinkNtfsImage initial resize check"));
        // The sizes, cluster size and space in use all come from parsing ntfsresize -if output. A
        // field it cannot find shows up as the zero checked below.
        const ResizeInformation r(ExecuteCommandDebug(QStringLiteral("ntfsresize -if ") + CommandQuote(partition)));
        const ShrinkPlan plan = PlanShrink(r, otherSectors);
        LogShrink(QStringLiteral("NtfsHandler::ShrinkNtfsImage Initial --  deviceSize=%1(bytes), partSize=%2(bytes)")
                      .arg(r.deviceSize).arg(r.volumeSize));
        LogShrink(QStringLiteral("NtfsHandler::ShrinkNtfsImage Initial -- inUse=%1, adjust=%2, testSizeM=%3, domMax=%4")
                      .arg(plan.inUse).arg(plan.adjust).arg(plan.firstTestSizeM).arg(plan.domMax));
        // The domMax column of this line prints the cap, not domMax.
        LogShrink(QStringLiteral("NtfsHandler::ShrinkNtfsImage Adjusted  -- inUse=%1, adjust=%2, testSizeM=%3, domMax=%4, "
                                 "otherAlloc=%5")
                      .arg(plan.inUse).arg(plan.adjust).arg(plan.testSizeM).arg(plan.cap).arg(plan.otherAlloc));

        if (r.clusterSize == 0 || r.deviceSize == 0) {
            // Without the volume's geometry no partition size can be worked out safely.
            LogDebug(QStringLiteral("NtfsHandler::ShrinkNtfsImage the volume report lacks its sizes"));
            FindErrorMessage(info);
            result = EngineCode::NtfsVolumeProblem;
        } else {
            // Test runs: the planned size, then up to three more, 1000 MB larger each.
            quint64 testSizeM = plan.testSizeM;
            LogShrink(QStringLiteral("Start trying to shrink drive, %1, %2").arg(partition).arg(testSizeM), false);
            LogShrink(QStringLiteral(" Test Shrink , %1, %2, %3").arg(partition).arg(testSizeM).arg(0), false);
            int rc = TestShrinkImage(partition, testSizeM);
            // Example: if 51996 fails, the retries are 52996, 53996 and 54996, each held to the
            // cap. Once the cap is reached, later retries test the same size again. The loop ends
            // at the first pass or when the abort file appears.
            for (int attempt = 1; attempt <= 3 && rc != 0 && !abortFileExists(); ++attempt) {
                testSizeM = std::min(testSizeM + 1000, plan.cap);
                LogShrink(QStringLiteral(" Test Shrink , %1, %2, %3").arg(partition).arg(testSizeM).arg(attempt), false);
                rc = TestShrinkImage(partition, testSizeM);
                LogShrink(QStringLiteral("Shrink drive Result: %1, %2, %3").arg(rc).arg(partition).arg(testSizeM), false);
            }

            if (abortFileExists()) {
                // Nothing has been changed yet: the stop is honoured before the volume is touched.
                ShowMessage(QStringLiteral("Abort Requested, the volume was not shrunk"), true);
                result = RUN_ABORTED;
            } else if (rc != 0) {
                result = EngineCode::NtfsProblem;
                reportFailure = true;
            } else {
                // The real shrink, at the size of the last good test.
                QFile::remove(shrinkLog);
                // Clears the check flag before the real resize, as the initial check does for a
                // scheduled volume.
                ExecuteCommand(QStringLiteral("ntfsfix -d ") + CommandQuote(partition), 60000);
                const QList<myProcess> stages{{QStringLiteral("ntfsresize"),
                                               {QStringLiteral("--force"), QStringLiteral("--force"), QStringLiteral("-s"),
                                                QStringLiteral("%1M").arg(testSizeM), ShellQuote(partition)}}};
                QFile::remove(shrinkLog1);
                traceStages(stages, true);
                // As with the test, the status is ignored. Here the log's text is matched without
                // regard to case.
                runStages(stages, shrinkLog, StopRules::Step::VolumeResize);
                bool opened = false;
                const QString text = readLog(shrinkLog, &opened);
                if (!text.toLower().contains(QLatin1String("successfully"))) {
                    result = EngineCode::NtfsShrinkFailed;
                    reportFailure = true;
                } else {
                    // The new partition size in sectors, for fdiskHandler to move the partition's
                    // end. volumeShrunk keeps the outcome for later callers to read.
                    const quint64 sectors = PartitionSectors(testSizeM, r.clusterSize, sectorSize);
                    fdiskHandler fdisk(isGpt);
                    volumeShrunk = fdisk.AdjustDataPartition(device, number, sectors);
                    if (!volumeShrunk) {
                        result = EngineCode::NtfsShrinkFailed;
                        reportFailure = true;
                    } else {
                        ExecuteCommand(QStringLiteral("part-probe.sh"), 60000);
                        ClearDirtyBit(partition);
                        result = 0;
                    }
                }
            }
        }
    }

    // Only failures from the tests, the real resize or the partition change show the tail of
    // shrinkLog. A failed initial check or missing geometry already reported its own reason.
    if (reportFailure) {
        ShowMessage(QStringLiteral("ntfsresize of %1 Failed").arg(partition));
        FindErrorMessage(shrinkLog);
    }
    LogDebug(QStringLiteral("NtfsHandler::ShrinkNtfsImage completed %1").arg(result));
    // The advice to run chkdsk follows every failure, but not an abort.
    if (result != 0 && result != RUN_ABORTED)
        ShowMessage(QStringLiteral("Please beboot into Windows and force chkdsk to run on next boot.\n"
                                   "Reboot and then Optimaze the drive"));
    return result;
}

// ---------------------------------------------------------------- dirty flag and errors

void NtfsHandler::ClearDirtyBit(const QString &partition)
{
    LogDebug(QStringLiteral("Clear dirty flag for") + partition);
    LogDebug(ExecuteCommandDebug(QStringLiteral("ntfsfix -d ") + CommandQuote(partition)));
}

// One line with no newline that names an existing file is read through its last ten lines. Any
// other text is split into lines and scanned directly.
void NtfsHandler::FindErrorMessage(const QString &textOrFile)
{
    if (!textOrFile.isEmpty() && !textOrFile.contains(QLatin1Char('\n')) && QFileInfo(textOrFile).isFile())
        FindErrorMessage(ExecuteShell(QStringLiteral("tail -n 10 ") + CommandQuote(textOrFile), 60000));
    else
        FindErrorMessage(textOrFile.split(QLatin1Char('\n')));
}

// A line that starts with "error" in any case has every "error" in it replaced by " ERROR". A line
// that starts with "NTFS is inconsistent" is shown with " ERROR: " in front. All other lines are
// dropped.
void NtfsHandler::FindErrorMessage(const QStringList &lines)
{
    static const QRegularExpression error(QStringLiteral("error"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &line : lines) {
        if (line.toLower().startsWith(QLatin1String("error"))) {
            QString shown = line;
            shown.replace(error, QStringLiteral(" ERROR"));
            ShowMessage(shown, false, QString());
        } else if (line.startsWith(QLatin1String("NTFS is inconsistent"))) {
            ShowMessage(QStringLiteral(" ERROR: ") + line, false, QString());
        }
    }
}
