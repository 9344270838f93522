/*
 * Gives the application its look: a Fusion-based style whose standard icons are built only when
 * first used, a navy palette and a 13-pixel interface font, plus a sky-blue palette for single
 * pages. The connect glyph and the product picture are painted with QPainter into pixmaps.
 * LazyIconStyle hands out icons backed by LazyIconEngine, which calls its maker once and answers
 * every later paint and size request from the icon it built.
 */
#include "app/Theme.h"

#include <functional>

#include <QApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

namespace ktv {

namespace {
// Navy is the application's window colour; SkyBlue is the window colour PaintSkyBlue gives a page.
const QColor Navy(16, 32, 96);
const QColor SkyBlue(135, 206, 235);

// An icon that asks for the real one the first time it is drawn or sized.
class LazyIconEngine : public QIconEngine {
public:
    // make_ is not called until the first paint or size query.
    explicit LazyIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    // A clone copies made_ and icon_ as they stand: one cloned after first use keeps the built
    // icon, and one cloned before calls make_ on its own.
    QIconEngine* clone() const override { return new LazyIconEngine(*this); }

private:
    // made_, not icon_.isNull(), marks the build, so a maker that returns an empty icon is still
    // called only once.
    const QIcon& Icon()
    {
        if (!made_) {
            icon_ = make_();
            made_ = true;
        }
        return icon_;
    }
    std::function<QIcon()> make_;
    QIcon icon_;
    bool made_ = false;
};

// Fusion, whose standard icons come from the icon theme, which is slow to
// search: they are looked up once drawn. The menu bar asks for one as it is
// made, for a button that shows only when the menus do not fit.
class LazyIconStyle : public QProxyStyle {
public:
    // The Fusion style made here becomes the proxy's base style, which the proxy owns.
    LazyIconStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (option) // lives only as long as this call
            return QProxyStyle::standardIcon(icon, option, widget);
        // The maker holds QPointers: if the base style is gone by the first draw the icon is
        // empty, and a destroyed widget is passed as null.
        return QIcon(new LazyIconEngine([style = QPointer<const QStyle>(baseStyle()), icon,
                                         widget = QPointer<const QWidget>(widget)] {
            return style ? style->standardIcon(icon, nullptr, widget) : QIcon();
        }));
    }
};
} // namespace

void ApplyTheme(QApplication& app)
{
    // QApplication takes ownership of the style.
    app.setStyle(new LazyIconStyle);
    // Starts from a default palette; colours set without a group apply to every group, so only
    // disabled WindowText, ButtonText and Text differ.
    QPalette p;
    p.setColor(QPalette::Window, Navy);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(232, 238, 250));
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::PlaceholderText, Qt::darkGray);
    p.setColor(QPalette::Button, QColor(44, 66, 140));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(40, 120, 210));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, Qt::black);
    // Light through Dark shade the 3D edges in blues from lighter to darker around the navy.
    p.setColor(QPalette::Light, QColor(70, 90, 160));
    p.setColor(QPalette::Midlight, QColor(50, 70, 140));
    p.setColor(QPalette::Mid, QColor(30, 45, 110));
    p.setColor(QPalette::Dark, QColor(8, 16, 50));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 170, 200));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::gray);
    p.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
    app.setPalette(p);

    // On Linux, InterfaceFont first waits for the font load WarmUpFonts started, if any.
    QFont font = InterfaceFont();
    font.setPixelSize(13);
    app.setFont(font);
}

void PaintSkyBlue(QWidget* page)
{
    // Starts from the page's own palette, so roles not set here keep what it inherited; without
    // auto-fill the page would not paint its Window colour behind its children.
    QPalette p = page->palette();
    p.setColor(QPalette::Window, SkyBlue);
    p.setColor(QPalette::WindowText, QColor(10, 20, 60));
    p.setColor(QPalette::Light, QColor(190, 230, 245));
    p.setColor(QPalette::Midlight, QColor(160, 215, 238));
    p.setColor(QPalette::Mid, QColor(90, 150, 180));
    p.setColor(QPalette::Dark, QColor(50, 100, 130));
    page->setPalette(p);
    page->setAutoFillBackground(true);
}

