pragma Singleton
import QtQuick

// The type scale: every text size and letter spacing of the screens, by name.
// A text takes its family from Theme (Theme.monoFamily for nearly all).
QtObject {
    readonly property int micro: 9
    readonly property int caption: 10
    readonly property int footnote: 11
    readonly property int small: 12
    readonly property int body: 13
    readonly property int callout: 14
    readonly property int subhead: 16
    readonly property int headline: 17
    readonly property int title3: 18
    readonly property int title2: 22
    readonly property int title1: 24
    readonly property int largeTitle: 28
    readonly property int display: 40

    // Letter spacing of upper-case labels, from a tag to the brand line.
    readonly property real trackingLabel: 1
    readonly property real trackingWide: 2
    readonly property real trackingWider: 3
    readonly property real trackingCode: 8
    readonly property real trackingBrand: 10
}
