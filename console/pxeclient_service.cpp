// The main window's service rows: "System Information" (showSystemInfo), "Terminal"
// (openTerminal, also opened by the service keys), "Advanced Tool" (openBench, the engine test
// bench) and the hidden "Restore Partition Table" (progressTest). System Information and
// Terminal are modal: pressed while another window's wait runs (the test bench's engine run
// keeps the menu usable), the queue opens them once that wait has ended.

#include "pxeclient.h"

#include "logging.h"
#include "logindialog.h"
#include "systeminfo.h"
#include "terminalwidget.h"
#include "testvtl.h"
#include "utils.h"
#include "waitloop.h"

#include <QPointer>

void PxeClient::showSystemInfo()
{
    SystemInfo info;
    info.setMaximumHeight(screenRect.height());
    info.setMaximumWidth(screenRect.width());
    keepAuxiliary(&info);
    info.exec();
}

void PxeClient::openTerminal()
{
    // The login and the terminal are modal, and a part of the job: the queue starts nothing
    // meanwhile.
    Logging(2) << "runQterminal";
    LoginDialog login(nullptr);
    keepAuxiliary(&login);
    if (login.exec() == QDialog::Accepted && LoginDialog::IsServicePassword(login.password)) {
        WaitLoop::ServePending();
        QPointer<TerminalWidget> terminal = new TerminalWidget(nullptr);
        WaitLoop::ServePending();
        terminal->setGeometry(clientRect);
        keepAuxiliary(terminal.data());
        terminal->exec();
        // A shell still running goes with its terminal.
        if (terminal)
            terminal->deleteLater();
    }
}

void PxeClient::openBench()
{
    // A bench with a run (its window closed meanwhile or not) is the bench: it is shown again,
    // never replaced, for replacing it would end the engine half way. Only Cancel stops a run.
    for (const QPointer<QWidget> &window : qAsConst(auxiliaryWindows)) {
        auto *old = qobject_cast<TestVtl *>(window.data());
        if (old && old->HasRun()) {
            old->show();
            old->raise();
            old->activateWindow();
            return;
        }
    }
    // Close only hides a bench; a new opening builds a new one, so the idle hidden ones go.
    for (const QPointer<QWidget> &window : qAsConst(auxiliaryWindows)) {
        auto *old = qobject_cast<TestVtl *>(window.data());
        if (old && !old->isVisible())
            old->deleteLater();
    }
    auto *bench = new TestVtl();
    bench->setGeometry(clientRect);
    bench->show();
    keepAuxiliary(bench);
}

void PxeClient::progressTest()
{
    // A hidden row that only exercises the progress dialog: a title, a message and the bar.
    Utils::GetInstance()->ExecuteProgressShell(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("echo 'TTT Progress test'; for i in 0 25 50 75 100; do echo \"XXX Step $i\"; "
                                              "echo $i; sleep 0.3; done")},
        nullptr, true);
}
