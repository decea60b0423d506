// The main window's drive rows: "Wipe Drive" (wipeDrive) and "Unmount USB Drive"
// (unmountUsb), and the helpers every row uses to find the system drive, a USB
// stick or the CD, asking the technician when one is missing.

#include "pxeclient.h"
#include "ui_pxeclient.h"

#include "confirmationdialog.h"
#include "constants.h"
#include "diskhandler.h"
#include "drivechoicedialog.h"
#include "jobqueue.h"
#include "logging.h"
#include "utils.h"

#include <QLabel>
#include <QMessageBox>

QString PxeClient::GetActiveHardDrive()
{
    activeDrive = diskHandler->GetActiveHardDrive();
    while (activeDrive.isEmpty()) {
        ConfirmationDialog question(QStringLiteral("No Hard Drive Detected:\n  Would you like to scan for the hard drive again?"), this);
        const int answer = question.exec();
        Logging(2) << "Dialog result" << answer;
        if (answer != QDialog::Accepted)
            break;
        Utils::ExecuteShell(QStringLiteral("ahd.sh"), 60000);
        activeDrive = diskHandler->GetActiveHardDrive();
    }
    return activeDrive;
}

// The reason there is no system drive, one internal disk a line: the box is made wide enough that
// no disk's line wraps, as far as the screen allows.
static void showNoSystemDrive(QWidget *parent, const QString &text, int screenWidth)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("No System Drive"), text, QMessageBox::Ok, parent);
    box.ensurePolished();
    // The box's own text label, in the font the console's style sheet gives it.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        label->ensurePolished();
        int widest = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
        label->setMinimumWidth(qMin(widest + 16, screenWidth - 160));
    }
    box.exec();
}

QString PxeClient::SystemDriveFor(JobOrigin origin)
{
    activeDrive = diskHandler->GetActiveHardDrive();
    if (!activeDrive.isEmpty())
        return activeDrive;
    const QString reason = diskHandler->NoSystemDriveReason();
    const QStringList candidates = diskHandler->SystemDriveCandidates();
    Logging(2) << jobs->Current() << "has no system drive:" << reason;
    if (origin == JobOrigin::Technician) {
        if (candidates.isEmpty()) {
            showNoSystemDrive(this, reason, screenRect.width());
            return QString();
        }
        DriveChoiceDialog choice(reason.section(QLatin1Char('\n'), 0, 0), candidates, this);
        if (choice.exec() == QDialog::Accepted && diskHandler->ChooseSystemDrive(choice.selection))
            activeDrive = diskHandler->activeDrive;
        return activeDrive;
    }
    const QString text = QStringLiteral("%1 stopped: nothing was written.\n\n%2").arg(jobs->Current(), reason);
    if (origin == JobOrigin::Management)
        Utils::WriteFile(RCV_STATUS_FILE, text.toUtf8() + '\n');
    else
        showNoSystemDrive(this, text, screenRect.width());
    return QString();
}

QString PxeClient::GetUsbMountPath(bool quiet)
{
    bool mounted = diskHandler->isUsbMounted();
    Logging(2) << "PxeClient::GetUsbMountPath -- Usb Mounted" << int(mounted);
    if (!mounted) {
        Logging(2) << "PxeClient::GetUsbMountPath -- mount USB";
        mounted = diskHandler->MountUsb();
    }
    if (mounted) {
        Logging(2) << "PxeClient::GetUsbMountPath -- USB Mounted";
        return DiskHandler::USB_MOUNT;
    }
    if (!quiet)
        QMessageBox::warning(this, QStringLiteral("Could Not Mount USB Drive"), QStringLiteral("Failed to mount the USB Drive"));
    return QString();
}

QString PxeClient::GetCdMountPath()
{
    if (!diskHandler->isCdMounted())
        diskHandler->MountCd();
    if (diskHandler->isCdMounted())
        return DiskHandler::CD_MOUNT;
    QMessageBox::warning(this, QStringLiteral("Could Not Mount CD Rom"), QStringLiteral("Failed to mount the CD Drive"));
    return QString();
}

void PxeClient::wipeDrive()
{
    if (!mayGoOn())
        return;
    // Only a drive that is there is offered for wiping: no question without one.
    if (SystemDriveFor(JobOrigin::Technician).isEmpty())
        return;
    ConfirmationDialog question(QStringLiteral("Are you certain you want wipe all data from %1?").arg(activeDrive), this,
                                diskHandler->DriveLine());
    const int answer = question.exec();
    Logging(2) << "Dialog result" << answer;
    if (answer != QDialog::Accepted || !mayGoOn())
        return;
    Utils::ExecuteShell(QStringLiteral("umountdrives.sh"), 60000);
    if (!diskHandler->WipeHardDrive(activeDrive))
        QMessageBox::warning(this, QStringLiteral("Wipe Drive"),
                             QStringLiteral("The drive was not wiped: %1").arg(diskHandler->lastError));
}

void PxeClient::unmountUsb()
{
    diskHandler->UnmountUsb();
}
