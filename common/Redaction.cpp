#include "common/Redaction.h"

#include <QRegularExpression>

namespace {

const QString secretNames = QStringLiteral("user_token|user_password|password|token|access_token");

} // namespace

QString Redaction::text(const QString& text)
{
    // key=value in queries and form bodies (also percent-encoded "=")...
    static const QRegularExpression pair(QStringLiteral("(\\b(?:%1)(?:=|%3D))[^&\\s\"'#<>]*").arg(secretNames),
                                         QRegularExpression::CaseInsensitiveOption);
    // ...and "key": "value" in JSON, escaped quotes included.
    static const QRegularExpression member(
        QStringLiteral("(\"(?:%1)\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*\"").arg(secretNames),
        QRegularExpression::CaseInsensitiveOption);
    // JSON members first: a member's value may itself hold "token=...",
    // and the pair rule, which ends at a quote, would cut such a value at
    // an escaped quote and leave the rest of the secret behind it.
    QString out = text;
    out.replace(member, QStringLiteral("\\1REDACTED\""));
    out.replace(pair, QStringLiteral("\\1REDACTED"));
    return out;
}

QString Redaction::url(const QUrl& url)
{
    QUrl copy = url;
    copy.setPassword(QString());
    return text(copy.toString());
}

QVariant Redaction::value(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QString:
        return text(value.toString());
    case QMetaType::QUrl:
        return url(value.toUrl());
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = Redaction::value(item);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = Redaction::value(it.value());
        return map;
    }
    case QMetaType::QStringList: {
        QStringList list = value.toStringList();
        for (QString& item : list)
            item = text(item);
        return list;
    }
    default:
        return value;
    }
}
