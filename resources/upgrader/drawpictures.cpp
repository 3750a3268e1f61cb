// Draws Update's pictures into the current directory. Build against Qt Gui and run once:
//   g++ -fPIC drawpictures.cpp $(pkg-config --cflags --libs Qt5Gui) -o drawpictures
//   QT_QPA_PLATFORM=offscreen ./drawpictures

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Returns a fully transparent ARGB image. A new QImage's pixels are uninitialised, so without the
// fill any part left unpainted would hold arbitrary bytes.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void background()
{
    // No transparent fill is needed here, because the gradient fill below paints every pixel of
    // the 500×300 image.
    QImage image(500, 300, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient body(0, 0, 0, 300);
    body.setColorAt(0, QColor(0x2E, 0x31, 0x36));
    body.setColorAt(1, QColor(0x1B, 0x1D, 0x21));
    p.fillRect(image.rect(), body);
    // Title strip.
    QLinearGradient strip(0, 0, 0, 43);
    strip.setColorAt(0, QColor(0x25, 0x28, 0x2D));
    strip.setColorAt(1, QColor(0x1F, 0x22, 0x26));
    // The strip covers rows 0 to 42, and the divider drawn next sits on row 43 just below it.
    p.fillRect(0, 0, 500, 43, strip);
    p.setPen(QColor(0x3A, 0x3E, 0x45));
    p.drawLine(0, 43, 500, 43);
    // A small gamepad mark and the program's name in the strip.
    p.setRenderHint(QPainter::Antialiasing);
    // Antialiasing starts only after the strip and its divider, which are drawn hard-edged on
    // whole pixels. The pad spans y 14 to 29, so the two holes at y 21.5 sit on its vertical
    // centre.
    QPainterPath pad;
    pad.addRoundedRect(QRectF(14, 14, 26, 15), 7, 7);
    p.fillPath(pad, QColor(0x59, 0x8B, 0xC7));
    p.setBrush(QColor(0x1F, 0x22, 0x26));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(21, 21.5), 2.5, 2.5);
    p.drawEllipse(QPointF(33, 21.5), 2.5, 2.5);
    p.setPen(QColor(0xB4, 0xB4, 0xB4));
    QFont font;
    font.setPixelSize(14);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(48, 0, 200, 43), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Firmware Update"));
    // Frame.
    p.setPen(QColor(0x3A, 0x3E, 0x45));
    p.setBrush(Qt::NoBrush);
    // With antialiasing on, a one-pixel pen centred on half-pixel coordinates covers whole pixels.
    // The frame therefore lands exactly on columns 0 and 499 and rows 0 and 299, the image's
    // outermost ones.
    p.drawRect(QRectF(0.5, 0.5, 499, 299));
    p.end();
    image.save(QStringLiteral("bg.png"));
}

void icon()
{
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 4, 0, 44);
    face.setColorAt(0, QColor(0x59, 0x8B, 0xC7));
    face.setColorAt(1, QColor(0x47, 0x74, 0xB8));
    p.setBrush(face);
    p.setPen(Qt::NoPen);
    // The rounded face leaves a 2-pixel transparent margin inside the 48×48 canvas.
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
    // Arrow into a chip: firmware going onto the device.
    p.setBrush(Qt::white);
    // The arrow's shaft runs from y 9 to 22, and its head narrows to the tip at (24, 34). The bar
    // drawn after it, from y 36 to 39, sits just below the tip.
    QPainterPath arrow;
    arrow.moveTo(24, 34);
    arrow.lineTo(14, 22);
    arrow.lineTo(20, 22);
    arrow.lineTo(20, 9);
    arrow.lineTo(28, 9);
    arrow.lineTo(28, 22);
    arrow.lineTo(34, 22);
    arrow.closeSubpath();
    p.drawPath(arrow);
    p.drawRect(QRectF(12, 36, 24, 3));
    p.end();
    image.save(QStringLiteral("desk_icon.png"));
}

