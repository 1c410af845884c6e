pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Shell

// Onboarding for a profile without a name or an avatar.
Rectangle {
    id: root
    property ProfileCompletionViewModel viewModel: ProfileCompletionViewModel {}
    // The profile is saved.
    signal complete()

    property real contentOpacity: 0
    property real contentOffset: 20

    color: Theme.windowBackground

    Connections {
        target: root.viewModel
        function onCompleted() { root.complete() }
    }
    Component.onCompleted: {
        viewModel.appear()
        entrance.start()
        // The one thing to fill in: it has the focus from the start.
        nameField.forceActiveFocus()
    }
    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 100 }
        ParallelAnimation {
            NumberAnimation { target: root; property: "contentOpacity"; to: 1; duration: 500; easing.type: Easing.OutQuad }
            NumberAnimation { target: root; property: "contentOffset"; to: 0; duration: 500; easing.type: Easing.OutQuad }
        }
    }

    // An overlay: nothing below takes the clicks.
    MouseArea { anchors.fill: parent; hoverEnabled: true }

    // A new dialog each time, which opens itself.
    Loader {
        id: picker
        function show() {
            setSource("", {})
            setSource("qrc:/qt/qml/Zelk/Ui/PhotoPicker.qml", {
                "nameFilters": root.viewModel.photoNameFilters
            })
        }
        Connections {
            target: picker.item
            ignoreUnknownSignals: true
            function onChosen(file) { root.viewModel.pickPhoto(file) }
        }
    }

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(400, root.width - 80)
        // Closer near the minimum window height, so the error line still fits.
        spacing: root.height < 720 ? Metrics.spaceXL : Metrics.space4XL
        opacity: root.contentOpacity
        transform: Translate { y: root.contentOffset }

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 60
            height: 60
            SoftShadow {
                anchors.fill: parent
                radius: Metrics.radiusL
                blur: 20
                color: Theme.withAlpha(Theme.accentOrange, 0.3)
            }
            SoftShadow {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 6
                width: 48
                height: 48
                radius: Metrics.radiusL
                blur: 12
                color: Theme.withAlpha(Theme.accentOrange, 0.3)
            }
            CornerGradientTile {
                objectName: "logoTile"
                anchors.centerIn: parent
                width: 48
                height: 48
                radius: Metrics.radiusL
                startColor: Theme.accentOrange
                endColor: Theme.withAlpha(Theme.accentOrange, 0.8)
                MonoText {
                    anchors.centerIn: parent
                    Accessible.ignored: true
                    text: qsTr("ZELK").charAt(0)
                    color: "white"
                    font.pixelSize: Type.title1
                    font.weight: Font.Black
                }
            }
        }

        Column {
            width: parent.width
            spacing: Metrics.spaceS
            MonoText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("SET UP YOUR PROFILE")
                color: Theme.primaryLabel
                font.pixelSize: Type.title3
                font.bold: true
                font.letterSpacing: Type.trackingWider
            }
            MonoText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Your name and photo help your team recognize you")
                color: Theme.secondaryLabel
                font.pixelSize: Type.body
            }
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: Metrics.spaceL

            Item {
                id: preview
                objectName: "avatarPreview"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 100
                height: 100
                readonly property bool showsPhoto: root.viewModel.usePhoto && root.viewModel.hasPhotoData

                SoftShadow {
                    anchors.fill: parent
                    anchors.topMargin: Metrics.spaceXXS
                    anchors.bottomMargin: -4
                    radius: 50
                    blur: 8
                    color: Qt.rgba(0, 0, 0, 0.1)
                }
                // Turned so the vertical gradient runs from the top leading corner.
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    visible: !preview.showsPhoto
                    rotation: -45
                    antialiasing: true
                    gradient: Gradient {
                        GradientStop {
                            position: 0.0
                            color: Theme.gradientStart(root.viewModel.selectedGradient)
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                        }
                        GradientStop {
                            position: 1.0
                            color: Theme.gradientEnd(root.viewModel.selectedGradient)
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                        }
                    }
                }
                MonoText {
                    objectName: "initials"
                    anchors.centerIn: parent
                    visible: !preview.showsPhoto
                    text: root.viewModel.initials
                    color: "white"
                    font.pixelSize: Type.display
                    font.bold: true
                }
                Image {
                    anchors.fill: parent
                    visible: preview.showsPhoto
                    source: root.viewModel.photoPreview
                    fillMode: Image.PreserveAspectCrop
                    smooth: true
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    visible: root.viewModel.usePhoto
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.separatorLine
                }
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !root.viewModel.usePhoto
                spacing: Metrics.spaceSM
                Repeater {
                    model: root.viewModel.gradientNames
                    Item {
                        id: swatch
                        required property string modelData
                        readonly property bool selected: modelData === root.viewModel.selectedGradient
                        width: 32
                        height: 32
                        scale: selected ? 1.1 : 1
                        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            rotation: -45
                            antialiasing: true
                            gradient: Gradient {
                                GradientStop { position: 0.0; color: Theme.gradientStart(swatch.modelData) }
                                GradientStop { position: 1.0; color: Theme.gradientEnd(swatch.modelData) }
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 1
                            radius: width / 2
                            visible: parent.selected
                            color: "transparent"
                            border.width: 2.5
                            border.color: "white"
                        }
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -0.75
                            radius: width / 2
                            visible: parent.selected
                            color: "transparent"
                            border.width: 1.5
                            border.color: Theme.primaryLabel
                        }
                        Pressable {
                            role: Accessible.RadioButton
                            label: swatch.modelData
                            checked: swatch.selected
                            ringRadius: width / 2 + 3
                            onActivated: root.viewModel.selectedGradient = swatch.modelData
                        }
                    }
                }
            }

            MonoText {
                objectName: "modeButton"
                anchors.horizontalCenter: parent.horizontalCenter
                Accessible.ignored: true
                text: root.viewModel.usePhoto ? qsTr("USE INITIALS INSTEAD") : qsTr("UPLOAD PHOTO INSTEAD")
                color: Theme.accentOrange
                font.pixelSize: Type.caption
                font.weight: Font.Medium
                font.letterSpacing: Type.trackingLabel
                Pressable {
                    anchors.margins: -4
                    label: parent.text
                    onActivated: root.viewModel.usePhoto ? root.viewModel.useInitials() : picker.show()
                }
            }
        }

        Column {
            width: parent.width
            spacing: Metrics.spaceXS
            Row {
                spacing: Metrics.spaceXS
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "person"
                    size: 11
                    color: Theme.secondaryLabel
                }
                MonoText {
                    id: nameLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("FULL NAME")
                    color: Theme.secondaryLabel
                    font.pixelSize: Type.caption
                    font.weight: Font.Medium
                    font.letterSpacing: Type.trackingLabel
                }
            }
            Rectangle {
                width: parent.width
                height: nameField.implicitHeight + 24
                radius: Metrics.radiusS
                color: Theme.controlBackground
                border.width: nameField.activeFocus ? 2 : 1
                border.color: nameField.activeFocus ? Theme.primaryLabel : Theme.separatorLine
                TextInput {
                    id: nameField
                    objectName: "nameField"
                    activeFocusOnTab: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: nameLabel.text
                    Accessible.description: nameField.length > 0 ? nameField.text : namePlaceholder.text
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    clip: true
                    color: Theme.primaryLabel
                    selectionColor: Theme.accentOrange
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.body
                    text: root.viewModel.displayName
                    onTextEdited: root.viewModel.displayName = text
                    onAccepted: root.viewModel.submit()
                    Text {
                        id: namePlaceholder
                        anchors.fill: parent
                        visible: nameField.text.length === 0
                        text: qsTr("Your full name")
                        color: Theme.secondaryLabel
                        opacity: 0.6
                        font: nameField.font
                    }
                }
            }
        }

        MonoText {
            objectName: "errorLine"
            width: parent.width
            visible: root.viewModel.hasError
            wrapMode: Text.Wrap
            text: root.viewModel.errorMessage
            color: Theme.statusRed
            font.pixelSize: Type.footnote
        }

        Rectangle {
            objectName: "continueButton"
            width: parent.width
            height: 44
            radius: Metrics.radiusSM
            color: root.viewModel.isFormValid
                   ? Theme.accentOrange
                   : Qt.rgba(Theme.secondaryLabel.r, Theme.secondaryLabel.g, Theme.secondaryLabel.b, Theme.secondaryLabel.a * 0.3)
            Spinner {
                anchors.centerIn: parent
                visible: root.viewModel.isSaving
                size: 14
                color: "white"
            }
            MonoText {
                id: continueLabel
                anchors.centerIn: parent
                visible: !root.viewModel.isSaving
                Accessible.ignored: true
                text: qsTr("CONTINUE")
                color: "white"
                font.pixelSize: Type.body
                font.bold: true
                font.letterSpacing: Type.trackingWide
            }
            Pressable {
                enabled: root.viewModel.isFormValid
                label: continueLabel.text
                ringRadius: Metrics.radiusSM + 3
                onActivated: root.viewModel.save()
            }
        }
    }
}
