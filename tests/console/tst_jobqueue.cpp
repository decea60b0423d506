// The console's job queue on its own: one job at a time, nothing started inside a wait or a
// question, order kept, and the drive's one holder. Jobs here only note when they start and
// end; their waits are the console's own WaitLoop and real modal dialogs.

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include "consolefixture.h"
#include "jobqueue.h"
#include "sandbox.h"
#include "virtualdrive.h"
#include "logging.h"
#include "utils.h"
#include "waitloop.h"

using namespace ConsoleFixture;

class TestJobQueue : public QObject
{
    Q_OBJECT

private:
    JobQueue *queue = nullptr;
    QObject owner;
    QStringList events;

    JobQueue::Job job(const QString &name, std::function<void()> body = nullptr,
                      JobQueue::Drive drive = JobQueue::Drive::None, JobQueue::Flags flags = JobQueue::NoFlags)
    {
        JobQueue::Job job;
        job.name = name;
        job.drive = drive;
        job.flags = flags;
        job.owner = &owner;
        job.run = [this, name, body]() {
            events << name + " start";
            if (body)
                body();
            events << name + " end";
        };
        return job;
    }
    // A job's wait of ms, as a progress run waits for its command.
    static void wait(int ms)
    {
        WaitLoop wait;
        QTimer::singleShot(ms, &wait, &WaitLoop::Finish);
        wait.Wait(10000);
    }
    // The technician's Wipe Drive while the drive is taken: refused at once, never queued; the
    // refusal box as "title: text".
    QString refusedWipe()
    {
        QWidget window;
        Answer *refusal = answerNextDialog(true);
        JobQueue::Job wipe = job("Wipe Drive", nullptr, JobQueue::Drive::Held, JobQueue::Technician);
        wipe.owner = &window;
        if (queue->Run(wipe) || !waitFor([&] { return refusal->seen && !QApplication::activeModalWidget(); }, 5000))
            return QStringLiteral("(not refused)");
        return refusal->title + ": " + refusal->text;
    }
    // Calls what while the caller waits (ms from now).
    static void meanwhile(int ms, std::function<void()> what)
    {
        QTimer::singleShot(ms, what);
    }

private slots:
    void initTestCase()
    {
        Utils::InitLogger(2);
        queue = JobQueue::GetInstance();
    }

    void init()
    {
        events.clear();
        QVERIFY(queue->AtTop());
        QCOMPARE(JobQueue::DriveHolder(), QString());
    }

    void cleanup()
    {
        queue->DropPending(&owner);
    }

    // A job asked for while another runs (inside its wait) starts only after the first has
    // ended and its caller has got control back.
    void oneJobAtATime()
    {
        bool ranAtOnce = true;
        const bool first = queue->Run(job("A", [&] {
            QCOMPARE(queue->Current(), QString("A"));
            meanwhile(100, [&] { ranAtOnce = queue->Run(job("B")); });
            wait(400);
        }));
        events << "A returned";
        QVERIFY(first);
        QVERIFY(!ranAtOnce);
        QVERIFY(waitFor([&] { return events.size() == 5; }, 5000));
        QCOMPARE(events, QStringList({"A start", "A end", "A returned", "B start", "B end"}));
        QCOMPARE(queue->Current(), QString());
    }

    // A job asked for inside a modal question or a wait that belong to no job (another window's)
    // starts once the question is answered or the wait has ended, never inside it. On a busy
    // machine the queue may look while the answered question is gone but its loop has not yet
    // ended: it must look again later.
    void nothingServedInsideAQuestion_data()
    {
        QTest::addColumn<bool>("question");
        QTest::addColumn<int>("loopOutlivesIt");
        QTest::newRow("modal question") << true << 0;
        QTest::newRow("question whose loop outlives it") << true << 400;
        QTest::newRow("another window's wait") << false << 0;
    }

