import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Feedback

// The feedback sheet, modal over the window, made anew for each showing.
// Without the bound-component pragma: Qt 6.4's Loader gives the sheet a
// context of its own, which a bound component refuses (the sidebar, bound,
// could not show it).
Popup {
    id: sheet
    // A QImage; undefined for none.
    property var screenshot
    property QtObject appState: null

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    height: 520
    padding: 0
    modal: true
    // Covers the window for readers while open.
    onVisibleChanged: ModalOverlays.setOpen(sheet, visible)
    // Takes the keys while open; nothing behind the sheet gets them.
    focus: true
    dim: true
    closePolicy: Popup.CloseOnEscape
    Overlay.modal: SheetDim {}
    background: SheetFrame {}
    // A layer of keys, as a confirmation is: however it closes, the keys go
    // back to whoever opened it.
    onOpened: WindowKeys.open(contentItem, ((contentItem as Loader).item as FeedbackView)?.firstStop ?? null)
    onClosed: WindowKeys.close(contentItem)
    // The pop-up's own item is the dialog a reader enters: named with the
    // title, and the sheet inside it is no second dialog.
    Binding {
        target: sheet.contentItem.parent
        property: "Accessible.name"
        value: qsTr("Send Feedback")
    }
    contentItem: Loader {
        active: sheet.visible
        focus: true
        // Handed over on load rather than bound from inside the component,
        // which would need it bound.
        sourceComponent: FeedbackView {}
        onLoaded: {
            const view = item as FeedbackView
            view.screenshot = sheet.screenshot
            view.appState = sheet.appState
            view.dismiss.connect(sheet.close)
        }
    }
}
