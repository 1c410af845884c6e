pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Settings

// The appearance card: System, Light or Dark, stored and applied to every
// window at once.
Column {
    id: content
    readonly property AppearanceSettingsModel model: AppearanceSettingsModel {}

    spacing: Metrics.spaceM

    Text {
        text: qsTr("Choose how Zelk looks on your device.")
        font.pixelSize: Type.small
        color: Theme.secondaryLabel
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Row {
        objectName: "appearancePills"
        spacing: Metrics.spaceS
        Repeater {
            model: [AppearanceSettingsModel.System, AppearanceSettingsModel.Light, AppearanceSettingsModel.Dark]
            AppearancePill {
                required property int modelData
                objectName: "pill_" + content.model.label(modelData)
                text: content.model.label(modelData)
                symbol: content.model.symbol(modelData)
                isSelected: content.model.currentMode === modelData
                onClicked: content.model.selectMode(modelData)
            }
        }
    }
}
