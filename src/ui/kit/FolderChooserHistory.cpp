/*
 * Keeps one list and a position in it: visiting cuts the list after the position, while Back and
 * Forward only move the position.
 */
#include "ui/kit/FolderChooserHistory.h"

void FolderChooserHistory::visit(const QString& folder)
{
    if (current() == folder)
        return;
    // Before the first visit m_at is -1, so this empties the list; with A, B, C and B shown,
    // visiting D leaves A, B, D.
    m_trail.resize(m_at + 1);
    m_trail << folder;
    m_at = m_trail.size() - 1;
}

void FolderChooserHistory::replaceCurrent(const QString& folder)
{
    if (m_at < 0) {
        visit(folder);
        return;
    }
    m_trail[m_at] = folder;
    // The same folder twice in a row would make Back show it again.
    if (m_at > 0 && m_trail.at(m_at - 1) == folder) {
        m_trail.removeAt(m_at);
        --m_at;
    } else if (m_at + 1 < m_trail.size() && m_trail.at(m_at + 1) == folder) {
        m_trail.removeAt(m_at + 1);
    }
}

std::optional<QString> FolderChooserHistory::back()
{
    if (!canGoBack())
        return std::nullopt;
    return m_trail.at(--m_at);
}

std::optional<QString> FolderChooserHistory::forward()
{
    if (!canGoForward())
        return std::nullopt;
    return m_trail.at(++m_at);
}
