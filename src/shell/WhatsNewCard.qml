import QtQuick
import Zelk.Shell

// Reached by its file from the root view, so that its types load only when
// there is something new to show.
WhatsNewView {
    releases: ContentViewModel.whatsNewReleases
    onDismiss: ContentViewModel.handleWhatsNewDismissed()
}
