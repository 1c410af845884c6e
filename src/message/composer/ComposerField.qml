import QtQuick
import QtQuick.Controls.Basic
import Zelk.Ui
import Zelk.Message

// The composer's text area: Return sends, Shift+Return breaks the line, a
// paste or drop of pictures and videos hands the files on, and it grows
// from one line to five before it scrolls (without scroll bars).
//
// `text` is bound by the owner; the field reports its own edits through
// textEdited() and never lets a late binding overwrite a newer edit.
Item {
    id: root
    property string text
    property string placeholder: ComposerStrings.placeholder
    readonly property bool isFocused: area.activeFocus
    readonly property TextArea textArea: area

    signal submit()
    signal fileDrop(url url)
    signal pasteImage(var image)
    signal textEdited(string text)

    implicitHeight: controller.composerHeight(metrics.height, area.contentHeight)
    implicitWidth: 200

    onTextChanged: push()
    // A newly shown composer takes the keyboard, unless they were just
    // handed to a control on purpose (the settings button as settings close);
    // it is where the keys rest when theirs goes.
    Component.onCompleted: {
        push()
        WindowKeys.take(area)
        WindowKeys.setHome(area, 0)
    }

    function push() {
        const next = controller.textToPush(root.text, area.text)
        if (next === undefined)
            return
        const start = area.selectionStart
        const end = area.selectionEnd
        area.pushing = true
        area.shownText = next
        area.text = next
        area.pushing = false
        area.select(Math.min(start, next.length), Math.min(end, next.length))
    }

    ComposerFieldController {
        id: controller
        onFileDropped: url => root.fileDrop(url)
        onImagePasted: image => root.pasteImage(image)
        onEdited: text => root.textEdited(text)
    }
    FontMetrics { id: metrics; font: area.font }
    EmojiFontHighlighter { document: area.textDocument }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        TextArea.flickable: TextArea {
            id: area
            objectName: "composerTextArea"
            property bool pushing: false
            property string shownText
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font: Theme.body14
            color: Theme.primaryLabel
            selectionColor: Theme.withAlpha(Theme.accentOrange, 0.35)
            selectedTextColor: Theme.primaryLabel
            selectByMouse: true
            leftPadding: 0
            rightPadding: 0
            topPadding: 3
            bottomPadding: 3
            background: null
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("Message input")
            // The draft when there is one (readers miss a field's text on
            // their first read), else the hint in words.
            Accessible.description: area.text.length > 0 ? area.text : UiKit.spokenLabel(root.placeholder)
            // The area hands its placeholder to readers as the description
            // when they attach, over the binding above: it holds the hint
            // in words, "TYPE_MESSAGE..." would be read "dot dot dot", and
            // the drawn one is below.
            placeholderText: UiKit.spokenLabel(root.placeholder)
            placeholderTextColor: "transparent"

            Text {
                objectName: "composerPlaceholder"
                x: area.leftPadding
                y: area.topPadding
                width: area.width - area.leftPadding - area.rightPadding
                visible: area.length === 0 && area.preeditText.length === 0
                text: root.placeholder
                font: area.font
                color: Theme.secondaryLabel
                elide: Text.ElideRight
                Accessible.ignored: true
            }

            // The area repeats textChanged for the same text (on a select,
            // for one): only a new text is an edit.
            onTextChanged: {
                if (pushing || text === shownText)
                    return
                shownText = text
                controller.viewEdited(text)
            }

            Keys.onPressed: event => {
                const action = controller.keyAction(event.key, event.modifiers)
                if (action === ComposerFieldController.KeySubmit) {
                    event.accepted = true
                    root.submit()
                } else if (action === ComposerFieldController.KeyFocusNext) {
                    event.accepted = true
                    const next = area.nextItemInFocusChain(true)
                    if (next)
                        next.forceActiveFocus(Qt.TabFocusReason)
                } else if (action === ComposerFieldController.KeyFocusPrevious) {
                    event.accepted = true
                    const previous = area.nextItemInFocusChain(false)
                    if (previous)
                        previous.forceActiveFocus(Qt.BacktabFocusReason)
                } else if (action === ComposerFieldController.KeyNewline) {
                    event.accepted = true
                    if (area.selectedText.length > 0)
                        area.remove(area.selectionStart, area.selectionEnd)
                    area.insert(area.cursorPosition, "\n")
                } else if (event.matches(StandardKey.Paste)
                           || (event.key === Qt.Key_Insert && (event.modifiers & Qt.ShiftModifier))) {
                    event.accepted = true
                    if (!controller.pasteClipboard())
                        area.paste()
                }
            }
        }
    }

    // Pictures and videos become files; any other drop lands as text.
    DropArea {
        anchors.fill: parent
        onEntered: drag => {
            drag.accepted = (drag.hasUrls && controller.hasMediaFiles(drag.urls)) || drag.hasText
        }
        onDropped: drop => {
            if (drop.hasUrls && controller.dropFiles(drop.urls)) {
                drop.acceptProposedAction()
                Qt.callLater(area.forceActiveFocus)
            } else if (drop.hasText) {
                area.insert(area.positionAt(drop.x, drop.y + flick.contentY), drop.text)
                drop.acceptProposedAction()
            }
        }
    }
}
