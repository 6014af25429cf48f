#include "ui/settings/settingsqmltypes.h"

#include "store/launchatlogin.h"
#include "ui/settings/appearancesectionmodel.h"
#include "ui/settings/dictationsectionmodel.h"
#include "ui/settings/firstrunsectionmodel.h"
#include "ui/settings/gradienttitle.h"
#include "ui/settings/historysectionmodel.h"
#include "ui/settings/modelsectionmodel.h"
#include "ui/settings/permissionssectionmodel.h"
#include "ui/settings/serversectionmodel.h"
#include "ui/settings/settingscontroller.h"
#include "ui/settings/settingsheaderblob.h"
#include "ui/settings/symbolicon.h"
#include "ui/settings/vocabularysectionmodel.h"
#include "update/updateservice.h"

#include <QQmlEngine>

#include <mutex>

namespace vesper {

void registerSettingsQmlTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterTypesAndRevisions<SettingsController, SettingsHeaderBlob, GradientTitle,
                                     SymbolIcon, DictationSectionModel, ModelSectionModel,
                                     PermissionsSectionModel, AppearanceSectionModel,
                                     HistorySectionModel, VocabularySectionModel,
                                     FirstRunSectionModel, ServerSectionModel>("Vesper.Settings",
                                                                               1);
        qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/vesper/settings/Theme.qml")),
                                 "Vesper.Settings", 1, 0, "Theme");
        const QString madeByTheApplication = QStringLiteral("made by the application");
        qmlRegisterUncreatableType<UpdateService>("Vesper.Settings", 1, 0, "UpdateService",
                                                  madeByTheApplication);
        qmlRegisterUncreatableType<LaunchAtLogin>("Vesper.Settings", 1, 0, "LaunchAtLogin",
                                                  madeByTheApplication);
    });
}

} // namespace vesper
