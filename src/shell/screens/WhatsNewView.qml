pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Shell

// The releases not seen yet, over a dimmed window; only "GOT IT" closes it.
// Modal: the keys stay on it until it closes.
ModalScope {
    id: root
    holdsKeys: true
    // Releases in the reply's JSON shape, newest first.
    property var releases: []
    property WhatsNewViewModel viewModel: WhatsNewViewModel { releases: root.releases }
    signal dismiss()
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("What's New")

    // The only way on: Return closes the card.
    first: gotItPress

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)
    }
    // Clicks on the backdrop do nothing.
    MouseArea { anchors.fill: parent; hoverEnabled: true }

    Item {
        id: card
        objectName: "whatsNewCard"
        anchors.centerIn: parent
        width: 380
        height: cardColumn.height

        SoftShadow {
            anchors.fill: parent
            anchors.topMargin: Metrics.spaceS
            anchors.bottomMargin: -8
            radius: Metrics.radiusXL
            blur: 20
            color: Qt.rgba(0, 0, 0, 0.2)
        }
        Rectangle {
            anchors.fill: parent
            radius: Metrics.radiusXL
            color: Theme.windowBackground
            border.width: 1
            border.color: Theme.separatorLine
        }

        Column {
            id: cardColumn
            width: parent.width

            Column {
                width: parent.width
                topPadding: Metrics.space3XL
                bottomPadding: Metrics.spaceL
                spacing: Metrics.spaceS
                MonoText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("WHAT'S NEW")
                    color: Theme.primaryLabel
                    font.pixelSize: Type.body
                    font.bold: true
                }
                Rectangle {
                    objectName: "versionBadge"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: root.viewModel.showsBadge
                    width: badge.implicitWidth + 16
                    height: badge.implicitHeight + 6
                    radius: Metrics.radiusS
                    color: Theme.withAlpha(Theme.accentOrange, 0.1)
                    MonoText {
                        id: badge
                        anchors.centerIn: parent
                        text: qsTr("v%1").arg(root.viewModel.headerVersion)
                        color: Theme.accentOrange
                        font.pixelSize: Type.footnote
                    }
                }
            }
            Rectangle { width: parent.width; height: 1; color: Theme.separatorLine }

            Flickable {
                id: list
                objectName: "releaseList"
                width: parent.width
                height: Math.min(320, releaseColumn.height)
                contentHeight: releaseColumn.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height
                // Rows scrolled out of the frame count as off screen.
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Release notes")

                Column {
                    id: releaseColumn
                    width: list.width
                    padding: Metrics.spaceXL
                    spacing: Metrics.spaceXL
                    Repeater {
                        model: root.viewModel.sections
                        Column {
                            id: release
                            required property var modelData
                            readonly property var section: modelData
                            width: releaseColumn.width - 40
                            spacing: Metrics.spaceM
                            Row {
                                visible: release.section.showsVersionRow
                                spacing: Metrics.spaceS
                                MonoText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("v%1").arg(release.section.version)
                                    color: Theme.primaryLabel
                                    font.pixelSize: Type.body
                                    font.bold: true
                                }
                                MonoText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: release.section.showsDate
                                    text: release.section.date
                                    color: Theme.secondaryLabel
                                    font.pixelSize: Type.footnote
                                }
                            }
                            Repeater {
                                model: release.section.groups
                                Column {
                                    id: group
                                    required property var modelData
                                    readonly property var entry: modelData
                                    width: release.width
                                    spacing: Metrics.spaceXS
                                    MonoText {
                                        text: group.entry.title
                                        color: group.entry.color
                                        font.pixelSize: Type.caption
                                        font.bold: true
                                    }
                                    Repeater {
                                        model: group.entry.items
                                        Item {
                                            id: bullet
                                            required property string modelData
                                            width: group.width
                                            height: itemText.implicitHeight
                                            Rectangle {
                                                y: 5
                                                width: 5
                                                height: 5
                                                radius: 2.5
                                                color: Qt.rgba(group.entry.color.r, group.entry.color.g, group.entry.color.b, 0.5)
                                            }
                                            PlainText {
                                                id: itemText
                                                x: 13
                                                width: parent.width - 13
                                                wrapMode: Text.Wrap
                                                text: bullet.modelData
                                                color: Theme.primaryLabel
                                                font.pixelSize: Type.small
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle { width: parent.width; height: 1; color: Theme.separatorLine }

            Item {
                width: parent.width
                height: button.height + 40
                Rectangle {
                    id: button
                    objectName: "gotItButton"
                    x: 20
                    y: 20
                    width: parent.width - 40
                    height: gotIt.implicitHeight + 20
                    radius: Metrics.radiusSM
                    color: Theme.accentOrange
                    scale: gotItPress.containsMouse ? 1.02 : 1.0
                    Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                    MonoText {
                        id: gotIt
                        anchors.centerIn: parent
                        Accessible.ignored: true
                        text: qsTr("GOT IT")
                        color: "white"
                        font.pixelSize: Type.small
                        font.bold: true
                    }
                    Pressable {
                        id: gotItPress
                        label: gotIt.text
                        ringRadius: Metrics.radiusSM + 3
                        onActivated: root.dismiss()
                    }
                }
            }
        }
    }
}
