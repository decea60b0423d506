/*
 * Lets the technician turn the PXE switch on or off. OK starts the switch through Utils and locks
 * the dialog: Cancel, Escape and the window's close are all ignored until Utils signals that the
 * spawned work has finished. A refused start unlocks the dialog at once and shows the drive-busy
 * box.
 */
#include "enablepxedialog.h"
#include "ui_enablepxedialog.h"

#include "logging.h"
#include "utils.h"

#include "jobqueue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>

EnablePxeDialog::EnablePxeDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::EnablePxeDialog), utils(Utils::GetInstance()), logger(Logging::GetInstance(7, false))
{
    ui->setupUi(this);
    Utils::SetDefaultStyleSheet(this, QString());
    // The box starts at the switch's current state, not at a remembered choice.
    ui->ckbPxeEnabled->setChecked(Utils::GetPxeSwitchEnabled());
    connect(utils, &Utils::SpawnedThreadFinished, this, &EnablePxeDialog::onSpawnedThreadFinished);
}

EnablePxeDialog::~EnablePxeDialog()
{
    // If the dialog is destroyed mid-switch, this pops the wait cursor pushed on OK, so the busy
    // cursor does not outlive it.
    if (switching)
        QApplication::restoreOverrideCursor();
    delete ui;
}

void EnablePxeDialog::accept()
{
    // The dialog closes when the switch has ended, not on Enter.
    logger->LogMessage(QStringLiteral("EnablePxeDialog::accept"));
}

void EnablePxeDialog::on_buttonBox_accepted()
{
    const bool enable = ui->ckbPxeEnabled->isChecked();
    logger->LogMessage(QStringLiteral("PXE Dialog OK Button Pressed"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // From here reject and closeEvent keep the dialog open, and onSpawnedThreadFinished acts on
    // the next finish.
    switching = true;
    enableInput(false);
    if (!utils->SpawnSetPxeSwitchEnable(enable)) {
        // Another drive job (or a switch) runs: nothing was started, nothing will finish.
        switching = false;
        QApplication::restoreOverrideCursor();
        enableInput(true);
        logger->LogMessage(QStringLiteral("PXE Dialog switch refused"));
        QMessageBox::warning(this, QStringLiteral("Drive Busy"), JobQueue::BusyText());
        return;
    }
    logger->LogMessage(QStringLiteral("PXE Dialog Spawned PXE enable ") + (enable ? "enabled" : "disabled"));
}

void EnablePxeDialog::enableInput(bool enable)
{
    layout()->setEnabled(enable);
    ui->ckbPxeEnabled->setEnabled(enable);
    ui->buttonBox->setEnabled(enable);
}

void EnablePxeDialog::on_buttonBox_rejected()
{
    // Routed through reject so the same switching guard covers the button and Escape.
    reject();
}

void EnablePxeDialog::reject()
{
    // Escape lands here too: the dialog stays until the switch it started has ended.
    if (switching) {
        logger->LogMessage(QStringLiteral("EnablePxeDialog: the switch is still running"));
        return;
    }
    QDialog::reject();
}

void EnablePxeDialog::closeEvent(QCloseEvent *event)
{
    if (switching) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void EnablePxeDialog::onSpawnedThreadFinished(int exitCode)
{
    // Only the switch this dialog started.
    if (!switching)
        return;
    logger->LogMessage(QStringLiteral("Spawned Thread Finished %1").arg(exitCode));
    // The state is read back after the run rather than assumed from the checkbox; here it is only
    // logged.
    const bool enabled = Utils::GetPxeSwitchEnabled();
    switching = false;
    QApplication::restoreOverrideCursor();
    logger->LogMessage(QStringLiteral("Spawned Thread Finished Pxe State = ") + (enabled ? "enabled" : "disabled"));
    logger->LogMessage(utils->spawnOutput);
    // switching is already false, so closeEvent lets this close through.
    close();
}
