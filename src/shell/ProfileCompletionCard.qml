import QtQuick
import Zelk.Shell

// Reached by its file from the root view, so that its types load only for
// a profile that needs completing.
ProfileCompletionView {
    viewModel: ContentViewModel.newProfileCompletionViewModel()
    onComplete: ContentViewModel.handleProfileCompleted()
}
