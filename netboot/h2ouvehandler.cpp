/*
 * Reads the firmware setup settings through the Insyde h2ouve-l tool, picks out the network and
 * PXE settings, and writes new values for them. The constructor checks for MMIO support, then runs
 * PreInit, which refreshes the settings file if needed (GetBiosInfo), parses it into allSettings
 * and sorts them (ProcessSettings). networkSetting and pxeSettings point into allSettings, which
 * owns every parsed setting. SetPxeEnabled writes a bash script that sets those settings, runs it
 * under the firmware lock, deletes the settings file and reads everything again through
 * initPxeInfo.
 */
#include "h2ouvehandler.h"
#include "runcore.h"

#include <QElapsedTimer>

// Names matched exactly; the first match becomes the network setting. Two names also appear in
// PXE_OPTIONS.
const QStringList H2ouveHandler::NETWORK_OPTIONS = {"Network Stack", "Onboard LAN Boot ROM", "PXE Boot to LAN"};
// Prefixes, so a name such as "PXE Boot to LAN 2" also counts as a PXE setting.
const QStringList H2ouveHandler::PXE_OPTIONS = {"PXE Boot capability", "PXE Boot to LAN", "Onboard LAN Boot ROM"};

namespace {

// A word in single quotes for bash; a quote inside the word is closed, escaped and reopened, so a
// setting name can never break out of its argument.
QString SingleQuoted(const QString &word)
{
    QString quoted = word;
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

QString ForceText(bool force)
{
    return force ? QStringLiteral("force on") : QString();
}

} // namespace

H2ouveHandler::H2ouveHandler(QObject *parent)
    : PxeHandler(parent)
{
    handlerName = "Insyde h2ouve";
    dataFile.setFileName(BIOS_OUT_FILE);
    // Runs before PreInit because the read command in GetBiosInfo depends on useMmio.
    CheckForMmio();
    if (isValidHandler())
        PreInit(false);
}

H2ouveHandler::~H2ouveHandler()
{
    ClearSettings();
}

// networkSetting and pxeSettings point into allSettings, so they are emptied before the objects
// are deleted and can never dangle.
void H2ouveHandler::ClearSettings()
{
    networkSetting = nullptr;
    pxeSettings.clear();
    qDeleteAll(allSettings);
    allSettings.clear();
}

// The pointers stay valid only until the next ClearSettings, which every fresh read and the
// destructor call.
QList<const H2ouveSettings *> H2ouveHandler::PxeSettings() const
{
    QList<const H2ouveSettings *> list;
    for (const H2ouveSettings *s : pxeSettings)
        list.append(s);
    return list;
}

bool H2ouveHandler::IsPxeEnabled()
{
    return pxeEnabled;
}

void H2ouveHandler::CheckForMmio()
{
    useMmio = utilities->ExecuteCmdString("h2ouve-l", {"-help"}).contains("mmio");
    utilities->LogMessage(2, QString("useMMIO=%1").arg(useMmio ? 1 : 0));
}

// Only the tool's own refusal of the firmware rules the handler out; a missing tool says nothing
// and so leaves the handler in place as the default.
bool H2ouveHandler::isValidHandler()
{
    const QString output = utilities->ExecuteCmd("h2ouve-l", {"-fea"}).join("\n");
    validHandler = !output.contains("WARNING: Read IFRPKG pointer failed");
    return validHandler;
}

// With force set, GetBiosInfo runs the tool again even when the settings file already exists.
void H2ouveHandler::ReInit(bool force)
{
    utilities->LogMessage(3, QString("H2ouveHandler::ReInit %1").arg(ForceText(force)));
    PreInit(force);
}

bool H2ouveHandler::PreInit(bool force)
{
    utilities->LogMessage(3, QString("H2ouveHandler::PreInit %1").arg(ForceText(force)));
    SettingsInfoInit();
    GetBiosInfo(force);
    ProcessSettings();
    initialized = true;
    return true;
}

// Only rows starting with "*," are settings; field 5 is the name and field 6 the value. Example:
// `*,a,b,c,d,PXE Boot to LAN,Enabled,"Disabled,Enabled"` gives pieces `"Disabled` and `Enabled"`,
// so the options are Disabled and Enabled.
bool H2ouveHandler::ParseCsvLine(const QString &line, H2ouveSettings &setting)
{
    if (!line.startsWith("*,"))
        return false;
    const QStringList fields = line.split(",");
    if (fields.size() < 7)
        return false;
    setting.name = fields.at(5);
    setting.value = fields.at(6);
    setting.options.clear();
    // The option list is one double-quoted field holding commas, so it arrives cut into pieces;
    // at most eight pieces are taken.
    for (int i = 7; i < fields.size() && i <= 14; ++i) {
        QString option = fields.at(i);
        if (option.startsWith('"'))
            option.remove(0, 1);
        if (option.endsWith('"')) {
            option.remove('"');
            setting.options.append(option);
            break;
        }
        setting.options.append(option);
    }
    return true;
}

void H2ouveHandler::GetBiosInfo(bool force)
{
    utilities->LogMessage(2, "start H2ouveHandler::GetBiosInfo");
    utilities->LogMessage(2, QString("OutputFile = %1").arg(dataFile.fileName()));

    bool locked = false;
    // An existing file is reused without the lock, so settings can be stale until the file is
    // deleted or force is set.
    if (dataFile.exists() && !force) {
        utilities->LogMessage(2, QString("%1 Exists").arg(dataFile.fileName()));
    } else {
        utilities->LogMessage(2, QString("%1 Does Not Exists").arg(dataFile.fileName()));
        if (!GetLock()) {
            utilities->LogMessage(-1, "Could not get lock");
            return;
        }
        locked = true;

        // GetCommandResults runs this without a shell and splits it at each single blank, so each
        // word becomes one argument.
        const QString command = QString("h2ouve-l ") + (useMmio ? "-mmio " : "") + "-gs " + BIOS_OUT_FILE
                                + (useAllOption ? " -all" : "") + " -csv";
        utilities->LogMessage(1, command);
        // Locked tool runs are waited for until they end: the lock is held as long as the tool runs.
        QString output = utilities->GetCommandResults(command, true);
        // A missing output file after the first run is taken to mean a setup password is needed,
        // and the run is repeated once with it.
        if (!dataFile.exists()) {
            utilities->LogMessage(2, output);
            utilities->LogMessage(2, "data file does not exist");
            utilities->LogMessage(2, "PASSWORD MAYBE REQUIRED");
            utilities->LogMessage(2, command);
            output = utilities->GetCommandResults(command + " -pw " + SETUP_PASSWORD, true);
        }
        utilities->LogMessage(2, output);
        // On this failure the lock is released and the earlier settings remain, since
        // ClearSettings has not run yet.
        if (output.startsWith("Process returned", Qt::CaseInsensitive)) {
            utilities->LogMessage(-1, "ERROR: invalid response to " + command);
            ReleaseLock();
            utilities->LogMessage(2, "abort GetNewToolBiosInfo");
            return;
        }
    }

    // Reached both after a fresh run and when an existing file is reused; in both cases every
    // earlier setting is freed before parsing.
    ClearSettings();
    parsedList = summaryList;

    if (!dataFile.open(QIODevice::ReadOnly)) {
        utilities->LogMessage(2, "Could not open data file");
    } else {
        // Only the text before the first zero byte is parsed.
        const QStringList lines = RunCore::UpToNul(dataFile.readAll()).split("\n");
        dataFile.close();
        for (const QString &line : lines) {
            H2ouveSettings parsed;
            if (!ParseCsvLine(line, parsed))
                continue;
            utilities->LogMessage(3, line);
            // A heap copy owned by allSettings and freed in ClearSettings.
            auto *setting = new H2ouveSettings(parsed);
            utilities->LogMessage(2, setting->toString());
            allSettings.append(setting);
            parsedList.append(QString("%1: %2").arg(setting->name, setting->value));
        }
        SaveParsedSettings();
    }

    if (locked)
        ReleaseLock();
    utilities->LogMessage(2, "end  H2ouveHandler::GetBiosInfo");
}

void H2ouveHandler::SaveParsedSettings()
{
    if (!parsedList.isEmpty())
        utilities->WriteTextFile(PARSED_SETTINGS_FILE, parsedList, false);
}

void H2ouveHandler::ProcessSettings()
{
    utilities->LogMessage(2, "start ProcessSettings");
    // Starts true; any "Boot Type" value without "UEFI" turns it false. For example, "Legacy Only"
    // also sets ignoreNetworkStack.
    uefiBoot = true;
    networkSetting = nullptr;
    pxeSettings.clear();

    for (H2ouveSettings *setting : qAsConst(allSettings)) {
        utilities->LogMessage(3, setting->toString());
        // ignoreNetworkStack is a member that this method never resets, so once a Legacy boot type
        // is seen, network names are skipped for the rest of this pass and in later passes.
        if (NETWORK_OPTIONS.contains(setting->name) && !ignoreNetworkStack) {
            utilities->LogMessage(3, setting->name + " found in Network options");
            if (!networkSetting)
                networkSetting = setting;
        }
        bool isPxe = false;
        for (const QString &prefix : PXE_OPTIONS)
            isPxe = isPxe || setting->name.startsWith(prefix);
        // A name in both lists that was chosen as the network setting is not also treated as a PXE
        // setting.
        if (isPxe && !(networkSetting && networkSetting->name == setting->name)) {
            utilities->LogMessage(3, setting->name + " found in PXE options");
            pxeSettings.append(setting);
        } else if (setting->name == "Boot Type") {
            if (!setting->value.contains("UEFI"))
                uefiBoot = false;
            if (setting->value.startsWith("Legacy"))
                ignoreNetworkStack = true;
        }
    }

    if (QFile::exists(BIOS_STATE_FILE))
        QFile::remove(BIOS_STATE_FILE);
    QString state = "unknown";

    if (networkSetting) {
        utilities->LogMessage(3, "lan settings: " + networkSetting->toString());
        summaryList.append("Lan Settings: " + networkSetting->name + ", " + networkSetting->value + ", ("
                           + networkSetting->options.join(", ") + ")");
        // The state comes from the network setting's value when there is one. Otherwise it comes
        // from the first PXE setting ("Disabled" gives disabled, anything else enabled), and stays
        // "unknown" when neither exists.
        state = networkSetting->value.toLower();
    }
    if (!pxeSettings.isEmpty()) {
        summaryList.append("PXE Settings:");
        for (const H2ouveSettings *setting : qAsConst(pxeSettings)) {
            utilities->LogMessage(3, "PXE settings: " + setting->toString());
            summaryList.append("   " + setting->name + ", " + setting->value + ", ("
                               + setting->options.join(", ") + ")");
            if (state == "unknown")
                state = setting->value == "Disabled" ? "disabled" : "enabled";
        }
    }

    WritePxeState(state);

    summaryList.append(QString("UEFI Boot: %1").arg(uefiBoot ? "true" : "false"));
    summaryList.append(QString("Use MMIO: %1").arg(useMmio ? "true" : "false"));
    // pxeEnabled is not changed here, so this reports the value left by the last SetPxeEnabled
    // (false until then).
    summaryList.append(QString("PXE state = %1").arg(pxeEnabled ? 1 : 0));
    utilities->LogMessage(1, QString("Current PXE = %1").arg(pxeEnabled ? 1 : 0));
    utilities->LogMessage(1, QString("Ignore NetworkStack Setting = %1").arg(ignoreNetworkStack ? 1 : 0));
    utilities->LogMessage(1, QString("Use '-all' option = %1").arg(useAllOption ? 1 : 0));
    utilities->LogMessage(3, summaryList.join("\n"));
    utilities->LogMessage(2, "end   ProcessSettings");
}

// Each name and value is single-quoted because the arguments are joined into a bash script line.
QStringList H2ouveHandler::WriteArguments(bool enable) const
{
    const QString stateWord = enable ? "Enabled" : "Disabled";
    QStringList args;
    if (useMmio)
        args << "-mmio";
    args << "-ms";
    if (networkSetting)
        args << "-fi" << SingleQuoted(networkSetting->name) << "-op" << SingleQuoted(stateWord);
    for (const H2ouveSettings *setting : pxeSettings) {
        // Enabling on a UEFI boot asks for "UEFI:IPv4", and on a legacy boot for "Legacy". If the
        // setting does not offer that option, plain Enabled or Disabled is used instead.
        QString wanted = !enable ? "Disabled" : (uefiBoot ? "UEFI:IPv4" : "Legacy");
        if (!setting->options.contains(wanted))
            wanted = stateWord;
        args << "-fi" << SingleQuoted(setting->name) << "-op" << SingleQuoted(wanted);
    }
    return args;
}

bool H2ouveHandler::SetPxeEnabled(bool enable)
{
    // Cleared first, so a missing lock, an unwritable script or a run without the success text all
    // return false.
    pxeEnabled = false;
    if (!initialized)
        PreInit(false);

    if (GetLock()) {
        QFile script(PXE_SETTINGS_SCRIPT);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ReleaseLock();
        } else {
            const QStringList args = WriteArguments(enable);
            const QString text = QString("#!/bin/bash\n\nmodprobe phy_alloc\n\n") + "h2ouve-l.real" + " "
                                 + args.join(" ") + "\n";
            script.write(text.toLatin1());
            script.close();
            utilities->LogMessage(2, "h2ouve-l.real" + QString(" ") + args.join(","));

            QElapsedTimer timer;
            timer.start();
            // The run is waited for to its end, because the lock is held for as long as the tool
            // writes.
            const QString output = utilities->GetCommandResults("bash " + PXE_SETTINGS_SCRIPT, true);
            utilities->LogMessage(2, output);
            utilities->LogMessage(1, QString("Write Elapsed Time = %1 msecs").arg(timer.elapsed()));

            if (output.contains("Successful update SCU")) {
                WritePxeState(QString(enable ? "enabled" : "disabled"));
                pxeEnabled = enable;
            }

            // Removed whether or not the write succeeded, so the next read asks the tool for the
            // settings now in the firmware.
            dataFile.remove();
            // Released before initPxeInfo, because GetBiosInfo takes the lock itself when it runs
            // the tool.
            ReleaseLock();
            utilities->LogMessage(1, "Lock Released");
            initPxeInfo();
            utilities->LogMessage(1, QString("Total (Write + Read) Elapsed Time = %1 msecs").arg(timer.elapsed()));
        }
    }

    utilities->OutputMessageToTerminal("PXE state = " + pxeState);
    return pxeEnabled;
}

// Deleting the file makes PreInit's GetBiosInfo run the tool again instead of reusing the old
// file.
void H2ouveHandler::initPxeInfo()
{
    utilities->LogMessage(2, "start initPxeInfo");
    dataFile.remove();
    utilities->LogMessage(2, "      initPxeInfo remove " + dataFile.fileName());
    PreInit(false);
    utilities->LogMessage(2, "end   initPxeInfo");
}
