#pragma once

// A frameless page window opened by the page; its view becomes the listener and its window
// the target of the page's window requests whenever it is activated.

#include <QSize>
#include <QString>
#include <QWidget>

class QCefWebView;

class PopWidget : public QWidget
{
public:
    PopWidget(const QString &url, const QSize &size, QWidget *parent = nullptr);
    ~PopWidget() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    QString url;
    QSize size;
    QCefWebView *view = nullptr;
};
