// What "Choisir le raccourci…" does, as a program of its own: this process
// takes Vesper's application identity, then the portal shortcut is started
// with the user's request to choose the keys. Prints "bound <trigger>" or
// "refused", and exits.
#include "core/hotkeychord.h"
#include "desktop/applicationidentity.h"
#include "hotkey/portalhotkeysource.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

using namespace vesper;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ApplicationIdentity::establish(QDBusConnection::sessionBus());
    PortalHotkeySource source(QDBusConnection::sessionBus(), kPortalBindTimeout,
                              PortalBindMemory{[] { return true; }, [] {}});
    source.chooseKeys();
    HotkeyEventSource::Callbacks callbacks;
    callbacks.settled = [&source](bool delivering) {
        if (delivering)
            std::printf("bound %s\n", qPrintable(source.boundTrigger()));
        else
            std::printf("refused\n");
        std::fflush(stdout);
        QCoreApplication::exit(delivering ? 0 : 1);
    };
    if (!source.start(HotkeyChord::defaultChord(), callbacks)) {
        std::printf("refused\n");
        return 1;
    }
    return QCoreApplication::exec();
}
