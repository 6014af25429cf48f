/*
 * Drives OverlayController through an Observable<AppState> and checks what it exposes. It covers
 * visibility and stepping across a session, and the hide and reset that follow idle. It also
 * covers the amplitude-derived ring and dot sizes, screen-reader announcements, and colours taken
 * from settings or fixed for success and error. Further tests cover message text with French
 * no-break spaces and a 30-character cut, and states set from another thread. Each test builds its
 * own controller on the fixture's state holder, and assigning to states is how a new state reaches
 * it.
 */
#include "store/settingsstore.h"
#include "ui/overlay/overlaycontroller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

// Faster than the real animation so the suite stays quick; the order of
// events is the same.
OverlayTimings fastTimings()
{
    // Every controller in this file uses these values, so the waits below (2 to 5 seconds) are
    // sized for them.
    OverlayTimings t;
    t.hideDuration = 60ms;
    t.resetDelay = 100ms;
    t.springResponse = 0.1;
    return t;
}

class OverlayControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SettingsStore is shared between tests and several tests change the style and colours, so
        // each test starts again from these; the colour tests compare against #112233 and #445566.
        SettingsStore::shared().setBlobColor1(QStringLiteral("#112233"));
        SettingsStore::shared().setBlobColor2(QStringLiteral("#445566"));
        SettingsStore::shared().setBlobStyle(QStringLiteral("organic"));
    }

    // Starts idle; assigning a new AppState publishes it to the controller under test.
    Observable<AppState> states{AppState::idle()};
};

} // namespace

TEST_F(OverlayControllerTest, StartsHiddenWithoutStepping)
{
    OverlayController c(states, fastTimings());
    EXPECT_FALSE(c.isContentVisible());
    EXPECT_FALSE(c.isStepping());
    // Hidden content sits at scale 0.3 and opacity 0, the same values expected again once a hide
    // has completed.
    EXPECT_DOUBLE_EQ(c.scale(), 0.3);
    EXPECT_DOUBLE_EQ(c.opacity(), 0.0);
    EXPECT_EQ(c.stateName(), QStringLiteral("idle"));
}

TEST_F(OverlayControllerTest, ShowsOnceAcrossASessionAndResetsAfterTheHide)
{
    OverlayController c(states, fastTimings());
    QSignalSpy visibility(&c, &OverlayController::contentVisibleChanged);

    // The test expects the first non-idle state to show the content and start stepping by the time
    // the assignment returns.
    states = AppState::listening(0.5f);
    EXPECT_TRUE(c.isContentVisible());
    EXPECT_TRUE(c.isStepping());
    // Exact equality: the test expects the show to end exactly at 1.0, not merely near it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.scale() == 1.0 && c.opacity() == 1.0; }, 3000))
        << "the shown blob reaching full size and opacity";
    EXPECT_GT(c.engineTime(), 0.0);

    // Level changes, processing and success follow one another with no idle in between, so
    // visibility must change only once.
    for (int i = 0; i < 5; ++i)
        states = AppState::listening(0.1f * i);
    states = AppState::processing();
    states = AppState::success(QStringLiteral("Bonjour."), OutputMode::Auto);
    EXPECT_EQ(visibility.count(), 1); // no new show between non-idle states

    states = AppState::idle();
    // Idle starts the hide rather than ending at once: the content stays visible and stepping goes
    // on while the scale shrinks.
    EXPECT_TRUE(c.isContentVisible()); // still visible while it shrinks
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.scale() < 0.9; }, 2000)) << "the blob shrinking";
    EXPECT_TRUE(c.isStepping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.isContentVisible(); }, 2000))
        << "the content hidden after the hide";
    EXPECT_EQ(visibility.count(), 2);
    EXPECT_FALSE(c.isStepping());
    // Once the hide ends, the engine is reset: time back to zero, all ten offsets zero, and scale
    // and opacity back to their hidden values.
    EXPECT_EQ(c.engineTime(), 0.0);
    EXPECT_EQ(c.engine().offsets(), AnimatableVector(std::vector<double>(10, 0.0)));
    EXPECT_DOUBLE_EQ(c.scale(), 0.3);
    EXPECT_DOUBLE_EQ(c.opacity(), 0.0);
}

