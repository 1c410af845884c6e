import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui

// A confirmation with a red destructive button and Cancel; every way of
// closing it ends in `closed`.
Popup {
    id: root
    property string title
    property string message
    property string destructiveText
    signal confirmed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 300
    modal: true
    // Covers the window for readers while open.
    onVisibleChanged: ModalOverlays.setOpen(root, visible)
    dim: true
    closePolicy: Popup.CloseOnEscape
    focus: true
    padding: 20
    Overlay.modal: SheetDim {}
    background: SheetFrame {
        radius: 12
    }
    // The keys to its first stop, Cancel, as it opens, so the title and the
    // button are spoken; back to whoever opened it as it closes.
    onOpened: WindowKeys.open(contentItem, null)
    onClosed: WindowKeys.close(contentItem)

    // The pop-up's own item is the dialog a reader enters: it is named with
    // the title, and the content is no second dialog.
    Binding {
        target: root.contentItem.parent
        property: "Accessible.name"
        value: root.title
    }
    contentItem: ColumnLayout {
        spacing: 12
        PlainText {
            objectName: "confirmTitle"
            Layout.fillWidth: true
            text: root.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.primaryLabel
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        PlainText {
            objectName: "confirmMessage"
            Layout.fillWidth: true
            text: root.message
            font: Theme.caption11
            color: Theme.secondaryLabel
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            DialogButton {
                objectName: "confirmCancel"
                text: qsTr("Cancel")
                textColor: Theme.primaryLabel
                fill: Theme.controlBackground
                onClicked: root.close()
            }
            DialogButton {
                objectName: "confirmDestructive"
                text: root.destructiveText
                textColor: "white"
                fill: Theme.statusRed
                onClicked: {
                    root.confirmed()
                    root.close()
                }
            }
        }
    }

    component DialogButton: Rectangle {
        id: button
        property string text
        property color textColor
        property color fill
        signal clicked()
        Layout.fillWidth: true
        implicitHeight: 30
        radius: 6
        color: fill
        PlainText {
            anchors.centerIn: parent
            text: button.text
            color: button.textColor
            font.pixelSize: 12
            font.weight: Font.Medium
            Accessible.ignored: true
        }
        Pressable {
            label: button.text
            ringRadius: 6
            onActivated: button.clicked()
        }
    }
}
