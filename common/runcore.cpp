/*
 * Runs one program per call of Run. A QProcess is set up from the Spec, started, and waited for
 * through the caller's Wait or a blocking default, and the Spec's stop rule applies once the time
 * limit passes. The Result carries how the run ended, its exit code and its output. BeforeNul,
 * UpToNul and SplitLines turn a whole output into text and lines. LineSplitter does the same piece
 * by piece, keeping the unfinished line in pending and a UTF-8 decoder whose state spans pieces.
 */
#include "runcore.h"

#include <QProcess>
#include <QTextCodec>
#include <QTextDecoder>

namespace {
RunCore::WaitOutcome blockingWait(QProcess &process, int timeoutMs)
{
    // The default wait never reports GaveUp: a false waitForFinished counts as the limit passing.
    return process.waitForFinished(timeoutMs) ? RunCore::Done : RunCore::LimitReached;
}
}

RunCore::Result RunCore::Run(const Spec &spec)
{
    Result result;
    // Held in a unique_ptr so the LeaveRunning branch can give the object up while every other
    // return deletes it.
    std::unique_ptr<QProcess> owned(new QProcess());
    QProcess &process = *owned;
    process.setProcessChannelMode(spec.mergeErrors ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (spec.nullInput)
        process.setStandardInputFile(QProcess::nullDevice());
    if (spec.prepare)
        spec.prepare(process);
    process.start(spec.program, spec.arguments);
    if (!process.waitForStarted(spec.startTimeoutMs)) {
        result.ended = FailedStart;
        return result;
    }
    // With a pipe as input, closing it gives the program end-of-input at once instead of a read
    // that waits.
    if (!spec.nullInput)
        process.closeWriteChannel();
    const Wait wait = spec.wait ? spec.wait : Wait(blockingWait);
    WaitOutcome outcome = process.state() == QProcess::NotRunning ? Done : wait(process, spec.timeoutMs);
    // Records the first wait, so it stays true when WaitToEnd then sees the program end.
    result.limitPassed = outcome == LimitReached;
    if (outcome == LimitReached && spec.atLimit == Spec::WaitToEnd)
        outcome = wait(process, -1);
    if (outcome == Done && process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);   // a wait that saw the end before the process object did
    if (outcome == LimitReached && spec.atLimit == Spec::LeaveRunning) {
        result.ended = TimedOut;
        result.output = process.readAllStandardOutput();
        process.closeReadChannel(QProcess::StandardOutput);
        process.closeReadChannel(QProcess::StandardError);
        owned.release();   // destroying the process object would kill the program
        return result;
    }
    // Reached after a Kill limit or a wait that gave up. The kill waits at most 5 s, and exitCode
    // stays -1.
    if (outcome != Done) {
        // Whatever it printed so far is the answer.
        process.kill();
        process.waitForFinished(5000);
        result.ended = outcome == GaveUp ? Interrupted : TimedOut;
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.ended = Crashed;
    } else {
        result.ended = Finished;
        result.exitCode = process.exitCode();
    }
    result.output = process.readAllStandardOutput();
    if (!spec.mergeErrors)
        result.errors = process.readAllStandardError();
    return result;
}

QByteArray RunCore::BeforeNul(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

QString RunCore::UpToNul(const QByteArray &bytes)
{
    return QString::fromLatin1(BeforeNul(bytes));
}

QStringList RunCore::SplitLines(const QString &text)
{
    if (text.isEmpty())
        return QStringList();
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

LineSplitter::LineSplitter(Encoding encoding, bool carriageReturnEndsLine)
    : encoding(encoding), carriageReturnEndsLine(carriageReturnEndsLine)
{
}

LineSplitter::~LineSplitter() = default;

QStringList LineSplitter::Feed(const QByteArray &piece)
{
    if (piece.isEmpty())
        return QStringList();
    const QByteArray data = RunCore::BeforeNul(piece);
    QString text = pending;
    if (encoding == Utf8) {
        if (!decoder)
            decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
        text += decoder->toUnicode(data);
    } else {
        text += QString::fromLatin1(data);
    }
    if (carriageReturnEndsLine)
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The last split part is the unfinished rest, empty when the piece ended at a line end. With
    // pieces "ab" and "c\nd", the first completes no line, and the second gives "abc" and leaves
    // "d" pending.
    pending = lines.takeLast();
    if (!carriageReturnEndsLine) {
        for (QString &line : lines) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
    }
    return lines;
}

QString LineSplitter::TakeRest()
{
    QString rest;
    rest.swap(pending);
    return rest;
}
