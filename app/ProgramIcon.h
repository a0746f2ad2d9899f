#pragma once

#include <QIcon>

// The program's icon: the one installed in the desktop's icon theme, or,
// where none is installed (a build tree), the same picture built in.
QIcon programIcon();
