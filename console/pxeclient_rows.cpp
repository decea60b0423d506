// The main window's menu rows in one table, top to bottom as pxeclient.ui lays them out: the
// row's frame and button, the button's text, when the row is shown, what it does to the drive,
// and its handler. A row's clicked slot (connected by object name) only hands its row to the job
// queue, which runs the handler as one job. Adding a row: its frame in pxeclient.ui, a line
// here, its slot below and its handler.

#include "pxeclient.h"
#include "ui_pxeclient.h"

#include <QPushButton>

const QList<PxeClient::MenuRow> &PxeClient::menuRows()
{
    using D = JobQueue::Drive;
    static const QList<MenuRow> rows = {
        {"frmWipe", "pbWipeDrive", "Wipe Drive", Shown::Always, D::Held, &PxeClient::wipeDrive},
        {"frmInstImg", "pbInstallImage", "Install Image", Shown::ProductionOnly, D::Held, &PxeClient::installImage},
        {"frmCmpBkup", "pbCompressedBackup", "Backup", Shown::Always, D::Held, &PxeClient::compressedBackup},
        {"frmBinBkup", "pbBinaryBackup", "Binary Backup", Shown::ProductionOnly, D::Held, &PxeClient::binaryBackup},
        {"frmRestoreImg", "pbRestore", "Restore Image", Shown::Always, D::Held, &PxeClient::restoreImage},
        {"frmCompressNtfsPartition", "pbCloneImage", "Clone Windows", Shown::Always, D::Held, &PxeClient::cloneWindows},
        {"frmExpandNtfsPartition", "pbDeployImage", "Deploy Windows", Shown::Always, D::Held, &PxeClient::deployWindows},
        {"frmUmntUsb", "pbUnmountUsb", "Unmount USB Drive", Shown::Always, D::None, &PxeClient::unmountUsb},
        {"frmSysInfo", "pbSysInfo", "System Information", Shown::Always, D::None, &PxeClient::showSystemInfo},
        {"frmInstFromUsb", "pbInstallFromUsb", "Install From USB", Shown::Always, D::Held, &PxeClient::installFromUsbRow},
        {"frmServerIp", "pbProdServerIP", "Production Server IP", Shown::ProductionOnly, D::None, &PxeClient::productionServerIp},
        // The boot rows change what the next install or boot does: not while a drive job runs.
        {"frmBootType", "pbBootType", "UEFI/Legacy Boot", Shown::Always, D::Checked, &PxeClient::bootType},
        {"frmPxeSetting", "pbPxeBoot", "PXE Boot", Shown::WhenPxeKnown, D::Checked, &PxeClient::pxeBoot},
        {"frmChgPart", "pbChgPartition", "Change Partitioning", Shown::Never, D::None, nullptr},
        {"frmInstPkg", "pbInstallPkg", "Install Package", Shown::Never, D::None, nullptr},
        // Exercises the progress dialog only.
        {"frmRestPartTbl", "pbRestorePartTbl", "Restore Partition Table", Shown::Never, D::None, &PxeClient::progressTest},
        {"frmTestProgram", "pbVaultine", "Advanced Tool", Shown::ProductionOnly, D::None, &PxeClient::openBench},
        {"frmQTerm", "pbQterm", "Terminal", Shown::Always, D::None, &PxeClient::openTerminal},
    };
    return rows;
}

void PxeClient::SetupMenus(bool production)
{
    for (const MenuRow &row : menuRows()) {
        QWidget *frame = findChild<QWidget *>(QLatin1String(row.frame));
        switch (row.shown) {
        case Shown::Always:
            frame->setVisible(true);
            break;
        case Shown::ProductionOnly:
            frame->setVisible(production);
            break;
        case Shown::Never:
            frame->setVisible(false);
            break;
        case Shown::WhenPxeKnown:
            frame->setVisible(pxeSettingShown);
            break;
        }
    }
    ui->lblInfo1->setVisible(production);
    ui->lblInfo2->setVisible(production);
    ui->lblMonitorInfo->setVisible(false);
    ui->label_norelease->setVisible(dontRelease);
    UpdateInfoLabels();
}

void PxeClient::pressRow(const char *button)
{
    for (const MenuRow &row : menuRows()) {
        if (qstrcmp(row.button, button) != 0 || !row.handler)
            continue;
        jobs->Run(job(QString::fromLatin1(row.text), row.drive, JobQueue::Technician | JobQueue::HidesMenu, row.handler));
        return;
    }
}

void PxeClient::on_pbWipeDrive_clicked() { pressRow("pbWipeDrive"); }
void PxeClient::on_pbInstallImage_clicked() { pressRow("pbInstallImage"); }
void PxeClient::on_pbCompressedBackup_clicked() { pressRow("pbCompressedBackup"); }
void PxeClient::on_pbBinaryBackup_clicked() { pressRow("pbBinaryBackup"); }
void PxeClient::on_pbRestore_clicked() { pressRow("pbRestore"); }
void PxeClient::on_pbCloneImage_clicked() { pressRow("pbCloneImage"); }
void PxeClient::on_pbDeployImage_clicked() { pressRow("pbDeployImage"); }
void PxeClient::on_pbUnmountUsb_clicked() { pressRow("pbUnmountUsb"); }
void PxeClient::on_pbSysInfo_clicked() { pressRow("pbSysInfo"); }
void PxeClient::on_pbInstallFromUsb_clicked() { pressRow("pbInstallFromUsb"); }
void PxeClient::on_pbProdServerIP_clicked() { pressRow("pbProdServerIP"); }
void PxeClient::on_pbBootType_clicked() { pressRow("pbBootType"); }
void PxeClient::on_pbPxeBoot_clicked() { pressRow("pbPxeBoot"); }
void PxeClient::on_pbRestorePartTbl_clicked() { pressRow("pbRestorePartTbl"); }
void PxeClient::on_pbVaultine_clicked() { pressRow("pbVaultine"); }
void PxeClient::on_pbQterm_clicked() { pressRow("pbQterm"); }
