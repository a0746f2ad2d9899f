#pragma once

#include <QString>

// The sans-serif family the system prefers for Traditional Chinese, as
// fontconfig ranks its fonts for the zh-TW language. Where that family has
// no Traditional Chinese at all, the first installed family that has it.
QString traditionalChineseFamily();
