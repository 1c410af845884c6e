import QtQuick
import Zelk.Ui

// What lies behind a modal sheet, dimmed: stronger in dark, where the
// sheet's own fill is close to the window's.
Rectangle {
    objectName: "sheetDim"
    color: Qt.rgba(0, 0, 0, Theme.isDark ? 0.55 : 0.3)
}