TEST_F(OverlayControllerTest, FirstStepAfterAPauseIsShort)
{
    OverlayController c(states, fastTimings());
    states = AppState::listening(0.2f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.engineTime() > 0.0; }, 5000))
        << "the engine stepping";
    states = AppState::idle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.isContentVisible(); }, 2000))
        << "the content hidden after the hide";
    // 300 ms is well beyond the 60 ms hide and the 100 ms reset delay of fastTimings.
    QTest::qWait(300); // a pause between two sessions

    QSignalSpy frames(&c, &OverlayController::frameChanged);
    states = AppState::listening(0.2f);
    // Cleared after the assignment, so the wait below catches a frame stepped after the show, not
    // one emitted during it.
    frames.clear();
    ASSERT_TRUE(frames.wait(1000));
    // If engine time ran on from the previous session, it would exceed the 300 ms pause; below 0.1
    // shows it counts from the new show.
    EXPECT_LT(c.engineTime(), 0.1); // measured from the show, not from the last session
}

TEST_F(OverlayControllerTest, StateArrivingDuringTheHideShowsOnceTheHideEnds)
{
    OverlayController c(states, fastTimings());
    states = AppState::listening(0.3f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.scale() == 1.0; }, 3000))
        << "the shown blob reaching full size";
    QSignalSpy visibility(&c, &OverlayController::contentVisibleChanged);

    // Idle and then an error with no pause between them: the error arrives while the hide is still
    // running.
    states = AppState::idle();
    states = AppState::error(VesperError::TranscriptionFailed); // e.g. a start that failed at once
    EXPECT_TRUE(c.isContentVisible());
    // No visibility change yet: the hide continues and the error waits.
    EXPECT_EQ(visibility.count(), 0); // does not interrupt the hide
    // Two changes are expected: hidden when the hide ends, then shown again for the waiting error.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibility.count() == 2; }, 2000))
        << "the hide ending and the waiting state showing";
    // The hide finished (engine reset), then the waiting error was shown.
    EXPECT_TRUE(c.isContentVisible());
    EXPECT_TRUE(c.isStepping());
    // Under 0.1 because the engine was reset before the error was shown.
    EXPECT_LT(c.engineTime(), 0.1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.opacity() > 0.9; }, 2000))
        << "the shown error fading in";
}

TEST_F(OverlayControllerTest, DerivedValuesFollowTheState)
{
    OverlayController c(states, fastTimings());
    struct Case {
        AppState state;
        double amplitude;
    };
    // Amplitude follows the level while listening, is 0.12 while processing, and is 0.03 in idle,
    // success and error.
    const Case cases[] = {
        {AppState::idle(), 0.03},
        {AppState::listening(0.0f), 0.0},
        {AppState::listening(1.0f), 1.0},
        {AppState::listening(0.25f), 0.25},
        {AppState::processing(), 0.12},
        {AppState::success(QStringLiteral("x"), OutputMode::Auto), 0.03},
        {AppState::error(VesperError::NoTextDetected), 0.03},
    };
    for (const auto &k : cases) {
        states = k.state;
        SCOPED_TRACE(k.state.debugDescription().toStdString());
        EXPECT_NEAR(c.currentAmplitude(), k.amplitude, 1e-6);
        // Ring thickness and dot size are linear in amplitude: at 0.25, 4 + 12 × 0.25 = 7 and 16 +
        // 20 × 0.25 = 21.
        EXPECT_NEAR(c.ringThickness(), 4.0 + 12.0 * k.amplitude, 1e-6);
        EXPECT_NEAR(c.dotSize(), 16.0 + 20.0 * k.amplitude, 1e-6);
    }
    // The endpoints are checked exactly: the ring runs from 4 to 16 and the dot from 16 to 36.
    states = AppState::listening(0.0f);
    EXPECT_DOUBLE_EQ(c.ringThickness(), 4.0);
    EXPECT_DOUBLE_EQ(c.dotSize(), 16.0);
    states = AppState::listening(1.0f);
    EXPECT_DOUBLE_EQ(c.ringThickness(), 16.0);
    EXPECT_DOUBLE_EQ(c.dotSize(), 36.0);
}

// What a screen reader hears: one text per state, the level left out (it
// changes many times a second while listening).
TEST_F(OverlayControllerTest, AnnouncementSaysTheStateInWords)
{
    OverlayController c(states, fastTimings());
    const struct {
        AppState state;
        QString heard;
    } cases[] = {
        {AppState::idle(), QString()},
        {AppState::listening(0.1f), QStringLiteral("J'écoute...")},
        {AppState::listening(0.9f), QStringLiteral("J'écoute...")},
        {AppState::processing(), QStringLiteral("Transcription...")},
        {AppState::processing(true), QStringLiteral("Chargement du modèle...")},
        {AppState::success(QStringLiteral("Bonjour à tous."), OutputMode::Auto),
         QStringLiteral("Inséré ! Bonjour à tous.")},
        {AppState::success(QStringLiteral("Bonjour à tous."), OutputMode::Type, Delivered::Typed),
         QStringLiteral("Tapé ! Bonjour à tous.")},
        {AppState::error(VesperError::NoTextDetected), errorMessage(VesperError::NoTextDetected)},
    };
    // Idle announces nothing, and both listening levels give the same text. Success prefixes a
    // word that depends on how the text was delivered, and an error says errorMessage.
    for (const auto &k : cases) {
        states = k.state;
        SCOPED_TRACE(k.state.debugDescription().toStdString());
        EXPECT_EQ(c.announcement(), k.heard);
    }
}

