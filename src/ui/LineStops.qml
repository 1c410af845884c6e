import QtQuick
import Zelk.Ui

// One Tab stop for a column of lines read one at a time: Tab enters at the
// line last read (else the first, or the newest for a chat), Up and Down
// walk the lines, Home and End reach the ends. Each line binds its
// `activeFocusOnTab` to `isStop(index)` and hands its keys to `step`.
QtObject {
    id: stops
    // The Repeater that makes the lines.
    required property Repeater lines
    // The line's property that holds the item its keys rest on (a text
    // inside it); empty for the line itself.
    property string keysAt
    // A chat is entered at its newest line until one is read.
    property bool fromEnd: false

    property int current: -1
    readonly property int count: lines.count
    readonly property int stop: current >= 0 && current < count ? current : (fromEnd ? count - 1 : 0)

    function isStop(index: int): bool { return index === stop }
    function keysOf(line: Item): Item { return keysAt.length > 0 ? line[keysAt] as Item : line }
    // Called by a line as it takes the keys.
    function reading(index: int) { current = index }
    // A new line (an answer) is where the next visit starts, unless the
    // person is reading one now.
    onCountChanged: {
        const line = stops.lines.itemAt(stops.current)
        if (!line || !stops.keysOf(line).activeFocus)
            stops.current = -1
    }

    // True when the key was one of the column's.
    function step(index: int, key: int): bool {
        let to = index
        if (key === Qt.Key_Up)
            to = index - 1
        else if (key === Qt.Key_Down)
            to = index + 1
        else if (key === Qt.Key_Home)
            to = 0
        else if (key === Qt.Key_End)
            to = count - 1
        else
            return false
        const line = lines.itemAt(Math.max(0, Math.min(count - 1, to)))
        if (line)
            WindowKeys.place(keysOf(line))
        return true
    }
}
