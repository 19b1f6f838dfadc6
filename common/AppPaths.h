#pragma once

#include <QString>

// Where presentations and logs live. The folder two levels above the
// executable is used when it is writable (a build tree, a portable folder)
// and the program is not an installed copy; otherwise the user's data
// location; and when neither can be used, the executable's own folder.
// An installed copy (bin/vellumcast with its desktop entry under
// share/applications beside it) never writes into the tree it was installed
// in, even where that is writable (as root, or unpacked into a folder).
class AppPaths
{
public:
    struct Result
    {
        QString path;
        bool usable = false; // false: fell back to the executable's folder
    };

    // `name` is "Presentations" or "Logs"; `dataLocation` is the per-user data
    // folder (empty to skip it).
    static Result resolve(const QString& executableDir, const QString& name, const QString& dataLocation);

    static bool isInstalledCopy(const QString& executableDir);

private:
    static bool enterOrCreate(const QString& parent, const QString& name, bool makeParents, QString* path);
};
