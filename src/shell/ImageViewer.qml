import QtQuick
import Zelk.Shell
import Zelk.Message

// Reached by its file from the root view: the message modules load with the
// first attachment opened, not before the first frame.
ImageViewerOverlay {
    objectName: "imageViewerOverlay"
    attachment: ({ id: ContentViewModel.viewerAttachmentId, url: ContentViewModel.viewerUrl,
                   filename: ContentViewModel.viewerFilename })
    isShown: ContentViewModel.isViewingAttachment
    onDismiss: ContentViewModel.closeAttachmentViewer()
}
