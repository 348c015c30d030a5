#pragma once

#include "core/Exception.h"


// The message formats of the data-access layer, so that every caller words errors alike.
namespace FDErrors {

// An error reported by the MySQL client library or the server.
Exception mysqlError(const QString &text);

// An error raised by the data-access components themselves.
Exception componentError(int code, const QString &text);

// Error codes of the data-access components.
enum Code {
    ConnectionNotDefined = 512,
    ParamNotFound = 2,
    DriverNotDefined = 301,
    QueryNotOpen = 309,
    ParamCountMismatch = 310,
};

} // namespace FDErrors
