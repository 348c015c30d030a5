/*
 * Rewrites the statement in one left-to-right pass, a piece at a time: quoted runs and comments
 * are copied whole, and a marker's name is listed as its "?" is written, so the nth name belongs
 * to the nth "?".
 */
#include "db/SqlParams.h"

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Index just past the quoted run that starts at i (quote doubled or backslash-escaped inside).
qsizetype skipQuoted(const QString &sql, qsizetype i)
{
    const QChar quote = sql[i];
    for (++i; i < sql.size(); ++i) {
        // A backslash escapes nothing between back quotes, so there it must not hide the closing
        // one.
        if (sql[i] == u'\\' && quote != u'`') {
            ++i;
        } else if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote)
                ++i;
            else
                return i + 1;
        }
    }
    // Unclosed quote: after a final backslash this is size + 1, which mid() in parse() clamps.
    return i;
}

} // namespace

SqlParams SqlParams::parse(const QString &sql)
{
    SqlParams result;
    QString &out = result.positionalSql;
    out.reserve(sql.size());
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        qsizetype end = i + 1;
        if (c == u'\'' || c == u'"' || c == u'`') {
            end = skipQuoted(sql, i);
        } else if (c == u'#' || (c == u'-' && sql.mid(i, 3).startsWith(QLatin1String("--")) &&
                                 (i + 2 >= sql.size() || sql[i + 2].isSpace()))) {
            // "--" needs white space or the end after it, so "5--:n" still yields the marker n.
            end = sql.indexOf(u'\n', i);
            end = end < 0 ? sql.size() : end;
        } else if (c == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*') {
            end = sql.indexOf(QLatin1String("*/"), i + 2);
            end = end < 0 ? sql.size() : end + 2;
        } else if (c == u':' && i + 1 < sql.size() && isNameChar(sql[i + 1]) &&
                   (i == 0 || sql[i - 1] != u':')) {
            end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            // Repeats are kept: "a=:id OR b=:id" gives two entries.
            result.names << sql.mid(i + 1, end - i - 1);
            out += u'?';
            i = end;
            continue;
        }
        out += QStringView(sql).mid(i, end - i);
        i = end;
    }
    return result;
}
