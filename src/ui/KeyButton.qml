import QtQuick
import QtQuick.Controls

// A button that Return and Enter press as well as Space, as every other
// control of the client answers them: Qt's own button takes Space alone.
AbstractButton {
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
