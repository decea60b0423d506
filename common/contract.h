#pragma once
// What the programs agree on: the files, marker files and ports through which the console, the
// engine, the block copy tools and a management server talk, the progress line protocol, and the
// engine's result codes. Each program keeps its own names for these where its callers know them;
// the values live here once.

#include <QString>

namespace Contract {

// The engine's status files: its task and its status, read by the console's manager dialog and
// the test bench, and by a management server.
inline const QString RCV_TASK = QStringLiteral("/var/log/rcv_task");
inline const QString RCV_STATUS = QStringLiteral("/var/log/rcv_status");
// One engine at a time: its pid file and the lock that guards it.
inline const QString ENGINE_PID = QStringLiteral("/var/log/vtl_pid");
inline const QString ENGINE_LOCK = QStringLiteral("/var/lock/vtl.lock");
// One drive job at a time across processes (both consoles, the engine, the install scripts): an
// exclusive lock on this file, which holds its holder's pid. A program started by the holder
// (the console's engine run or install script) works under its ancestor's lock.
inline const QString DRIVE_LOCK = QStringLiteral("/var/lock/brenlow-drive.lock");
// The console's pid while it installs firmware (a management server sees the unit busy).
inline const QString CONSOLE_BUSY_PID = QStringLiteral("/var/log/rcv_pid");

// Marker files.
inline const QString ABORT = QStringLiteral("/tmp/abort-vtl");               // stop the engine's run
inline const QString FORCE_CLONE = QStringLiteral("/tmp/forceClone");        // every backup a clone
inline const QString NO_SUMS = QStringLiteral("/tmp/.nosums");               // no checksum list
inline const QString FLEET_RESULT = QStringLiteral("/tmp/fleet-deploy.result"); // fleet_deploy.sh's last line
inline const QString MGR_CTL = QStringLiteral("/tmp/mgr_ctl");               // a management server steers
inline const QString MGR_INSTALL = QStringLiteral("/tmp/mgr-requested-install");

// Loopback datagram ports: status lines to the engine (from xblit) and to the console.
constexpr quint16 ENGINE_STATUS_PORT = 43850;
constexpr quint16 CONSOLE_STATUS_PORT = 43860;
// The discovery datagram a unit sends to a management server.
constexpr quint16 DISCOVERY_PORT = 52500;

// The progress line protocol: a line that begins with one of these words moves the progress
// dialog (the message, a line under it, its title, a line for the main log); a plain number or
// a "checkpoint" line moves the bar.
inline const QString LINE_MESSAGE = QStringLiteral("XXX");
inline const QString LINE_DETAIL = QStringLiteral("YYY");
inline const QString LINE_TITLE = QStringLiteral("TTT");
inline const QString LINE_LOG = QStringLiteral("LLL");

}

// The engine's result codes, its exit status (low 8 bits); 0 is success.
namespace EngineCode {
constexpr int NoError = 0;
constexpr int UserAbort = 1000;             // "User Abort Requested"
constexpr int DriveTooSmall = 1001;         // "Drive is too small for image"
constexpr int TableNotRestored = 1002;      // "There was a problem restoring the partition table"
constexpr int TableProblem = 1003;          // "There is a problem with the partition table"
constexpr int FileNotFound = 1004;          // "Could not find specified file"
constexpr int NoTargetDrive = 1005;         // "Could not find the target drive"
constexpr int ProcessNotStarted = 1006;     // "The process did not start"
constexpr int NtfsDirty = 1007;             // "The NTFS Volume is dirty and has been marked ..."
constexpr int NtfsResizeFailed = 1008;      // "Resizing the NTFS Volume failed"
constexpr int NtfsProblem = 1009;           // "The NTFS Volume has a problem"
constexpr int NtfsShrinkFailed = 1010;      // "Could not shrink the NTFS Volume"
constexpr int NtfsExpandFailed = 1011;      // "Could not expandthe NTFS Volume"
constexpr int PartitionNotFound = 1012;     // "Could not fiind the specified partition"
constexpr int NtfsBackupFailed = 1013;      // "Failed to backup/clone the NTFS Volume"
constexpr int NtfsRestoreFailed = 1014;     // "Failed to restore/deploy the NTFS Volume"
constexpr int BackupFailed = 1015;          // "Backup/Clone Failed"
constexpr int RestoreFailed = 1016;         // "Restore/Deploy Failed"
constexpr int NtfsVolumeProblem = 1017;     // "There is a problem with the NTFS Volume"
constexpr int ChecksumFailed = 1018;        // "The checksum failed"
// A backup the operator stopped.
constexpr int BackupAborted = -1;
}
