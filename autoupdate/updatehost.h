#pragma once

// What the update flow needs of the application that runs it: the settings text of conf.xml
// (read, change the client version, write back) and the main window, over whose centre the
// update dialog opens. The application object implements it; Qt main thread only.

#include <QString>

class QWidget;

class UpdateHost
{
public:
    virtual ~UpdateHost() = default;

    virtual QString confXmlText() const = 0;
    virtual void setConfXmlText(const QString &text) = 0;
    // False when conf.xml could not be written; the file then stays whole.
    virtual bool writeConfXml() = 0;
    virtual QString confValue(const QString &key) const = 0;
    // Null while there is no main window.
    virtual QWidget *dialogCentreWindow() const = 0;
};
