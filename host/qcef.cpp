/*
 * Minimal frameless 800 by 600 window whose flush does nothing.
 */
#include "qcef.h"

qcef::qcef(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    resize(800, 600);
}

qcef::~qcef() = default;

void qcef::flushDirtyXmlFiles() {}
