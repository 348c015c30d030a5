#include "db/OwnerOnlyFiles.h"

#include "core/Exception.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace OwnerOnlyFiles {

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw Exception(QStringLiteral("Cannot make the folder %1").arg(path));
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

void write(const QString &path, const QByteArray &bytes, const QString &name)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(name.isEmpty() ? path : name, file.errorString()));
}

} // namespace OwnerOnlyFiles
