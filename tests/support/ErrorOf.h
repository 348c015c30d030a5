#pragma once

#include "core/Exception.h"

#include <QString>

// Runs f and returns the message of the Exception it throws, or "" when it throws none.
template <typename F> QString errorOf(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return {};
}
