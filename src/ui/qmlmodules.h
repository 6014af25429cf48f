#pragma once

#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace vesper {

/// Where Vesper's QML modules lie among the compiled-in resources
/// (vesper_ui_qml_module in src/ui/CMakeLists.txt): Vesper.Overlay in
/// Vesper/Overlay/ below it, Vesper.Settings in Vesper/Settings/. Qt 6.5
/// and later search it by themselves; Qt 6.4 is told by qmlModuleFile().
inline constexpr char kQmlModulesRoot[] = "qrc:/qt/qml";

/// Makes the QML modules importable by name in `engine` and returns the
/// address of `file` in the module `uri` ("Vesper.Overlay"). Qt 6.4 loads a
/// view from its file only, not by module and type name.
inline QUrl qmlModuleFile(QQmlEngine &engine, const QString &uri, const QString &file)
{
    const QString root = QLatin1String(kQmlModulesRoot);
    engine.addImportPath(root);
    QString folder = uri;
    folder.replace(QLatin1Char('.'), QLatin1Char('/'));
    return QUrl(root + QLatin1Char('/') + folder + QLatin1Char('/') + file);
}

} // namespace vesper
