// A restore or deploy proves the whole write before its first byte: sets that would have
// written part of the drive and then failed (a main member cut short, tables that wrap or lie
// past the drive, a checksum list that names files outside the set, a missing piece, a raw set
// larger than the drive) are refused, and the drive stays byte for byte as it was. A drive as a
// partial wipe leaves it takes a proven set like a blank one, and a BitLocker volume is refused
// before anything of a backup is written. All with the real vaultine on loop drives.
#include "enginerun.h"
#include "gptlayout.h"
#include "sandbox.h"
#include "virtualdrive.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using enginerun::EngineRun;
using enginerun::engine;
using enginerun::md5Of;
using enginerun::sh;

namespace {

const QString GOOD = QStringLiteral("/mnt/good");   // the sets as the backups wrote them
const QString SETS = QStringLiteral("/mnt/usb");    // the copy each case spoils

void put32(QByteArray &bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(value >> (8 * i));
}

void put64(QByteArray &bytes, int offset, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        bytes[offset + i] = char(value >> (8 * i));
}

quint32 crcOf(const QByteArray &bytes, int offset, int length)
{
    return GptLayout::Crc32(reinterpret_cast<const uint8_t *>(bytes.constData()) + offset, size_t(length));
}

// Sets entry 2's last sector in sgdisk's backup file and makes every checksum agree again, so
// that only the value itself is wrong.
bool setGptEntryEnd(const QString &gptb, quint64 end)
{
    QByteArray bytes = Sandbox::readFile(gptb);
    if (bytes.size() != 17920)
        return false;
    const int array = 1536;
    put64(bytes, array + 128 + 40, end);
    const quint32 arrayCrc = crcOf(bytes, array, 128 * 128);
    for (int header : {512, 1024}) {
        put32(bytes, header + 88, arrayCrc);
        put32(bytes, header + 16, 0);
        put32(bytes, header + 16, crcOf(bytes, header, 92));
    }
    return Sandbox::writeFile(gptb, bytes);
}

// Rewrites the set's checksum list for its members as they now are (a case spoils one rule only).
void relist(const QString &stem)
{
    sh("cd " + SETS + " && for f in " + stem + " " + stem + ".gptb " + stem + ".p*; do [ -f \"$f\" ] && "
       "echo \"$(md5sum < \"$f\" | cut -d' ' -f1) : $f\"; done > " + stem + ".sums");
}

}

