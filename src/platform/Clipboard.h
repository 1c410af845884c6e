#pragma once

#include <QMimeData>

#include <memory>

// The desktop's clipboard, written one whole item at a time: setting an item
// replaces everything that was there. Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setMimeData(std::unique_ptr<QMimeData> item) = 0;

    // The desktop's, for the whole process.
    static Clipboard& system();
};

// QClipboard of the running QGuiApplication.
class SystemClipboard final : public Clipboard {
public:
    void setMimeData(std::unique_ptr<QMimeData> item) override;
};

// Keeps the last item written and counts the writes.
class FakeClipboard final : public Clipboard {
public:
    void setMimeData(std::unique_ptr<QMimeData> item) override
    {
        current = std::move(item);
        ++writes;
    }

    std::unique_ptr<QMimeData> current;
    int writes = 0;
};
