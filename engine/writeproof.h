#pragma once
// What a restore or deploy proves before its first write to the drive: the partition layout it
// will write (as the set holds it, reordered, grown) lies inside the drive and adds up, and the
// numbered pieces it will read are all there. Every check here only reads; a refusal names the
// error table's code and why, so that the run can stop with the drive exactly as it was found.

#include "partitionentry.h"

#include <QList>
#include <QString>
#include <QStringList>

class WriteProof
{
public:
    // One partition of the layout to be written, in 512-byte sectors, end inclusive.
    struct Extent {
        enum Kind { Plain, Extended, Logical };
        int number = 0;
        quint64 start = 0;
        quint64 end = 0;
        Kind kind = Plain;
    };

    // A refusal: 0 and an empty reason when the check passed.
    struct Verdict {
        int code = 0;
        QString reason;
        bool passed() const { return code == 0; }
    };

    // The layout of table records: DOS extended partitions (types 0x05, 0x0f, 0x85) and the
    // logical partitions (numbers from 5) they hold are told apart.
    static QList<Extent> ExtentsOf(const QList<PartitionEntry *> &entries, bool gpt);

    // The layout on its own: every partition starts at sector 1 or later and ends at or after
    // its start, sizes add up without overflow, no two partitions overlap, and every logical
    // partition lies inside the extended partition. 1003 when not.
    static Verdict CheckConsistent(const QList<Extent> &layout);
    // The layout against the drive: every partition inside the usable sectors first..last.
    // 1001 when one lies outside (the drive is too small for the set as it was taken).
    static Verdict CheckInside(const QList<Extent> &layout, quint64 firstUsable, quint64 lastUsable,
                               const QString &device);
    // The partition a deploy grows to the drive's end must be the one that lies last: growing it
    // over another partition would fail after the table was written. 1003 when it is not.
    static Verdict CheckGrowth(const QList<Extent> &layout, int grownNumber);

    // Pieces (full paths, in number order) numbered 000, 001, ... without a gap; a gap means a
    // missing piece, and a stream read across it would be cut short. 1004 when one is missing.
    static Verdict CheckPieceSequence(const QStringList &pieces);

    // The drive's last usable sector for a GPT whose entry array has that many bytes: the backup
    // header lies in the last sector and its array right before it.
    static quint64 GptLastUsable(quint64 driveSectors, quint64 arrayBytes);

private:
    static QString describe(const Extent &e);
};
