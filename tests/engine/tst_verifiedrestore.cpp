// Verified restore end to end (IMAGE_VERIFY=1): the real vaultine records the files of every
// partition it can mount read-only into N.pK.md5 during a backup, and checks the written file
// systems against those lists after a deploy or restore. md5sum -c is the oracle for the lists.
// The tests run in order on one set: recorded, deployed, then tampered with.
#include "enginerun.h"
#include "sandbox.h"
#include "virtualdrive.h"

#include <QFile>
#include <QtTest>

#include <memory>

using enginerun::EngineRun;
using enginerun::engine;
using enginerun::md5Of;
using enginerun::sh;

namespace {

const QString SET_DIR = QStringLiteral("/mnt/usb");
const QString SET = SET_DIR + "/v.bim";
const QStringList VERIFY{"IMAGE_VERIFY=1"};

// md5sum -c run inside the file system of partition (mounted read-only with the tool this
// machine needs) on list. Its exit status, and its complaints in out.
int md5sumCheck(const QString &partition, const QString &type, const QString &list, QString *out)
{
    const QString mount = type == "ntfs" ? "ntfs-3g -o ro " : "fusefat -o ro ";
    int status = -1;
    *out = sh("mkdir -p /mnt/oracle && " + mount + partition + " /mnt/oracle >/dev/null 2>&1 && "
              "(cd /mnt/oracle && md5sum -c --quiet '" + list + "' 2>&1); rc=$?; umount /mnt/oracle; exit $rc", &status);
    return status;
}

}

class TstVerifiedRestore : public QObject
{
    Q_OBJECT

    std::unique_ptr<VirtualDrive> source;
    EngineRun plainBackup;
    bool staleListsGone = false;
    EngineRun backup;
    QString sourceSums[5];

private slots:
    // A Windows-style GPT drive: EFI (FAT) and NTFS with files whose names need care, the raw
    // MS-Reserved and recovery partitions, the data partition not last (a deploy renumbers it).
    void initTestCase()
    {
        BRENLOW_REQUIRE_SANDBOX();
        enginerun::freshStart(SET_DIR, {"/tmp/abort-vtl", "/tmp/.nosums", "/var/log/vtl_pid"});
        source.reset(new VirtualDrive("verify-src", "128M"));
        QVERIFY(source->makeGpt({"-n", "1:2048:+16M", "-t", "1:ef00", "-n", "2:0:+8M", "-t", "2:0c01",
                                 "-n", "3:0:+64M", "-t", "3:0700", "-n", "4:0:0", "-t", "4:2700"}));
        QVERIFY(source->makeFileSystem(1, "vfat", "SYSTEM"));
        QVERIFY(source->makeFileSystem(3, "ntfs", "Windows"));
        sh("head -c 8M /dev/urandom | dd of=" + source->partition(4) + " conv=notrunc 2>/dev/null");
        int status = -1;
        sh("export MTOOLS_SKIP_CHECK=1; P=" + source->partition(1) + "; mmd -i $P ::/EFI '::/EFI/Boot Files' && "
           "head -c 300000 /dev/urandom | mcopy -i $P - '::/EFI/Boot Files/boot x64.efi' && echo fb | mcopy -i $P - ::/EFI/fb.cfg",
           &status);
        QCOMPARE(status, 0);
        QVERIFY(source->mount(3, "ntfs", "/mnt/fill"));
        sh("cd /mnt/fill && mkdir -p 'Users/Tech Name/Documents' Windows/System32/drivers && "
           "head -c 3M /dev/urandom > 'Users/Tech Name/report 1.bin' && seq 1 200000 > Windows/numbers.txt && "
           "echo hosts > Windows/System32/drivers/hosts && echo a > 'Users/Tech Name/Documents/back\\slash.txt' && "
           "echo b > \"$(printf 'two\\nlines.txt')\" && : > empty.txt", &status);
        QVERIFY(VirtualDrive::unmount("/mnt/fill"));
        QCOMPARE(status, 0);
        // Lists of an earlier set of this name go with any backup. No backup writes to the drive it
        // reads (its Linux probe mounts partition 1 read-only, as recording does).
        QVERIFY(Sandbox::writeFile(SET + ".p3.md5", "d41d8cd98f00b204e9800998ecf8427e  ./old.txt\n"));
        QVERIFY(Sandbox::writeFile(SET + ".p7.md5", "d41d8cd98f00b204e9800998ecf8427e  ./old.txt\n"));
        for (int k = 1; k <= 4; ++k)
            sourceSums[k] = md5Of(source->partition(k));
        plainBackup = engine({"-b", "bim", SET}, source->device());
        staleListsGone = !QFile::exists(SET + ".p3.md5") && !QFile::exists(SET + ".p7.md5");
        backup = engine({"-b", "bim", SET}, source->device(), VERIFY);
    }

