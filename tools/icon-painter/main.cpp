// Draws Dravik's embedded images with QPainter (antialiased vector shapes) and writes them into a
// resources folder, or renders a contact sheet of the images found in such a folder.
//   icon-painter RESOURCE_DIR                 writes every image under RESOURCE_DIR
//   icon-painter --sheet RESOURCE_DIR OUT.png renders the images of RESOURCE_DIR for a look
// Run it with QT_QPA_PLATFORM=offscreen where there is no display.

#include <QBuffer>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QVector>

#include <cmath>
#include <functional>

namespace {

// The palette: saturated fills with a darker edge of the same hue read on white, on the light
// tool buttons and on the #595959 top bar alike.
const QColor kGreen(0x2e, 0xa0, 0x4f);
const QColor kGreenEdge(0x1c, 0x74, 0x36);
const QColor kAmber(0xf2, 0xa5, 0x1a);
const QColor kAmberEdge(0xb7, 0x76, 0x05);
const QColor kRed(0xd9, 0x48, 0x3b);
const QColor kRedEdge(0xa0, 0x2f, 0x26);
const QColor kBlue(0x2f, 0x80, 0xd1);
const QColor kBlueEdge(0x1d, 0x5a, 0x9c);
const QColor kBlueLight(0x8c, 0xb9, 0xe8);
const QColor kSlate(0x62, 0x76, 0x8a);
const QColor kSlateEdge(0x41, 0x52, 0x64);
// The folder uses three shades: the front flap, the back behind it and the shared outline.
const QColor kFolder(0xf6, 0xc6, 0x4f);
const QColor kFolderBack(0xe0, 0xa5, 0x2e);
const QColor kFolderEdge(0xb0, 0x7c, 0x14);
const QColor kStraw(0xeb, 0xc0, 0x5a);
const QColor kStrawEdge(0xae, 0x82, 0x22);
const QColor kHandle(0x9b, 0x67, 0x37);
// Outline colour of the paper shapes in the document and add-torrent images.
const QColor kPaperEdge(0x7c, 0x8a, 0x99);
// Used as the chevron colour and as the dark half of each contact-sheet cell, besides the top bar
// itself.
const QColor kTopBar(0x59, 0x59, 0x59);
// Border of the line-edit image and of the search field drawn in the sheet's top bar.
const QColor kFieldBorder(0x94, 0x92, 0x94);

// Builds a polygon from a brace list of points, so shapes can be written inline.
QPolygonF polygon(std::initializer_list<QPointF> points)
{
    return QPolygonF(QVector<QPointF>(points));
}

// Button state an image is written for; every state but Normal is derived from the Normal
// rendering by withState.
enum class State
{
    Normal,
    Disabled,
    Hover,
    Press
};

// A drawing gets a painter whose unit is one pixel of the target image.
using Drawing = std::function<void(QPainter&)>;

// Paints into a fully transparent image of the given size with antialiasing, and ends the painter
// before the image is used.
QImage render(const QSize& size, const Drawing& drawing)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter);
    painter.end();
    // Converted from premultiplied to straight ARGB so withState and the ICO writer read and
    // change colour channels as they are.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Disabled is a light grey version, hover a lighter one, press a darker one; alpha is kept.
QImage withState(const QImage& normal, State state)
{
    if (state == State::Normal) {
        return normal;
    }
    // A straight ARGB32 copy, so its scanlines can be rewritten as QRgb values while the input
    // stays as it was.
    QImage image = normal.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int r = qRed(pixel);
            const int g = qGreen(pixel);
            const int b = qBlue(pixel);
            const int a = qAlpha(pixel);
            switch (state) {
            case State::Disabled: {
                // Luma with weights 0.30, 0.59 and 0.11 is squeezed into 122 to about 242, so
                // black becomes 122 and white 242; for kGreen (46, 160, 79) grey is about 116.9
                // and v is 177. Alpha drops to 90%.
                const double grey = 0.30 * r + 0.59 * g + 0.11 * b;
                const int v = qRound(122 + grey * 0.47);
                line[x] = qRgba(v, v, v, qRound(a * 0.9));
                break;
            }
            case State::Hover:
                // Moves each channel 30% of the way toward 255 with integer division; a red of 46
                // becomes 46 + 209 * 3 / 10 = 108.
                line[x] = qRgba(r + (255 - r) * 3 / 10, g + (255 - g) * 3 / 10,
                                b + (255 - b) * 3 / 10, a);
                break;
            case State::Press:
                // Scales each channel to 78% with integer division; 46 becomes 35.
                line[x] = qRgba(r * 78 / 100, g * 78 / 100, b * 78 / 100, a);
                break;
            case State::Normal:
                break;
            }
        }
    }
    return image;
}

