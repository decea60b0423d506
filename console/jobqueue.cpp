#include "jobqueue.h"

#include "drivelock.h"
#include "logging.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

int JobQueue::waits = 0;
QString JobQueue::driveHolder;

// Whether the drive is taken: by a job of this console, or by another process (the other
// console, an engine started by hand, an install script).
static bool driveTaken(const QString &holder)
{
    return !holder.isEmpty() || DriveLock::HeldElsewhere();
}

static QString holderName(const QString &holder)
{
    return holder.isEmpty() ? QStringLiteral("Another program on this unit, %1,").arg(DriveLock::Holder()) : holder;
}

// This console becomes the drive's holder: its lock between processes first.
static bool claimDrive(QString &holder, const QString &name)
{
    if (!DriveLock::Take()) {
        Logging(2) << "Refused" << name << "while" << holderName(QString()) << "runs";
        return false;
    }
    holder = name;
    return true;
}

static void freeDrive(QString &holder)
{
    holder.clear();
    DriveLock::Release();
}

JobQueue *JobQueue::GetInstance()
{
    static JobQueue *instance = new JobQueue;
    return instance;
}

bool JobQueue::AtTop() const
{
    // A modal dialog that belongs to no job runs a loop of its own, and a closed one is still on
    // the stack until that loop has ended: nothing starts deeper than the loop the queue is
    // served from (its timers' loop, the main one in the console).
    return !isRunning && waits == 0 && !QApplication::activeModalWidget()
        && QThread::currentThread()->loopLevel() <= servedLevel;
}

void JobQueue::noteServedLevel()
{
    servedLevel = qMin(servedLevel, QThread::currentThread()->loopLevel());
}

QString JobQueue::Current() const
{
    return isRunning ? running.name : QString();
}

JobQueue::Flags JobQueue::CurrentFlags() const
{
    return isRunning ? running.flags : Flags(NoFlags);
}

bool JobQueue::IsPending(const QString &name) const
{
    for (const Job &job : pending)
        if (job.name == name)
            return true;
    return false;
}

bool JobQueue::Run(const Job &job)
{
    if (!job.owner)
        return false;
    // A technician is told at once that the drive is taken: a box that waited for the running
    // job would only hide what the console is doing.
    if (job.drive != Drive::None && driveTaken(driveHolder) && job.flags.testFlag(Technician)) {
        refuse(job);
        return false;
    }
    if (!AtTop() || (job.drive != Drive::None && driveTaken(driveHolder))) {
        Post(job);
        return false;
    }
    start(job);
    return true;
}

void JobQueue::Post(const Job &job)
{
    if (!job.owner)
        return;
    if (job.flags.testFlag(Repeatable) || !IsPending(job.name)) {
        if (!AtTop())
            Logging(2) << job.name << "waits for" << (isRunning ? running.name : QStringLiteral("the running wait")) << "to end";
        pending << job;
    }
    serveLater();
}

void JobQueue::serveLater()
{
    // Started from the event loop, once whoever asked has returned: a row's caller sees its row
    // end before the next job begins.
    if (serveScheduled || pending.isEmpty())
        return;
    serveScheduled = true;
    QTimer::singleShot(0, this, [this]() {
        serveScheduled = false;
        noteServedLevel();
        Serve();
    });
}

void JobQueue::Serve()
{
    // A modal dialog that belongs to no job (another window's question) says nothing when it
    // closes, nor does its loop when it ends after the dialog has gone: the queue looks again a
    // little later. A job's end and a wait's end call back.
    if (!isRunning && waits == 0 && !pending.isEmpty() && !AtTop() && !retryScheduled) {
        retryScheduled = true;
        QTimer::singleShot(100, this, [this]() {
            retryScheduled = false;
            noteServedLevel();
            Serve();
        });
    }
    while (AtTop()) {
        int next = -1;
        const bool taken = driveTaken(driveHolder);
        for (int i = 0; i < pending.size() && next < 0; ++i) {
            const Job &job = pending.at(i);
            if (!job.owner || !taken || job.drive == Drive::None) {
                next = i;
            } else if (job.flags.testFlag(Technician)) {
                next = i;
            } else if (waitLogged != job.name) {
                // A request waits for the drive; the jobs behind it go on.
                Logging(2) << job.name << "waits:" << holderName(driveHolder) << "runs";
                waitLogged = job.name;
            }
        }
        if (next < 0) {
            // Another process gives the drive back without a word to us: look again shortly.
            if (taken && driveHolder.isEmpty() && !retryScheduled) {
                retryScheduled = true;
                QTimer::singleShot(1000, this, [this]() {
                    retryScheduled = false;
                    noteServedLevel();
                    Serve();
                });
            }
            return;
        }
        const Job job = pending.takeAt(next);
        if (!job.owner)
            continue;
        if (job.drive != Drive::None && taken) {
            refuse(job);
            continue;
        }
        if (waitLogged == job.name)
            waitLogged.clear();
        start(job);
    }
}

void JobQueue::DropPending(QObject *owner)
{
    for (int i = pending.size() - 1; i >= 0; --i)
        if (!pending.at(i).owner || pending.at(i).owner == owner)
            pending.removeAt(i);
}

void JobQueue::start(const Job &job)
{
    if (job.drive == Drive::Held && !claimDrive(driveHolder, job.name)) {
        // Taken by another process since the queue looked.
        if (job.flags.testFlag(Technician))
            refuse(job);
        else
            Post(job);
        return;
    }
    running = job;
    isRunning = true;
    emit changed();
    job.run();
    if (job.drive == Drive::Held && driveHolder == job.name)
        freeDrive(driveHolder);
    running = Job();
    isRunning = false;
    emit changed();
    serveLater();
}

void JobQueue::refuse(const Job &job)
{
    Logging(2) << "Refused" << job.name << "while" << holderName(driveHolder) << "runs";
    RefuseIfBusy(qobject_cast<QWidget *>(job.owner.data()));
}

// ---- waits -----------------------------------------------------------------------------------

void JobQueue::WaitBegins()
{
    ++waits;
}

void JobQueue::WaitEnds()
{
    if (--waits == 0)
        GetInstance()->serveLater();
}

// ---- the drive -------------------------------------------------------------------------------

QString JobQueue::DriveHolder()
{
    return driveHolder;
}

bool JobQueue::TakeDrive(const QString &name)
{
    if (!driveHolder.isEmpty()) {
        Logging(2) << "Refused" << name << "while" << driveHolder << "runs";
        return false;
    }
    return claimDrive(driveHolder, name);
}

void JobQueue::ReleaseDrive(const QString &name)
{
    if (driveHolder != name)
        return;
    freeDrive(driveHolder);
    // A request that waited for the drive may start now.
    GetInstance()->serveLater();
}

QString JobQueue::BusyText()
{
    return QStringLiteral("%1 is still running.\nWait until it has finished before you start another job on the drive.")
        .arg(holderName(driveHolder));
}

bool JobQueue::RefuseIfBusy(QWidget *parent)
{
    if (!driveTaken(driveHolder))
        return false;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Drive Busy"), BusyText(), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return true;
}

JobQueue::DriveStep::DriveStep(const QString &name) : name(name)
{
    const JobQueue *queue = GetInstance();
    if (driveHolder.isEmpty()) {
        owner = taken = claimDrive(driveHolder, name);
    } else if (queue->isRunning && driveHolder == queue->running.name) {
        taken = true;
    } else {
        Logging(2) << "Refused" << name << "while" << driveHolder << "runs";
    }
}

JobQueue::DriveStep::~DriveStep()
{
    if (owner)
        ReleaseDrive(name);
}
