/*
 * Gives the engine its shared plumbing: log files and console output, the status and gauge reports
 * the front end reads, programs run and quoted through RunCore, process control files and the run
 * lock, and mounting and network helpers. Several static members hold state for every object in
 * the process: ipAddress and myMac filled by RefreshNIC, the ErrorDescriptions table filled once,
 * guiType set by initEvironmentVariables, and the one UDP listener. Output goes through
 * writeStream and appendRaw, which open, write and flush on every call, so nothing is kept
 * buffered between calls. Status files are rewritten whole, so they only ever hold the latest
 * text.
 */
#include "systemutils.h"
#include "runcore.h"

#include "partitionname.h"
#include "udpsockethandler.h"
#include "contract.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const QString divline(86, QLatin1Char('-'));

const QString SystemUtils::rcvTaskFile = Contract::RCV_TASK;
const QString SystemUtils::rcvStatusFile = Contract::RCV_STATUS;
const QString SystemUtils::rcvryLog = QStringLiteral("/var/log/recovery.log");
const QString SystemUtils::tmpExecDir = QStringLiteral("/tmp/.pxe-exec/");
const QString SystemUtils::pipeStatus = QStringLiteral("/tmp/.pxe-exec/pipe-status");
const QString SystemUtils::ABORT_FILE = Contract::ABORT;
// A character class that matches exactly three decimal digits, such as the suffix 000.
const QString SystemUtils::DGS3 = QStringLiteral("[0-9][0-9][0-9]");
const QString SystemUtils::PID_FILE = Contract::ENGINE_PID;
const QString SystemUtils::LOCK_FILE = Contract::ENGINE_LOCK;
const QString SystemUtils::TIME_DATE_FORMAT = QStringLiteral("yyyy/MM/dd hh:mm:ss");
// Empty until RefreshNIC runs; GetLastSixofMac uses this emptiness to decide whether to refresh.
QString SystemUtils::ipAddress;
QString SystemUtils::myMac;
QMap<int, QString> SystemUtils::ErrorDescriptions;
// 3 is the plain form, the same value initEvironmentVariables picks for an unknown GUI_TYPE.
int SystemUtils::guiType = 3;
// Shared by all objects; the constructor connects the first object to it and no other.
UdpSocketHandler *SystemUtils::ush = nullptr;

static const QString GAUGE_LOG = QStringLiteral("/tmp/gauge.log");
static const QString DIALOG_FILE = QStringLiteral("/tmp/dialog.txt");

// The console reads our standard output and error line by line while we run: every write
// goes out at once.
static void writeStream(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

// Opens, appends and closes on each call; if the file cannot be opened, the text is dropped
// without any report.
static void appendRaw(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(text.toLocal8Bit());
    f.flush();
    f.close();
}

// Keeps each logged entry on its own line without doubling a newline the caller already gave.
static QString withLineEnd(const QString &text)
{
    return text.endsWith('\n') ? text : text + '\n';
}

SystemUtils::SystemUtils(QObject *parent)
    : QObject(parent),
      logFile(QStringLiteral("/var/log/recovery.log")),
      debugLogFile(QStringLiteral("/var/log/vtl_debug.log"))
{
    // Only the first object of the process listens, so each datagram is handled once.
    if (ush == nullptr) {
        ush = UdpSocketHandler::instance();
        connect(ush, &UdpSocketHandler::UdpDataReady, this, &SystemUtils::onUdpDataReady);
    }
    // The table is static, so only the first object of the process builds it; later objects reuse
    // it.
    if (ErrorDescriptions.isEmpty())
        FillErrorInfo();
}

SystemUtils::~SystemUtils() = default;

// ---------------------------------------------------------------- logs and messages

void SystemUtils::LogMessage(const QString &message, const QString &file, bool stamp)
{
    // An empty path turns the write into a no-op, so a log that is not set simply receives
    // nothing.
    if (file.isEmpty())
        return;
    QString line = message;
    if (stamp)
        line.prepend(QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(TIME_DATE_FORMAT)));
    appendRaw(file, withLineEnd(line));
}

