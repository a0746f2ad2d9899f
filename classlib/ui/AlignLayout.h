#pragma once

#include "Form.h"

#include <QLayout>
#include <QList>

// Lays out a window's controls by their Align: top and bottom strips take
// their own height, left and right strips their own width, in the order the
// controls were aligned; client controls fill what is left.
class AlignLayout : public QLayout
{
public:
    explicit AlignLayout(QWidget *parent);
    ~AlignLayout() override;

    void setAlign(QWidget *control, TAlign side);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item;
        TAlign align;
    };
    int entryIndex(QWidget *control) const;
    void placeStrips(QRect &free, TAlign side) const;

    QList<Entry> m_items;
};
