#include "ui/settings/settingsqmltypes.h"

#include "app/launchatlogin.h"
#include "ui/settings/gradienttitle.h"
#include "ui/settings/settingscontroller.h"
#include "ui/settings/settingsheaderblob.h"
#include "update/updateservice.h"

#include <QQmlEngine>

#include <mutex>

namespace vesper {

void registerSettingsQmlTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterTypesAndRevisions<SettingsController, SettingsHeaderBlob, GradientTitle>(
            "Vesper.Settings", 1);
        const QString madeByTheApplication = QStringLiteral("made by the application");
        qmlRegisterUncreatableType<UpdateService>("Vesper.Settings", 1, 0, "UpdateService",
                                                  madeByTheApplication);
        qmlRegisterUncreatableType<LaunchAtLogin>("Vesper.Settings", 1, 0, "LaunchAtLogin",
                                                  madeByTheApplication);
    });
}

} // namespace vesper
