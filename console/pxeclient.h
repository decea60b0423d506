#pragma once
// The console's full-screen main window: the title strip, the menu rows, the information strip
// and Exit/Reboot. It runs the start-up (options, screen, font, style sheet), serves a one-second
// timer for requests from hidden keys and from a management server (marker files), and hands
// each menu row's work to the class that owns it.
//
// Where each row's handler lives:
//   pxeclient_rows.cpp      the table of rows and their clicked slots
//   pxeclient_drive.cpp     Wipe Drive, Unmount USB Drive (and finding drives and media)
//   pxeclient_server.cpp    Install Image, Production Server IP, the management install request
//   pxeclient_images.cpp    Backup, Binary Backup, Restore Image, Clone Windows, Deploy Windows
//   pxeclient_firmware.cpp  Install From USB
//   pxeclient_boot.cpp      UEFI/Legacy Boot, PXE Boot
//   pxeclient_service.cpp   System Information, Terminal, Advanced Tool, Restore Partition Table
// This file: start-up, the menu's state, the one-second timer, the keys, exit.
//
// Jobs. Every row, key, timer request and management request is a job of the console's one
// queue (JobQueue, whose file holds its rules): one job at a time, nothing started inside a
// wait or a question, order kept. The rows come from one table (pxeclient_rows.cpp): object
// names, text, when shown, what the row does to the drive, and its handler; each row's slot only
// hands its row to the queue. While a management server has the unit (/tmp/mgr_ctl) the menu
// stays hidden and a technician's drive job is refused.

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include "jobqueue.h"

namespace Ui {
class PxeClient;
}
class DiskHandler;
class Logging;
class ManagerControlDialog;
class QScreen;
class QTimer;
class ServerHandler;

class PxeClient : public QMainWindow
{
    Q_OBJECT
public:
    explicit PxeClient(QWidget *parent = nullptr);
    ~PxeClient() override;

    void show();
    void SetupMenus(bool production);
    // false: an action runs (the menu hides); true: it has ended.
    void SetEnableButtons(bool enable);
    void UpdateInfoLabels();
    void SetInitialFontSize(int width);
    void UpdateFontSize(int points);
    void UpdateMonitorInfo();
    void RebootUnit();
    void Cleanup();

    // Main-window wrappers around DiskHandler that ask the technician when something is missing.
    QString GetActiveHardDrive();
    // Who started a drive job: the technician, the boot (auto-restore, auto-install) or a
    // management server.
    enum class JobOrigin { Technician, Boot, Management };
    // The system drive a drive job works on, asked of ahd.sh afresh. Without one, the technician
    // chooses among the internal disks; a job the boot started stops with a box that says why and
    // lists them, before anything is written and without a reboot; a management server's job
    // stops with the same text in the status file it watches, so no box waits for a person who
    // may not be there. Empty when the job must stop.
    QString SystemDriveFor(JobOrigin origin);
    QString GetUsbMountPath(bool quiet);
    QString GetCdMountPath();

    // Firmware from an archive on a USB stick or CD (pxeclient_firmware.cpp): chosen by the
    // technician, or at start-up the one archive on the stick.
    void InstallFromUsb(bool automatic);
    void AutoInstallFirmware();

    // Start options.
    bool debugMode = false;
    bool vncMode = false;
    bool autoInstall = false;
    bool autoInstallReboot = false;
    bool autoRestore = false;
    bool autoRestoreReboot = false;
    // fleet-deploy: the set a fleet server sends, deployed right after start; fleet-server=ADDRESS
    // names that server where the boot's server is another.
    bool fleetDeploy = false;
    QString fleetServer;
    bool resizeOnBackup = false;
    QStringList options;

    QRect screenRect;
    QRect clientRect;
    bool resolutionFromFile = false;
    int fontSize = 16;
    QString frameBufferName;

    bool isBusy = false;
    bool productionMode = false;
    bool dontRelease = false;
    bool pxeSettingShown = false;
    bool exitClosesApp = false;
    QString activeDrive;
    QString myIp;
    QString myAdapter;

    // Requests the keys notice; the timer hands them to the queue.
    bool exitRequested = false;
    bool terminalRequested = false;
    bool fontUpRequested = false;
    bool fontDownRequested = false;

