#pragma once

// What the list and editor scene tests start from: a fresh recordings folder
// holding the given presentations, the window started on it with the list
// loaded; and reading scene items by objectName.

#include "presentation/PresentationModel.h"
#include "tests/support/EditorFolders.h"
#include "tests/support/SceneFixture.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class SceneFolders
{
public:
    bool start(SceneFixture& scene, const QList<EditorFolders::FolderPlan>& plans, QStringList* folders = nullptr)
    {
        m_root = std::make_unique<QTemporaryDir>();
        scene.useFolders(m_root->path());
        for (const EditorFolders::FolderPlan& plan : plans) {
            const QString folder = EditorFolders::make(plan);
            if (folder.isEmpty())
                return false;
            if (folders)
                folders->append(folder);
        }
        if (!scene.start()) {
            qWarning("%s", qPrintable(scene.error()));
            return false;
        }
        // The model fills first; the list makes its rows when it next lays
        // itself out, and only then can a test find them.
        return QTest::qWaitFor(
            [&] {
                if (!scene.presentationModel()->isLoaded() || scene.presentationModel()->rowCount() != plans.size())
                    return false;
                for (const EditorFolders::FolderPlan& plan : plans) {
                    if (!scene.item(QStringLiteral("presentationRow_") + plan.title))
                        return false;
                }
                return true;
            },
            20000);
    }

    QString filePath(const QString& name) const { return m_root->filePath(name); }

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

// The listed presentation with this title, or null.
inline Presentation* presentationTitled(SceneFixture& scene, const QString& title)
{
    PresentationModel* model = scene.presentationModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        auto* p = model->index(row, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>();
        if (p && p->title() == title)
            return p;
    }
    return nullptr;
}

inline bool shown(SceneFixture& scene, const char* name)
{
    return SceneFixture::isShown(scene.item(QString::fromLatin1(name)));
}

inline QVariant valueOf(SceneFixture& scene, const char* name, const char* property)
{
    QQuickItem* item = scene.item(QString::fromLatin1(name));
    return item ? item->property(property) : QVariant();
}
