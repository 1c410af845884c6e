import QtQuick
import Zelk.Shell
import Zelk.Sidebar

// Reached by its file from the root view, so the main window's modules load
// once a session is found, not before the splash's first frame.
MainView {
    appState: AppState
}
