// Real applications under a window manager (openbox) on a private Xvfb, each
// pasted into through the X11 session's back ends with the real waits: what
// each one received is set against what the service reported. Another
// application owns the user's clipboard (text, HTML and an image) before
// every dictation; it must come back byte for byte whenever the target read
// the text, and the dictation must stay on the clipboard whenever it did not.
#include "focusask.h"
#include "lineprogram.h"
#include "output/textoutputservice.h"
#include "pastetargetprocess.h"
#include "support/recordinglog.h"
#include "support/x11windowmanager.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <memory>

namespace vesper {
namespace {

constexpr int kWaitMs = 15000;
/// A browser's first window takes its time on a busy machine.
constexpr int kBrowserStartMs = 60000;

/// A page whose title says when its text area has the focus, then follows
/// the area's text, so what the area received can be read from the window's
/// name.
constexpr char kTextareaPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>chargement</title></head>
<body><textarea id="area" autofocus></textarea>
<script>
const area = document.getElementById("area");
area.addEventListener("input", () => { document.title = "reçu:" + area.value; });
// Ready once the text area has the keyboard focus of a focused page.
const ready = setInterval(() => {
  if (document.hasFocus() && document.activeElement === area) {
    document.title = "prêt";
    clearInterval(ready);
  } else {
    area.focus();
  }
}, 50);
</script></body></html>
)";

enum class Target {
    QtField,
    GtkEntry,
    GtkSlowReader,
    GtkNoTextField,
    Xterm,
    Lxterminal,
    Mousepad,
    ChromiumTextarea
};

struct Row {
    const char *name;
    Target target;
    bool clipboardManager;
    bool inserted; ///< what the target should receive, and Vesper report
};

const Row kRows[] = {
    {"Qt field", Target::QtField, false, true},
    {"GTK entry", Target::GtkEntry, false, true},
    {"xterm", Target::Xterm, false, true},
    {"lxterminal", Target::Lxterminal, false, true},
    {"Mousepad", Target::Mousepad, false, true},
    {"Chromium textarea", Target::ChromiumTextarea, false, true},
    {"window with no text field", Target::GtkNoTextField, false, false},
    {"GTK entry reading 1 s after the key", Target::GtkSlowReader, false, true},
    {"Qt field, clipboard manager running", Target::QtField, true, true},
    {"GTK entry, clipboard manager running", Target::GtkEntry, true, true},
    {"no text field, clipboard manager running", Target::GtkNoTextField, true, false},
};

class Delivery : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_windowManager = new test::X11WindowManager;
        ASSERT_TRUE(s_windowManager->start()) << "openbox did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_windowManager;
        s_windowManager = nullptr;
    }

    void tap(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XSync(m_display, False);
    }
    /// Waits until the window manager names a window of `appClass` active
    /// that is none of `others` (windows that had the focus before).
    void chord(KeySym modifier, KeySym key)
    {
        const KeyCode held = XKeysymToKeycode(m_display, modifier);
        XTestFakeKeyEvent(m_display, held, True, CurrentTime);
        tap(key);
        XTestFakeKeyEvent(m_display, held, False, CurrentTime);
        XSync(m_display, False);
    }
    bool waitForActive(const QString &appClass, const QStringList &others = {})
    {
        return QTest::qWaitFor(
            [&] {
                const FocusedTarget active = test::askFocus(*m_focus);
                return active.application == appClass && !active.window.isEmpty() &&
                       !others.contains(active.window);
            },
            kWaitMs);
    }

    /// The name the focused window shows (`_NET_WM_NAME`).
    QString activeWindowName()
    {
        bool ok = false;
        const Window window = activeWindow().remove(QStringLiteral("x11:")).toULong(&ok, 0);
        if (!ok)
            return {};
        const Atom name = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        QString title;
        if (XGetWindowProperty(m_display, window, name, 0, 4096, False, utf8, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        }
        if (data)
            XFree(data);
        return title;
    }

    static inline test::X11WindowManager *s_windowManager = nullptr;
    Display *m_display = XOpenDisplay(nullptr);
    QString activeClass() { return test::askFocus(*m_focus).application; }
    QString activeWindow() { return test::askFocus(*m_focus).window; }

    std::unique_ptr<FocusedApplicationSource> m_focus = makeX11FocusSource();
};

