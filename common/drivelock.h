#pragma once
// One drive job at a time across processes: the unit's console and its remote-view console, the
// engine started by hand, the install scripts. Whoever writes the drive holds an exclusive lock on
// Contract::DRIVE_LOCK (flock), and the file holds its pid. A program started by the holder (the
// engine a console runs, an install script) finds its ancestor's pid there and works under that
// lock. The kernel releases the lock however its holder ends.

#include <QString>

class DriveLock
{
public:
    // Takes the lock for this process, or finds it held by this process or an ancestor of it.
    // False when another process holds it; Holder() then says which.
    static bool Take();
    // Gives up a lock this process took (one an ancestor holds stays with the ancestor).
    static void Release();
    // Whether another process (neither this one nor an ancestor) holds the lock now.
    static bool HeldElsewhere();
    // The other holder as "pid N (NAME)", after Take() or HeldElsewhere() found one.
    static QString Holder();

    // The pids from this process's parent up to the first process: whose lock counts as ours.
    static bool IsAncestor(long long pid);

private:
    static int fd;
    static QString otherHolder;
};