    void nothingServedInsideAQuestion()
    {
        QFETCH(bool, question);
        QFETCH(int, loopOutlivesIt);
        bool ranAtOnce = true;
        meanwhile(100, [&] { ranAtOnce = queue->Run(job("C")); });
        if (question) {
            QDialog dialog;
            QTimer::singleShot(500, &dialog, [&] {
                dialog.reject();
                if (loopOutlivesIt)
                    QTest::qWait(loopOutlivesIt);
            });
            dialog.exec();
        } else {
            wait(500);
        }
        events << "closed";
        QVERIFY(!ranAtOnce);
        QVERIFY(waitFor([&] { return events.size() == 3; }, 5000));
        QCOMPARE(events, QStringList({"closed", "C start", "C end"}));
    }

    // A job's own question is a part of it: what is asked for meanwhile waits for its end.
    void aJobsQuestionIsPartOfIt()
    {
        queue->Run(job("D", [&] {
            meanwhile(100, [&] { queue->Post(job("E")); });
            QDialog dialog;
            QTimer::singleShot(500, &dialog, &QDialog::reject);
            dialog.exec();
            events << "D answered";
        }));
        QVERIFY(waitFor([&] { return events.size() == 5; }, 5000));
        QCOMPARE(events, QStringList({"D start", "D answered", "D end", "E start", "E end"}));
    }

    // Waiting jobs start in the order asked for; one asked for again while it waits is the same
    // one, except a repeatable one (a font press), where each counts.
    void orderKept()
    {
        queue->Run(job("run", [&] {
            queue->Post(job("X"));
            queue->Post(job("Y"));
            queue->Run(job("Z"));
            queue->Post(job("X"));
            queue->Post(job("F", nullptr, JobQueue::Drive::None, JobQueue::Repeatable));
            queue->Post(job("F", nullptr, JobQueue::Drive::None, JobQueue::Repeatable));
            QVERIFY(queue->IsPending("X"));
        }));
        QVERIFY(waitFor([&] { return events.size() == 12; }, 5000));
        QTest::qWait(200);
        QCOMPARE(events, QStringList({"run start", "run end", "X start", "X end", "Y start", "Y end", "Z start",
                                      "Z end", "F start", "F end", "F start", "F end"}));
    }

    // While a run that outlived its call holds the drive (the test bench's engine), a
    // technician's drive job is refused at once with the reason, and never runs later; a
    // request for the drive waits for it without holding up the jobs behind it.
    void driveHasOneHolder()
    {
        QVERIFY(JobQueue::TakeDrive("The engine test bench"));
        QVERIFY(!JobQueue::TakeDrive("The LAN boot switch"));
        QCOMPARE(refusedWipe(), QString("Drive Busy: The engine test bench is still running.\n"
                                        "Wait until it has finished before you start another job on the drive."));
        QVERIFY(!queue->IsPending("Wipe Drive"));

        queue->Post(job("A management install", nullptr, JobQueue::Drive::Held));
        queue->Post(job("Font larger"));
        QVERIFY(waitFor([&] { return events.size() == 2; }, 5000));
        QTest::qWait(300);
        QCOMPARE(events, QStringList({"Font larger start", "Font larger end"}));
        QVERIFY(queue->IsPending("A management install"));

        // A step on the drive by someone else than its holder is refused.
        {
            JobQueue::DriveStep step("A drive wipe");
            QVERIFY(!step.Taken());
        }
        JobQueue::ReleaseDrive("The engine test bench");
        QVERIFY(waitFor([&] { return events.size() == 4; }, 5000));
        QCOMPARE(events.mid(2), QStringList({"A management install start", "A management install end"}));
        QCOMPARE(JobQueue::DriveHolder(), QString());
    }

