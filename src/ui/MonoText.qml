import QtQuick
import Zelk.Ui

// A text in the screens' monospaced family, the face of nearly every label.
Text {
    font.family: Theme.monoFamily
}
