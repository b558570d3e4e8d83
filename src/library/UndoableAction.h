#pragma once
// Undo records of the marks: one UndoableAction per user action (a key press, a click, a
// batch), holding the changes it made in the order it made them. Plain values.
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

class ImageItem;

// The mark a change touches.
enum class TagField { tag, reject, star, colourLabel, rotation };

// The value of one mark. Its field is the case; two values are equal when they have the same
// case and equal payloads (two absent colours are equal).
class TagValue {
public:
    static TagValue tag(bool value) { return TagValue(TagField::tag, value, 0, {}); }
    static TagValue reject(bool value) { return TagValue(TagField::reject, value, 0, {}); }
    static TagValue star(qint64 value) { return TagValue(TagField::star, false, value, {}); }
    static TagValue colour(std::optional<QString> value) { return TagValue(TagField::colourLabel, false, 0, std::move(value)); }
    static TagValue rotation(qint64 value) { return TagValue(TagField::rotation, false, value, {}); }

    // The item's current value of a mark.
    static TagValue of(TagField field, const ImageItem& item);

    TagField field() const { return m_field; }
    bool flag() const { return m_flag; }                            // tag, reject
    qint64 number() const { return m_number; }                      // star, rotation
    const std::optional<QString>& colour() const { return m_colour; } // colourLabel

    // Sets the mark named by the case on the item.
    void applyTo(ImageItem& item) const;

    bool operator==(const TagValue&) const = default;

private:
    TagValue(TagField field, bool flag, qint64 number, std::optional<QString> colour)
        : m_field(field), m_flag(flag), m_number(number), m_colour(std::move(colour))
    {
    }

    TagField m_field;
    bool m_flag;
    qint64 m_number;
    std::optional<QString> m_colour;
};

// One mark of one image changed from oldValue to newValue (both of the case `field`).
struct TagChange {
    QUuid imageID;
    TagField field;
    TagValue oldValue;
    TagValue newValue;

    // The change of one mark of an item, from its current value to newValue.
    static TagChange of(const ImageItem& item, TagValue newValue);
};

struct UndoableAction {
    QList<TagChange> changes;
};
