/*
 * Builds slugs with two regular expressions compiled once and shared by every call.
 */
#include "common/TextUtils.h"

#include <QRegularExpression>

QString normalizeString(const QString& text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    static const QRegularExpression notSlug(QStringLiteral("[^a-z0-9-]"));
    // Decomposition turns "é" into "e" plus a combining accent, which notSlug then removes.
    QString slug = text.normalized(QString::NormalizationForm_D).toLower();
    slug.replace(whiteSpace, QStringLiteral("-"));
    slug.remove(notSlug);
    return slug;
}
