import QtQuick
import Zelk.Ui

// A text in the screens' monospaced family, the face of nearly every label.
PlainText {
    font.family: Theme.monoFamily
}
