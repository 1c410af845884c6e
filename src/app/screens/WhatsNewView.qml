import QtQuick
import Zelk.Screens

// The releases not seen yet, over a dimmed window; only "GOT IT" closes it.
Item {
    id: root
    // Releases in the reply's JSON shape, newest first.
    property var releases: []
    property WhatsNewViewModel viewModel: WhatsNewViewModel { releases: root.releases }
    signal dismiss()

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
            anchors.topMargin: 8
            anchors.bottomMargin: -8
            radius: 16
            blur: 20
            color: Qt.rgba(0, 0, 0, 0.2)
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Theme.windowBackground
            border.width: 1
            border.color: Theme.separatorLine
        }

        Column {
            id: cardColumn
            width: parent.width

            Column {
                width: parent.width
                topPadding: 28
                bottomPadding: 16
                spacing: 8
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("WHAT'S NEW")
                    color: Theme.primaryLabel
                    font.family: Theme.monoFamily
                    font.pixelSize: 13
                    font.bold: true
                }
                Rectangle {
                    objectName: "versionBadge"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: root.viewModel.showsBadge
                    width: badge.implicitWidth + 16
                    height: badge.implicitHeight + 6
                    radius: 4
                    color: Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b, 0.1)
                    Text {
                        id: badge
                        anchors.centerIn: parent
                        text: qsTr("v%1").arg(root.viewModel.headerVersion)
                        color: Theme.accentOrange
                        font.family: Theme.monoFamily
                        font.pixelSize: 11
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

                Column {
                    id: releaseColumn
                    width: list.width
                    padding: 20
                    spacing: 20
                    Repeater {
                        model: root.viewModel.sections
                        Column {
                            id: release
                            readonly property var section: modelData
                            width: releaseColumn.width - 40
                            spacing: 12
                            Row {
                                visible: release.section.showsVersionRow
                                spacing: 8
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("v%1").arg(release.section.version)
                                    color: Theme.primaryLabel
                                    font.family: Theme.monoFamily
                                    font.pixelSize: 13
                                    font.bold: true
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: release.section.showsDate
                                    text: release.section.date
                                    color: Theme.secondaryLabel
                                    font.family: Theme.monoFamily
                                    font.pixelSize: 11
                                }
                            }
                            Repeater {
                                model: release.section.groups
                                Column {
                                    id: group
                                    readonly property var entry: modelData
                                    width: release.width
                                    spacing: 6
                                    Text {
                                        text: group.entry.title
                                        color: group.entry.color
                                        font.family: Theme.monoFamily
                                        font.pixelSize: 10
                                        font.bold: true
                                    }
                                    Repeater {
                                        model: group.entry.items
                                        Item {
                                            width: group.width
                                            height: itemText.implicitHeight
                                            Rectangle {
                                                y: 5
                                                width: 5
                                                height: 5
                                                radius: 2.5
                                                color: Qt.rgba(group.entry.color.r, group.entry.color.g, group.entry.color.b, 0.5)
                                            }
                                            Text {
                                                id: itemText
                                                x: 13
                                                width: parent.width - 13
                                                wrapMode: Text.Wrap
                                                text: modelData
                                                color: Theme.primaryLabel
                                                font.pixelSize: 12
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // The scroll indicator, shown while the list is taller than its frame.
            Item {
                width: parent.width
                height: 0
                Rectangle {
                    objectName: "scrollIndicator"
                    visible: list.contentHeight > list.height
                    x: parent.width - 6
                    y: -list.height + list.visibleArea.yPosition * list.height + 2
                    width: 3
                    height: list.visibleArea.heightRatio * list.height - 4
                    radius: 1.5
                    color: Theme.secondaryLabel
                    opacity: 0.5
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
                    radius: 6
                    color: Theme.accentOrange
                    scale: buttonArea.containsMouse ? 1.02 : 1.0
                    Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                    Text {
                        id: gotIt
                        anchors.centerIn: parent
                        text: qsTr("GOT IT")
                        color: "white"
                        font.family: Theme.monoFamily
                        font.pixelSize: 12
                        font.bold: true
                    }
                    MouseArea {
                        id: buttonArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.dismiss()
                    }
                }
            }
        }
    }
}
