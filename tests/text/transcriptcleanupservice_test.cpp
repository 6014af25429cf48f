// French transcript cleanup: every rule through one table of inputs and
// expected outputs, plus the command-line front end.
#include "text/transcriptcleanupservice.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QProcess>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

namespace vesper {
namespace {

struct CleanupCase {
    const char *name;
    const char *input;
    const char *expected;
};

void PrintTo(const CleanupCase &c, std::ostream *os)
{
    *os << c.name;
}

class CleanupTable : public ::testing::TestWithParam<CleanupCase>
{
};

TEST_P(CleanupTable, GivesTheExpectedText)
{
    TranscriptCleanupService service;
    const CleanupCase &c = GetParam();
    EXPECT_EQ(service.processText(QString::fromUtf8(c.input)).toStdString(),
              std::string(c.expected))
        << "input: «" << c.input << "»";
}

const CleanupCase kCases[] = {
    {"WorkedExample", "euh, du coup je pense que, hum, c'est bon. Bon alors on y va",
     "Je pense que, c'est bon. on y va."},
    {"StartFillerWithComma", "Du coup, on y va.", "On y va."},
    {"StartFillerAfterFullStopKeepsCase", "Bonjour. Du coup on y va", "Bonjour. on y va."},
    {"StartFillerAfterQuestionMark", "Ça va ? Tu vois, c'est simple", "Ça va ? c'est simple."},
    {"StartFillerAfterExclamationMark", "Stop! En fait non", "Stop! non."},
    {"StartFillerAfterTwoBlanks", "Bonjour.  Du coup on y va", "Bonjour. on y va."},
    {"StartFillerAfterLineBreakWithoutMarkStays", "Bonjour\ndu coup on y va",
     "Bonjour\ndu coup on y va."},
    {"StartFillerMidSentenceStays", "Je pense du coup que oui", "Je pense du coup que oui."},
    {"StartFillersOneAfterAnother", "Du coup en fait on y va", "On y va."},
    {"LongerStartFillerLaterInList", "Alors du coup on y va", "On y va."},
    {"StartFillerWithAccentAnyCase", "VOILÀ, c'est fini", "C'est fini."},
    {"StartFillerWithHyphensAndAccent", "C'EST-À-DIRE que non", "Que non."},
    {"PureFillersRunBeforeStartFillers", "Bon ben on y va", "Bon on y va."},
    {"PureFillerAtStartAnyCase", "Euh bonjour, ça va ?", "Bonjour, ça va ?"},
    {"PureFillerWhateverItsMeaning", "Il a du style", "Il a du."},
    {"PureFillerCapitalised", "Ben est là", "Est là."},
    {"WholeWordEuhm", "euhm oui", "Oui."},
    {"FillerInsideAWordStays", "heureux et bahut", "Heureux et bahut."},
    {"OnlyFiller", "hum", ""},
    {"OnlyFillersWithComma", "euh, hum", ""},
    {"Blank", " \n\t \n", ""},
    {"SurroundingLineBreaksTrimmed", "\n  euh bonjour \n", "Bonjour."},
    {"ExclamationMarkKept", "c'est prêt!", "C'est prêt!"},
    {"ColonKept", "voici la liste :", "Voici la liste :"},
    {"SemicolonKept", "et ensuite ;", "Et ensuite ;"},
    {"EllipsisCharacterKept", "je ne sais pas\u2026", "Je ne sais pas\u2026"},
    {"ThreeFullStopsKept", "je ne sais pas...", "Je ne sais pas..."},
    {"ClosingParenthesisGetsFullStop", "voir (plus haut)", "Voir (plus haut)."},
    {"ClosingQuoteGetsFullStop", "il a dit « oui »", "Il a dit « oui »."},
    {"DigitNotCapitalised", "3 pommes", "3 pommes."},
    {"PunctuationNotCapitalised", "- premier point", "- premier point."},
    {"AccentedInitialCapitalised", "élève absent", "Élève absent."},
    {"DecomposedAccentCapitalised", "e\u0301le\u0300ve", "E\u0301le\u0300ve."},
    {"UpperCaseMayGrow", "ßa", "SSa."},
    {"WhiteSpaceRunsCollapsed", "bonjour\t\t le   monde", "Bonjour le monde."},
};

INSTANTIATE_TEST_SUITE_P(Cleanup, CleanupTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Cleanup, StagesKeepTheirOwnTrims)
{
    TranscriptCleanupService service;
    // removeFillers trims blanks and tabs only; a line break at the end stays.
    EXPECT_EQ(service.removeFillers(QStringLiteral("bonjour\n")), QStringLiteral("bonjour\n"));
    // So does cleanText, and a line break is not a sentence mark.
    EXPECT_EQ(service.cleanText(QStringLiteral(" \tbonjour\n")), QStringLiteral("Bonjour\n."));
    EXPECT_EQ(service.cleanText(QStringLiteral(" \t ")), QString());
}

TEST(Cleanup, ConcurrentCallsAgree)
{
    TranscriptCleanupService service;
    const QString input = QString::fromUtf8(kCases[0].input);
    QList<QFuture<QString>> futures;
    for (int i = 0; i < 8; ++i)
        futures.append(QtConcurrent::run([&service, input] {
            QString last;
            for (int j = 0; j < 50; ++j)
                last = service.processText(input);
            return last;
        }));
    for (auto &f : futures)
        EXPECT_EQ(f.result(), QString::fromUtf8(kCases[0].expected));
}

QString vesperBinary()
{
    return QStringLiteral(VESPER_BINARY_DIR "/bin/vesper");
}

TEST(CleanupCommand, PrintsTheCleanedTextAndOneLineFeed)
{
    QProcess process;
    process.start(vesperBinary(), {QStringLiteral("cleanup")});
    ASSERT_TRUE(process.waitForStarted());
    process.write(QByteArray(kCases[0].input) + "\n\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray(kCases[0].expected) + "\n");
}

TEST(CleanupCommand, EmptyInputPrintsAnEmptyLine)
{
    QProcess process;
    process.start(vesperBinary(), {QStringLiteral("cleanup")});
    ASSERT_TRUE(process.waitForStarted());
    process.write("euh, hum");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("\n"));
}

} // namespace
} // namespace vesper
