/*
 * Checks a partition layout and a piece list before a drive is written, reading nothing but its
 * arguments. Table records become extents through ExtentsOf, and the layout checks take those
 * extents. Each check returns at the first problem it finds, as a Verdict holding an EngineCode
 * and a reason built with describe. A default Verdict means the check passed.
 */
#include "writeproof.h"
#include "contract.h"

#include <QFileInfo>

namespace {
bool isExtendedType(const QString &typeInfo)
{
    return typeInfo == QLatin1String("0x05") || typeInfo == QLatin1String("0x0f") || typeInfo == QLatin1String("0x85");
}

bool contains(const WriteProof::Extent &outer, const WriteProof::Extent &inner)
{
    return inner.start >= outer.start && inner.end <= outer.end;
}

bool overlap(const WriteProof::Extent &a, const WriteProof::Extent &b)
{
    // End sectors are inclusive, so 1..100 and 100..200 overlap in sector 100.
    return a.start <= b.end && b.start <= a.end;
}

WriteProof::Verdict refuse(int code, const QString &reason)
{
    return WriteProof::Verdict{code, reason};
}
}

QString WriteProof::describe(const Extent &e)
{
    return QStringLiteral("partition %1 (sectors %2 to %3)").arg(e.number).arg(e.start).arg(e.end);
}

QList<WriteProof::Extent> WriteProof::ExtentsOf(const QList<PartitionEntry *> &entries, bool gpt)
{
    QList<Extent> layout;
    for (const PartitionEntry *entry : entries) {
        Extent e;
        e.number = entry->number;
        e.start = entry->startSector;
        e.end = entry->endSector;
        // The type test comes first, so an extended record numbered above 4 is still Extended;
        // under GPT every extent stays Plain.
        if (!gpt && isExtendedType(entry->typeInfo))
            e.kind = Extent::Extended;
        else if (!gpt && entry->number > 4)
            e.kind = Extent::Logical;
        layout << e;
    }
    return layout;
}

WriteProof::Verdict WriteProof::CheckConsistent(const QList<Extent> &layout)
{
    quint64 total = 0;
    // The total leaves logical extents out, since their sectors already count in the extended
    // extent that holds them; the sum is used only to catch overflow.
    for (const Extent &e : layout) {
        if (e.start == 0)
            return refuse(EngineCode::TableProblem, describe(e) + QStringLiteral(" starts at sector 0, where the table itself lies"));
        if (e.end < e.start)
            return refuse(EngineCode::TableProblem, describe(e) + QStringLiteral(" ends before it starts"));
        // end - start + 1 overflows only for a partition of all 2^64 sectors, which start > 0 rules out.
        if (e.kind != Extent::Logical && __builtin_add_overflow(total, e.end - e.start + 1, &total))
            return refuse(EngineCode::TableProblem, QStringLiteral("the partitions' sizes add up to more than any drive holds (at %1)").arg(describe(e)));
    }
    for (int i = 0; i < layout.size(); ++i) {
        const Extent &a = layout.at(i);
        if (a.kind == Extent::Logical) {
            bool housed = false;
            // Any extended extent that contains it will do; a logical partition lying partly
            // outside fails.
            for (const Extent &b : layout)
                housed = housed || (b.kind == Extent::Extended && contains(b, a));
            if (!housed)
                return refuse(EngineCode::TableProblem, QStringLiteral("logical %1 lies outside the extended partition").arg(describe(a)));
        }
        // Each pair is compared once. Extended-logical pairs are skipped because their containment
        // was checked above, but two overlapping logical partitions are still refused.
        for (int j = i + 1; j < layout.size(); ++j) {
            const Extent &b = layout.at(j);
            // A logical partition lies inside its extended partition, and only there.
            const bool nested = (a.kind == Extent::Extended && b.kind == Extent::Logical)
                || (a.kind == Extent::Logical && b.kind == Extent::Extended);
            if (!nested && overlap(a, b))
                return refuse(EngineCode::TableProblem, QStringLiteral("%1 overlaps %2").arg(describe(a), describe(b)));
        }
    }
    return Verdict();
}

WriteProof::Verdict WriteProof::CheckInside(const QList<Extent> &layout, quint64 firstUsable, quint64 lastUsable,
                                            const QString &device)
{
    for (const Extent &e : layout) {
        // For example, with usable sectors 2048 to 999966, a partition from 2048 to 999967 is
        // refused.
        if (e.start < firstUsable || e.end > lastUsable)
            return refuse(EngineCode::DriveTooSmall, QStringLiteral("%1 lies outside the usable sectors %2 to %3 of %4")
                                    .arg(describe(e)).arg(firstUsable).arg(lastUsable).arg(device));
    }
    return Verdict();
}

WriteProof::Verdict WriteProof::CheckGrowth(const QList<Extent> &layout, int grownNumber)
{
    const Extent *grown = nullptr;
    for (const Extent &e : layout) {
        // With a repeated number, the last extent carrying it is used.
        if (e.number == grownNumber)
            grown = &e;
    }
    if (grown == nullptr)
        return Verdict();
    for (const Extent &e : layout) {
        const bool holdsIt = e.kind == Extent::Extended && contains(e, *grown);
        // Any other partition starting after the grown one is refused: with partition 2 grown from
        // 2048 and partition 3 at 500000, the layout fails.
        if (e.number != grownNumber && !holdsIt && e.start > grown->start)
            return refuse(EngineCode::TableProblem, QStringLiteral("the data %1 would grow over %2, which lies behind it")
                                    .arg(describe(*grown), describe(e)));
    }
    return Verdict();
}

WriteProof::Verdict WriteProof::CheckPieceSequence(const QStringList &pieces)
{
    for (int i = 0; i < pieces.size(); ++i) {
        const QString name = QFileInfo(pieces.at(i)).fileName();
        bool ok = false;
        // The number after the last dot, in base 10: "img.002" gives 2. A name without a dot is
        // parsed whole.
        const int number = name.mid(name.lastIndexOf('.') + 1).toInt(&ok, 10);
        if (!ok || number != i) {
            // Names the piece expected at this place: with img.000 and img.002, i is 1 and the
            // missing piece is img.001.
            const QString missing = name.left(name.lastIndexOf('.') + 1) + QString::number(i).rightJustified(3, '0');
            return refuse(EngineCode::FileNotFound, QStringLiteral("piece %1 is missing (the pieces must be numbered from 000 without a gap)").arg(missing));
        }
    }
    return Verdict();
}

quint64 WriteProof::GptLastUsable(quint64 driveSectors, quint64 arrayBytes)
{
    // Rounded up to whole sectors: the standard 16384-byte array takes 32, so a 1000000-sector
    // drive has its header at 999999, its array at 999967 to 999998 and its last usable sector at
    // 999966. A drive no bigger than the array plus two sectors gives 0.
    const quint64 arraySectors = (arrayBytes + 511) / 512;
    return driveSectors > arraySectors + 2 ? driveSectors - arraySectors - 2 : 0;
}
