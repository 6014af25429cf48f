// The language identifier of the Parakeet guard, on sentences of the six
// dictation languages, short ones included.
#include "speech/languageidentifier.h"

#include <gtest/gtest.h>

namespace vesper {
namespace {

TEST(LanguageIdentifier, FindsTheLanguageOfEachSentence)
{
    struct Case {
        const char *text;
        const char *language; // "" when too little to tell
    } const cases[] = {
        {"Bonjour à tous.", "fr"},
        {"Je pense que c'est une bonne idée pour demain.", "fr"},
        {"Merci.", "fr"},
        {"On se voit à la réunion de l'équipe.", "fr"},
        {"Hello everyone.", "en"},
        {"I think this is a good idea for tomorrow.", "en"},
        {"Thank you.", "en"},
        {"It's fine, we don't need it.", "en"},
        {"Hola a todos.", "es"},
        {"Creo que es una buena idea para mañana.", "es"},
        {"Gracias.", "es"},
        {"¿Dónde está el baño?", "es"},
        {"Hallo zusammen.", "de"},
        {"Ich glaube, das ist eine gute Idee für morgen.", "de"},
        {"Danke schön.", "de"},
        {"Ciao a tutti.", "it"},
        {"Penso che sia una buona idea per domani.", "it"},
        {"Grazie mille.", "it"},
        {"Olá a todos.", "pt"},
        {"Acho que é uma boa ideia para amanhã.", "pt"},
        {"Muito obrigado.", "pt"},
        // names and numbers say nothing
        {"Kubernetes 42.", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        const LanguageGuess guess = identifyLanguage(QString::fromUtf8(c.text));
        EXPECT_EQ(guess.language, QString::fromLatin1(c.language))
            << c.text << " (best " << guess.best << ", next " << guess.runnerUp << ")";
    }
}

} // namespace
} // namespace vesper
