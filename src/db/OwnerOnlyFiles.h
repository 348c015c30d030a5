#pragma once

#include <QByteArray>
#include <QString>

// Folders and files only their owner may use: a private server's, and the configuration
// that names it.
namespace OwnerOnlyFiles {

// Makes the folder and any missing above it; the folder itself gets mode 700. Throws Exception.
void makeFolder(const QString &path);
// Writes the file whole or not at all, mode 600. Throws Exception naming it by name (by
// default its path).
void write(const QString &path, const QByteArray &bytes, const QString &name = QString());

} // namespace OwnerOnlyFiles
