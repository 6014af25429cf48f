/*
 * Scores a text against six languages using fixed word, letter and elision tables. The tables are
 * turned once into hashes from each entry to the languages that list it. identifyLanguage walks
 * the lower-cased text word by word. Each matched word or elision shares one point, and each
 * marked letter half a point, among the languages that list it. It names the top language only
 * when its lead is clear.
 */
#include "speech/languageidentifier.h"

#include <QHash>
#include <QStringList>
#include <algorithm>

#include <array>

namespace vesper {

namespace {

// Index l means the same language in all four arrays and in the scores.
constexpr std::array<const char *, 6> kLanguages{"fr", "en", "es", "de", "it", "pt"};

// The most frequent function words and greetings of each language (lower case).
constexpr std::array<const char *, 6> kWords{
    // French
    "le la les des du un une et est je tu il elle nous vous ils elles sont pas que qui dans "
    "pour avec sur ce cette ces mais ou au aux très bien bonjour merci oui non ne se sa son "
    "mon ma mes on y a été être avoir fait plus tout tous suis ai avez sommes leur",
    // English
    "the and is are was were you it this that of to in for with on have has had be been not "
    "what do does did i my we they will would can could hello thanks thank yes he she his "
    "her our your there their from at by an or but all about just so if me",
    // Spanish
    "el la los las un una y es está están son que de del en por para con no sí hola gracias "
    "muy pero yo tú usted como qué se su sus lo al esto esta este eso hay tiene ser estoy "
    "somos buenos buenas días señor",
    // German
    "der die das und ist nicht ich du wir sie ein eine einen mit für auf zu den dem des von "
    "ja nein danke hallo sehr aber auch es im ist sind war haben habe hat wie was noch nur "
    "schon guten tag bitte",
    // Italian
    "il lo la gli le un una e è sono che di del della delle dei in per con non sì ciao "
    "grazie molto ma io tu noi voi questo questa come sei siamo ho hai ha anche buongiorno "
    "mille al alla",
    // Portuguese
    "o a os as um uma e é são que de do da dos das em no na para com não sim olá obrigado "
    "obrigada muito mas eu você nós isso este esta como está estou tem bom dia ao pelo pela",
};

// Letters that belong to few of the languages.
constexpr std::array<const char *, 6> kLetters{
    "éèêàçùâîôœëï", "", "ñáíóú¿¡", "äöüß", "àèìòùé", "ãõçáâêôíóúéà",
};

// Contractions before or after an apostrophe.
constexpr std::array<const char *, 6> kElisions{
    "l d j c qu n s m t", "s t m re ll ve d", "", "", "l un dell all nell dall sull", "",
};

struct Tables {
    QHash<QString, QList<int>> words;
    QHash<QChar, QList<int>> letters;
    QHash<QString, QList<int>> elisions;

    Tables()
    {
        for (int l = 0; l < 6; ++l) {
            for (const QString &w :
                 QString::fromUtf8(kWords[l]).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                // A word listed twice by one language counts once for it ("ist" appears twice in
                // the German list), while a word in several lists maps to each of those languages.
                QList<int> &langs = words[w];
                if (!langs.contains(l))
                    langs.append(l);
            }
            for (const QChar c : QString::fromUtf8(kLetters[l]))
                letters[c].append(l);
            for (const QString &e :
                 QString::fromUtf8(kElisions[l]).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                elisions[e].append(l);
        }
    }
};

const Tables &tables()
{
    // Built on the first call only; C++ makes that first construction happen exactly once even
    // across threads.
    static const Tables t;
    return t;
}

// The weight is split evenly: "la", listed for French, Spanish and Italian, adds 1/3 to each.
void share(std::array<double, 6> &scores, const QList<int> &langs, double weight)
{
    for (const int l : langs)
        scores[static_cast<std::size_t>(l)] += weight / static_cast<double>(langs.size());
}

} // namespace

LanguageGuess identifyLanguage(const QString &text)
{
    const Tables &t = tables();
    std::array<double, 6> scores{};
    const QString lower = text.toLower();
    // Words: runs of letters; an apostrophe splits an elision from its word.
    qsizetype i = 0;
    while (i < lower.size()) {
        if (!lower.at(i).isLetter()) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < lower.size() && lower.at(end).isLetter())
            ++end;
        const QString word = lower.mid(i, end - i);
        // The plain apostrophe and the typographic one (U+2019) are both accepted.
        const bool apostropheAfter = end < lower.size() && (lower.at(end) == QLatin1Char('\'') ||
                                                            lower.at(end) == QChar(0x2019));
        const bool apostropheBefore =
            i > 0 && (lower.at(i - 1) == QLatin1Char('\'') || lower.at(i - 1) == QChar(0x2019));
        // A piece beside an apostrophe is matched only against the elisions. In "l'homme", "l"
        // gives 0.5 each to French and Italian, and "homme" is not looked up as a word.
        if (apostropheAfter || apostropheBefore) {
            if (const auto it = t.elisions.constFind(word); it != t.elisions.constEnd())
                share(scores, *it, 1.0);
        } else if (const auto it = t.words.constFind(word); it != t.words.constEnd()) {
            share(scores, *it, 1.0);
        }
        // The letters of every piece count, elided ones included: each "ñ" gives Spanish 0.5.
        // English lists no letters, so it gains nothing here.
        for (const QChar c : word) {
            if (const auto it = t.letters.constFind(c); it != t.letters.constEnd())
                share(scores, *it, 0.5);
        }
        i = end;
    }
    LanguageGuess guess;
    std::size_t best = 0;
    for (std::size_t l = 1; l < scores.size(); ++l) {
        // A strict comparison, so a tie keeps the lower index: French wins a tie with any other.
        if (scores[l] > scores[best])
            best = l;
    }
    guess.best = scores[best];
    for (std::size_t l = 0; l < scores.size(); ++l) {
        if (l != best)
            guess.runnerUp = std::max(guess.runnerUp, scores[l]);
    }
    // Clear enough: some evidence, and well ahead of the next language.
    if (guess.best >= 0.9 && guess.best >= 1.5 * guess.runnerUp)
        guess.language = QString::fromLatin1(kLanguages[best]);
    return guess;
}

} // namespace vesper