    // The job that holds the drive takes its steps along; a step with the drive free holds it
    // for its own length.
    void stepsOfTheHolder()
    {
        bool stepTaken = false, benchRefused = false;
        QString holderDuringStep;
        queue->Run(job("Restore Image", [&] {
            JobQueue::DriveStep step("The imaging engine (Restore)");
            stepTaken = step.Taken();
            holderDuringStep = JobQueue::DriveHolder();
            benchRefused = !JobQueue::TakeDrive("The engine test bench");
        }, JobQueue::Drive::Held));
        QVERIFY(stepTaken);
        QCOMPARE(holderDuringStep, QString("Restore Image"));
        QVERIFY(benchRefused);
        QCOMPARE(JobQueue::DriveHolder(), QString());
        {
            JobQueue::DriveStep step("A drive wipe");
            QVERIFY(step.Taken());
            QCOMPARE(JobQueue::DriveHolder(), QString("A drive wipe"));
        }
        QCOMPARE(JobQueue::DriveHolder(), QString());
    }

    // The drive between processes. While another program holds the drive's lock (here a sleep
    // that took it, as the other console or an engine started by hand would), the technician's
    // drive job is refused naming it, the engine and the partition script refuse to start, and
    // a management request waits until the lock is free. While a job of ours holds it, the
    // programs it starts work under it, and a program it did not start is refused.
    void anotherProcessHoldsTheDrive()
    {
        BRENLOW_REQUIRE_SANDBOX();
        QProcess other;
        other.start("bash", {"-c", "exec 9<>/var/lock/brenlow-drive.lock && flock -n 9 && echo $$ > /var/lock/brenlow-drive.lock && exec sleep 60"});
        QVERIFY(other.waitForStarted());
        const QString comm = QStringLiteral("/proc/%1/comm").arg(other.processId());
        QVERIFY(waitFor([&] { return Sandbox::readFile(comm).trimmed() == "sleep"; }, 5000));
        const QString holder = QStringLiteral("pid %1 (sleep)").arg(other.processId());

        QCOMPARE(refusedWipe(), "Drive Busy: Another program on this unit, " + holder + ", is still running.\n"
                                "Wait until it has finished before you start another job on the drive.");
        const Sandbox::Result engine = Sandbox::run("vaultine", {"-r", "bim", "/tmp/unit.bim"});
        QCOMPARE(engine.exitCode, 1);
        QVERIFY2(engine.err.contains("the drive is busy: " + holder.toLatin1() + " works on it"), engine.err.constData());
        VirtualDrive unit("contended", "16M");
        const Sandbox::Result part = Sandbox::run("qt_part_10.sh", {unit.device(), "4"});
        QCOMPARE(part.exitCode, 1);
        QVERIFY2(part.out.contains("XXX The drive is busy: " + holder.toLatin1() + " works on it"), part.out.constData());
        QCOMPARE(Sandbox::sh("blkid -p " + unit.device()).exitCode, 2);   // no table written

        queue->Post(job("A management install", nullptr, JobQueue::Drive::Held));
        QTest::qWait(1500);
        QVERIFY(events.isEmpty());
        other.kill();
        other.waitForFinished();
        QVERIFY(waitFor([&] { return events.size() == 2; }, 5000));

        // Ours now: a child works under it, an orphan (not started by us) is refused.
        QByteArray child, orphan;
        queue->Run(job("Restore Image", [&] {
            child = Sandbox::sh(". drive_lock.sh; drive_lock; echo $?").out.trimmed();
            Sandbox::sh("(sleep 0.3; . drive_lock.sh; drive_lock; echo \"$? $drive_lock_holder\" > /tmp/o; mv /tmp/o /tmp/orphan) > /dev/null 2>&1 &");
            waitFor([] { return QFile::exists("/tmp/orphan"); }, 5000);
            orphan = Sandbox::readFile("/tmp/orphan").trimmed();
        }, JobQueue::Drive::Held));
        QCOMPARE(child, QByteArray("0"));
        QCOMPARE(orphan, QStringLiteral("1 pid %1 (tst_jobqueue)").arg(QCoreApplication::applicationPid()).toLatin1());
    }
};

QTEST_MAIN(TestJobQueue)
#include "tst_jobqueue.moc"
