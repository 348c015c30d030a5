/*
 * Converts keys to and from decimal text and to variants, with the unsigned flag deciding how the
 * 64 bits are read.
 */
#include "core/TKey.h"

#include <charconv>

std::optional<TKey> TKey::parse(std::string_view text) noexcept
{
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    if (begin == end)
        return std::nullopt;
    // from_chars takes no plus sign and no blanks; for an unsigned number, no minus sign either.
    if (*begin == '-') {
        qint64 value = 0;
        const auto [stop, error] = std::from_chars(begin, end, value);
        // Leftover characters fail too: "-12a" yields -12 but stops at the a.
        if (error != std::errc() || stop != end)
            return std::nullopt;
        return TKey(value);
    }
    quint64 value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    // The constructor sets the flag only above 2^63-1, so "5" equals a key made from a signed 5.
    return TKey(value);
}

QString TKey::toString() const
{
    // With all bits set this gives 18446744073709551615 if flagged, -1 if not.
    return m_unsigned ? QString::number(m_bits) : QString::number(qint64(m_bits));
}

QVariant TKey::toVariant() const
{
    return m_unsigned ? QVariant(qulonglong(m_bits)) : QVariant(qlonglong(m_bits));
}

QDebug operator<<(QDebug debug, TKey key)
{
    // Restores the caller's quoting, which noquote() changes.
    const QDebugStateSaver saver(debug);
    debug.noquote() << key.toString();
    return debug;
}