class TstWriteProof : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        BRENLOW_REQUIRE_SANDBOX();
        enginerun::freshStart(GOOD, {"/tmp/abort-vtl", "/tmp/.nosums", "/var/log/vtl_pid"});
        // A GPT unit drive (raw partition, NTFS data with files) backed up with the data split
        // in pieces of 1 MiB, and a DOS drive of two raw partitions.
        VirtualDrive gpt("proof-gpt", "64M");
        QVERIFY(gpt.makeGpt({"-n", "1:2048:+8M", "-t", "1:8300", "-n", "2:0:+40M", "-t", "2:0700"}));
        sh("head -c 8M /dev/urandom > " + gpt.partition(1));
        QVERIFY(gpt.makeFileSystem(2, "ntfs", "Data"));
        QVERIFY(gpt.mount(2, "ntfs", "/mnt/fill"));
        sh("head -c 3M /dev/urandom > /mnt/fill/blob; seq 1 100000 > /mnt/fill/numbers.txt");
        QVERIFY(VirtualDrive::unmount("/mnt/fill"));
        QCOMPARE_STATUS(engine({"-b", "bim", GOOD + "/g.bim"}, gpt.device(), {"SPLIT_SIZE=1"}), 0);
        QVERIFY(QFile::exists(GOOD + "/g.bim.p2.002"));
        // The set records where it came from, in a member its checksum list covers, and -a shows it.
        const QString origin = QString::fromUtf8(Sandbox::readFile(GOOD + "/g.bim.origin"));
        for (const QString &line : {"drive: " + gpt.device() + "\n", QString("bytes: 67108864\n"), QString("logical sector size: 512\n"),
                                    QString("physical sector size: 512\n"), QString("codec: gzip\n")})
            QVERIFY2(origin.contains(line), qPrintable(origin));
        QVERIFY(Sandbox::readFile(GOOD + "/g.bim.sums").contains(md5Of(GOOD + "/g.bim.origin").toLatin1() + " : g.bim.origin\n"));
        const EngineRun analysis = engine({"-a", GOOD + "/g.bim"}, gpt.device());
        QVERIFY2(analysis.out.contains("Taken from\n" + origin), qPrintable(analysis.out));

        VirtualDrive dos("proof-dos", "64M");
        QVERIFY(dos.makeDos("label: dos\nstart=2048, size=16384, type=83\nstart=18432, size=16384, type=83\n"));
        sh("head -c 8M /dev/urandom > " + dos.partition(1) + "; head -c 8M /dev/urandom > " + dos.partition(2));
        QCOMPARE_STATUS(engine({"-b", "bim", GOOD + "/d.bim"}, dos.device()), 0);
    }

    void init()
    {
        enginerun::freshStart(SETS, {"/tmp/abort-vtl", "/tmp/.nosums", "/var/log/vtl_pid"});
        sh("cp -a " + GOOD + "/. " + SETS + "/");
    }

    // Each spoiled set is refused with its code before the drive is touched: the drive's every
    // byte is as before, and the engine says that nothing was written.
    void refusedSetsLeaveTheDriveUntouched_data()
    {
        QTest::addColumn<QString>("spoil");   // shell commands run in the set folder
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("why");
        QTest::newRow("main member cut short, no pieces")
            << "head -c 100 g.bim.gptb > g.bim; rm g.bim.gptb g.bim.sums" << "-d" << "g.bim" << 1004 << "too few for a partition table";
        QTest::newRow("main member cut short, pieces not tar")
            << "head -c 100 g.bim.gptb > g.bim; rm g.bim.gptb g.bim.sums; head -c 4096 /dev/urandom > g.bim.000" << "-r" << "g.bim"
            << 1016 << "does not begin as a tar archive";
        QTest::newRow("main member cut short, tar pieces with a gap")
            << "head -c 100 g.bim.gptb > g.bim; rm g.bim.gptb g.bim.sums; tar -cf - -C /etc hostname | split -a 3 -d -b 1024 - g.bim.; "
               "rm g.bim.001" << "-r" << "g.bim" << 1004 << "g.bim.001 is missing";
        QTest::newRow("GPT entry ending at sector 2^64-1") << "SPOIL_GPT" << "-d" << "g.bim" << 1003 << "does not add up";
        QTest::newRow("DOS partition far past the drive")
            << "printf '\\200\\360\\372\\002' | dd of=d.bim bs=1 seek=470 conv=notrunc status=none; rm d.bim.sums" << "-r"
            << "d.bim" << 1001 << "partition 2 (sectors 50000000 to 50016383) lies outside";
        QTest::newRow("checksum list names /dev/zero") << "echo '0 : ../../dev/zero' >> g.bim.sums" << "-r" << "g.bim" << 1018
                                                        << "not a member of the set";
        QTest::newRow("checksum list names a path") << "echo \"$(md5sum < /etc/hostname | cut -c1-32) : /etc/hostname\" >> g.bim.sums"
                                                    << "-r" << "g.bim" << 1018 << "not a member of the set";
        QTest::newRow("checksum list names a member twice") << "tail -n 1 g.bim.sums >> g.bim.sums" << "-r" << "g.bim" << 1018
                                                            << "twice";
        QTest::newRow("member is a link out of the folder")
            << "mkdir -p /tmp/elsewhere; mv g.bim.p1.000 /tmp/elsewhere/; ln -s /tmp/elsewhere/g.bim.p1.000 g.bim.p1.000" << "-r" << "g.bim" << 1018
            << "is not a file of the set's folder";
        QTest::newRow("a piece missing from the middle") << "rm g.bim.p2.001 SPOIL_RELIST" << "-d" << "g.bim" << 1004
                                                         << "g.bim.p2.001 is missing";
        QTest::newRow("raw set larger than the drive") << "truncate -s 97M r.bin" << "-r" << "r.bin" << 1001
                                                       << "do not fit the 100663296 bytes";
        QTest::newRow("raw pieces with a gap") << "truncate -s 1M r.bin.000 r.bin.002; truncate -s 512 r.bin" << "-r" << "r.bin.000"
                                               << 1004 << "r.bin.001 is missing";
    }

    void refusedSetsLeaveTheDriveUntouched()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, mode);
        QFETCH(QString, image);
        QFETCH(int, code);
        QFETCH(QString, why);
        if (spoil == "SPOIL_GPT") {
            QVERIFY(setGptEntryEnd(SETS + "/g.bim.gptb", ~quint64(0)));
            relist("g.bim");
        } else if (spoil.endsWith(" SPOIL_RELIST")) {
            sh("cd " + SETS + " && " + spoil.chopped(13));
            relist("g.bim");
        } else {
            sh("cd " + SETS + " && " + spoil);
        }

        // 96 MiB: 196608 sectors, a table and data of its own.
        VirtualDrive target("proof-dst", "96M");
        QVERIFY(target.makeGpt({"-n", "1:2048:0", "-t", "1:0700"}));
        sh("head -c 16M /dev/urandom > " + target.partition(1));
        const QString before = md5Of(target.device());

        const EngineRun r = engine({mode, image.endsWith(".bim") ? "bim" : "bin", SETS + "/" + image}, target.device(), {}, 120000);
        QCOMPARE_STATUS(r, code);
        QVERIFY2(r.out.contains(why), qPrintable(r.out.right(2000)));
        QVERIFY2(r.out.contains("Nothing was written to " + target.device()), qPrintable(r.out.right(2000)));
        QCOMPARE(md5Of(target.device()), before);
        QCOMPARE(Sandbox::readFile("/var/log/rcv_status"), QByteArray("FAILED\n"));
    }

    // A drive whose first 64 MiB were zeroed (its backup GPT at the end intact) takes a GPT set
    // and a DOS set: the old table is cleared, both copies, before the set's table is written, so
    // no stale backup GPT is left behind a DOS table either.
    void halfWipedDriveIsRestored_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::newRow("gpt set") << "g.bim";
        QTest::newRow("dos set") << "d.bim";
    }

    void halfWipedDriveIsRestored()
    {
        QFETCH(QString, stem);
        VirtualDrive target("proof-wiped", "96M");
        QVERIFY(target.makeGpt({"-n", "1:2048:+30M", "-t", "1:0700", "-n", "2:0:0", "-t", "2:8300"}));
        sh("dd if=/dev/zero of=" + target.device() + " bs=1M count=64 conv=notrunc status=none");
        // The backup header still in the drive's last sector, the main one gone.
        QCOMPARE(sh("tail -c 512 " + target.device() + " | head -c 8"), QString("EFI PART"));
        QCOMPARE(sh("dd if=" + target.device() + " bs=512 skip=1 count=1 status=none | tr -d '\\0' | wc -c").trimmed(), QString("0"));

        QCOMPARE_STATUS(engine({"-r", "bim", SETS + "/" + stem}, target.device()), 0);
        QCOMPARE(sh("cat " + SETS + "/" + stem + ".p1* | gunzip -c | md5sum | cut -d' ' -f1").trimmed(), md5Of(target.partition(1)));
        if (stem == "g.bim") {
            QVERIFY(target.mount(2, "ntfs", "/mnt/check"));
            const QString numbers = md5Of("/mnt/check/numbers.txt");
            VirtualDrive::unmount("/mnt/check");
            QCOMPARE(numbers, sh("seq 1 100000 | md5sum | cut -d' ' -f1").trimmed());
            QVERIFY(sh("sgdisk -v " + target.device() + " 2>&1").contains("No problems found"));
        } else {
            QCOMPARE(sh("cat " + SETS + "/d.bim.p2* | gunzip -c | md5sum | cut -d' ' -f1").trimmed(), md5Of(target.partition(2)));
            QCOMPARE(sh("tail -c 512 " + target.device() + " | head -c 8"), QString());
            QVERIFY(sh("sfdisk -d " + target.device()).contains("label: dos"));
        }
    }

    // A drive of 4096-byte sectors is refused, naming its sector size and the set's.
    void otherSectorSizeIsRefusedNamingBoth()
    {
        const QString device = sh("sbx_drive proof-4k 96M 4096").trimmed();
        QVERIFY(device.startsWith("/dev/loop"));
        const QString before = md5Of(device);
        const EngineRun r = engine({"-r", "bim", SETS + "/g.bim"}, device);
        QCOMPARE_STATUS(r, 1003);
        QVERIFY2(r.out.contains(device + " has 4096-byte logical sectors")
                     && r.out.contains("the set was taken from a drive with 512-byte logical sectors")
                     && r.out.contains("Nothing was written to " + device),
                 qPrintable(r.out));
        QCOMPARE(md5Of(device), before);
    }

    // BitLocker's signature in the data partition's boot sector stops a backup and a clone before
    // any member is written (an earlier set of the name stays) and before any ntfsresize.
    void bitLockerVolumeIsRefused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("backup") << "-b";
        QTest::newRow("clone") << "-c";
    }

    void bitLockerVolumeIsRefused()
    {
        QFETCH(QString, mode);
        VirtualDrive source("proof-fve", "64M");
        QVERIFY(source.makeGpt({"-n", "1:2048:+8M", "-t", "1:ef00", "-n", "2:0:0", "-t", "2:0700"}));
        QVERIFY(source.makeFileSystem(2, "ntfs", "Data"));
        sh("printf -- '-FVE-FS-' | dd of=" + source.partition(2) + " bs=1 seek=3 conv=notrunc status=none");
        const QString before = md5Of(source.device());

        const EngineRun r = engine({mode, "bim", SETS + "/g.bim"}, source.device());
        QCOMPARE_STATUS(r, 1013);
        QVERIFY2(r.out.contains("is encrypted with BitLocker") && r.out.contains("Suspend or decrypt BitLocker in Windows first"),
                 qPrintable(r.out));
        QCOMPARE(md5Of(SETS + "/g.bim"), md5Of(GOOD + "/g.bim"));   // the earlier set is as it was
        QVERIFY(!QString::fromLocal8Bit(Sandbox::readFile("/var/log/vtl_debug.log")).contains("ntfsresize"));
        QCOMPARE(md5Of(source.device()), before);
    }
};

QTEST_GUILESS_MAIN(TstWriteProof)
#include "tst_writeproof.moc"
