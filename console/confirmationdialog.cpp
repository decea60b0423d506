/*
 * Fills the form's message and drive labels, hides the drive label when no drive line is given,
 * and makes the dialog modal with the console's default style.
 */
#include "confirmationdialog.h"
#include "ui_confirmationdialog.h"

#include "utils.h"

ConfirmationDialog::ConfirmationDialog(const QString &message, QWidget *parent, const QString &driveLine)
    : QDialog(parent), ui(new Ui::ConfirmationDialog)
{
    ui->setupUi(this);
    ui->lblMessage->setText(message);
    ui->lblDrive->setText(driveLine);
    ui->lblDrive->setVisible(!driveLine.isEmpty());
    setModal(true);
    Utils::SetDefaultStyleSheet(this, QString());
}

ConfirmationDialog::~ConfirmationDialog()
{
    delete ui;
}
