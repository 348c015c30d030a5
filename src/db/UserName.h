#pragma once

#include <QString>

#include <sys/types.h>

// The name of a user, for messages about who owns a file and the chown they suggest; the
// number when the user has no name.
QString userName(uid_t uid);
