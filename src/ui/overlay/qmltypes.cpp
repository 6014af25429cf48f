#include "ui/overlay/qmltypes.h"

#include "ui/overlay/blobcanvas.h"
#include "ui/overlay/overlaycontroller.h"

#include <QQmlEngine>

#include <mutex>

namespace vesper {

void registerQmlTypes()
{
    static std::once_flag once;
    std::call_once(
        once, [] { qmlRegisterTypesAndRevisions<BlobCanvas, OverlayController>("Vesper", 1); });
}

} // namespace vesper
