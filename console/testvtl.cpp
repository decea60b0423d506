/*
 * A test bench window for the engine program, with one QProcess serving every run: single runs
 * from the mode box and image name, or a CSV list whose lines run one after another, each waited
 * for in a nested WaitLoop. A timer re-reads the task, status and two log files into the panes.
 * Before an engine run the drive is taken from JobQueue, and holdsDrive records that, so a
 * question or list that already holds it goes on without taking it again. OnFinished and
 * OnErrorOccurred end a run through runEnded, which gives the drive back unless a list runs,
 * re-enables the buttons and ends a pending wait. Cancel only touches an abort file for the engine
 * to see.
 */
#include "testvtl.h"
#include "ui_testvtl.h"

#include "constants.h"
#include "jobqueue.h"
#include "resultcodes.h"
#include "utils.h"
#include "waitloop.h"
#include "runcore.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QTextCursor>
#include <QTimer>

// on_buttonBox_accepted compares the current text with these exact strings, so renaming an entry
// here without changing those comparisons leaves that mode doing nothing.
const QStringList TestVtl::cbxOptions = {QStringLiteral("Restore"), QStringLiteral("Backup"), QStringLiteral("Clone"),
                                         QStringLiteral("Deploy"), QStringLiteral("Analyze"), QStringLiteral("Show Table")};
// startRun compares the program with ENGINE to decide whether the drive must be taken, so the
// sound script runs without it.
const QString TestVtl::ENGINE = QStringLiteral("vaultine");
const QString TestVtl::ABORT_COMMAND = QStringLiteral("touch /tmp/abort-vtl");
const QString TestVtl::REGRESSION_LOG = QStringLiteral("/var/log/regression.log");
const QString TestVtl::LOG_COPY_ROOT = QStringLiteral("/mnt/smb/DEBUG/");

// Both logs are polled into the panes and copied to the share after each list line.
static const QString RECOVERY_LOG = QStringLiteral("/var/log/recovery.log");
static const QString DEBUG_LOG = QStringLiteral("/var/log/vtl_debug.log");
static const QString SOUND_SCRIPT = QStringLiteral("/test/play-snd.sh");
static const QString IMAGE_FOLDER = QStringLiteral("/mnt/smb/");
static const int START_WAIT_MS = 30000;
// A limit in milliseconds for ExecuteShell: getmac, which, mkdir and the abort command each get at
// most 30 s.
static const int COMMAND_WAIT_MS = 30000;
// Backups and restores show the logs tab; analyze and show-table runs show the output tab, where
// the engine's own lines go.
static const int TAB_LOGS = 1;
static const int TAB_OUTPUT = 2;

// The same name goes to JobQueue::TakeDrive and JobQueue::ReleaseDrive, so the two calls match.
static const QString BENCH_JOB = QStringLiteral("The engine test bench");

TestVtl::TestVtl(QWidget *parent) : QWidget(parent), ui(new Ui::TestVtl)
{
    ui->setupUi(this);
    ui->cbxSelectMode->addItems(cbxOptions);
    ui->cbxSelectMode->setCurrentIndex(0);
    // The folder comes from the form's preset text; with nameFilters still empty, UpdateDirectory
    // lists every entry in it.
    imageDir.setPath(ui->leDirName->text());
    UpdateDirectory();

    // LogPrep overwrites these two with the chosen mode, and the poll then shows it in leTask and
    // leStatus.
    taskFile = RCV_TASK_FILE;
    statusFile = RCV_STATUS_FILE;
    watchedFiles = QStringList{RCV_TASK_FILE, RCV_STATUS_FILE, RECOVERY_LOG, DEBUG_LOG};
    watchTimer = new QTimer(this);
    connect(watchTimer, &QTimer::timeout, this, &TestVtl::OnTimerTimeout);
    // Polling, rather than watching, also covers files that do not exist yet: a missing file
    // simply shows as empty.
    watchTimer->start(500);

    engineProcess = Utils::CreateWatchedProcess(this);
    connect(engineProcess, &QProcess::readyReadStandardError, this, &TestVtl::OnErrorDataAvailable);
    connect(engineProcess, &QProcess::readyReadStandardOutput, this, &TestVtl::OnDataAvailable);
    connect(engineProcess, &QProcess::errorOccurred, this, &TestVtl::OnErrorOccurred);
    // QProcess::finished is overloaded, hence the QOverload to pick the (int, ExitStatus) one.
    connect(engineProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &TestVtl::OnFinished);
    connect(engineProcess, &QProcess::started, this, &TestVtl::OnStarted);
}

