/*
 * Lists the disk rows and keeps OK disabled until a row is current; on OK, selection gets the
 * chosen row's text before its first colon.
 */
#include "drivechoicedialog.h"
#include "ui_drivechoicedialog.h"

#include "utils.h"

#include <QPushButton>

DriveChoiceDialog::DriveChoiceDialog(const QString &reason, const QStringList &rows, QWidget *parent)
    : QDialog(parent), ui(new Ui::DriveChoiceDialog)
{
    ui->setupUi(this);
    ui->lblReason->setText(reason);
    ui->lwDrives->addItems(rows);
    QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    connect(ui->lwDrives, &QListWidget::currentRowChanged, ok, [ok](int row) { ok->setEnabled(row >= 0); });
    setModal(true);
    Utils::SetDefaultStyleSheet(this, QString());
}

DriveChoiceDialog::~DriveChoiceDialog()
{
    delete ui;
}

void DriveChoiceDialog::on_buttonBox_accepted()
{
    const QListWidgetItem *row = ui->lwDrives->currentItem();
    if (!row)
        return;
    // "nvme0n1: MODEL, serial X, 1TB" keeps "nvme0n1"; a row without a colon is kept whole.
    selection = row->text().section(QLatin1Char(':'), 0, 0);
    accept();
}