void SystemUtils::LogDebug(const QString &message, bool stamp)
{
    LogMessage(message, debugLogFile, stamp);
}

// Goes to standard error and to both logs, all without a time stamp.
void SystemUtils::ErrorMesg(const QString &message)
{
    writeStream(stderr, message + '\n');
    LogMessage(message, logFile, false);
    LogMessage(message, debugLogFile, false);
}

void SystemUtils::ShowMessage(const QString &message, bool stamp, const QString &file)
{
    // The stamp is added once here, so the console and the log show the same line; LogMessage is
    // then told not to stamp it a second time.
    QString line = message;
    if (stamp)
        line.prepend(QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(TIME_DATE_FORMAT)));
    writeStream(stdout, line + '\n');
    LogMessage(line, file.isEmpty() ? logFile : file, false);
}

void SystemUtils::LogPrep()
{
    // Starts both logs afresh; anything logged before this call is lost.
    QFile::remove(logFile);
    QFile::remove(debugLogFile);
}

void SystemUtils::setTempLog(const QString &path, bool deleteFile)
{
    tempLogFile = path;
    // Only a caller that asks for it loses an older file at this path; otherwise new entries
    // follow the old ones.
    if (deleteFile && QFile::exists(path))
        QFile::remove(path);
}

void SystemUtils::ShowVersion()
{
    QString version = QStringLiteral("PXE VERSION UNKNOWN");
    QFile f(QStringLiteral("/etc/version"));
    if (f.open(QIODevice::ReadOnly))
        version = QString::fromLocal8Bit(f.readAll());
    // An empty stamped message prints a line holding only the time, ahead of the version text.
    ShowMessage(QString(), true);
    ShowMessage(version, false);
}

// ---------------------------------------------------------------- status output

void SystemUtils::writeWhole(const QString &path, const QString &text)
{
    QFile f(path);
    // Truncates, so a reader finds only the latest report; if the file cannot be opened, the
    // report is lost.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(withLineEnd(text).toLocal8Bit());
    f.close();
}

void SystemUtils::UpdateTaskInfo(const QString &text)
{
    writeWhole(rcvTaskFile, text);
}

void SystemUtils::UpdateStatusInfo(const QString &text)
{
    // The tools we start may have been told another status file through RCV_STATUS; the
    // engine's own reports go where the front end looks for them.
    writeWhole(rcvStatusFile, text);
}

// guiType picks the form: 2 writes a framed block to standard error, 0 appends a block framed by
// XXX lines to the dialog file and copies it into the gauge log, and any other value (1 or 3)
// prints and logs one plain line. For example, percent 40 and title Restore in form 2 give "XXX
// Restore" and then "40".
void SystemUtils::UpdateGauge(int percent, const QString &title, const QString &text, const QString &extra)
{
    const QString pct = QString::number(percent);
    switch (guiType) {
    case 2: { // the recovery console
        QString block = QStringLiteral("XXX %1\n%2\n").arg(title, pct);
        if (!extra.isEmpty())
            block += QStringLiteral("YYY ") + extra + '\n';
        if (!text.isEmpty())
            block += QStringLiteral("TTT ") + text + '\n';
        writeStream(stderr, block);
        break;
    }
    case 0: { // a text-mode dialog reading /tmp/dialog.txt
        QString block = QStringLiteral("XXX\n\n%1\n%2%\n").arg(pct, title);
        if (!text.isEmpty())
            block += QStringLiteral("    ") + text + '\n';
        block += QStringLiteral("XXX\n");
        LogMessage(block + '\n', GAUGE_LOG, true);
        appendRaw(DIALOG_FILE, block);
        break;
    }
    default: { // forms M and none
        const QString line = QStringLiteral("UpdateGauge: %1, %2, %3").arg(pct, title, text);
        writeStream(stderr, line + '\n');
        LogMessage(line + '\n', GAUGE_LOG, true);
        break;
    }
    }
}