TestVtl::~TestVtl()
{
    // A list line still waiting in ExecuteAndWait is let go first, and a drive still held goes
    // back to the queue.
    if (runWait)
        runWait->Finish();
    releaseDrive();
    // The process object goes after the form: nothing it reports may reach the panes then.
    engineProcess->disconnect(this);
    delete ui;
}

// ---- helpers ---------------------------------------------------------------------------------

QString TestVtl::ExecuteCmd(const QString &command)
{
    // Every line the command printed, joined; an empty string when it printed nothing, which
    // ProcessTestFile uses to tell whether the sound script is present.
    return Utils::ExecuteShell(command, COMMAND_WAIT_MS).join('\n');
}

void TestVtl::LogDebug(const QString &text)
{
    ui->pteOutput->appendPlainText(text);
}

void TestVtl::WriteToFile(const QString &path, const QString &text, bool append)
{
    // A newline is always added; append false truncates the file first.
    Utils::WriteFile(path, (text + "\n").toUtf8(), append);
}

void TestVtl::LogPrep(const QString &text)
{
    WriteToFile(taskFile, text, false);
    WriteToFile(statusFile, text, false);
}

QString TestVtl::GetFileContents(const QString &path)
{
    // A missing or unreadable file reads as an empty string; the content is cut at the first NUL
    // byte, so the comparison in OnFileChanged sees only the text before it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray content = RunCore::BeforeNul(file.readAll());
    return QString::fromUtf8(content);
}

QString TestVtl::GetDate()
{
    // A bracketed local time stamp followed by a space, put in front of each regression log entry.
    return QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
}

QString TestVtl::TypeWord(const QString &image)
{
    // The engine's type word is the extension after the last dot: "/mnt/smb/a.bim" gives "bim". A
    // name without a dot ("disk") comes back whole, since lastIndexOf gives -1 and mid(0) is the
    // whole name; an empty name ("/mnt/smb/") or one ending in a dot gives "bin".
    const QString name = QFileInfo(image).fileName();
    if (name.isEmpty() || name.endsWith('.'))
        return QStringLiteral("bin");
    return name.mid(name.lastIndexOf('.') + 1);
}

QString TestVtl::OperationLetter(const QString &field)
{
    // "-R" gives "r" and "--b" gives "b" (every dash is removed once the field starts with one);
    // "r-x" keeps its dash.
    QString letter = field.toLower();
    if (letter.startsWith('-'))
        letter.remove('-');
    return letter;
}

QString TestVtl::OperationName(const QString &letter)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("r"), QStringLiteral("Restore")}, {QStringLiteral("b"), QStringLiteral("Backup")},
        {QStringLiteral("c"), QStringLiteral("Clone")},   {QStringLiteral("d"), QStringLiteral("Deploy")},
        {QStringLiteral("a"), QStringLiteral("Analyze")}, {QStringLiteral("s"), QStringLiteral("Show")},
        {QStringLiteral("t"), QStringLiteral("Trash")},   {QStringLiteral("p"), QStringLiteral("Play Sound")}};
    // A letter outside these eight gives an empty string, which runListLine treats as an unknown
    // operation.
    return names.value(letter);
}

QString TestVtl::LogFolderName(const QString &getmacOutput)
{
    // The name becomes one folder below the share's DEBUG folder: a "/" or ".." in what getmac
    // printed must not place the copies anywhere else.
    QString name;
    // For example "00:1A:2B:3C:4D:5E\n" is kept as "00:1A:2B:3C:4D:5E", while "../x y" becomes
    // "xy"; the dots, slash and space are dropped.
    for (const QChar c : getmacOutput.trimmed()) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ':' || u == '-' || u == '_')
            name += c;
    }
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

bool TestVtl::ImageSetExists(const QString &folder, const QString &name)
{
    // Hidden files count too. For name "a.bim" the set exists if the folder holds "a.bim",
    // "a.bim.gptb", anything starting with "a.bim.p", or a name exactly four characters longer
    // that starts with "a.bim.0", such as "a.bim.001".
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &file : files) {
        if (file == name || file == name + QStringLiteral(".gptb") || file.startsWith(name + QStringLiteral(".p")))
            return true;
        if (file.size() == name.size() + 4 && file.startsWith(name + QStringLiteral(".0")))
            return true;
    }
    return false;
}

