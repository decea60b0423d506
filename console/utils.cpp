/*
 * Utils is the console's single command runner, created on first use and kept for the
 * application's life. Blocking and piped runs hand their work to RunCore::Run or QProcess and wait
 * in a WaitLoop; progress runs feed each output line through processLine into their Progress
 * dialog. Each progress run keeps its state in a ProgressRun on its own stack frame, and activeRun
 * points at the innermost one so UDP status lines reach it. The single background process
 * spawnProcess reports through onProcessFinished or onSpawnError. Both paths end in spawnEnded,
 * which releases a held LAN boot switch job before emitting SpawnedThreadFinished.
 */
#include "utils.h"
#include "runcore.h"

#include "constants.h"
#include "jobqueue.h"
#include "logging.h"
#include "progress.h"
#include "udpsockethandler.h"
#include "waitloop.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool Utils::debugMode = false;
bool Utils::productionMode = false;
bool Utils::dontRelease = false;

// The side log that LogMsg appends to and every run logs its command line into.
static const QString SIDE_LOG = QStringLiteral("/tmp/pxe-gui.log");
static const QString DEFAULT_STYLE_SHEET = QStringLiteral("/root/.config/default.css");
// How long a start may take: the start limit of blocking runs, the pipe's second command and
// SpawnShell.
static const int START_WAIT_MS = 30000;

Utils *Utils::GetInstance()
{
    // Built on the first call and never deleted, so the status socket opens on the first
    // GetInstance.
    static Utils *instance = new Utils();
    return instance;
}

Utils::Utils() : spawnProcess(new QProcess(this))
{
    // Status lines sent to the console from outside (127.0.0.1 only) move the progress dialog.
    statusChannel = new UdpSocketHandler(this, UdpSocketHandler::ConsolePort);
    connect(statusChannel, &UdpSocketHandler::UdpDataReady, this, &Utils::processUdpData);
    // Both streams arrive in one channel, so onProcessFinished's readAll gets them in the order
    // they were printed.
    spawnProcess->setProcessChannelMode(QProcess::MergedChannels);
    // QOverload picks the (int, ExitStatus) form of the overloaded finished signal.
    connect(spawnProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &Utils::onProcessFinished);
    connect(spawnProcess, &QProcess::errorOccurred, this, &Utils::onSpawnError);
}

// ---- blocking runs ---------------------------------------------------------------------------

QStringList Utils::toLines(const QByteArray &output)
{
    // Callers test the result for emptiness: a command that printed nothing gives no lines.
    return RunCore::SplitLines(RunCore::UpToNul(output).trimmed());
}

// Maps RunCore's end states to exit codes: FailedStart gives FailedStartCode, Interrupted gives
// InterruptedCode, and a kill at the limit or a crash gives CrashCode.
QStringList Utils::runBlocking(const QString &program, const QStringList &args, int timeoutMs, bool merged,
                               int *exitCode)
{
    RunCore::Spec spec;
    spec.program = program;
    spec.arguments = args;
    spec.timeoutMs = timeoutMs;
    spec.startTimeoutMs = START_WAIT_MS;
    spec.mergeErrors = merged;
    // Timers, painting and sockets go on; clicks and keys wait until the command is back.
    spec.wait = [](QProcess &process, int limitMs) {
        switch (WaitLoop::ForProcess(process, limitMs, QEventLoop::ExcludeUserInputEvents)) {
        case WaitLoop::Done: return RunCore::Done;
        case WaitLoop::TimedOut: return RunCore::LimitReached;
        // Any other WaitLoop outcome is reported to RunCore as GaveUp.
        default: return RunCore::GaveUp;
        }
    };
    const RunCore::Result run = RunCore::Run(spec);
    if (exitCode) {
        switch (run.ended) {
        case RunCore::Finished: *exitCode = run.exitCode; break;
        case RunCore::FailedStart: *exitCode = FailedStartCode; break;
        case RunCore::Interrupted: *exitCode = InterruptedCode; break;
        default: *exitCode = CrashCode; break;   // killed at its limit, or crashed
        }
    }
    // A run killed at its limit still gives the lines it printed; only a failed start gives none.
    return run.ended == RunCore::FailedStart ? QStringList() : toLines(run.output);
}

