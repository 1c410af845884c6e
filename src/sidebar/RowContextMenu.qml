import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Sidebar

// A conversation row's menu, made when it opens and gone when it closes.
Menu {
    id: menu
    required property ConversationRowPresenter presenter
    required property bool hasOnClose
    readonly property bool showsClose: presenter.showsCloseEntry(hasOnClose)
    signal pinTriggered()
    signal closeTriggered()

    objectName: "rowContextMenu"
    onClosed: destroy()

    MenuItem {
        text: menu.presenter.pinMenuText
        // Heard with the row it acts on: "Pin Ben Demo".
        Accessible.name: qsTr("%1 %2").arg(text).arg(menu.presenter.displayName)
        IconSource { id: pinIcon; name: menu.presenter.pinMenuIcon; color: Theme.primaryLabel }
        icon.source: pinIcon.url
        onTriggered: menu.pinTriggered()
    }
    MenuSeparator {
        visible: menu.showsClose
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        objectName: "closeConversationItem"
        visible: menu.showsClose
        height: visible ? implicitHeight : 0
        text: qsTr("Close Conversation")
        Accessible.name: qsTr("Close Conversation %1").arg(menu.presenter.displayName)
        IconSource { id: closeIcon; name: "xmark.circle"; color: Theme.statusRed }
        icon.source: closeIcon.url
        palette.windowText: Theme.statusRed
        onTriggered: menu.closeTriggered()
    }
}
