#pragma once
// The console's yes/no question: a modal "Confirmation" with the message, OK and Cancel;
// exec() returns 1 when accepted. A drive job's question names the drive it will write on a line
// of its own below the message (lblDrive, hidden for other questions).

#include <QDialog>

namespace Ui {
class ConfirmationDialog;
}

class ConfirmationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConfirmationDialog(const QString &message, QWidget *parent = nullptr, const QString &driveLine = QString());
    ~ConfirmationDialog() override;

    Ui::ConfirmationDialog *ui;
};
