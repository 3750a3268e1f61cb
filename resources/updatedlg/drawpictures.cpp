// Draws the update dialog's pictures into the current directory. Build against Qt Gui and run:
//   g++ -fPIC drawpictures.cpp $(pkg-config --cflags --libs Qt5Gui) -o drawpictures
//   QT_QPA_PLATFORM=offscreen ./drawpictures

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void background()
{
    QImage image = canvas(600, 380);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The translucent margin of 10 pixels around a rounded white card.
    QPainterPath card;
    card.addRoundedRect(QRectF(10, 10, 580, 360), 8, 8);
    p.fillPath(card, QColor(0, 0, 0, 40));
    QPainterPath inner;
    inner.addRoundedRect(QRectF(11, 11, 578, 358), 7, 7);
    QLinearGradient body(0, 10, 0, 370);
    body.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    body.setColorAt(1, QColor(0xF1, 0xF5, 0xF9));
    p.fillPath(inner, body);
    // Header strip that the window is dragged by.
    QPainterPath header;
    header.addRoundedRect(QRectF(11, 11, 578, 48), 7, 7);
    header.addRect(QRectF(11, 40, 578, 19));
    // The two shapes overlap: the default odd-even rule would cut the overlap out.
    header.setFillRule(Qt::WindingFill);
    p.fillPath(header.simplified(), QColor(0x39, 0xA7, 0xDA));
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(30, 11, 400, 48), Qt::AlignVCenter | Qt::AlignLeft, "Varnok Update");
    image.save("background.png");
}

void closeButton(const char *name, const QColor &color)
{
    QImage image = canvas(18, 18);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(14, 14));
    p.drawLine(QPointF(14, 4), QPointF(4, 14));
    image.save(name);
}

void logo()
{
    QImage image = canvas(268, 70);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath pad;
    pad.addRoundedRect(QRectF(6, 15, 70, 40), 18, 18);
    p.fillPath(pad, QColor(0x39, 0xA7, 0xDA));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(26, 35), 6, 6);
    p.drawEllipse(QPointF(56, 30), 4, 4);
    p.drawEllipse(QPointF(56, 41), 4, 4);
    p.setPen(QColor(0x39, 0xA7, 0xDA));
    QFont font;
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(90, 0, 178, 70), Qt::AlignVCenter | Qt::AlignLeft, "Varnok");
    image.save("logo.png");
}

// The buttons carry their text as a widget text, so the pictures are plain.
void button(const char *name, const QColor &top, const QColor &bottom)
{
    QImage image = canvas(104, 44);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(1, 1, 102, 42), 6, 6);
    QLinearGradient fill(0, 0, 0, 44);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.fillPath(shape, fill);
    p.setPen(QColor(0, 0, 0, 30));
    p.drawPath(shape);
    image.save(name);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    background();
    closeButton("close_normal.png", QColor(0xFF, 0xFF, 0xFF, 200));
    closeButton("close_hover.png", QColor(0xFF, 0xFF, 0xFF));
    closeButton("close_press.png", QColor(0xD0, 0xE8, 0xF4));
    logo();
    button("cancel_normal.png", QColor(0xF4, 0xF4, 0xF4), QColor(0xE2, 0xE2, 0xE2));
    button("cancel_hover.png", QColor(0xFA, 0xFA, 0xFA), QColor(0xEA, 0xEA, 0xEA));
    button("cancel_press.png", QColor(0xDA, 0xDA, 0xDA), QColor(0xCC, 0xCC, 0xCC));
    button("uninstall_normal.png", QColor(0x5B, 0xBD, 0xEA), QColor(0x39, 0xA7, 0xDA));
    button("uninstall_hover.png", QColor(0x74, 0xCA, 0xF2), QColor(0x4C, 0xB4, 0xE4));
    button("uninstall_press.png", QColor(0x33, 0x97, 0xC6), QColor(0x2A, 0x86, 0xB2));
    return 0;
}
