#pragma once

#include <QByteArray>
#include <QString>

// Text from bytes that are meant to be UTF-8 but need not be, such as a VARBINARY or BLOB
// column. Each byte that is not part of a valid UTF-8 sequence becomes one lone surrogate,
// U+DC80..U+DCFF for the bytes 0x80..0xFF (Python's "surrogateescape"), so that encoding the
// text gives back exactly the bytes it came from, and text that only adds to it keeps them.
namespace EscapedUtf8 {

// Valid UTF-8 decodes as QString::fromUtf8 decodes it, except that a leading byte order mark
// is kept; only when that shows a replacement character are the bytes decoded one by one.
QString decode(const char *data, qsizetype size);
// UTF-8, with each escaped byte written back as the byte itself.
QByteArray encode(QStringView text);
// True when the text holds an escaped byte.
bool hasEscapes(QStringView text);
// The text for people to read, with U+FFFD REPLACEMENT CHARACTER for each escaped byte: a lone
// surrogate has no UTF-8 form, so a screen reader or a tool tip would otherwise get "?".
QString readable(const QString &text);
// The text with U+FFFD for every surrogate without its partner, which UTF-8 cannot hold: what a
// user typed, so that none of it is taken for an escaped byte.
QString withoutLoneSurrogates(const QString &text);

} // namespace EscapedUtf8
