// The main window's boot rows: "UEFI/Legacy Boot" (bootType) and "PXE Boot" (pxeBoot). Both
// change what the next install or boot does, so the queue refuses them while a drive job runs.

#include "pxeclient.h"

#include "boottypedialog.h"
#include "enablepxedialog.h"
#include "logging.h"

void PxeClient::bootType()
{
    BootTypeDialog dialog;
    dialog.exec();
}

void PxeClient::pxeBoot()
{
    EnablePxeDialog dialog;
    dialog.exec();
    logger->LogMessage(QStringLiteral("Pxe Dialog Returned"));
}