// Round joins and caps soften the corners of the small outlines.
QPen edgePen(const QColor& color, double width = 1.0)
{
    QPen pen(color, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// ---- Glyphs, drawn in a 16 x 16 box at the painter's origin --------------------------------

void playGlyph(QPainter& p, const QColor& fill, const QColor& edge)
{
    // Coordinates ending in .5 put a 1 px pen on pixel centres, so outlines cover whole pixels;
    // the triangle points right, from x 4.5 to 13.5.
    const QPolygonF triangle = polygon({QPointF(4.5, 2.0), QPointF(13.5, 8.0), QPointF(4.5, 14.0)});
    p.setPen(edgePen(edge));
    p.setBrush(fill);
    p.drawPolygon(triangle);
}

void pauseGlyph(QPainter& p, const QColor& fill, const QColor& edge)
{
    p.setPen(edgePen(edge));
    p.setBrush(fill);
    // Two 3 x 11 bars, 3 px apart, one on each side of the centre line x = 8.
    p.drawRoundedRect(QRectF(3.5, 2.5, 3.0, 11.0), 1.0, 1.0);
    p.drawRoundedRect(QRectF(9.5, 2.5, 3.0, 11.0), 1.0, 1.0);
}

void stopGlyph(QPainter& p, const QColor& fill, const QColor& edge)
{
    p.setPen(edgePen(edge));
    p.setBrush(fill);
    // A 9 x 9 rounded square centred on (8, 8).
    p.drawRoundedRect(QRectF(3.5, 3.5, 9.0, 9.0), 1.5, 1.5);
}

void crossInCircleGlyph(QPainter& p)
{
    p.setPen(edgePen(kRedEdge));
    p.setBrush(kRed);
    p.drawEllipse(QPointF(8.0, 8.0), 6.8, 6.8);
    // White 1.8 px strokes over the red disc form the cross; each spans 4.8 px on both axes
    // through the centre.
    p.setPen(edgePen(Qt::white, 1.8));
    p.drawLine(QPointF(5.6, 5.6), QPointF(10.4, 10.4));
    p.drawLine(QPointF(10.4, 5.6), QPointF(5.6, 10.4));
}

void folderGlyph(QPainter& p)
{
    QPainterPath back;
    // The back outline includes the raised tab and is drawn first, so the front flap covers its
    // lower part.
    back.moveTo(1.5, 13.5);
    back.lineTo(1.5, 3.5);
    back.lineTo(6.0, 3.5);
    back.lineTo(7.5, 5.0);
    back.lineTo(13.5, 5.0);
    back.lineTo(13.5, 13.5);
    back.closeSubpath();
    p.setPen(edgePen(kFolderEdge));
    p.setBrush(kFolderBack);
    p.drawPath(back);

    // The front flap's top edge is shifted right of its bottom edge, leaving the back visible
    // along its left side.
    const QPolygonF front =
        polygon({QPointF(3.5, 7.5), QPointF(14.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)});
    // The edge pen set for the back is still in effect, so both parts share one outline colour.
    p.setBrush(kFolder);
    p.drawPolygon(front);
}

QPainterPath gearPath(const QPointF& centre, double outer, double root, double hole, int teeth)
{
    // step is the angle per tooth; with 8 teeth it is 45 degrees.
    const double step = 2.0 * M_PI / teeth;
    const auto at = [&](double radius, double angle) {
        return QPointF(centre.x() + radius * std::cos(angle),
                       centre.y() + radius * std::sin(angle));
    };
    QPolygonF outline;
    for (int i = 0; i < teeth; ++i) {
        // Tooth centres start at -90 degrees, which with Qt's downward y axis points up, so one
        // tooth stands straight at the top.
        const double a = i * step - M_PI / 2.0;
        // Each tooth adds four points: from the root radius at -0.31 step up to the outer radius
        // at -0.17 step, across the top to +0.17, and down to the root at +0.31; with 45-degree
        // steps the top spans about 15 degrees.
        outline << at(root, a - 0.31 * step) << at(outer, a - 0.17 * step)
                << at(outer, a + 0.17 * step) << at(root, a + 0.31 * step);
    }
    QPainterPath path;
    path.addPolygon(outline);
    path.closeSubpath();
    // The centre circle lies inside the outline, and odd-even filling turns it into a hole.
    path.addEllipse(centre, hole, hole);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

void gearGlyph(QPainter& p)
{
    p.setPen(edgePen(kSlateEdge));
    p.setBrush(kSlate);
    p.drawPath(gearPath(QPointF(8.0, 8.0), 7.3, 5.2, 2.2, 8));
}

void broomGlyph(QPainter& p)
{
    // The broom is drawn upright, then tilted 40 degrees about the box centre (8, 8) by
    // translating there, rotating and translating back; save and restore keep the tilt off later
    // drawing.
    p.save();
    p.translate(8.0, 8.0);
    p.rotate(40.0);
    p.translate(-8.0, -8.0);
    p.setPen(edgePen(kHandle, 1.7));
    p.drawLine(QPointF(8.0, 0.2), QPointF(8.0, 7.5));
    p.setPen(edgePen(kSlateEdge));
    p.setBrush(kSlate);
    p.drawRect(QRectF(5.5, 7.0, 5.0, 2.0));
    const QPolygonF bristles =
        polygon({QPointF(5.5, 9.0), QPointF(10.5, 9.0), QPointF(12.8, 15.3), QPointF(3.2, 15.3)});
    p.setPen(edgePen(kStrawEdge));
    p.setBrush(kStraw);
    p.drawPolygon(bristles);
    // Two strands over the bristles, drawn with the straw edge pen still set.
    p.drawLine(QPointF(7.0, 10.0), QPointF(6.3, 14.6));
    p.drawLine(QPointF(9.0, 10.0), QPointF(9.7, 14.6));
    p.restore();
}

void documentGlyph(QPainter& p)
{
    const QPolygonF page = polygon({QPointF(3.5, 1.5), QPointF(9.5, 1.5), QPointF(12.5, 4.5),
                                    QPointF(12.5, 14.5), QPointF(3.5, 14.5)});
    p.setPen(edgePen(kPaperEdge));
    p.setBrush(Qt::white);
    p.drawPolygon(page);
    p.setBrush(QColor(0xdd, 0xe4, 0xeb));
    // The folded corner is filled grey-blue over the page, cut along the same 3 px diagonal as the
    // page outline.
    p.drawPolygon(polygon({QPointF(9.5, 1.5), QPointF(9.5, 4.5), QPointF(12.5, 4.5)}));
    p.setPen(edgePen(kBlue, 1.0));
    // Three blue text lines, 2 px apart.
    for (double y : {7.5, 9.5, 11.5}) {
        p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    }
}

void arrowGlyph(QPainter& p, bool up)
{
    p.save();
    if (!up) {
        // For the downward arrow the y axis is mirrored inside the box, so y becomes 16 - y and
        // the tip at 1.5 lands at 14.5.
        p.translate(0.0, 16.0);
        p.scale(1.0, -1.0);
    }
    const QPolygonF arrow =
        polygon({QPointF(8.0, 1.5), QPointF(14.0, 8.0), QPointF(10.3, 8.0), QPointF(10.3, 14.5),
                 QPointF(5.7, 14.5), QPointF(5.7, 8.0), QPointF(2.0, 8.0)});
    p.setPen(edgePen(kBlueEdge));
    p.setBrush(kBlue);
    p.drawPolygon(arrow);
    p.restore();
}

// Tray entries act on every download: the glyph in white on a coloured disc.
void discGlyph(QPainter& p, const QColor& fill, const QColor& edge,
               const std::function<void(QPainter&)>& glyph)
{
    p.setPen(edgePen(edge));
    p.setBrush(fill);
    p.drawEllipse(QPointF(8.0, 8.0), 7.0, 7.0);
    // No pen and a white brush are left set for the passed glyph, which only needs to add filled
    // shapes on the disc.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    glyph(p);
}

// ---- Images -------------------------------------------------------------------------------

// A 16 x 16 glyph placed in the middle of the 20 x 18 tool-button icon.
Drawing toolIcon(const std::function<void(QPainter&)>& glyph)
{
    return [glyph](QPainter& p) {
        // (20 - 16) / 2 = 2 and (18 - 16) / 2 = 1 centre the 16 x 16 glyph.
        p.translate(2.0, 1.0);
        glyph(p);
    };
}

void addTorrentImage(QPainter& p)
{
    // Drawn on a 28 x 28 grid: a page like documentGlyph but larger, then a green disc with a
    // white plus over its lower right corner.
    const QPolygonF page = polygon({QPointF(5.5, 2.5), QPointF(15.5, 2.5), QPointF(20.5, 7.5),
                                    QPointF(20.5, 24.5), QPointF(5.5, 24.5)});
    p.setPen(edgePen(kPaperEdge));
    p.setBrush(Qt::white);
    p.drawPolygon(page);
    p.setBrush(QColor(0xdd, 0xe4, 0xeb));
    p.drawPolygon(polygon({QPointF(15.5, 2.5), QPointF(15.5, 7.5), QPointF(20.5, 7.5)}));
    p.setPen(edgePen(kBlue, 1.0));
    for (double y : {10.5, 13.5, 16.5}) {
        p.drawLine(QPointF(8.5, y), QPointF(17.5, y));
    }
    p.drawLine(QPointF(8.5, 19.5), QPointF(12.5, 19.5));

    p.setPen(edgePen(kGreenEdge));
    p.setBrush(kGreen);
    // The disc of radius 6.5 around (19.5, 19.5) reaches from 13 to 26 on both axes, inside the 28
    // px image.
    p.drawEllipse(QPointF(19.5, 19.5), 6.5, 6.5);
    p.setPen(edgePen(Qt::white, 2.2));
    p.drawLine(QPointF(19.5, 16.0), QPointF(19.5, 23.0));
    p.drawLine(QPointF(16.0, 19.5), QPointF(23.0, 19.5));
}

void chevronImage(QPainter& p, const QColor& color)
{
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A V-shaped line with no fill, sized for the 9 x 6 combobox arrow images.
    p.drawPolyline(polygon({QPointF(1.3, 1.5), QPointF(4.5, 4.6), QPointF(7.7, 1.5)}));
}

// The application icon: a blue tile with a white arrow coming down onto a bar, in a unit square.
void applicationIcon(QPainter& p, double s)
{
    // u is one sixteenth of the side; at 32 px u = 2 and the tile spans 1 to 31.
    const double u = s / 16.0;
    const QRectF tile(0.5 * u, 0.5 * u, 15.0 * u, 15.0 * u);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0.0, QColor(0x4a, 0x9b, 0xe8));
    gradient.setColorAt(1.0, QColor(0x1d, 0x5c, 0xa8));
    // The edge is half a unit wide but never under 1 px: 1 px at 16 px, 8 px at 256 px.
    p.setPen(edgePen(kBlueEdge, std::max(1.0, 0.5 * u)));
    p.setBrush(gradient);
    p.drawRoundedRect(tile, 3.3 * u, 3.3 * u);

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Whole units keep the straight edges on pixel boundaries at every size of the icon file.
    const QPolygonF arrow =
        polygon({QPointF(6.0 * u, 2.5 * u), QPointF(10.0 * u, 2.5 * u), QPointF(10.0 * u, 7.0 * u),
                 QPointF(13.0 * u, 7.0 * u), QPointF(8.0 * u, 12.0 * u), QPointF(3.0 * u, 7.0 * u),
                 QPointF(6.0 * u, 7.0 * u)});
    p.drawPolygon(arrow);
    p.drawRoundedRect(QRectF(4.0 * u, 12.5 * u, 8.0 * u, 1.5 * u), 0.5 * u, 0.5 * u);
}

// One file to write: its path, its size, what to draw and which state to derive from the drawing.
struct ImageFile
{
    QString path; // relative to the resources folder
    QSize size;
    Drawing drawing;
    State state;
};

QVector<ImageFile> imageFiles()
{
    // Tool-button icons are 20 x 18; menu and tray icons 16 x 16.
    const QSize tool(20, 18);
    const QSize menu(16, 16);
    const Drawing start = toolIcon([](QPainter& p) { playGlyph(p, kGreen, kGreenEdge); });
    const Drawing pause = toolIcon([](QPainter& p) { pauseGlyph(p, kAmber, kAmberEdge); });
    const Drawing stop = toolIcon([](QPainter& p) { stopGlyph(p, kRed, kRedEdge); });
    const Drawing cancel = toolIcon(crossInCircleGlyph);
    const Drawing folder = toolIcon(folderGlyph);
    const Drawing settings = toolIcon(gearGlyph);
    const Drawing cleanup = toolIcon(broomGlyph);
    const Drawing addTorrent = addTorrentImage;
    // The chevron variants get their own colours rather than a derived state, so all three entries
    // for them are State::Normal.
    const Drawing chevron = [](QPainter& p) { chevronImage(p, kTopBar); };
    const Drawing chevronHover = [](QPainter& p) { chevronImage(p, QColor(0x74, 0x74, 0x74)); };
    const Drawing chevronPress = [](QPainter& p) { chevronImage(p, QColor(0x30, 0x30, 0x30)); };
    const Drawing trayStart = [](QPainter& p) {
        discGlyph(p, kGreen, kGreenEdge, [](QPainter& q) {
            q.drawPolygon(polygon({QPointF(6.2, 4.5), QPointF(11.6, 8.0), QPointF(6.2, 11.5)}));
        });
    };
    const Drawing trayPause = [](QPainter& p) {
        discGlyph(p, kAmber, kAmberEdge, [](QPainter& q) {
            q.drawRect(QRectF(5.0, 4.5, 2.2, 7.0));
            q.drawRect(QRectF(8.8, 4.5, 2.2, 7.0));
        });
    };
    const Drawing trayStop = [](QPainter& p) {
        discGlyph(p, kRed, kRedEdge, [](QPainter& q) { q.drawRect(QRectF(5.0, 5.0, 6.0, 6.0)); });
    };
    const Drawing lineEdit = [](QPainter& p) {
        // Antialiasing is off so the fills fall on whole pixels: a 16 x 27 white field with a 1 px
        // border row at the top (row 0) and at the bottom (row 26).
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(0, 0, 16, 27), Qt::white);
        p.fillRect(QRect(0, 0, 16, 1), kFieldBorder);
        p.fillRect(QRect(0, 26, 16, 1), kFieldBorder);
    };
    const Drawing white = [](QPainter& p) { p.fillRect(QRect(0, 0, 16, 16), Qt::white); };

    // Several files share one drawing and differ only in their state.
    return {
        {"settings.png", tool, settings, State::Normal},
        {"settings_disabled.png", tool, settings, State::Disabled},
        {"settings_press.png", tool, settings, State::Press},
        {"settings_hover.png", tool, settings, State::Hover},
        {"start-normal.png", tool, start, State::Normal},
        {"start-disabled.png", tool, start, State::Disabled},
        {"pause.png", tool, pause, State::Normal},
        {"pause_disabled.png", tool, pause, State::Disabled},
        {"stop-normal.png", tool, stop, State::Normal},
        {"stop-disabled.png", tool, stop, State::Disabled},
        {"stop-hover.png", tool, stop, State::Hover},
        {"stop-press.png", tool, stop, State::Press},
        {"stop.png", tool, cancel, State::Normal},
        {"stop_disabled.png", tool, cancel, State::Disabled},
        {"add_torrent_normal.png", QSize(28, 28), addTorrent, State::Normal},
        {"add_torrent_press.png", QSize(28, 28), addTorrent, State::Press},
        {"add_torrent_disabled.png", QSize(28, 28), addTorrent, State::Disabled},
        {"add_torrent_hover.png", QSize(28, 28), addTorrent, State::Hover},
        {"folder.png", tool, folder, State::Normal},
        {"folder_disabled.png", tool, folder, State::Disabled},
        {"cleanup.png", tool, cleanup, State::Normal},
        {"cleanup_disabled.png", tool, cleanup, State::Disabled},
        {"cleanup_hover.png", tool, cleanup, State::Hover},
        {"combobox-down-arrow-normal.png", QSize(9, 6), chevron, State::Normal},
        {"combobox-down-arrow-hover.png", QSize(9, 6), chevronHover, State::Normal},
        {"combobox-down-arrow-press.png", QSize(9, 6), chevronPress, State::Normal},
        {"lineedit.png", QSize(16, 27), lineEdit, State::Normal},
        {"white-bkg.png", QSize(16, 16), white, State::Normal},
        {"icons/tray-start-icon.png", menu, trayStart, State::Normal},
        {"icons/tray-pause-icon.png", menu, trayPause, State::Normal},
        {"icons/tray-stop-icon.png", menu, trayStop, State::Normal},
        {"icons/Drop-down-start-icon-normal.png", menu,
         [](QPainter& p) { playGlyph(p, kGreen, kGreenEdge); }, State::Normal},
        {"icons/Drop-down-pause-icon-normal.png", menu,
         [](QPainter& p) { pauseGlyph(p, kAmber, kAmberEdge); }, State::Normal},
        {"icons/Drop-down-stop-icon-normal.png", menu,
         [](QPainter& p) { stopGlyph(p, kRed, kRedEdge); }, State::Normal},
        {"icons/Drop-down-cancel-icon-normal.png", menu, crossInCircleGlyph, State::Normal},
        {"icons/Drop-down-folder-icon-normal.png", menu, folderGlyph, State::Normal},
        {"icons/Drop-down-torrent-icon-normal.png", menu, documentGlyph, State::Normal},
        {"icons/Drop-down-clean-icon-normal.png", menu, broomGlyph, State::Normal},
        {"icons/Drop-down-up-icon-normal.png", menu, [](QPainter& p) { arrowGlyph(p, true); },
         State::Normal},
        {"icons/Drop-down-down-icon-normal.png", menu, [](QPainter& p) { arrowGlyph(p, false); },
         State::Normal},
    };
}

// Sizes of the images in icon.ico; only 256 takes the PNG branch of icoEntryData.
const QVector<int> kIcoSizes{16, 24, 32, 48, 256};

QImage applicationIconImage(int size)
{
    // The side length also sets the scale passed to applicationIcon.
    return render(QSize(size, size), [size](QPainter& p) { applicationIcon(p, size); });
}

// An ICO entry below 256 px is a 32-bit DIB (BGRA rows bottom-up, then the 1-bit transparency
// mask); the 256 px entry is a PNG, as Windows expects.
QByteArray icoEntryData(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QByteArray data;
    if (image.width() >= 256) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return data;
    }
    const int w = image.width();
    const int h = image.height();
    // Each mask row is padded to a multiple of 32 bits: 16 or 24 px need 4 bytes, 48 px needs 8.
    const int maskRowBytes = ((w + 31) / 32) * 4;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // A 40-byte bitmap info header: width, double height (colour rows plus mask rows), one plane,
    // 32 bits, no compression, then the pixel and mask byte count; the remaining fields are 0.
    out << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32) << quint32(0)
        << quint32(w * h * 4 + maskRowBytes * h) << qint32(0) << qint32(0) << quint32(0)
        << quint32(0);
    // Rows go from the bottom up, each pixel as blue, green, red and alpha bytes.
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                << quint8(qAlpha(line[x]));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(maskRowBytes, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0) {
                // A set bit marks a fully transparent pixel, most significant bit first; x = 9
                // sets bit 0x40 of byte 1.
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out.writeRawData(row.constData(), row.size());
    }
    return data;
}

