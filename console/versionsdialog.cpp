/*
 * Builds a radio-button choice from a version list and leaves the answer in selection for the
 * caller to read after exec: the checked version on OK, "none" or "back" when rejected. Buttons
 * fill each column top to bottom before moving right.
 */
#include "versionsdialog.h"
#include "ui_versionsdialog.h"

#include "utils.h"

#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>

static const int LAST_ROW = 20;   // rows 0 to 20: 21 versions a column

VersionsDialog::VersionsDialog(const QStringList &versions, QWidget *parent, const QString &driveLine)
    : QDialog(parent), ui(new Ui::VersionsDialog)
{
    ui->setupUi(this);
    ui->lblDrive->setText(driveLine);
    ui->lblDrive->setVisible(!driveLine.isEmpty());
    auto *grid = new QGridLayout(ui->groupBox);
    int row = 0, column = 0;
    for (const QString &version : versions) {
        // Empty entries get no button and take no grid cell.
        if (version.isEmpty())
            continue;
        auto *button = new QRadioButton(version, ui->groupBox);
        grid->addWidget(button, row, column);
        buttons << button;
        // The wrap comes after the button at row 20 is placed, so each column holds rows 0 to 20;
        // row 0 is excluded because 0 % 20 is also 0.
        if (row != 0 && row % LAST_ROW == 0) {
            row = 0;
            ++column;
        } else {
            ++row;
        }
    }
    backButton = ui->buttonBox->addButton(QStringLiteral("Back"), QDialogButtonBox::ResetRole);
    connect(backButton, &QPushButton::clicked, this, &VersionsDialog::my_back_button);
    Utils::SetDefaultStyleSheet(this, QString());
}

VersionsDialog::~VersionsDialog()
{
    delete ui;
}

void VersionsDialog::on_buttonBox_accepted()
{
    // With nothing checked, selection keeps its earlier value and the dialog is still accepted.
    for (QRadioButton *button : qAsConst(buttons))
        if (button->isChecked()) {
            selection = button->text();
            break;
        }
    accept();
}

void VersionsDialog::on_buttonBox_rejected()
{
    selection = QStringLiteral("none");
    reject();
}

void VersionsDialog::my_back_button()
{
    selection = QStringLiteral("back");
    reject();
}