void TestVtl::appendListStatus(const QString &text)
{
    // Plain text always: a list line is never read as markup.
    QTextCursor cursor(ui->teListStatus->document());
    cursor.movePosition(QTextCursor::End);
    // A new block only after existing text, so the first line does not begin with an empty one.
    if (!ui->teListStatus->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
}

bool TestVtl::HasRun() const
{
    // Single runs started by SpawnProcess never set busy; they count only through the process
    // state. PxeClient::openBench uses this to show the running bench again instead of building a
    // new one.
    return listRunning || busy || engineProcess->state() != QProcess::NotRunning;
}

bool TestVtl::takeDrive()
{
    // A run of this bench that holds the drive is still on its way: no second one beside it.
    QString refusal;
    // This bench's own hold is checked first, so a second request gets its own message, not the
    // queue's busy text naming this very bench.
    if (holdsDrive)
        refusal = QStringLiteral("An engine run is still in progress; request ignored");
    else if (!JobQueue::TakeDrive(BENCH_JOB))
        refusal = QStringLiteral("Refused: ") + JobQueue::BusyText();
    if (!refusal.isEmpty()) {
        LogDebug(refusal);
        // Only a list reports the refusal in the list pane; a single run reports it in the output
        // pane alone.
        if (listRunning)
            appendListStatus(QStringLiteral("List not started: ") + refusal + "\n");
        return false;
    }
    holdsDrive = true;
    return true;
}

void TestVtl::releaseDrive()
{
    // Safe to call twice: runEnded, SpawnProcess, the question handlers and the destructor may
    // each reach it, and only the first call releases.
    if (!holdsDrive)
        return;
    holdsDrive = false;
    JobQueue::ReleaseDrive(BENCH_JOB);
}

bool TestVtl::startRun(const QString &program, const QStringList &args)
{
    // The order is quitting, then process busy, then the drive, so a refused request never takes
    // the drive.
    if (WaitLoop::Quitting()) {
        LogDebug(QStringLiteral("The console is quitting; request ignored"));
        return false;
    }
    // One process object serves every run: a second request while one runs is not queued.
    if (engineProcess->state() != QProcess::NotRunning) {
        LogDebug(QStringLiteral("An engine run is still in progress; request ignored"));
        return false;
    }
    // The engine writes the drive: not while the console runs another drive job. A run whose
    // question or list already holds the drive goes on with it.
    if (program == ENGINE && !holdsDrive && !takeDrive())
        return false;
    // The leftovers of the last run are thrown away, so its unfinished line cannot join the first
    // line of this one.
    startFailed = false;
    errorLines.TakeRest();
    outputLines.TakeRest();
    Utils::StartWatchedProcess(engineProcess, program, args);
    return true;
}

void TestVtl::runEnded()
{
    // A list holds the drive from its first line to its last.
    if (!listRunning)
        releaseDrive();
    ui->buttonBox->setEnabled(true);
    // runWait is set only while ExecuteAndWait waits; for a single run from SpawnProcess it is
    // null and nothing waits.
    if (runWait)
        runWait->Finish();
}

// ---- running the engine ----------------------------------------------------------------------

void TestVtl::SpawnProcess(const QString &program, const QStringList &args)
{
    LogDebug(program + ' ' + args.join(' '));
    // The command line is logged before the attempt, so a refusal shows right after what was
    // refused.
    if (!startRun(program, args)) {
        // What the question took goes back, never what a run still going holds.
        if (engineProcess->state() == QProcess::NotRunning)
            releaseDrive();
        ui->buttonBox->setEnabled(true);
    }
}

bool TestVtl::ExecuteAndWait(const QString &program, const QStringList &args)
{
    // Returns false only when the run was refused or never started; otherwise true, with
    // runSucceeded and lastExitCode telling how it ended.
    if (!startRun(program, args)) {
        // A refused run is a failed one, never the last run's result.
        runSucceeded = false;
        lastExitCode = ResultCode::DriveBusy;
        return false;
    }
    // OnFinished overwrites this; it stays true only if the wait ends first, and then the outcome
    // check below clears it.
    runSucceeded = true;
    // From here on the panes are polled once a second.
    watchTimer->start(1000);
    busy = true;
    // AllEvents keeps the bench usable during the wait, so Cancel and Close still reach
    // on_buttonBox_clicked.
    WaitLoop wait(QEventLoop::AllEvents);
    // Lets runEnded and the destructor end this wait.
    runWait = &wait;
    const WaitLoop::Outcome outcome = wait.Wait();
    runWait = nullptr;
    busy = false;
    if (startFailed) {
        // A run that never started is a failure with a code of its own, not the last run's.
        runSucceeded = false;
        lastExitCode = ResultCode::FailedStart;
        return false;
    }
    // The wait ended before the process did, for example because the console is quitting; the run
    // did start, so the result is still true, with the interrupted code.
    if (outcome != WaitLoop::Done) {
        runSucceeded = false;
        lastExitCode = ResultCode::Interrupted;
    }
    return true;
}

void TestVtl::takeOutput(LineSplitter &lines, const QByteArray &bytes)
{
    // Feed returns only whole lines; an unfinished tail stays in the splitter until more bytes
    // come or OnFinished takes it.
    for (const QString &line : lines.Feed(bytes))
        LogDebug(line);
}

void TestVtl::OnDataAvailable()
{
    takeOutput(outputLines, engineProcess->readAllStandardOutput());
}

void TestVtl::OnErrorDataAvailable()
{
    takeOutput(errorLines, engineProcess->readAllStandardError());
}

void TestVtl::OnStarted()
{
    LogDebug(QStringLiteral("Process Started"));
}

void TestVtl::OnErrorOccurred(QProcess::ProcessError error)
{
    LogDebug(QStringLiteral("ERROR REPORTED %1").arg(int(error)));
    // Other errors, such as a crash, are only logged here: a finish follows them and ends the run.
    if (error == QProcess::FailedToStart) {
        // No finish follows a failed start: the run ends here.
        startFailed = true;
        runEnded();
    }
}

void TestVtl::OnFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Output still unread is drained before the rests are taken, so the last lines keep their
    // order.
    OnDataAvailable();
    OnErrorDataAvailable();
    // The run is over: what it printed last without a line end is a line all the same.
    for (LineSplitter *lines : {&outputLines, &errorLines}) {
        const QString rest = lines->TakeRest();
        if (!rest.isEmpty())
            LogDebug(rest);
    }

    // The second number is 0 for a normal exit and 1 for a crash.
    LogDebug(QStringLiteral("Finished %1 %2").arg(exitCode).arg(exitStatus == QProcess::NormalExit ? 0 : 1));
    // A crash counts as a failure even if its exit code is 0.
    runSucceeded = exitCode == 0 && exitStatus == QProcess::NormalExit;
    busy = false;
    lastExitCode = exitCode;
    runEnded();
}

