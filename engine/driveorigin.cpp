/*
 * Builds a record of a drive's identity from lsblk's JSON, writes it as "key: value" lines and
 * reads it back. KEYS fixes the order of the lines. Text and Read rely on index i of their own
 * arrays matching KEYS[i], so a key added or moved must change in all three places. OfDrive leaves
 * codec empty, and Read returns a default record when the file cannot be opened.
 */
#include "driveorigin.h"
#include "systemutils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The record's keys, in the order it lists them.
const char *const KEYS[] = {"drive", "model", "serial", "bytes", "logical sector size", "physical sector size", "engine", "codec"};

QString text(const QJsonValue &value)
{
    return value.isString() ? value.toString().trimmed() : QString();
}

// A value that is neither, or a string that does not parse, gives 0.
quint64 number(const QJsonValue &value)
{
    // lsblk gives numbers as numbers, older ones as strings.
    return value.isString() ? value.toString().toULongLong() : quint64(value.toDouble());
}
}

DriveOrigin DriveOrigin::OfDrive(SystemUtils &runner, const QString &device)
{
    DriveOrigin origin;
    origin.device = device;
    origin.engineVersion = QStringLiteral(BRENLOW_VERSION);
    const QString json = runner.ExecuteShell(QStringLiteral("lsblk"), {QStringLiteral("-J"), QStringLiteral("-d"), QStringLiteral("-b"),
                                                                       QStringLiteral("-o"), QStringLiteral("MODEL,SERIAL,SIZE,LOG-SEC,PHY-SEC"), device})
                             .join('\n');
    // Only the first device of the output is used; any field lsblk leaves out becomes an empty
    // string or 0.
    const QJsonObject drive = QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("blockdevices")).toArray().first().toObject();
    origin.model = text(drive.value(QStringLiteral("model")));
    origin.serial = text(drive.value(QStringLiteral("serial")));
    origin.bytes = number(drive.value(QStringLiteral("size")));
    origin.logicalSector = number(drive.value(QStringLiteral("log-sec")));
    origin.physicalSector = number(drive.value(QStringLiteral("phy-sec")));
    return origin;
}

QString DriveOrigin::Text() const
{
    const QString values[] = {device, model, serial, QString::number(bytes), QString::number(logicalSector),
                              QString::number(physicalSector), engineVersion, codec};
    QString out;
    for (int i = 0; i < 8; ++i)
        out += QStringLiteral("%1: %2\n").arg(QLatin1String(KEYS[i]), values[i]);
    return out;
}

bool DriveOrigin::Write(const QString &path) const
{
    QFile f(path);
    const QByteArray bytes = Text().toUtf8();
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

DriveOrigin DriveOrigin::Read(const QString &path)
{
    DriveOrigin origin;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return origin;
    QString *texts[] = {&origin.device, &origin.model, &origin.serial, nullptr, nullptr, nullptr, &origin.engineVersion, &origin.codec};
    quint64 *numbers[] = {nullptr, nullptr, nullptr, &origin.bytes, &origin.logicalSector, &origin.physicalSector, nullptr, nullptr};
    // Reads at most 65536 bytes. Each line splits at its first ": ", so a value may hold one
    // itself. A line with an unknown key is skipped, a repeated key keeps its last value, and a
    // number that does not parse becomes 0.
    for (const QString &line : QString::fromUtf8(f.read(65536)).split('\n')) {
        const int colon = line.indexOf(QLatin1String(": "));
        for (int i = 0; i < 8 && colon > 0; ++i) {
            if (line.left(colon) != QLatin1String(KEYS[i]))
                continue;
            const QString value = line.mid(colon + 2);
            if (texts[i])
                *texts[i] = value;
            else
                *numbers[i] = value.toULongLong();
        }
    }
    return origin;
}
