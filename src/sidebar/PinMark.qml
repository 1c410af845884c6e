import QtQuick
import Zelk.Ui

Icon {
    objectName: "pinMark"
    name: "pin.fill"
    size: 9
    rotation: 45
    color: Theme.withAlpha(Theme.accentOrange, 0.6)
}
