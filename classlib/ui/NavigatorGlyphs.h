#pragma once

#include "DBControls.h"

#include <QIcon>

// The small picture on each navigator button.
QIcon navigatorGlyph(TNavigateBtn button);
