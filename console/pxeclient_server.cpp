// The main window's production server rows: "Install Image" (installImage),
// "Production Server IP" (productionServerIp), and the install a management server asks
// for through /tmp/mgr-requested-install (installImage_webrequest).

#include "pxeclient.h"
#include "ui_pxeclient.h"

#include "diskhandler.h"
#include "logging.h"
#include "modelsdialog.h"
#include "serverhandler.h"
#include "serveripdialog.h"
#include "versionsdialog.h"

#include <QFile>
#include <QMessageBox>

void PxeClient::installImage()
{
    // The drive is held from the first dialog to the result box (the row's job); first a server
    // that answers, then the drive it will write.
    if (!mayGoOn())
        return;
    if (!serverHandler->VerifyServerIp(QString())) {
        QMessageBox::critical(this, QStringLiteral("Failure"), QStringLiteral("Could not contact the PXE server"));
        return;
    }
    if (SystemDriveFor(JobOrigin::Technician).isEmpty())
        return;
    // Model, then version; Back returns to the models, Cancel ends it all.
    QString model, version;
    while (version.isEmpty()) {
        QStringList models = serverHandler->GetModels();
        models.sort(Qt::CaseSensitive);
        ModelsDialog modelsDialog(models);
        if (modelsDialog.exec() != QDialog::Accepted)
            return;
        model = modelsDialog.selection;
        if (model.isEmpty())
            continue;
        while (version.isEmpty()) {
            VersionsDialog versionsDialog(serverHandler->GetVersions(model), nullptr, diskHandler->DriveLine());
            const bool accepted = versionsDialog.exec() == QDialog::Accepted;
            if (!accepted && versionsDialog.selection == QLatin1String("back"))
                break;
            if (!accepted)
                return;
            version = versionsDialog.selection;
        }
        if (version.isEmpty())
            model.clear();
    }
    Logging(2) << "Version selected" << version;
    if (!mayGoOn())
        return;
    // Install and tell the result.
    const int result = diskHandler->InstallImage(model, version);
    Logging(2) << "Install image " << model << " " << version << " Result " << result;
    if (result == 0)
        QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("Firmware Installation Successful."));
    else
        QMessageBox::critical(this, QStringLiteral("Failure"),
                              QStringLiteral("Firmware Installation failed  with result code %1").arg(result) +
                                  (diskHandler->lastError.isEmpty() ? QString() : QStringLiteral("\n") + diskHandler->lastError));
}

void PxeClient::productionServerIp()
{
    ServerIpDialog dialog(serverHandler->GetServerIp(false).trimmed());
    dialog.exec();
    const QString chosen = dialog.selectedIp.trimmed();
    if (!chosen.isEmpty())
        serverHandler->SetServerIp(chosen);
    UpdateInfoLabels();
}

void PxeClient::installImage_webrequest()
{
    // A job of the queue that holds the drive, never inside another one; while the test bench's
    // engine runs in the background the queue keeps it waiting.
    Logging(2) << "Web request to install image has been received";
    const QString server = serverHandler->GetServerIp(false);
    Logging(2) << "Server = " << server;
    if (!ui->lblInfo1->text().contains(server))
        UpdateInfoLabels();
    QFile request(MGR_INSTALL_FILE);
    if (request.open(QIODevice::ReadOnly)) {
        const QStringList words = QString::fromLatin1(request.read(4096)).trimmed().split(' ');
        request.close();
        request.remove();
        // The request is taken either way: without a drive it stops here, said on the screen.
        if (words.size() >= 2 && !SystemDriveFor(JobOrigin::Management).isEmpty()) {
            Logging(2) << "Installing " << words.at(0) << " " << words.at(1);
            const int result = diskHandler->InstallImage(words.at(0), words.at(1));
            Logging(2) << "Install of " << words.at(0) << " " << words.at(1) << " returned" << result;
        }
    }
}
