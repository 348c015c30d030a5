#pragma once

#include <QString>

// The visual styles carried among the program's resources.
class TStyleManager {
public:
    // Makes the named style active for every window created afterwards. When it cannot be
    // found, reports it (if asked) and leaves the standard look.
    static bool TrySetStyle(const QString &name, bool showErrorDialog = true);
};
