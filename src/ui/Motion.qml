pragma Singleton
import QtQuick

// Springs (response in seconds, damping fraction) as the durations and
// easing curves Qt Quick has, decided in one place.
QtObject {
    readonly property int hover: 150
    readonly property int selection: 200
    readonly property int quick: 120

    function duration(response) { return Math.round(1200 * response) }
    function easing(damping) { return damping < 1 ? Easing.OutBack : Easing.OutCubic }
    // A lower damping fraction overshoots more.
    function overshoot(damping) { return damping < 1 ? 3.4 * (1 - damping) : 0 }
}
