#pragma once

// Message boxes, answerable in tests.

#include "win_types.h"

#include <QString>
#include <QStringList>

#include <functional>

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_RETRYCANCEL 0x00000005
#define MB_ICONERROR 0x00000010
#define MB_ICONWARNING 0x00000030
#define MB_ICONINFORMATION 0x00000040

#define IDOK 1
#define IDCANCEL 2
#define IDRETRY 4

// Shows a modal box (a QMessageBox on the Qt main thread) and returns the button pressed.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace WinMessageBox {

// Answers every box in place of the user: gets the text, the caption and the type and returns
// the button id. Null restores the real box.
using Answerer = std::function<int(const QString &text, const QString &caption, UINT type)>;
void setAnswerer(Answerer answerer);
// Every box shown so far, as "<caption>|<text>", oldest first.
QStringList shownBoxes();
void clearShownBoxes();

} // namespace WinMessageBox
