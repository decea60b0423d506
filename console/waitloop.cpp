/*
 * Runs a nested event loop until the wait is finished, times out or the application quits, and
 * reports which. Each wait is bracketed by JobQueue::WaitBegins and WaitEnds; the static quitting
 * flag is set by an interrupted wait and cleared by the next wait that ends any other way.
 */
#include "waitloop.h"

#include "jobqueue.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

bool WaitLoop::quitting = false;

WaitLoop::WaitLoop(QEventLoop::ProcessEventsFlags flags) : flags(flags) {}

void WaitLoop::Finish()
{
    finished = true;
    loop.quit();
}

WaitLoop::Outcome WaitLoop::Wait(int timeoutMs)
{
    // Finish() called before Wait(): Done without entering the loop.
    if (finished)
        return Done;
    QTimer limit;
    if (timeoutMs >= 0) {
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, [this]() {
            timedOut = true;
            loop.quit();
        });
        limit.start(timeoutMs);
    }
    // QEventLoop::exec returns at once, and every running loop is left, once the application
    // has been asked to quit: that is the Interrupted outcome.
    JobQueue::WaitBegins();
    loop.exec(flags);
    JobQueue::WaitEnds();
    // Neither flag set means the loop was left because the application is quitting.
    quitting = !finished && !timedOut;
    if (finished)
        return Done;
    return timedOut ? TimedOut : Interrupted;
}

WaitLoop::Outcome WaitLoop::ForProcess(QProcess &process, int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    if (process.state() == QProcess::NotRunning)
        return Done;
    WaitLoop wait(flags);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &wait, &WaitLoop::Finish);
    // Only FailedToStart ends the wait, because a process that never ran emits no finished signal.
    connect(&process, &QProcess::errorOccurred, &wait, [&wait](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            wait.Finish();
    });
    return wait.Wait(timeoutMs);
}

void WaitLoop::ServePending()
{
    JobQueue::WaitBegins();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    JobQueue::WaitEnds();
}

bool WaitLoop::Quitting()
{
    return quitting;
}
