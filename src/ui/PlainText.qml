import QtQuick

// A text a person reads. Screen readers get it as static text saying what it
// shows; set Accessible.ignored on one that only decorates or repeats what
// its parent already says.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
