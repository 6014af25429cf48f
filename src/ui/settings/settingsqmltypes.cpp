#include "ui/settings/settingsqmltypes.h"

#include "ui/settings/gradienttitle.h"
#include "ui/settings/settingscontroller.h"
#include "ui/settings/settingsheaderblob.h"

#include <QQmlEngine>

#include <mutex>

namespace vesper {

void registerSettingsQmlTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterTypesAndRevisions<SettingsController, SettingsHeaderBlob, GradientTitle>(
            "Vesper.Settings", 1);
    });
}

} // namespace vesper
