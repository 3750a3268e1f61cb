#pragma once

// Placeholder main window; replaced by the real one.

#include <QWidget>

class qcef : public QWidget
{
    Q_OBJECT
public:
    explicit qcef(QWidget *parent = nullptr);
    ~qcef() override;

    void flushDirtyXmlFiles();
};
