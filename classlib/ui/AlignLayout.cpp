/*
 * Keeps a list of layout items, each with the side it is aligned to, and turns it into geometry by
 * shrinking one free rectangle. setAlign fills the list; on a resize setGeometry goes through it
 * once for each side, and every strip cut leaves less for those after it. List order therefore
 * decides which of two controls on the same side lies nearer the edge.
 */
#include "AlignLayout.h"

#include <QWidget>

namespace {

// Cuts a strip of the control's own height or width off one side of the free area.
QRect cutStrip(QRect &free, TAlign align, const QSize &hint)
{
    // QRect's bottom and right are inclusive, hence the ones: with rows 0 to 99 free and a hint of
    // 20, a bottom strip takes 80 to 99 and leaves 0 to 79.
    QRect strip = free;
    switch (align) {
    case TAlign::alTop:
        strip.setHeight(hint.height());
        free.setTop(strip.bottom() + 1);
        break;
    case TAlign::alBottom:
        strip.setTop(free.bottom() - hint.height() + 1);
        free.setBottom(strip.top() - 1);
        break;
    case TAlign::alLeft:
        strip.setWidth(hint.width());
        free.setLeft(strip.right() + 1);
        break;
    case TAlign::alRight:
        strip.setLeft(free.right() - hint.width() + 1);
        free.setRight(strip.left() - 1);
        break;
    default:
        break;
    }
    return strip;
}

}  // namespace

AlignLayout::AlignLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // The window's size is its own stored setting, not the controls' wish.
    setSizeConstraint(QLayout::SetNoConstraint);
}

AlignLayout::~AlignLayout()
{
    // The items belong to the layout; deleting a QWidgetItem leaves its widget to the parent.
    for (const Entry &entry : m_items)
        delete entry.item;
}

void AlignLayout::setAlign(QWidget *control, TAlign side)
{
    const int index = entryIndex(control);
    if (index >= 0) {
        // A control aligned again keeps its old place in the order.
        m_items[index].align = side;
    } else {
        addChildWidget(control);
        m_items.append({new QWidgetItem(control), side});
    }
    invalidate();
}

void AlignLayout::addItem(QLayoutItem *item)
{
    // Items added this way have no side, so setGeometry never moves them.
    m_items.append({item, TAlign::alNone});
}

QLayoutItem *AlignLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].item : nullptr;
}

QLayoutItem *AlignLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index).item;
}

QSize AlignLayout::sizeHint() const
{
    return minimumSize();
}

QSize AlignLayout::minimumSize() const
{
    QSize size;
    for (const Entry &entry : m_items)
        if (entry.align == TAlign::alTop || entry.align == TAlign::alBottom)
            size.rheight() += entry.item->sizeHint().height();
    return size;
}

void AlignLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    QRect free = rect;
    // Top and bottom go first and span the full width; left and right share the height between
    // them.
    for (TAlign side : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight})
        placeStrips(free, side);
    for (const Entry &entry : m_items)
        if (entry.align == TAlign::alClient)
            entry.item->setGeometry(free);
}

void AlignLayout::placeStrips(QRect &free, TAlign side) const
{
    for (const Entry &entry : m_items)
        if (entry.align == side)
            entry.item->setGeometry(cutStrip(free, side, entry.item->sizeHint()));
}

int AlignLayout::entryIndex(QWidget *control) const
{
    for (int index = 0; index < m_items.size(); ++index)
        if (m_items[index].item->widget() == control)
            return index;
    return -1;
}
