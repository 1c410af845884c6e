import QtQuick
import Zelk.Ui

// A banner's round button: 28 points, a 12-point white symbol, a hit area
// 8 points wider on every side.
IconButton {
    size: 28
    iconSize: 12
    hitInset: -8
    foreground: "white"
    ringColor: "white"
    // Off: faded, out of the Tab chain and deaf to clicks.
    opacity: enabled ? 1 : 0.4
}
