// A text/ file may use its own folder and core/.
#include "core/appstate.h"
#include "text/spokencommands.h"

int layerProbeDownward()
{
    return vesper::applySpokenCommands(QStringLiteral("point"), QStringLiteral("fr")).size();
}