// ---- status panes ----------------------------------------------------------------------------

void TestVtl::OnTimerTimeout()
{
    for (const QString &path : qAsConst(watchedFiles))
        OnFileChanged(path);
}

void TestVtl::OnFileChanged(const QString &path)
{
    const QString content = QFile::exists(path) ? GetFileContents(path) : QString();
    QPlainTextEdit *pane = nullptr;
    QLineEdit *line = nullptr;
    // The first match wins, so the order of the tests decides the pane: "/var/log/vtl_debug.log"
    // reaches the debug pane through "vtl".
    if (path.contains(QLatin1String("recovery")))
        pane = ui->pteRcvLog;
    else if (path.contains(QLatin1String("vtl")))
        pane = ui->pteDebugLog;
    else if (path.contains(QLatin1String("task")))
        line = ui->leTask;
    else if (path.contains(QLatin1String("status")))
        line = ui->leStatus;

    if (pane) {
        if (content.isEmpty()) {
            pane->clear();
        } else if (content != pane->toPlainText()) {
            pane->clear();
            pane->appendPlainText(content);
        }
    } else if (line && line->text() != content) {
        line->setText(content);
    }
}

void TestVtl::UpdateDirectory()
{
    ui->pteInfo->clear();
    // Empty filters list every entry; otherwise only names matching one of the comma-separated
    // patterns.
    imageDir.setNameFilters(nameFilters);
    const QStringList entries = imageDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    ui->pteInfo->appendPlainText(entries.join('\n'));
}

// ---- single runs -----------------------------------------------------------------------------

