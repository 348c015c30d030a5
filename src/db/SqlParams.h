#pragma once

#include <QString>
#include <QStringList>

// A statement whose ":name" markers were replaced by "?" for the server's prepared statements.
struct SqlParams {
    QString positionalSql;
    QStringList names; // one entry per marker, in the order they occur, as written

    // A colon followed by a name is a marker, except inside back-quoted identifiers,
    // string literals and comments.
    static SqlParams parse(const QString &sql);
};
