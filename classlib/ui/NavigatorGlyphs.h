#pragma once

#include "DBControls.h"

#include <QIcon>

class QWidget;

// The small picture on a navigator button, in the button text colour of the
// owner's palette (its disabled colour for a disabled button).
QIcon navigatorGlyph(TNavigateBtn button, const QWidget *owner);
