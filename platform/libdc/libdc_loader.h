#pragma once

// The one way both programs and the suites open the device library: only the copy in the
// application directory, and only when it is a whole shared object. Each device link keeps
// its own wrappers and callbacks over the entry table filled here.

#include "libdc.h"

#include <QString>

class QLibrary;

// The 18 entry points in resolve order; each is null until resolved, and stays null when
// the library lacks it.
struct LibdcEntryPoints
{
    dcDeviceExist_t dcDeviceExist = nullptr;
    dcDevices_t dcDevices = nullptr;
    dcOnDeviceEvent_t dcOnDeviceEvent = nullptr;
    dconDeviceData_t dconDeviceData = nullptr;
    dcAsk_t dcAsk = nullptr;
    dcReset_t dcReset = nullptr;
    dcNotify_t dcNotify = nullptr;
    dcRead_t dcRead = nullptr;
    dcWrite_t dcWrite = nullptr;
    dcReadProp_t dcReadProp = nullptr;
    dcWriteProp_t dcWriteProp = nullptr;
    dcScriptOut_t dcScriptOut = nullptr;
    dcIDWrite_t dcIDWrite = nullptr;
    dcRebootRom_t dcRebootRom = nullptr;
    dcFinishUpdateRom_t dcFinishUpdateRom = nullptr;
    dcCheckRom_t dcCheckRom = nullptr;
    dcBornRom_t dcBornRom = nullptr;
    dcEraseRom_t dcEraseRom = nullptr;
};

// <application dir>/libdc.dll, also before the application object exists.
QString libdcPath();

// True when the file is a shared object of this machine whose headers and loadable
// segments all lie within the file. The dynamic loader faults (SIGBUS) on a file cut short
// instead of failing, so such a file must never reach it.
bool isWholeSharedObject(const QString &path, QString *reason = nullptr);

// Loads the file into `library` when it is whole; otherwise nothing is loaded, as if the
// file were missing. `reason` gets why it was not loaded.
bool loadLibdc(QLibrary &library, const QString &path = libdcPath(), QString *reason = nullptr);

// Resolves the 18 names into `entries`, in resolve order.
void resolveLibdcEntries(QLibrary &library, LibdcEntryPoints &entries);
