#pragma once

#include <QDebug>
#include <QString>
#include <QVariant>

#include <compare>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

class TNodeData;

// The key of a row: a whole number of 64 bits, signed or unsigned, held exactly, so that a
// statement reaches the very row the key was read from. A value that fits a signed 64-bit
// integer is always held signed, so two keys are equal exactly when their numbers are.
class TKey {
public:
    constexpr TKey() noexcept = default;
    // Every integer type converts exactly; a truth value is no key.
    template <std::integral T>
    requires(!std::same_as<T, bool>) constexpr TKey(T value) noexcept
    {
        if constexpr (std::is_signed_v<T>) {
            m_bits = quint64(qint64(value));
        } else {
            m_bits = quint64(value);
            m_unsigned = m_bits > quint64(std::numeric_limits<qint64>::max());
        }
    }

    // An optional minus sign and decimal digits, nothing else (no blanks, no fraction, no
    // exponent); nothing when the text is anything else or beyond the 64-bit ranges.
    static std::optional<TKey> parse(std::string_view text) noexcept;

    // True only for numbers above the signed 64-bit range.
    constexpr bool isUnsigned() const noexcept { return m_unsigned; }
    // The number, when it is not isUnsigned().
    constexpr qint64 toSigned() const noexcept { return qint64(m_bits); }
    // The number, when it is isUnsigned() or not negative.
    constexpr quint64 toUnsigned() const noexcept { return m_bits; }

    QString toString() const;
    // What a statement parameter takes: a qlonglong, or a qulonglong above the signed range
    // (bound as an unsigned integer).
    QVariant toVariant() const;

    friend constexpr bool operator==(TKey, TKey) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(TKey a, TKey b) noexcept
    {
        if (a.m_unsigned != b.m_unsigned)
            return a.m_unsigned <=> b.m_unsigned; // every unsigned key is above every signed one
        return a.m_unsigned ? a.m_bits <=> b.m_bits : qint64(a.m_bits) <=> qint64(b.m_bits);
    }

private:
    friend class TNodeData;
    constexpr TKey(quint64 bits, bool isUnsigned) noexcept : m_bits(bits), m_unsigned(isUnsigned) {}

    quint64 m_bits = 0;
    bool m_unsigned = false;
};

inline size_t qHash(TKey key, size_t seed = 0) noexcept
{
    // Keys that share their bits (-1 and 2^64-1) only share a bucket.
    return qHash(key.toUnsigned(), seed);
}

QDebug operator<<(QDebug debug, TKey key);
