import QtQuick
import Vesper.Overlay
import Vesper.Settings

// Wrong on purpose: properties that neither OverlayController (C++, in
// Vesper.Overlay) nor UpdateService (C++, below the windows, named in
// Vesper.Settings) has. qmllint must refuse both (check_qmllint_type_error).
Item {
    required property OverlayController controller
    required property UpdateService updateService

    readonly property string wrongState: controller.noSuchState
    readonly property string wrongRelease: updateService.noSuchRelease
}