    Ui::PxeClient *ui;
    QTimer *timer = nullptr;
    QPointer<ManagerControlDialog> managerDialog;

    static const QString MGR_CTL_FILE;
    static const QString MGR_INSTALL_FILE;

signals:
    void webInstallRequested();
    // The console has ended (a reboot was run, or failed and was reported): the program's
    // event loop ends with code.
    void ended(int code);

public slots:
    void onTimerTimeout();
    void on_pbExit_clicked();
    void on_pbWipeDrive_clicked();
    void on_pbUnmountUsb_clicked();
    void on_pbInstallImage_clicked();
    void on_pbCompressedBackup_clicked();
    void on_pbBinaryBackup_clicked();
    void on_pbRestore_clicked();
    void on_pbCloneImage_clicked();
    void on_pbDeployImage_clicked();
    void on_pbSysInfo_clicked();
    void on_pbInstallFromUsb_clicked();
    void on_pbProdServerIP_clicked();
    void on_pbBootType_clicked();
    void on_pbPxeBoot_clicked();
    void on_pbRestorePartTbl_clicked();
    void on_pbVaultine_clicked();
    void on_pbQterm_clicked();
    void installImage_webrequest();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // One menu row (pxeclient_rows.cpp).
    enum class Shown { Always, ProductionOnly, Never, WhenPxeKnown };
    struct MenuRow
    {
        const char *frame;
        const char *button;
        const char *text;
        Shown shown;
        JobQueue::Drive drive;
        void (PxeClient::*handler)();
    };
    static const QList<MenuRow> &menuRows();
    // Hands the row of that button to the queue.
    void pressRow(const char *button);
    // A job of this window that runs handler (HidesMenu: the menu is hidden meanwhile); post
    // queues it to start from the event loop.
    JobQueue::Job job(const QString &name, JobQueue::Drive drive, JobQueue::Flags flags, void (PxeClient::*handler)());
    void post(const QString &name, JobQueue::Drive drive, JobQueue::Flags flags, void (PxeClient::*handler)());
    // Whether the running job may go on (asked at its start and again before the drive is
    // written: a management server may have taken the unit while a question was open).
    bool mayGoOn() const;
    bool managerHoldsUnit() const;

    // The jobs: the rows' handlers, then the requests'.
    void wipeDrive();
    void unmountUsb();
    void installImage();
    void productionServerIp();
    void compressedBackup();
    void binaryBackup();
    void restoreImage();
    void cloneWindows();
    void deployWindows();
    void installFromUsbRow();
    void bootType();
    void pxeBoot();
    void progressTest();
    void openBench();
    void exitAction();
    // AutoInstallFirmware, AutoRestore, installImage_webrequest and openTerminal are jobs too.
    void fontUp();
    void fontDown();
    void refreshAddress();

    void applyMenuState();
    void readStartOptions();
    void chooseScreenArea();
    void logScreenInformation();
    void readVersionFile();
    void chooseExitButton();
    void startAutomaticWork();
    void openTerminal();
    void showSystemInfo();
    void alignMenuButtons();
    // Windows Cleanup closes when the console ends.
    void keepAuxiliary(QWidget *window);
    bool serviceModifiers(const class QKeyEvent *key) const;
    void debugKey(int key);
    // Backup and restore rows, and the automatic restore at start-up (pxeclient_images.cpp).
    void HandleBackupRestore(bool restore, bool compressed, bool windows);
    void BackupImageTo(const QString &mountPath, bool compressed, bool windows);
    void RestoreImageFrom(const QString &mountPath, bool windows);
    QString GetNetworkMountInformation();
    void ShowBackupRestorePrompt(const QString &word, int code);
    void AutoRestore();
    void AutoFleetDeploy();

    QScreen *screen = nullptr;
    Logging *logger = nullptr;
    DiskHandler *diskHandler = nullptr;
    ServerHandler *serverHandler = nullptr;
    JobQueue *jobs = nullptr;
    bool menuDisabled = false;
    bool ending = false;
    bool uiBuilt = false;
    bool extraInfoShown = false;
    QList<QPointer<QWidget>> auxiliaryWindows;
};
