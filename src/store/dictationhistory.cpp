#include "store/dictationhistory.h"

#include "core/vesperlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <sys/stat.h>
#include <tuple>

namespace vesper {

namespace {

constexpr mode_t kOwnerOnly = 0600;

// Dates further than this from 2001 (about 3 million years) are not shown as
// instants; the number itself is still kept and written back as read.
constexpr double kLargestDisplayableSeconds = 1e14;

const QString kId = QStringLiteral("id");
const QString kDate = QStringLiteral("date");
const QString kOriginalText = QStringLiteral("originalText");
const QString kProcessedText = QStringLiteral("processedText");
const QString kLanguage = QStringLiteral("language");
const QString kDuration = QStringLiteral("duration");

// A JSON string: quotes, backslashes and forward slashes escaped with a
// backslash, control characters as escapes, everything else as raw UTF-8.
// Working on UTF-8 bytes is safe: every byte of a multi-byte sequence is
// >= 0x80, so none of them can be mistaken for a character escaped here.
void appendString(QByteArray &out, const QString &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(kHex[byte >> 4]);
                out.append(kHex[byte & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// The shortest decimal text that reads back as exactly `value`; plain
// notation for every magnitude a date or a duration can have.
void appendNumber(QByteArray &out, double value)
{
    if (!std::isfinite(value))
        value = 0.0; // JSON has no NaN or infinity; add() never lets one in.
    char buffer[400];
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e16);
    const auto result =
        plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
              : std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

bool isCanonicalUuid(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!(c.isDigit() && c.unicode() < 128) &&
                   !((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

QString utcStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

} // namespace

// ---------------------------------------------------------------------------

DictationEntry::DictationEntry(QString originalText, QString processedText, QString language,
                               double duration)
    : id(QUuid::createUuid())
    , date(secondsSinceReferenceDate(QDateTime::currentDateTimeUtc()))
    , originalText(std::move(originalText))
    , processedText(std::move(processedText))
    , language(std::move(language))
    , duration(duration)
{
}

DictationEntry::DictationEntry(QUuid id, double date, QString originalText, QString processedText,
                               QString language, double duration)
    : id(id)
    , date(date)
    , originalText(std::move(originalText))
    , processedText(std::move(processedText))
    , language(std::move(language))
    , duration(duration)
{
}

QDateTime DictationEntry::referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

double DictationEntry::secondsSinceReferenceDate(const QDateTime &instant)
{
    return static_cast<double>(instant.toMSecsSinceEpoch() - referenceDate().toMSecsSinceEpoch()) /
           1000.0;
}

QDateTime DictationEntry::dateTime() const
{
    if (!std::isfinite(date) || std::fabs(date) > kLargestDisplayableSeconds)
        return {};
    return referenceDate().addMSecs(std::llround(date * 1000.0));
}

// ---------------------------------------------------------------------------

QByteArray historyfile::encode(const std::vector<DictationEntry> &entries)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(entries.size()) * 256 + 2);
    out.append('[');
    bool first = true;
    for (const DictationEntry &e : entries) {
        if (!first)
            out.append(',');
        first = false;
        out.append("{\"id\":");
        appendString(out, e.id.toString(QUuid::WithoutBraces).toUpper());
        out.append(",\"date\":");
        appendNumber(out, e.date);
        out.append(",\"originalText\":");
        appendString(out, e.originalText);
        out.append(",\"processedText\":");
        appendString(out, e.processedText);
        out.append(",\"language\":");
        appendString(out, e.language);
        out.append(",\"duration\":");
        appendNumber(out, e.duration);
        out.append('}');
    }
    out.append(']');
    return out;
}

std::optional<std::vector<DictationEntry>> historyfile::decode(const QByteArray &bytes,
                                                               QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return fail(QStringLiteral("JSON invalide à l'octet %1 (%2)")
                        .arg(parseError.offset)
                        .arg(parseError.errorString()));
    }
    if (!doc.isArray())
        return fail(QStringLiteral("le document n'est pas un tableau JSON"));

    const QJsonArray array = doc.array();
    std::vector<DictationEntry> entries;
    entries.reserve(static_cast<size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue item = array.at(i);
        if (!item.isObject())
            return fail(QStringLiteral("l'élément %1 n'est pas un objet").arg(i));
        const QJsonObject object = item.toObject();

        const auto field = [&](const QString &key, QJsonValue::Type type,
                               QJsonValue *value) -> std::optional<QString> {
            const auto it = object.constFind(key);
            if (it == object.constEnd())
                return QStringLiteral("clé \"%1\" absente dans l'élément %2").arg(key).arg(i);
            if (it->type() != type)
                return QStringLiteral("clé \"%1\" de type inattendu dans l'élément %2")
                    .arg(key)
                    .arg(i);
            *value = *it;
            return std::nullopt;
        };

        QJsonValue id, date, original, processed, language, duration;
        for (const auto &[key, type, target] :
             {std::tuple{kId, QJsonValue::String, &id},
              std::tuple{kDate, QJsonValue::Double, &date},
              std::tuple{kOriginalText, QJsonValue::String, &original},
              std::tuple{kProcessedText, QJsonValue::String, &processed},
              std::tuple{kLanguage, QJsonValue::String, &language},
              std::tuple{kDuration, QJsonValue::Double, &duration}}) {
            if (auto why = field(key, type, target))
                return fail(*why);
        }
        const QString idText = id.toString();
        if (!isCanonicalUuid(idText))
            return fail(
                QStringLiteral("identifiant \"%1\" invalide dans l'élément %2").arg(idText).arg(i));
        entries.emplace_back(QUuid::fromString(idText), date.toDouble(), original.toString(),
                             processed.toString(), language.toString(), duration.toDouble());
    }
    return entries;
}

// ---------------------------------------------------------------------------

DictationHistory &DictationHistory::shared()
{
    static DictationHistory instance(defaultStoragePath());
    return instance;
}

QString DictationHistory::defaultStoragePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Vesper/history.json");
}

DictationHistory::DictationHistory(QString storagePath, QObject *parent)
    : QObject(parent)
    , m_storagePath(std::move(storagePath))
{
    QDir().mkpath(QFileInfo(m_storagePath).absolutePath()); // a failure shows at the next save
    load();
}

DictationHistory::~DictationHistory() = default;

void DictationHistory::setEntries(std::vector<DictationEntry> entries)
{
    m_entries.set(std::move(entries));
    Q_EMIT entriesChanged();
}

void DictationHistory::add(const QString &originalText, const QString &processedText,
                           const QString &language, double duration)
{
    std::vector<DictationEntry> list = m_entries.value();
    list.insert(list.begin(), DictationEntry(originalText, processedText, language,
                                             std::isfinite(duration) ? duration : 0.0));
    if (list.size() > static_cast<size_t>(kMaxEntries))
        list.erase(list.begin() + kMaxEntries, list.end());
    setEntries(std::move(list));
    save();
}

void DictationHistory::clear()
{
    setEntries({});
    save();
}

void DictationHistory::load()
{
    const QFileInfo info(m_storagePath);
    if (!info.exists() && !info.isSymLink())
        return;

    QString error;
    std::optional<std::vector<DictationEntry>> decoded;
    QFile file(m_storagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            error = file.errorString();
        else
            decoded = historyfile::decode(bytes, &error);
    }

    if (decoded) {
        setEntries(std::move(*decoded));
        return;
    }
    vlog(QStringLiteral("Historique: erreur chargement — ") + error);
    // Its content is not lost: it is moved aside before anything replaces it.
    m_unreadablePending = true;
    setAsideUnreadableFile();
}

bool DictationHistory::setAsideUnreadableFile()
{
    const QFileInfo info(m_storagePath);
    if (!info.exists() && !info.isSymLink()) {
        m_unreadablePending = false; // gone meanwhile: nothing left to protect
        return true;
    }
    const QString base = m_storagePath + QStringLiteral(".unreadable-") + utcStamp();
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(m_storagePath, target)) {
        vlog(QStringLiteral("Historique: ERREUR impossible de mettre de côté le fichier "
                            "illisible ") +
             m_storagePath);
        return false;
    }
    m_unreadablePending = false;
    m_setAsidePath = target;
    vlog(QStringLiteral("Historique: fichier illisible mis de côté — ") + target);
    return true;
}

void DictationHistory::save()
{
    if (m_unreadablePending && !setAsideUnreadableFile()) {
        vlog(QStringLiteral("Historique: erreur sauvegarde — le fichier illisible existant "
                            "n'a pas pu être mis de côté ; il n'est pas écrasé"));
        return;
    }

    QDir().mkpath(QFileInfo(m_storagePath).absolutePath());
    QSaveFile file(m_storagePath);
    if (!file.open(QIODevice::WriteOnly)) {
        vlog(QStringLiteral("Historique: erreur sauvegarde — ") + file.errorString());
        return;
    }
    ::fchmod(file.handle(), kOwnerOnly);
    const QByteArray bytes = historyfile::encode(m_entries.value());
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        vlog(QStringLiteral("Historique: erreur sauvegarde — ") + file.errorString());
        file.cancelWriting();
    }
}

} // namespace vesper
