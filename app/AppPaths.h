#pragma once

#include <QString>

// Where presentations and logs live. The folder two levels above the
// executable is used when it is writable (a build tree, a portable folder);
// otherwise (an install under /usr) the user's data location; and when
// neither can be used, the executable's own folder.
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

private:
    static bool enterOrCreate(const QString& parent, const QString& name, bool makeParents, QString* path);
};