    // A plain backup deletes an earlier set's lists and writes none. The recorded lists are
    // md5sum's own: md5sum -c accepts them on the source, they cover every file made (and not the
    // label fusefat shows as a file), N.sums covers them, the raw partitions have none, and
    // recording wrote nothing to the drive.
    void backupRecordsListsMd5sumAccepts()
    {
        QCOMPARE_STATUS(plainBackup, 0);
        QVERIFY(staleListsGone);
        QCOMPARE_STATUS(backup, 0);
        QVERIFY(!QFile::exists(SET + ".p2.md5"));
        QVERIFY(!QFile::exists(SET + ".p4.md5"));
        const QString sums = QString::fromUtf8(Sandbox::readFile(SET + ".sums"));
        const struct { int k; const char *type; int files; } lists[] = {{1, "vfat", 2}, {3, "ntfs", 6}};
        for (const auto &l : lists) {
            const QString list = SET + QString(".p%1.md5").arg(l.k);
            QVERIFY2(sums.contains(md5Of(list) + " : v.bim" + QString(".p%1.md5\n").arg(l.k)), qPrintable(sums));
            QString complaints;
            QCOMPARE(md5sumCheck(source->partition(l.k), l.type, list, &complaints), 0);
            QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
            QCOMPARE(sh("grep -c '^\\\\\\?[0-9a-f]\\{32\\}  \\./' '" + list + "'").trimmed().toInt(), l.files);
        }
        QVERIFY(Sandbox::readFile(SET + ".p3.md5").contains("  ./Users/Tech Name/Documents/back\\\\slash.txt\n"));
        QVERIFY(backup.err.contains("XXX Recording file checksums\n100\nTTT Partition 3: 6 of 6 files\n"));
        for (int k = 1; k <= 4; ++k)
            QCOMPARE(md5Of(source->partition(k)), sourceSums[k]);
    }

    // Deployed onto a larger drive, the data partition becomes number 4 and is grown; the check
    // reads set partition 3's list there and passes, and md5sum -c agrees on the grown volume.
    void verifiedDeployOntoLargerDrive()
    {
        VirtualDrive target("verify-dst", "200M");
        const EngineRun d = engine({"-d", "bim", SET}, target.device(), VERIFY);
        QCOMPARE_STATUS(d, 0);
        QVERIFY2(d.out.contains("Partition 4 matches v.bim.p3.md5: 6 files checked"), qPrintable(d.out.right(3000)));
        QVERIFY(d.out.contains("Partition 1 matches v.bim.p1.md5: 2 files checked"));
        QVERIFY(d.out.contains("Restored files verified"));
        QVERIFY(d.err.contains("XXX Checking restored files\n100\nTTT Partition 4: 6 of 6 files\n"));
        QVERIFY(sh("ntfsresize -f -i " + target.partition(4) + " | sed -n 's/^Current volume size: \\([0-9]*\\).*/\\1/p'").toLongLong()
                > 100LL * 1000 * 1000);
        QString complaints;
        QCOMPARE(md5sumCheck(target.partition(4), "ntfs", SET + ".p3.md5", &complaints), 0);
        QCOMPARE(Sandbox::readFile("/var/log/rcv_status"), QByteArray("Completed successfully\n"));
    }

    // One digest altered and a line for a file that never existed; N.sums updated so that the set
    // itself still passes. The verified restore fails naming both; a plain one ignores the lists.
    void alteredListFailsOnlyTheVerifiedRestore()
    {
        const QString list = SET + ".p3.md5";
        QByteArray text = Sandbox::readFile(list);
        const int at = text.indexOf("  ./Windows/numbers.txt\n");
        QVERIFY(at >= 32);
        text[at - 32] = text.at(at - 32) == '0' ? '1' : '0';
        text += "0123456789abcdef0123456789abcdef  ./Users/Tech Name/gone.txt\n";
        QVERIFY(Sandbox::writeFile(list, text));
        QByteArray sums = Sandbox::readFile(SET + ".sums");
        const int line = sums.indexOf(" : v.bim.p3.md5\n");
        QVERIFY(line >= 32);
        sums.replace(line - 32, 32, md5Of(list).toLatin1());
        QVERIFY(Sandbox::writeFile(SET + ".sums", sums));

        VirtualDrive target("verify-bad", "128M");
        const EngineRun r = engine({"-r", "bim", SET}, target.device(), VERIFY);
        QCOMPARE_STATUS(r, 1018);
        QVERIFY2(r.out.contains("Image files verified"), qPrintable(r.out.right(3000)));   // the set itself passed
        QVERIFY2(r.out.contains("ERROR: partition 3 (" + target.partition(3) + "): 2 of 7 files differ from v.bim.p3.md5: "
                                "./Windows/numbers.txt (different), ./Users/Tech Name/gone.txt (missing)"),
                 qPrintable(r.out.right(3000)));
        QVERIFY(r.out.contains("The checksum failed"));
        QCOMPARE(Sandbox::readFile("/var/log/rcv_status"), QByteArray("FAILED\n"));

        const EngineRun plain = engine({"-r", "bim", SET}, target.device());
        QCOMPARE_STATUS(plain, 0);
        QVERIFY(!plain.out.contains("Checking the files"));
        QCOMPARE(md5Of(target.partition(3)), sourceSums[3]);
    }
};

QTEST_GUILESS_MAIN(TstVerifiedRestore)
#include "tst_verifiedrestore.moc"
