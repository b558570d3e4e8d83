/*
 * Wraps one compiled PCRE2 pattern and runs byte searches with it. match() does the searching:
 * matchAll() repeats it along the text, and replaceFirst() and removeAll() build new text from the
 * offsets found. The object owns its compiled code, which a move hands over.
 */
#include "files/ByteRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

// Keeps the PCRE2 type out of the header.
struct ByteRegex::Code {
    pcre2_code* code = nullptr;
};

// Group 0 is the whole match, since match() puts that pair in front, and group 1 is the first
// capture. `text` must be the text that was searched, as a match holds offsets only. An unknown or
// unset group gives an empty result.
QByteArray ByteRegex::Match::captured(const QByteArray& text, size_t group) const
{
    if (group >= groups.size() || groups[group].first < 0)
        return {};
    return text.mid(groups[group].first, groups[group].second - groups[group].first);
}

ByteRegex::ByteRegex(const QByteArray& pattern, quint32 options)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()), PCRE2_SIZE(pattern.size()),
                                     options, &error, &offset, nullptr);
    if (!code)
        return;
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // optional speed-up; the interpreter serves otherwise
    m_code = new Code{code};
}

ByteRegex::~ByteRegex()
{
    if (m_code) {
        pcre2_code_free(m_code->code);
        delete m_code;
    }
}

// The source is left without code, so it is invalid and its destructor frees nothing.
ByteRegex::ByteRegex(ByteRegex&& other) noexcept : m_code(other.m_code) { other.m_code = nullptr; }

ByteRegex& ByteRegex::operator=(ByteRegex&& other) noexcept
{
    if (this != &other) {
        this->~ByteRegex();
        m_code = other.m_code;
        other.m_code = nullptr;
    }
    return *this;
}

std::optional<ByteRegex::Match> ByteRegex::match(const QByteArray& text, qsizetype from) const
{
    // A start equal to the size is allowed: an empty match can lie at the very end.
    if (!m_code || from < 0 || from > text.size())
        return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_code->code, nullptr), &pcre2_match_data_free);
    if (!data)
        return std::nullopt;
    // A null pointer is not accepted as subject even with length 0.
    static const char empty[1] = {0};
    const char* subject = text.isEmpty() ? empty : text.constData();
    // The whole text is passed with a start offset, not a cut copy, so anchors and lookbehinds
    // still see the bytes before `from` and offsets count from the text's beginning.
    const int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(subject), PCRE2_SIZE(text.size()),
                               PCRE2_SIZE(from), 0, data.get(), nullptr);
    if (rc < 0)
        return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    Match m;
    m.start = qsizetype(ov[0]);
    m.end = qsizetype(ov[1]);
    for (uint32_t i = 1; i < pairs; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            m.groups.emplace_back(-1, -1);
        else
            m.groups.emplace_back(qsizetype(ov[2 * i]), qsizetype(ov[2 * i + 1]));
    }
    // Group 0 of `groups` is the first capture; keep the whole match out of it.
    m.groups.insert(m.groups.begin(), {m.start, m.end});
    return m;
}

std::vector<ByteRegex::Match> ByteRegex::matchAll(const QByteArray& text) const
{
    std::vector<Match> all;
    qsizetype from = 0;
    while (from <= text.size()) {
        auto m = match(text, from);
        if (!m)
            break;
        // After an empty match the search moves on by one byte, or it would find the same match
        // forever. `a*` on "ba" matches [0,0), [1,2) and [2,2); then from is 3 and the loop ends.
        from = m->end > m->start ? m->end : m->end + 1;
        all.push_back(std::move(*m));
    }
    return all;
}

QByteArray ByteRegex::replaceFirst(const QByteArray& text, const QByteArray& replacement) const
{
    auto m = match(text);
    if (!m)
        return text;
    QByteArray out = text;
    out.replace(m->start, m->length(), replacement);
    return out;
}

QByteArray ByteRegex::removeAll(const QByteArray& text) const
{
    const auto all = matchAll(text);
    if (all.empty())
        return text;
    QByteArray out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (const auto& m : all) {
        out.append(text.constData() + pos, m.start - pos);
        pos = m.end;
    }
    // The rest after the last match.
    out.append(text.constData() + pos, text.size() - pos);
    return out;
}

QByteArray ByteRegex::escape(const QByteArray& literal)
{
    static const QByteArray special = QByteArrayLiteral("\\^$.|?*+()[]{}/-#");
    QByteArray out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (special.contains(c))
            out.append('\\');
        out.append(c);
    }
    return out;
}
