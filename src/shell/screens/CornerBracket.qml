import QtQuick
import Zelk.Ui

// An L of two bars; `rotation` turns it clockwise about its centre, so 0 has
// the corner at the top left, 90 at the top right.
Item {
    width: 24
    height: 24
    Rectangle { width: 24; height: 2; color: Theme.primaryLabel }
    Rectangle { width: 2; height: 24; color: Theme.primaryLabel }
}