// A command line as QProcess reads it (double quotes group words; no shell): the program and
// its arguments. False for an empty line.
static bool splitCommandLine(const QString &commandLine, QString &program, QStringList &args)
{
    // For example, `cp "a b" c` gives program cp and arguments "a b" and c.
    args = QProcess::splitCommand(commandLine);
    if (args.isEmpty())
        return false;
    program = args.takeFirst();
    return true;
}

QStringList Utils::ExecuteShell(const QString &commandLine, int timeoutMs)
{
    QString program;
    QStringList args;
    // An empty command line runs nothing, logs nothing and gives an empty list.
    return splitCommandLine(commandLine, program, args) ? ExecuteShell(program, args, timeoutMs) : QStringList();
}

QStringList Utils::ExecuteShell(const QString &program, const QStringList &args, int timeoutMs)
{
    LogMsg((QStringList(program) + args).join(' ') + "\n");
    return runBlocking(program, args, timeoutMs, false);
}

QStringList Utils::ExecuteShellDebug(const QString &commandLine, int timeoutMs)
{
    QString program;
    QStringList args;
    return splitCommandLine(commandLine, program, args) ? ExecuteShellDebug(program, args, timeoutMs) : QStringList();
}

QStringList Utils::ExecuteShellDebug(const QString &program, const QStringList &args, int timeoutMs, int *exitCode)
{
    // The command is logged before the run and again with its output, so a command that hangs
    // still shows in the side log.
    const QString commandLine = (QStringList(program) + args).join(' ');
    LogMsg(commandLine + "\n");
    const QStringList lines = runBlocking(program, args, timeoutMs, true, exitCode);
    LogMsg(commandLine + " out:\n" + lines.join('\n') + "\n");
    return lines;
}

QStringList Utils::ExecutePipedShell(const QString &first, const QString &second, int timeoutMs)
{
    QString firstProgram, secondProgram;
    QStringList firstArgs, secondArgs;
    if (!splitCommandLine(first, firstProgram, firstArgs) || !splitCommandLine(second, secondProgram, secondArgs))
        return QStringList();
    LogMsg(first + " | " + second + "\n");
    QProcess source, sink;
    // This must be set before source starts, so its output goes straight into sink's input.
    source.setStandardOutputProcess(&sink);
    source.start(firstProgram, firstArgs);
    sink.start(secondProgram, secondArgs);
    QStringList lines;
    // A sink that never starts gives no lines; source is still killed below.
    if (sink.waitForStarted(START_WAIT_MS)) {
        // Only sink is waited for; sink is killed and given a second to end if it is still running
        // at the limit.
        if (WaitLoop::ForProcess(sink, timeoutMs, QEventLoop::ExcludeUserInputEvents) != WaitLoop::Done) {
            sink.kill();
            sink.waitForFinished(1000);
        }
        // Whatever sink printed before it ended or was killed is returned.
        lines = toLines(sink.readAllStandardOutput());
    }
    // The source is not left running once the pipe's result is taken.
    if (source.state() != QProcess::NotRunning) {
        source.kill();
        source.waitForFinished(1000);
    }
    return lines;
}

// ---- progress runs ---------------------------------------------------------------------------

int Utils::ExecuteProgressShell(const QString &commandLine, Progress *dialog, bool mergeOutput)
{
    // Unlike splitCommandLine, this splits at spaces only, with no quoting: `a  "b c"` gives a, "b
    // and c". An empty line returns FailedStartCode without opening a dialog.
    QStringList words = commandLine.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return FailedStartCode;
    const QString program = words.takeFirst();
    return ExecuteProgressShell(program, words, dialog, mergeOutput, QString());
}

