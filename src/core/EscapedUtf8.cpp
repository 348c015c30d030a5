#include "core/EscapedUtf8.h"

namespace {

constexpr char16_t escapeBase = 0xDC00; // byte b (0x80..0xFF) becomes escapeBase + b

bool isEscape(char16_t c)
{
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xFF;
}

// The text with U+FFFD for each surrogate that is not half of a pair and that `which` picks.
template <typename Which> QString replaceUnpaired(QString text, Which which)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // a pair: one character beyond U+FFFF
        else if (which(text[i]))
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// The length of the valid UTF-8 sequence at p (1..4), or 0 when the byte at p starts none.
// Valid means what the Unicode standard allows: no overlong forms, no surrogates, nothing
// above U+10FFFF.
int sequenceLength(const uchar *p, const uchar *end)
{
    const uchar lead = *p;
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80; // the range of the second byte; the later ones are 0x80..0xBF
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

QString decodeByteByByte(const uchar *p, const uchar *end)
{
    QString text;
    text.reserve(end - p);
    while (p < end) {
        const int length = sequenceLength(p, end);
        if (length == 0) {
            text += QChar(char16_t(escapeBase + *p));
            ++p;
            continue;
        }
        char32_t code = length == 1 ? *p : *p & (0x7F >> length); // the lead byte's payload bits
        for (int i = 1; i < length; ++i)
            code = (code << 6) | (p[i] & 0x3F);
        if (QChar::requiresSurrogates(code)) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        p += length;
    }
    return text;
}

} // namespace

namespace EscapedUtf8 {

QString decode(const char *data, qsizetype size)
{
    // QString::fromUtf8 drops a byte order mark at the start.
    const bool startsWithMark = size >= 3 && QByteArrayView(data, 3) == "\xEF\xBB\xBF";
    if (!startsWithMark) {
        QString text = QString::fromUtf8(data, size);
        if (!text.contains(QChar::ReplacementCharacter))
            return text;
    }
    const auto *p = reinterpret_cast<const uchar *>(data);
    return decodeByteByByte(p, p + size);
}

bool hasEscapes(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // a pair: one character beyond U+FFFF
        else if (isEscape(c.unicode()))
            return true;
    }
    return false;
}

QByteArray encode(QStringView text)
{
    if (!hasEscapes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size() * 3);
    qsizetype run = 0; // start of the text not yet written
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (isEscape(c.unicode())) {
            bytes += text.sliced(run, i - run).toUtf8();
            bytes += char(c.unicode() - escapeBase);
            run = i + 1;
        }
    }
    bytes += text.sliced(run).toUtf8();
    return bytes;
}

QString readable(const QString &text)
{
    return hasEscapes(text) ? replaceUnpaired(text, [](QChar c) { return isEscape(c.unicode()); }) : text;
}

QString withoutLoneSurrogates(const QString &text)
{
    return replaceUnpaired(text, [](QChar c) { return c.isSurrogate(); });
}

} // namespace EscapedUtf8
