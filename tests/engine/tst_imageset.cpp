// The image set's piece lookups, its checksum list (format checked against md5sum) and the
// verification that must catch a changed, missing or unreadable member.
#include "capture.h"
#include "imagecodec.h"
#include "imageset.h"
#include "sandbox.h"
#include "systemutils.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

// Every test works in this one directory, which init deletes and rebuilds, so no test can see
// files left by another.
static const QString DIR = QStringLiteral("/tmp/set");

// QVERIFY returns only from this helper when the write fails, so the calling test records the
// failure but keeps running.
static void touch(const QString &name, const QByteArray &content)
{
    QVERIFY(Sandbox::writeFile(DIR + '/' + name, content));
}

// Keeps only the file names, in input order, so the comparisons do not depend on DIR.
static QStringList names(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

// Qt runs initTestCase once, then init before each private slot in declaration order.
class TstImageSet : public QObject
{
    Q_OBJECT
    SystemUtils *utils = nullptr;

private slots:
    // The one SystemUtils object is shared by every test as the argument of the checksum calls.
    void initTestCase()
    {
        BRENLOW_REQUIRE_SANDBOX();
        utils = new SystemUtils;
    }

    // The logs are removed so that each test reads only what its own calls wrote to them.
    void init()
    {
        QDir(DIR).removeRecursively();
        QDir().mkpath(DIR);
        for (const char *f : {"/var/log/recovery.log", "/var/log/vtl_debug.log", "/var/log/rcv_task", "/var/log/rcv_status"})
            QFile::remove(f);
        // A set of a GPT drive with a split partition 2, a shrunk clone's original table, logs,
        // more than 100 raw pieces' worth of names, and strangers that share the prefix.
        for (const char *f : {"x.bim", "x.bim.gptb", "x.bim.orig.gptb", "x.bim.orig", "x.bim.p1", "x.bim.p2.000",
                              "x.bim.p2.001", "x.bim.p2.log", "x.bim.p12", "x.bim.txt", "x.bim.000", "x.bim.099",
                              "x.bim.100", "x.bim.pdf", "x.bim2", "x.bim.p2.0001", "y.bim", "x.bim.p1.bak"})
            touch(f, QByteArray("content of ") + f);
        QDir().mkpath(DIR + "/x.bim.p3");   // a directory is never a member
    }

    // A piece needs exactly three digits after the partition suffix, so x.bim.p2.0001 and
    // x.bim.p2.log are left out of partition 2's pieces.
    void pieces()
    {
        const ImageSet set(DIR + "/x.bim");
        QCOMPARE(names(set.partitionPieces(2)), (QStringList{"x.bim.p2.000", "x.bim.p2.001"}));
        // Partition 1 is one whole file, so it has no pieces, yet partitionImageFiles still
        // returns that file.
        QVERIFY(set.partitionPieces(1).isEmpty());
        // x.bim.p3 is only a directory, so partition 3 has neither pieces nor files.
        QVERIFY(set.partitionPieces(3).isEmpty());
        QCOMPARE(names(set.partitionImageFiles(1)), QStringList{"x.bim.p1"});   // not p12, not p1.bak
        QCOMPARE(names(set.partitionImageFiles(2)), (QStringList{"x.bim.p2.000", "x.bim.p2.001"}));
        // Pieces past 099 stay in the list, after 099.
        QCOMPARE(names(set.numberedPieces()), (QStringList{"x.bim.000", "x.bim.099", "x.bim.100"}));
        QCOMPARE(set.partitionPieces(2).first(), DIR + "/x.bim.p2.000");
        // binaryStem drops a trailing .000. When there is none, as in the next line, the path is
        // kept as given.
        QCOMPARE(ImageSet::binaryStem("/mnt/usb/x.bin.000"), QString("/mnt/usb/x.bin"));
        QCOMPARE(ImageSet::binaryStem("/mnt/usb/x.bin"), QString("/mnt/usb/x.bin"));
        // path() resolves the "..", so one set reached by two spellings has one path.
        QCOMPARE(ImageSet(DIR + "/../set/x.bim").path(), DIR + "/x.bim");
    }

    void checksumListFormatAndSelection()
    {
        const ImageSet set(DIR + "/x.bim");
        // Standard output is captured so that the exact progress text can be compared.
        const QByteArray out = captureFd(1, [&] { QVERIFY(set.writeChecksumList(*utils)); });
        QCOMPARE(out, QByteArray("Creating checksum list for image files\nChecksum list created\n"));

        // The same list made by md5sum over exactly the members it must cover, in name order.
        const Sandbox::Result oracle = Sandbox::sh(
            "cd /tmp/set && for f in x.bim x.bim.000 x.bim.099 x.bim.100 x.bim.gptb x.bim.p1 x.bim.p12 "
            "x.bim.p2.000 x.bim.p2.001; do printf '%s : %s\\n' \"$(md5sum < \"$f\" | cut -c1-32)\" \"$f\"; done");
        // Each oracle line is the 32 hex digits md5sum prints, then " : ", then the bare name. The
        // .orig, .txt, .pdf, .bak, .log and four-digit files, y.bim and x.bim2 are not members,
        // but x.bim.p12 is.
        QCOMPARE(oracle.exitCode, 0);
        QCOMPARE(Sandbox::readFile(DIR + "/x.bim.sums"), oracle.out);
        // Each status file holds only its latest line, not a growing log.
        QCOMPARE(Sandbox::readFile("/var/log/rcv_task"), QByteArray("Generating integrity files\n"));
        QCOMPARE(Sandbox::readFile("/var/log/rcv_status"), QByteArray("Saving Integrity file\n"));
        const QByteArray debug = Sandbox::readFile("/var/log/vtl_debug.log");
        // The debug log names each member by its full path as it is hashed.
        QVERIFY(debug.contains("Generating checksum for /tmp/set/x.bim.p2.001"));
        QVERIFY(!debug.contains("x.bim.txt"));

        // A second list replaces the first and never lists itself.
        captureFd(1, [&] { QVERIFY(set.writeChecksumList(*utils)); });
        // An unchanged result means the second write replaced the file rather than adding to it,
        // and did not hash x.bim.sums itself.
        QCOMPARE(Sandbox::readFile(DIR + "/x.bim.sums"), oracle.out);
    }

    void unreadableMemberIsLeftOut()
    {
        QDir(DIR).removeRecursively();
        QDir().mkpath(DIR);
        touch("a.bim", "table");
        touch("a.bim.p1", "image");
        // Root reads anything: a member that cannot be opened is a dangling link.
        QVERIFY(QFile::link(DIR + "/gone", DIR + "/a.bim.p2"));
        const ImageSet set(DIR + "/a.bim");
        // checksumMembers returns bare names, and the member that cannot be read is dropped
        // instead of failing the list.
        QCOMPARE(set.checksumMembers(), (QStringList{"a.bim", "a.bim.p1"}));
        captureFd(1, [&] { QVERIFY(set.writeChecksumList(*utils)); });
        // Two lines means the list hashed only the two readable members.
        QCOMPARE(Sandbox::readFile(DIR + "/a.bim.sums").count('\n'), 2);
    }

    void verificationPasses()
    {
        const ImageSet set(DIR + "/x.bim");
        captureFd(1, [&] { QVERIFY(set.writeChecksumList(*utils)); });
        bool ran = false;
        // Success returns 0, and ran reports that a list was found and checked.
        const QByteArray out = captureFd(1, [&] { QCOMPARE(set.verifyChecksumList(*utils, &ran), 0); });
        QVERIFY(ran);
        QVERIFY(out.startsWith("Verifying checksums of image files\n"));
        QVERIFY(out.endsWith("Image files verified\n"));
        QCOMPARE(Sandbox::readFile("/var/log/rcv_status"), QByteArray("Files Verified\n"));
        QCOMPARE(Sandbox::readFile("/var/log/rcv_task"), QByteArray("Checking File integrity\n"));
        // A member the list does not name is not checked.
        touch("x.bim.p7", "added later");
        // Verification checks only the names in the list, so an added file still gives 0.
        captureFd(1, [&] { QCOMPARE(set.verifyChecksumList(*utils), 0); });
    }

    // A member that arrives as a stream (a named pipe) is never opened before the write: its
    // bytes could be read only once. A check that opened it would wait here for a writer forever.
    void streamsAreNotReadAhead()
    {
        const ImageSet set(DIR + "/x.bim");
        captureFd(1, [&] { QVERIFY(set.writeChecksumList(*utils)); });
        // The piece is replaced by a FIFO after the list was written, so its bytes now differ from
        // the listed digest.
        QVERIFY(QFile::remove(DIR + "/x.bim.p2.000"));
        QCOMPARE(mkfifo(QFile::encodeName(DIR + "/x.bim.p2.000").constData(), 0600), 0);
        // Only a receiver that says so makes a pipe a stream.
        QVERIFY(!ImageSet::IsStream(DIR + "/x.bim.p2.000"));
        // Once IMAGE_STREAMS is set, a FIFO member counts as a stream, but a plain file does not.
        qputenv("IMAGE_STREAMS", "1");
        QVERIFY(ImageSet::IsStream(DIR + "/x.bim.p2.000"));
        QVERIFY(!ImageSet::IsStream(DIR + "/x.bim.p1"));
        QVERIFY(set.hasStreams());
        QCOMPARE(names(set.partitionPieces(2)).first(), QStringLiteral("x.bim.p2.000"));
        // The return is 0 because the stream piece is skipped, not read. Opening it would block
        // with no writer.
        captureFd(1, [&] { QCOMPARE(set.verifyChecksumList(*utils), 0); });
        // The codec kind is decided without reading the pipe.
        QCOMPARE(ImageCodec::OfFile(DIR + "/x.bim.p2.000").kind(), ImageCodec::Stream);
        // Unreadable does not report the pipe, because it is not opened.
        QVERIFY(ImageCodec::Unreadable({DIR + "/x.bim.p2.000"}).isEmpty());
        // zstd reads either kind of stream.
        QCOMPARE(ImageCodec(ImageCodec::Stream).DecompressStage("-").program, QStringLiteral("zstd"));
        // A set of plain files has no streams.
        QVERIFY(!ImageSet(DIR + "/a.bim").hasStreams());
        qunsetenv("IMAGE_STREAMS");
    }

    void verificationCatchesChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("member");
        QTest::newRow("changed piece") << "echo x >> /tmp/set/x.bim.p2.001" << "x.bim.p2.001";
        // Only the case of the first letter changes, so the size stays the same and only the
        // digest can show the change.
        QTest::newRow("piece past 099") << "printf 'Content of x.bim.100' > /tmp/set/x.bim.100" << "x.bim.100";
        QTest::newRow("missing member") << "rm /tmp/set/x.bim.gptb" << "x.bim.gptb";
        // conv=notrunc overwrites the first byte and keeps the rest, so the size is unchanged.
        QTest::newRow("same size, one bit") << "printf 'C' | dd of=/tmp/set/x.bim conv=notrunc status=none" << "x.bim";
    }
    void verificationCatchesChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, member);
        const ImageSet set(DIR + "/x.bim");
        captureFd(1, [&] { QVERIFY(set.writeChecksumList(*utils)); });
        QCOMPARE(Sandbox::sh(change).exitCode, 0);
        // A mismatch makes verification return 1018 instead of 0.
        const QByteArray out = captureFd(1, [&] { QCOMPARE(set.verifyChecksumList(*utils), 1018); });
        QCOMPARE(QString::fromLocal8Bit(out).count("does not match"), 1);
        QVERIFY2(out.contains(("The checksum for " + member + " does not match\n").toUtf8()), out.constData());
        QVERIFY(!out.contains("Image files verified"));
        // Every row, including the missing member, ends on the same last progress line, so one bad
        // member does not stop the walk through the list.
        QCOMPARE(Sandbox::readFile("/var/log/rcv_status"), QByteArray("Checking file 10 of 10\n"));
    }

    // Two members are changed, and both must be named, so verification goes on after the first
    // mismatch.
    void everyMismatchIsNamed()
    {
        const ImageSet set(DIR + "/x.bim");
        captureFd(1, [&] { QVERIFY(set.writeChecksumList(*utils)); });
        touch("x.bim.p1", "other");
        touch("x.bim.000", "other");
        const QByteArray out = captureFd(1, [&] { QCOMPARE(set.verifyChecksumList(*utils), 1018); });
        QVERIFY(out.contains("The checksum for x.bim.000 does not match"));
        QVERIFY(out.contains("The checksum for x.bim.p1 does not match"));
    }

    void noListNoCheck()
    {
        // ran starts as true so that the test proves the call writes false when no list exists.
        bool ran = true;
        // init left no x.bim.sums, so there is nothing to verify: the result is 0 and nothing is
        // printed.
        const QByteArray out = captureFd(1, [&] { QCOMPARE(ImageSet(DIR + "/x.bim").verifyChecksumList(*utils, &ran), 0); });
        QVERIFY(!ran);
        QVERIFY(out.isEmpty());
    }

    void checksumLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "900150983cd24fb0d6963f7d28e17f72 : x.bim.p1" << true << "x.bim.p1";
        // The line is split at the first " : ", so a name that contains the separator is kept
        // whole.
        QTest::newRow("name with a colon") << "900150983cd24fb0d6963f7d28e17f72 : a : b.bim" << true << "a : b.bim";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("no separator") << "900150983cd24fb0d6963f7d28e17f72 x.bim" << false << "";
        // A separator followed by an empty name is rejected.
        QTest::newRow("no name") << "900150983cd24fb0d6963f7d28e17f72 : " << false << "";
    }
    void checksumLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        QFETCH(QString, name);
        QString digest, file;
        QCOMPARE(ImageSet::parseChecksumLine(line, &digest, &file), valid);
        if (valid) {
            QCOMPARE(file, name);
            // For valid lines, checksumLine rebuilds exactly the text that was parsed, so parsing
            // and writing round-trip.
            QCOMPARE(ImageSet::checksumLine(digest, file), line);
        }
    }
};

// The test runs under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TstImageSet)
#include "tst_imageset.moc"
