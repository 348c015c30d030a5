/*
 * Translates between account numbers and names through the reentrant passwd lookups, whose strings
 * live in the caller's stack buffer.
 */
#include "db/UserName.h"

#include <pwd.h>

QString userName(uid_t uid)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    // An unknown uid can return 0 with found still null, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

std::optional<uid_t> userId(const QString &name)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    const QByteArray encoded = name.toLocal8Bit();
    if (name.isEmpty() || ::getpwnam_r(encoded.constData(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}
