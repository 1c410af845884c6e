import QtQuick

// One shared animation: a duration in milliseconds, an easing curve and its
// overshoot (springs are approximated as overshooting curves).
QtObject {
    property int duration: 200
    property int type: Easing.OutCubic
    property real overshoot: 0
}
