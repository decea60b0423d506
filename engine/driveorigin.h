#pragma once
// Where a set came from: the source drive (model, serial, size, logical and physical sector
// size), the engine that made the set and the codec of its images. A backup writes it as the set
// member N.origin, a text of "key: value" lines listed in N.sums; vaultine -a shows it, and a
// restore names the set's sector size when it refuses a drive of another.

#include <QString>

class SystemUtils;

class DriveOrigin
{
public:
    // The drive as lsblk reports it (udev's database where there is one, sysfs otherwise).
    static DriveOrigin OfDrive(SystemUtils &runner, const QString &device);
    // The record of a set; valid() is false when the set has none (sets made before it existed).
    static DriveOrigin Read(const QString &path);

    bool Write(const QString &path) const;
    QString Text() const;
    bool valid() const { return logicalSector != 0; }

    QString device;
    QString model;
    QString serial;
    quint64 bytes = 0;
    quint64 logicalSector = 0;
    quint64 physicalSector = 0;
    QString engineVersion;
    QString codec;   // gzip, zstd, or raw for a binary set
};