QByteArray icoFile(const QVector<QImage>& images)
{
    QVector<QByteArray> entries;
    for (const QImage& image : images) {
        entries << icoEntryData(image);
    }
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Icon directory header: reserved 0, type 1, then the entry count.
    out << quint16(0) << quint16(1) << quint16(images.size());
    // Data begins after the 6-byte header and one 16-byte entry per image; with five images the
    // first data starts at 86.
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        const QImage& image = images[i];
        // Width and height are single bytes, so 256 is written as 0.
        out << quint8(image.width() >= 256 ? 0 : image.width())
            << quint8(image.height() >= 256 ? 0 : image.height()) << quint8(0) << quint8(0)
            << quint16(1) << quint16(32) << quint32(entries[i].size()) << offset;
        offset += entries[i].size();
    }
    // Entry data follows in directory order, matching the offsets added up above.
    for (const QByteArray& entry : entries) {
        out.writeRawData(entry.constData(), entry.size());
    }
    return data;
}

bool writeAll(const QString& folder)
{
    const QDir dir(folder);
    for (const ImageFile& file : imageFiles()) {
        const QString path = dir.filePath(file.path);
        // Creates subfolders such as icons/ before saving into them.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Each image is rendered at its size, then its state is derived from that rendering.
        const QImage image = withState(render(file.size, file.drawing), file.state);
        // Stops at the first file that cannot be saved; icon.ico is then not written.
        if (!image.save(path, "PNG")) {
            QTextStream(stderr) << "cannot write " << path << "\n";
            return false;
        }
    }
    QVector<QImage> icons;
    for (int size : kIcoSizes) {
        icons << applicationIconImage(size);
    }
    QFile ico(dir.filePath("icon.ico"));
    if (!ico.open(QIODevice::WriteOnly) || ico.write(icoFile(icons)) < 0) {
        QTextStream(stderr) << "cannot write " << ico.fileName() << "\n";
        return false;
    }
    return true;
}

