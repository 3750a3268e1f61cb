#pragma once

// Starting programs and documents: CreateProcessW and ShellExecuteW, with the elevation prompt.
// Programs are started with posix_spawn; documents and addresses go to the desktop's opener
// (xdg-open). A name ending in ".exe" runs the file without the suffix when only that exists.
// "runas" asks first through one Yes/No prompt, a program of its own; there are no rights to
// raise here, so an accepted start is an ordinary one.

#include "win_types.h"

#include <QString>
#include <QStringList>

#include <functional>

typedef int INT;

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define CREATE_UNICODE_ENVIRONMENT 0x00000400

// Results of ShellExecuteW at or below 32 (system error codes where the layer has them).
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2
#endif
#ifndef ERROR_PATH_NOT_FOUND
#define ERROR_PATH_NOT_FOUND 3
#endif
#ifndef ERROR_BAD_FORMAT
#define ERROR_BAD_FORMAT 11
#endif
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

struct SECURITY_ATTRIBUTES
{
    DWORD nLength;
    void *lpSecurityDescriptor;
    BOOL bInheritHandle;
};

struct STARTUPINFOW
{
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION
{
    HANDLE hProcess; // both handles are closed with CloseHandle
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Without an application name the first item of the command line names the program, found
// in the executable's directory, the current (or given) directory, then PATH. The command line
// is split as Windows programs split theirs. FALSE when nothing could be started.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    SECURITY_ATTRIBUTES *processAttributes, SECURITY_ATTRIBUTES *threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void *environment,
                    LPCWSTR currentDirectory, STARTUPINFOW *startupInfo,
                    PROCESS_INFORMATION *processInformation);

// Verb null or "open": an executable file is started with the parameters, anything else
// (a document, a folder, an address) is handed to the opener. "runas": the same after the
// prompt; a refusal gives SE_ERR_ACCESSDENIED. The result as a number is above 32 on success.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT showCommand);

namespace WinShell {

// Answers the elevation prompt with true (Yes) or false (No); it gets the file and the
// parameters. Null restores the default: the answer in VARNOK_ELEVATION ("yes"/"no") when
// set, else that of the prompt program, which shows its window on this process's display
// and answers No where there is none (offscreen, minimal, no display). ShellExecuteW waits
// for it, with or without an application object.
using ElevationPrompt = std::function<bool(const QString &file, const QString &parameters)>;
void setElevationPrompt(ElevationPrompt prompt);
// Every prompt asked so far, as "<file> <parameters>", oldest first.
QStringList elevationPrompts();
void clearElevationPrompts();

// The program that opens documents and addresses (default: xdg-open from PATH); it gets the
// document as its one argument. Empty restores the default.
void setDocumentOpener(const QString &program);

// Test control: the next ShellExecuteW returns this result at once, starting nothing (0: none).
void forceNextShellResult(int result);
// The programs and document openers that CreateProcessW and ShellExecuteW started so far (not
// the elevation prompt).
int programsStarted();

// Splits a command line as Windows programs do (quotes, backslashes before quotes).
QStringList splitCommandLine(const QString &commandLine);

} // namespace WinShell
