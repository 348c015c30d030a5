// TKey::parse takes exactly -?[0-9]+ within [-2^63, 2^64-1]; the canonical text of a key reads
// back as the same key; keys compare, and are equal, as their numbers are.

#include "FuzzInput.h"

#include "core/TKey.h"

#include <string_view>

namespace {

using Wide = __int128;
constexpr Wide lowest = -(Wide(1) << 63);
constexpr Wide highest = (Wide(1) << 64) - 1;

// The number the text spells, by the grammar alone; nothing outside the range.
std::optional<Wide> spelled(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.empty())
        return std::nullopt;
    Wide value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > highest + 1)
            return std::nullopt; // out of range either way; stop before overflowing
    }
    value = negative ? -value : value;
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

Wide numberOf(TKey key)
{
    return key.isUnsigned() ? Wide(key.toUnsigned()) : Wide(key.toSigned());
}

QString decimal(Wide value)
{
    if (value == 0)
        return QStringLiteral("0");
    const bool negative = value < 0;
    QString digits;
    for (Wide v = negative ? -value : value; v > 0; v /= 10)
        digits.prepend(QChar(u'0' + int(v % 10)));
    return negative ? u'-' + digits : digits;
}

void check(std::string_view text, const std::optional<TKey> &key)
{
    const QString shown = QStringLiteral("text \"%1\" (%2)")
                              .arg(QString::fromLatin1(text.data(), qsizetype(text.size())),
                                   QString::fromLatin1(QByteArray(text.data(), qsizetype(text.size())).toHex(' ')));
    const std::optional<Wide> expected = spelled(text);
    FUZZ_CHECK(key.has_value() == expected.has_value(), shown + QStringLiteral("\nparsed: %1").arg(key.has_value()));
    if (!key)
        return;
    FUZZ_CHECK(numberOf(*key) == *expected, shown + QStringLiteral("\nread as ") + key->toString());
    FUZZ_CHECK(key->isUnsigned() == (*expected > std::numeric_limits<qint64>::max()), shown);
    FUZZ_CHECK(key->toString() == decimal(*expected), shown + QStringLiteral("\nwritten as ") + key->toString());
    const QByteArray canonical = key->toString().toLatin1();
    const std::optional<TKey> again = TKey::parse(std::string_view(canonical.constData(), size_t(canonical.size())));
    FUZZ_CHECK(again == key, shown + QStringLiteral("\nthe canonical text does not read back"));
    // Built from an integer of either signedness, the same number is the same key.
    if (*expected >= 0)
        FUZZ_CHECK(TKey(quint64(*expected)) == *key, shown);
    if (*expected <= std::numeric_limits<qint64>::max())
        FUZZ_CHECK(TKey(qint64(*expected)) == *key, shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One text, or two split at the first blank: each is checked, and the two are compared.
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    const size_t blank = all.find(' ');
    const std::string_view first = all.substr(0, blank);
    const std::optional<TKey> a = TKey::parse(first);
    check(first, a);
    if (blank == std::string_view::npos)
        return 0;
    const std::string_view second = all.substr(blank + 1);
    const std::optional<TKey> b = TKey::parse(second);
    check(second, b);
    if (a && b) {
        const Wide x = numberOf(*a);
        const Wide y = numberOf(*b);
        const QString shown = QStringLiteral("%1 against %2").arg(a->toString(), b->toString());
        FUZZ_CHECK((*a <=> *b) == (x <=> y), shown);
        FUZZ_CHECK((*a == *b) == (x == y), shown);
        if (x == y)
            FUZZ_CHECK(qHash(*a) == qHash(*b), shown);
    }
    return 0;
}
