pragma Singleton
import QtQuick

// The spacing and corner-radius steps the screens lay out with. A one-off
// position (a margin that aligns with a drawing) stays a literal where it is.
QtObject {
    readonly property int spaceXXS: 4
    readonly property int spaceXS: 6
    readonly property int spaceS: 8
    readonly property int spaceSM: 10
    readonly property int spaceM: 12
    readonly property int spaceL: 16
    readonly property int spaceXL: 20
    readonly property int spaceXXL: 24
    readonly property int space3XL: 28
    readonly property int space4XL: 32

    readonly property int radiusXS: 2
    readonly property int radiusS: 4
    readonly property int radiusSM: 6
    readonly property int radiusM: 8
    readonly property int radiusL: 14
    readonly property int radiusXL: 16
    readonly property int radiusXXL: 20
    readonly property int radius3XL: 32
}
