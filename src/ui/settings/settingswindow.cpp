#include "ui/settings/settingswindow.h"

#include "speech/computedevice.h"
#include "store/dictationhistory.h"
#include "store/launchatlogin.h"
#include "store/permissionsmanager.h"
#include "ui/qmlmodules.h"
#include "ui/settings/appearancesectionmodel.h"
#include "ui/settings/dictationsectionmodel.h"
#include "ui/settings/firstrunsectionmodel.h"
#include "ui/settings/historysectionmodel.h"
#include "ui/settings/modelsectionmodel.h"
#include "ui/settings/permissionssectionmodel.h"
#include "ui/settings/sectionrules.h"
#include "ui/settings/serversectionmodel.h"
#include "ui/settings/settingscontroller.h"
#include "ui/settings/vocabularysectionmodel.h"
#include "update/updateservice.h"

#include <QColor>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QScreen>

#include <memory>

namespace vesper {

SettingsWindow::SettingsWindow(const SettingsServices &services)
    : m_controller(new SettingsController(kSettingsHeaderStepInterval, this))
    , m_dictation(
          new DictationSectionModel(services.stateMachine, services.chord, this, services.backends))
    , m_models(new ModelSectionModel(services.downloadManager, services.models, this))
    , m_server(new ServerSectionModel(services.server, ServerTokenStore(), this))
    , m_permissions(new PermissionsSectionModel(services.permissions, this))
    , m_appearance(new AppearanceSectionModel(kSettingsHeaderStepInterval, this))
    , m_history(
          new HistorySectionModel(services.history ? *services.history : DictationHistory::shared(),
                                  kCopiedDisplay, kRelativeTimeRefresh, this))
    , m_vocabulary(new VocabularySectionModel(services.vocabularyPath, this))
    , m_updateService(services.updateService
                          ? services.updateService
                          : new UpdateService(UpdateConfig::deployment(),
                                              std::make_unique<ProcessUpdateHost>(), this))
    , m_launchAtLogin(services.launchAtLogin ? services.launchAtLogin : new LaunchAtLogin({}, this))
    , m_firstRun(new FirstRunSectionModel(services.stateMachine, !computeDevice().gpu, this))
{
    m_dictation->setHotkey(services.hotkey);
    setTitle(QStringLiteral("Vesper"));
    setColor(QColor::fromRgbF(0.1f, 0.1f, 0.18f, 1.0f));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    resize(kWidth, kHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setPosition(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }

    setInitialProperties({
        {QStringLiteral("controller"), QVariant::fromValue(m_controller)},
        {QStringLiteral("dictation"), QVariant::fromValue(m_dictation)},
        {QStringLiteral("models"), QVariant::fromValue(m_models)},
        {QStringLiteral("server"), QVariant::fromValue(m_server)},
        {QStringLiteral("permissions"), QVariant::fromValue(m_permissions)},
        {QStringLiteral("appearance"), QVariant::fromValue(m_appearance)},
        {QStringLiteral("history"), QVariant::fromValue(m_history)},
        {QStringLiteral("vocabulary"), QVariant::fromValue(m_vocabulary)},
        {QStringLiteral("updateService"), QVariant::fromValue(m_updateService)},
        {QStringLiteral("launchAtLogin"), QVariant::fromValue(m_launchAtLogin)},
        {QStringLiteral("firstRun"), QVariant::fromValue(m_firstRun)},
    });
    setSource(qmlModuleFile(*engine(), QStringLiteral("Vesper.Settings"),
                            QStringLiteral("SettingsView.qml")));
    if (status() == QQuickView::Error) {
        for (const auto &e : errors())
            qWarning("SettingsView: %s", qPrintable(e.toString()));
    }

    // The blobs animate only while they can be seen (a hidden window costs no
    // CPU), and the permission dots are fresh whenever the window appears.
    m_visibility = connect(
        this, &QWindow::visibleChanged, this,
        [this, monitor = QPointer<PermissionsManager>(&services.permissions)](bool visible) {
            m_controller->setAnimating(visible);
            m_appearance->setAnimating(visible);
            m_history->setShown(visible);
            if (visible)
                m_vocabulary->reload();
            if (visible && monitor)
                monitor->checkAll();
        });
}

SettingsWindow::~SettingsWindow()
{
    // QWindow's destructor hides the window, after this part of it is gone.
    disconnect(m_visibility);
}

void SettingsWindow::bringToFront()
{
    show();
    raise();
    requestActivate();
}

void SettingsWindow::showModelCard()
{
    scrollTo("showModelCard");
}

void SettingsWindow::showUpdateCard()
{
    scrollTo("showUpdateCard");
}

void SettingsWindow::showFirstRunCard()
{
    scrollTo("showFirstRunCard");
}

void SettingsWindow::scrollTo(const char *viewFunction)
{
    if (isExposed()) {
        if (QQuickItem *root = rootObject())
            QMetaObject::invokeMethod(root, viewFunction);
        return;
    }
    // A window that is only opening has not laid its cards out yet: scroll
    // once its first frame is on screen.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(
        this, &QQuickWindow::frameSwapped, this,
        [this, viewFunction, once] {
            disconnect(*once);
            if (QQuickItem *root = rootObject())
                QMetaObject::invokeMethod(root, viewFunction);
        },
        Qt::QueuedConnection);
}

} // namespace vesper