// The state of one progress run; it lives on the run's own stack frame, so a run started while
// another waits (a status line, a timer) never reads or ends the other's.
struct Utils::ProgressRun {
    QProcess *process = nullptr;
    QPointer<Progress> dialog;
    bool merged = false;
    int value = 0;
    int exitCode = ResultCode::Interrupted;
    // Plain text up to a NUL byte, split at line ends only.
    LineSplitter output{LineSplitter::Latin1, false};
    LineSplitter errors{LineSplitter::Latin1, false};
};

int Utils::ExecuteProgressShell(const QString &program, const QStringList &args, Progress *dialog,
                                bool mergeOutput, const QString &envEntry, int limitMs)
{
    LogMsg(program + "\n");
    // Cleared so that a message from an earlier run is never read as this run's reason.
    lastProgressMessage.clear();
    // A dialog made here is hidden, closed and deleted at the end; a caller's dialog is left as it
    // is.
    const bool ownsDialog = dialog == nullptr;
    if (!dialog)
        dialog = new Progress(QString());
    dialog->show();

    ProgressRun run;
    run.dialog = dialog;
    run.merged = mergeOutput;
    // A run started while this one waits replaces activeRun and restores it when it ends, so
    // status datagrams always reach the innermost run.
    ProgressRun *outerRun = activeRun;
    activeRun = &run;

    RunCore::Spec spec;
    spec.program = program;
    spec.arguments = args;
    spec.timeoutMs = limitMs;   // unless limited, a run lasts as long as its work: the dialog shows it moving
    spec.mergeErrors = mergeOutput;
    // run and envEntry are taken by reference, which holds because RunCore::Run returns before
    // this frame ends.
    spec.prepare = [this, &run, &envEntry](QProcess &process) {
        run.process = &process;
        if (!envEntry.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // "LANG=C" sets LANG to "C"; an entry without "=", or one that starts with it, adds
            // nothing, though the system environment is still set explicitly.
            const int equals = envEntry.indexOf('=');
            if (equals > 0)
                environment.insert(envEntry.left(equals), envEntry.mid(equals + 1));
            process.setProcessEnvironment(environment);
        }
        connect(&process, &QProcess::readyReadStandardOutput, this, [this, &run]() {
            takeLines(&run, run.output, run.process->readAllStandardOutput(), "stdout: ");
        });
        // With merged output the errors come on standard output, so no standard-error reader is
        // connected.
        if (!run.merged)
            connect(&process, &QProcess::readyReadStandardError, this, [this, &run]() {
                takeLines(&run, run.errors, run.process->readAllStandardError(), "stdErr: ");
            });
    };
    // The technician may use the window meanwhile; only the application's end cuts the run short.
    spec.wait = [](QProcess &process, int timeoutMs) {
        // Unlike blocking runs, user input is served during this wait.
        switch (WaitLoop::ForProcess(process, timeoutMs, QEventLoop::AllEvents)) {
        case WaitLoop::Done:
            return RunCore::Done;
        case WaitLoop::TimedOut:
            return RunCore::LimitReached;
        default:
            return RunCore::GaveUp;
        }
    };
    const RunCore::Result result = RunCore::Run(spec);
    // Cleared once the run is over so that nothing reads through the pointer afterwards.
    run.process = nullptr;

    // Whatever is still buffered belongs to the run, and lines still without their line end
    // when the command ended are lines all the same.
    takeLines(&run, run.output, result.output, "stdout: ");
    takeLines(&run, run.errors, result.errors, "stdErr: ");
    // A final "42" with no line end still moves the bar to 42.
    for (LineSplitter *lines : {&run.output, &run.errors}) {
        const QString rest = lines->TakeRest();
        if (!rest.isEmpty())
            takeLine(&run, rest, lines == &run.output ? "stdout: " : "stdErr: ");
    }
    switch (result.ended) {
    case RunCore::Finished:
        run.exitCode = result.exitCode;
        break;
    case RunCore::FailedStart:
        Logging(2) << "Utils::ExecuteProgressShell could not start" << program;
        run.exitCode = FailedStartCode;
        break;
    case RunCore::Interrupted:
        // The application is quitting: the command is stopped and the run is no success.
        Logging(2) << "Utils::ExecuteProgressShell ended before" << program;
        run.exitCode = InterruptedCode;
        break;
    case RunCore::TimedOut:
        Logging(2) << "Utils::ExecuteProgressShell stopped" << program << "after" << limitMs << "ms";
        // Whole seconds only: a limit of 90500 ms reads "90 s".
        lastProgressMessage = QStringLiteral("%1 did not end within %2 s").arg(program).arg(limitMs / 1000);
        run.exitCode = TimeLimitCode;
        break;
    default:
        // A killed or crashed command never counts as a success.
        run.exitCode = CrashCode;
        break;
    }
    Logging(2) << "Utils::processFinished" << "exitCode" << run.exitCode;

    activeRun = outerRun;
    // run.dialog is a QPointer, so a dialog deleted during the run is skipped here.
    if (ownsDialog && run.dialog) {
        run.dialog->hide();
        run.dialog->close();
        run.dialog->deleteLater();
    }
    return run.exitCode;
}