TEST_F(OverlayControllerTest, SuccessIsGreenAndErrorRedWhateverTheSettings)
{
    OverlayController c(states, fastTimings());
    states = AppState::listening(0.1f);
    // Outside success and error, the colours are the ones SetUp wrote into the settings.
    EXPECT_EQ(c.color1(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(c.color2(), QColor(0x44, 0x55, 0x66));

    states = AppState::success(QStringLiteral("ok"), OutputMode::Auto);
    EXPECT_EQ(c.color1(), OverlayController::standardGreen());
    EXPECT_EQ(c.color2(), QColor(0x00, 0xC8, 0x53));

    states = AppState::error(VesperError::NoTextDetected);
    EXPECT_EQ(c.color1(), OverlayController::standardRed());
    EXPECT_EQ(c.color2(), QColor(0xFF, 0x52, 0x52));
    EXPECT_EQ(c.message(), errorMessage(VesperError::NoTextDetected));
    // Not pasted into a terminal: the message names the terminal's paste keys.
    states = AppState::error(VesperError::NotPasted, QStringLiteral("Ctrl+Maj+V"));
    EXPECT_EQ(c.message(), QStringLiteral("Pas collé — texte dans le presse-papier (Ctrl+Maj+V)"));

    // Leaving the error state brings the settings colour back.
    states = AppState::processing();
    EXPECT_EQ(c.color1(), QColor(0x11, 0x22, 0x33));
}

TEST_F(OverlayControllerTest, SettingsChangesShowAtTheNextFrame)
{
    OverlayController c(states, fastTimings());
    states = AppState::listening(0.1f);
    QSignalSpy appearance(&c, &OverlayController::appearanceChanged);
    // Settings changes reach the controller later, hence the wait for the style name before
    // checking.
    SettingsStore::shared().setBlobStyle(QStringLiteral("ring"));
    SettingsStore::shared().setBlobColor1(QStringLiteral("#00C853"));
    (void)QTest::qWaitFor([&] { return c.blobStyleName() == QStringLiteral("ring"); }, 5000);
    ASSERT_EQ(c.blobStyleName(), QStringLiteral("ring"));
    EXPECT_EQ(c.color1(), QColor(0x00, 0xC8, 0x53));
    // An unknown style name falls back to organic.
    SettingsStore::shared().setBlobStyle(QStringLiteral("bogus"));
    (void)QTest::qWaitFor([&] { return c.blobStyleName() == QStringLiteral("organic"); }, 5000);
    EXPECT_EQ(c.blobStyleName(), QStringLiteral("organic"));
}

TEST_F(OverlayControllerTest, TypingNothingConfirmedAndAPasteInsteadAreSaid)
{
    OverlayController c(states, fastTimings());
    states = AppState::success(QStringLiteral("Bonjour à tous."), OutputMode::Type);
    // Type mode without a Typed delivery shows the bare text, with no prefix.
    EXPECT_EQ(c.message(), QStringLiteral("Bonjour à tous."));
    states =
        AppState::success(QStringLiteral("Bonjour à tous."), OutputMode::Type, Delivered::Typed);
    // The overlay's own words keep the no-break space before the colon.
    EXPECT_EQ(c.message(), QStringLiteral("Tapé\u00A0: Bonjour à tous."));
    states = AppState::success(QStringLiteral("Élève « Ça »"), OutputMode::Type,
                               Delivered::PastedOffLayout);
    // When the text went in by paste, the message reports that instead of the text, while the
    // colour stays success green.
    EXPECT_EQ(c.message(), QStringLiteral("Caractères hors disposition\u00A0: texte collé"));
    EXPECT_EQ(c.color1(), OverlayController::standardGreen()) << "the text did arrive";
}

TEST_F(OverlayControllerTest, SuccessTextIsCutToThirtyCharacters)
{
    OverlayController c(states, fastTimings());
    const QString longText = QStringLiteral("Ceci est une phrase beaucoup trop longue pour tenir.");
    states = AppState::success(longText, OutputMode::Auto);
    // left(30) is enough here: the sentence has no combining marks, so characters and UTF-16 units
    // agree.
    EXPECT_EQ(c.message(), longText.left(30));

    // User-perceived characters: "e" + combining acute counts as one.
    const QString combining = QString(29, QLatin1Char('a')) + QStringLiteral("e\u0301zz");
    // Twenty-nine a's and e plus a combining acute make 31 UTF-16 units but 30 characters, so the
    // cut keeps the accent with its e and drops zz.
    EXPECT_EQ(OverlayController::firstCharacters(combining, 30),
              QString(29, QLatin1Char('a')) + QStringLiteral("e\u0301"));
    EXPECT_EQ(OverlayController::firstCharacters(QStringLiteral("court"), 30),
              QStringLiteral("court"));
    // Empty input gives empty output.
    EXPECT_EQ(OverlayController::firstCharacters(QString(), 30), QString());
}

TEST_F(OverlayControllerTest, StatesFromAnotherThreadArriveOnTheMainThread)
{
    OverlayController c(states, fastTimings());
    // The thread is joined before the wait, so the state is set entirely off the main thread; the
    // test expects the controller to receive it through the event loop that qWaitFor runs.
    std::thread([&] { states = AppState::listening(0.4f); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.isContentVisible(); }, 5000))
        << "the state from the other thread showing the blob";
    EXPECT_NEAR(c.currentAmplitude(), 0.4, 1e-6);
}

// What the overlay shows keeps "?", "!", ":" and ";" on the line of the word
// before them; the screen reader hears the text as it is.
TEST_F(OverlayControllerTest, MessagesKeepTheirPunctuationOnTheLine)
{
    OverlayController c(states, fastTimings());
    const QChar narrow(0x202F), noBreak(0x00A0);
    // Before ? a narrow no-break space replaces the plain space in what is shown, while the
    // announcement keeps the text as written.
    states = AppState::success(QStringLiteral("Tu viens ce soir ?"), OutputMode::Auto);
    EXPECT_EQ(c.message(), QStringLiteral("Tu viens ce soir") + narrow + QLatin1Char('?'));
    EXPECT_EQ(c.announcement(), QStringLiteral("Inséré ! Tu viens ce soir ?"));

    states = AppState::listening(0.1f, QStringLiteral("Micro choisi « usb » absent : micro par "
                                                      "défaut utilisé"));
    EXPECT_EQ(c.message(), withFrenchNoBreakSpaces(states.value().notice()));
    // Before a colon it is a full no-break space instead of the narrow one.
    EXPECT_TRUE(c.message().contains(QStringLiteral("absent") + noBreak + QLatin1Char(':')));

    // A notice set directly on the controller gets the same treatment.
    c.setNotice(QStringLiteral("Serveur injoignable : refus — transcription locale"));
    EXPECT_EQ(c.notice(), QStringLiteral("Serveur injoignable") + noBreak +
                              QStringLiteral(": refus — transcription locale"));
}

TEST_F(OverlayControllerTest, TextColoursFollowTheStyleAndTheColours)
{
    OverlayController c(states, fastTimings());
    states = AppState::listening(0.1f);
    SettingsStore::shared().setBlobColor1(QStringLiteral("#7B2FBE"));
    SettingsStore::shared().setBlobColor2(QStringLiteral("#2F80ED"));
    (void)QTest::qWaitFor([&] { return c.color1() == QColor(0x7B, 0x2F, 0xBE); }, 5000);
    ASSERT_EQ(c.color1(), QColor(0x7B, 0x2F, 0xBE));
    // The label's look is computed by overlayTextLook from the current style and colours; for this
    // purple and blue pair it has a plate, seen as nonzero alpha.
    EXPECT_EQ(c.labelLook(),
              overlayTextLook(BlobStyle::Organic, OverlayText::StateLabel, c.color1(), c.color2()));
    EXPECT_GT(c.labelPlate().alpha(), 0);
    // The message text is white for this pair.
    EXPECT_EQ(c.messageColor(), QColor(Qt::white));

    SettingsStore::shared().setBlobStyle(QStringLiteral("ring"));
    (void)QTest::qWaitFor([&] { return c.blobStyle() == BlobStyle::Ring; }, 5000);
    ASSERT_EQ(c.blobStyle(), BlobStyle::Ring);
    // In the ring style the label has no plate and is drawn white.
    EXPECT_EQ(c.labelPlate().alpha(), 0);
    EXPECT_EQ(c.labelColor(), QColor(Qt::white));
}
