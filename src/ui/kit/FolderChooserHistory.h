#pragma once
// The folders a chooser showed, as its Back and Forward buttons go through them: a folder shown
// anew cuts what lay ahead, going back and forward keeps it. A move can be taken back whole
// (the photographer stopped waiting for its drive). Plain value; main thread.
#include <QString>
#include <QStringList>
#include <optional>

class FolderChooserHistory {
public:
    // A folder shown by a move other than Back and Forward; the same folder again adds nothing.
    void visit(const QString& folder);
    // The shown folder replaced in place (the start folder gave way to the one above it).
    void replaceCurrent(const QString& folder);
    // Steps back or forward and answers the folder there; nullopt (and no step) at an end.
    std::optional<QString> back();
    std::optional<QString> forward();

    bool canGoBack() const { return m_at > 0; }
    bool canGoForward() const { return m_at >= 0 && m_at + 1 < m_trail.size(); }
    // The folder shown; empty before the first visit.
    QString current() const { return m_at >= 0 ? m_trail.at(m_at) : QString(); }
    QStringList trail() const { return m_trail; }

    bool operator==(const FolderChooserHistory&) const = default;

private:
    QStringList m_trail;
    qsizetype m_at = -1;
};
