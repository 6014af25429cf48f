#pragma once

#include "store/launchatlogin.h"
#include "update/updateservice.h"

#include <QtQml/qqml.h>

namespace vesper {

// The services the settings window shows but does not make (the lower
// layers know nothing of QML): their QML names in Vesper.Settings, for the
// window's required properties and the update card.

struct UpdateServiceForeign {
    Q_GADGET
    QML_FOREIGN(vesper::UpdateService)
    QML_NAMED_ELEMENT(UpdateService)
    QML_UNCREATABLE("made by the application")
};

struct LaunchAtLoginForeign {
    Q_GADGET
    QML_FOREIGN(vesper::LaunchAtLogin)
    QML_NAMED_ELEMENT(LaunchAtLogin)
    QML_UNCREATABLE("made by the application")
};

} // namespace vesper