void SystemUtils::onUdpDataReady(QStringList lines)
{
    for (const QString &line : lines) {
        // A line such as "42 percent complete" (matched in any case) yields 42 from its first
        // word; a first word that is not a number leaves the gauge untouched.
        if (line.toLower().contains(QLatin1String("percent complete"))) {
            const QStringList pieces = line.split(' ', Qt::SkipEmptyParts);
            bool ok = false;
            const int percent = pieces.isEmpty() ? 0 : pieces.first().toInt(&ok, 10);
            if (ok)
                UpdateGauge(percent, QString(), QString(), QString());
        } else {
            // Writes the whole batch, not just this line, and rewrites it once for each line that
            // is not a percentage; because the file is truncated each time, it ends up holding the
            // joined batch, percentage lines included.
            UpdateStatusInfo(lines.join('\n'));
        }
    }
}

// ---------------------------------------------------------------- running programs

QString SystemUtils::runProcess(const QString &program, const QStringList &arguments, bool merged, int timeout,
                                int *exitCode)
{
    RunCore::Spec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.timeoutMs = timeout;
    spec.mergeErrors = merged;
    const RunCore::Result run = RunCore::Run(spec);
    if (exitCode)
        *exitCode = run.ended == RunCore::Finished ? run.exitCode : -1;
    // A program that does not start gives empty output; one stopped at its limit, what it printed.
    return run.text();
}

void SystemUtils::ReportFailure(int code, const QString &what)
{
    // A code missing from the table gives an empty description after "Error:".
    ShowMessage(QStringLiteral("Error:  %1").arg(ErrorDescriptions.value(code)));
    ShowMessage(what + QStringLiteral(" FAILED"), true);
    UpdateStatusInfo(QStringLiteral("FAILED"));
    LogDebug(what + QStringLiteral(" FAILED"), true);
}

// The engine's runners answer with the output's lines, blanks around it trimmed, and with one
// empty line where there was no output: callers join or index the list without a check.
QStringList SystemUtils::outputLines(const QString &output)
{
    // For example, "\n  a\nb \n" is trimmed to "a\nb" before it is split; empty output becomes a
    // list with one empty string.
    const QStringList lines = RunCore::SplitLines(output.trimmed());
    return lines.isEmpty() ? QStringList{QString()} : lines;
}

QString SystemUtils::ExecuteCommand(const QString &command, int timeout)
{
    // The command is split into words by QProcess's quoting rules, and the first word is the
    // program; an empty command runs nothing and returns empty text.
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty())
        return QString();
    const QString program = words.takeFirst();
    return runProcess(program, words, false, timeout);
}

QString SystemUtils::ExecuteCommandDebug(const QString &command)
{
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty())
        return QString();
    const QString program = words.takeFirst();
    // Standard error is merged into the returned text, with a fixed one-minute limit.
    return runProcess(program, words, true, 60000);
}

QStringList SystemUtils::ExecuteShell(const QString &command, int timeout)
{
    QStringList words = QProcess::splitCommand(command);
    // Answers an empty command with one empty line, so it keeps the same contract as outputLines.
    if (words.isEmpty())
        return QStringList{QString()};
    const QString program = words.takeFirst();
    return outputLines(runProcess(program, words, false, timeout));
}

QStringList SystemUtils::ExecuteShell(const QString &program, const QStringList &arguments, int timeout)
{
    // Only the program name is logged here; ExecuteShellDebug also logs the arguments.
    LogMessage(program + '\n', logFile, false);
    LogMessage(program + '\n', debugLogFile, false);
    return outputLines(runProcess(program, arguments, false, timeout));
}

QStringList SystemUtils::ExecuteShellDebug(const QString &program, const QStringList &arguments, int timeout,
                                           int *exitCode)
{
    const QString line = program + ' ' + arguments.join(' ') + '\n';
    LogMessage(line, logFile, false);
    LogMessage(line, debugLogFile, false);
    return outputLines(runProcess(program, arguments, true, timeout, exitCode));
}