// ---- Contact sheet ------------------------------------------------------------------------

QImage zoomed(const QImage& image, int factor)
{
    // Nearest-neighbour scaling by a whole factor keeps each pixel a sharp square.
    return image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void drawButtonFace(QPainter& p, const QRect& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, QColor(0xf6, 0xf6, 0xf6));
    gradient.setColorAt(1.0, QColor(0xdc, 0xdc, 0xdc));
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.0, 2.0);
}

bool writeSheet(const QString& folder, const QString& out)
{
    const QDir dir(folder);
    const int zoom = 4;
    // A cell holds two halves, each with the image at size, a 4x copy and margins: 2 * (28 + 112 +
    // 18) = 316 px wide and 112 + 34 = 146 px tall.
    const int cellW = 2 * (28 + 28 * zoom + 18);
    const int cellH = 28 * zoom + 34;
    const int columns = 6;
    const QVector<ImageFile> files = imageFiles();
    // Rows round up; the 40 entries of imageFiles give (40 + 5) / 6 = 7.
    const int rows = (files.size() + columns - 1) / columns;
    const int mockH = 3 * 40;
    // Room for the cells, 300 px for the icon-file row, the 120 px top bar mock-up and a 20 px
    // margin.
    QImage sheet(columns * cellW, rows * cellH + 300 + mockH + 20, QImage::Format_ARGB32);
    sheet.fill(QColor(0xe8, 0xe8, 0xe8));
    QPainter p(&sheet);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);

    for (int i = 0; i < files.size(); ++i) {
        // Images are read from the folder, so the sheet shows what is on disk; a missing file
        // gives a null image, nothing drawn and a 0x0 label.
        const QImage image(dir.filePath(files[i].path));
        const QRect cell((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
        for (int half = 0; half < 2; ++half) {
            // Left half white, right half in the top bar colour; the bottom 20 px of the cell are
            // kept for the label.
            const QRect area(cell.x() + half * cellW / 2, cell.y(), cellW / 2, cellH - 20);
            p.fillRect(area, half == 0 ? QColor(Qt::white) : kTopBar);
            p.drawImage(area.x() + 6, area.y() + 6, image);
            p.drawImage(area.x() + 12 + 28, area.y() + 6, zoomed(image, zoom));
        }
        p.setPen(Qt::black);
        p.drawText(QRect(cell.x() + 4, cell.bottom() - 19, cellW - 8, 18), Qt::AlignLeft,
                   QString("%1  %2x%3").arg(files[i].path).arg(image.width()).arg(image.height()));
    }

    // Every image the icon file holds, on both backgrounds.
    const int icoTop = rows * cellH + 10;
    QImageReader reader(dir.filePath("icon.ico"));
    int x = 6;
    // Each image in icon.ico gets a column 264 px tall, white above and top-bar grey below.
    for (int n = 0; n < reader.imageCount(); ++n) {
        reader.jumpToImage(n);
        const QImage image = reader.read();
        p.fillRect(QRect(x - 4, icoTop, image.width() + 8, 264), Qt::white);
        p.fillRect(QRect(x - 4, icoTop + 132, image.width() + 8, 132), kTopBar);
        if (image.width() < 256) {
            p.drawImage(x, icoTop + 4, image);
            p.drawImage(x, icoTop + 136, image);
        } else {
            // The 256 px entry is scaled down to 124 px to fit each half of its column.
            p.drawImage(QRect(x, icoTop + 4, 124, 124), image);
            p.drawImage(QRect(x, icoTop + 136, 124, 124), image);
        }
        x += std::min(image.width(), 124) + 16;
    }
    for (int size : {16, 24, 32, 48}) {
        // The small sizes are rendered anew and enlarged by 256 / size whole times, so 24 px grows
        // by 10 to 240 px, then drawn at most 124 px wide.
        const QImage image = zoomed(applicationIconImage(size), 256 / size);
        const int side = std::min(image.width(), 124);
        p.drawImage(QRect(x, icoTop + 4, side, side), image);
        x += side + 8;
    }

    // The top bar as the window shows it, at three times the size.
    QImage bar(sheet.width() / 3, 40, QImage::Format_ARGB32);
    bar.fill(kTopBar);
    {
        QPainter b(&bar);
        b.setRenderHint(QPainter::Antialiasing);
        int bx = 10;
        // Draws a button face with its image at bx, then moves bx past it with a 5 px gap;
        // labelled buttons are 60 px wide, others 28.
        const auto button = [&](const QString& path, bool labelled) {
            const QImage image(dir.filePath(path));
            const QRect face(bx, 6, labelled ? 60 : 28, 28);
            drawButtonFace(b, face);
            // A 28 px image fills the face; smaller ones are inset 4 px across and 5 px down.
            if (image.width() == 28) {
                b.drawImage(face.topLeft(), image);
            } else {
                b.drawImage(face.x() + (labelled ? 4 : 4), face.y() + 5, image);
            }
            bx += face.width() + 5;
        };
        for (const char* path :
             {"start-normal.png", "pause.png", "stop.png", "add_torrent_normal.png",
              "start-disabled.png", "pause_disabled.png", "stop_disabled.png",
              "add_torrent_disabled.png", "add_torrent_hover.png"}) {
            button(path, false);
        }
        // A search field: a white box with the field border, and the disabled cancel icon centred
        // in a 25 x 24 area at its right end.
        b.fillRect(QRect(bx, 6, 120, 27), Qt::white);
        b.setPen(kFieldBorder);
        b.drawRect(QRectF(bx + 0.5, 6.5, 120, 26));
        const QImage clear(dir.filePath("stop_disabled.png"));
        b.fillRect(QRect(bx + 95, 8, 25, 24), Qt::white);
        b.drawImage(bx + 95 + (25 - clear.width()) / 2, 8 + (24 - clear.height()) / 2, clear);
        // Skips the 120 px field plus a 5 px gap.
        bx += 125;
        button("folder.png", true);
        button("settings.png", false);
        button("settings_hover.png", false);
        button("settings_press.png", false);
        button("settings_disabled.png", false);
    }
    // The bar is a third of the sheet width, 1896 / 3 = 632 px, and zoomed by 3 it spans the full
    // width and the 120 px kept for it.
    p.drawImage(0, rows * cellH + 300 + 10, zoomed(bar, 3));
    p.end();
    // Also cut into tiles that an image viewer shows without scaling.
    const QSize tile(950, 740);
    int index = 0;
    for (int ty = 0; ty < sheet.height(); ty += tile.height()) {
        for (int tx = 0; tx < sheet.width(); tx += tile.width()) {
            // Tile names replace .png in the output name with -N.png, N counting from 1 row by
            // row; copy fills any part beyond the sheet with zero pixels.
            const QString name = QString(out).replace(".png", QString("-%1.png").arg(++index));
            sheet.copy(QRect(QPoint(tx, ty), tile)).save(name, "PNG");
        }
    }
    // The return value is that of this save of the whole sheet alone.
    return sheet.save(out, "PNG");
}

} // namespace

int main(int argc, char* argv[])
{
    // QPainter, fonts and image reading need a QGuiApplication to exist first.
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Four arguments with --sheet second render the sheet, two write the images; exit code 1 means
    // a write failed and 2 a wrong command line.
    if (args.size() == 4 && args[1] == "--sheet") {
        return writeSheet(args[2], args[3]) ? 0 : 1;
    }
    if (args.size() == 2) {
        return writeAll(args[1]) ? 0 : 1;
    }
    QTextStream(stderr) << "usage: icon-painter RESOURCE_DIR | --sheet RESOURCE_DIR OUT.png\n";
    return 2;
}
