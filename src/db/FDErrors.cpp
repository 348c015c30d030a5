#include "db/FDErrors.h"

namespace FDErrors {

Exception mysqlError(const QString &text)
{
    return Exception(QStringLiteral("[FireDAC][Phys][MySQL] ") + text);
}

Exception mysqlError(const QSqlError &error)
{
    // The client library's own text is the informative part; Qt's wording is only a fallback.
    const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return mysqlError(text);
}

Exception componentError(int code, const QString &text)
{
    return Exception(QStringLiteral("[FireDAC][Comp][Clnt]-%1. %2").arg(code).arg(text));
}

} // namespace FDErrors
