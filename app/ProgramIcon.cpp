/*
 * Asks the desktop's icon theme first and hands over a built-in SVG as the fallback.
 */
#include "ProgramIcon.h"

QIcon programIcon()
{
    return QIcon::fromTheme(QStringLiteral("org.orderdesk.orderdesk"),
                            QIcon(QStringLiteral(":/icons/org.orderdesk.orderdesk.svg")));
}