void TestVtl::on_buttonBox_accepted()
{
    const QString mode = ui->cbxSelectMode->currentText();
    LogPrep(mode);
    // Show Table needs no image name, so it runs before the name is checked.
    if (mode == QLatin1String("Show Table")) {
        ShowCurrentPartitionTable();
        ui->buttonBox->setEnabled(true);
        return;
    }
    const QString image = ui->leFIleName->text();
    // An empty name, or a folder (trailing slash), runs the list file instead if one is given;
    // otherwise nothing runs.
    if (image.isEmpty() || image.endsWith('/')) {
        if (!ui->leTestFile->text().isEmpty())
            ProcessTestFile();
        return;
    }
    if (mode == QLatin1String("Backup"))
        BackupImage(false);
    else if (mode == QLatin1String("Clone"))
        BackupImage(true);
    else if (mode == QLatin1String("Deploy"))
        RestoreImage(true);
    else if (mode == QLatin1String("Restore"))
        RestoreImage(false);
    else if (mode == QLatin1String("Analyze"))
        AnalyzeImage();
}

void TestVtl::BackupImage(bool clone)
{
    // The run is one job from its question on.
    ui->buttonBox->setEnabled(false);
    // The drive is taken before the question is asked, so no other job can start while it is open;
    // every way out without a run gives it back.
    if (!takeDrive()) {
        ui->buttonBox->setEnabled(true);
        return;
    }
    const QString image = ui->leFIleName->text();
    if (QFileInfo::exists(image)) {
        QMessageBox question(this);
        question.setText(image + QStringLiteral(" Exists"));
        question.setInformativeText(QStringLiteral("Do you want to Over Write?  Existing image will be replaced.\n") +
                                    QStringLiteral("NTFS image will %1be resized if found").arg(clone ? QString() : QStringLiteral("not ")));
        question.setStandardButtons(QMessageBox::Ok | QMessageBox::No);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() == QMessageBox::No) {
            releaseDrive();
            ui->buttonBox->setEnabled(true);
            return;
        }
    }
    // For example, cloning "/mnt/smb/a.bim" runs: vaultine -c bim /mnt/smb/a.bim.
    SpawnProcess(ENGINE, {clone ? QStringLiteral("-c") : QStringLiteral("-b"), TypeWord(image), image});
    ui->tabWidget->setCurrentIndex(TAB_LOGS);
}

void TestVtl::RestoreImage(bool deploy)
{
    ui->buttonBox->setEnabled(false);
    const QString image = ui->leFIleName->text();
    // The drive is tried only for an image that exists; a missing one ends here and takes nothing.
    if (!QFileInfo::exists(image) || !takeDrive()) {
        ui->buttonBox->setEnabled(true);
        return;
    }
    QMessageBox question(this);
    question.setText(QStringLiteral("Restoring Image"));
    question.setInformativeText(QStringLiteral("Do you want to restore ") + image +
                                QStringLiteral("\n Partition table will %1be reordered").arg(deploy ? QString() : QStringLiteral("not ")));
    question.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    question.setDefaultButton(QMessageBox::Yes);
    if (question.exec() == QMessageBox::No) {
        releaseDrive();
        ui->buttonBox->setEnabled(true);
        return;
    }
    SpawnProcess(ENGINE, {deploy ? QStringLiteral("-d") : QStringLiteral("-r"), TypeWord(image), image});
    ui->tabWidget->setCurrentIndex(TAB_LOGS);
}

void TestVtl::AnalyzeImage()
{
    // The type word is always "bim" here; startRun takes the drive, since the program is ENGINE.
    SpawnProcess(ENGINE, {QStringLiteral("-a"), QStringLiteral("bim"), ui->leFIleName->text()});
    ui->tabWidget->setCurrentIndex(TAB_OUTPUT);
}

void TestVtl::ShowCurrentPartitionTable()
{
    // The engine shows the drive's table and ignores the name.
    SpawnProcess(ENGINE, {QStringLiteral("-s"), QStringLiteral("bim"), QStringLiteral("/tmp/part-tbl.bim")});
    ui->tabWidget->setCurrentIndex(TAB_OUTPUT);
}

// ---- list runs -------------------------------------------------------------------------------