QPixmap ConnectGlyph(int index)
{
    // A plug: grey and apart from its socket when not connected, green and
    // plugged in when connected.
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    // Only index 1 counts as connected; 0 and any other value draw the loose plug.
    const bool connected = index == 1;
    const QColor body = connected ? QColor(30, 170, 60) : QColor(120, 120, 130);
    g.setPen(QPen(body.darker(150), 1));
    g.setBrush(body);
    // The gap moves the plug's right end and pins 3 px left: connected, the pins span x 8 to 11
    // and meet the socket at 11; apart, they span 5 to 8, leaving 3 px of air.
    const int gap = connected ? 0 : 3;
    g.drawRoundedRect(QRectF(1, 5, 7 - gap, 8), 2, 2); // plug body
    g.drawRect(QRectF(8 - gap, 6.5, 3, 1.5));          // pins
    g.drawRect(QRectF(8 - gap, 10, 3, 1.5));
    // The socket turns green along with the plug when connected.
    g.setBrush(connected ? QColor(30, 170, 60) : QColor(90, 90, 100));
    g.drawRoundedRect(QRectF(11, 4, 6, 10), 2, 2); // socket
    return pm;
}

QPixmap ProductPicture(int width, int height)
{
    // The pixmap is not filled first because the gradient below covers every pixel.
    QPixmap pm(width, height);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(20, 40, 120));
    sky.setColorAt(1, QColor(5, 10, 40));
    g.fillRect(pm.rect(), sky);

    // The box: a rack unit with a display and knobs.
    const QRectF box(width * 0.1, height * 0.22, width * 0.8, height * 0.3);
    g.setPen(QPen(QColor(200, 210, 230), 1.5));
    g.setBrush(QColor(40, 44, 56));
    g.drawRoundedRect(box, 4, 4);
    // Sizes scale with the picture: at 200 x 100 the box is (20, 22, 160, 30), and the display,
    // inset 8 px, is 56 x 14 at (28, 30).
    const QRectF display(box.left() + 8, box.top() + 8, box.width() * 0.35, box.height() - 16);
    g.setBrush(QColor(0, 60, 90));
    g.drawRect(display);
    // A little response curve on its display.
    QPainterPath curve;
    // 21 points of sin(i / 3) across the display's width, swinging up to 30% of its height about
    // its middle.
    for (int i = 0; i <= 20; ++i) {
        const double x = display.left() + display.width() * i / 20.0;
        const double y = display.center().y() - std::sin(i / 3.0) * display.height() * 0.3;
        i == 0 ? curve.moveTo(x, y) : curve.lineTo(x, y);
    }
    g.setPen(QPen(QColor(0, 220, 255), 1.2));
    g.setBrush(Qt::NoBrush);
    g.drawPath(curve);
    g.setPen(QPen(QColor(160, 160, 170), 1));
    for (int k = 0; k < 4; ++k) {
        // Four knobs share the space right of the display; at 200 x 100 the step is (180 - 84 -
        // 20) / 4 = 19, giving centres at x 98, 117, 136 and 155. The last knob is red.
        const QPointF c(display.right() + 14 + k * (box.right() - display.right() - 20) / 4.0, box.center().y());
        g.setBrush(k == 3 ? QColor(230, 60, 60) : QColor(190, 190, 200));
        g.drawEllipse(c, 5, 5);
    }
    // Sound waves rising from the box.
    g.setBrush(Qt::NoBrush);
    for (int k = 1; k <= 3; ++k) {
        // Arcs widen with k and fade, alpha 195, 135 and 75; Qt takes angles in sixteenths of a
        // degree, so each runs from 30° to 150°, the top of its ellipse.
        g.setPen(QPen(QColor(120, 200, 255, 255 - 60 * k), 2));
        g.drawArc(QRectF(width / 2.0 - 12 * k, box.top() - 8 * k - 4, 24 * k, 16 * k), 30 * 16, 120 * 16);
    }
    return pm;
}

} // namespace ktv
