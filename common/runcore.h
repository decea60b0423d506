#pragma once
// The one way the programs run another program and read what it prints. Run() starts a program
// with its arguments, waits for it within a time limit (through the caller's own wait, so that a
// window stays served) and applies the stop rule at the limit; the result says how the run ended,
// its exit code and its output. The named runners of each program (the engine's SystemUtils, the
// console's Utils, the LAN boot utility's Utilities) are thin wrappers that give these results
// the forms their callers rely on. LineSplitter is the one way output becomes lines, for whole
// outputs and for output read piece by piece while a program runs.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;
class QTextDecoder;

class RunCore
{
public:
    // How a run ended.
    enum Ended {
        Finished,      // the program ended by itself; exitCode is its status
        FailedStart,   // it never started (missing, not executable)
        TimedOut,      // the time limit passed (the stop rule then applied)
        Crashed,       // it was killed by a signal or crashed
        Interrupted    // the caller's wait gave up (the application is quitting)
    };

    // What a wait reports: the program ended, the time limit passed, or the wait gave up.
    enum WaitOutcome { Done, LimitReached, GaveUp };
    // Waits for process within timeoutMs (negative: no limit). The default blocks the thread.
    using Wait = std::function<WaitOutcome(QProcess &process, int timeoutMs)>;

    struct Spec {
        QString program;
        QStringList arguments;
        int timeoutMs = 60000;
        int startTimeoutMs = 30000;
        bool mergeErrors = false;    // error output into the output, in the order it came
        bool nullInput = false;      // standard input from /dev/null instead of a closed pipe
        // At the time limit: kill the program (the rule for reading and copying), wait for it to
        // end all the same (a step that changes something in place, whose caller holds a lock
        // until it has), or leave it running on its own (a firmware tool that may be writing the
        // flash, which must never be killed half-way) and answer with what it printed so far.
        enum AtLimit { Kill, WaitToEnd, LeaveRunning };
        AtLimit atLimit = Kill;
        Wait wait;                   // empty: block the thread
        // Called with the process before it starts: a caller that reads output while the
        // program runs connects its signals here (the rest is in the result).
        std::function<void(QProcess &)> prepare;
    };

    struct Result {
        Ended ended = FailedStart;
        int exitCode = -1;          // meaningful when ended is Finished
        bool limitPassed = false;   // the time limit passed (and the stop rule applied)
        QByteArray output;          // standard output (with the errors when merged)
        QByteArray errors;          // error output when not merged
        bool succeeded() const { return ended == Finished && exitCode == 0; }
        // The output as text (Latin-1) up to its first NUL byte.
        QString text() const { return UpToNul(output); }
    };

    static Result Run(const Spec &spec);

    // The NUL rule: a program's text, a file's or a datagram's ends at its first NUL byte.
    static QByteArray BeforeNul(const QByteArray &bytes);
    // The same, as Latin-1 text.
    static QString UpToNul(const QByteArray &bytes);
    // Whole output as lines: split at line ends ("\n", "\r\n"); no empty line for the final line
    // end, and none at all for empty text.
    static QStringList SplitLines(const QString &text);
};

// Output read piece by piece, as lines: a line is complete at its line end, and the rest waits
// for the next piece (a character cut between two reads is completed by the next one). A NUL
// byte ends the text of its piece.
class LineSplitter
{
public:
    enum Encoding { Latin1, Utf8 };
    // carriageReturnEndsLine: progress tools redraw one line with "\r"; every redraw is a line.
    explicit LineSplitter(Encoding encoding = Utf8, bool carriageReturnEndsLine = true);
    ~LineSplitter();

    // The lines the piece completes.
    QStringList Feed(const QByteArray &piece);
    // What is left after the last line end (the program's last line without one); cleared.
    QString TakeRest();
    // The same, left in place.
    const QString &Pending() const { return pending; }

private:
    Encoding encoding;
    bool carriageReturnEndsLine;
    std::unique_ptr<QTextDecoder> decoder;
    QString pending;
};