void TestVtl::ProcessTestFile()
{
    // The whole list is one job on the drive.
    listRunning = true;
    // listRunning is set first, so a refusal is also written to the list pane.
    if (!takeDrive()) {
        listRunning = false;
        return;
    }
    // The unit's address names the share folder for this list's log copies.
    unitMac = ExecuteCmd(QStringLiteral("getmac")).trimmed();

    QFile regressionLog(REGRESSION_LOG);
    if (regressionLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
        regressionLog.write((GetDate() + QStringLiteral(" Start processing CSV File\n")).toUtf8());
        regressionLog.flush();
    }
    // When the shell finds the script, which prints its path; empty output means no sound support.
    const bool soundSupport = !ExecuteCmd(QStringLiteral("which play-snd.sh")).isEmpty();
    QStringList failedLines;

    QFile listFile(ui->leTestFile->text());
    // A list file that cannot be opened runs nothing; the drive is still given back below.
    if (listFile.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(listFile.readAll());
        listFile.close();
        appendListStatus(text);
        appendListStatus(QStringLiteral("Starting to process specified images\n"));
        ui->tabWidget->setCurrentIndex(TAB_LOGS);

        // Blank lines, including a trailing one, have fewer than three fields and are skipped by
        // runListLine.
        for (const QString &line : text.split('\n')) {
            // The program is quitting: no further line starts.
            if (WaitLoop::Quitting()) {
                appendListStatus(QStringLiteral("List stopped: the console is quitting\n"));
                break;
            }
            runListLine(line, regressionLog, soundSupport, failedLines);
        }

        const QString summary = QStringLiteral("Process complete of specified images\n") +
                                QStringLiteral("Command lines with issues") + failedLines.join('\n') + "\n";
        if (regressionLog.isOpen())
            regressionLog.write((GetDate() + QStringLiteral(" --- ") + summary + "\n").toUtf8());
    }
    if (regressionLog.isOpen()) {
        regressionLog.flush();
        regressionLog.close();
    }
    // Cleared first, since runEnded leaves the drive held only while a list runs.
    listRunning = false;
    releaseDrive();
}

void TestVtl::runListLine(const QString &line, QFile &regressionLog, bool soundSupport, QStringList &failedLines)
{
    auto regression = [&regressionLog](const QString &text) {
        if (regressionLog.isOpen()) {
            regressionLog.write((GetDate() + text + "\n").toUtf8());
            regressionLog.flush();
        }
    };

    // Comments and short lines.
    if (line.startsWith('#'))
        return;
    // For example "-R, bim, /mnt/smb/a.bim" gives three trimmed fields and letter "r"; the fields
    // themselves, "-R" included, go to the engine as its arguments.
    QStringList fields = line.trimmed().split(',');
    if (fields.size() < 3)
        return;
    for (QString &field : fields)
        field = field.trimmed();
    const QString letter = OperationLetter(fields.at(0));
    const QString path = fields.at(2);
    const QFileInfo image(path);
    const QString fileName = image.fileName();

    // Unknown operations.
    const QString name = OperationName(letter);
    if (name.isEmpty()) {
        emit PostStatusMessage(QStringLiteral("Unknown parameter first parameter %1").arg(letter));
        return;
    }
    // An image that failed before: only deleting it still runs.
    if (letter != QLatin1String("t")) {
        // Matched as a substring: once "disk1.bim" has failed, "disk1" is stored, and later lines
        // for "disk1.bim" or "disk10.bim" are skipped; delete lines ("t") still run.
        for (const QString &failed : qAsConst(failedNames))
            if (fileName.contains(failed))
                return;
    }
    // Restoring needs the set.
    if ((letter == QLatin1String("r") || letter == QLatin1String("d")) && !ImageSetExists(image.path(), fileName))
        return;

    // Announce the line.
    const QString label = fields.at(1).contains(QLatin1String("bim")) ? QStringLiteral("Compressed") : QStringLiteral("Binary");
    emit PostStatusMessage(QStringLiteral("%1 %2 %3").arg(name, label, path));
    regression(QStringLiteral(" --- ") + line);
    appendListStatus(name + QStringLiteral(": ") + fields.join(' '));

    // Run it; a sound without sound support runs nothing and counts as started.
    bool started = true;
    // The sound script is not ENGINE, so it takes no drive, and it gets no arguments.
    if (letter == QLatin1String("p")) {
        if (soundSupport)
            started = ExecuteAndWait(SOUND_SCRIPT, QStringList());
    } else {
        started = ExecuteAndWait(ENGINE, fields);
    }
    // A refused or unstarted run counts as a failed line.
    const bool succeeded = started && runSucceeded;
    appendListStatus(QStringLiteral("%1: completed %2\n").arg(name, succeeded ? QStringLiteral("Success") : QStringLiteral("FAILURE")));

    // The engine's logs of this line, on the share.
    const QString folder = LOG_COPY_ROOT + LogFolderName(unitMac);
    Utils::ExecuteShell(QStringLiteral("mkdir"), {QStringLiteral("-p"), folder}, COMMAND_WAIT_MS);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd-hhmmss"));
    // Two lines for the same image may end in the same second: each keeps copies of its own.
    QString copy = QStringLiteral("%1/%2_%3").arg(folder, fileName, stamp);
    // When "X_stamp.log" or "X_stamp_vtl.log" already exists, "X_stamp-1" is tried, then "-2", and
    // so on.
    for (int n = 1; QFile::exists(copy + QStringLiteral(".log")) || QFile::exists(copy + QStringLiteral("_vtl.log")); ++n)
        copy = QStringLiteral("%1/%2_%3-%4").arg(folder, fileName, stamp).arg(n);
    if (QFile::exists(RECOVERY_LOG))
        QFile::copy(RECOVERY_LOG, copy + QStringLiteral(".log"));
    if (QFile::exists(DEBUG_LOG))
        QFile::copy(DEBUG_LOG, copy + QStringLiteral("_vtl.log"));

    // A failed line keeps the image's later lines from running.
    if (!succeeded) {
        // baseName stops at the first dot: "a.bim" stores "a".
        failedNames << image.baseName();
        failedLines << line;
        // The code is the engine's exit code, or 127 when it never started, 130 when the wait was
        // cut short, or -7 when the run was refused.
        regression(QStringLiteral(" --- FAILED") + QString::number(lastExitCode));
    }
}

