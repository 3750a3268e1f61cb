/*
 * Shows Windows-style message boxes through Qt. MessageBoxW logs each box's caption and text, then
 * lets the test answerer reply if one is set. Otherwise it shows a QMessageBox on the main thread,
 * blocking a calling worker thread until the user answers. The answerer and the log share one
 * mutex.
 */
#include "win_messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

QMutex &boxLock()
{
    static QMutex lock;
    return lock;
}
WinMessageBox::Answerer &answererSlot() // guarded by boxLock()
{
    static WinMessageBox::Answerer answerer;
    return answerer;
}
QStringList &shownSlot() // guarded by boxLock()
{
    static QStringList shown;
    return shown;
}

QString fromWide(LPCWSTR text)
{
    return text ? QString::fromUtf16(text) : QString();
}

int showBox(const QString &text, const QString &caption, UINT type)
{
    // A QMessageBox needs a widgets application; without one the box counts as cancelled.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return IDCANCEL;
    QMessageBox box;
    box.setText(text);
    box.setWindowTitle(caption);
    // The next nibble up picks the icon and the low nibble the buttons: 0x31 (MB_ICONWARNING with
    // MB_OKCANCEL) gives a warning icon with Ok and Cancel.
    switch (type & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (type & 0x0F) {
    case MB_RETRYCANCEL:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Closing the box without one of the listed buttons ends in IDCANCEL.
    switch (box.exec()) {
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ok:
        return IDOK;
    default:
        return IDCANCEL;
    }
}

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    Q_UNUSED(owner)
    const QString body = fromWide(text);
    const QString title = fromWide(caption);
    WinMessageBox::Answerer answerer;
    {
        QMutexLocker locker(&boxLock());
        shownSlot().append(title + QLatin1Char('|') + body);
        // The answerer is copied and called after the lock is released, so it may itself call
        // MessageBoxW or setAnswerer without waiting on the mutex.
        answerer = answererSlot();
    }
    if (answerer)
        return answerer(body, title, type);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return IDCANCEL;
    if (QThread::currentThread() == app->thread())
        return showBox(body, title, type);
    int answer = IDCANCEL;
    // The blocking connection keeps this frame alive until the lambda has written answer.
    QMetaObject::invokeMethod(app, [&] { answer = showBox(body, title, type); },
                              Qt::BlockingQueuedConnection);
    return answer;
}

namespace WinMessageBox {

void setAnswerer(Answerer answerer)
{
    QMutexLocker locker(&boxLock());
    answererSlot() = std::move(answerer);
}

QStringList shownBoxes()
{
    QMutexLocker locker(&boxLock());
    return shownSlot();
}

void clearShownBoxes()
{
    QMutexLocker locker(&boxLock());
    shownSlot().clear();
}

} // namespace WinMessageBox
