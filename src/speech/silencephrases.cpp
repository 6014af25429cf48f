#include "speech/silencephrases.h"

#include <QFile>

namespace vesper {

QString SilencePhrases::comparable(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD).toLower();
    QString out;
    out.reserve(decomposed.size());
    bool space = false;
    for (const QChar c : decomposed) {
        if (c.isMark())
            continue; // the accent of a decomposed letter
        if (c.isLetterOrNumber()) {
            if (space && !out.isEmpty())
                out += QLatin1Char(' ');
            space = false;
            out += c;
        } else {
            space = true;
        }
    }
    return out;
}

SilencePhrases SilencePhrases::fromText(const QString &text)
{
    SilencePhrases list;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString phrase = line.trimmed();
        if (phrase.isEmpty() || phrase.startsWith(QLatin1Char('#')))
            continue;
        list.m_phrases.insert(comparable(phrase));
    }
    return list;
}

const SilencePhrases &SilencePhrases::builtIn()
{
    static const SilencePhrases list = [] {
        QFile file(QStringLiteral(":/speech/silencephrases.txt"));
        file.open(QIODevice::ReadOnly);
        return fromText(QString::fromUtf8(file.readAll()));
    }();
    return list;
}

bool SilencePhrases::isSilencePhrase(const QString &transcript) const
{
    // A transcript of punctuation alone ("...") compares as "": also nothing said.
    return m_phrases.contains(comparable(transcript));
}

} // namespace vesper
