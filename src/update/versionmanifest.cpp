#include "update/versionmanifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <stdexcept>

namespace vesper {

namespace {

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString &text)
{
    throw DecodeError(text.toStdString());
}

QJsonValue require(const QJsonObject &object, const QString &key, const QString &where)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        fail(QStringLiteral("keyNotFound: \"%1\" (%2)").arg(key, where));
    return it.value();
}

QString requireString(const QJsonObject &object, const QString &key, const QString &where)
{
    const QJsonValue value = require(object, key, where);
    if (!value.isString())
        fail(QStringLiteral("typeMismatch: \"%1\" is not a string (%2)").arg(key, where));
    return value.toString();
}

qint64 requireInteger(const QJsonObject &object, const QString &key, const QString &where)
{
    const QJsonValue value = require(object, key, where);
    const double number = value.toDouble();
    // JSON numbers arrive as doubles; only whole numbers within 2^53 are exact.
    if (!value.isDouble() || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        fail(QStringLiteral("typeMismatch: \"%1\" is not an integer (%2)").arg(key, where));
    return static_cast<qint64>(number);
}

AppVersionInfo decodeVersion(const QJsonValue &value, const QString &where)
{
    if (!value.isObject())
        fail(QStringLiteral("typeMismatch: not an object (%1)").arg(where));
    const QJsonObject o = value.toObject();
    AppVersionInfo info;
    info.version = requireString(o, QStringLiteral("version"), where);
    info.build = requireInteger(o, QStringLiteral("build"), where);
    info.date = requireString(o, QStringLiteral("date"), where);
    info.minOS = requireString(o, QStringLiteral("minOS"), where);
    info.dmgURL = requireString(o, QStringLiteral("dmgURL"), where);
    info.dmgSizeBytes = requireInteger(o, QStringLiteral("dmgSizeBytes"), where);
    info.sha256 = requireString(o, QStringLiteral("sha256"), where);
    info.releaseNotes = requireString(o, QStringLiteral("releaseNotes"), where);
    if (o.contains(QStringLiteral("signature")))
        info.signature = requireString(o, QStringLiteral("signature"), where);
    return info;
}

} // namespace

QJsonObject AppVersionInfo::toJson() const
{
    QJsonObject o{
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), static_cast<double>(build)},
        {QStringLiteral("date"), date},
        {QStringLiteral("minOS"), minOS},
        {QStringLiteral("dmgURL"), dmgURL},
        {QStringLiteral("dmgSizeBytes"), static_cast<double>(dmgSizeBytes)},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("releaseNotes"), releaseNotes},
    };
    if (!signature.isEmpty())
        o.insert(QStringLiteral("signature"), signature);
    return o;
}

std::optional<VersionManifest> VersionManifest::decode(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    try {
        if (parseError.error != QJsonParseError::NoError)
            fail(QStringLiteral("dataCorrupted: %1 at offset %2")
                     .arg(parseError.errorString())
                     .arg(parseError.offset));
        if (!document.isObject())
            fail(QStringLiteral("typeMismatch: the document is not an object"));
        const QJsonObject root = document.object();
        VersionManifest manifest;
        manifest.latest = requireString(root, QStringLiteral("latest"), QStringLiteral("root"));
        const QJsonValue versions =
            require(root, QStringLiteral("versions"), QStringLiteral("root"));
        if (!versions.isArray())
            fail(QStringLiteral("typeMismatch: \"versions\" is not an array (root)"));
        const QJsonArray array = versions.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            manifest.versions.append(
                decodeVersion(array.at(i), QStringLiteral("versions[%1]").arg(i)));
        return manifest;
    } catch (const DecodeError &e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return std::nullopt;
    }
}

QByteArray VersionManifest::encode() const
{
    QJsonArray array;
    for (const AppVersionInfo &info : versions)
        array.append(info.toJson());
    const QJsonObject root{{QStringLiteral("latest"), latest}, {QStringLiteral("versions"), array}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace vesper
