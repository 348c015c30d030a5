#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>

// The name of a user, for messages about who owns a file and the chown they suggest; the
// number when the user has no name.
QString userName(uid_t uid);

// The number of the account with this name; nothing when there is none.
std::optional<uid_t> userId(const QString &name);
