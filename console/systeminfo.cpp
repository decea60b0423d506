#include "systeminfo.h"
#include "ui_systeminfo.h"

#include "diskhandler.h"
#include "networkhandler.h"
#include "utils.h"

#include <QDir>

SystemInfo::SystemInfo(QWidget *parent) : QDialog(parent), ui(new Ui::SystemInfo)
{
    ui->setupUi(this);
    Utils::SetDefaultStyleSheet(this, QString());

    ui->leBiosVendor->setText(FirstLine(QStringLiteral("dmidecode -s bios-vendor")));
    ui->leBiosVersion->setText(FirstLine(QStringLiteral("dmidecode -s bios-version")));
    ui->leBiosDate->setText(FirstLine(QStringLiteral("dmidecode -s bios-release-date")));

    // The drive is read again: it may have been wiped or re-imaged since the start.
    DiskHandler *disk = DiskHandler::GetInstance();
    disk->InitBootDiskInfo();
    ui->lblSysDriveDisk->setText(QStringLiteral("Disk ") + disk->diskDevice);
    ui->leSysDriveModel->setText(disk->diskModel);
    ui->leSysDriveDiskSize->setText(disk->diskSizeText);
    ui->leSysDriveSectorSize->setText(disk->sectorSizeText);
    ui->leSysDrivePartTbl->setText(disk->partitionTableText);
    ui->leSysDriveFlags->setText(disk->diskFlags);
    ui->tePartInfo->appendPlainText(disk->GetPartitionList().join('\n'));

    NetworkHandler *network = NetworkHandler::GetInstance();
    network->GetNetworkInformation();
    ui->leNetworkAdapter->setText(network->interfaceName);
    ui->leNetworkMac->setText(network->macAddress);
    ui->leNetworkIp->setText(network->ipAddress);
    ui->leNetworkMask->setText(network->netmask);
    ui->teHostKeys->setPlainText(HostKeyLines().join('\n'));

    ui->buttonBox->setFocus();
}

SystemInfo::~SystemInfo()
{
    delete ui;
}

QString SystemInfo::FirstLine(const QString &commandLine)
{
    return Utils::ExecuteShell(commandLine, 60000).value(0);
}

// "TYPE  SHA256:..." for each public host key in /etc/ssh, as sshd offers them. The unit makes
// them at each boot, and only when its image lets SSH keys in (scripts/netboot-image --remote-key).
QStringList SystemInfo::HostKeyLines()
{
    QStringList lines;
    const QDir ssh(QStringLiteral("/etc/ssh"));
    for (const QString &name : ssh.entryList({QStringLiteral("ssh_host_*_key.pub")}, QDir::Files, QDir::Name)) {
        // ssh-keygen -l: "256 SHA256:... root@brenlow-unit (ED25519)"
        const QStringList words = Utils::ExecuteShell(QStringLiteral("ssh-keygen"), {"-l", "-f", ssh.filePath(name)})
                                      .value(0)
                                      .split(' ', Qt::SkipEmptyParts);
        if (words.size() >= 3 && words.at(1).startsWith(QLatin1String("SHA256:")))
            lines << QString(words.last()).remove('(').remove(')') + "  " + words.at(1);
    }
    if (lines.isEmpty())
        lines << QStringLiteral("None: no remote access to this unit");
    return lines;
}

void SystemInfo::on_buttonBox_accepted()
{
    close();
}
