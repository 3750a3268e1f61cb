#pragma once

// Non-client hit testing for frameless windows, shared by the programs' windows. X11 has no
// WM_NCHITTEST: a left press is hit-tested instead, and a caption or border result hands the
// move or resize to the window manager, as the system frame would.

#include "win_types.h"

#include <functional>

class QByteArray;
class QPoint;
class QWidget;

// Hit-test results, as the Windows frame reports them.
constexpr long HTCLIENT = 1;
constexpr long HTCAPTION = 2;
constexpr long HTLEFT = 10;
constexpr long HTRIGHT = 11;
constexpr long HTTOP = 12;
constexpr long HTTOPLEFT = 13;
constexpr long HTTOPRIGHT = 14;
constexpr long HTBOTTOM = 15;
constexpr long HTBOTTOMLEFT = 16;
constexpr long HTBOTTOMRIGHT = 17;

constexpr long hitCaption = HTCAPTION;
constexpr long hitLeft = HTLEFT;
constexpr long hitRight = HTRIGHT;
constexpr long hitTop = HTTOP;
constexpr long hitTopLeft = HTTOPLEFT;
constexpr long hitTopRight = HTTOPRIGHT;
constexpr long hitBottom = HTBOTTOM;
constexpr long hitBottomLeft = HTBOTTOMLEFT;
constexpr long hitBottomRight = HTBOTTOMRIGHT;

// The hit test of a title strip at (x, y) relative to a width x height window: false when the
// point is not on the strip itself; otherwise *result is the caption or, unless maximised, the
// resize band within `border` pixels (the outermost pixel excluded).
bool frameHitTest(int x, int y, int width, int height, int border, bool onStrip, bool maximised,
                  long *result);

// The window's answer to a hit test at a screen point; false leaves it to the default handling.
using WindowHitTest = std::function<bool(const QPoint &globalPos, long *result)>;

// For nativeEvent: a left press (core or X input extension) on the window is hit-tested; a
// caption starts a system move, a border a system resize, and the event counts as handled.
bool windowHitTestEvent(QWidget *window, const QByteArray &eventType, void *message,
                        long *result, const WindowHitTest &hitTest);
