#pragma once
// The "Preview Cache" section of the General tab: how much disk space the folders' caches
// take, and a button that deletes them all. The size is measured on a utility thread each
// time the section comes on screen. Clearing first stops the open folder's preview work,
// deletes the cache root on a utility thread (only the application's own, see
// CacheStore::isClearableRoot), tells the memory caches, then measures again. Main thread.
#include <QWidget>
#include <functional>

class FilterToggleButton;
class ThemedLabel;

class PreviewCacheSettings : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // Stops preview work that writes into the caches, then calls proceed (at once or later,
        // on the main thread). Empty: nothing to stop.
        std::function<void(std::function<void()> proceed)> stopPreviewWork;
        // The caches were deleted: memory that mirrors them forgets them (main thread).
        std::function<void()> cachesCleared;
        // Blocking, on a utility thread. Empty: CacheStore::totalSize and CacheStore::clearCacheRoot.
        std::function<qint64()> measure;
        std::function<void()> deleteCaches;
    };

    explicit PreviewCacheSettings(Services services, QWidget* parent = nullptr);

    QString sizeText() const { return m_sizeText; }
    bool isClearing() const { return m_isClearing; }
    FilterToggleButton* clearButton() const { return m_button; }
    // The "Currently using …" line.
    QString usageLine() const;

    // Measures the caches again; sizeText changes when the number arrives.
    void refresh();
    // Deletes the caches (the button's action).
    void clear();

signals:
    void sizeTextChanged();
    void isClearingChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setSizeText(const QString& text);
    void setIsClearing(bool clearing);
    void refreshThen(std::function<void()> done);

    Services m_services;
    QString m_sizeText = QStringLiteral("Calculating\u2026");
    bool m_isClearing = false;
    quint64 m_latestWalk = 0; // the number of the size walk that may publish
    ThemedLabel* m_usage;
    FilterToggleButton* m_button;
};
