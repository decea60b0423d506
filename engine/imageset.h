#pragma once
// The files of one image set: every member shares the stem N (the image path with its
// extension): N, N.gptb, N.orig(.gptb), N.pK, N.pK.NNN, N.pK.md5, N.NNN, N.origin, N.txt, N.sums. Pieces are numbered
// with three digits up to 999 and go on with N.1000, N.1001 ...
// This is the one place that knows the member names: the delete command, the checksum list and
// its verification, and the restores' piece lookups all ask it.

#include "contract.h"

#include <QString>
#include <QStringList>

class SystemUtils;

class ImageSet
{
public:
    explicit ImageSet(const QString &imagePath);

    QString directory() const { return m_dir; }   // absolute
    QString stem() const { return m_stem; }       // file name of N
    QString path() const { return m_dir + '/' + m_stem; }
    QString sumsPath() const { return path() + QStringLiteral(".sums"); }

    // True when fileName (without directory) is a member of this set and of no other: the stem
    // is compared literally, so wildcard characters in it match nothing but themselves.
    bool isMember(const QString &fileName) const;
    // The members present in the directory, regular files and streams, sorted by name.
    QStringList existingMembers() const;

    // A member that arrives as a stream: a named pipe that a receiver (fleet_deploy.sh, which
    // runs the engine with IMAGE_STREAMS=1) writes while the engine reads it. Its bytes can be
    // read once only, so nothing looks at them before the write: the receiver compares each
    // stream's checksum when it ends, and a set that holds streams is read in the order they
    // come, by partition number. Without IMAGE_STREAMS=1 a named pipe is a member like any other,
    // read in full by the checksum check.
    static bool IsStream(const QString &path);
    // Any of the partition images of this set is a stream.
    bool hasStreams() const;

    // --- pieces (full paths, in the order of their numbers)
    // N.pK.000, N.pK.001, ...: the pieces of partition K's split image.
    QStringList partitionPieces(int k) const;
    // N.pK and its pieces: every file an image of partition K consists of.
    QStringList partitionImageFiles(int k) const;
    // N.000, N.001, ...: the raw pieces of a binary set or the tar pieces of a Linux set.
    QStringList numberedPieces() const;
    // A binary set chosen through its first piece (x.bin.000) is the set x.bin.
    static QString binaryStem(const QString &chosenName);
    // N.pK.md5: the checksum of every regular file of partition K's file system as the backup
    // found it, in md5sum's format (paths relative to the file system's root), so that a restore
    // can check the written file system file by file (IMAGE_VERIFY=1).
    QString fileListPath(int k) const;
    // N.origin: where the set came from (DriveOrigin).
    QString originPath() const { return path() + QStringLiteral(".origin"); }

    // --- checksum list
    // The members the list covers, in name order: N, N.gptb, N.pK, N.pK.NNN, N.pK.md5 and N.NNN.
    QStringList checksumMembers() const;
    static QString checksumLine(const QString &digest, const QString &fileName);
    // One line of N.sums read back: false for anything that is not a digest and a name.
    static bool parseChecksumLine(const QString &line, QString *digest, QString *fileName);
    // Deletes and rewrites N.sums, reporting progress through utils (status file, debug log,
    // console). False when the list could not be written.
    bool writeChecksumList(SystemUtils &utils) const;
    // Why the list cannot be trusted to name this set's members: a line that is no digest and
    // name, or a name that is not a plain member of this set in its folder (a path, "..", a
    // link that leads out of the folder, a folder), or one named twice.
    // Empty when every name is a member.
    QString checksumListRefusal(const QStringList &lines) const;
    // Compares every member the list names with its recorded digest, reporting through utils.
    // A list refused by checksumListRefusal fails before any member is read.
    // Returns 0, or 1018 when any member differs or cannot be read, or STOPPED when the abort
    // file appeared. ran (optional) tells whether a list was there to check at all.
    int verifyChecksumList(SystemUtils &utils, bool *ran = nullptr) const;
    static constexpr int STOPPED = EngineCode::UserAbort;

private:
    QStringList matching(const QString &suffixPattern) const;
    // The number of a piece name (x.007 is 7, x.1000 is 1000), -1 for a name that is no piece.
    static int pieceNumber(const QString &fileName);
    // Name order, except that the pieces of one file follow it in the order of their numbers.
    static bool pieceOrder(const QString &a, const QString &b);

    QString m_dir;
    QString m_stem;
};
