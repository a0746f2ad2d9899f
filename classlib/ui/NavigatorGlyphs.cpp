/*
 * Draws the navigator buttons' pictures as vector shapes instead of stored images.
 * navigatorGlyph() wraps a GlyphEngine in a QIcon; when the icon is painted, the engine scales a
 * 16 by 16 design grid to the requested rectangle and draws the button's filled and stroked
 * shapes. Each button has its shape in one of the two functions and gets an empty path, which
 * draws nothing, from the other.
 */
#include "NavigatorGlyphs.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QWidget>

namespace {

// Side of the design grid; all coordinates below are in its units, with y growing downwards.
constexpr int glyphSize = 16;

// The tip is at x and the upright edge at x + 5, so pointingLeft(6) spans 6 to 11 and leaves a gap
// of 1 beside the bar that ends at 5.
QPolygonF pointingLeft(qreal x)
{
    return QPolygonF({QPointF(x + 5, 3), QPointF(x, 8), QPointF(x + 5, 13)});
}

QPolygonF pointingRight(qreal x)
{
    return QPolygonF({QPointF(x, 3), QPointF(x + 5, 8), QPointF(x, 13)});
}

// Arrows, plus, minus and the edit caret are filled shapes.
QPainterPath filledShape(TNavigateBtn button)
{
    QPainterPath path;
    switch (button) {
    case TNavigateBtn::nbFirst: path.addRect(3, 3, 2, 10); path.addPolygon(pointingLeft(6)); break;
    case TNavigateBtn::nbPrior: path.addPolygon(pointingLeft(5)); break;
    case TNavigateBtn::nbNext: path.addPolygon(pointingRight(6)); break;
    case TNavigateBtn::nbLast: path.addPolygon(pointingRight(4)); path.addRect(11, 3, 2, 10); break;
    case TNavigateBtn::nbInsert: path.addRect(7, 3, 2, 10); path.addRect(3, 7, 10, 2); break;
    case TNavigateBtn::nbDelete: path.addRect(3, 7, 10, 2); break;
    case TNavigateBtn::nbEdit: path.addPolygon(QPolygonF({QPointF(3, 11), QPointF(8, 5), QPointF(13, 11)})); break;
    default: break;
    }
    // The two bars of the plus overlap in the middle; the default odd-even rule would leave a hole
    // there.
    path.setFillRule(Qt::WindingFill);
    return path;
}

// The check, the cross and the circling arrow are strokes.
QPainterPath strokedShape(TNavigateBtn button)
{
    QPainterPath path;
    switch (button) {
    case TNavigateBtn::nbPost: path.moveTo(3, 8); path.lineTo(6.5, 12); path.lineTo(13, 4); break;
    case TNavigateBtn::nbCancel: path.moveTo(4, 4); path.lineTo(12, 12); path.moveTo(12, 4); path.lineTo(4, 12); break;
    case TNavigateBtn::nbRefresh:
        // The arc starts at the top, (8, 3), and runs 270 degrees counter-clockwise to the
        // right-hand side, (13, 8). The arrowhead sits at its start.
        path.arcMoveTo(3, 3, 10, 10, 90);
        path.arcTo(3, 3, 10, 10, 90, 270);
        path.moveTo(8, 1.5);
        path.lineTo(10.5, 3);
        path.lineTo(8, 4.5);
        break;
    default: break;
    }
    return path;
}

// Drawn afresh for every size asked: the toolkit asks in device pixels, so
// the shapes are crisp at any scale, in the ink of the button's palette.
class GlyphEngine : public QIconEngine
{
public:
    GlyphEngine(TNavigateBtn button, const QWidget *owner) : m_button(button), m_owner(owner) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // The pen width scales too: at 24 by 24 the factor is 1.5, and the 1.8 stroke becomes 2.7
        // wide.
        painter->scale(qreal(rect.width()) / glyphSize, qreal(rect.height()) / glyphSize);
        const QColor ink = inkFor(mode);
        painter->fillPath(filledShape(m_button), ink);
        painter->strokePath(strokedShape(m_button), QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's content is undefined, so it is cleared before the glyph is drawn over it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphEngine(m_button, m_owner); }

private:
    QColor inkFor(QIcon::Mode mode) const
    {
        // Looked up at each painting, so a changed palette takes effect at the next one. The icon
        // may outlive its owner; the pointer is then null and the application's palette serves.
        const QPalette palette = m_owner ? m_owner->palette() : QGuiApplication::palette();
        const auto group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        return palette.color(group, QPalette::ButtonText);
    }

    TNavigateBtn m_button;
    QPointer<const QWidget> m_owner;
};

}  // namespace

QIcon navigatorGlyph(TNavigateBtn button, const QWidget *owner)
{
    // The icon takes ownership of the engine and deletes it.
    return QIcon(new GlyphEngine(button, owner));
}