QString SystemUtils::ShellQuote(const QString &word)
{
    QString quoted = word;
    // Each quote is closed, escaped and reopened: it's becomes 'it'\''s', which a shell reads back
    // as the same single word.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString SystemUtils::CommandQuote(const QString &word)
{
    // QProcess::splitCommand reads three double quotes inside a quoted word as one literal quote.
    QString quoted = word;
    // For example, a"b becomes "a"""b", and splitCommand turns that back into a"b.
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString SystemUtils::CreateExecutableFile(const QList<myProcess> &processes)
{
    QStringList exports;
    QString pipeline;
    bool first = true;
    for (const myProcess &p : processes) {
        // Entries whose program begins with export are gathered, in their order, at the top of the
        // script, ahead of the pipeline; they take no part in it.
        if (p.program.startsWith(QLatin1String("export"))) {
            exports << p.program;
            continue;
        }
        if (!first)
            pipeline += QLatin1String(" | ");
        // Each stage is written as its program followed by its arguments joined by blanks, without
        // any quoting added here, so callers must quote words themselves (ShellQuote).
        pipeline += QStringLiteral("%1 %2").arg(p.program, p.arguments.join(' '));
        first = false;
    }

    const QString uuid = QUuid::createUuid().toString().remove('{').remove('}').remove('-');
    // Braces and dashes are removed to leave 32 hex digits, and the last 8 name the script.
    const QString path = tmpExecDir + uuid.right(8);
    QDir().mkpath(tmpExecDir);

    QString script = QStringLiteral("#!/bin/bash\n\n");
    if (!exports.isEmpty())
        script += exports.join('\n') + '\n';
    script += pipeline + '\n';
    // Each run overwrites the file with every stage's exit status, separated by blanks, in
    // pipeline order, so the status of a failing middle stage is not hidden behind the last one.
    script += QStringLiteral("echo \"${PIPESTATUS[@]}\" > ") + pipeStatus + '\n';

    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return path;
    f.write(script.toLocal8Bit());
    f.flush();
    f.close();
    f.setPermissions(QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return path;
}

void SystemUtils::MakeTmpExecDir()
{
    // mkdir fails if the directory already exists; the result is ignored, so the call can be
    // repeated.
    ExecuteCommand(QStringLiteral("mkdir ") + tmpExecDir);
}

// ---------------------------------------------------------------- process control files

void SystemUtils::createPidFile()
{
    writeWhole(PID_FILE, QString::number(QCoreApplication::applicationPid()));
}

bool SystemUtils::pidFileExists()
{
    QFile f(PID_FILE);
    if (!f.exists())
        return false;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // Anything other than a positive number is treated as no file at all.
    const qint64 pid = QString::fromLatin1(f.readAll()).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    // A stale file left by a process that has ended reports false, because ps prints nothing for a
    // pid that is not running.
    return !ExecuteCommand(QStringLiteral("ps -p %1 -o pid=").arg(pid)).trimmed().isEmpty();
}

void SystemUtils::removePidFile()
{
    QFile::remove(PID_FILE);
}

void SystemUtils::removeAbortFile()
{
    QFile::remove(ABORT_FILE);
}

bool SystemUtils::abortFileExists()
{
    return QFile::exists(ABORT_FILE);
}

bool SystemUtils::takeRunLock()
{
    // The descriptor stays open (and locked) for the rest of the process; the kernel releases the
    // lock however the engine ends, so a crashed engine never blocks the next one.
    static int lockFd = -1;
    // Later calls in the same process succeed at once without opening the file again.
    if (lockFd >= 0)
        return true;
    QDir().mkpath(QFileInfo(LOCK_FILE).absolutePath());
    // O_CLOEXEC keeps the locked descriptor out of the programs the engine starts, so they cannot
    // hold the lock after the engine ends.
    const int fd = ::open(QFile::encodeName(LOCK_FILE).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // LOCK_NB makes a lock held by another engine fail at once rather than wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd = fd;
    return true;
}

// ---------------------------------------------------------------- device, environment, network

void SystemUtils::initEvironmentVariables()
{
    // Q selects 2 (console), G selects 0 (dialog), M selects 1, and anything else, unset included,
    // selects 3; the form M and the default share one branch in UpdateGauge.
    const QByteArray type = qgetenv("GUI_TYPE");
    if (type == "Q")
        guiType = 2;
    else if (type == "G")
        guiType = 0;
    else if (type == "M")
        guiType = 1;
    else
        guiType = 3;
}

QString SystemUtils::getDeviceFromFilesystem()
{
    // The device name is whatever ahd.sh prints, with blanks trimmed; empty output gives an empty
    // name.
    return ExecuteCommand(QStringLiteral("ahd.sh"), 60000).trimmed();
}

QString SystemUtils::AdjustDeviceName(QString device, int number)
{
    // An empty device is replaced by /dev/ followed by the name reported by
    // getDeviceFromFilesystem.
    if (device.isEmpty())
        device = QStringLiteral("/dev/%1").arg(getDeviceFromFilesystem());
    return PartitionName::of(device, number);
}

void SystemUtils::RefreshNIC()
{
    ipAddress = QStringLiteral("127.0.0.1");
    myMac = QStringLiteral("00:00:00:00:00:00");
    // The loop stops at the first interface that has any address, whatever its type; myMac keeps
    // the last Ethernet address seen up to that point, or the all-zero placeholder if there was
    // none.
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (nic.isValid() && nic.type() == QNetworkInterface::Ethernet)
            myMac = nic.hardwareAddress();
        const QList<QNetworkAddressEntry> entries = nic.addressEntries();
        if (!entries.isEmpty()) {
            ipAddress = entries.first().ip().toString();
            break;
        }
    }
    LogDebug(QStringLiteral("My IP =") + ipAddress + QStringLiteral(", Address=") + myMac, false);
}

QString SystemUtils::GetLastSixofMac()
{
    if (ipAddress.isEmpty())
        RefreshNIC();
    // Removes the colons from the shared myMac in place: 00:11:22:33:44:55 becomes 001122334455,
    // and this returns 334455.
    myMac.remove(':');
    return myMac.right(6);
}

QString SystemUtils::GetMd5Sum(const QString &path, bool stoppable)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads in 4 MiB blocks, checking for a stop request before each one when stoppable is set.
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if (stoppable && abortFileExists())
            return QString();
        const qint64 n = f.read(block.data(), block.size());
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        hash.addData(block.constData(), int(n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

static QStringList mountLine(const QString &dir)
{
    // /proc/self/mounts: source, mount point (blanks escaped as \040), type, ...
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return QStringList();
    // cleanPath drops a trailing slash, and blanks are escaped the way the kernel escapes them, so
    // /mnt/my disk/ matches the entry /mnt/my\040disk.
    const QString target = QDir::cleanPath(dir).replace(' ', QLatin1String("\\040"));
    const QStringList lines = QString::fromLocal8Bit(mounts.readAll()).split('\n');
    // Scans from the last line, so when mounts are stacked on one directory, the most recent mount
    // is found.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QStringList fields = it->split(' ');
        if (fields.size() > 2 && fields[1] == target)
            return fields;
    }
    return QStringList();
}

bool SystemUtils::isMountPoint(const QString &dir)
{
    return !mountLine(dir).isEmpty();
}

QString SystemUtils::FileSystemType(const QString &partition)
{
    return runProcess(QStringLiteral("blkid"), {QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"),
                                                QStringLiteral("TYPE"), partition},
                      false, 60000).trimmed();
}

bool SystemUtils::MountPartition(const QString &partition, const QString &dir, bool readOnly)
{
    QDir().mkpath(dir);
    QString type;
    QStringList arguments{partition, dir};
    if (readOnly) {
        // A plain read-only mount of ext3/ext4 still replays a pending journal onto the
        // partition: the drive we only meant to read would change under its own image.
        type = FileSystemType(partition);
        const bool journalled = type == QLatin1String("ext3") || type == QLatin1String("ext4");
        arguments = QStringList{QStringLiteral("-o"), journalled ? QStringLiteral("ro,noload") : QStringLiteral("ro"),
                                partition, dir};
    }
    int status = -1;
    // Standard error is merged in so the failure text can be logged.
    const QString out = runProcess(QStringLiteral("mount"), arguments, true, 60000, &status);
    if (status == 0)
        return true;
    LogDebug(QStringLiteral("mount %1: %2").arg(arguments.join(' '), out.trimmed()), true);
    if (type.isEmpty())
        type = FileSystemType(partition);
    // Any other type that mount refused is left unmounted; only FAT gets a second try through
    // fusefat.
    if (type == QLatin1String("vfat") || type == QLatin1String("msdos")) {
        // fusefat writes only when asked to (rw+); "ro" also tells the kernel the mount is read-only.
        const QString mode = readOnly ? QStringLiteral("ro") : QStringLiteral("rw+");
        runProcess(QStringLiteral("fusefat"), {QStringLiteral("-o"), mode, partition, dir}, true, 60000, &status);
        LogDebug(QStringLiteral("fusefat -o %1 %2 %3: %4").arg(mode, partition, dir, QString::number(status)), true);
    }
    // The answer comes from the mount table, not from either exit status; a directory already
    // mounted by something else also reports true.
    return isMountPoint(dir);
}

void SystemUtils::UnmountPartition(const QString &dir)
{
    // The mount entry is read before unmounting, because the entry is gone once umount succeeds.
    const QStringList fields = mountLine(dir);
    runProcess(QStringLiteral("umount"), {dir}, true, 60000);
    if (fields.size() < 3 || !fields[2].startsWith(QLatin1String("fuse")))
        return;
    // A FUSE daemon finishes its writes after the unmount returns; wait until it has let go.
    for (int i = 0; i < 600; ++i) {
        int status = -1;
        runProcess(QStringLiteral("fuser"), {QStringLiteral("-s"), fields[0]}, true, 60000, &status);
        if (status != 0)
            return;
        QThread::msleep(100);
    }
    LogDebug(QStringLiteral("%1 is still busy after unmounting %2").arg(fields[0], dir), true);
}

void SystemUtils::FillErrorInfo()
{
    // Keyed by engine code; ReportFailure looks up its text here.
    ErrorDescriptions = {
        {EngineCode::NoError, QStringLiteral("No Error")},
        {EngineCode::UserAbort, QStringLiteral("User Abort Requested")},
        {EngineCode::DriveTooSmall, QStringLiteral("Drive is too small for image")},
        {EngineCode::TableNotRestored, QStringLiteral("There was a problem restoring the partition table")},
        {EngineCode::TableProblem, QStringLiteral("There is a problem with the partition table")},
        {EngineCode::FileNotFound, QStringLiteral("Could not find specified file")},
        {EngineCode::NoTargetDrive, QStringLiteral("Could not find the target drive")},
        {EngineCode::ProcessNotStarted, QStringLiteral("The process did not start")},
        {EngineCode::NtfsDirty, QStringLiteral("The NTFS Volume is dirty and has been marked for checking on next boot")},
        {EngineCode::NtfsResizeFailed, QStringLiteral("Resizing the NTFS Volume failed")},
        {EngineCode::NtfsProblem, QStringLiteral("The NTFS Volume has a problem")},
        {EngineCode::NtfsShrinkFailed, QStringLiteral("Could not shrink the NTFS Volume")},
        {EngineCode::NtfsExpandFailed, QStringLiteral("Could not expandthe NTFS Volume")},
        {EngineCode::PartitionNotFound, QStringLiteral("Could not fiind the specified partition")},
        {EngineCode::NtfsBackupFailed, QStringLiteral("Failed to backup/clone the NTFS Volume")},
        {EngineCode::NtfsRestoreFailed, QStringLiteral("Failed to restore/deploy the NTFS Volume")},
        {EngineCode::BackupFailed, QStringLiteral("Backup/Clone Failed")},
        {EngineCode::RestoreFailed, QStringLiteral("Restore/Deploy Failed")},
        {EngineCode::NtfsVolumeProblem, QStringLiteral("There is a problem with the NTFS Volume")},
        {EngineCode::ChecksumFailed, QStringLiteral("The checksum failed")},
    };
}
