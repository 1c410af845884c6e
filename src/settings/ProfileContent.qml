import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Settings

// The profile card: the avatar beside the name, the e-mail and Change
// Photo; a divider; the display name field, saved by Return alone.
Column {
    id: content
    property QtObject appState: null
    property SettingsPageModel page: null
    readonly property ProfileSettingsModel model: ProfileSettingsModel {}

    spacing: Metrics.spaceXL

    Component.onCompleted: {
        model.page = page
        model.appState = appState
        model.fillDisplayName()
    }

    Row {
        spacing: Metrics.spaceXL

        // A new token makes a new view, which fetches the picture again.
        Loader {
            id: avatarLoader
            objectName: "avatarLoader"
            anchors.verticalCenter: parent.verticalCenter
            width: 80
            height: 80
            property string token: content.model.avatarCacheToken
            onTokenChanged: {
                sourceComponent = null
                sourceComponent = avatarComponent
            }
            sourceComponent: avatarComponent
            // Bound from here, where the card's model is in scope.
            onLoaded: {
                const view = item as SettingsAvatarView
                view.imageUrl = Qt.binding(() => content.model.imageUrl)
                view.name = Qt.binding(() => content.model.avatarName)
                view.avatarGradient = Qt.binding(() => content.model.avatarGradient)
            }
        }
        Component {
            id: avatarComponent
            SettingsAvatarView {
                objectName: "profileAvatar"
                size: 80
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Metrics.spaceS
            Text {
                objectName: "profileName"
                text: content.model.nameText
                font.pixelSize: Type.subhead
                font.weight: Font.DemiBold
                color: Theme.primaryLabel
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "profileEmail"
                text: content.model.emailText
                font.family: Theme.monoFamily
                font.pixelSize: Type.body
                color: Theme.secondaryLabel
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            KeyButton {
                id: changePhoto
                objectName: "changePhotoButton"
                enabled: !content.model.isUploadingAvatar
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                padding: 0
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Change Photo")
                onClicked: picker.show()
                contentItem: Row {
                    spacing: Metrics.spaceXS
                    Item {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 11
                        height: 11
                        Icon {
                            anchors.fill: parent
                            visible: !content.model.isUploadingAvatar
                            name: "camera"
                            size: 11
                            color: Theme.accentOrange
                        }
                        Spinner {
                            objectName: "avatarSpinner"
                            anchors.centerIn: parent
                            visible: content.model.isUploadingAvatar
                            size: 11
                            color: Theme.accentOrange
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Change Photo")
                        font.pixelSize: Type.footnote
                        font.weight: Font.Medium
                        font.underline: changePhoto.hovered || changePhoto.visualFocus
                        color: Theme.accentOrange
                    }
                }
                background: Item {}
            }
        }
    }

    Rectangle {
        width: content.width
        height: 1
        color: Theme.separatorLine
    }

    SettingsInputField {
        objectName: "displayNameField"
        width: content.width
        label: qsTr("Display Name")
        placeholder: qsTr("Your display name")
        text: content.model.displayName
        isLoading: content.model.isUpdatingName
        onTextChanged: content.model.displayName = text
        onSubmit: content.model.updateDisplayName()
    }

    // A new dialog each time, which opens itself and keeps no selection, so
    // each accepted choice is a new upload.
    Loader {
        id: picker
        function show() {
            setSource("", {})
            setSource("qrc:/qt/qml/Zelk/Ui/PhotoPicker.qml", {
                "nameFilters": content.model.imageNameFilters
            })
        }
        Connections {
            target: picker.item
            ignoreUnknownSignals: true
            function onChosen(file) {
                content.model.uploadAvatar(file)
            }
        }
    }
}
