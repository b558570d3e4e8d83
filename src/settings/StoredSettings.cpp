/*
 * Reads stored values by their exact meta type, because QVariant's own conversions would also
 * accept strings such as "1".
 */
#include "settings/StoredSettings.h"

#include <cmath>

namespace StoredValue {

std::optional<bool> toBool(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong: {
        const qint64 n = value.toLongLong();
        // A stored 2 is refused rather than read as true.
        if (n == 0 || n == 1)
            return n == 1;
        return std::nullopt;
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (d == 0.0 || d == 1.0)
            return d == 1.0;
        return std::nullopt;
    }
    // A QVariant holding a plain int has another type id and ends here as well.
    default:
        return std::nullopt;
    }
}

std::optional<qint64> toInteger(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // 2^63 is the first double past the range; every double below it with no fraction fits.
        constexpr double limit = 9223372036854775808.0;
        // 3.0 gives 3 and 2.5 nothing. -2^63 itself fits and passes; the range is tested before
        // the cast, which is undefined outside it.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -limit || d >= limit)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> toDouble(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
        // Whole numbers beyond 2^53 may be rounded.
        return double(value.toLongLong());
    case QMetaType::Double:
        // Infinity and NaN pass through unchanged.
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace StoredValue
