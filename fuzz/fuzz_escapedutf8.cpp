// EscapedUtf8: bytes -> text -> the same bytes, whatever the bytes; the text is that of a plain
// decoder (valid sequences as their characters, every other byte escaped), so valid UTF-8
// decodes with no escapes; text -> bytes as a plain encoder writes it; what people read has no
// escapes and what a user typed no lone surrogates, both of the same length.

#include "FuzzInput.h"
#include "ReferenceModels.h"

#include "core/EscapedUtf8.h"

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString units(const QString &text)
{
    QStringList out;
    for (const QChar c : text)
        out << QString::number(c.unicode(), 16);
    return out.join(u' ');
}

bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Bytes to text and back.
    const QString text = EscapedUtf8::decode(bytes.constData(), bytes.size());
    const QString expected = Reference::decodeEscaped(bytes);
    FUZZ_CHECK(text == expected, QStringLiteral("bytes %1\ndecoded  %2\nexpected %3").arg(hex(bytes), units(text), units(expected)));
    FUZZ_CHECK(EscapedUtf8::encode(text) == bytes, QStringLiteral("bytes %1\nencoded back as %2").arg(hex(bytes), hex(EscapedUtf8::encode(text))));
    FUZZ_CHECK(EscapedUtf8::hasEscapes(text) == !Reference::isUtf8(bytes), QStringLiteral("bytes %1").arg(hex(bytes)));

    // The same bytes read as UTF-16 units: any text, lone surrogates included.
    QString typed;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        typed += QChar(char16_t(uchar(bytes[i]) | uchar(bytes[i + 1]) << 8));
    const QByteArray encoded = EscapedUtf8::encode(typed);
    FUZZ_CHECK(encoded == Reference::encodeEscaped(typed),
               QStringLiteral("text %1\nencoded  %2\nexpected %3").arg(units(typed), hex(encoded), hex(Reference::encodeEscaped(typed))));
    if (!hasLoneSurrogate(typed)) {
        FUZZ_CHECK(encoded == typed.toUtf8(), QStringLiteral("text %1").arg(units(typed)));
        FUZZ_CHECK(EscapedUtf8::decode(encoded.constData(), encoded.size()) == typed, QStringLiteral("text %1").arg(units(typed)));
    }
    const QString readable = EscapedUtf8::readable(typed);
    FUZZ_CHECK(readable.size() == typed.size() && !EscapedUtf8::hasEscapes(readable), QStringLiteral("text %1").arg(units(typed)));
    const QString clean = EscapedUtf8::withoutLoneSurrogates(typed);
    FUZZ_CHECK(clean.size() == typed.size() && !hasLoneSurrogate(clean), QStringLiteral("text %1").arg(units(typed)));
    for (qsizetype i = 0; i < typed.size(); ++i) {
        // Only what had to go is replaced.
        FUZZ_CHECK(readable[i] == typed[i] || readable[i] == QChar::ReplacementCharacter, QStringLiteral("text %1").arg(units(typed)));
        FUZZ_CHECK(clean[i] == typed[i] || (typed[i].isSurrogate() && clean[i] == QChar::ReplacementCharacter),
                   QStringLiteral("text %1").arg(units(typed)));
    }
    return 0;
}