void upgradeButton(const char *name, QColor top, QColor bottom, QColor rim)
{
    QImage image = canvas(134, 54);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 6, 0, 48);
    face.setColorAt(0, top);
    face.setColorAt(1, bottom);
    p.setBrush(face);
    p.setPen(QPen(rim, 1.5));
    // Radius 19 is half the 38-pixel height, so both ends are full semicircles. The face sits 4
    // pixels in from each side and 8 from top and bottom, which leaves room for the 1.5-pixel rim.
    p.drawRoundedRect(QRectF(4, 8, 126, 38), 19, 19);
    p.end();
    // The name is given without extension, so "pb_hover" is saved as pb_hover.png.
    image.save(QString::fromLatin1(name) + QStringLiteral(".png"));
}

void titleButton(const char *name, bool close, QColor glyph, QColor backing)
{
    QImage image = canvas(22, 22);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A fully transparent backing, as the normal states pass, skips the square so that only the
    // glyph is drawn.
    if (backing.alpha() > 0) {
        p.setBrush(backing);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(1, 1, 20, 20), 4, 4);
    }
    p.setPen(QPen(glyph, 2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(7, 7), QPointF(15, 15));
        p.drawLine(QPointF(15, 7), QPointF(7, 15));
    } else {
        // Without close, the glyph is a single 10-pixel horizontal bar at y 14.
        p.drawLine(QPointF(6, 14), QPointF(16, 14));
    }
    p.end();
    image.save(QString::fromLatin1(name) + QStringLiteral(".png"));
}

void languageButton()
{
    QImage image = canvas(22, 22);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor glyph(0x96, 0x96, 0x96);
    p.setPen(QPen(glyph, 1.5));
    p.setBrush(Qt::NoBrush);
    // A globe with a small drop-down mark.
    p.drawEllipse(QPointF(10, 11), 7, 7);
    p.drawEllipse(QRectF(7, 4, 6, 14));
    p.drawLine(QPointF(3, 11), QPointF(17, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    // A small filled triangle pointing down, placed in the bottom-right corner beyond the globe.
    QPainterPath mark;
    mark.moveTo(16, 17);
    mark.lineTo(21, 17);
    mark.lineTo(18.5, 20);
    mark.closeSubpath();
    p.drawPath(mark);
    p.end();
    image.save(QStringLiteral("combobox.png"));
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object has to exist before the drawing code uses QFont and draws text.
    QGuiApplication app(argc, argv);
    background();
    icon();
    // Each widget state gets its own picture, and only the face gradient and rim colour differ
    // between them.
    upgradeButton("pb_normal", QColor(0x3A, 0x3E, 0x45), QColor(0x2A, 0x2D, 0x33),
                  QColor(0x59, 0x8B, 0xC7));
    upgradeButton("pb_hover", QColor(0x46, 0x4B, 0x54), QColor(0x33, 0x37, 0x3E),
                  QColor(0x7A, 0xA6, 0xDA));
    upgradeButton("pb_press", QColor(0x24, 0x27, 0x2C), QColor(0x30, 0x34, 0x3A),
                  QColor(0x47, 0x74, 0xB8));
    upgradeButton("pb_disabled", QColor(0x2C, 0x2E, 0x32), QColor(0x25, 0x27, 0x2A),
                  QColor(0x44, 0x46, 0x4A));
    // Normal states use the grey glyph on no backing. Hover and press turn the glyph white on a
    // dark square, which is red for close.
    const QColor grey(0x96, 0x96, 0x96);
    titleButton("min_normal", false, grey, Qt::transparent);
    titleButton("min_hover", false, Qt::white, QColor(0x3A, 0x3E, 0x45));
    titleButton("min_press", false, Qt::white, QColor(0x2A, 0x2D, 0x33));
    titleButton("close_normal", true, grey, Qt::transparent);
    titleButton("close_hover", true, Qt::white, QColor(0xC8, 0x3C, 0x3C));
    titleButton("close_press", true, Qt::white, QColor(0x96, 0x28, 0x28));
    languageButton();
    return 0;
}
