/*
 * Asks fontconfig for its best match and accepts that family only if Qt reports Traditional
 * Chinese support for it; otherwise Qt's own list of families is searched.
 */
#include "ChineseFont.h"

#include <QFontDatabase>
#include <QList>
#include <QStringList>
#include <fontconfig/fontconfig.h>
#include <memory>

namespace {

struct PatternDeleter
{
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The system's own rules decide (its preferences for the language first),
// not the order of names in a list of families.
QString fontconfigChoice()
{
    const Pattern wanted(FcNameParse(reinterpret_cast<const FcChar8 *>("sans-serif:lang=zh-tw")));
    if (!wanted)
        return {};
    // Both substitutions must come before FcFontMatch, which expects a pattern with the configured
    // rules and defaults already filled in.
    FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, wanted.get(), &result));
    FcChar8 *family = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch)
        return {};
    // The family string belongs to match, so it is copied before match is destroyed.
    return QString::fromUtf8(reinterpret_cast<const char *>(family));
}

bool hasTraditionalChinese(const QString &family)
{
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::TraditionalChinese);
}

QString firstWithTraditionalChinese()
{
    for (const QString &family : QFontDatabase::families(QFontDatabase::TraditionalChinese))
        if (!QFontDatabase::isFixedPitch(family))
            return family;
    // With no proportional family found, the desktop's general font is returned, whether or not it
    // has Chinese.
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

QString traditionalChineseFamily()
{
    const QString chosen = fontconfigChoice();
    return hasTraditionalChinese(chosen) ? chosen : firstWithTraditionalChinese();
}
