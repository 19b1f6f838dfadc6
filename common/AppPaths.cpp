/*
 * Picks a writable folder for a given name by trying candidates in order: enterOrCreate enters the
 * named subfolder below a parent, making it if needed, and accepts it only as a writable folder,
 * while isInstalledCopy decides whether the folder above the executable's tree may be tried at
 * all.
 */
#include "common/AppPaths.h"

#include <QDir>
#include <QFileInfo>

bool AppPaths::enterOrCreate(const QString& parent, const QString& name, bool makeParents, QString* path)
{
    QDir dir(parent);
    if (!dir.exists()) {
        // Only the data location may get missing parents; the folder above the executable must
        // already exist.
        if (!makeParents || !QDir().mkpath(parent))
            return false;
    }
    if (!dir.cd(name)) {
        // One level only below the executable's tree; the data location may
        // need its parents made.
        if (!dir.mkdir(name) || !dir.cd(name))
            return false;
    }
    const QFileInfo info(dir.absolutePath());
    // A folder that was entered but cannot be written fails here, so resolve() moves on to the
    // next candidate.
    if (!info.isDir() || !info.isWritable())
        return false;
    *path = dir.absolutePath();
    return true;
}

bool AppPaths::isInstalledCopy(const QString& executableDir)
{
    const QDir dir(executableDir);
    return dir.dirName() == QLatin1String("bin")
        && QFileInfo::exists(dir.absoluteFilePath(QStringLiteral("../share/applications/app.vellumcast.Vellumcast.desktop")));
}

AppPaths::Result AppPaths::resolve(const QString& executableDir, const QString& name, const QString& dataLocation)
{
    QString path;
    // Example: an executable in /x/build/bin (not an installed copy) gives /x as the parent, so
    // /x/Presentations is tried first.
    if (!isInstalledCopy(executableDir)
        && enterOrCreate(QDir(executableDir).absoluteFilePath(QStringLiteral("../..")), name, false, &path))
        return {QDir::cleanPath(path), true};
    if (!dataLocation.isEmpty() && enterOrCreate(dataLocation, name, true, &path))
        return {QDir::cleanPath(path), true};
    // usable is false here whether or not this folder can be written.
    return {QDir(executableDir).absolutePath(), false};
}
