import QtQuick
import QtQuick.Controls
import Zelk.Ui

// The whole window for a person who belongs to no workspace: a name and
// the button that creates the first one. The name and the progress live in
// the window's model, so a failed attempt leaves the typed name in place.
Rectangle {
    id: root
    objectName: "noOrganization"

    property bool isCreating: false
    property string newOrgName: ""
    property bool canCreate: false
    property bool dimmed: true

    signal nameEdited(string name)
    // The button and Return in the field.
    signal create

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: welcome.text

    Component.onCompleted: field.forceActiveFocus()

    Column {
        anchors.centerIn: parent
        width: Math.min(400, parent.width - 2 * Metrics.spaceXL)
        spacing: 24

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            MonoText {
                id: welcome
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("WELCOME_TO_ZELK")
                font.pixelSize: 24
                font.bold: true
                font.letterSpacing: 4
                color: Theme.primaryLabel
            }
            MonoText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("CREATE_ORGANIZATION_TO_START")
                font.pixelSize: 13
                color: Theme.secondaryLabel
            }
        }

        Column {
            width: parent.width
            spacing: 16

            Rectangle {
                width: parent.width
                height: Math.max(prompt.implicitHeight, field.implicitHeight)
                color: Theme.windowBackground
                border.color: Theme.separatorLine
                border.width: 1

                Rectangle {
                    id: promptBox
                    x: 1
                    y: 1
                    width: prompt.implicitWidth + 2 * 12
                    height: parent.height - 2
                    color: Theme.controlBackground

                    MonoText {
                        id: prompt
                        anchors.centerIn: parent
                        topPadding: 14
                        bottomPadding: 14
                        text: "NAME://"
                        font.pixelSize: 13
                        color: Theme.secondaryLabel
                        Accessible.ignored: true
                    }
                }
                TextField {
                    id: field
                    objectName: "organizationName"
                    anchors.left: promptBox.right
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 14
                    bottomPadding: 14
                    background: null
                    text: root.newOrgName
                    placeholderText: qsTr("ORGANIZATION_NAME")
                    placeholderTextColor: Theme.secondaryLabel
                    color: Theme.primaryLabel
                    font.family: Theme.monoFamily
                    font.pixelSize: 13
                    selectByMouse: true
                    Accessible.name: qsTr("ORGANIZATION_NAME")
                    onTextEdited: root.nameEdited(text)
                    onAccepted: root.create()
                }
            }

            Rectangle {
                id: button
                objectName: "createOrganization"
                width: parent.width
                height: buttonLabel.implicitHeight + 2 * 16
                color: Theme.accentOrange
                enabled: root.canCreate
                opacity: root.dimmed ? 0.5 : 1

                MonoText {
                    id: buttonLabel
                    anchors.centerIn: parent
                    visible: !root.isCreating
                    text: qsTr("[ CREATE_ORGANIZATION ]")
                    font.pixelSize: 13
                    font.bold: true
                    font.letterSpacing: 1
                    color: "white"
                    Accessible.ignored: true
                }
                Spinner {
                    objectName: "creatingSpinner"
                    anchors.centerIn: parent
                    visible: root.isCreating
                    color: "white"
                    size: 16
                    scale: 0.8
                }
                Pressable {
                    label: buttonLabel.text
                    onActivated: root.create()
                }
            }
        }
    }
}
