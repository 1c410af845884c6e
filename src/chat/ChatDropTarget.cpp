/*
 * Hands dropped local files to the view model for staging; without a view model a drop stages
 * nothing.
 */
#include "ChatDropTarget.h"

#include <algorithm>

void ChatDropTarget::setViewModel(ChatViewModel* viewModel)
{
    if (m_viewModel == viewModel)
        return;
    m_viewModel = viewModel;
    Q_EMIT viewModelChanged();
}

bool ChatDropTarget::acceptsDrag(const QList<QUrl>& urls)
{
    // One local file among other addresses is enough; an empty list gives false.
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool ChatDropTarget::handleDrop(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        handleFileDrop(url);
    return true;
}

void ChatDropTarget::handleFileDrop(const QUrl& url)
{
    if (m_viewModel && url.isLocalFile())
        m_viewModel->stageFile(url);
}