void Utils::takeLines(ProgressRun *run, LineSplitter &lines, const QByteArray &chunk, const char *prefix)
{
    for (const QString &line : lines.Feed(chunk))
        takeLine(run, line, prefix);
}

void Utils::takeLine(ProgressRun *run, const QString &line, const char *prefix)
{
    DebugLog(QString::fromLatin1(prefix) + line);
    processLine(run, line);
}

// `  "Copying" ` gives Copying; text not starting with a quote is only trimmed.
QString Utils::TrimQuotes(QString text)
{
    text = text.trimmed();
    if (text.startsWith('"')) {
        text.remove(0, 1);
        const int last = text.lastIndexOf('"');
        if (last >= 0)
            text.remove(last, 1);
    }
    return text;
}

void Utils::ProcessLine(QString line)
{
    // With no progress run active, run is null: the bar value goes to idleProgressValue and no
    // message is recorded.
    processLine(activeRun, line);
}

// Prefixes are tested in order, so a line such as "XXX checkpoint" sets the message and does not
// move the bar.
void Utils::processLine(ProgressRun *run, QString line)
{
    line = line.trimmed();
    if (line.contains('\n'))
        line = line.replace('\n', ' ').trimmed();
    if (line.isEmpty())
        return;
    line.remove('"');
    Progress *dialog = run ? run->dialog.data() : nullptr;
    // The bar count is kept per run, so checkpoints of a nested run never add to the outer run's
    // bar.
    int &progressValue = run ? run->value : idleProgressValue;
    if (line.startsWith(QLatin1String("XXX"))) {
        // Every "XXX" in the line is removed, not only the leading one.
        line = line.remove(QStringLiteral("XXX")).trimmed();
        if (!line.isEmpty() && run)
            lastProgressMessage = TrimQuotes(line);
        if (!line.isEmpty() && dialog)
            dialog->setLabel(TrimQuotes(line));
    } else if (line.startsWith(QLatin1String("YYY"))) {
        line.remove(QStringLiteral("YYY"));
        if (dialog)
            dialog->appendLabel(QStringLiteral("   ") + TrimQuotes(line));
    } else if (line.startsWith(QLatin1String("TTT"))) {
        line.remove(QStringLiteral("TTT"));
        if (dialog)
            dialog->SetTitleLabel(TrimQuotes(line));
    } else if (line.startsWith(QLatin1String("LLL"))) {
        line.remove(QStringLiteral("LLL"));
        // Written as it stands after the prefix is removed, so a leading space is kept.
        Logging(2) << line;
    } else if (line.contains(QLatin1String("checkpoint"))) {
        ++progressValue;
        if (dialog)
            dialog->setProgress(progressValue);
    } else {
        bool number = false;
        // The whole line must be a number: "42" sets the bar to 42, while "42%" is ignored. The
        // value is absolute, so the bar can move back, and later checkpoints count up from it.
        const int value = line.toInt(&number, 10);
        if (number) {
            progressValue = value;
            if (dialog)
                dialog->setProgress(value);
        }
    }
}

