// The elevation prompt of "runas": one Yes/No window for the program that is to run with
// raised rights. A process of its own, as the system's consent prompt is, so it can ask
// whatever state the asking program is in (before, during or after its application object).
//   consent <file> [<parameters>]
// The exit code is the answer: 0 Yes, anything else No.

#include <QApplication>
#include <QMessageBox>

namespace {

// Whether nobody could answer a window: no display to show it on.
bool unattended()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return true;
    return platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2 || unattended())
        return 1;
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QString detail = arguments.at(1);
    if (arguments.size() > 2 && !arguments.at(2).isEmpty())
        detail += QLatin1Char(' ') + arguments.at(2);

    QMessageBox box(QMessageBox::Question, QStringLiteral("User Account Control"),
                    QStringLiteral("Do you want to allow this app to make changes to your "
                                   "device?\n\n%1")
                        .arg(detail),
                    QMessageBox::Yes | QMessageBox::No);
    // A stray Enter must not grant rights.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes ? 0 : 1;
}
