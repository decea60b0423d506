#pragma once
// Verified restore (IMAGE_VERIFY=1). A backup records the MD5 of every regular file of each
// partition it can mount read-only, right before the partition is imaged, as the set member
// N.pK.md5; a restore mounts each partition it wrote read-only and checks its files against the
// list of the set partition it was filled from. The image checksums (N.sums) prove the set is
// what the backup wrote; these lists prove the file systems on the drive are what the unit held.
// The lists are in md5sum's own format (names relative to the file system's root, "./" first,
// md5sum's escapes), so that `cd MOUNT && md5sum -c N.pK.md5` checks a file system by hand.

#include "contract.h"

#include <QList>
#include <QString>
#include <QStringList>

class ImageSet;
class PartitionEntry;
class SystemUtils;

class FileChecksums
{
public:
    // IMAGE_VERIFY=1 in the environment.
    static bool Requested();

    // Records the files of partition into listPath. A partition without a file system we can
    // mount read-only (raw data, MS-Reserved, unknown) gets no list and is no failure. 0, 1015
    // when the list could not be written, or STOPPED when the abort file appeared (no list then).
    static int Record(SystemUtils &utils, const QString &partition, const QString &listPath);

    // Checks the files of partition against listPath. differing (optional) receives the names
    // ("./dir/file") of every file that is missing, unreadable or different. 0 when all match;
    // FAILED for any difference, a list that cannot be read or a partition that cannot be
    // mounted; STOPPED when the abort file appeared.
    static int Check(SystemUtils &utils, const QString &partition, const QString &listPath,
                     QStringList *differing = nullptr);

    // After a restore or deploy: drive partition number is checked against the list of set
    // partition originalNumber, for every entry whose set partition has a list. 0 at once when
    // IMAGE_VERIFY is not set; otherwise 0, FAILED or STOPPED.
    static int CheckDrive(SystemUtils &utils, const ImageSet &set, const QString &devicePath,
                          const QList<PartitionEntry *> &entries);

    // Deletes every N.pK.md5 of the set: an earlier set's list must never stand for a new one.
    static void RemoveLists(const ImageSet &set);

    static const QString MOUNT_DIR;
    static constexpr int FAILED = EngineCode::ChecksumFailed;
    static constexpr int NOT_WRITTEN = EngineCode::BackupFailed;
    static constexpr int STOPPED = EngineCode::UserAbort;
};