void Utils::processUdpData(const QStringList &lines)
{
    for (const QString &line : lines) {
        DebugLog(QStringLiteral("udp: ") + line);
        ProcessLine(line);
    }
}

// ---- asynchronous runs -----------------------------------------------------------------------

bool Utils::SpawnShell(const QString &program, const QStringList &args)
{
    // Nothing is logged or reset for a refused command, and no signal follows it.
    if (spawnProcess->state() != QProcess::NotRunning) {
        // The running command (a LAN boot switch half way) is never stopped for another.
        Logging(2) << "Utils::SpawnShell refused" << program << "while" << spawnProcess->program() << "runs";
        return false;
    }
    // Reset before the start so a reader sees -1 and no output until the end.
    spawnExitCode = -1;
    spawnOutput.clear();
    LogMsg(program + ' ' + args.join(' ') + "\n");
    spawnProcess->start(program, args);
    // The wait blocks without an event loop; true is returned even when the start fails, since
    // onSpawnError then sends the signal.
    spawnProcess->waitForStarted(START_WAIT_MS);
    return true;
}

void Utils::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    // Text up to the first NUL byte, read as UTF-8.
    const QByteArray output = RunCore::BeforeNul(spawnProcess->readAll());
    spawnOutput = QString::fromUtf8(output);
    // A crash gives CrashCode, whatever exit code came with it.
    spawnEnded(status == QProcess::CrashExit ? CrashCode : exitCode);
}

void Utils::onSpawnError(QProcess::ProcessError error)
{
    // Crashes and the other errors are followed by finished and reach onProcessFinished; only a
    // failed start is handled here.
    if (error != QProcess::FailedToStart)
        return;
    // Without this the caller would wait for a finish that never comes.
    spawnOutput = spawnProcess->errorString();
    Logging(2) << "Utils::SpawnShell could not start" << spawnProcess->program() << spawnOutput;
    spawnEnded(FailedStartCode);
}

void Utils::spawnEnded(int exitCode)
{
    spawnExitCode = exitCode;
    // The LAN boot switch job is released before the signal, so a slot reacting to it can take the
    // drive again.
    if (spawnHoldsPxeSwitch) {
        spawnHoldsPxeSwitch = false;
        JobQueue::ReleaseDrive(PXE_SWITCH_JOB);
    }
    emit SpawnedThreadFinished(spawnExitCode);
}

// ---- watched runs ----------------------------------------------------------------------------

QProcess *Utils::CreateWatchedProcess(QObject *owner)
{
    // The process is owned by owner and deleted with it.
    return new QProcess(owner);
}

void Utils::StartWatchedProcess(QProcess *process, const QString &program, const QStringList &args)
{
    LogMsg(program + ' ' + args.join(' ') + "\n");
    // Opened read-write so the owner can also write to the command's input.
    process->start(program, args, QIODevice::ReadWrite);
}

// ---- busy marker, side logs, start-up helpers ------------------------------------------------

void Utils::setBusyFlag()
{
    // The marker holds the process id as decimal text, replacing earlier content.
    WriteFile(RCV_PID, QByteArray::number(QCoreApplication::applicationPid()));
}

void Utils::clearBusyFlag()
{
    if (QFile::exists(RCV_PID))
        QFile::remove(RCV_PID);
}

void Utils::InitLogger(int level)
{
    Logging::GetInstance(level, false);
}

