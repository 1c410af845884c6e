pragma Singleton
import QtQuick

// Springs (response in seconds, damping fraction) as the durations and
// easing curves Qt Quick has, decided in one place.
QtObject {
    id: root
    readonly property int hover: 150
    readonly property int selection: 200
    readonly property int quick: 120

    function duration(response) { return Math.round(1200 * response) }
    function easing(damping) { return damping < 1 ? Easing.OutBack : Easing.OutCubic }
    // A lower damping fraction overshoots more.
    function overshoot(damping) { return damping < 1 ? 3.4 * (1 - damping) : 0 }

    // The named presets the screens share, as duration, curve and overshoot.
    readonly property MotionPreset microEase: MotionPreset { duration: 120 }
    readonly property MotionPreset quickEase: MotionPreset { duration: 150 }
    readonly property MotionPreset standardEase: MotionPreset { duration: 200 }
    // A change made without a curve of its own.
    readonly property MotionPreset standardChange: MotionPreset { duration: 350; type: Easing.InOutQuad }
    readonly property MotionPreset pressSpring: MotionPreset {
        duration: root.duration(0.3); type: root.easing(0.7); overshoot: root.overshoot(0.7)
    }
    readonly property MotionPreset settleSpring: MotionPreset {
        duration: root.duration(0.25); type: root.easing(0.9); overshoot: root.overshoot(0.9)
    }
}
