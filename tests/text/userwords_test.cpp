// The user's words: the vocabulary file's lines, its replacements and the
// spoken commands, through `vesper cleanup` as a dictation is pasted.
#include "text/vocabulary.h"
#include "store/vocabularyfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

namespace vesper {
namespace {

QString vesperBinary()
{
    return QStringLiteral(VESPER_BINARY_DIR "/bin/vesper");
}

void writeVocabulary(const QByteArray &text)
{
    const QString path = VocabularyFile::defaultPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

/// What `vesper cleanup` prints for `input`, without its final line feed.
std::string cleanup(const QString &input, const QStringList &args = {})
{
    QProcess process;
    process.start(vesperBinary(), QStringList{QStringLiteral("cleanup")} + args);
    if (!process.waitForStarted())
        return "<no start>";
    process.write(input.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "<failed: " + process.readAllStandardError().toStdString() + ">";
    QByteArray out = process.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return out.toStdString();
}

class UserWords : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(VocabularyFile::defaultPath());
        QSettings(QStringLiteral("Vesper"), QStringLiteral("Vesper"))
            .remove(QStringLiteral("spokenCommands"));
    }
};

TEST(VocabularyFileFormat, LinesBecomeTermsReplacementsOrNamedProblems)
{
    const Vocabulary vocabulary = Vocabulary::parse("# mes mots\n"
                                                    "Kubernetes\n"
                                                    "\n"
                                                    "  Dr   Lefèvre   # le médecin\r\n"
                                                    "chat gpt, chatgpt => ChatGPT\n"
                                                    "=> Rien\n"
                                                    "vide =>\n"
                                                    "a => b => c\n"
                                                    "Dupont, Jean\n"
                                                    "un,, deux => Trois\n"
                                                    "\xff\xfe\n"
                                                    "vesper, Vesper => Vesper\n"
                                                    "\v\xEF\xBB\xBF\n");
    const QList<VocabularyEntry> expected{
        {{}, QStringLiteral("Kubernetes"), 2},
        {{}, QStringLiteral("Dr Lefèvre"), 4},
        {{QStringLiteral("chat gpt"), QStringLiteral("chatgpt")}, QStringLiteral("ChatGPT"), 5},
        {{QStringLiteral("vesper")}, QStringLiteral("Vesper"), 12},
    };
    EXPECT_EQ(vocabulary.entries, expected);
    QList<int> lines;
    for (const VocabularyProblem &problem : vocabulary.problems)
        lines.append(problem.line);
    EXPECT_EQ(lines, (QList<int>{6, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(vocabulary.problems.front().message().startsWith(QStringLiteral("Ligne 6 : ")));
    // The most recent lines first, each written form once.
    EXPECT_EQ(vocabulary.promptTerms(),
              (QStringList{QStringLiteral("Vesper"), QStringLiteral("ChatGPT"),
                           QStringLiteral("Dr Lefèvre"), QStringLiteral("Kubernetes")}));
    // What the settings window writes back reads the same.
    EXPECT_EQ(Vocabulary::parse(Vocabulary::format(vocabulary.entries)).entries.size(), 4);
}

TEST_F(UserWords, ReplacementsThroughTheCleanupCommand)
{
    writeVocabulary("Kubernetes\n"
                    "chat gpt, chatgpt, chat g p t => ChatGPT\n"
                    "vesper => Vesper\n"
                    "a => À\n"
                    "dr lefèvre => Dr Lefèvre\n"
                    "new york => New York\n"
                    "new york city => NYC\n"
                    "c plus plus => C++\n"
                    "ligne de commande => CLI # a comment\n"
                    "broken, => \n");
    struct Case {
        const char *input;
        const char *expected;
    } const cases[] = {
        // several variants, case-insensitive, written exactly as given
        {"j'utilise chat gpt et CHATGPT", "J'utilise ChatGPT et ChatGPT."},
        {"chat g p t répond", "ChatGPT répond."},
        // whole words only: never inside a word
        {"vespéral et vespers mais vesper", "Vespéral et vespers mais Vesper."},
        // accents are significant: "a" is not "à", and "à" is not "a"
        {"il a dit à demain", "Il À dit à demain."},
        {"le docteur dr Lefèvre et dr lefevre", "Le docteur Dr Lefèvre et dr lefevre."},
        // the longest variant first; blanks inside a variant match any run
        {"new   york city ou new york", "NYC ou New York."},
        // punctuation next to a match
        {"(vesper), «vesper» et vesper.", "(Vesper), «Vesper» et Vesper."},
        {"l'vesper", "L'Vesper."},
        {"en c plus plus, en ligne de commande", "En C++, en CLI."},
        // a term alone changes nothing in the text
        {"kubernetes tourne", "Kubernetes tourne."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(cleanup(QString::fromUtf8(c.input)), std::string(c.expected));
    }
}

TEST_F(UserWords, FrenchSpokenCommandsThroughTheCleanupCommand)
{
    struct Case {
        const char *input;
        const char *expected;
    } const cases[] = {
        {"bonjour virgule ça va point d'interrogation", "Bonjour, ça va ?"},
        // Whisper's own punctuation beside a command gives way to it
        {"Bonjour, virgule, ça va, point d'interrogation.", "Bonjour, ça va ?"},
        {"c'est fini point à la ligne merci à tous", "C'est fini.\nMerci à tous."},
        {"Cher ami, à la ligne. je vous écris", "Cher ami,\nJe vous écris."},
        {"premier point retour à la ligne deuxième point", "Premier point\nDeuxième point."},
        {"fin nouveau paragraphe début", "Fin\n\nDébut."},
        {"trois choses deux-points le pain point-virgule le vin",
         "Trois choses : le pain ; le vin."},
        {"attention point d'exclamation c'est chaud", "Attention ! C'est chaud."},
        {"et puis points de suspension rien", "Et puis… rien."},
        // a determiner before it: the word itself
        {"un virgule deux", "Un virgule deux."},
        {"il a dit ouvrez les guillemets bonjour fermez les guillemets et il est parti",
         "Il a dit « bonjour » et il est parti."},
        {"voir ouvrez la parenthèse page trois fermez la parenthèse.", "Voir (page trois)."},
        {"Virgule À la ligne", "Virgule\n"},
        // a command word inside a sentence stays a word
        {"la virgule est mal placée", "La virgule est mal placée."},
        {"il manque un point d'interrogation ici", "Il manque un point d'interrogation ici."},
        {"ajoute un retour à la ligne", "Ajoute un retour à la ligne."},
        {"il est à la ligne de départ", "Il est à la ligne de départ."},
        {"virgule au début", "Virgule au début."},
        {"les virgules et la virgulette", "Les virgules et la virgulette."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(cleanup(QString::fromUtf8(c.input)), std::string(c.expected));
    }
}

TEST_F(UserWords, EnglishSpokenCommandsThroughTheCleanupCommand)
{
    struct Case {
        const char *input;
        const char *expected;
    } const cases[] = {
        {"Hello comma how are you question mark", "Hello, how are you?"},
        {"Dear Sam, new line thanks for the files period", "Dear Sam,\nThanks for the files."},
        {"Done full stop new paragraph next steps colon tests", "Done.\n\nNext steps: tests"},
        {"He said open quote hi close quote and left", "He said “hi” and left"},
        {"wow exclamation mark see open parenthesis below close parenthesis.", "wow! See (below)."},
        // the word inside a sentence stays a word
        {"The period of time was short.", "The period of time was short."},
        {"Put a comma there.", "Put a comma there."},
        {"I said this new line is fine", "I said this new line is fine"},
        // French commands mean nothing in English
        {"bonjour virgule", "bonjour virgule"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(cleanup(QString::fromUtf8(c.input),
                          {QStringLiteral("--language"), QStringLiteral("en-US")}),
                  std::string(c.expected));
    }
}

TEST_F(UserWords, CommandsOffLeaveTheWordsAndReplacementsComeAfterCommands)
{
    writeVocabulary("virgule => Virgule™\nà la ligne => ALaLigne\n");
    // Commands first: a replacement never undoes one, and written forms are kept.
    EXPECT_EQ(cleanup(QStringLiteral("oui virgule deux à la ligne trois")), "Oui, deux\nTrois.");
    {
        QSettings settings(QStringLiteral("Vesper"), QStringLiteral("Vesper"));
        settings.setValue(QStringLiteral("spokenCommands"), false);
    }
    EXPECT_EQ(cleanup(QStringLiteral("oui virgule deux à la ligne trois")),
              "Oui Virgule™ deux ALaLigne trois.");
}

} // namespace
} // namespace vesper
