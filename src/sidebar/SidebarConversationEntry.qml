pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// One listed conversation: its row, and while it is pinned a drag source and
// drop target, so dropping one pinned row on another reorders the pins. The
// drag is the desktop's own: other applications receive the id as text.
// The keyboard's focus passes through to the row.
FocusScope {
    id: entry
    required property ConversationRowPresenter presenter
    property bool isSelected: false
    property bool isOnline: false
    property bool hasOnClose: false
    property bool pooled: false
    property list<string> pinnedIds
    readonly property bool isPinned: presenter.isPinned
    readonly property bool isDragSource: isPinned && dragHandler.enabled
    readonly property bool isDropTarget: isPinned && dropArea.enabled
    readonly property var dragMimeData: dragSource.Drag.mimeData
    readonly property url dragImage: dragSource.Drag.imageSource
    signal select()
    signal togglePin()
    signal closeRequested()
    signal reorderPins(var conversationIds)
    signal dragStarted()

    implicitHeight: row.implicitHeight

    function handleDrop(texts): bool { return dropModel.handleDrop(texts) }
    function openMenu() { row.openKeyboardMenu() }

    SidebarEntryModel {
        id: dropModel
        conversationId: entry.presenter.conversationId
        pinnedIds: entry.pinnedIds
        onReorderPins: (conversationIds) => entry.reorderPins(conversationIds)
    }

    AnimatedConversationRow {
        id: row
        objectName: "conversationRow"
        width: entry.width
        focus: true
        presenter: entry.presenter
        isSelected: entry.isSelected
        isOnline: entry.isOnline
        hasOnClose: entry.hasOnClose
        pooled: entry.pooled
        onTap: entry.select()
        onPin: entry.togglePin()
        onCloseRequested: entry.closeRequested()
    }

    // Carries the drag; the row itself stays where it is.
    Item {
        id: dragSource
        anchors.fill: parent
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.MoveAction
        Drag.mimeData: ({ "text/plain": entry.presenter.conversationId })
        Drag.onDragStarted: entry.dragStarted()
        Drag.onDragFinished: dragSource.Drag.active = false
    }
    DragHandler {
        id: dragHandler
        target: null
        enabled: entry.isPinned
        onActiveChanged: {
            if (!active)
                return
            // The picture first: the desktop takes it when the drag starts.
            preview.grabToImage((result) => {
                dragSource.Drag.imageSource = result.url
                dragSource.Drag.active = true
            })
        }
    }
    // No highlight while something hovers: only the drop counts.
    DropArea {
        id: dropArea
        anchors.fill: parent
        enabled: entry.isPinned
        keys: ["text/plain"]
        onDropped: (drop) => {
            if (entry.handleDrop(drop.hasText ? [drop.text] : []))
                drop.accept(Qt.MoveAction)
            else
                drop.accepted = false
        }
    }

    // What follows the pointer: the name on a translucent plate. Laid out
    // beside the list, whose clip keeps it out of sight.
    Rectangle {
        id: preview
        x: -width - 1000
        width: previewName.implicitWidth + 16
        height: previewName.implicitHeight + 16
        radius: 8
        color: Theme.withAlpha(Theme.windowBackground, 0.72)
        border.width: 0.5
        border.color: Theme.separatorLine
        visible: entry.isPinned
        Accessible.ignored: true
        Text {
            id: previewName
            x: 8
            y: 8
            text: entry.presenter.displayName
            font: Theme.body14Medium
            color: Theme.primaryLabel
        }
    }
}