// ---- buttons ---------------------------------------------------------------------------------

void TestVtl::on_buttonBox_clicked(QAbstractButton *button)
{
    const QDialogButtonBox::StandardButton which = ui->buttonBox->standardButton(button);
    if (which == QDialogButtonBox::Cancel) {
        // The process itself is not stopped here: the engine is left to see the abort file and
        // end.
        ExecuteCmd(ABORT_COMMAND);
    } else if (which == QDialogButtonBox::Close) {
        // Only while a list line waits is the run aborted on close; a single run goes on hidden,
        // and openBench shows this bench again.
        if (busy)
            ExecuteCmd(ABORT_COMMAND);
        hide();
        emit CloseRequested();
    }
}

void TestVtl::on_pbSelect_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Select Image"), IMAGE_FOLDER,
                                                      QStringLiteral("Compressed (*.bim);;Binary (*.bin);;All(*)"));
    // Setting the text also fires on_leFIleName_textChanged, which analyzes an existing file.
    if (!file.isEmpty())
        ui->leFIleName->setText(file);
}

void TestVtl::on_pbSelectFile_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Select Image"), IMAGE_FOLDER,
                                                      QStringLiteral("Data (*.csv);;Text (*.txt);;All(*)"));
    if (!file.isEmpty())
        ui->leTestFile->setText(file);
}

void TestVtl::on_pbRunList_clicked()
{
    ProcessTestFile();
}

void TestVtl::on_leFIleName_textChanged(const QString &text)
{
    // Each edit that forms the path of an existing file runs an analyze and waits for it in a
    // nested loop.
    if (!text.isEmpty() && QFileInfo::exists(text))
        ExecuteAndWait(ENGINE, {QStringLiteral("-a"), QStringLiteral("bim"), text});
}

void TestVtl::on_pbFilter_clicked()
{
    const QString filter = ui->leFilter->text();
    // The patterns are not trimmed: "*.bim, *.bin" gives " *.bin", leading space included.
    nameFilters = filter.isEmpty() ? QStringList() : filter.split(',');
    UpdateDirectory();
}

void TestVtl::on_pbRemove_clicked()
{
    nameFilters.clear();
    UpdateDirectory();
}

void TestVtl::on_pbTestTime_clicked()
{
    // Qt's default date format, shown as a status message to check the clock.
    emit PostStatusMessage(QDateTime::currentDateTime().toString());
}
