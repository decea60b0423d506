#pragma once
// The technician's choice of the system drive when the unit has several internal disks and the
// boot names none of them: one row per disk ("nvme0n1: MODEL, serial SERIAL, SIZE"). OK with a row
// selected keeps its kernel name in selection; Cancel leaves it empty. Nothing is preselected.

#include <QDialog>
#include <QStringList>

namespace Ui {
class DriveChoiceDialog;
}

class DriveChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    // reason: why the unit has no system drive; rows: the disks, each "NAME: description".
    DriveChoiceDialog(const QString &reason, const QStringList &rows, QWidget *parent = nullptr);
    ~DriveChoiceDialog() override;

    QString selection;
    Ui::DriveChoiceDialog *ui;

public slots:
    void on_buttonBox_accepted();
};
