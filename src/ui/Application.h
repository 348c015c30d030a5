#pragma once

#include <QString>

// The application's title: the program file's name up to its first ".", with every character
// after the first in lower case ("nodebank" for build/nodebank).
QString ApplicationTitle();
QString ApplicationTitleFromPath(const QString &programPath);