QStringList Utils::GetCmdLineOptions()
{
    QFile file(QStringLiteral("/proc/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    // /proc/cmdline is split at single spaces, so a double space gives an empty entry.
    const QByteArray text = RunCore::BeforeNul(file.readAll().trimmed());
    return QString::fromLatin1(text).split(' ');
}

void Utils::UpdateDefaultFontSize(int points, const QString &styleSheetPath)
{
    const QString message = QStringLiteral("UpdateDefaultFontSize %1").arg(points);
    LogMsg(message);
    Logging(2) << message;
    const QString path = styleSheetPath.isEmpty() ? DEFAULT_STYLE_SHEET : styleSheetPath;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The sheet is read in full first; when it cannot be opened for writing, the file is left
    // untouched.
    QString sheet = QString::fromLatin1(file.readAll());
    file.close();
    Logging(2) << "Opened" << path << " for read";
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Logging(2) << "Opened" << path << " for Write";
        // With points 16, "font: 63 12pt" becomes "font: 63 16pt"; font rules of any other form
        // stay as they are.
        static const QRegularExpression fontRule(QStringLiteral("font: 63 [0-9]+pt"));
        sheet.replace(fontRule, QStringLiteral("font: 63 %1pt").arg(points));
        file.write(sheet.toLatin1());
        file.flush();
        file.close();
        for (const QString &line : sheet.split('\n'))
            if (line.contains(QLatin1String("font:")))
                qDebug() << line;
    }
    // Reached only when the file could be read, whether or not the write succeeded.
    ExecuteShell(QStringLiteral("sync"), 60000);
}

void Utils::SetDefaultStyleSheet(QWidget *widget, const QString &styleSheetPath)
{
    QFile file(styleSheetPath.isEmpty() ? DEFAULT_STYLE_SHEET : styleSheetPath);
    // A null widget or an unreadable sheet leaves the widget's style as it was.
    if (!widget || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray sheet = RunCore::BeforeNul(file.readAll());
    widget->setStyleSheet(QString::fromLatin1(sheet));
}

void Utils::LogMsg(const QString &text, bool alsoMainLog)
{
    // No line end is added here, so callers end their own text; characters outside Latin-1 become
    // "?".
    WriteFile(SIDE_LOG, text.toLatin1(), true);
    if (alsoMainLog)
        Logging(2) << text;
}

void Utils::DebugLog(const QString &text)
{
    WriteFile(DBG_FILE, (text + "\n").toLatin1(), true);
}

void Utils::RemoveDebugLog()
{
    QFile::remove(DBG_FILE);
}

bool Utils::WriteFile(const QString &path, const QByteArray &content, bool append)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)))
        return false;
    // False on an open failure or a short write.
    return file.write(content) == content.size();
}

QByteArray Utils::ReadFileHead(const QString &path, int maxBytes)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
    // refuses anything that is not a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray data;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        data.resize(maxBytes);
        // One read of at most maxBytes, which may return fewer bytes.
        const ssize_t got = ::read(fd, data.data(), size_t(maxBytes));
        // A failed read (-1) or an empty file gives an empty array.
        data.resize(got > 0 ? int(got) : 0);
    }
    ::close(fd);
    return data;
}

// ---- LAN boot state --------------------------------------------------------------------------

bool Utils::GetPxeSwitchEnabled()
{
    const QStringList lines = ExecuteShell(QStringLiteral("get_pxeswitch.sh"), 60000);
    for (const QString &line : lines)
        qDebug() << line;
    // The state is in the second output line: fewer than two lines counts as disabled.
    if (lines.size() < 2)
        return false;
    return lines.at(1).contains(QLatin1String("enabled"));
}

bool Utils::CheckPxeStatus()
{
    const QStringList lines = ExecuteShell(QStringLiteral("get_pxeswitch.sh"), 60000);
    // An empty output gives an empty first line, which returns true.
    return !lines.value(0).toLower().contains(QLatin1String("unknown"));
}