TEST_F(Delivery, WhatEachTargetReceivedIsWhatWasReported)
{
    ASSERT_NE(m_display, nullptr);
    // The application that owns the user's clipboard and reads it back.
    PasteTarget owner;
    ASSERT_TRUE(owner.start());
    ASSERT_TRUE(waitForActive(QStringLiteral("output_paste_target")));
    // Its window stays; the targets' windows come and go (and their ids
    // may be given again to the next one).
    const QString ownerWindow = activeWindow();
    int mismatches = 0;
    QStringList table;
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const QString dictation = QStringLiteral("Dictée n°%1 : « ça marche ».").arg(table.size());
        const QList<QByteArray> owned = owner.ask("own3", "owned");
        ASSERT_FALSE(owned.isEmpty());
        const std::map<QByteArray, QByteArray> old{
            {"text/plain", "ancien texte"},
            {"text/html", "<b>ancien</b> texte"},
            {"image/png", QByteArray::fromHex(owned.last().mid(6))}};
        ASSERT_EQ(owner.clipboard(), old);

        std::unique_ptr<LineProgram> manager;
        if (row.clipboardManager) {
            manager = std::make_unique<LineProgram>();
            ASSERT_TRUE(manager->start(QStringLiteral(VESPER_GTK_TARGET), {"manager"}));
            ASSERT_TRUE(manager->waitFor("ready"));
        }

        // The target, with the focus.
        std::unique_ptr<PasteTarget> qtField;
        std::unique_ptr<LineProgram> program;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("reçu.txt"));
        QString appClass;
        switch (row.target) {
        case Target::QtField:
            qtField = std::make_unique<PasteTarget>();
            ASSERT_TRUE(qtField->start());
            appClass = QStringLiteral("output_paste_target");
            break;
        case Target::GtkEntry:
        case Target::GtkSlowReader:
        case Target::GtkNoTextField: {
            const char *mode = row.target == Target::GtkEntry        ? "entry"
                               : row.target == Target::GtkSlowReader ? "slow"
                                                                     : "button";
            program = std::make_unique<LineProgram>();
            ASSERT_TRUE(program->start(QStringLiteral(VESPER_GTK_TARGET), {mode}));
            ASSERT_TRUE(program->waitFor("ready"));
            appClass = QStringLiteral("Gtktarget.py");
            break;
        }
        case Target::Mousepad: {
            QFile empty(file);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
            empty.close();
            program = std::make_unique<LineProgram>();
            ASSERT_TRUE(program->start(QStringLiteral("mousepad"), {file}));
            appClass = QStringLiteral("Mousepad");
            break;
        }
        case Target::Xterm:
        case Target::Lxterminal: {
            const bool xterm = row.target == Target::Xterm;
            program = std::make_unique<LineProgram>();
            ASSERT_TRUE(
                program->start(xterm ? QStringLiteral("xterm") : QStringLiteral("lxterminal"),
                               {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("cat > '%1'").arg(file)}));
            appClass = xterm ? QStringLiteral("XTerm") : QStringLiteral("Lxterminal");
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file); }, kWaitMs));
            break;
        }
        case Target::ChromiumTextarea: {
            const QString page = dir.filePath(QStringLiteral("zone.html"));
            QFile html(page);
            ASSERT_TRUE(html.open(QIODevice::WriteOnly));
            html.write(kTextareaPage);
            html.close();
            program = std::make_unique<LineProgram>();
            ASSERT_TRUE(program->start(
                QStringLiteral("chromium"),
                {QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                 QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-gpu"),
                 QStringLiteral("--password-store=basic"), QStringLiteral("--log-level=3"),
                 QStringLiteral("--user-data-dir=%1").arg(dir.filePath(QStringLiteral("profil"))),
                 QStringLiteral("--app=file://%1").arg(page)}));
            appClass = QStringLiteral("Chromium");
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return activeClass() == appClass &&
                           activeWindowName().startsWith(QStringLiteral("prêt"));
                },
                kBrowserStartMs))
                << "active: " << activeClass().toStdString() << " named "
                << activeWindowName().toStdString();
            break;
        }
        }
        ASSERT_TRUE(waitForActive(appClass, {ownerWindow}))
            << "active: " << activeClass().toStdString();

        // The dictation, with the real waits.
        test::RecordingLog log;
        TextOutputService output(makeXTestKeySynthesizer());
        output.setFocusSource(makeX11FocusSource());
        bool done = false;
        std::optional<Failure> failure;
        output.insertText(dictation, OutputMode::PasteOnly,
                          [&](const TextOutputServiceProtocol::Result &r) {
                              failure = r.failure;
                              done = true;
                          });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
        const bool reportedInserted = !failure.has_value();
        if (failure) {
            EXPECT_EQ(failure->error, VesperError::NotPasted) << failure->message.toStdString();
        }

        // What the target received, given the time to show it.
        QString received;
        const bool terminal = row.target == Target::Xterm || row.target == Target::Lxterminal;
        const bool toFile = terminal || row.target == Target::Mousepad;
        const auto readReceived = [&] {
            if (qtField) {
                received = qtField->text();
            } else if (toFile) {
                QFile f(file);
                received = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed()
                                                       : QString();
            } else if (row.target == Target::ChromiumTextarea) {
                const QString title = activeWindowName();
                received = title.startsWith(QStringLiteral("reçu:")) ? title.mid(5) : QString();
            } else if (row.target != Target::GtkNoTextField) {
                received = program->text();
            }
        };
        if (terminal)
            tap(XK_Return); // cat writes the line
        if (row.target == Target::Mousepad)
            chord(XK_Control_L, XK_s); // the document is saved
        // Waited for only where something should arrive.
        const bool arrived = QTest::qWaitFor(
            [&] {
                readReceived();
                return received == dictation;
            },
            row.inserted ? kWaitMs : 1000);
        (void)arrived; // the comparison below says it
        const bool receivedDictation = received == dictation;

        // The clipboard: the user's own back after a read, else the dictation.
        const auto after = owner.clipboard();
        if (reportedInserted) {
            // Every format comes back with its bytes (the toolkit that serves
            // them again may name the picture once more, as its own type).
            for (const auto &[format, bytes] : old) {
                const auto back = after.find(format);
                EXPECT_TRUE(back != after.end() && back->second == bytes)
                    << format.constData() << " did not come back as it was";
            }
        } else {
            const auto text = after.find("text/plain");
            ASSERT_NE(text, after.end());
            EXPECT_EQ(QString::fromUtf8(text->second), dictation);
        }
        if (manager) {
            EXPECT_FALSE(manager->linesStarting("read").isEmpty()) << "the manager read nothing";
        }

        const bool match =
            receivedDictation == reportedInserted && reportedInserted == row.inserted;
        mismatches += match ? 0 : 1;
        table << QStringLiteral("%1 | %2 | %3 | %4")
                     .arg(QString::fromUtf8(row.name).leftJustified(42),
                          (receivedDictation    ? QStringLiteral("the dictation")
                           : received.isEmpty() ? QStringLiteral("nothing")
                                                : QStringLiteral("\"%1\"").arg(received))
                              .leftJustified(14),
                          (reportedInserted ? QStringLiteral("inserted")
                                            : QStringLiteral("not pasted"))
                              .leftJustified(10),
                          match ? QStringLiteral("ok") : QStringLiteral("MISMATCH"));
        EXPECT_TRUE(match) << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    std::printf("%-42s | %-14s | %-10s | \n%s\n", "target", "received", "reported",
                qPrintable(table.join(QLatin1Char('\n'))));
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Delivery, TwoDictationsIntoOneWindowAreJoinedByASpace)
{
    // The second dictation goes to the window the first one went to: it
    // starts with a space. Another window gets none.
    ASSERT_NE(m_display, nullptr);
    TextOutputService output(makeXTestKeySynthesizer());
    output.setFocusSource(makeX11FocusSource());
    const auto paste = [&](const QString &text) {
        bool done = false;
        std::optional<Failure> failure;
        output.insertText(text, OutputMode::Auto, [&](const TextOutputServiceProtocol::Result &r) {
            failure = r.failure;
            done = true;
        });
        return QTest::qWaitFor([&] { return done; }, kWaitMs) && !failure;
    };
    LineProgram first;
    ASSERT_TRUE(first.start(QStringLiteral(VESPER_GTK_TARGET), {"entry"}));
    ASSERT_TRUE(first.waitFor("ready"));
    ASSERT_TRUE(waitForActive(QStringLiteral("Gtktarget.py")));
    const QString firstWindow = activeWindow();
    ASSERT_TRUE(paste(QStringLiteral("Bonjour à tous.")));
    ASSERT_TRUE(paste(QStringLiteral("Bonjour à tous.")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return first.text() == QStringLiteral("Bonjour à tous. Bonjour à tous."); }, kWaitMs))
        << first.text().toStdString();

    LineProgram second;
    ASSERT_TRUE(second.start(QStringLiteral(VESPER_GTK_TARGET), {"entry"}));
    ASSERT_TRUE(second.waitFor("ready"));
    ASSERT_TRUE(waitForActive(QStringLiteral("Gtktarget.py"), {firstWindow}));
    ASSERT_TRUE(paste(QStringLiteral("Ailleurs.")));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return second.text() == QStringLiteral("Ailleurs."); }, kWaitMs))
        << second.text().toStdString();
}

} // namespace
} // namespace vesper
