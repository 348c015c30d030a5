#include "db/FDErrors.h"

namespace FDErrors {

Exception mysqlError(const QString &text)
{
    return Exception(QStringLiteral("[FireDAC][Phys][MySQL] ") + text);
}

Exception componentError(int code, const QString &text)
{
    return Exception(QStringLiteral("[FireDAC][Comp][Clnt]-%1. %2").arg(QString::number(code), text));
}

} // namespace FDErrors
