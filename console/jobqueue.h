#pragma once
// The console's one job queue. The console has one thread, and every flow on it waits: for a
// technician's answer in a modal dialog, for a command, for a progress run. Whatever is asked of
// the console (a row pressed, a key, a request the one-second timer notices, a management
// server's install, the automatic jobs at start-up) is a job handed to this queue, and these are
// all the rules that keep them apart:
//
//  1. One job at a time. A job runs from its first question to its last box; everything it does
//     meanwhile (its dialogs, its waits) is a part of it.
//  2. Nothing is served inside a wait. While a job runs, or any wait or modal dialog is open
//     (the test bench's engine run keeps the main window usable), a job asked for waits in the
//     queue; it is started only once the console is back at its top-level event loop.
//  3. Order is kept: waiting jobs start in the order they were asked for. A request asked for
//     again while it waits is the same request (a font press is the exception: each counts).
//  4. The drive has one holder. A job that holds the drive has it from its start to its end,
//     and what it asks of the drive (DiskHandler's installs, wipes and engine runs) is a step of
//     it. A run that outlives the call that started it (the test bench's engine, the LAN boot
//     switch) holds the drive until it ends. A job that needs the drive while someone else holds
//     it is refused at once when a technician asked for it ("Drive Busy"), so that the box never
//     holds the running job up; a request from the timer or a management server waits for the
//     drive instead, without holding up the jobs queued behind it.
//
// Every wait ends (WaitLoop), so the queue always moves on.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <limits>

class QWidget;

class JobQueue : public QObject
{
    Q_OBJECT
public:
    enum class Drive {
        None,    // does not touch the drive
        Checked, // changes what the next install or boot does: refused while the drive is held
        Held,    // writes the drive: refused while it is held, and holds it while it runs
    };
    enum Flag {
        NoFlags = 0,
        Technician = 1,  // asked for by the technician: refused with a box, never queued for the drive
        HidesMenu = 2,   // the main window's menu is hidden while it runs
        Repeatable = 4,  // each time it is asked for counts (font presses)
    };
    Q_DECLARE_FLAGS(Flags, Flag)

    struct Job
    {
        QString name;
        Drive drive = Drive::None;
        Flags flags;
        std::function<void()> run;
        // The object the job belongs to: a job whose owner is gone is dropped.
        QPointer<QObject> owner;
    };

    static JobQueue *GetInstance();

    // Starts the job now when the console is at its top and no job runs; otherwise queues it,
    // or refuses it (rule 4). True when the job ran now.
    bool Run(const Job &job);
    // Queues the job to be started from the event loop, after the caller has returned.
    void Post(const Job &job);
    // Starts the waiting jobs that may start now (from the event loop only).
    void Serve();
    // Forgets the waiting jobs of owner (a window that closes).
    void DropPending(QObject *owner);

    // The running job's name and flags; empty and NoFlags when none runs.
    QString Current() const;
    Flags CurrentFlags() const;
    bool IsPending(const QString &name) const;
    // Nothing runs, no wait and no modal dialog is open.
    bool AtTop() const;

    // What every wait tells the queue (WaitLoop): a wait has begun or ended.
    static void WaitBegins();
    static void WaitEnds();

    // The drive. Its holder's name; empty when it is free.
    static QString DriveHolder();
    // For a run that outlives its call: takes the drive when it is free (refused otherwise).
    static bool TakeDrive(const QString &name);
    static void ReleaseDrive(const QString &name);
    // What the technician is told when a job is refused.
    static QString BusyText();
    // When someone holds the drive: tells the technician (a warning box over parent that does
    // not wait for its answer) and answers true.
    static bool RefuseIfBusy(QWidget *parent);

    // One step on the drive (an install, a wipe, an engine run): a part of the job that holds the
    // drive, or, when the drive is free, its holder for the step's lifetime.
    class DriveStep
    {
    public:
        explicit DriveStep(const QString &name);
        ~DriveStep();
        DriveStep(const DriveStep &) = delete;
        DriveStep &operator=(const DriveStep &) = delete;
        bool Taken() const { return taken; }

    private:
        QString name;
        bool taken = false;
        bool owner = false;
    };

signals:
    // A job has started or ended.
    void changed();

private:
    JobQueue() = default;
    void start(const Job &job);
    void refuse(const Job &job);
    void serveLater();

    QList<Job> pending;
    Job running;
    bool isRunning = false;
    bool serveScheduled = false;
    bool retryScheduled = false;
    // The event loop level the queue's timers are served at (the lowest seen): a job starts only
    // there, never inside a nested loop such as a closing dialog's.
    int servedLevel = std::numeric_limits<int>::max();
    void noteServedLevel();
    QString waitLogged;
    static int waits;
    static QString driveHolder;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(JobQueue::Flags)
