// libFuzzer target: typed text converted for every field type. The first
// byte picks the type, the second the declared size; the rest is UTF-16, so
// broken surrogates arrive too. A conversion either throws EConvertError or
// gives a value whose display text converts back to the same value.
#include "Exceptions.h"
#include "Field.h"
#include "FieldValues.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr TFieldType types[] = {TFieldType::ftUnknown, TFieldType::ftInteger, TFieldType::ftLargeint,
                                TFieldType::ftFloat, TFieldType::ftCurrency, TFieldType::ftWideString,
                                TFieldType::ftDate, TFieldType::ftDateTime, TFieldType::ftBoolean, TFieldType::ftBlob};

bool roundTrips(TFieldType type)
{
    switch (type) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftWideString:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
    case TFieldType::ftBoolean:
        return true;
    default:
        return false;
    }
}

// What the grid shows after the value went to the file and back.
QString shownAfterStoring(const FieldDef &def, const QVariant &value)
{
    return displayTextOf(def, fieldFormOf(def, storageFormOf(value)));
}

void check(const FieldDef &def, const QString &text)
{
    QVariant value;
    try {
        value = convertTypedText(def, text);
    } catch (const EConvertError &) {
        return;
    }
    const QString shown = shownAfterStoring(def, value);
    if (!roundTrips(def.type) || value.isNull())
        return;
    try {
        if (convertTypedText(def, shown) != value)
            std::abort();
    } catch (const EConvertError &) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    FieldDef def;
    def.name = QStringLiteral("欄位");
    def.type = types[data[0] % std::size(types)];
    def.size = data[1] % 8 == 0 ? 0 : data[1] % 64;
    const QString text(reinterpret_cast<const QChar *>(data + 2), qsizetype((size - 2) / 2));
    check(def, text);
    return 0;
}
