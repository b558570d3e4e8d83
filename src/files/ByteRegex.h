#pragma once
// A compiled PCRE2 (8-bit) regular expression matched on raw bytes. Patterns work on the
// bytes as they are (no UTF mode): `\s` and `\d` are ASCII classes, and text outside a
// match is never touched. A compiled pattern may be shared by threads; matching allocates
// its own match data per call.
#include <QByteArray>
#include <memory>
#include <optional>
#include <vector>

class ByteRegex {
public:
    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;
        // Capture groups as [start, end) offsets; a group that did not take part is (-1, -1).
        std::vector<std::pair<qsizetype, qsizetype>> groups;

        qsizetype length() const { return end - start; }
        QByteArray captured(const QByteArray& text, size_t group) const;
    };

    // Compiles with the given PCRE2 options (0: case-sensitive, no flags). A pattern that does
    // not compile leaves the object invalid; every search on it then finds nothing.
    explicit ByteRegex(const QByteArray& pattern, quint32 options = 0);
    ~ByteRegex();
    ByteRegex(const ByteRegex&) = delete;
    ByteRegex& operator=(const ByteRegex&) = delete;
    ByteRegex(ByteRegex&&) noexcept;
    ByteRegex& operator=(ByteRegex&&) noexcept;

    bool isValid() const { return m_code != nullptr; }

    std::optional<Match> match(const QByteArray& text, qsizetype from = 0) const;
    std::vector<Match> matchAll(const QByteArray& text) const;
    bool contains(const QByteArray& text) const { return match(text).has_value(); }
    // The text with its first match replaced by `replacement` taken literally.
    QByteArray replaceFirst(const QByteArray& text, const QByteArray& replacement) const;
    // The text with every match removed.
    QByteArray removeAll(const QByteArray& text) const;

    // The literal text escaped so that it matches itself inside a pattern.
    static QByteArray escape(const QByteArray& literal);

private:
    struct Code;
    Code* m_code = nullptr;
};
