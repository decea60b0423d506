#pragma once
// Restore and deploy of an image set onto the unit's system drive. Nothing is written before
// the whole write is proven: the checksum list names only members of the set and they match it,
// every member the run will read is there and begins as it must (a codec this environment reads,
// a Linux set's tar pieces, numbered pieces without a gap), and the table to be written (as the
// set holds it, or reordered and grown by a deploy) adds up and lies inside the drive, as a raw
// set must fit it. A refused set leaves the drive byte for byte as it was. A deploy moves the
// data partition last when it is not, and grows it and its NTFS volume to the end of the drive;
// a restore puts the set back exactly as it was taken.

#include "binaryhandler.h"
#include "contract.h"
#include "imageset.h"
#include "writeproof.h"
#include "ntfshandler.h"
#include "systemutils.h"

class partitionTable;

class Restore : public SystemUtils
{
    Q_OBJECT
public:
    // type: "bim" or "bin". partTable is not used (the command line passes it empty).
    Restore(const QString &type, const QString &image, const QString &partTable, QObject *parent = nullptr);
    ~Restore() override;

    // device: the drive's name (sda) or path. 0 or an error table code.
    int RestoreImage(const QString &device, bool deploy);

    static constexpr int ABORTED = EngineCode::UserAbort;   // a run the operator stopped

private:
    void InitRestore(const QString &type, const QString &image, const QString &partTable);
    int RunRestore();
    int VerifySet();
    // The proof before the first write: 0, or the code of a refused set (nothing written).
    int ProveCompressedSet();
    int ProveLinuxSet();
    struct PlannedTable {
        QList<WriteProof::Extent> layout;
        bool reordered = false;
        int grownNumber = 0;       // the partition a deploy grows to the drive's end; 0: none
        quint64 firstUsable = 0;
        quint64 lastUsable = 0;
    };
    PlannedTable PlanTable(quint64 driveSectors);
    int ProveTable();
    int ProveBinarySet();
    int refuseSet(int code, const QString &why);
    int CompressedRestore();
    int CheckTargetDrive();
    int CheckDriveSize();
    int CheckImageFiles();
    int ClearOldTables(bool gpt);
    int WriteTable();
    int CompressedWindowsRestore();
    int CompressedLinuxRestore();
    int BinaryRestore();
    // The members of a binary set, in order: the one file N, or its pieces N.000 ...; false and
    // a refusal code in result when the set's members cannot make a drive.
    bool binaryMembers(QStringList *files, quint64 *total, int *result);
    void showListing(partitionTable *t);
    void reportPartitionFailure(int number);
    // The target table's partitions in the order their images are read: the table's order, or,
    // for a set whose images arrive as streams, the order they are sent in (by their number in
    // the set), since a stream can only be read when it comes.
    QList<PartitionEntry *> readingOrder(const ImageSet &set);
    bool stopRequested();

    bool isCompressed = false;
    bool deploying = false;
    QString devicePath;
    QString drive;
    QString imagePath;
    QString imageName;
    QString pathPrefix;
    NtfsHandler ntfsHandler;
    BinaryHandler binaryHandler;
    partitionTable *targetTable = nullptr;
    partitionTable *imageTable = nullptr;
    QString title;
    QString operationName;
    bool stopShown = false;
};
